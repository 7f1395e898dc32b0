/*
 * Tests how an octree is built over Morton keys and how it answers queries. Keys come from seeded
 * generators or are written by hand; makeBlocks counts them per coarse block, CreateFromBlocks
 * refines the blocks into cells, and Tree is asked for levels, lookups and leaves. A key is a
 * leading 1 bit followed by three bits per level, so the root is 1, the children of k are 8k to 8k
 * + 7, and a level-21 key fills 64 bits. Objects have to be sorted, since cells are matched to
 * them by binary search. Thread count and execution policy are global, so tests set them
 * explicitly.
 */
#include "tests/support/exception_message.hpp"
#include "tests/support/execution_policy.hpp"
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "fmm/box.hpp"
#include "fmm/octree.hpp"

using kalvo::test::messageOf;

namespace {

using namespace kalvo::tree;
using ull = unsigned long long;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using FmmTree = Tree<kalvo::fmm::Box<3>>;

// Sets the level limit to all ones, so a cell is split until it holds at most leafSize objects or
// reaches level 21.
Options adaptive(std::uint64_t leafSize) { return {leafSize, ~std::uint64_t{0}, true}; }
// Here depth alone decides: leaves land on maxLevel however few objects they hold, except where
// the given blocks are already deeper.
Options uniform(std::uint64_t maxLevel) { return {0, maxLevel, false}; }

std::vector<Key> sortedKeys(std::vector<Key> k) {
    std::sort(k.begin(), k.end());
    return k;
}

// The fixed seed repeats the same keys on each run with a given standard library. Encoding at
// level 21 gives each key the same length, which makes plain integer order the Morton order.
std::vector<Key> randomKeys(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Key> keys(n);
    for (auto& k : keys) k = Key::encode({u(rng), u(rng), u(rng)}, 21);
    return sortedKeys(keys);
}

// Keys clustered near a few points, so that the tree gets deep and uneven.
std::vector<Key> clusteredKeys(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1e-3);
    const double centres[3][3] = {{0.1, 0.1, 0.1}, {0.7, 0.2, 0.9}, {0.5, 0.5, 0.5}};
    std::vector<Key> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = centres[i % 3];
        Key::Point p;
        // The normal distribution has no bounds, so the clamp is what guarantees coordinates
        // inside the unit cube.
        for (int a = 0; a < 3; ++a) p[a] = std::clamp(c[a] + g(rng), 0.0, 1.0);
        keys[i] = Key::encode(p, 21);
    }
    return sortedKeys(keys);
}

// Counts by two binary searches that compare keys at the cell's own level, so objects has to be
// sorted. The second search starts at the first hit, and a cell without objects gives 0.
std::size_t countInside(const std::vector<Key>& objects, ull cell) {
    const unsigned m = Key::level(cell);
    const auto lo = kalvo::bits::lowerBoundAtLevel(objects.begin(), objects.end(), cell, m);
    return static_cast<std::size_t>(kalvo::bits::upperBoundAtLevel(lo, objects.end(), cell, m) - lo);
}

