/*
 * Builds small and random octrees and checks the U, V, W and X lists of their boxes, either
 * against brute force over cell keys or by counting how often each pair of leaves is covered. Test
 * objects are made as level-21 keys, sorted, and handed to the tree, whose options decide the
 * refinement. Most tests then create lists with one algorithm and compare them with expected keys
 * or with a second tree that holds the plain lists. Two helpers state the central rules: an owner
 * leaf reaches each source leaf exactly once, and W and X mirror each other. Both rely on the
 * active and objects flags already being set on the boxes.
 */
#include "tests/support/exception_message.hpp"
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "fmm/box.hpp"
#include "fmm/interaction_lists.hpp"
#include "fmm/octree.hpp"

using kalvo::test::messageOf;

namespace {

using namespace kalvo::tree;
using kalvo::fmm::KeyList;
using ull = unsigned long long;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using FmmTree = Tree<kalvo::fmm::Box<3>>;

// With a leaf size of 1, a cell holding one object stays a leaf and a cell holding eight is split;
// no practical level limit applies, as the second value is the largest 64-bit number.
Options adaptive(std::uint64_t leafSize) { return {leafSize, ~std::uint64_t{0}, true}; }
// Refinement goes down to maxLevel whatever the cells hold, so maxLevel 3 gives leaves on level 3
// only.
Options uniform(std::uint64_t maxLevel) { return {0, maxLevel, false}; }

// Takes its argument by value, so the caller's keys keep their order while the tree gets them
// ascending.
std::vector<Key> sorted(std::vector<Key> k) {
    std::sort(k.begin(), k.end());
    return k;
}

// One block, the root: the tree is exactly the refinement of the options.
FmmTree treeOf(const std::vector<Key>& objects, const Options& options) {
    return FmmTree(std::vector<Key>{Key(1)}, sorted(objects), options);
}

// Over the coarse cover of the cube that a point set makes, as in a solver.
FmmTree coveredTreeOf(const std::vector<Key>& objects, const Options& options) {
    return FmmTree(makeCoarseBlocks({}, {true}), sorted(objects), options);
}

// One object at the centre of every given cell.
std::vector<Key> centresOf(const std::vector<ull>& cells) {
    std::vector<Key> keys;
    // The centre lies strictly inside its cell, so the level-21 key descends from that cell and no
    // neighbour. 21 levels of three bits plus the leading one bit fill the 64-bit key exactly.
    for (const ull c : cells) keys.push_back(Key::encode(Key::center(c), 21));
    return keys;
}

// The keys of one level are contiguous, a leading one bit followed by three bits per level, so
// level 2 runs from 64 to 127 and level 3 from 512 to 1023.
std::vector<ull> cellsOfLevel(unsigned level) {
    std::vector<ull> cells;
    for (ull k = 1ull << (3 * level); k < 1ull << (3 * level + 1); ++k) cells.push_back(k);
    return cells;
}

// Points on a sphere inside the unit cube.
std::vector<Key> sphereKeys(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<Key> keys;
    for (std::size_t i = 0; i < n; ++i) {
        double p[3] = {g(rng), g(rng), g(rng)};
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // Dividing by r puts the point on the unit sphere; radius 0.45 about 0.5 keeps the
        // coordinates within 0.05 to 0.95, inside the cube that encode is given.
        keys.push_back(Key::encode({0.5 + 0.45 * p[0] / r, 0.5 + 0.45 * p[1] / r, 0.5 + 0.45 * p[2] / r}, 21));
    }
    return keys;
}

// A dense blob off the centre plus a thin scatter, so leaves of many levels meet.
std::vector<Key> blobKeys(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 0.03);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Key> keys;
    for (std::size_t i = 0; i < n; ++i) {
        Key::Point p;
        // Indices divisible by five are scattered over the whole cube, so 2500 points give 500
        // scattered and 2000 in the blob. The clamp keeps the unbounded normal samples inside the
        // cube.
        for (int a = 0; a < 3; ++a) p[a] = i % 5 == 0 ? u(rng) : std::clamp(0.3 + g(rng), 0.0, 1.0);
        keys.push_back(Key::encode(p, 21));
    }
    return keys;
}

