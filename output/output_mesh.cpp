/*
 * Turns a surface grid into the flat point and cell arrays of an OutputMesh. The spaces from
 * makeOutputSpaces are passed to makeOutputMesh, which interpolates the element geometry for the
 * coordinates and then walks the elements once for the cells. Point data are laid out with owned
 * entries first and ghosts after them, and localPoint turns a global node number into a position
 * in that layout.
 */
#include "output/output_mesh.hpp"

#include "finite_elements/geometry.hpp"
#include "foundation/exception.hpp"
#include "mesh/reference_element.hpp"
#include "mesh/topology.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kalvo::io {

namespace {

using Error = utility::Exception<std::runtime_error>;

// The element geometry as a grid function of three components: the physical
// point of each reference point.
struct ElementMap {
    // The view already holds the physical points, so the reference points go unused. They lie as
    // x, y, z in a row and become one column each: point 1 is read from x[3] to x[5] into column
    // 1.
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        const double* x = view.points();
        for (std::size_t i = 0; i < out.cols; ++i)
            for (std::size_t d = 0; d < 3; ++d) out(d, i) = x[3 * i + d];
    }
};

} // namespace

// With owned range [10, 14) and ghosts {3, 20}, node 12 gives 2 and node 20 gives 4 + 1 = 5. Node
// 15 is in neither and throws.
std::size_t OutputMesh::localPoint(std::uint64_t number, const char* missing) const {
    if (number >= firstPoint && number < endPoint) return static_cast<std::size_t>(number - firstPoint);
    // The binary search relies on ghostPoints being ascending, which makeOutputMesh ensures by
    // sorting.
    const auto it = std::lower_bound(ghostPoints.begin(), ghostPoints.end(), number);
    if (it == ghostPoints.end() || *it != number) throw Error(missing);
    return numOwnedPoints() + static_cast<std::size_t>(it - ghostPoints.begin());
}

// Ghost values are taken as the vector holds them now; nothing is exchanged here.
std::vector<double> ownedThenGhosts(const sparse::ParVec<double>& v) {
    std::vector<double> joined(v.local.begin(), v.local.end());
    joined.insert(joined.end(), v.ghosts.values.begin(), v.ghosts.values.end());
    return joined;
}

// Needs only the topology; makeOutputMesh requires the geometry too.
std::unique_ptr<fe::OutputSpaces> makeOutputSpaces(const grid::SurfaceGrid& grid, Communicator comm) {
    if (!grid.topology) throw std::runtime_error("The surface grid has no topology");
    return std::make_unique<fe::OutputSpaces>(outputOrder, *grid.topology, comm);
}

OutputMesh makeOutputMesh(const fe::OutputSpaces& spaces, const grid::SurfaceGrid& grid) {
    if (!grid.topology) throw std::runtime_error("The surface grid has no topology");
    if (!grid.geometry) throw std::runtime_error("The surface grid has no geometry");
    const topo::Grid<2>& topology = *grid.topology;
    const auto& scalar = spaces.scalar;
    OutputMesh mesh;
    mesh.order = scalar.order();
    mesh.firstPoint = scalar.partition.localBegin();
    mesh.endPoint = scalar.partition.localEnd();
    mesh.ghostPoints = scalar.ghostDofs;
    std::sort(mesh.ghostPoints.begin(), mesh.ghostPoints.end());

    // Coordinates: the element geometry at the nodes of the vector space,
    // three components per scalar node.
    std::vector<double> owned(3 * mesh.numOwnedPoints(), 0.0);
    sparse::ParVec<double> coordinates(scalar.partition.comm, linalg::vectorView(owned));
    const ElementMap map;
    const fun::Wrapper<ElementMap, grid::GridTraits<2, 3>, 3> geometry(map, {true, false, false, false});
    spaces.vector.interpolate(grid, geometry, coordinates);
    mesh.coordinates = ownedThenGhosts(coordinates);

    // Cells in grid order.
    mesh.firstCell = spaces.elementPartition.localBegin();
    mesh.endCell = spaces.elementPartition.localEnd();
    // One entry more than there are elements: cell c owns cellNodes from cellOffsets[c] up to, but
    // excluding, cellOffsets[c + 1]. A 6-node triangle followed by a 9-node quadrilateral gives 0,
    // 6, 15.
    mesh.cellOffsets.reserve(topology.numElements() + 1);
    mesh.cellOffsets.push_back(0);
    std::size_t k = 0;
    for (const topo::Entity<2>& element : topology.elements()) {
        const std::size_t e = element.index();
        // The arrays grow by appending, so a cell's position equals its element index only if
        // elements come as 0, 1, 2 and so on.
        if (e != k++) throw Error("Assumed a simpler element ordering.");
        // The shape follows from the vertices, not from the output nodes: a triangle has 3 here
        // although it lists 6 nodes.
        const std::size_t vertices = element.nodeIds().size();
        mesh.cellShapes.push_back(static_cast<std::int8_t>(topo::surfaceShape(vertices)));
        const auto nodes = scalar.elementDofs.dofs(e);
        mesh.cellNodes.insert(mesh.cellNodes.end(), nodes.begin(), nodes.end());
        mesh.cellOffsets.push_back(mesh.cellNodes.size());
        const auto cell = spaces.cells.elementDofs.dofs(e);
        // Each cell takes exactly one number, so cell[0] below exists and is the only one.
        if (cell.size() != 1)
            throw Error("The element-wise space has " + std::to_string(cell.size()) + " DOFs on element " +
                        std::to_string(e));
        mesh.cellIds.push_back(cell[0]);
    }
    return mesh;
}

} // namespace kalvo::io