// Structure of a result of CreateFromBlocks: key order, counts, parents,
// child bits, and every object in exactly one leaf.
void expectCompleteTree(const std::vector<Orthant<3>>& cells, const std::vector<Key>& objects) {
    // A failed ASSERT_ returns from this helper only; the calling test carries on after it.
    ASSERT_FALSE(cells.empty());
    ASSERT_EQ(cells.front().key, 1u);
    const auto find = [&](ull key) -> const Orthant<3>* {
        const auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                         [](const Orthant<3>& o, ull k) { return o.key.id() < k; });
        return it != cells.end() && it->key == key ? &*it : nullptr;
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Orthant<3>& o = cells[i];
        if (i > 0) {
            // Strictly ascending ids exclude duplicates too, and the binary search in find depends
            // on this order. Finer keys are longer numbers, so each level follows the coarser
            // ones.
            ASSERT_LT(cells[i - 1].key.id(), o.key.id());
        }
        const std::size_t n = countInside(objects, o.key);
        ASSERT_EQ(o.numObjects, n) << o.key.id();
        ASSERT_GT(n, 0u);
        const auto lo = kalvo::bits::lowerBoundAtLevel(objects.begin(), objects.end(), o.key, Key::level(o.key));
        // firstObject stores the id of the first key inside the cell, not a position in objects.
        // The count asserted above is positive, so lo points at a real key.
        ASSERT_EQ(o.firstObject, lo->id());
        if (o.key != 1) {
            ASSERT_NE(find(Key::parent(o.key)), nullptr) << o.key.id();
        }
        // The child test has to stop here: a level-22 key would need 3 * 22 + 1 = 67 bits and
        // overflow the id.
        if (Key::level(o.key) == 21) {
            ASSERT_TRUE(o.isLeaf());
            continue;
        }
        for (unsigned c = 0; c < 8; ++c) ASSERT_EQ(o.hasChild(c), find(Key::child(o.key, c)) != nullptr);
    }
    // Walk every object down from the root to its leaf.
    std::size_t inLeaves = 0;
    for (const Orthant<3>& o : cells)
        if (o.isLeaf()) inLeaves += o.numObjects;
    EXPECT_EQ(inLeaves, objects.size());
    for (const Key k : objects) {
        const Orthant<3>* o = find(1);
        while (!o->isLeaf()) {
            const unsigned l = Key::level(o->key);
            // Reads the three bits that choose the octant below level l: bits 62 to 60 at the
            // root, bits 2 to 0 at level 20. For the object 9 << 60 the root gives 1, hence child
            // 9. Level-21 cells were asserted to be leaves, so the shift does not go negative.
            const unsigned c = static_cast<unsigned>((k.id() >> (60 - 3 * l)) & 7u);
            ASSERT_TRUE(o->hasChild(c)) << "object " << k.id() << " leaves the tree at " << o->key.id();
            // Cannot be null: the child bit is set, and the loop over the cells has already tied
            // each set bit to a stored cell.
            o = find(Key::child(o->key, c));
        }
        ASSERT_TRUE(Key::contains(o->key, k));
    }
}

using CellTuple = std::tuple<ull, std::uint64_t, std::uint64_t, unsigned, unsigned>;
// Works for Orthant and Box alike and reduces them to the five fields compared, so a failed
// EXPECT_EQ covers order and content at once.
template <class T>
std::vector<CellTuple> asTuples(const std::vector<T>& cells) {
    std::vector<CellTuple> t;
    for (const auto& o : cells) t.emplace_back(o.key.id(), o.firstObject, o.numObjects, o.flags, o.children);
    return t;
}

class Octree : public kalvo::test::PoolTest {};

TEST_F(Octree, BlocksCountTheirObjectsWithMortonSearch) {
    // A cover of mixed levels (21 down to 1); the last level-21 cell holds objects.
    const std::vector<Key> blocks = makeCoarseBlocks({}, {true});
    const std::vector<Key> objects =
        sortedKeys({Key(1ull << 63), Key((1ull << 63) + 9), Key(9ull << 60), Key(~0ull), Key(~0ull), Key(~0ull - 8)});
    const std::vector<Orthant<3>> b = makeBlocks(blocks, objects);
    // Blocks without objects are left out. Shifting a key right by three bits gives its parent, so
    // (2^63 + 9) >> 3 = 2^60 + 1, and the last three objects, one of them a duplicate, all start
    // with the bits of 15.
    std::vector<CellTuple> expected = {
        {1ull << 63, 1ull << 63, 1, 0, 0},
        {(1ull << 60) + 1, (1ull << 63) + 9, 1, 0, 0},  // level-20 sibling holding 2^63 + 9
        {9, 9ull << 60, 1, 0, 0},
        {15, ~0ull - 8, 3, 0, 0},
    };
    EXPECT_EQ(asTuples(b), expected);

    // Blocks on the far corner at level 21.
    const std::vector<Key> fine = makeCoarseBlocks({Key(~0ull - 1), Key(~0ull)}, {true});
    const std::vector<Orthant<3>> fb = makeBlocks(fine, objects);
    ASSERT_FALSE(fb.empty());
    // The id ~0 is the largest 64-bit value, so an upper bound formed as key + 1 would wrap to 0.
    // Both equal objects must still be counted.
    EXPECT_EQ(fb.back().key, ~0ull);
    EXPECT_EQ(fb.back().numObjects, 2u);
}

