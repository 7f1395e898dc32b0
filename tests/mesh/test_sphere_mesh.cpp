#include "tests/support/exception_message.hpp"
#include "mesh/element_types.hpp"
#include "mesh/sphere_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using kalvo::test::messageOf;
using namespace kalvo::grid;
using Point = std::array<double, 3>;

namespace {

Point nodePoint(const GridData& d, std::uint64_t id) {
    // Sphere meshes number their nodes 1, 2, ... in file order.
    const double* x = d.coordinates.data() + 3 * (id - 1);
    return {x[0], x[1], x[2]};
}

std::size_t cornerCount(std::uint64_t type) { return numElementNodes(linearElementType(type)); }

// Signed volume of the polyhedron spanned by the flat corner triangles, as the
// sum of the tetrahedra they form with the centre: positive when every corner
// order runs counter-clockwise seen from outside.
double cornerVolume(const GridData& d, const Point& centre) {
    double volume = 0.0;
    for (std::size_t e = 0; e < d.numElements; ++e) {
        const std::uint64_t* n = d.incidence.data() + d.elementOffsets[e];
        Point a = nodePoint(d, n[0]), b = nodePoint(d, n[1]), c = nodePoint(d, n[2]);
        for (std::size_t i = 0; i < 3; ++i) {
            a[i] -= centre[i];
            b[i] -= centre[i];
            c[i] -= centre[i];
        }
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.0;
    }
    return volume;
}

// Every directed corner edge occurs once and its reverse once: the surface is
// closed and all elements are oriented alike.
void expectClosedAndConsistent(const GridData& d) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> edges;
    for (std::size_t e = 0; e < d.numElements; ++e) {
        const std::uint64_t* n = d.incidence.data() + d.elementOffsets[e];
        const std::size_t m = cornerCount(d.elementTypes[e]);
        for (std::size_t i = 0; i < m; ++i) ++edges[{n[i], n[(i + 1) % m]}];
    }
    for (const auto& [edge, count] : edges) {
        ASSERT_EQ(count, 1) << edge.first << "-" << edge.second;
        const auto back = edges.find({edge.second, edge.first});
        ASSERT_TRUE(back != edges.end()) << edge.first << "-" << edge.second;
    }
}

struct SphereCase {
    int k;
    int order;
    SphereMeshOptions options;
};

const std::vector<SphereCase> sphereCases{
    {1, 1, {}},
    {3, 1, {}},
    {2, 2, {}},
    {5, 2, {.radius = 0.5, .centre = {-1.0, 0.0, 0.0}, .tag = 7}},
    {4, 2, {.radius = 2.0, .centre = {0.25, -3.0, 1e3}, .reversed = true}},
    {3, 3, {}},
    {2, 3, {.radius = 1e-3, .centre = {1.0, 2.0, 3.0}, .tag = 2, .reversed = true}},
};

} // namespace

// Sizes, node IDs, types, tags, and every node on the sphere: the distance to
// the centre is the radius up to rounding of the projection and the shift
// (a few ulp of the larger of radius and centre).
TEST(SphereMesh, ElementsAndNodesOnTheSphere) {
    for (const auto& c : sphereCases) {
        SCOPED_TRACE(std::to_string(c.k) + " " + std::to_string(c.order));
        const GridData d = makeSphereMesh(c.k, c.order, c.options);
        const std::uint64_t type = c.order == 1 ? ET::Tria3 : c.order == 2 ? ET::Tria6 : ET::Tria10;
        const std::uint64_t n = static_cast<std::uint64_t>(c.k * c.order);
        EXPECT_EQ(d.dim, 3u);
        EXPECT_EQ(d.numElements, 8u * c.k * c.k);
        EXPECT_EQ(d.numNodes, 4 * n * n + 2);
        EXPECT_EQ(d.coordinates.size(), 3 * d.numNodes);
        std::vector<std::uint64_t> ids(d.numNodes);
        std::iota(ids.begin(), ids.end(), 1);
        EXPECT_EQ(d.nodeIds, ids);
        EXPECT_EQ(d.elementTypes, std::vector<std::uint64_t>(d.numElements, type));
        EXPECT_EQ(d.elementTags, std::vector<std::uint64_t>(d.numElements, c.options.tag));
        ASSERT_EQ(d.elementOffsets.size(), d.numElements + 1);
        for (std::size_t e = 0; e <= d.numElements; ++e) EXPECT_EQ(d.elementOffsets[e], e * numElementNodes(type));
        std::vector<int> used(d.numNodes + 1, 0);
        for (const std::uint64_t id : d.incidence) {
            ASSERT_GE(id, 1u);
            ASSERT_LE(id, d.numNodes);
            ++used[id];
        }
        for (std::uint64_t id = 1; id <= d.numNodes; ++id) EXPECT_GT(used[id], 0) << id;
        const double scale =
            std::max({c.options.radius, std::abs(c.options.centre[0]), std::abs(c.options.centre[1]),
                      std::abs(c.options.centre[2])});
        for (std::uint64_t id = 1; id <= d.numNodes; ++id) {
            const Point x = nodePoint(d, id);
            const double r = std::hypot(x[0] - c.options.centre[0], x[1] - c.options.centre[1], x[2] - c.options.centre[2]);
            EXPECT_NEAR(r, c.options.radius, 8 * std::numeric_limits<double>::epsilon() * scale) << id;
        }
    }
}

