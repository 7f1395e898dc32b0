/*
 * Builds tree contexts from small triangle meshes and checks two results: the Morton numbering of
 * the elements and the map from list boxes to object ranges. Each is compared with a slow
 * recomputation made here, one sorting the element centres and one counting keys box by box. The
 * numbering is the basis for the map, since a range is a pair of position and length in the sorted
 * keys. Further tests cover repeated elements, failing lookups and the warning printed when a
 * uniform tree stops short of the requested depth.
 */
#include "tests/support/exception_message.hpp"
#include "tests/support/case_files.hpp"
#include <algorithm>
#include <complex>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bem/list_box_map.hpp"
#include "fmm/interaction_lists.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/mesh_reader.hpp"

using kalvo::test::messageOf;

namespace {

using kalvo::bem::fmm::ListBoxMap;
using kalvo::bem::fmm::ListBoxRange;
using kalvo::bem::fmm::TreeContext;
using kalvo::grid::GridData;
using Key = TreeContext::Key;
using ull = unsigned long long;

using kalvo::test::readCase;

// The largest size_t as level limit takes that limit out of play, so leafSize steers the
// refinement. The final true selects the adaptive tree, in contrast to the uniform one in the last
// test.
kalvo::tree::Options adaptive(std::size_t leafSize) { return {leafSize, ~std::size_t{0}, true}; }

// The input elements in the order of the level-21 keys of their centres
// (stable, so equal keys keep their input order), with those keys.
struct MortonOrder {
    // Both vectors run along the curve: element[i] is the input index of the i-th element and
    // key[i] is that element's key.
    std::vector<std::size_t> element;
    std::vector<ull> key;
};

// Divides all three axes by the longest extent so that cells stay cubes: extents 2, 1 and 1 give
// coordinates up to 1, 0.5 and 0.5. At least two centres must differ, because that extent is the
// divisor.
MortonOrder mortonOrder(const GridData& data) {
    const std::size_t n = data.numElements;
    std::vector<double> centres(3 * n);
    kalvo::grid::PointSet::fromElementCentres(data, centres);
    // The min and max folding relies on a default box that starts inverted, so that the first
    // centre replaces both bounds.
    kalvo::geom::BoundingBox<3> box;
    for (std::size_t e = 0; e < n; ++e)
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], centres[3 * e + a]);
            box.max[a] = std::max(box.max[a], centres[3 * e + a]);
        }
    const double side = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
    std::vector<ull> keys(n);
    for (std::size_t e = 0; e < n; ++e)
        keys[e] = Key::encode({(centres[3 * e] - box.min[0]) / side, (centres[3 * e + 1] - box.min[1]) / side,
                               (centres[3 * e + 2] - box.min[2]) / side},
                              21);
    MortonOrder order;
    order.element.resize(n);
    std::iota(order.element.begin(), order.element.end(), std::size_t{0});
    // Sorts indices and leaves keys in input order, because the comparison and the loop after it
    // look keys up by input index.
    std::stable_sort(order.element.begin(), order.element.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (const std::size_t e : order.element) order.key.push_back(keys[e]);
    return order;
}

// Returns the first count nodes of element e, so the caller decides how much of the element is
// compared. count must not exceed the distance between the offsets of e and e + 1.
std::vector<std::uint64_t> nodesOf(const GridData& data, std::size_t e, std::size_t count) {
    return {data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e]),
            data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e] + count)};
}

// Grid element i is input element order.element[i]: same corners, same tag.
void expectMortonNumbering(const TreeContext& context, const GridData& data) {
    // Recomputes the order from the mesh instead of asking the context. A failed ASSERT leaves
    // only this helper, so the calling test still runs its remaining checks.
    const MortonOrder order = mortonOrder(data);
    const auto& topology = *context.grid.topology;
    ASSERT_EQ(topology.numElements(), data.numElements);
    ASSERT_EQ(context.points.keys.size(), data.numElements);
    for (std::size_t i = 0; i < data.numElements; ++i) {
        const std::size_t e = order.element[i];
        ASSERT_EQ(context.points.keys[i].id(), order.key[i]) << i;
        const auto corners = topology.elementNodes.row(i);
        // The length of the grid's row sets how many input nodes are compared. Order counts as
        // well: corners 4, 7, 9 do not match 7, 9, 4.
        ASSERT_EQ(std::vector<std::uint64_t>(corners.begin(), corners.end()), nodesOf(data, e, corners.size())) << i;
        ASSERT_EQ(topology.tags[i], data.elementTags[e]) << i;
    }
    // The record the grid was built from: nodes by ascending ID, each once.
    const GridData& local = context.points.localGrids.back();
    ASSERT_EQ(local.numElements, data.numElements);
    // The predicate stops at a repeat as well as at a drop, 4, 4 as much as 4, 3, so reaching the
    // end proves strictly ascending IDs.
    EXPECT_TRUE(std::adjacent_find(local.nodeIds.begin(), local.nodeIds.end(),
                                   [](auto a, auto b) { return a >= b; }) == local.nodeIds.end());
}

