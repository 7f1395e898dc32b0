/*
 * Checks three operations on a mesh record: reversing surface elements, testing that its arrays
 * fit together, and appending one mesh to another. Connectivity is stored flat, with the nodes of
 * element e lying between elementOffsets[e] and elementOffsets[e + 1], so the offsets have one
 * entry more than there are elements. Small records are made by hand and sphere meshes serve where
 * coordinates matter. Bad input must be refused with an exact message.
 */
#include "tests/support/exception_message.hpp"
#include "tests/support/grid_fixtures.hpp"
#include "mesh/element_types.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/sphere_mesh.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kalvo::test::messageOf;
using namespace kalvo::grid;
using U = std::vector<std::uint64_t>;

namespace {

// One element of each given type with node IDs 1..n (no coordinates needed).
GridData oneOfEach(const U& types) {
    // The node list stays empty, so these records suit only code that reads the element arrays.
    // Element e gets the IDs 100 e + 1 onwards; with at most 20 nodes in the types used, the
    // blocks cannot overlap.
    GridData d;
    for (const std::uint64_t type : types) {
        const std::uint64_t n = numElementNodes(type);
        for (std::uint64_t i = 1; i <= n; ++i) d.incidence.push_back(100 * d.numElements + i);
        d.elementTypes.push_back(type);
        d.elementTags.push_back(1);
        d.elementOffsets.push_back(d.incidence.size());
        ++d.numElements;
    }
    return d;
}

} // namespace

// The permutations move every node to its mirrored position: corner 0 stays,
// the other corners swap, and the nodes of each edge follow it in the reverse
// direction (the geometry tests check that the mirrored element covers the same
// surface with the opposite normal).
TEST(ReverseElementOrientation, PermutationsPerType) {
    const GridData d = oneOfEach({ET::Tria3, ET::Tria6, ET::Tria10, ET::Quad4, ET::Quad8, ET::Quad9, ET::Quad16});
    GridData r = d;
    reverseElementOrientation(r);
    // Tria6 as an example: nodes 4, 5, 6 lie on the edges 1-2, 2-3, 3-1. With the corners in the
    // order 1, 3, 2 the edges become 1-3, 3-2, 2-1, so the mid nodes follow as 6, 5, 4.
    const std::vector<U> expected{
        {1, 3, 2},
        {1, 3, 2, 6, 5, 4},
        {1, 3, 2, 9, 8, 7, 6, 5, 4, 10},
        {1, 4, 3, 2},
        {1, 4, 3, 2, 8, 7, 6, 5},
        {1, 4, 3, 2, 8, 7, 6, 5, 9},
        {1, 4, 3, 2, 12, 11, 10, 9, 8, 7, 6, 5, 13, 16, 15, 14},
    };
    for (std::size_t e = 0; e < expected.size(); ++e) {
        U got(r.incidence.begin() + static_cast<std::ptrdiff_t>(r.elementOffsets[e]),
              r.incidence.begin() + static_cast<std::ptrdiff_t>(r.elementOffsets[e + 1]));
        // Taking off the element's block start brings the IDs back to 1..n, the numbering used in
        // the expected lists.
        for (auto& id : got) id -= 100 * e;
        EXPECT_EQ(got, expected[e]) << elementTypeName(d.elementTypes[e]);
    }
    // Each permutation is its own inverse, so a second reversal must restore the record.
    reverseElementOrientation(r);
    kalvo::test::expectSameRecord(r, d);
}

TEST(ReverseElementOrientation, RefusesOtherTypesAndBrokenRecordsUnchanged) {
    // The triangle comes first and could be reversed; finding it unchanged shows that the types
    // are checked before anything is moved.
    GridData d = oneOfEach({ET::Tria3, ET::Tet4});
    const GridData before = d;
    EXPECT_EQ(messageOf([&] { reverseElementOrientation(d); }),
              "Cannot reverse the orientation of an element of type Tet4");
    kalvo::test::expectSameRecord(d, before);

    GridData shortOffsets = oneOfEach({ET::Tria6});
    // The last offset and the incidence are shortened together, so they still agree with each
    // other and only the node count of Tria6 exposes the error.
    shortOffsets.elementOffsets.back() = 5;
    shortOffsets.incidence.pop_back();
    EXPECT_EQ(messageOf([&] { reverseElementOrientation(shortOffsets); }),
              "Mesh record: element 0 (Tria6) does not have 6 nodes in elementOffsets");
}

