// The per-thread memory of the log file target's records.
#include "logging/record_memory.h"

namespace brio {
namespace {

// Every thread's memory; a static of this library, so unloading it frees it.
trellis::ThreadMemory<RecordMemory>& memories() {
    static trellis::ThreadMemory<RecordMemory> all;
    return all;
}

std::size_t keptUnits(const RecordMemory& memory) {
    return memory.message.capacity() + memory.line.capacity();
}

}  // namespace

std::size_t RecordMemory::keptUnitsOfThisThread() { return keptUnits(memories().ofThisThread()); }

RecordMemory::Lease::Lease() : trellis::ThreadMemory<RecordMemory>::Lease(memories()) {}

void RecordMemory::endUse() noexcept {
    if (keptUnits(*this) > kMaxRecordMemoryUnits) {
        std::u16string().swap(message);
        line.release();
    }
}

}  // namespace brio