// The boxes named in a U or X list of a non-halo box, each with the range of
// its objects counted by brute force over the sorted keys.
ListBoxMap bruteForceMap(const TreeContext& context) {
    // Takes the boxes and their lists from the context but derives every range from the keys
    // alone, so an error in the context's own lookup cannot hide here.
    const auto& keys = context.points.keys;
    ListBoxMap expected;
    for (const auto& box : context.tree.boxes) {
        // Only the lists of halo boxes are skipped. A halo box named by another box would still
        // get an entry.
        if (box.flags & kalvo::tree::haloFlag) continue;
        kalvo::fmm::KeyList named = box.getU();
        named.insert(named.end(), box.getX().begin(), box.getX().end());
        for (const ull cell : named) {
            // first counts the keys before the cell's first level-21 descendant, which is the
            // cell's start position in sorted order. With five keys in cell 8 and three in cell 9,
            // cell 9 gets {5, 3}.
            std::uint64_t first = 0, count = 0;
            for (const Key k : keys) {
                count += Key::contains(cell, k);
                first += k.id() < Key::normalized(cell);
            }
            // A cell named by several boxes is simply written again with the same range, which
            // depends only on the cell and the keys.
            expected[cell] = {first, count};
        }
    }
    return expected;
}

class TreeContextTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every context is built with the same four threads
    // and policy. There is no TearDown, so nothing here puts the earlier settings back.
    void SetUp() override {
        kalvo::thread::setNumThreads(4);
        kalvo::thread::executionPolicy = 2;
    }
};

TEST_F(TreeContextTest, SpheresInMortonOrderWithTheirTags) {
    for (const char* name : {"sphere-tria3-coarse.mesh", "sphere-tria6-coarse.mesh", "coated-tria6-coarse.mesh"}) {
        SCOPED_TRACE(name);
        const GridData data = readCase(name);
        const TreeContext context(data, adaptive(10), 0, kalvo::worldCommunicator);
        expectMortonNumbering(context, data);
        EXPECT_TRUE(context.haloKeys.empty());
        // Shows that a leaf size of 10 really forced refinement, so the order is not just tested
        // on a trivial tree.
        EXPECT_GT(context.tree.numLevels, 2u);
        EXPECT_EQ(context.tree.boxes.front().numObjects, data.numElements);
        // Both tags of the coated mesh survive on their elements.
        const std::set<std::size_t> tags(context.grid.topology->tags.begin(), context.grid.topology->tags.end());
        EXPECT_EQ(tags.size(), std::string(name).starts_with("coated") ? 2u : 1u);
    }
}

// The algorithm number decides which lists may be filled: 1 leaves W empty, 2 leaves X empty, 3
// and 4 leave both empty. The brute force map must match in all five cases.
TEST_F(TreeContextTest, ListBoxMapHoldsExactlyTheUAndXBoxes) {
    const GridData data = readCase("coated-tria6-coarse.mesh");
    for (const int algorithm : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(algorithm);
        const TreeContext context(data, adaptive(8), algorithm, kalvo::worldCommunicator);
        const ListBoxMap expected = bruteForceMap(context);
        EXPECT_EQ(context.listBoxes, expected);
        EXPECT_FLOAT_EQ(context.listBoxes.max_load_factor(), 1.0f);

        // Every object of a mapped box lies inside it.
        for (const auto& [key, range] : context.listBoxes)
            for (std::uint64_t i = range.first; i < range.first + range.count; ++i)
                ASSERT_TRUE(Key::contains(key, context.points.keys[i])) << key << " " << i;

        std::set<ull> leaves, xBoxes, wBoxes;
        for (const std::size_t i : context.tree.leafList()) leaves.insert(context.tree.boxes[i].key);
        for (const auto& box : context.tree.boxes) {
            xBoxes.insert(box.getX().begin(), box.getX().end());
            wBoxes.insert(box.getW().begin(), box.getW().end());
        }
        // Every leaf is in its own U list, hence mapped.
        for (const ull leaf : leaves) EXPECT_TRUE(context.listBoxes.contains(leaf)) << leaf;
        // Without a filled X list in at least one case, the comparison of maps would say nothing
        // about X boxes.
        if (algorithm == 0) {
            EXPECT_FALSE(xBoxes.empty());
        }
        if (algorithm == 2 || algorithm == 3 || algorithm == 4) {
            EXPECT_TRUE(xBoxes.empty());
        }
        if (algorithm == 1 || algorithm == 3 || algorithm == 4) {
            EXPECT_TRUE(wBoxes.empty());
        }
        if (algorithm == 4) {
            // Since each leaf was just found in the map, equal sizes mean that the map holds the
            // leaves and no other box.
            EXPECT_EQ(context.listBoxes.size(), leaves.size());
        }
    }
}

TEST_F(TreeContextTest, ListAlgorithmAsLiteralOrVariable) {
    const GridData data = readCase("sphere-tria3-coarse.mesh");
    int algorithm = 4;
    const TreeContext fromVariable(data, adaptive(10), algorithm, kalvo::worldCommunicator);
    const TreeContext fromLiteral(data, adaptive(10), 4, kalvo::worldCommunicator);
    EXPECT_EQ(fromVariable.listBoxes, fromLiteral.listBoxes);
    EXPECT_EQ(fromVariable.tree.boxes.front().V, nullptr);
}

