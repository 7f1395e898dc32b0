/*
 * Checks how a surface grid becomes the points and cells of a result file. Small grids have their
 * numbering and coordinates written out by hand, while a list of larger meshes is checked against
 * rules that hold for each of them. The path is the same throughout: grid data becomes a grid, the
 * grid gives the output spaces, and both together give the mesh or the sampled fields. Points are
 * second-order nodes: a triangle has 6 and a quadrilateral 9. The remaining tests cover local
 * point numbers, refused input and the tables that translate shapes and node orders for VTK.
 */
#include "output/output_mesh.hpp"
#include "output/vtk_cell_tables.hpp"

#include "finite_elements/geometry.hpp"
#include "mesh/topology.hpp"
#include "tests/output/output_grids.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kalvo::io {
namespace {

using kalvo::test::expectThrowWith;

// The output spaces and points of a grid.
struct Output {
    // The initialisers depend on each other: the spaces are built from the grid, and the mesh from
    // both.
    explicit Output(const grid::GridData& data)
        : grid(test::surfaceGrid(data)), spaces(makeOutputSpaces(grid, 0)), mesh(makeOutputMesh(*spaces, grid)) {}
    // Members are initialised in the order of declaration, so grid, spaces and mesh must stay in
    // this order; otherwise one would be built from a member that does not exist yet.
    grid::SurfaceGrid grid;
    std::unique_ptr<fe::OutputSpaces> spaces;
    OutputMesh mesh;
};

void expectPoint(const OutputMesh& mesh, std::size_t i, const std::array<double, 3>& x) {
    // Points of affine elements are exact up to rounding of the shape functions.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(mesh.point(i)[c], x[c], 1e-14) << "point " << i;
}

// Vertices are numbered first, then edges. The diagonal from vertex 0 to vertex 2 has its midpoint
// at node 6, which appears in both cells: last in the first cell, as edge 2-0, and fourth in the
// second, as edge 0-2. Were the edge not shared, there would be 10 points.
TEST(OutputMesh, TwoTrianglesShareTheirEdgeNode) {
    const Output out(test::twoTriangles());
    const OutputMesh& mesh = out.mesh;
    // 4 vertices and 5 edges.
    ASSERT_EQ(mesh.numPoints(), 9u);
    EXPECT_EQ(mesh.numCells(), 2u);
    EXPECT_EQ(mesh.numOwnedCells(), 2u);
    // Cell e owns the entries from cellOffsets[e] up to, but not including, cellOffsets[e + 1], so
    // the list has one entry more than there are cells.
    EXPECT_EQ(mesh.cellOffsets, (std::vector<std::uint64_t>{0, 6, 12}));
    // Within a cell the corners come first, then the edge nodes, starting with the edge between
    // the first two corners.
    EXPECT_EQ(mesh.cellNodes, (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 6, 0, 2, 3, 6, 7, 8}));
    EXPECT_EQ(mesh.cellShapes, (std::vector<std::int8_t>{2, 2}));
    EXPECT_EQ(mesh.cellIds, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(mesh.ghostPoints.empty());
    const std::vector<std::array<double, 3>> points{{0, 0, 0},     {1, 0, 0},   {1, 1, 0},   {0, 1, 0},  {0.5, 0, 0},
                                                    {1, 0.5, 0},   {0.5, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}};
    for (std::size_t i = 0; i < points.size(); ++i) expectPoint(mesh, i, points[i]);
}

// 4 corners, 4 edge midpoints and the centre make 9 points. The centre belongs to no vertex or
// edge, so it is numbered after them, as node 8.
TEST(OutputMesh, QuadrilateralGetsItsCentre) {
    const Output out(test::oneQuadrilateral());
    const OutputMesh& mesh = out.mesh;
    ASSERT_EQ(mesh.numPoints(), 9u);
    EXPECT_EQ(mesh.cellOffsets, (std::vector<std::uint64_t>{0, 9}));
    EXPECT_EQ(mesh.cellNodes, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mesh.cellShapes, (std::vector<std::int8_t>{3}));
    const std::vector<std::array<double, 3>> points{{0, 0, 1}, {2, 0, 1},   {2, 1, 1}, {0, 1, 1},  {1, 0, 1},
                                                    {2, 0.5, 1}, {1, 1, 1}, {0, 0.5, 1}, {1, 0.5, 1}};
    for (std::size_t i = 0; i < points.size(); ++i) expectPoint(mesh, i, points[i]);
    // Cell fields are sampled at the reference centroid.
    const test::PointsThemselves x;
    // The sampled function returns the position itself, so the three values of the single cell
    // must be the coordinates of its centre.
    const auto centre = sampleCells(*out.spaces, out.grid, fun::Wrapper<test::PointsThemselves, test::Traits, 3>(
                                                                   x, test::atPoints));
    ASSERT_EQ(centre.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], (std::array<double, 3>{1, 0.5, 1})[c], 1e-14);
}

