/*
 * Checks the functions that cut down, join and reorder mesh records. Node IDs are kept as they are
 * throughout, so elements keep referring to the same IDs while the node list and its coordinate
 * rows are rebuilt around them. Filtering and merging give node lists in ascending order without
 * repeats. Small hand-made records have coordinates computed from the node ID, so a row that lands
 * beside the wrong ID is noticed. Inconsistent input must throw.
 */
#include "tests/support/grid_fixtures.hpp"
#include "tests/support/exception_message.hpp"
#include "mesh/grid_filters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kalvo::test::expectSameRecord;

using kalvo::test::messageOf;

using namespace kalvo::grid;
using U = std::vector<std::uint64_t>;
using D = std::vector<double>;

namespace {

// Node i has coordinates (i, 10 i, 100 i) so any mix-up shows.
GridData makeRecord(const U& nodes, const std::vector<std::pair<std::uint64_t, U>>& elements) {
    GridData d;
    d.numNodes = nodes.size();
    d.nodeIds = nodes;
    for (const auto id : nodes) d.coordinates.insert(d.coordinates.end(), {double(id), 10.0 * id, 100.0 * id});
    d.numElements = elements.size();
    // Tags count up from 1, so after filtering or reordering a tag still tells where the element
    // stood at first.
    std::uint64_t tag = 1;
    for (const auto& [type, ids] : elements) {
        d.elementTypes.push_back(type);
        d.elementTags.push_back(tag++);
        d.incidence.insert(d.incidence.end(), ids.begin(), ids.end());
        d.elementOffsets.push_back(d.incidence.size());
    }
    return d;
}

// Gives the expected rows for a node list by the same formula as makeRecord; the two must be
// changed together.
D coordsOf(const U& nodes) {
    D c;
    for (const auto id : nodes) c.insert(c.end(), {double(id), 10.0 * id, 100.0 * id});
    return c;
}

// The offsets are 0, 3, 7, 9. Nodes 1 and 4 belong to the quadrilateral alone, so they must vanish
// when it is left out. The record is shared by several tests, which spoil copies of it.
const GridData threeElements =
    makeRecord({1, 2, 3, 4, 5, 6, 7}, {{203, {5, 2, 3}}, {304, {1, 2, 3, 4}}, {102, {7, 5}}});

} // namespace

TEST(FilterElements, KeepsTheChosenElementsAndTheirNodes) {
    // The IDs are element positions and act as a set: their order and the repeated 2 have no
    // effect, and 7, past the last element, is ignored. The result keeps record order, elements 0
    // and 2.
    const U ids{2, 0, 2, 7};
    const GridData r = FilterElements(threeElements, ids);
    EXPECT_EQ(r.numElements, 2u);
    EXPECT_EQ(r.elementTypes, (U{203, 102}));
    EXPECT_EQ(r.elementTags, (U{1, 3}));
    EXPECT_EQ(r.elementOffsets, (U{0, 3, 5}));
    EXPECT_EQ(r.incidence, (U{5, 2, 3, 7, 5}));
    EXPECT_EQ(r.nodeIds, (U{2, 3, 5, 7}));
    EXPECT_EQ(r.numNodes, 4u);
    EXPECT_EQ(r.coordinates, coordsOf({2, 3, 5, 7}));
    EXPECT_EQ(r.dim, 3u);
}

TEST(FilterElements, EmptyCases) {
    const GridData none = FilterElements(threeElements, U{});
    EXPECT_EQ(none.numElements, 0u);
    EXPECT_EQ(none.elementOffsets, U{0});
    EXPECT_EQ(none.numNodes, 0u);
    EXPECT_TRUE(none.nodeIds.empty() && none.coordinates.empty() && none.incidence.empty());

    // a record without elements comes back as it is, whatever the ids
    const GridData nodesOnly = makeRecord({4, 9}, {});
    expectSameRecord(FilterElements(nodesOnly, U{5}), nodesOnly);
}

TEST(FilterElements, InconsistentRecordsAreRefused) {
    // Position 2 is within the element count of 3 but past the two types left, so it is refused,
    // unlike an ID beyond the element count, which is ignored.
    GridData shortTypes = threeElements;
    shortTypes.elementTypes.pop_back();
    EXPECT_EQ(messageOf([&] { FilterElements(shortTypes, U{2}); }),
              "FilterElements: filter ID 2 too high (size=2): #n=7 #e=3==2");

    GridData wrongRun = threeElements;
    wrongRun.elementTypes[0] = 304; // four nodes wanted, three stored
    EXPECT_THROW(FilterElements(wrongRun, U{0}), std::runtime_error);

    // The last element occupies entries 7 and 8 of the incidence, so cutting it to 8 entries
    // leaves that element one node short.
    GridData shortIncidence = threeElements;
    shortIncidence.incidence.resize(8);
    EXPECT_THROW(FilterElements(shortIncidence, U{2}), std::runtime_error);

    // a node that the node list lacks is refused instead of copying stray coordinates
    GridData missingNode = threeElements;
    missingNode.incidence[0] = 99;
    EXPECT_EQ(messageOf([&] { FilterElements(missingNode, U{0}); }), "gatherNodeCoordinates: node 99 not found ");
}