// Outward normals: the corner polyhedron has positive volume, a little below
// the sphere's (it is inscribed), and a reversed mesh gives the negative.
TEST(SphereMesh, CornersRunCounterClockwiseSeenFromOutside) {
    for (const auto& c : sphereCases) {
        SCOPED_TRACE(std::to_string(c.k) + " " + std::to_string(c.order));
        const GridData d = makeSphereMesh(c.k, c.order, c.options);
        expectClosedAndConsistent(d);
        const double sphere = 4.0 / 3.0 * std::numbers::pi * std::pow(c.options.radius, 3);
        const double volume = cornerVolume(d, c.options.centre) * (c.options.reversed ? -1.0 : 1.0);
        EXPECT_GT(volume, 0.15 * sphere); // the octahedron itself holds 4/(3 pi) = 0.42 of the sphere
        EXPECT_LT(volume, sphere);
    }
}

// Reversing keeps nodes and coordinates and flips every element; the generator
// option is the same as reversing afterwards.
TEST(SphereMesh, ReversedOptionReversesEveryElement) {
    for (const int order : {1, 2, 3}) {
        SCOPED_TRACE(order);
        GridData outward = makeSphereMesh(3, order, {.radius = 1.5});
        const GridData inward = makeSphereMesh(3, order, {.radius = 1.5, .reversed = true});
        EXPECT_EQ(inward.coordinates, outward.coordinates);
        EXPECT_EQ(inward.nodeIds, outward.nodeIds);
        EXPECT_NE(inward.incidence, outward.incidence);
        reverseElementOrientation(outward);
        EXPECT_EQ(inward.incidence, outward.incidence);
    }
}

TEST(SphereMesh, SubdivisionForAnElementCount) {
    const std::vector<std::pair<std::uint64_t, int>> cases{
        {0, 1},       {1, 1},       {8, 1},       {20, 1},      {21, 2},       {32, 2},
        {1000, 11},   {4000, 22},   {10000, 35},  {16000, 45},  {40000, 71},   {64000, 89},
        {160000, 141}, {800000, 316}};
    for (const auto& [elements, k] : cases) EXPECT_EQ(sphereSubdivisionFor(elements), k) << elements;
}

TEST(SphereMesh, RefusesBadArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(messageOf([] { makeSphereMesh(0, 2); }), "Sphere mesh: the subdivision must be at least 1, got 0");
    EXPECT_EQ(messageOf([] { makeSphereMesh(-3, 2); }), "Sphere mesh: the subdivision must be at least 1, got -3");
    EXPECT_EQ(messageOf([] { makeSphereMesh(2, 0); }), "Sphere mesh: the order must be 1, 2 or 3, got 0");
    EXPECT_EQ(messageOf([] { makeSphereMesh(2, 4); }), "Sphere mesh: the order must be 1, 2 or 3, got 4");
    EXPECT_EQ(messageOf([] { makeSphereMesh((1 << 20) + 1, 1); }), "Sphere mesh: the subdivision 1048577 is too fine");
    for (const double r : {0.0, -1.0, nan, inf})
        EXPECT_EQ(messageOf([&] { makeSphereMesh(2, 2, {.radius = r}); }),
                  "Sphere mesh: the radius must be positive and finite")
            << r;
    EXPECT_EQ(messageOf([&] { makeSphereMesh(2, 2, {.centre = {0.0, inf, 0.0}}); }),
              "Sphere mesh: the centre must be finite");
}