bool has(const KeyList& list, ull key) { return std::find(list.begin(), list.end(), key) != list.end(); }

// Counts, for every owner leaf (active bit), how often each leaf holding
// objects is reached through U, W, the V lists of the ancestors-or-self and
// the X lists of the ancestors-or-self. Each count must be exactly one.
void expectEveryPairOnce(const FmmTree& tree) {
    // Works on a finished tree with lists and flags in place. A failed ASSERT leaves only this
    // helper, not the test that called it.
    const std::vector<std::size_t>& leaves = tree.leafList();
    std::unordered_map<ull, std::size_t> position;
    // For each leaf and each of its ancestors, the positions in the leaf list of the leaves
    // underneath. A W or V entry may be an inner box, and this turns it into the leaves it stands
    // for.
    std::unordered_map<ull, std::vector<std::size_t>> below;
    for (std::size_t p = 0; p < leaves.size(); ++p) {
        const ull key = tree.boxes[leaves[p]].key;
        position[key] = p;
        // Shifting by three bits gives the parent, so leaf 568 is entered under 568, 71, 8 and 1.
        // The loop has to stop at the root, because a further shift gives 0 and would go on
        // forever.
        for (ull a = key;; a >>= 3) {
            below[a].push_back(p);
            if (a == 1) break;
        }
    }
    const auto holds = [&](ull key) { return (tree.at(key).flags & objectsFlag) != 0; };
    std::vector<int> count(leaves.size());
    std::size_t owners = 0;
    for (const std::size_t i : leaves) {
        const auto& a = tree.boxes[i];
        // A leaf that owns nothing needs no sources, so its U list must be absent rather than just
        // empty.
        if (!(a.flags & activeFlag)) {
            ASSERT_EQ(a.U, nullptr);
            continue;
        }
        ++owners;
        std::fill(count.begin(), count.end(), 0);
        for (const ull u : a.getU()) {
            ASSERT_TRUE(tree.at(u).isLeaf() && holds(u)) << u;
            ++count[position.at(u)];
        }
        for (const ull w : a.getW()) {
            ASSERT_TRUE(holds(w)) << w;
            // A W box can have children, in which case its one entry covers all leaves below it.
            for (const std::size_t p : below.at(w)) ++count[p];
        }
        // What a V or X list contributes to an ancestor also counts for the leaves below it, so
        // the walk gathers these lists from the leaf up to the root.
        for (ull s = a.key;; s >>= 3) {
            const auto& box = tree.at(s);
            ASSERT_NE(box.V, nullptr) << "ancestor " << s << " of an active leaf has no lists";
            for (const ull v : box.getV()) {
                ASSERT_TRUE(holds(v)) << v;
                for (const std::size_t p : below.at(v)) ++count[p];
            }
            for (const ull x : box.getX()) {
                ASSERT_TRUE(tree.at(x).isLeaf() && holds(x)) << x;
                // X entries are leaves, as just asserted, so one count is enough and no descent is
                // needed.
                ++count[position.at(x)];
            }
            if (s == 1) break;
        }
        for (std::size_t p = 0; p < leaves.size(); ++p) {
            const ull b = tree.boxes[leaves[p]].key;
            // Leaves without objects are skipped: a V or W box that holds objects may also have
            // empty leaves below it, and their counts do not matter.
            if (holds(b)) {
                ASSERT_EQ(count[p], 1) << "owner " << a.key.id() << ", source " << b;
            }
        }
    }
    // Without an owner the loop above would check nothing and still pass.
    EXPECT_GT(owners, 0u);
}