TEST_F(Octree, EmptyInputs) {
    EXPECT_TRUE(CreateFromBlocks<3>::apply({}, {}, adaptive(10)).empty());
    const FmmTree tree(std::vector<Key>{}, std::vector<Key>{}, adaptive(10));
    EXPECT_EQ(tree.numLevels, 0u);
    // levelBegin holds one entry more than there are levels, so even an empty tree has the closing
    // 0.
    EXPECT_EQ(tree.levelBegin, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(tree.leafList().empty());
    EXPECT_TRUE(tree.nonHaloLeafList().empty());
    EXPECT_EQ(tree.find(1), nullptr);

    const std::string msg = "Coarse blocks and Particle IDs must both be empty or both be non-mepty";
    const std::vector<Orthant<3>> oneBlock = {{1, 1ull << 63, 1}};
    const std::vector<Key> oneKey = {Key(1ull << 63)};
    EXPECT_EQ(messageOf<RuntimeError>([&] { CreateFromBlocks<3>::apply(oneBlock, {}, adaptive(1)); }), msg);
    EXPECT_EQ(messageOf<RuntimeError>([&] { CreateFromBlocks<3>::apply({}, oneKey, adaptive(1)); }), msg);
}

TEST_F(Octree, RejectsOverlappingOrUnsortedBlocks) {
    const std::vector<Key> objects = {Key(1ull << 63)};
    // 64 is child 0 of 8, so the two blocks are in order but cover the same space. The second case
    // has disjoint blocks, 9 and 8, in the wrong order, and must give a different message.
    const std::vector<Orthant<3>> overlapping = {{8, 1ull << 63, 1}, {64, 1ull << 63, 1}};
    EXPECT_EQ(messageOf<std::logic_error>([&] { CreateFromBlocks<3>::apply(overlapping, objects, adaptive(1)); }),
              "CreateFromBlocks: blocks have overlaps");
    const std::vector<Orthant<3>> unsorted = {{9, 1ull << 63, 1}, {8, 1ull << 63, 1}};
    EXPECT_EQ(messageOf<std::logic_error>([&] { CreateFromBlocks<3>::apply(unsorted, objects, adaptive(1)); }),
              "RemoveOverlaps::check: orthants not sorted according their Morton ID");
}

TEST_F(Octree, BlocksWithoutObjectsAreReported) {
    kalvo::thread::executionPolicy = 0;
    // The counts in the blocks are taken as given: the object 2^63 does lie in 8, yet with both
    // counts at 0 no block is left to build from. The report echoes the fields unchanged,
    // including the 5.
    const std::vector<Orthant<3>> blocks = {{8, 0, 0}, {9, 5, 0}};
    const std::vector<Key> objects = {Key(1ull << 63)};
    EXPECT_EQ(messageOf<std::logic_error>([&] { CreateFromBlocks<3>::apply(blocks, objects, adaptive(1)); }),
              "kalvo::tree::CreateFromBlocks: Error - block-pointers empty!\n"
              "  blockPtr.size()=0, std::distance( bBegin, bEnd )=2, forest.size()=0\n"
              "  Blocks: \n"
              "    8, num. objects=0, first object=0\n"
              "    9, num. objects=0, first object=5\n"
              "  Block pointers per thread: \n"
              "    bIntervals.size()=1\n"
              "      blockPtrs[0].size()=0\n"
              "      forests[0].size()=0\n");
}

TEST_F(Octree, ExecutionPolicyIsChecked) {
    // Blocks and objects are valid here, so only the policy can cause the failure.
    const std::vector<Key> objects = {Key(1ull << 63)};
    const std::vector<Orthant<3>> blocks = {{1, 1ull << 63, 1}};
    kalvo::thread::executionPolicy = 1;
    EXPECT_EQ(messageOf<RuntimeError>([&] { CreateFromBlocks<3>::apply(blocks, objects, adaptive(1)); }),
              "TBB not available");
    kalvo::thread::executionPolicy = 5;
    EXPECT_EQ(messageOf<RuntimeError>([&] { CreateFromBlocks<3>::apply(blocks, objects, adaptive(1)); }),
              "No policy recognised");
}

TEST_F(Octree, RootBlockThatFitsIsOneLeaf) {
    const std::vector<Key> objects = randomKeys(50, 3);
    // Exactly as many objects as the leaf size: the limit is inclusive, so the root is not split.
    const FmmTree tree(std::vector<Key>{Key(1)}, objects, adaptive(50));
    ASSERT_EQ(tree.boxes.size(), 1u);
    EXPECT_EQ(tree.boxes[0].key, 1u);
    EXPECT_EQ(tree.boxes[0].flags, objectsFlag | activeFlag);
    EXPECT_EQ(tree.boxes[0].numObjects, 50u);
    EXPECT_EQ(tree.boxes[0].firstObject, objects.front().id());
    EXPECT_EQ(tree.numLevels, 1u);
    EXPECT_EQ(tree.levelBegin, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(tree.leafList(), std::vector<std::size_t>{0});
}

TEST_F(Octree, FinestLevelStopsRefinementWithAWarning) {
    // Two objects share a level-21 cell; with leaf size 0 every cell is split
    // down to level 21, where one warning per cell reports its objects.
    const std::vector<Key> objects = sortedKeys({Key(1ull << 63), Key(1ull << 63), Key(~0ull)});
    ::testing::internal::CaptureStderr();
    const std::vector<Orthant<3>> cells = CreateFromBlocks<3>::apply(std::vector<Orthant<3>>{{1, 1ull << 63, 3}},
                                                                     objects, adaptive(0));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Each warning is followed by the line that says what it means.
    const auto warning = [](int objects) {
        const std::string n = std::to_string(objects);
        // 2097152 is 2^21, the number of level-21 cells along one side of the root.
        return "(WW) CreateFromBlocks::createSubtree maximum representable level 21 reached (num. objects=" + n +
               ")\n(WW) These " + n + " objects (surface elements or evaluation points) share one cell of the "
               "finest level, 1/2097152 of the extent of all objects, and interact directly: the results keep their "
               "accuracy, but this takes time in proportion to the pairs among them. It happens when some points or "
               "parts of the surface lie very far from the rest; if the run is slow, give far-out evaluation points a "
               "run of their own, or check the mesh for a part placed far away\n";
    };
    const std::string two = warning(2);
    const std::string one = warning(1);
    // Either order of the two warnings is accepted, but the whole text is compared, so further
    // output on stderr fails the test.
    EXPECT_TRUE(err == two + one || err == one + two) << err;
    expectCompleteTree(cells, objects);
    // Root plus two chains of 21 cells.
    EXPECT_EQ(cells.size(), 1u + 2 * 21);
    // The shared cell stays a leaf with two objects although the leaf size is 0, because there is
    // no finer level to split it into.
    const Orthant<3>& shared = *std::find_if(cells.begin(), cells.end(), [](const auto& o) { return o.key == 1ull << 63; });
    EXPECT_EQ(shared.numObjects, 2u);
    EXPECT_TRUE(shared.isLeaf());
}

TEST_F(Octree, UniformDepthKeepsDeeperBlocks) {
    const std::vector<Key> objects = randomKeys(3000, 11);
    // Level-1 blocks except the first octant, covered by its eight level-3 descendants' parents' cells.
    std::vector<Key> seeds;
    for (ull k = 8 * 8 * 8; k < 8 * 8 * 8 + 8; ++k) seeds.push_back(Key(k));  // level 3 cells in 64
    const std::vector<Key> blocks = makeCoarseBlocks(seeds, {true});
    // Level-1 blocks are split down to level 2, while the eight level-3 blocks 512 to 519 stay as
    // they are instead of being merged into 64.
    const FmmTree tree(blocks, objects, uniform(2));
    std::size_t deepLeaves = 0;
    for (const std::size_t i : tree.leafList()) {
        const auto& b = tree.boxes[i];
        if (Key::contains(64, b.key)) {
            EXPECT_EQ(b.key.level(), 3u);
            ++deepLeaves;
        } else {
            EXPECT_EQ(b.key.level(), 2u);
        }
    }
    // Needs an object in each of the eight cells, as empty ones are not stored. 3000 objects over
    // 512 level-3 cells give about six per cell; a much smaller count could break this.
    EXPECT_EQ(deepLeaves, 8u);
    EXPECT_EQ(tree.numLevels, 4u);
}

TEST_F(Octree, MixedLevelBlocksAreSearchedInMortonOrder) {
    // Level-2 blocks inside 8 followed by the level-1 blocks 9..15: as integers
    // 9..15 would come first. The tree completes 8 and the root above them.
    std::vector<Key> blocks;
    for (ull k = 64; k < 72; ++k) blocks.push_back(Key(k));
    for (ull k = 9; k < 16; ++k) blocks.push_back(Key(k));
    const std::vector<Key> objects = randomKeys(2000, 12);
    // Each level-1 cell receives about 250 of the 2000 objects, well under 1000, so no block is
    // refined. Cell 8 would fit in one leaf too, but keeps the finer blocks it was given.
    const FmmTree tree(blocks, objects, adaptive(1000));
    std::vector<ull> keys;
    for (const auto& b : tree.boxes) keys.push_back(b.key.id());
    std::vector<ull> expected = {1};
    for (ull k = 8; k < 16; ++k) expected.push_back(k);
    for (ull k = 64; k < 72; ++k) expected.push_back(k);
    EXPECT_EQ(keys, expected);  // plain integer order
    EXPECT_EQ(tree.at(1).children, 0xFF);
    EXPECT_EQ(tree.at(8).children, 0xFF);
    EXPECT_TRUE(tree.at(9).isLeaf());
    // Level l occupies the boxes from levelBegin[l] up to levelBegin[l + 1]: one root, eight cells
    // at level 1, eight at level 2.
    EXPECT_EQ(tree.levelBegin, (std::vector<std::uint64_t>{0, 1, 9, 17}));
    EXPECT_EQ(tree.at(8).numObjects, countInside(objects, 8));
    EXPECT_EQ(tree.at(8).firstObject, objects.front().id());
}

TEST_F(Octree, AdaptiveTreesOverRandomAndClusteredKeys) {
    const std::vector<std::vector<Key>> keySets = {randomKeys(100000, 5), clusteredKeys(20000, 6)};
    const std::vector<std::vector<Key>> blockSets = {{Key(1)}, makeCoarseBlocks({}, {true}),
                                                     makeCoarseBlocks({Key(64), Key(100), Key(1000)}, {true})};
    for (const auto& objects : keySets)
        for (const auto& blockKeys : blockSets)
            for (const std::uint64_t leafSize : {1ull, 40ull}) {
                const std::vector<Orthant<3>> cells =
                    CreateFromBlocks<3>::apply(makeBlocks(blockKeys, objects), objects, adaptive(leafSize));
                expectCompleteTree(cells, objects);
                for (const auto& o : cells) {
                    if (o.isLeaf()) {
                        // With leaf size 1 this holds only while no two objects share a level-21
                        // key, since such a cell cannot be split. The cluster spread of 1e-3 is
                        // about 2097 finest cells wide; a new seed or a larger count must keep the
                        // keys distinct.
                        ASSERT_LE(o.numObjects, leafSize) << o.key.id();
                    }
                }
            }
}

TEST_F(Octree, SameTreeForOneAndSixteenThreads) {
    // Needs 16 workers to split the blocks into 16 ranges.
    const std::vector<Key> objects = clusteredKeys(30000, 8);
    const std::vector<Key> blocks = makeCoarseBlocks({Key(64), Key(100), Key(1000)}, {true});
    kalvo::thread::setNumThreads(1);
    const FmmTree one(blocks, objects, adaptive(20));
    kalvo::thread::setNumThreads(16);
    const FmmTree sixteen(blocks, objects, adaptive(20));
    kalvo::thread::setNumThreads(4);
    // Compares the boxes position by position, so the parts built by different threads have to be
    // joined in the same order as with one thread.
    EXPECT_EQ(asTuples(one.boxes), asTuples(sixteen.boxes));
    EXPECT_EQ(one.levelBegin, sixteen.levelBegin);
    EXPECT_EQ(one.leafList(), sixteen.leafList());
}

TEST_F(Octree, TreeLevelsLookupLeavesAndFlags) {
    const std::vector<Key> objects = clusteredKeys(5000, 9);
    const FmmTree tree(makeCoarseBlocks({}, {true}), objects, adaptive(30));
    // Makes sure the tree is deep enough for the level checks below to mean something.
    ASSERT_GT(tree.numLevels, 3u);
    ASSERT_EQ(tree.levelBegin.size(), tree.numLevels + 1);
    EXPECT_EQ(tree.levelBegin.front(), 0u);
    EXPECT_EQ(tree.levelBegin.back(), tree.boxes.size());
    for (std::uint64_t l = 0; l < tree.numLevels; ++l)
        for (auto i = tree.levelBegin[l]; i < tree.levelBegin[l + 1]; ++i) ASSERT_EQ(tree.boxes[i].key.level(), l);
    for (std::size_t i = 0; i < tree.boxes.size(); ++i) {
        const auto& b = tree.boxes[i];
        // Compares addresses, so both lookups must return the element stored in boxes and not a
        // copy.
        ASSERT_EQ(&tree.at(b.key), &b);
        ASSERT_EQ(tree.find(b.key), &b);
        ASSERT_EQ(b.flags, objectsFlag | activeFlag);
        ASSERT_EQ(b.U, nullptr);
    }
    std::vector<std::size_t> leaves;
    for (std::size_t i = 0; i < tree.boxes.size(); ++i)
        if (tree.boxes[i].isLeaf()) leaves.push_back(i);
    EXPECT_EQ(tree.leafList(), leaves);
    EXPECT_EQ(tree.nonHaloLeafList(), leaves);
    // The partition runs from the first to the last block that holds objects.
    const std::vector<Orthant<3>> blocks = makeBlocks(makeCoarseBlocks({}, {true}), objects);
    EXPECT_EQ(tree.partition.toString(),
              "( [ " + std::to_string(blocks.front().key.id()) + "/" + std::to_string(blocks.back().key.id()) + " ] )");

    // A key not in the tree: `find` reports absence, `at` fails.
    const Key absent = Key::child(tree.boxes[tree.leafList().front()].key, 0);
    // Child 0 of a leaf cannot be in the tree, whatever keys the generator gave.
    EXPECT_EQ(tree.find(absent), nullptr);
    EXPECT_THROW(tree.at(absent), std::out_of_range);
}

TEST_F(Octree, StepsBeforeTheirInputsExist) {
    FmmTree tree;
    // A box put in by hand comes without the tables the queries need. Each call has to name the
    // step that was left out instead of reporting the key as absent or returning an empty list.
    tree.boxes.emplace_back();
    tree.boxes.back().key = 1;
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.at(1); }), "Lookup tables has not been created");
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.find(1); }), "Lookup tables has not been created");
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.propagateFlags(); }), "Level begins have not been created");
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.leafList(); }), "Leaf positions have not been created");
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.nonHaloLeafList(); }), "Non-halo leaf positions have not been created");
    // A gap in the levels: no box at or below level 1.
    tree.numLevels = 2;
    // Two levels are claimed, but the single box is the root at level 0.
    EXPECT_EQ(messageOf<RuntimeError>([&] { tree.levelBegins(); }), "Level 1 has no orthant ");
}