TEST(GatherNodeCoordinates, SortsWantedAndCopiesRows) {
    // No row width is passed: six coordinates for three IDs mean two per node.
    const U source{2, 4, 8};
    const D coords{2, 20, 4, 40, 8, 80};
    // The wanted list is changed in place, sorted and freed of repeats, so that its entries line
    // up with the rows written to the output.
    U wanted{8, 2, 8};
    D out;
    gatherNodeCoordinates(source, coords, wanted, out);
    EXPECT_EQ(wanted, (U{2, 8}));
    EXPECT_EQ(out, (D{2, 20, 8, 80}));

    // an ID between, beyond or before the source IDs is refused
    const std::vector<std::pair<U, std::uint64_t>> missing{{{3}, 3}, {{9}, 9}, {{2, 0}, 0}};
    // In the last case 2 exists but 0 is reported, the first missing ID in sorted order.
    for (const auto& [ids, first] : missing) {
        U w = ids;
        EXPECT_EQ(messageOf([&] { gatherNodeCoordinates(source, coords, w, out); }),
                  "gatherNodeCoordinates: node " + std::to_string(first) + " not found ");
    }
    // With nothing wanted the call leaves the output alone, even when the source is empty too. A
    // single wanted node against that empty source is an error.
    U nothing;
    D untouched{1.5};
    gatherNodeCoordinates(U{}, D{}, nothing, untouched);
    EXPECT_EQ(untouched, D{1.5});
    U some{3};
    EXPECT_EQ(messageOf([&] { gatherNodeCoordinates(U{}, D{}, some, untouched); }),
              "gatherNodeCoordinates: node 3 not found ");
}

TEST(FilterUnusedNodes, DropsNodesNoElementUses) {
    // Nodes 1 and 3 are unused. The IDs 2 and 4 are not renumbered, so the incidence stays valid
    // without being rewritten.
    GridData d = makeRecord({1, 2, 3, 4}, {{102, {4, 2}}, {102, {2, 4}}});
    FilterUnusedNodes(d);
    EXPECT_EQ(d.nodeIds, (U{2, 4}));
    EXPECT_EQ(d.numNodes, 2u);
    EXPECT_EQ(d.coordinates, coordsOf({2, 4}));
    EXPECT_EQ(d.incidence, (U{4, 2, 2, 4}));

    // An element that refers to an unlisted node is an error, and the message names this function,
    // not gatherNodeCoordinates.
    GridData missing = makeRecord({1, 2, 3, 4}, {{102, {2, 9}}});
    EXPECT_EQ(messageOf([&] { FilterUnusedNodes(missing); }), "FilterUnusedNodes: node 9 not found ");
}

TEST(SortNodesById, MovesCoordinateRowsAlong) {
    // The last argument is the row width: the pair 3, 3.5 belongs to node 30 and moves to the end
    // with it.
    U ids{30, 10, 20};
    D coords{3, 3.5, 1, 1.5, 2, 2.5};
    sortNodesById(ids, coords, 2);
    EXPECT_EQ(ids, (U{10, 20, 30}));
    EXPECT_EQ(coords, (D{1, 1.5, 2, 2.5, 3, 3.5}));
    U empty;
    // With no IDs the call returns quietly although three coordinates are left over; the size
    // check shows only when there are nodes to sort.
    D anything{1, 2, 3};
    sortNodesById(empty, anything, 3);
    EXPECT_EQ(anything, (D{1, 2, 3}));
    // Three IDs with rows of two need six coordinates, not two.
    D wrong{1, 2};
    EXPECT_EQ(messageOf([&] { sortNodesById(ids, wrong, 2); }), "Sizes don't match");
}