// b is in W(n) exactly when n is in X(b).
void expectWAndXMirror(const FmmTree& tree) {
    // Counts the W entries so that a tree without any fails here; a uniform tree, whose W lists
    // are empty, must therefore not be passed in.
    std::size_t pairs = 0;
    for (const auto& n : tree.boxes)
        for (const ull w : n.getW()) {
            ASSERT_TRUE(has(tree.at(w).getX(), n.key)) << n.key.id() << " " << w;
            ++pairs;
        }
    for (const auto& b : tree.boxes)
        for (const ull x : b.getX()) ASSERT_TRUE(has(tree.at(x).getW(), b.key)) << b.key.id() << " " << x;
    EXPECT_GT(pairs, 0u);
}

class InteractionLists : public ::testing::Test {
protected:
    void SetUp() override {
        // Thread count and policy are global settings, so they are set before each test and do not
        // depend on what ran earlier.
        kalvo::thread::setNumThreads(4);
        kalvo::thread::executionPolicy = 2;
    }
};

TEST_F(InteractionLists, TreeOfOnlyTheRoot) {
    // Two objects are within the leaf size of 10, so the root is not split although they lie in
    // different level-1 cells.
    FmmTree tree = treeOf(centresOf({8, 15}), adaptive(10));
    ASSERT_EQ(tree.boxes.size(), 1u);
    tree.createInteractionLists();
    const auto& root = tree.boxes.front();
    EXPECT_EQ(root.getU(), KeyList{1});
    EXPECT_TRUE(root.getV().empty() && root.getW().empty() && root.getX().empty());
    EXPECT_NE(root.V, nullptr); // present, empty

    // A root that holds no objects is not in its own U list.
    tree.boxes.front().flags = activeFlag;
    // The second call must replace the lists of the first: U held the root before and has to come
    // out empty, not keep the old entry.
    tree.createInteractionLists();
    EXPECT_TRUE(tree.boxes.front().getU().empty());
}

TEST_F(InteractionLists, UniformTreeOfLevelThree) {
    FmmTree tree = treeOf(centresOf(cellsOfLevel(3)), uniform(3));
    ASSERT_EQ(tree.boxes.size(), 1u + 8u + 64u + 512u);
    tree.createInteractionLists();
    std::size_t with189 = 0;
    for (const auto& b : tree.boxes) {
        const unsigned level = b.key.level();
        EXPECT_TRUE(b.getW().empty() && b.getX().empty()) << b.key.id();
        // The eight level-1 cells all meet at the centre of the cube, so nothing above level 2 is
        // far enough away for a V list.
        if (level < 2) {
            EXPECT_TRUE(b.getV().empty()) << b.key.id();
            continue;
        }
        // V by brute force: same-level cells whose parents touch, not touching b.
        KeyList v;
        // The scan runs in ascending key order and the comparison below is ordered, so the V list
        // must be ascending too.
        for (const ull d : cellsOfLevel(level))
            if (Key::parent(d) != Key::parent(b.key) && Key::adjacent(Key::parent(d), Key::parent(b.key)) &&
                !Key::adjacent(d, b.key))
                v.push_back(d);
        ASSERT_EQ(b.getV(), v) << b.key.id();
        const std::size_t parentNeighbours = Key::neighborOffsets(Key::parent(b.key)).size();
        // All level-1 parents touch, so V is the 64 cells of the level less those touching b: 64 -
        // 27 = 37 for an interior cell and 64 - 8 = 56 for a corner cell.
        if (level == 2) {
            EXPECT_GE(v.size(), 37u);
            EXPECT_LE(v.size(), 56u);
        } else if (parentNeighbours == 26) {
            // A parent with all 26 neighbours gives 27 * 8 = 216 candidate cells, of which 27
            // touch b or are b itself, leaving 189.
            EXPECT_EQ(v.size(), 189u) << b.key.id();
            ++with189;
        } else {
            EXPECT_GE(v.size(), 37u);
            // The largest count belongs to a parent on one face of the cube: 18 * 8 = 144
            // candidates less the 18 that touch a child on that face. A corner parent gives the
            // smallest, 64 - 27 = 37.
            EXPECT_LE(v.size(), 126u);
        }
        if (level == 3) {
            KeyList u;
            for (const ull d : cellsOfLevel(3))
                if (Key::adjacent(d, b.key)) u.push_back(d);
            // U includes the box itself, hence 8 entries for a cell in a corner of the cube and 27
            // for one in the interior.
            ASSERT_EQ(b.getU(), u) << b.key.id();
            EXPECT_GE(u.size(), 8u);
            EXPECT_LE(u.size(), 27u);
        } else {
            EXPECT_TRUE(b.getU().empty());
        }
    }
    EXPECT_EQ(with189, 8u * 8u); // the children of the 8 interior level-2 cells
    expectEveryPairOnce(tree);
}

