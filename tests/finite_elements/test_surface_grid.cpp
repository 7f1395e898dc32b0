/*
 * Turns small meshes written as text into surface grids and checks what is kept, in which order
 * and with which orientation. The text becomes a GridData record, from which SurfaceGrid or
 * buildGrid makes two halves: a geometry, which turns elements into coordinates, and a topology of
 * corners, edges, tags and regions. The halves are linked only by element index, so both must
 * number the surface elements in record order, skipping other dimensions. The last tests cover an
 * empty surface, refused records and a corner ID without a node.
 */
#include "tests/support/exception_message.hpp"
#include "finite_elements/surface_grid.hpp"

#include "mesh/element_types.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::grid;
using kalvo::grid::test_meshes::meshFromText;
using kalvo::grid::test_meshes::recordFromText;
using V = std::vector<std::uint64_t>;

namespace {

// Two Tria6 around one Tet10; 14 nodes on a line.
const char* const trianglesAndTet = R"(3 14 3 22
1 0 0 0
2 1 0 0
3 1 1 0
4 0.5 0 0
5 1 0.5 0
6 0.5 0.5 0
7 2 1 0
8 1.5 1 0
9 1.5 0.5 0
10 0 0 1
11 0 0 2
12 0 0 3
13 0 0 4
14 0 0 5
Tria6 4 1 2 3 4 5 6
Tet10 9 1 2 3 10 11 12 13 14 4 5
Tria6 5 2 7 3 9 8 5
)";

} // namespace

TEST(SurfaceGrid, CurvedTrianglesBesideAVolumeElement) {
    const GridData data = meshFromText(trianglesAndTet);
    const SurfaceGrid grid(data, 0);
    ASSERT_NE(grid.geometry, nullptr);
    ASSERT_NE(grid.topology, nullptr);
    EXPECT_EQ(grid.geometry->order, 2u);
    EXPECT_EQ(grid.geometry->elementTypes, (V{ET::Tria6, ET::Tria6}));
    // Only the nodes after the three corners are listed, element by element. Node 5 lies on the
    // shared side and so appears twice.
    EXPECT_EQ(grid.geometry->highOrder->nodeIds, (V{4, 5, 6, 9, 8, 5}));
    EXPECT_EQ(grid.topology->numElements(), 2u);
    EXPECT_EQ(grid.topology->elementNodes.values, (V{1, 2, 3, 2, 7, 3}));
    EXPECT_EQ(grid.topology->tags, (V{4, 5}));
    EXPECT_EQ(grid.topology->regions, (V{4, 5}));
    // Each triangle has three edges and both share edge 2-3, so 3 + 3 - 1 = 5.
    EXPECT_EQ(grid.topology->numEdges(), 5u);
    // The builder attached the ownership record; the region list is gathered.
    ASSERT_NE(grid.topology->ownership, nullptr);
    EXPECT_EQ(grid.topology->ownership->comm, 0);
    // Element i of the topology is surface element i of the geometry.
    const ElementGeometry e = grid.geometry->element(grid.topology->element(1).nodeIds(), 1);
    // The second triangle reads 2 7 3 9 8 5: local node 1 is corner 7, and local node 3, the first
    // after the corners, is node 9.
    EXPECT_EQ(e.nodes[1], (std::array<double, 3>{2, 1, 0}));
    EXPECT_EQ(e.nodes[3], (std::array<double, 3>{1.5, 0.5, 0}));
}

TEST(SurfaceGrid, SurfaceListsLeaveOutOtherDimensions) {
    // The header gives 3 coordinates per node, 6 nodes, 5 elements and 15 node references in total
    // (2 + 4 + 2 + 3 + 4). An element line holds type, tag and nodes.
    const GridData data = meshFromText(R"(3 6 5 15
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
5 2 0 0
6 2 1 0
Segment2 7 1 2
Quad4 3 1 2 3 4
Segment2 8 3 4
Tria3 6 2 5 6
Quad4 2 2 5 6 3
)");
    const SurfaceLists lists = extractSurfaceLists(data);
    // Element i owns the corners from offsets[i] up to offsets[i + 1]; the sizes 4, 3 and 4 add up
    // to 0, 4, 7, 11.
    EXPECT_EQ(lists.offsets, (V{0, 4, 7, 11}));
    EXPECT_EQ(lists.corners, (V{1, 2, 3, 4, 2, 5, 6, 2, 5, 6, 3}));
    EXPECT_EQ(lists.tags, (V{3, 6, 2}));

    const SurfaceGrid grid(data, 0);
    EXPECT_EQ(grid.topology->numElements(), 3u);
    EXPECT_EQ(grid.topology->tags, (V{3, 6, 2}));
    // Regions are the tags in ascending order, while the tags themselves stay in element order.
    EXPECT_EQ(grid.topology->regions, (V{2, 3, 6}));
    EXPECT_EQ(grid.topology->counts[2], 1u);
    EXPECT_EQ(grid.topology->counts[3], 2u);
    EXPECT_EQ(grid.geometry->elementTypes, (V{ET::Quad4, ET::Tria3, ET::Quad4}));
    EXPECT_EQ(grid.geometry->highOrder, nullptr);
}

