/*
 * Tests the steps that divide a Morton-ordered octree into blocks: filling the gap between two
 * cells, removing overlaps, completing seeds to a cover of the cube, counting objects per block,
 * and looking keys up in a partition. The sort that brings keys into order is tested last. A
 * child's key is its parent's times eight plus 0 to 7, so the root is 1, its children are 8 to 15
 * and level 21 starts at 2^63. Most expected values below can be worked out by hand from this
 * rule.
 */
#include "tests/support/exception_message.hpp"
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.hpp"
#include "fmm/orthant.hpp"
#include "fmm/tree_partition.hpp"

using kalvo::test::expectThrowWith;

namespace {

using namespace kalvo::tree;
using ull = unsigned long long;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;

// Keeps the order as written and sorts nothing, so the tests can also pass unsorted lists on
// purpose.
std::vector<Key> keys(std::initializer_list<ull> v) { return {v.begin(), v.end()}; }
std::vector<ull> raw(const std::vector<Key>& v) { return {v.begin(), v.end()}; }

// Checks that blocks are a complete, non-overlapping cover of the unit cube:
// in Morton order, consecutive cells are contiguous along the curve.
void expectCover(const std::vector<Key>& blocks) {
    // An empty list has no front or back, so the helper must return here.
    ASSERT_FALSE(blocks.empty());
    // Morton range of a cell at level 21: [first descendant, last descendant].
    auto first = [](ull k) { return Key::normalized(k); };
    // Fills the free low bits with ones. For key 9 on level 1, s is 60 and the result is 10 * 2^60
    // - 1, one below the first descendant of 10.
    auto last = [](ull k) {
        const unsigned s = 63 - 3 * Key::level(k);
        return (k << s) | ((s == 0) ? 0 : ((1ull << s) - 1));
    };
    EXPECT_EQ(first(blocks.front()), 1ull << 63);
    EXPECT_EQ(last(blocks.back()), ~0ull);
    // One equality rules out both faults: a gap makes the right side larger, an overlap makes it
    // smaller. After 8 comes 9 * 2^60, so a list going from 8 to 10 fails.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(last(blocks[i]) + 1, first(blocks[i + 1])) << i;
}

TEST(CompleteRegion, CoarsestCellsBetweenTheEnds) {
    struct Case {
        ull a, b;
        std::vector<ull> expected;
    };
    // The ends and their ancestors are never part of the result. From 64 to 15 the other children
    // of 8 come first, then the whole cells 9 to 14. From 70 to 73 cell 9 cannot be taken whole
    // because it contains 73, so its child 72 appears instead.
    const std::vector<Case> cases = {
        {8, 15, {9, 10, 11, 12, 13, 14}},
        {9, 10, {}},
        {64, 15, {65, 66, 67, 68, 69, 70, 71, 9, 10, 11, 12, 13, 14}},
        {8, 8 << 3, {}},
        {1, 8, {}},
        {71, 72, {}},  // last child of 8, first child of 9
        {70, 73, {71, 72}},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(completeRegion(c.a, c.b)), c.expected) << c.a << " " << c.b;
}

TEST(CompleteRegion, EndsAreNeitherTakenNorSplit) {
    // Everything between the first level-21 cell and the last level-1 cell:
    // the fill stops at 15 without descending into it.
    const std::vector<Key> r = completeRegion(Key(1ull << 63), Key(15));
    // The two checks look in opposite directions: no cell may lie inside the upper end, and none
    // may be an ancestor of the lower end.
    for (const Key k : r) {
        EXPECT_FALSE(Key::contains(15, k));
        EXPECT_FALSE(Key::contains(k, 1ull << 63));
    }
    // The ends are put back at both sides, because expectCover wants the whole cube and
    // completeRegion leaves them out.
    std::vector<Key> all = {Key(1ull << 63)};
    all.insert(all.end(), r.begin(), r.end());
    all.push_back(15);
    expectCover(all);
    // 7 siblings per level from 21 up to 2, then 9..14 on level 1.
    EXPECT_EQ(r.size(), 7u * 20 + 6);
}

TEST(CompleteRegion, RejectsEqualAndReversedEnds) {
    expectThrowWith<RuntimeError>([] { completeRegion(13, 13); }, "Input morton IDs are identical: not allowed");
    expectThrowWith<RuntimeError>([] { completeRegion(15, 8); }, "Violation of prerequisite 15 < 8");
    // A parent precedes its children in Morton order, so 8 to 64 is a valid pair with nothing
    // between, while 64 to 8 is reversed.
    expectThrowWith<RuntimeError>([] { completeRegion(64, 8); }, "Violation of prerequisite 64 < 8");
}

TEST(RemoveOverlaps, DropsCellsThatContainOrLieInTheirSuccessor) {
    struct Case {
        std::vector<ull> in, out;
        bool noOverlaps;
    };
    // The finer cell wins, even if this opens a gap: 8 goes because 64 and 65 follow, although 66
    // to 71 are not in the list. A chain such as 1, 8, 64 shrinks to its last cell.
    const std::vector<Case> cases = {
        {{}, {}, true},
        {{8}, {8}, true},
        {{1, 8}, {8}, false},
        {{8, 9}, {8, 9}, true},
        {{8, 64, 65, 9}, {64, 65, 9}, false},
        {{1, 8, 64}, {64}, false},
    };
    for (const auto& c : cases) {
        std::vector<Key> list(c.in.begin(), c.in.end());
        // The check has to come first, since the constructor below changes the list in place.
        EXPECT_EQ(RemoveOverlaps::check(list.begin(), list.end()), c.noOverlaps);
        // The constructor does the work and the object is discarded. Braces are needed, because
        // with parentheses this line would declare a new variable called list.
        RemoveOverlaps{list};
        EXPECT_EQ(raw(list), c.out);
    }
    // Cell records are compared by key only.
    std::vector<Orthant<3>> cells = {{1, 5, 3}, {8, 5, 2}, {9, 100, 1}};
    EXPECT_FALSE(RemoveOverlaps::check(cells.begin(), cells.end()));
    RemoveOverlaps{cells};
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].key, 8u);
    // The count 2 belongs to cell 8, so the record moved forward as a whole and took nothing from
    // the dropped root.
    EXPECT_EQ(cells[0].numObjects, 2u);
}

