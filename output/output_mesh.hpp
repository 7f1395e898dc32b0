#pragma once
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kalvo::io {

// The points and cells in which the writers show a surface grid: the nodes of
// the second-order Lagrange space on it (per triangle 3 vertices and 3 edge
// nodes, per quadrilateral also its centre), shared between neighbours, so
// that curved elements stay curved in a viewer.
//
// Nodes are numbered as the space numbers its degrees of freedom: the vertex
// nodes in vertex order, then the edge nodes in edge order, then the centres
// of the quadrilaterals in element order. A cell lists its nodes in its own
// local order: vertices, edges in reference order, centre; for 6-node
// triangles and 9-node quadrilaterals that is also VTK's order.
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
    std::size_t numConnectivity() const { return cellNodes.size(); }
    std::array<double, 3> point(std::size_t i) const {
        return {coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]};
    }
    // Position of node `number` among the points (owned first, then ghosts);
    // a node in neither fails with `missing`.
    std::size_t localPoint(std::uint64_t number, const char* missing) const;
};

// The order-2 output points and cells of the grid. Elements with other than
// 3 or 4 vertices fail with "2-dim can only have 3 or 4 nodes".
OutputMesh buildOutputMesh(const grid::SurfaceGrid& grid, Communicator comm);

// A field given by its value at a physical point, sampled at the output
// points (the nodal values of its second-order Lagrange interpolant).
std::vector<double> sampleAtPoints(const OutputMesh& mesh,
                                   const std::function<double(const std::array<double, 3>&)>& field);

// The physical point of each element's reference centroid, in element order,
// where cell fields are sampled.
std::vector<std::array<double, 3>> cellCentres(const grid::SurfaceGrid& grid);

} // namespace kalvo::io
