// KeptArena: allocations bump a pointer through the kept block, then through
// overflow chunks that double with what the use has taken so far; rewinding
// measures the whole use, so the next one can get a block that holds it.
#include "util/kept_arena.h"

#include <cstring>
#include <limits>
#include <new>

namespace trellis {
namespace {

// The smallest overflow chunk, and the step the kept block grows by.
constexpr std::size_t kMinimumChunk = 256u << 10;

std::size_t roundUp(std::size_t size, std::size_t step) {
    if (size > std::numeric_limits<std::size_t>::max() - step) throw std::bad_alloc();
    return (size + step - 1) / step * step;
}

}  // namespace

void* KeptArena::allocateInNewChunk(std::size_t size) {
    const std::size_t rounded = roundUp(size, kAlignment);
    startChunk(rounded);
    latest_ = next_;
    next_ += rounded;
    return latest_;
}

void* KeptArena::reallocate(void* block, std::size_t oldSize, std::size_t newSize) {
    if (newSize <= oldSize) return block;
    if (block != nullptr && block == latest_) {
        const std::size_t rounded = roundUp(newSize, kAlignment);
        if (static_cast<std::size_t>(end_ - latest_) >= rounded) {
            next_ = latest_ + rounded;
            return block;
        }
    }
    void* moved = allocate(newSize);
    if (oldSize != 0) std::memcpy(moved, block, oldSize);
    return moved;
}

std::size_t KeptArena::takenInCurrentRegion() const {
    return static_cast<std::size_t>(next_ - regionBegin_);
}

void KeptArena::enterRegion(std::byte* begin, std::size_t size) {
    regionBegin_ = begin;
    next_ = begin;
    end_ = begin + size;
    latest_ = nullptr;
}

void KeptArena::startChunk(std::size_t size) {
    const std::size_t taken = takenBefore_ + takenInCurrentRegion();
    std::size_t chunkSize = size > kMinimumChunk ? size : kMinimumChunk;
    if (chunkSize < taken) chunkSize = taken;
    std::unique_ptr<std::byte[]> chunk(new std::byte[chunkSize]);
    overflow_.push_back(std::move(chunk));
    takenBefore_ = taken;
    enterRegion(overflow_.back().get(), chunkSize);
}

std::size_t KeptArena::rewind() {
    const std::size_t taken = takenBefore_ + takenInCurrentRegion();
    overflow_.clear();
    enterRegion(block_.get(), blockSize_);
    takenBefore_ = 0;
    if (taken <= blockSize_) return blockSize_;
    // A quarter more, so that a slightly larger use next time still fits.
    return roundUp(taken + taken / 4, kMinimumChunk);
}

void KeptArena::keep(std::size_t size) {
    if (size <= blockSize_) return;
    release();
    block_.reset(new std::byte[size]);
    blockSize_ = size;
    enterRegion(block_.get(), blockSize_);
}

void KeptArena::release() {
    overflow_.clear();
    block_.reset();
    blockSize_ = 0;
    enterRegion(nullptr, 0);
    takenBefore_ = 0;
}

}  // namespace trellis