TEST(RemoveOverlaps, RejectsUnsortedLists) {
    std::vector<Key> list = keys({9, 8});
    expectThrowWith<std::logic_error>([&] { RemoveOverlaps{list}; },
                                      "RemoveOverlaps: orthants not sorted according their Morton ID");
    expectThrowWith<std::logic_error>([&] { RemoveOverlaps::check(list.begin(), list.end()); },
                                      "RemoveOverlaps::check: orthants not sorted according their Morton ID");
    // 15 precedes 64 as integers, not in Morton order.
    std::vector<Key> mixed = keys({15, 64});
    EXPECT_THROW(RemoveOverlaps{mixed}, std::logic_error);
}

TEST(MakeCoarseBlocks, CoversTheUnitCube) {
    EXPECT_EQ(raw(makeCoarseBlocks(keys({8}), {true})), (std::vector<ull>{8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(raw(makeCoarseBlocks(keys({1}), {true})), (std::vector<ull>{1}));

    // Without seeds the outermost cells serve as ends: the first level-21 cell and the last
    // level-1 cell, with the gap filled by completeRegion.
    const std::vector<Key> fromEmpty = makeCoarseBlocks({}, {true});
    EXPECT_EQ(fromEmpty.front(), 1ull << 63);
    EXPECT_EQ(fromEmpty.back(), 15u);
    std::vector<Key> expected = {Key(1ull << 63)};
    for (const Key k : completeRegion(Key(1ull << 63), Key(15))) expected.push_back(k);
    expected.push_back(15);
    EXPECT_EQ(fromEmpty, expected);

    // The lists mix levels and include the first and last level-21 cells, where nothing remains to
    // be filled on one side.
    const std::vector<std::vector<ull>> seedLists = {
        {10}, {64, 65, 9}, {72, 13}, {1ull << 63}, {~0ull}, {9, 80, 100, 120}, {(1ull << 63) + 1, 1000, ~0ull - 1},
    };
    for (const auto& s : seedLists) {
        const std::vector<Key> blocks = makeCoarseBlocks({s.begin(), s.end()}, {true});
        expectCover(blocks);
        // Each seed must come back as a block of its own, neither split nor merged into a parent.
        // This presumes seeds that do not overlap.
        for (const ull seed : s) EXPECT_NE(std::find(blocks.begin(), blocks.end(), Key(seed)), blocks.end()) << seed;
    }
}

TEST(MakeCoarseBlocks, NeedsThisProcessActive) {
    const std::string msg = "Failed to identify first and last active processes";
    expectThrowWith<RuntimeError>([] { makeCoarseBlocks(keys({8}), {false}); }, msg);
    expectThrowWith<RuntimeError>([] { makeCoarseBlocks(keys({8}), {}); }, msg);
    // Two entries are refused even though both are true, so the length of the list matters as well
    // as its flags.
    expectThrowWith<RuntimeError>([] { makeCoarseBlocks(keys({8}), {true, true}); }, msg);
}

TEST(DistributeBlocksAndPoints, CountsObjectsPerBlock) {
    // Blocks of mixed levels in Morton order; 2^64 - 1 is its own block.
    const ull last = ~0ull;
    // 80 and 81 are the first two children of 10, so the fill continues with 82 to 87 before it
    // returns to level 1 at 11.
    std::vector<Key> blocks = keys({8, 9, 80, 81});
    const std::vector<Key> more = completeRegion(81, last);
    blocks.insert(blocks.end(), more.begin(), more.end());
    // completeRegion leaves out its upper end, so the last cell is added by hand to complete the
    // cover.
    blocks.push_back(last);
    expectCover(blocks);
    const std::vector<Key> objects = keys({1ull << 63, (1ull << 63) + 5, 9ull << 60, 80ull << 57, 81ull << 57,
                                           (81ull << 57) + 77, 11ull << 60, last - 1, last, last});
    const std::vector<std::uint64_t> counts = distributeBlocksAndPoints(blocks, objects, 0);
    ASSERT_EQ(counts.size(), blocks.size());
    // Names only the blocks that hold objects; all others must count 0. Block 8 gets 2^63 and 2^63
    // + 5, and the repeated last key counts twice.
    const std::map<ull, std::uint64_t> expected = {{8, 2}, {9, 1}, {80, 1}, {81, 2}, {11, 1}, {last - 1, 1}, {last, 2}};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        total += counts[i];
        const auto e = expected.find(blocks[i]);
        EXPECT_EQ(counts[i], e == expected.end() ? 0u : e->second) << blocks[i].id();
    }
    // The loop never visits an expected entry whose block is absent from the list. The sum of 10
    // would expose such a loss.
    EXPECT_EQ(total, objects.size());
    // No objects still gives one zero per block, not an empty vector.
    EXPECT_EQ(distributeBlocksAndPoints(blocks, {}, 0), std::vector<std::uint64_t>(blocks.size(), 0));
}

TEST(DistributeBlocksAndPoints, RejectsUnsortedInput) {
    // Each call has only one input that can be at fault: here the points are empty, and in the
    // next call the single root block is in order.
    expectThrowWith<RuntimeError>([] { distributeBlocksAndPoints(keys({15, 64}), keys({}), 0); },
                                  "Blocks are not sorted correctly");
    expectThrowWith<RuntimeError>([] { distributeBlocksAndPoints(keys({1}), keys({1ull << 63, 5}), 0); },
                                  "Points are not sorted correctly");
}

TEST(Partition, CheckAndText) {
    // single gives a partition that can be queried at once, while one made from vectors refuses
    // check until finalize has run.
    Partition p = Partition::single(8, 15);
    EXPECT_EQ(p.toString(), "( [ 8/15 ] )");
    EXPECT_EQ(p.check(1ull << 63), std::vector<int>{0});
    Partition open({8}, {15}, {true});
    EXPECT_EQ(open.toString(), "( [ 8/15 ] ) not finalized! ");
    expectThrowWith<RuntimeError>([&] { open.check(8); }, "kalvo::tree::Partition::check not finalized");
    // Repeats the call to show that a handler for the plain standard type catches the exception
    // too.
    EXPECT_THROW(open.check(8), std::runtime_error);

    // Several ranges: a key inside or above a bound counts as inside.
    Partition three({8, 10, 13}, {9, 12, 15}, {true, false, true});
    three.finalize();
    EXPECT_EQ(three.toString(), "( [ 8/9 ], [/], [ 13/15 ] )");
    EXPECT_EQ(three.check(72), std::vector<int>{0});
    EXPECT_EQ(three.check(11), std::vector<int>{});
    // The root contains the bounds of all ranges, so each active one is reported. Key 72 above is
    // the reverse case, a child of the bound 9.
    EXPECT_EQ(three.check(1), (std::vector<int>{0, 2}));
    EXPECT_EQ(three.check(~0ull), std::vector<int>{2});
}

TEST(SortPermutation, StableRadixSort) {
    std::vector<Key> k = keys({3, 1, 2});
    // Entry i of the result is the input position of the i-th smallest key: 1 stood at position 1,
    // 2 at 2 and 3 at 0. The key list itself is sorted as well.
    EXPECT_EQ(sortPermutation(RadixSorter(3, 4, 16, 16), k), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(raw(k), (std::vector<ull>{1, 2, 3}));

    std::vector<Key> wide = keys({~0ull, 1ull << 63, 7, ~0ull, 7, 1ull << 60});
    // Equal keys keep their input order, so the two 7s give 2, 4 and the two largest keys give 0,
    // 3.
    EXPECT_EQ(sortPermutation(RadixSorter(6, 4, 16, 16), wide), (std::vector<std::size_t>{2, 4, 5, 1, 0, 3}));
    EXPECT_EQ(raw(wide), (std::vector<ull>{7, 7, 1ull << 60, 1ull << 63, ~0ull, ~0ull}));

    // Passes beyond the word change nothing.
    std::vector<Key> more = keys({5, 4});
    // Twelve passes of 8 bits reach 96 bits, beyond the 64 of a key, and the order must survive
    // the surplus passes.
    EXPECT_EQ(sortPermutation(RadixSorter(2, 8, 256, 12), more), (std::vector<std::size_t>{1, 0}));

    std::vector<Key> wrong = keys({1, 2});
    // The first argument fixes the number of keys, so a sorter made for three refuses a list of
    // two.
    expectThrowWith<std::runtime_error>([&] { sortPermutation(RadixSorter(3, 4, 16, 16), wrong); },
                                        "Constructed with different size");
}

} // namespace
