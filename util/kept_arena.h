// KeptArena: bump allocation for work that builds many small objects and
// drops them all at once, again and again (the XML to JSON conversion's node
// pool and value tree). One block is kept from one use to the next, sized to
// what the last use took, so that a repeated use touches no new memory; what
// does not fit goes to overflow chunks freed when the use ends. Owned by one
// user at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace trellis {

class KeptArena {
public:
    // Every allocation is aligned to this.
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);

    KeptArena() = default;
    KeptArena(const KeptArena&) = delete;
    KeptArena& operator=(const KeptArena&) = delete;

    // `size` bytes, valid until rewind(). Throws std::bad_alloc.
    void* allocate(std::size_t size) {
        const auto room = static_cast<std::size_t>(end_ - next_);
        if (size <= room) {
            const std::size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
            if (rounded <= room) {
                latest_ = next_;
                next_ += rounded;
                return latest_;
            }
        }
        return allocateInNewChunk(size);
    }

    // `block` (an allocation of `oldSize` bytes) grown to `newSize`: in place
    // when it is the latest allocation and room is left, else a copy. A
    // smaller `newSize` gives `block` back. Throws std::bad_alloc.
    void* reallocate(void* block, std::size_t oldSize, std::size_t newSize);

    // Gives up every allocation and frees the overflow chunks; returns the
    // size the kept block should have to hold a use like this one at once
    // (its present size when that already does).
    std::size_t rewind();

    // Grows the kept block to `size` bytes (no less than it has); call after
    // rewind(). Throws std::bad_alloc, the arena then keeping nothing.
    void keep(std::size_t size);

    // Frees everything, the kept block included.
    void release();

    // Bytes held between uses: the kept block.
    std::size_t keptBytes() const { return blockSize_; }

private:
    void* allocateInNewChunk(std::size_t size);
    void startChunk(std::size_t size);
    void enterRegion(std::byte* begin, std::size_t size);
    std::size_t takenInCurrentRegion() const;

    std::unique_ptr<std::byte[]> block_;
    std::size_t blockSize_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> overflow_;

    // The region allocations come from: the kept block, or the latest chunk.
    std::byte* regionBegin_ = nullptr;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::byte* latest_ = nullptr;  // start of the latest allocation
    std::size_t takenBefore_ = 0;  // taken in the regions before this one
};

}  // namespace trellis
