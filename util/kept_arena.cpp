// KeptArena: allocations bump a pointer through the kept blocks in order; one
// that fits in none of those left gets a new block, as large as all the arena
// holds already (at least 256 KB), so that a use of any size takes a few.
#include "util/kept_arena.h"

#include <cstring>
#include <limits>
#include <new>

namespace trellis {
namespace {

constexpr std::size_t kSmallestBlock = 256u << 10;

std::size_t roundUp(std::size_t size, std::size_t step) {
    if (size > std::numeric_limits<std::size_t>::max() - step) throw std::bad_alloc();
    return (size + step - 1) / step * step;
}

}  // namespace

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

void KeptArena::enter(std::size_t block) {
    current_ = block;
    next_ = blocks_[block].bytes.get();
    end_ = next_ + blocks_[block].size;
    latest_ = nullptr;
}

void* KeptArena::allocateInNextBlock(std::size_t size) {
    const std::size_t rounded = roundUp(size, kAlignment);
    std::size_t block = next_ == nullptr ? 0 : current_ + 1;
    while (block < blocks_.size() && blocks_[block].size < rounded) ++block;
    if (block == blocks_.size()) {
        std::size_t blockSize = rounded > kSmallestBlock ? rounded : kSmallestBlock;
        if (blockSize < keptBytes_) blockSize = keptBytes_;
        blocks_.push_back({std::unique_ptr<std::byte[]>(new std::byte[blockSize]), blockSize});
        keptBytes_ += blockSize;
    }
    enter(block);
    latest_ = next_;
    next_ += rounded;
    return latest_;
}

std::size_t KeptArena::usedBytes() const {
    if (blocks_.empty()) return 0;
    std::size_t bytes = 0;
    for (std::size_t block = 0; block < current_; ++block) bytes += blocks_[block].size;
    return bytes + static_cast<std::size_t>(next_ - blocks_[current_].bytes.get());
}

void KeptArena::rewind() {
    if (!blocks_.empty()) enter(0);
}

void KeptArena::trimTo(std::size_t bytes) {
    std::size_t kept = 0;
    std::size_t count = 0;
    while (count < blocks_.size() && kept < bytes) kept += blocks_[count++].size;
    if (count == 0) {
        release();
        return;
    }
    blocks_.resize(count);
    keptBytes_ = kept;
    rewind();
}

void KeptArena::release() {
    blocks_.clear();
    keptBytes_ = 0;
    current_ = 0;
    next_ = nullptr;
    end_ = nullptr;
    latest_ = nullptr;
}

}  // namespace trellis