// Level-2 leaves everywhere except cell 64 + 7 (indices (1, 1, 1)), which is
// split into its eight level-3 children.
FmmTree refinedNeighbourTree() {
    std::vector<ull> cells;
    for (const ull c : cellsOfLevel(2))
        if (c != 71) cells.push_back(c);
    // The children have keys 568 to 575. Cell 71 is left out above because an object at its own
    // centre would share a child with another object, and leaf size 1 would split that child
    // again.
    for (unsigned c = 0; c < 8; ++c) cells.push_back(Key::child(71, c));
    FmmTree tree = treeOf(centresOf(cells), adaptive(1));
    tree.createInteractionLists();
    return tree;
}

TEST_F(InteractionLists, LeafNextToARefinedNeighbour) {
    const FmmTree tree = refinedNeighbourTree();
    ASSERT_FALSE(tree.at(71).isLeaf());
    // Leaf 70 (indices (0, 1, 1)) touches only the lower-x half of 71 (indices (1, 1, 1)).
    const ull b = 70;
    ASSERT_TRUE(tree.at(b).isLeaf());
    KeyList far;
    for (unsigned c = 0; c < 8; ++c)
        if (!Key::adjacent(Key::child(71, c), b)) far.push_back(Key::child(71, c));
    // The lowest bit of a child number is its x index, so the odd children 569, 571, 573 and 575
    // lie on the far side of 71 from leaf 70.
    ASSERT_EQ(far.size(), 4u);
    // The far children are listed one by one instead of as box 71, because 71 itself touches leaf
    // 70.
    EXPECT_EQ(tree.at(b).getW(), far);
    for (const ull w : far) EXPECT_TRUE(has(tree.at(w).getX(), b)) << w;
    // The touching children are near, and 71 itself is in no list of b.
    for (unsigned c = 0; c < 8; ++c)
        if (Key::adjacent(Key::child(71, c), b)) {
            EXPECT_TRUE(has(tree.at(b).getU(), Key::child(71, c)));
        }
    EXPECT_FALSE(has(tree.at(b).getU(), 71));
    expectEveryPairOnce(tree);
    expectWAndXMirror(tree);
}

TEST_F(InteractionLists, LeafNextToACoarserLeaf) {
    const FmmTree tree = refinedNeighbourTree();
    // Child 0 of 71 sits in the corner towards (0, 0, 0); its same-level
    // neighbours outside 71 are not in the tree, their level-2 parents
    // 64 to 70 are leaves that all touch it.
    const ull b = Key::child(71, 0);
    const auto& box = tree.at(b);
    for (ull c = 64; c < 71; ++c) {
        ASSERT_TRUE(tree.at(c).isLeaf());
        EXPECT_TRUE(has(box.getU(), c)) << c;
        EXPECT_FALSE(has(box.getV(), c)) << c;
    }
    // A level-2 leaf not touching 71 at all is not in U.
    EXPECT_FALSE(has(box.getU(), 127));
}

struct RandomCase {
    const char* name;
    std::vector<Key> keys;
};