// Node 4 of the mesh, counted from 1, is the middle of the first edge and becomes point 3. It must
// keep its own place; the midpoint of the two corners would be at y = 0.
TEST(OutputMesh, CurvedElementsKeepTheirMidEdgeNodes) {
    // A quadratic triangle whose first edge bulges to y = -0.25 at its middle.
    using grid::test_meshes::makeMesh;
    const Output out(makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -0.25, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}},
                              {{grid::ET::Tria6, 1, {1, 2, 3, 4, 5, 6}}}));
    ASSERT_EQ(out.mesh.numPoints(), 6u);
    expectPoint(out.mesh, 3, {0.5, -0.25, 0});
    // At the centroid the quadratic shape functions are -1/9 (corners) and 4/9
    // (edge nodes): x = 4/9 - 1/9 = 1/3, y = -1/9 + (4/9)(-0.25 + 0.5 + 0.5) = 2/9.
    const test::PointsThemselves x;
    const auto centre = sampleCells(*out.spaces, out.grid, fun::Wrapper<test::PointsThemselves, test::Traits, 3>(
                                                                   x, test::atPoints));
    EXPECT_NEAR(centre[0], 1.0 / 3, 1e-14);
    // The 1/9 is the share of the bulge, (4/9) * 0.25. With a straight edge the centroid would lie
    // at y = 1/3, so this fails if sampling ignores the curvature.
    EXPECT_NEAR(centre[1], 1.0 / 3 - 1.0 / 9, 1e-14);
}

// The label names the mesh in the failure output, since one test loops over many meshes.
struct MeshCase {
    std::string label;
    grid::GridData data;
};

// Covers triangles, quadrilaterals, a mix of both, and flat as well as curved elements. The meshes
// are built again on each call.
std::vector<MeshCase> meshCases() {
    std::vector<MeshCase> cases{{"two triangles", test::twoTriangles()},
                                {"one quadrilateral", test::oneQuadrilateral()},
                                {"mixed flat patch", test::mixedPatch()},
                                {"cube", grid::test_meshes::cubeMesh()}};
    // The two sphere meshes are each taken in both orientations, as numbering and sampling must
    // hold for either.
    for (const bool flip : {false, true}) {
        const std::string side = flip ? " (reversed)" : "";
        cases.push_back({"curved sphere" + side, test::caseMesh("sphere-tria6-coarse.mesh", flip)});
        cases.push_back({"flat sphere" + side, test::caseMesh("sphere-tria3-coarse.mesh", flip)});
    }
    cases.push_back({"coated spheres", test::caseMesh("coated-tria6-coarse.mesh")});
    return cases;
}

// Where node k of an element lies: the mesh's own node where the mesh has one
// (corners; the edge nodes of second-order elements), else the midpoint of the
// edge or the mean of a quadrilateral's corners (exact for flat elements).
std::array<double, 3> expectedNode(const grid::ElementGeometry& element, std::size_t corners, std::size_t k) {
    // Covers the corners of every element. For a second-order triangle, which has 6 nodes of its
    // own, it covers the edge nodes too, so no midpoint is computed for a curved edge.
    if (k < element.nodes.size()) return element.nodes[k];
    std::array<double, 3> x{0, 0, 0};
    // Edge node k lies between corner k - corners and the next one, wrapping round at the end. For
    // a triangle, k = 5 gives corners 2 and (5 - 3 + 1) % 3 = 0.
    if (k < 2 * corners) {
        const auto& a = element.nodes[k - corners];
        const auto& b = element.nodes[(k - corners + 1) % corners];
        for (std::size_t d = 0; d < 3; ++d) x[d] = 0.5 * (a[d] + b[d]);
    } else {
        // Reached only with k = 8 of a quadrilateral, since triangles end at k = 5; hence the
        // fixed weight of 1/4 for the four corners.
        for (std::size_t c = 0; c < corners; ++c)
            for (std::size_t d = 0; d < 3; ++d) x[d] += 0.25 * element.nodes[c][d];
    }
    return x;
}

