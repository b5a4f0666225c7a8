// KeptArena: bump allocation for work that builds many small objects and
// drops them all at once, again and again (the XML to JSON conversion's node
// pool). Every block is kept from one use to the next, so that a repeated use
// of the same size takes no new memory and touches none the system must
// fault in; the owner gives blocks up (trimTo, release) by its own rule.
// Blocks double with what the arena holds, so a use takes a few at most.
// Owned by one user at a time; not thread-safe.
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
        return allocateInNextBlock(size);
    }

    // `block` (an allocation of `oldSize` bytes) grown to `newSize`: in place
    // when it is the latest allocation and room is left, else a copy. A
    // smaller `newSize` gives `block` back. Throws std::bad_alloc.
    void* reallocate(void* block, std::size_t oldSize, std::size_t newSize);

    // Bytes of the blocks this use has reached, up to its furthest
    // allocation: what a use of the same allocations needs kept.
    std::size_t usedBytes() const;

    // Gives up every allocation; keeps every block.
    void rewind();

    // Between uses: keeps the first blocks, as few as hold `bytes`, and
    // frees the others (all of them for 0).
    void trimTo(std::size_t bytes);

    // Frees every block.
    void release();

    // Bytes held between uses.
    std::size_t keptBytes() const { return keptBytes_; }

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size;
    };

    void* allocateInNextBlock(std::size_t size);
    void enter(std::size_t block);

    std::vector<Block> blocks_;
    std::size_t keptBytes_ = 0;
    std::size_t current_ = 0;  // the block allocations come from, when there is one
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::byte* latest_ = nullptr;  // start of the latest allocation
};

}  // namespace trellis
