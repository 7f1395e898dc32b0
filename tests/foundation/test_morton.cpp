/*
 * Checks Morton keys in three and two dimensions: encoding points, decoding cells, cell geometry,
 * neighbours, adjacency and ordering across levels. A key is a leading 1 bit, the marker, followed
 * by one interleaved bit per axis for each level, so the root is 1 and the marker's position gives
 * the level. Many expected keys are written out as integers, which fixes the bit layout; the round
 * trips then play encoding, decoding and geometry against each other. The ordering tests work on
 * the free comparison and bound functions, where keys of different levels meet.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/morton_id.hpp"

namespace {

using kalvo::bits::MortonID;
using Key = MortonID<unsigned long long>;
using Key2 = MortonID<unsigned long long, 2>;
using ull = unsigned long long;

struct EncodeCase {
    Key::Point p;
    unsigned level;
    ull key;
};

TEST(MortonEncode, KnownKeys) {
    // At level 1, {0.75, 0.25, 0.25} gives 9, binary 1 001: marker, then z y x, so x sits in the
    // lowest bit. At level 2, {0.5, 0.25, 0.75} falls in cell (1, 0, 2) and gives 97, binary 1 100
    // 001: the first group holds the high bits, the second the low ones.
    const std::vector<EncodeCase> cases = {
        {{0, 0, 0}, 21, 0x8000000000000000ull},
        {{1, 1, 1}, 21, 0xFFFFFFFFFFFFFFFFull},
        {{0.3, 0.9, 0.1}, 0, 1},
        {{1, 1, 1}, 0, 1},
        {{0.75, 0.25, 0.25}, 1, 9},
        {{0.5, 0.25, 0.75}, 2, 97},
        {{1, 1, 1}, 1, 15},
        {{0.5, 0.5, 0.5}, 1, 8},  // exactly one half stays in the lower half
        // 2097151, 1048575, 524287 interleaved below the marker
        {{1, 0.5, 0.25}, 21, (1ull << 63) | 0x1249249249249249ull | 0x0249249249249249ull << 1 | 0x0049249249249249ull << 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Key::encode(c.p, c.level).id(), c.key) << c.p[0] << " " << c.p[1] << " " << c.p[2] << " @" << c.level;
        // The level must come back from the key alone, because the marker stands just above the 3
        // * level index bits.
        EXPECT_EQ(Key::level(c.key), c.level);
    }
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these inputs
// need a fixed meaning first: NaN and negative values count as 0, values above 1 count as 1.
TEST(MortonEncode, NaNAndOutOfCubeCoordinatesAreDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At level 21 the index takes 63 bits, so the marker alone, 1 << 63, is the cell at the
    // origin.
    EXPECT_EQ(Key::encode({nan, nan, nan}, 21).id(), 1ull << 63);
    EXPECT_EQ(Key::encode({nan, 1, 1}, 21).id(), Key::encode({0, 1, 1}, 21).id());
    EXPECT_EQ(Key::encode({-0.25, 0, 0}, 21).id(), 1ull << 63);
    EXPECT_EQ(Key::encode({1e300, 0, 0}, 21).id(), Key::encode({1, 0, 0}, 21).id());
}

TEST(MortonDecode, CellCoordinatesInvertEncoding) {
    // 97 is 1 100 001 in binary. Reading one bit per axis from each group gives x = 01, y = 00 and
    // z = 10, hence (1, 0, 2).
    EXPECT_EQ(Key::cellCoordinates(97), (Key::Index{1, 0, 2}));
    EXPECT_EQ(Key::cellCoordinates(~0ull), (Key::Index{2097151, 2097151, 2097151}));
    EXPECT_EQ(Key::cellCoordinates(1), (Key::Index{0, 0, 0}));
    // The fixed seed repeats the same cells on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    for (int n = 0; n < 2000; ++n) {
        // Levels 0 to 21 are drawn. At level 0 the indices below are taken modulo 1, which leaves
        // the root cell (0, 0, 0).
        const unsigned l = static_cast<unsigned>(rng() % 22);
        const Key::Index ijk{rng() % (1ull << l), rng() % (1ull << l), rng() % (1ull << l)};
        const ull key = Key::fromCellCoordinates(ijk, l);
        ASSERT_EQ(Key::level(key), l);
        ASSERT_EQ(Key::cellCoordinates(key), ijk);
        // The centre of a cell encodes back to the cell; at level 21 the
        // scaling by 2^21 - 1 moves centres of the upper half one cell down.
        if (l <= 20) {
            ASSERT_EQ(Key::encode(Key::center(key), l).id(), key);
        }
    }
}

TEST(MortonGeometry, CornerCenterHalfWidth) {
    // Cell (1, 0, 2) at level 2 has width 1/4, so its corner is (0.25, 0, 0.5), and the centre
    // lies half a width, 0.125, further along each axis.
    EXPECT_EQ(Key::corner(97), (Key::Point{0.25, 0, 0.5}));
    EXPECT_EQ(Key::center(97), (Key::Point{0.375, 0.125, 0.625}));
    const auto [c, h] = Key::centerAndHalfWidth(1);
    EXPECT_EQ(c, (Key::Point{0.5, 0.5, 0.5}));
    EXPECT_EQ(h, 0.5);
    // A level 21 cell is 2^-21 wide. These powers of two are exact in a double, so plain equality
    // is the right comparison here and in the next line.
    EXPECT_EQ(Key::halfWidth(~0ull), std::ldexp(1.0, -22));
    EXPECT_EQ(Key::corner(~0ull)[0], 1.0 - std::ldexp(1.0, -21));
}

TEST(MortonNeighbours, OffsetsByPosition) {
    // The root fills the whole cube, so it has no neighbour inside it.
    EXPECT_TRUE(Key::neighborOffsets(1).empty());
    // Key 8 is cell (0, 0, 0) at level 1. Offsets with a -1 would leave the cube, so seven remain,
    // listed with x running fastest and z slowest.
    const auto corner = Key::neighborOffsets(8);
    const std::vector<Key::Offset> expected = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1},
                                               {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(corner, expected);
    // Level 2: an interior cell, a face cell, an edge cell, a corner cell.
    const struct {
        Key::Index ijk;
        // An inner position allows three steps along an axis, a boundary position two, and the
        // cell itself is taken off the product: 3*3*3 - 1 = 26, 2*3*3 - 1 = 17, 2*2*3 - 1 = 11 and
        // 2*2*2 - 1 = 7.
        std::size_t count;
    } cases[] = {{{1, 1, 1}, 26}, {{0, 1, 2}, 17}, {{0, 0, 1}, 11}, {{3, 3, 3}, 7}};
    for (const auto& c : cases) {
        const ull key = Key::fromCellCoordinates(c.ijk, 2);
        const auto offsets = Key::neighborOffsets(key);
        EXPECT_EQ(offsets.size(), c.count);
        for (const auto& d : offsets) {
            const ull n = Key::shifted(key, d);
            EXPECT_EQ(Key::level(n), 2u);
            EXPECT_TRUE(Key::adjacent(key, n));
            const auto nijk = Key::cellCoordinates(n);
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(static_cast<long long>(nijk[a]), static_cast<long long>(c.ijk[a]) + d[a]);
        }
    }
    const auto interior = Key::neighborOffsets(Key::fromCellCoordinates({1, 1, 1}, 2));
    EXPECT_EQ(interior.front(), (Key::Offset{-1, -1, -1}));
    EXPECT_EQ(interior[1], (Key::Offset{0, -1, -1}));
    EXPECT_EQ(interior.back(), (Key::Offset{1, 1, 1}));
}

TEST(MortonAdjacency, TouchingAndSeparatedCells) {
    const ull a = Key::fromCellCoordinates({1, 1, 1}, 3);
    EXPECT_TRUE(Key::adjacent(a, a));
    // Shifting right by 3 drops the last group and gives the parent; shifting left by 3 and adding
    // 0 to 7 gives a child. A cell counts as adjacent to both.
    EXPECT_TRUE(Key::adjacent(a >> 3, a));
    EXPECT_TRUE(Key::adjacent(a, (a << 3) | 5));
    EXPECT_TRUE(Key::adjacent(a, Key::fromCellCoordinates({2, 2, 2}, 3)));   // corner contact
    EXPECT_FALSE(Key::adjacent(a, Key::fromCellCoordinates({3, 1, 1}, 3)));  // one cell between
    EXPECT_FALSE(Key::adjacent(Key::fromCellCoordinates({0, 0, 0}, 3), Key::fromCellCoordinates({0, 0, 2}, 3)));
    // A fine cell touching a coarse one across a face.
    EXPECT_TRUE(Key::adjacent(Key::fromCellCoordinates({1, 0, 0}, 1), Key::fromCellCoordinates({3, 0, 0}, 2)));
    // The coarse cell starts at x = 0.5 and the fine one ends at 0.375, so there is a gap although
    // the cells differ in level.
    EXPECT_FALSE(Key::adjacent(Key::fromCellCoordinates({1, 0, 0}, 1), Key::fromCellCoordinates({2, 0, 0}, 3)));
}

TEST(MortonOrder, MixedLevelComparisons) {
    for (const ull a : {1ull, 8ull, 13ull, 97ull}) {
        // a << 3 is the first child of a. Morton order puts the parent before it, while at their
        // common level the two compare equal, so neither is less there.
        EXPECT_TRUE(kalvo::bits::mortonLess(a, a << 3));
        EXPECT_FALSE(kalvo::bits::mortonLess(a << 3, a));
        EXPECT_FALSE(kalvo::bits::mortonLess(a, a));
        EXPECT_FALSE(kalvo::bits::lessAtCommonLevel(a, a << 3));
        EXPECT_FALSE(kalvo::bits::lessAtCommonLevel(a << 3, a));
    }
    // 15 (last level-1 cell) comes after 64 (first level-2 cell) in Morton order
    // but before it as an integer.
    EXPECT_TRUE(kalvo::bits::mortonLess(64, 15));
    EXPECT_TRUE(kalvo::bits::lessAtCommonLevel(64, 15));
    EXPECT_TRUE(kalvo::bits::lessAtCommonLevel(72, 10));  // 72 lies in 9

    std::vector<ull> keys = {9, 1, 64, 15};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<ull>{1, 9, 15, 64}));
    // 64 lies in cell 8 and so sorts before 9. Plain integer order puts it last, because the
    // marker makes any finer key larger than a coarser one.
    std::sort(keys.begin(), keys.end(), kalvo::bits::mortonLess);
    EXPECT_EQ(keys, (std::vector<ull>{1, 64, 9, 15}));
}

TEST(MortonOrder, BoundsAtLevelOverMixedLevels) {
    // Morton-sorted blocks of mixed levels: 64..71 inside 8, then 9, 80 (in 10), 11..15.
    const std::vector<ull> blocks = {64, 65, 71, 9, 80, 87, 11, 15, ~0ull};
    const auto lb = [&](ull b, unsigned m) {
        return kalvo::bits::lowerBoundAtLevel(blocks.begin(), blocks.end(), b, m) - blocks.begin();
    };
    const auto ub = [&](ull b, unsigned m) {
        return kalvo::bits::upperBoundAtLevel(blocks.begin(), blocks.end(), b, m) - blocks.begin();
    };
    // 64, 65 and 71 shifted right by 3 all give 8, so the blocks inside cell 8 are positions 0 to
    // 2, and the upper bound is one past them.
    EXPECT_EQ(lb(8, 1), 0);
    EXPECT_EQ(ub(8, 1), 3);
    EXPECT_EQ(lb(10, 1), 4);
    EXPECT_EQ(ub(10, 1), 6);
    // No block lies in cell 12, so both bounds meet at 7, where such a block would be inserted.
    EXPECT_EQ(lb(12, 1), 7);
    EXPECT_EQ(ub(12, 1), 7);
    EXPECT_EQ(lb(15, 1), 7);
    EXPECT_EQ(ub(15, 1), 9);
    // Block 15 contains this key yet is passed over: taken to level 21 it stands as its first
    // descendant, 15 << 60, which is below ~0ull.
    EXPECT_EQ(lb(~0ull, 21), 8);
    EXPECT_EQ(ub(~0ull, 21), 9);
}

TEST(Morton2D, CornerAndChildren) {
    EXPECT_EQ(Key2::level(1), 0u);
    EXPECT_EQ(Key2::corner(1), (Key2::Point{0, 0}));
    // Children of the root: x in bit 0, y in bit 1.
    EXPECT_EQ(Key2::corner(Key2::child(1, 1)), (Key2::Point{0.5, 0}));
    EXPECT_EQ(Key2::corner(Key2::child(1, 2)), (Key2::Point{0, 0.5}));
    // Child 3 of the root starts at (0.5, 0.5); its child 1 moves by a quarter in x alone.
    EXPECT_EQ(Key2::corner(Key2::child(Key2::child(1, 3), 1)), (Key2::Point{0.75, 0.5}));
    // In two dimensions a level takes two bits, so 31 levels use 62 bits and the marker still fits
    // in a 64-bit key.
    const ull deepest = Key2::fromCellCoordinates({0x7FFFFFFFull, 5}, 31);
    EXPECT_EQ(Key2::level(deepest), 31u);
    EXPECT_EQ(Key2::cellCoordinates(deepest), (Key2::Index{0x7FFFFFFFull, 5}));
    EXPECT_EQ(Key2::corner(deepest)[1], 5 * std::ldexp(1.0, -31));
}

} // namespace