TEST_F(InteractionLists, RandomAdaptiveTreesCoverEveryPairOnce) {
    const std::vector<RandomCase> cases = {{"sphere", sphereKeys(2500, 11)}, {"blob", blobKeys(2500, 12)}};
    for (const auto& c : cases)
        for (const std::uint64_t leafSize : {1ull, 4ull, 20ull}) {
            SCOPED_TRACE(std::string(c.name) + ", leaf size " + std::to_string(leafSize));
            FmmTree tree = coveredTreeOf(c.keys, adaptive(leafSize));
            // Makes sure the tree reaches at least level 3, so that leaves of different levels can
            // meet.
            ASSERT_GT(tree.numLevels, 3u);
            tree.createInteractionLists();
            expectEveryPairOnce(tree);
            expectWAndXMirror(tree);
        }
}

// Owners (bit 3) and sources (bit 2) set on the leaves from two different key
// sets: every (owner leaf, source leaf) pair is still covered once, lists
// name only boxes that hold objects, and boxes without the active bit get no
// lists.
TEST_F(InteractionLists, OwnerAndSourceBitsSetApart) {
    const std::vector<RandomCase> cases = {{"sphere", sphereKeys(2500, 21)}, {"blob", blobKeys(2500, 22)}};
    for (const auto& c : cases)
        for (const std::uint64_t leafSize : {1ull, 4ull, 20ull}) {
            SCOPED_TRACE(std::string(c.name) + ", leaf size " + std::to_string(leafSize));
            FmmTree tree = coveredTreeOf(c.keys, adaptive(leafSize));
            // Seeding with the leaf size makes the choice of owners and sources repeatable for
            // each case.
            std::mt19937_64 rng(leafSize);
            // Clears the flags set by the build on inner boxes as well, since old bits there would
            // survive the propagation from the leaves.
            for (auto& b : tree.boxes) b.flags = 0;
            std::size_t owners = 0, sources = 0;
            for (const std::size_t i : tree.leafList()) {
                auto& b = tree.boxes[i];
                // The two draws are separate, so a leaf can be owner, source, both or neither.
                if (rng() % 3 == 0) {
                    b.flags |= activeFlag;
                    ++owners;
                }
                if (rng() % 2 == 0) {
                    b.flags |= objectsFlag;
                    ++sources;
                }
            }
            ASSERT_GT(owners, 0u);
            ASSERT_GT(sources, 0u);
            // Carries the leaf bits up to the ancestors. This has to come before the lists are
            // made, since V and W entries are inner boxes at times and are chosen by their own
            // flags.
            tree.propagateFlags();
            tree.createInteractionLists();
            for (const auto& b : tree.boxes)
                if (!(b.flags & activeFlag)) {
                    ASSERT_TRUE(!b.U && !b.V && !b.W && !b.X) << b.key.id();
                }
            // The mirror check is not used here: w in W(n) needs n active and w holding objects,
            // while n in X(w) needs the reverse, so with separate bits one can exist without the
            // other.
            expectEveryPairOnce(tree);
        }
}

TEST_F(InteractionLists, NonHaloLeavesBelow) {
    FmmTree tree = refinedNeighbourTree();
    EXPECT_EQ(nonHaloLeavesBelow(tree, 70), KeyList{70});
    KeyList children;
    for (unsigned c = 0; c < 8; ++c) children.push_back(Key::child(71, c));
    EXPECT_EQ(nonHaloLeavesBelow(tree, 71), children);
    // Level 2 before level 3: box order.
    KeyList below8 = {64, 65, 66, 67, 68, 69, 70};
    below8.insert(below8.end(), children.begin(), children.end());
    EXPECT_EQ(nonHaloLeavesBelow(tree, 8), below8);
    // Level 2 has 64 cells, of which 63 are leaves, and the eight children of 71 complete the
    // leaves below the root.
    EXPECT_EQ(nonHaloLeavesBelow(tree, 1).size(), 63u + 8u);
    // A halo leaf is left out.
    tree.at(Key::child(71, 3)).flags |= haloFlag;
    // The leaf positions are stored in the tree, so they are made again after the flag has
    // changed; the expectation below relies on the halo leaf being gone from them.
    tree.leafPositions();
    children.erase(children.begin() + 3);
    EXPECT_EQ(nonHaloLeavesBelow(tree, 71), children);

    FmmTree unbuilt;
    EXPECT_EQ(messageOf<RuntimeError>([&] { nonHaloLeavesBelow(unbuilt, 1); }),
              "Non-halo leaf positions have not been created");
}

