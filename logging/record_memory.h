// RecordMemory: the memory a thread keeps from one record to the next for
// the log file target: the formatted message and the record line, so that a
// record of a usual size allocates nothing. Used only by the file target.
//
// Who owns it: the thread that writes the record (util/thread_memory.h), so
// no lock guards it. A record written while another of the same thread is
// still being written (a header block or the dropped-records report, which
// the target writes before the record that found them due) is leased memory
// of its own instead, made and freed with the lease. When it is given up: at
// the end of a record that left more than kMaxRecordMemoryUnits behind (all
// of it), when the thread exits, and for every thread when the library is
// unloaded.
#pragma once

#include <cstddef>
#include <string>

#include "util/text_buffer.h"
#include "util/thread_memory.h"

namespace brio {

// Units of message and line a thread keeps after a record: enough for a
// message at the target's cut (4094 units) and its line with every unit
// escaped, not for a much longer format output before its cut.
inline constexpr std::size_t kMaxRecordMemoryUnits = 32 * 1024;

struct RecordMemory {
    std::u16string message;
    trellis::UnitBuffer line;

    // Units the calling thread keeps now, between records.
    static std::size_t keptUnitsOfThisThread();

    // The calling thread's memory for one record, until the lease ends.
    class Lease : public trellis::ThreadMemory<RecordMemory>::Lease {
    public:
        Lease();
    };

    // The end of a record: gives all of it up when it keeps too much.
    void endUse() noexcept;
};

}  // namespace brio