TEST_F(TreeContextTest, EqualKeysStayTogether) {
    // The sphere with its element 7 repeated under another tag: both copies
    // have the same centre and key, so they are neighbours in the numbering
    // and sit in one leaf.
    GridData data = readCase("sphere-tria3-coarse.mesh");
    // The nodes are copied out first, because inserting a vector's own range into itself would
    // invalidate the iterators being read.
    const std::vector<std::uint64_t> corners = nodesOf(data, 7, 3);
    data.incidence.insert(data.incidence.end(), corners.begin(), corners.end());
    // The new end offset is the incidence size after the insert, so these two steps must keep
    // their order.
    data.elementOffsets.push_back(data.incidence.size());
    data.elementTypes.push_back(data.elementTypes[7]);
    // Tag 5 must not occur elsewhere in the mesh, as the copy is found again by this tag.
    data.elementTags.push_back(5);
    ++data.numElements;

    // No cell can separate two equal level-21 keys, however deep a leaf size of 2 drives the tree.
    const TreeContext context(data, adaptive(2), 0, kalvo::worldCommunicator);
    expectMortonNumbering(context, data);
    const auto& tags = context.grid.topology->tags;
    // The copy has the highest input index, so the stable order puts it behind the original, which
    // is therefore sought at copy - 1.
    const std::size_t copy = static_cast<std::size_t>(std::find(tags.begin(), tags.end(), 5) - tags.begin());
    ASSERT_LT(copy, tags.size());
    // Keeps copy - 1 from wrapping around in unsigned arithmetic.
    ASSERT_GT(copy, 0u);
    EXPECT_EQ(context.points.keys[copy - 1], context.points.keys[copy]);
    bool found = false;
    for (const std::size_t i : context.tree.leafList()) {
        const auto& leaf = context.tree.boxes[i];
        const ListBoxRange range = context.listBoxes.at(leaf.key);
        // Both positions must lie in the same half-open range. With copy = 12, {10, 3} covers 11
        // and 12, while {12, 2} leaves out 11.
        if (range.first <= copy - 1 && copy < range.first + range.count) found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(TreeContextTest, MapListBoxesFailures) {
    // A one-box tree whose first object is in neither key list.
    kalvo::tree::Tree<kalvo::fmm::Box<3>> tree;
    tree.build({kalvo::tree::Orthant<3>(1, 1ull << 63, 1)}, kalvo::tree::Partition::single(1, 1));
    tree.createInteractionLists();
    ListBoxMap map;
    const std::vector<Key> none;
    // The leaf names itself in its U list, so its first object is looked up in two empty lists.
    // The message carries that object's key, 2^63.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { TreeContext::mapListBoxes(map, tree, none, none); }),
              "Failed to find 9223372036854775808");

    // Leaf 8 names its neighbour 9, marked as received from another process.
    const ull first8 = 1ull << 63, first9 = first8 | 1ull << 60;
    kalvo::tree::Tree<kalvo::fmm::Box<3>> two;
    two.build({kalvo::tree::Orthant<3>(1, first8, 2, 0, 3), kalvo::tree::Orthant<3>(8, first8, 1),
               kalvo::tree::Orthant<3>(9, first9, 1)},
              kalvo::tree::Partition::single(8, 9));
    two.createInteractionLists();
    // The flag is set after the lists exist, so leaf 8 still names 9 and only the place where its
    // object is looked up changes.
    two.at(9).flags |= kalvo::tree::haloFlag;
    const std::vector<Key> local = {Key(first8)};
    EXPECT_EQ(messageOf<std::runtime_error>([&] { TreeContext::mapListBoxes(map, two, local, none); }),
              "Failed to find halo " + std::to_string(first9));
    // Drops whatever the failed calls entered, so the ranges below come from the next call alone.
    map.clear();
    const std::vector<Key> halo = {Key(first9)};
    TreeContext::mapListBoxes(map, two, local, halo);
    EXPECT_EQ(map.at(8), (ListBoxRange{0, 1}));
    EXPECT_EQ(map.at(9), (ListBoxRange{1, 1})); // after the one local key
}

} // namespace

// The warning about a limited uniform depth goes to the error bundle, whose
// targets the program chooses, as one whole line.
TEST_F(TreeContextTest, LimitedUniformDepthWarnsThroughTheErrorBundle) {
    const GridData data = readCase("sphere-tria3-coarse.mesh");
    std::ostringstream errors;
    // The bundle is given a pointer to a local stream, hence the reset below before that stream
    // goes out of scope. The flush comes first so that the text has arrived when it is read.
    kalvo::io::err.setStreams({&errors});
    const TreeContext context(data, {1, 21, false}, 0, kalvo::worldCommunicator);
    kalvo::io::err.flush();
    kalvo::io::err.setStreams({});
    const std::string text = errors.str();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("(WW) Uniform tree limited to level ", 0), 0u) << text;
    EXPECT_NE(text.find(" instead of maxLevel 21: "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}