// Compares three descriptions of the same nodes in each cell: the node list of the mesh, the
// numbering of the scalar and vector spaces, and positions computed independently from the element
// geometry.
TEST(OutputMesh, PointsAreTheNodesOfEveryCell) {
    for (const MeshCase& c : meshCases()) {
        SCOPED_TRACE(c.label);
        const Output out(c.data);
        const OutputMesh& mesh = out.mesh;
        const auto& topology = *out.grid.topology;
        // Each quadrilateral adds one centre point that no other cell shares, so the total is
        // vertices plus edges plus quadrilaterals.
        const std::size_t numQuads = static_cast<std::size_t>(
            std::count(mesh.cellShapes.begin(), mesh.cellShapes.end(), std::int8_t{3}));
        ASSERT_EQ(mesh.numPoints(), topology.numVertices() + topology.numEdges() + numQuads);
        ASSERT_EQ(mesh.numCells(), topology.numElements());
        // Second-order triangle meshes: the points are exactly the mesh's nodes.
        if (c.data.elementTypes.front() == grid::ET::Tria6) {
            // Such a mesh already has one node per vertex and one per edge, so the output may
            // neither add nor merge points.
            EXPECT_EQ(mesh.numPoints(), c.data.numNodes);
        }
        EXPECT_EQ(mesh.coordinates.size(), 3 * mesh.numPoints());
        for (std::size_t e = 0; e < mesh.numCells(); ++e) {
            const grid::ElementGeometry element = out.grid.geometry->element(topology.element(e));
            // The topology lists corners only, so this is 3 for a curved triangle as well, even
            // though its geometry has 6 nodes.
            const std::size_t corners = topology.element(e).nodeIds().size();
            const std::size_t count = mesh.cellOffsets[e + 1] - mesh.cellOffsets[e];
            ASSERT_EQ(count, corners == 3 ? 6u : 9u);
            EXPECT_EQ(mesh.cellShapes[e], corners == 3 ? 2 : 3);
            EXPECT_EQ(mesh.cellIds[e], e);
            // The vector space holds node n's coordinates at 3 n, 3 n + 1, 3 n + 2.
            const auto nodes = out.spaces->scalar.elementDofs.dofs(e);
            const auto components = out.spaces->vector.elementDofs.dofs(e);
            // Checked before the loop below, which reads components up to index 3 * k + 2. Node 4,
            // for example, has its coordinates at 12, 13 and 14.
            ASSERT_EQ(components.size(), 3 * nodes.size());
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t n = mesh.cellNodes[mesh.cellOffsets[e] + k];
                EXPECT_EQ(n, nodes[k]);
                for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(components[3 * k + d], 3 * n + d);
                // The geometry reproduced at its own nodes, to rounding (coordinates of order 1 or 2).
                const auto x = expectedNode(element, corners, k);
                // Cell entries are global numbers while point() expects a local one, so each is
                // translated first; a number that is not found throws with the given text.
                for (std::size_t d = 0; d < 3; ++d)
                    EXPECT_NEAR(mesh.point(mesh.localPoint(n, "missing"))[d], x[d], 1e-14)
                        << "element " << e << " node " << k;
            }
        }
    }
}

// Compares with EXPECT_EQ instead of a tolerance, because sampling should add no rounding of its
// own to these fields.
TEST(OutputMesh, SampledFieldsAreExactWhereTheyShouldBe) {
    for (const MeshCase& c : meshCases()) {
        SCOPED_TRACE(c.label);
        const Output out(c.data);
        const test::ResultFields fields(out.grid);
        // A linear function's nodal values are its values at the written points.
        const auto pot = samplePoints(*out.spaces, out.grid, fields.pot);
        ASSERT_EQ(pot.size(), out.mesh.numPoints());
        // The expected value is computed from the written point, not from the mesh's input
        // coordinates, so any rounding in the point enters both sides alike.
        for (std::size_t i = 0; i < pot.size(); ++i) EXPECT_EQ(pot[i], test::potential(out.mesh.point(i))) << i;
        // Per-element constants come out exactly, one or three values per cell.
        EXPECT_EQ(sampleCells(*out.spaces, out.grid, fields.region), test::regionField(out.grid));
        const auto eout = sampleCells(*out.spaces, out.grid, fields.eout);
        ASSERT_EQ(eout.size(), 3 * out.mesh.numCells());
        // Values are stored cell by cell with three components each: index 7 is component 1 of
        // cell 2, and 7 % 3 = 1 selects it.
        for (std::size_t i = 0; i < eout.size(); ++i) EXPECT_EQ(eout[i], test::outerField[i % 3]);
    }
}

// The vector space must have three entries for each scalar one. Two triangles have 9 points and so
// need 27; the size is raised to 30 before the mesh is made, which must then throw instead of
// reading a coordinate list that does not fit.
TEST(OutputMesh, CoordinateVectorOfTheWrongSizeIsRefused) {
    const auto grid = test::surfaceGrid(test::twoTriangles());
    auto spaces = makeOutputSpaces(grid, 0);
    spaces->vector.numDofs += 3; // one point more than the scalar space has
    expectThrowWith<std::runtime_error>([&] { makeOutputMesh(*spaces, grid); },
                                        "Output ParVec has the wrong size (Vector dim=3)");
}