TEST(SurfaceGrid, CornersOfCurvedElementsOnly) {
    const GridData data = meshFromText(R"(3 9 2 17
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
5 0.5 0 0
6 1 0.5 0
7 0.5 1 0
8 0 0.5 0
9 0.5 0.5 0
Quad9 1 1 2 3 4 5 6 7 8 9
Quad8 1 3 2 1 4 6 5 8 7
)");
    const SurfaceLists lists = extractSurfaceLists(data);
    EXPECT_EQ(lists.offsets, (V{0, 4, 8}));
    EXPECT_EQ(lists.corners, (V{1, 2, 3, 4, 3, 2, 1, 4}));
    const SurfaceGrid grid(data, 0);
    // A Quad9 has five nodes beyond its corners and a Quad8 four, so the offsets are 0, 5, 9. Both
    // are of order 2 and may share a grid.
    EXPECT_EQ(grid.geometry->highOrder->offsets, (V{0, 5, 9}));
    EXPECT_EQ(grid.geometry->highOrder->nodeIds, (V{5, 6, 7, 8, 9, 6, 5, 8, 7}));
    // Both cover the unit square, from opposite sides.
    const std::vector<double> centre{0.5, 0.5};
    // Room for one normal of three components; the view writes into this buffer, so it must
    // outlive the view.
    std::vector<double> normals(3);
    for (const auto& element : grid.topology->elements()) {
        const ElementGeometry e = grid.geometry->element(element);
        EXPECT_NEAR(computeElementMeasure(e), 1.0, 1e-14);
        ElementGeometryView view{3, normals.data(), ElementGeometryView::NORMALS, 1};
        view.update(e, centre.data());
        // Corners 1 2 3 4 run counterclockwise seen from +z and give +1; 3 2 1 4 run clockwise and
        // give -1. The area above is positive either way.
        EXPECT_DOUBLE_EQ(normals[2], element.index() == 0 ? 1.0 : -1.0);
    }
}

TEST(SurfaceGrid, MeshWithoutSurfaceElements) {
    const GridData data = meshFromText(R"(3 4 1 4
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
Tet4 1 1 2 3 4
)");
    const SurfaceGrid grid(data, 0);
    // With no surface element present, the order is still 1, not 0.
    EXPECT_EQ(grid.geometry->order, 1u);
    EXPECT_EQ(grid.geometry->highOrder, nullptr);
    EXPECT_TRUE(grid.geometry->elementTypes.empty());
    EXPECT_EQ(grid.topology->numElements(), 0u);
    EXPECT_EQ(grid.topology->numEdges(), 0u);
    EXPECT_EQ(grid.topology->numVertices(), 0u);
    EXPECT_TRUE(grid.topology->regions.empty());
}

// Refused records leave a grid that was built before as it was.
TEST(SurfaceGrid, FailuresLeaveTheGridUntouched) {
    SurfaceGrid grid(meshFromText(trianglesAndTet), 0);
    // Raw addresses are enough here: a failed build that replaced either half would change the
    // pointer.
    const Geometry* geometry = grid.geometry.get();
    const kalvo::topo::Grid<2>* topology = grid.topology.get();

    struct Case {
        const char* text;
        std::string message;
    };
    // The Point case shows that the order check also covers elements that are not surfaces: a
    // Point counts as order 0 beside the Tria3. In the last case two node lines carry ID 1 with
    // different coordinates, so the ID alone makes the duplicate.
    const std::vector<Case> cases{
        {"3 4 2 9\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nTria3 1 1 2 3\nTria6 1 1 2 3 4 4 4\n",
         "ElementInfo: A list of mixed order elements has been provided (min=1, max=2)"},
        {"3 4 2 4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nTria3 1 1 2 3\nPoint 1 4\n",
         "ElementInfo: A list of mixed order elements has been provided (min=0, max=1)"},
        {"2 3 1 3\n1 0 0\n2 1 0\n3 1 1\nTria3 1 1 2 3\n", "Input coordinate dimension too small"},
        {"3 3 1 3\n1 0 0 0\n1 1 0 0\n3 1 1 0\nTria3 1 1 3 1\n",
         "kalvo::grid::Coordinates::Coordinates():Node '1' seems to be a duplicate!"},
    };
    // One grid goes through all cases, so it must survive each failure in turn.
    for (const auto& c : cases) {
        const GridData data = recordFromText(c.text);
        EXPECT_EQ(messageOf([&] { buildGrid(grid, data, 0); }), c.message);
        EXPECT_EQ(grid.geometry.get(), geometry);
        EXPECT_EQ(grid.topology.get(), topology);
    }
}

// Corner IDs that no node has are accepted here; evaluating such an element fails.
TEST(SurfaceGrid, MissingCornerNodeSurfacesOnEvaluation) {
    // The mesh reader refuses such a file; a record made elsewhere reaches the grid.
    GridData data = meshFromText("3 3 1 3\n1 0 0 0\n2 1 0 0\n3 1 1 0\nTria3 1 1 2 3\n");
    // Entry 2 is the triangle's third corner; node 3 becomes 9, which has no coordinates.
    data.incidence[2] = 9;
    const SurfaceGrid grid(data, 0);
    // The topology takes its vertices from the element corners, so 9 is listed and the unused node
    // 3 is not.
    EXPECT_EQ(grid.topology->vertexIds, (std::vector<std::size_t>{1, 2, 9}));
    EXPECT_THROW(grid.geometry->element(grid.topology->element(0).nodeIds(), 0), std::out_of_range);
}