TEST_F(InteractionLists, MissingParent) {
    // Cell 73 (child 1 of 9) without its parent 9 in the tree.
    FmmTree tree;
    // Hands over the boxes 1, 8 and 73 directly. 73 >> 3 is 9, which is not among them, so both
    // list builders fail when they look up the parent.
    tree.build({Orthant<3>(1, 0, 2, 0, 1), Orthant<3>(8, 0, 1, 0, 0), Orthant<3>(73, 5, 1, 0, 0)},
               Partition::single(8, 73));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { createVList(73, tree); }), "Cannot find parent? ");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { createXList(73, tree); }), "Cannot find parent? ");
}

TEST_F(InteractionLists, SharedEmptyListMustStayEmpty) {
    FmmTree tree = refinedNeighbourTree();
    auto& leaf = tree.at(70);
    leaf.W.reset();
    EXPECT_TRUE(leaf.getW().empty());
    // Compares addresses, not contents: an absent list is read through one object shared by all
    // boxes, so a key written into it would appear in the lists of other boxes.
    EXPECT_EQ(&leaf.getW(), &kalvo::fmm::emptyList());

    // Keys for an absent list are refused instead of landing in the shared list.
    leaf.U.reset();
    EXPECT_EQ(messageOf<std::runtime_error>([&] { kalvo::fmm::appendToList(leaf.U, {5}); }),
              "EmptyList has been resized!!!");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { leaf.pushXListToLeaves({5}, tree); }),
              "EmptyList has been resized!!!");
    EXPECT_TRUE(kalvo::fmm::emptyList().empty());
    leaf.pushXListToLeaves({}, tree); // nothing to add: no failure
}

TEST_F(InteractionLists, WMovedToTheNearField) {
    const FmmTree reference = refinedNeighbourTree();
    // Built from the cells again because refinedNeighbourTree already creates the plain lists,
    // whereas createLists should start from a tree without any.
    FmmTree tree = treeOf(centresOf([] {
                              std::vector<ull> cells;
                              for (const ull c : cellsOfLevel(2))
                                  if (c != 71) cells.push_back(c);
                              for (unsigned c = 0; c < 8; ++c) cells.push_back(Key::child(71, c));
                              return cells;
                          }()),
                          adaptive(1));
    tree.createLists(1);
    for (const auto& b : tree.boxes) {
        const auto& ref = reference.at(b.key);
        if (!b.isLeaf()) {
            // Only leaves take over W entries, so inner boxes keep the U list they had.
            EXPECT_EQ(b.getU(), ref.getU());
            continue;
        }
        EXPECT_EQ(b.W, nullptr) << b.key.id();
        KeyList u = ref.getU();
        for (const ull w : ref.getW()) {
            // A W box may be an inner box, so it is replaced by its leaves before these join U.
            const KeyList below = nonHaloLeavesBelow(reference, w);
            u.insert(u.end(), below.begin(), below.end());
        }
        // Sorting does not remove duplicates, so a leaf that entered U twice would make the
        // comparison fail.
        std::sort(u.begin(), u.end());
        EXPECT_EQ(b.getU(), u) << b.key.id();
        EXPECT_EQ(b.getX(), ref.getX());
    }
    // Leaf 70 has four W boxes, the far children of 71, and each is a leaf, so U grows by exactly
    // four.
    EXPECT_EQ(tree.at(70).getU().size(), reference.at(70).getU().size() + 4);
}