// Fills in the mesh by hand, which allows a range that does not start at 0. Owned points 10 to 12
// become 0 to 2, and the ghosts follow in list order as 3, 4 and 5, whether their global number
// lies below or above the owned range.
TEST(OutputMesh, LocalPointsOfOwnedAndGhostNodes) {
    OutputMesh mesh;
    mesh.firstPoint = 10;
    mesh.endPoint = 13;
    mesh.ghostPoints = {2, 5, 40};
    EXPECT_EQ(mesh.localPoint(10, "x"), 0u);
    EXPECT_EQ(mesh.localPoint(12, "x"), 2u);
    EXPECT_EQ(mesh.localPoint(2, "x"), 3u);
    EXPECT_EQ(mesh.localPoint(40, "x"), 5u);
    // endPoint itself is no longer owned, and 13 is not among the ghosts either, so the lookup
    // fails with the text that the caller passed in.
    expectThrowWith<std::runtime_error>([&] { mesh.localPoint(13, "Failed to find remote ID"); },
                                        "Failed to find remote ID");
}

// One element whose offsets 0 and 5 give it five corners. The constructor throws, so no space or
// output mesh is ever built from it.
TEST(OutputMesh, PentagonNeverReachesTheWriters) {
    // The topology already refuses it, before any output cell is made.
    const std::vector<std::size_t> corners{1, 2, 3, 4, 5}, offsets{0, 5}, tags{1};
    expectThrowWith<std::runtime_error>([&] { topo::Grid<2>(1, corners, offsets, tags); },
                                        "2-dim can only have 3 or 4 nodes");
}

// The type depends on the shape and, for shape 7, on the number of nodes as well: 5 nodes give 14,
// while 13 and 14 nodes both give 27. The meshes above use shape 2 with 6 nodes and shape 3 with
// 9.
TEST(VtkCellTables, CellTypeOfEveryShape) {
    const std::vector<std::tuple<int, std::uint64_t, int>> cases{
        {0, 1, 1},   {1, 3, 68},  {2, 6, 69},  {3, 9, 70},  {4, 10, 71},
        {5, 27, 72}, {6, 18, 73}, {7, 5, 14},  {7, 14, 27}, {7, 13, 27}};
    for (const auto& [shape, nodes, type] : cases)
        EXPECT_EQ(vtk::cellType(static_cast<std::int8_t>(shape), nodes), type) << shape << " " << nodes;
    // One value just below the range, one just above and one far outside, so neither end of the
    // table may be overrun.
    for (const int shape : {-1, 8, 100})
        expectThrowWith<std::runtime_error>([&] { vtk::cellType(static_cast<std::int8_t>(shape), 3); },
                                            "Unsupported RET");
}

// Each result lists node positions within a cell. Many types keep their order; the others are
// written out, as a wrong order would still give a file that opens but has distorted cells.
TEST(VtkCellTables, NodeOrders) {
    const auto identity = [](std::size_t n) {
        std::vector<std::size_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = i;
        return v;
    };
    EXPECT_EQ(vtk::nodeOrder(69, 6), identity(6));
    EXPECT_EQ(vtk::nodeOrder(69, 10), identity(10));
    EXPECT_EQ(vtk::nodeOrder(70, 9), identity(9));
    EXPECT_EQ(vtk::nodeOrder(70, 4), identity(4));
    // Three pairs trade places, 8 with 9, 10 with 11 and 14 with 15; everything else stays.
    EXPECT_EQ(vtk::nodeOrder(70, 16),
              (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 11, 10, 12, 13, 15, 14}));
    EXPECT_EQ(vtk::nodeOrder(71, 10), (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 5, 6, 8, 9}));
    // For type 27 the list has 13 entries whether the cell has 14 or 30 nodes, so the result can
    // be shorter than the node count and its own size must be used.
    EXPECT_EQ(vtk::nodeOrder(27, 14), identity(13));
    EXPECT_EQ(vtk::nodeOrder(27, 30), identity(13));
    auto prism = identity(18);
    // With 18 nodes only the last two change places.
    std::swap(prism[16], prism[17]);
    EXPECT_EQ(vtk::nodeOrder(73, 18), prism);
    // These are known types with a node count that has no order. An unknown type, as in the last
    // check, gives a different text.
    for (const auto& [type, nodes] : std::vector<std::pair<int, std::uint64_t>>{
             {70, 8}, {71, 20}, {72, 27}, {72, 64}, {73, 40}, {27, 13}})
        expectThrowWith<std::runtime_error>([&] { vtk::nodeOrder(static_cast<std::uint8_t>(type), nodes); },
                                            "Order not supported");
    expectThrowWith<std::runtime_error>([] { vtk::nodeOrder(5, 3); }, "Cell type not supported");
}

} // namespace
} // namespace kalvo::io
