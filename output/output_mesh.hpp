#pragma once
#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kalvo::io {

// The points and cells in which the writers show a surface grid, taken from
// the output spaces of order 2: the points are the nodes of the scalar
// Lagrange space (per triangle 3 vertices and 3 edge nodes, per quadrilateral
// also its centre), shared between neighbours, at the element geometry, so
// that curved elements stay curved in a viewer.
//
// Points are numbered as the space numbers its DOFs (vertex nodes, then edge
// nodes, then interior nodes): the owned nodes, then the ghost nodes. A cell
// lists its nodes in the space's local order: vertices, edges in reference
// order, centre; for 6-node triangles and 9-node quadrilaterals that is also
// VTK's order.
struct OutputMesh {
    std::uint64_t order = 2;
    std::uint64_t firstPoint = 0; // owned node range [firstPoint, endPoint)
    std::uint64_t endPoint = 0;
    std::vector<std::uint64_t> ghostPoints; // node numbers held but not owned, ascending
    std::vector<double> coordinates;        // 3 per point: owned points, then ghosts
    std::vector<std::uint64_t> cellOffsets; // 0, then running sums of the node counts
    std::vector<std::uint64_t> cellNodes;   // node numbers of each cell in its local order
    std::vector<std::int8_t> cellShapes;    // 2 triangle, 3 quadrilateral
    std::uint64_t firstCell = 0;            // owned range of the element-wise numbering
    std::uint64_t endCell = 0;
    std::vector<std::uint64_t> cellIds; // global number of each cell

    std::size_t numOwnedPoints() const { return endPoint - firstPoint; }
    std::size_t numPoints() const { return numOwnedPoints() + ghostPoints.size(); }
    std::size_t numCells() const { return cellShapes.size(); }
    std::size_t numOwnedCells() const { return endCell - firstCell; }
    std::size_t numConnectivity() const { return cellNodes.size(); }
    std::array<double, 3> point(std::size_t i) const {
        return {coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]};
    }
    // Position of node `number` among the points (owned first, then ghosts);
    // a node in neither fails with `missing`.
    std::size_t localPoint(std::uint64_t number, const char* missing) const;
};

// The order of the writers' output spaces.
inline constexpr std::uint64_t outputOrder = 2;

// The output spaces of that order on the grid's topology.
std::unique_ptr<fe::OutputSpaces> makeOutputSpaces(const grid::SurfaceGrid& grid, Communicator comm);

// The points and cells of the output spaces on the grid. The coordinates are
// the element geometry interpolated into the vector Lagrange space (a
// coordinate vector of another size than that space fails with "Output ParVec
// has the wrong size (Vector dim=3)"); the cells are the grid's elements in
// grid order with their nodes in the scalar space and their numbers in the
// element-wise space. An element with other than 3 or 4 vertices fails with
// "2-dim can only have 3 or 4 nodes", elements visited out of index order with
// "Assumed a simpler element ordering.".
OutputMesh makeOutputMesh(const fe::OutputSpaces& spaces, const grid::SurfaceGrid& grid);

// A field the writers accept: a grid function of 1 or 3 components.
template <class F>
concept OutputField = requires(const F& f, const grid::ElementGeometry& element, std::span<const double> points) {
    { F::components } -> std::convertible_to<std::size_t>;
    { f.evaluate(element, points) } -> std::same_as<fun::PointValues>;
} && (F::components == 1 || F::components == 3);

// The owned entries of a distributed vector followed by its ghost entries.
std::vector<double> ownedThenGhosts(const sparse::ParVec<double>& v);

// A scalar field's nodal values in the scalar output space: one value per
// point, owned points then ghosts.
template <OutputField F>
std::vector<double> samplePoints(const fe::OutputSpaces& spaces, const grid::SurfaceGrid& grid, const F& f) {
    static_assert(F::components == 1, "point data are scalar");
    std::vector<double> owned(spaces.scalar.numDofs, 0.0);
    sparse::ParVec<double> values(spaces.scalar.partition.comm, linalg::vectorView(owned));
    spaces.scalar.interpolate(grid, f, values);
    return ownedThenGhosts(values);
}

// A field's values at every owned element's reference centroid, F::components
// per element.
template <OutputField F>
std::vector<double> sampleCells(const fe::OutputSpaces& spaces, const grid::SurfaceGrid& grid, const F& f) {
    std::vector<double> owned(F::components * spaces.elementPartition.localSize(), 0.0);
    sparse::ParVec<double> values(spaces.elementPartition.comm, linalg::vectorView(owned));
    fun::sampleOnCells(spaces.elementPartition, f, grid, values);
    return ownedThenGhosts(values);
}

} // namespace kalvo::io
