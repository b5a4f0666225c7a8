// The per-thread memory of the log file target's records.
#include "logging/record_memory.h"

#include "util/thread_memory.h"

namespace brio {
namespace {

// Every thread's memory; a static of this library, so unloading it frees it.
RecordMemory& memoryOfThisThread() {
    static trellis::ThreadMemory<RecordMemory> memories;
    return memories.ofThisThread();
}

std::size_t keptUnits(const RecordMemory& memory) {
    return memory.message.capacity() + memory.line.capacity();
}

}  // namespace

std::size_t RecordMemory::keptUnitsOfThisThread() { return keptUnits(memoryOfThisThread()); }

RecordMemory::Lease::Lease() : memory(&memoryOfThisThread()) {
    if (memory->leased) {
        own = std::make_unique<RecordMemory>();
        memory = own.get();
    }
    memory->leased = true;
}

RecordMemory::Lease::~Lease() {
    memory->leased = false;
    if (keptUnits(*memory) > kMaxRecordMemoryUnits) {
        std::u16string().swap(memory->message);
        memory->line.release();
    }
}

}  // namespace brio