TEST(CheckConsistent, NamesTheFirstMismatch) {
    // This sphere has 8 elements of 6 nodes and 18 nodes in all, which gives the expected sizes
    // below: 54 coordinates, 48 incidence entries and 9 offsets.
    const GridData good = makeSphereMesh(1, 2);
    EXPECT_NO_THROW(checkConsistent(good));
    EXPECT_NO_THROW(checkConsistent(GridData{}));
    struct Case {
        const char* message;
        void (*spoil)(GridData&);
    };
    // The order of the checks matters here: setting the first offset to 1 also leaves element 0
    // with 5 nodes instead of 6, yet the wrong start must be the error reported.
    const std::vector<Case> cases{
        {"Mesh record: coordinates has 53 entries, expected 54", [](GridData& d) { d.coordinates.pop_back(); }},
        {"Mesh record: nodeIds has 17 entries, expected 18", [](GridData& d) { d.nodeIds.pop_back(); }},
        {"Mesh record: elementTypes has 7 entries, expected 8", [](GridData& d) { d.elementTypes.pop_back(); }},
        {"Mesh record: elementTags has 9 entries, expected 8", [](GridData& d) { d.elementTags.push_back(1); }},
        {"Mesh record: elementOffsets has 8 entries, expected 9", [](GridData& d) { d.elementOffsets.pop_back(); }},
        {"Mesh record: elementOffsets does not start at 0", [](GridData& d) { d.elementOffsets[0] = 1; }},
        {"Mesh record: element 3 (Tria3) does not have 3 nodes in elementOffsets",
         [](GridData& d) { d.elementTypes[3] = ET::Tria3; }},
        {"Mesh record: incidence has 47 entries, expected 48", [](GridData& d) { d.incidence.pop_back(); }},
    };
    for (const auto& c : cases) {
        GridData d = good;
        c.spoil(d);
        EXPECT_EQ(messageOf([&] { checkConsistent(d); }), c.message);
    }
}

// Two spheres in one record: the second's IDs follow the first's largest ID,
// its elements keep their types and tags, and its offsets continue.
TEST(AppendMesh, ShiftsNodeIdsPastTheFirstMesh) {
    // The two meshes differ in size, so mixing up their counts would show.
    const GridData a = makeSphereMesh(2, 2, {.radius = 0.5, .centre = {-1, 0, 0}});
    const GridData b = makeSphereMesh(1, 2, {.radius = 0.5, .centre = {1, 0, 0}, .tag = 2});
    GridData both = a;
    appendMesh(both, b);
    ASSERT_NO_THROW(checkConsistent(both));
    EXPECT_EQ(both.numNodes, a.numNodes + b.numNodes);
    EXPECT_EQ(both.numElements, a.numElements + b.numElements);
    for (std::size_t i = 0; i < both.numNodes; ++i) EXPECT_EQ(both.nodeIds[i], i + 1);
    EXPECT_EQ(U(both.incidence.begin(), both.incidence.begin() + static_cast<std::ptrdiff_t>(a.incidence.size())),
              a.incidence);
    // The IDs of the first mesh run from 1 to numNodes, so its largest ID equals its node count
    // and serves as the shift.
    for (std::size_t j = 0; j < b.incidence.size(); ++j)
        EXPECT_EQ(both.incidence[a.incidence.size() + j], b.incidence[j] + a.numNodes);
    EXPECT_EQ(both.elementTags.front(), 1u);
    EXPECT_EQ(both.elementTags.back(), 2u);
    EXPECT_EQ(both.coordinates.back(), b.coordinates.back());

    // Onto an empty record: a copy, dimension included.
    GridData empty;
    // The dimension differs from that of the mesh on purpose: an empty target takes over the new
    // one instead of refusing it.
    empty.dim = 4;
    appendMesh(empty, a);
    kalvo::test::expectSameRecord(empty, a);

    GridData flat = a;
    flat.dim = 2;
    // Two coordinates per node keep the flat record consistent in itself, so the dimension is the
    // only reason left for refusal.
    flat.coordinates.resize(2 * flat.numNodes);
    EXPECT_EQ(messageOf([&] { appendMesh(flat, b); }), "Cannot append a mesh of dimension 3 to one of dimension 2");
}
