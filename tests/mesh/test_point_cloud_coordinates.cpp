/*
 * Checks the Coordinates constructor that takes a record of point elements: points are stored in
 * element order, indexOf maps a node ID to its position there, and records that do not fit are
 * refused with a fixed message. cloud builds the input, and the refusal tests damage one aspect of
 * it at a time.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/coordinates.hpp"
#include "mesh/grid_data.hpp"
#include "tests/support/exception_message.hpp"

namespace {

using kalvo::grid::Coordinates;
using kalvo::grid::GridData;
using kalvo::test::expectThrowWith;
using Point = std::array<double, 3>;

// Point elements over the given nodes (IDs with dim coordinates each); element
// j uses node ID elementNodes[j].
GridData cloud(std::vector<std::uint64_t> ids, std::vector<double> coords, std::vector<std::uint64_t> elementNodes,
               std::uint64_t dim = 3) {
    GridData g;
    g.dim = dim;
    // The counts are taken before the lists are moved away, since a moved-from vector no longer
    // has a dependable size.
    g.numNodes = ids.size();
    g.numElements = elementNodes.size();
    g.nodeIds = std::move(ids);
    g.coordinates = std::move(coords);
    g.elementTypes.assign(g.numElements, 0);
    // Point elements have one node each, so element j ends at j + 1; the leading 0 comes with the
    // new GridData.
    for (std::uint64_t j = 0; j < g.numElements; ++j) g.elementOffsets.push_back(j + 1);
    g.incidence = std::move(elementNodes);
    g.elementTags.assign(g.numElements, 1);
    return g;
}

TEST(PointCloudCoordinates, EntriesFollowTheElements) {
    // Elements list the nodes in another order than the node list.
    const Coordinates c(cloud({5, 6, 7}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, {7, 5, 6}));
    ASSERT_EQ(c.points.size(), 3u);
    // The first element uses node 7, the last in the node list, so its coordinates come first.
    // Positions are 7 at 0, 5 at 1 and 6 at 2.
    EXPECT_EQ(c.points[0], (Point{2, 2, 2}));
    EXPECT_EQ(c.points[1], (Point{0, 0, 0}));
    EXPECT_EQ(c.indexOf.at(7), 0u);
    EXPECT_EQ(c.indexOf.at(6), 2u);
    EXPECT_EQ(c.point(6), (Point{1, 1, 1}));

    // Higher dimensions keep the first three coordinates.
    const Coordinates d(cloud({1, 2}, {1, 2, 3, 9, 4, 5, 6, 9}, {1, 2}, 4));
    // The stride is still the full dimension: node 2 starts at entry 4 with 4, 5, 6, and its
    // fourth value 9 is dropped.
    EXPECT_EQ(d.points[1], (Point{4, 5, 6}));

    const Coordinates empty{GridData{}};
    EXPECT_TRUE(empty.points.empty());
}

TEST(PointCloudCoordinates, Refusals) {
    using E = std::runtime_error;
    expectThrowWith<E>([] { Coordinates c(cloud({1}, {0, 0}, {1}, 2)); }, "Input coordinate dimension too small");
    expectThrowWith<E>([] { Coordinates c(cloud({1, 2}, {0, 0, 0, 1, 1, 1}, {1, 1})); },
                       "kalvo::grid::Coordinates::Coordinates():Node '1' seems to be a duplicate!");
    expectThrowWith<E>([] { Coordinates c(cloud({1, 2}, {0, 0, 0, 1, 1, 1}, {1, 3})); },
                       "kalvo::grid::Coordinates::Coordinates():Node '3' not found");
    GridData triangle = cloud({1, 2, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {1});
    // Type, offsets and incidence are changed together, so the element is consistent and only its
    // type stands in the way.
    triangle.elementTypes = {203};
    triangle.elementOffsets = {0, 3};
    triangle.incidence = {1, 2, 3};
    expectThrowWith<E>([&] { Coordinates c(triangle); }, "Constructor only allowed for point clouds");
    // Lists shorter than their counts are refused, not read past.
    GridData shortCoords = cloud({1, 2}, {0, 0, 0, 1}, {1, 2});
    expectThrowWith<E>([&] { Coordinates c(shortCoords); },
                       "kalvo::grid::Coordinates::Coordinates():Point cloud lists are shorter than 2 elements of 2 nodes");
    // The offsets still give element 0 the range 0 to 1, but the incidence list behind it is
    // empty.
    GridData noNode = cloud({1}, {0, 0, 0}, {1});
    noNode.incidence.clear();
    expectThrowWith<E>([&] { Coordinates c(noNode); }, "kalvo::grid::Coordinates::Coordinates():Element 0 has no node");
}

} // namespace