TEST_F(Octree, LocallyEssentialTreeHelpers) {
    EXPECT_TRUE(kalvo::fmm::LET<3>::neighbourRule(1).empty());
    // The rule yields the parent and its neighbours: the root has no parent, and 9 has the root,
    // which has no neighbours. At level 1 all eight cells touch each other, so 69, whose parent is
    // 69 / 8 = 8, gets all of them.
    EXPECT_EQ(kalvo::fmm::LET<3>::neighbourRule(9), std::vector<Key>{Key(1)});
    // Parent 8 (corner cell of level 1) and its seven neighbours.
    const std::vector<Key> rule = kalvo::fmm::LET<3>::neighbourRule(64 + 5);
    EXPECT_EQ(rule, (std::vector<Key>{Key(8), Key(9), Key(10), Key(11), Key(12), Key(13), Key(14), Key(15)}));

    std::vector<Orthant<3>> tree = {{1, 100, 5}, {8, 100, 3}, {9, 300, 2}};
    // Equal keys are merged by adding the counts and keeping the smaller firstObject: 8 becomes 50
    // with 3 + 1 = 4 objects, and the two entries for 10 become 350 with 5. The result stays in
    // key order, and the root's count is not raised.
    insertChildren(tree, {{8, 50, 1}, {10, 400, 4}, {10, 350, 1}});
    EXPECT_EQ(asTuples(tree), (std::vector<CellTuple>{{1, 100, 5, 0, 0}, {8, 50, 4, 0, 0}, {9, 300, 2, 0, 0},
                                                     {10, 350, 5, 0, 0}}));
    EXPECT_EQ(LookUp(tree.begin(), tree.end(), Key(9))->numObjects, 2u);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { LookUp(tree.begin(), tree.end(), Key(12)); }),
              "LookUp: Failed to find object with id 12");
}

} // namespace