TEST_F(InteractionLists, XPushedToTheLeaves) {
    const FmmTree reference = refinedNeighbourTree();
    // Both algorithms push X down to the leaves; algorithm 3 also moves W into U, which is why its
    // expected list gets the W leaves as well.
    for (const int algorithm : {2, 3}) {
        SCOPED_TRACE(algorithm);
        FmmTree tree = treeOf(centresOf([] {
                                  std::vector<ull> cells;
                                  for (const ull c : cellsOfLevel(2))
                                      if (c != 71) cells.push_back(c);
                                  for (unsigned c = 0; c < 8; ++c) cells.push_back(Key::child(71, c));
                                  return cells;
                              }()),
                              adaptive(1));
        tree.createLists(algorithm);
        std::size_t grown = 0;
        for (const auto& b : tree.boxes) {
            EXPECT_EQ(b.X, nullptr) << b.key.id();
            if (!b.isLeaf()) continue;
            KeyList u = reference.at(b.key).getU();
            if (algorithm == 3)
                for (const ull w : reference.at(b.key).getW()) {
                    const KeyList below = nonHaloLeavesBelow(reference, w);
                    u.insert(u.end(), below.begin(), below.end());
                }
            // X entries of inner boxes reach the leaves below too, so leaf 568 collects the X
            // lists of 568, 71, 8 and 1.
            for (ull s = b.key;; s >>= 3) {
                const KeyList& x = reference.at(s).getX();
                u.insert(u.end(), x.begin(), x.end());
                if (s == 1) break;
            }
            std::sort(u.begin(), u.end());
            EXPECT_EQ(b.getU(), u) << b.key.id();
            // Adds one for a leaf whose U list became longer, so the check after the loop fails if
            // no X or W entry was moved at all.
            grown += u.size() > reference.at(b.key).getU().size();
        }
        EXPECT_GT(grown, 0u);
    }
}

TEST_F(InteractionLists, DirectSummation) {
    FmmTree tree = refinedNeighbourTree();
    // The tree already has its plain lists, so this call must also drop V, W and X, not just fill
    // U.
    tree.createDirectLists();
    KeyList all;
    for (const std::size_t i : tree.leafList()) all.push_back(tree.boxes[i].key);
    for (const auto& b : tree.boxes) {
        EXPECT_TRUE(!b.V && !b.W && !b.X) << b.key.id();
        if (b.isLeaf()) {
            // The list of a leaf names the leaf itself too, and it follows the order of the leaf
            // list.
            EXPECT_EQ(b.getU(), all);
        }
    }
    FmmTree unbuilt;
    EXPECT_EQ(messageOf<RuntimeError>([&] { unbuilt.createDirectLists(); }), "Leaf positions have not been created");
}

TEST_F(InteractionLists, SingleLevel) {
    FmmTree tree = treeOf(centresOf(cellsOfLevel(2)), uniform(2));
    tree.createLists(5);
    FmmTree reference = treeOf(centresOf(cellsOfLevel(2)), uniform(2));
    reference.createInteractionLists();
    for (const auto& b : tree.boxes) {
        if (!b.isLeaf()) {
            EXPECT_TRUE(!b.U && !b.V && !b.W && !b.X);
            continue;
        }
        EXPECT_EQ(b.getU(), reference.at(b.key).getU());
        KeyList v;
        // V takes each leaf that is not in U, with no condition on the parents, so U and V
        // together name all 64 cells, for a corner cell 8 + 56.
        for (const ull d : cellsOfLevel(2))
            if (!has(b.getU(), d)) v.push_back(d);
        EXPECT_EQ(b.getV(), v);
        EXPECT_TRUE(!b.W && !b.X);
    }

    // Its leaves lie on levels 2 and 3, which the single-level algorithm must refuse.
    FmmTree mixed = refinedNeighbourTree();
    EXPECT_EQ(messageOf<std::runtime_error>([&] { mixed.createSingleLevelLists(); }),
              "Single level algorithm requires leaves all on the same level");
}

} // namespace