TEST(MergeGridData, JoinsRecordsAndSharesNodes) {
    // Equal IDs mean the same node, so 2 and 3 are listed once, in contrast to appendMesh, which
    // shifts the second mesh's IDs. Only the offsets of the second record move, by the 3 incidence
    // entries before it.
    const GridData a = makeRecord({1, 2, 3}, {{203, {1, 2, 3}}});
    const GridData b = makeRecord({2, 3, 4}, {{203, {3, 2, 4}}});
    const GridData m = MergeGridData(std::vector<const GridData*>{&a, &b});
    EXPECT_EQ(m.numElements, 2u);
    EXPECT_EQ(m.elementOffsets, (U{0, 3, 6}));
    EXPECT_EQ(m.incidence, (U{1, 2, 3, 3, 2, 4}));
    EXPECT_EQ(m.nodeIds, (U{1, 2, 3, 4}));
    EXPECT_EQ(m.numNodes, 4u);
    EXPECT_EQ(m.coordinates, coordsOf({1, 2, 3, 4}));
    EXPECT_EQ(m.elementTags, (U{1, 1}));

    // The nodes of this record are unsorted, so its coordinate rows have to be matched by ID and
    // not by position. Elements follow the order of the records, a, c, b, while nodes come out
    // sorted.
    const GridData c = makeRecord({9, 5, 7}, {{102, {7, 5}}, {0, {9}}});
    const GridData three = MergeGridData(std::vector<GridData>{a, c, b});
    EXPECT_EQ(three.elementTypes, (U{203, 102, 0, 203}));
    EXPECT_EQ(three.elementOffsets, (U{0, 3, 5, 6, 9}));
    EXPECT_EQ(three.nodeIds, (U{1, 2, 3, 4, 5, 7, 9}));
    EXPECT_EQ(three.coordinates, coordsOf({1, 2, 3, 4, 5, 7, 9}));
}

TEST(MergeGridData, RefusalsAndSingleRecord) {
    EXPECT_EQ(messageOf([] { MergeGridData(std::vector<GridData>{}); }), "MergeGridData empty list");
    GridData a = makeRecord({1, 2, 3}, {{203, {1, 2, 3}}});
    GridData flat = makeRecord({1, 2}, {{102, {1, 2}}});
    flat.dim = 2;
    EXPECT_EQ(messageOf([&] { MergeGridData(std::vector<const GridData*>{&a, &flat}); }),
              "MergeGridData world dimensions do not match");
    // one record is copied as it is, unused nodes included
    const GridData spare = makeRecord({1, 2, 3, 8}, {{203, {1, 2, 3}}});
    expectSameRecord(MergeGridData(std::vector<GridData>{spare}), spare);
}

TEST(ReorderElements, PutsElementsIntoTheGivenOrder) {
    // The offsets have to be rebuilt from the moved sizes: four nodes and then three give 0, 4, 7
    // in place of 0, 3, 7.
    GridData d = makeRecord({1, 2, 3, 4, 5}, {{203, {1, 2, 3}}, {304, {3, 2, 4, 5}}});
    reorderElements(d, U{1, 0});
    EXPECT_EQ(d.elementTypes, (U{304, 203}));
    EXPECT_EQ(d.elementTags, (U{2, 1}));
    EXPECT_EQ(d.elementOffsets, (U{0, 4, 7}));
    EXPECT_EQ(d.incidence, (U{3, 2, 4, 5, 1, 2, 3}));
    EXPECT_EQ(d.nodeIds, (U{1, 2, 3, 4, 5}));

    // The order must name every element exactly once. These are too short, repeat an element, go
    // out of range, and are too long.
    for (const U& bad : {U{0}, U{0, 0}, U{0, 2}, U{1, 0, 2}}) {
        GridData copy = d;
        EXPECT_THROW(reorderElements(copy, bad), std::runtime_error);
        EXPECT_EQ(copy.incidence, d.incidence); // refused before any change
    }
}

// Line, volume and point elements are left out with their nodes and counted
// per type; a record of surface elements only comes back whole.
TEST(SurfaceElements, KeepsTrianglesAndQuadrilateralsInFileOrder) {
    // The surface elements use only nodes 2 to 5, so 1, 6 and 7 go. Tags 2 and 4 confirm which
    // elements were kept.
    const GridData d = makeRecord({1, 2, 3, 4, 5, 6, 7},
                                  {{102, {1, 2}}, {304, {2, 3, 4, 5}}, {404, {1, 2, 3, 6}}, {203, {5, 4, 3}},
                                   {102, {6, 7}}, {0, {7}}});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;
    const GridData s = SurfaceElements(d, skipped);
    // The pairs hold type code and count, in ascending order of code and not in the order of the
    // record.
    EXPECT_EQ(skipped, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {102, 2}, {404, 1}}));
    EXPECT_EQ(s.numElements, 2u);
    EXPECT_EQ(s.elementTypes, (U{304, 203}));
    EXPECT_EQ(s.elementTags, (U{2, 4}));
    EXPECT_EQ(s.incidence, (U{2, 3, 4, 5, 5, 4, 3}));
    EXPECT_EQ(s.elementOffsets, (U{0, 4, 7}));
    EXPECT_EQ(s.nodeIds, (U{2, 3, 4, 5}));
    EXPECT_EQ(s.coordinates, coordsOf({2, 3, 4, 5}));

    const GridData surfaceOnly = makeRecord({1, 2, 3}, {{203, {1, 2, 3}}});
    // The list still holds the three pairs from the call above, so finding it empty afterwards
    // shows that each call starts it afresh.
    expectSameRecord(SurfaceElements(surfaceOnly, skipped), surfaceOnly);
    EXPECT_TRUE(skipped.empty());
}
