// Counting heap allocations in a benchmark. Linking allocation_count.cpp into
// a benchmark program puts counting malloc, calloc and realloc in front of
// glibc's for the whole process (the loaded libTrellis.so and libstdc++'s
// operator new included); only the thread inside an AllocationCount counts.
#pragma once

#include <cstdint>

namespace trellis::bench {

// Counts this thread's allocations from construction until count() is read.
// Not nested.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    int64_t count() const;
};

// Allocations per call of `work`, over `calls` calls.
template <typename Work>
double allocationsPerCall(int calls, Work&& work) {
    const AllocationCount counting;
    for (int n = 0; n < calls; ++n) work();
    return static_cast<double>(counting.count()) / calls;
}

}  // namespace trellis::bench
