// The counting allocator: malloc, calloc and realloc of this program count a
// call on a counting thread and hand it to glibc's own allocator. free needs
// no counting and stays glibc's.
#include "bench/support/allocation_count.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// Plain thread-locals of the program itself: reading them allocates nothing.
thread_local bool counting = false;
thread_local int64_t allocations = 0;

void noteAllocation() {
    if (counting) ++allocations;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    noteAllocation();
    return __libc_realloc(block, size);
}

namespace trellis::bench {

AllocationCount::AllocationCount() {
    allocations = 0;
    counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

int64_t AllocationCount::count() const { return allocations; }

}  // namespace trellis::bench
