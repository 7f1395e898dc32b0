#include "output/output_mesh.hpp"
#include "output/vtk_cell_tables.hpp"

#include "mesh/topology.hpp"
#include "tests/output/output_grids.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kalvo::io {
namespace {

using kalvo::test::expectThrowWith;

void expectPoint(const OutputMesh& mesh, std::size_t i, const std::array<double, 3>& x) {
    // Points of affine elements are exact up to rounding of the shape functions.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(mesh.point(i)[c], x[c], 1e-14) << "point " << i;
}

TEST(OutputMesh, TwoTrianglesShareTheirEdgeNode) {
    const auto grid = test::surfaceGrid(test::twoTriangles());
    const OutputMesh mesh = buildOutputMesh(grid, 0);
    // 4 vertices and 5 edges.
    ASSERT_EQ(mesh.numPoints(), 9u);
    EXPECT_EQ(mesh.numCells(), 2u);
    EXPECT_EQ(mesh.cellOffsets, (std::vector<std::uint64_t>{0, 6, 12}));
    EXPECT_EQ(mesh.cellNodes, (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 6, 0, 2, 3, 6, 7, 8}));
    EXPECT_EQ(mesh.cellShapes, (std::vector<std::int8_t>{2, 2}));
    EXPECT_EQ(mesh.cellIds, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(mesh.ghostPoints.empty());
    const std::vector<std::array<double, 3>> points{{0, 0, 0},     {1, 0, 0},   {1, 1, 0},   {0, 1, 0},  {0.5, 0, 0},
                                                    {1, 0.5, 0},   {0.5, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}};
    for (std::size_t i = 0; i < points.size(); ++i) expectPoint(mesh, i, points[i]);
}

TEST(OutputMesh, QuadrilateralGetsItsCentre) {
    const auto grid = test::surfaceGrid(test::oneQuadrilateral());
    const OutputMesh mesh = buildOutputMesh(grid, 0);
    ASSERT_EQ(mesh.numPoints(), 9u);
    EXPECT_EQ(mesh.cellOffsets, (std::vector<std::uint64_t>{0, 9}));
    EXPECT_EQ(mesh.cellNodes, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mesh.cellShapes, (std::vector<std::int8_t>{3}));
    const std::vector<std::array<double, 3>> points{{0, 0, 1}, {2, 0, 1},   {2, 1, 1}, {0, 1, 1},  {1, 0, 1},
                                                    {2, 0.5, 1}, {1, 1, 1}, {0, 0.5, 1}, {1, 0.5, 1}};
    for (std::size_t i = 0; i < points.size(); ++i) expectPoint(mesh, i, points[i]);
    const auto centres = cellCentres(grid);
    ASSERT_EQ(centres.size(), 1u);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(centres[0][c], (std::array<double, 3>{1, 0.5, 1})[c], 1e-14);
}

TEST(OutputMesh, CurvedElementsKeepTheirMidEdgeNodes) {
    // A quadratic triangle whose first edge bulges to y = -0.25 at its middle.
    using grid::test_meshes::makeMesh;
    const auto data = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -0.25, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}},
                               {{grid::ET::Tria6, 1, {1, 2, 3, 4, 5, 6}}});
    const auto grid = test::surfaceGrid(data);
    const OutputMesh mesh = buildOutputMesh(grid, 0);
    ASSERT_EQ(mesh.numPoints(), 6u);
    expectPoint(mesh, 3, {0.5, -0.25, 0});
    // At the centroid the quadratic shape functions are -1/9 (corners) and 4/9
    // (edge nodes): x = 4/9 - 1/9 = 1/3, y = -1/9 + (4/9)(-0.25 + 0.5 + 0.5) = 2/9.
    const auto centres = cellCentres(grid);
    EXPECT_NEAR(centres[0][0], 1.0 / 3, 1e-14);
    EXPECT_NEAR(centres[0][1], 1.0 / 3 - 1.0 / 9, 1e-14);
}

TEST(OutputMesh, SamplesAnAnalyticFieldAtThePoints) {
    const auto grid = test::surfaceGrid(test::twoTriangles());
    const OutputMesh mesh = buildOutputMesh(grid, 0);
    const auto values = sampleAtPoints(mesh, test::potential);
    ASSERT_EQ(values.size(), 9u);
    EXPECT_NEAR(values[6], 1.5, 1e-14); // (0.5, 0.5)
    EXPECT_NEAR(values[7], 2.5, 1e-14); // (0.5, 1)
}

TEST(OutputMesh, LocalPointsOfOwnedAndGhostNodes) {
    OutputMesh mesh;
    mesh.firstPoint = 10;
    mesh.endPoint = 13;
    mesh.ghostPoints = {2, 5, 40};
    EXPECT_EQ(mesh.localPoint(10, "x"), 0u);
    EXPECT_EQ(mesh.localPoint(12, "x"), 2u);
    EXPECT_EQ(mesh.localPoint(2, "x"), 3u);
    EXPECT_EQ(mesh.localPoint(40, "x"), 5u);
    expectThrowWith<std::runtime_error>([&] { mesh.localPoint(13, "Failed to find remote ID"); },
                                        "Failed to find remote ID");
}

TEST(OutputMesh, PentagonNeverReachesTheWriters) {
    // The topology already refuses it with the writers' own message.
    const std::vector<std::size_t> corners{1, 2, 3, 4, 5}, offsets{0, 5}, tags{1};
    expectThrowWith<std::runtime_error>([&] { topo::Grid<2>(1, corners, offsets, tags); },
                                        "2-dim can only have 3 or 4 nodes");
}

TEST(VtkCellTables, CellTypeOfEveryShape) {
    const std::vector<std::tuple<int, std::uint64_t, int>> cases{
        {0, 1, 1},   {1, 3, 68},  {2, 6, 69},  {3, 9, 70},  {4, 10, 71},
        {5, 27, 72}, {6, 18, 73}, {7, 5, 14},  {7, 14, 27}, {7, 13, 27}};
    for (const auto& [shape, nodes, type] : cases)
        EXPECT_EQ(vtk::cellType(static_cast<std::int8_t>(shape), nodes), type) << shape << " " << nodes;
    for (const int shape : {-1, 8, 100})
        expectThrowWith<std::runtime_error>([&] { vtk::cellType(static_cast<std::int8_t>(shape), 3); },
                                            "Unsupported RET");
}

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
    EXPECT_EQ(vtk::nodeOrder(70, 16),
              (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 11, 10, 12, 13, 15, 14}));
    EXPECT_EQ(vtk::nodeOrder(71, 10), (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 5, 6, 8, 9}));
    EXPECT_EQ(vtk::nodeOrder(27, 14), identity(13));
    EXPECT_EQ(vtk::nodeOrder(27, 30), identity(13));
    auto prism = identity(18);
    std::swap(prism[16], prism[17]);
    EXPECT_EQ(vtk::nodeOrder(73, 18), prism);
    for (const auto& [type, nodes] : std::vector<std::pair<int, std::uint64_t>>{
             {70, 8}, {71, 20}, {72, 27}, {72, 64}, {73, 40}, {27, 13}})
        expectThrowWith<std::runtime_error>([&] { vtk::nodeOrder(static_cast<std::uint8_t>(type), nodes); },
                                            "Order not supported");
    expectThrowWith<std::runtime_error>([] { vtk::nodeOrder(5, 3); }, "Cell type not supported");
}

} // namespace
} // namespace kalvo::io
