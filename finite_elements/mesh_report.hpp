#pragma once
#include "foundation/communicator.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/grid_data.hpp"
#include "finite_elements/surface_grid.hpp"
#include "mesh/topology.hpp"
#include "quadrature/rule_bundles.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace kalvo::grid {

// Extremes of one quality measure over the surface elements, with the index of
// the element where each was found first.
struct MeshMetric {
    double min = std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::lowest();
    std::uint64_t minIndex = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maxIndex = std::numeric_limits<std::uint64_t>::max();

    // Takes one element's (minimum, maximum); ties keep the lower index.
    void update(double elementMin, double elementMax, std::uint64_t index) {
        if (elementMin < min) {
            min = elementMin;
            minIndex = index;
        }
        if (elementMax > max) {
            max = elementMax;
            maxIndex = index;
        }
    }
};

// What the mutual angles need: the grid, the edge-to-elements and
// element-to-edges maps, and the rules of order 9 for the normals.
using NeighbourContext = std::tuple<const SurfaceGrid&, const topo::detail_::SubEntityToEntity<2, 1, 2, 0>&,
                                    const topo::detail_::EntityToSubEntity&, const quad::SurfaceRules&>;

// Prints on kalvo::io::out how many elements of each type the mesh holds, the
// bounding box of its nodes and the quality metrics of its surface elements.
void printMeshInfo(const GridData& data, Communicator comm);

// (type code, count) of every type that occurs, in a fixed type order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> countElementTypes(const GridData& data);

// {x, y, z} in scientific notation with precision 5.
void printPoint(const std::array<double, 3>& point);
void printPoint(std::ostream& stream, const std::array<double, 3>& point);

// The metrics table: measure, corner angles, condition number (order-4 rule)
// and mutual angles of neighbours.
void printMeshMetrics(const SurfaceGrid& grid, const quad::SurfaceRules& rules, const NeighbourContext& context);

// The per-element values of the four rows, (minimum, maximum).
std::pair<double, double> cornerAngles(const ElementGeometry& element);
double conditionNumber(const ElementGeometry& element, const quad::SurfaceRules& rules);
std::pair<double, double> mutualAngles(std::size_t element, const NeighbourContext& context);

} // namespace kalvo::grid

namespace kalvo::geom {

// Angle in radians at points[0] between the chords to points[1] and points[2].
double vertexAngle(std::span<const std::array<double, 3>> points);

// Eigenvalues and eigenvectors of a symmetric 2 x 2 matrix by Jacobi sweeps;
// returns the number of sweeps made.
int symmetricEigenvalues(linalg::MatrixView<const double> a, linalg::MatrixView<double> eigenvectors,
                         linalg::MatrixView<double> eigenvalues);

} // namespace kalvo::geom
