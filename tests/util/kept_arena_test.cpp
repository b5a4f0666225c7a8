// KeptArena: allocations that do not overlap and keep their contents through
// growth, a repeated use served from the memory the last one left, every
// block kept until the owner trims the arena to what a use needs.
#include "util/kept_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace trellis {
namespace {

struct Block {
    unsigned char* bytes;
    std::size_t size;
    unsigned char fill;
};

// Allocates blocks of the given sizes, each filled with its own byte.
std::vector<Block> fillBlocks(KeptArena& arena, const std::vector<std::size_t>& sizes) {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto* bytes = static_cast<unsigned char*>(arena.allocate(sizes[i]));
        const auto fill = static_cast<unsigned char>(i + 1);
        std::memset(bytes, fill, sizes[i]);
        blocks.push_back({bytes, sizes[i], fill});
    }
    return blocks;
}

void expectIntact(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.bytes) % KeptArena::kAlignment, 0u);
        for (std::size_t i = 0; i < block.size; ++i) {
            if (block.bytes[i] != block.fill) {
                ADD_FAILURE() << "block " << int(block.fill) << " changed at " << i;
                return;
            }
        }
    }
}

// Small ones, ones larger than a first block, and odd sizes.
const std::vector<std::size_t> kSizes = {1, 24, 4096, 3, 300000, 17, 65558, 1 << 20, 5, 0, 40};

TEST(KeptArenaTest, AllocationsAreAlignedAndApart) {
    KeptArena arena;
    expectIntact(fillBlocks(arena, kSizes));
}

TEST(KeptArenaTest, GrowingKeepsTheContents) {
    KeptArena arena;
    auto* latest = static_cast<unsigned char*>(arena.allocate(64));
    std::memset(latest, 7, 64);
    auto* grown = static_cast<unsigned char*>(arena.reallocate(latest, 64, 128));
    EXPECT_EQ(grown, latest) << "the latest allocation grows in place";

    std::vector<Block> later = fillBlocks(arena, {32});
    auto* moved = static_cast<unsigned char*>(arena.reallocate(grown, 128, 4000));
    EXPECT_NE(moved, grown) << "an earlier one is copied";
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(moved[i], 7) << i;
    expectIntact(later);
    EXPECT_EQ(arena.reallocate(moved, 4000, 10), moved);
    EXPECT_NE(arena.reallocate(nullptr, 0, 16), nullptr);
}

TEST(KeptArenaTest, ARepeatedUseTakesNoNewMemory) {
    KeptArena arena;
    EXPECT_EQ(arena.keptBytes(), 0u);
    const std::vector<Block> first = fillBlocks(arena, kSizes);
    arena.rewind();
    const std::size_t kept = arena.keptBytes();
    std::size_t total = 0;
    for (std::size_t size : kSizes) total += size;
    EXPECT_GE(kept, total);

    for (int use = 0; use < 3; ++use) {
        SCOPED_TRACE(use);
        const std::vector<Block> again = fillBlocks(arena, kSizes);
        expectIntact(again);
        for (std::size_t i = 0; i < kSizes.size(); ++i) {
            EXPECT_EQ(again[i].bytes, first[i].bytes) << "allocation " << i;
        }
        arena.rewind();
        EXPECT_EQ(arena.keptBytes(), kept);
    }
}

TEST(KeptArenaTest, EveryBlockIsKeptUntilTrimmedToAUsesNeed) {
    KeptArena arena;
    EXPECT_EQ(arena.usedBytes(), 0u);
    fillBlocks(arena, {4u << 20, 4u << 20, 8u << 20});
    const std::size_t largeUse = arena.usedBytes();
    EXPECT_GE(largeUse, 16u << 20);
    arena.rewind();
    const std::size_t large = arena.keptBytes();
    EXPECT_GE(large, largeUse);
    EXPECT_EQ(arena.usedBytes(), 0u);

    expectIntact(fillBlocks(arena, {100, 200}));
    const std::size_t smallUse = arena.usedBytes();
    EXPECT_GE(smallUse, 300u);
    EXPECT_LT(smallUse, 1u << 20);
    arena.rewind();
    EXPECT_EQ(arena.keptBytes(), large) << "a smaller use frees nothing";

    arena.trimTo(largeUse);
    EXPECT_EQ(arena.keptBytes(), large) << "trimmed to what the large use needs";
    arena.trimTo(smallUse);
    EXPECT_LT(arena.keptBytes(), large);
    EXPECT_GE(arena.keptBytes(), smallUse);
    const std::size_t trimmed = arena.keptBytes();
    expectIntact(fillBlocks(arena, {100, 200}));
    arena.rewind();
    EXPECT_EQ(arena.keptBytes(), trimmed) << "what is left serves the small use";

    expectIntact(fillBlocks(arena, kSizes));  // and grows again for a larger one
    arena.rewind();
    arena.trimTo(0);
    EXPECT_EQ(arena.keptBytes(), 0u);
    expectIntact(fillBlocks(arena, kSizes));
    arena.rewind();
    arena.release();
    EXPECT_EQ(arena.keptBytes(), 0u);
    EXPECT_EQ(arena.usedBytes(), 0u);
}

}  // namespace
}  // namespace trellis
