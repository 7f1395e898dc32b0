#pragma once
#include "linear_algebra/matrix_view.hpp"
#include "mesh/coordinates.hpp"
#include "mesh/entity.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kalvo::grid {

// Writes the nodal shape function values (n x numNodes) or gradients
// (n x 2 numNodes: d/dxi of every function, then d/deta) at n reference points
// given as 2n doubles, point after point.
using ShapeFunctionRef = void (*)(std::span<const double> referencePoints, linalg::MatrixView<double> out);

// The non-corner nodes of all surface elements of a curved mesh.
struct HighOrderNodes {
    std::vector<std::uint64_t> nodeIds; // element after element
    std::vector<std::uint64_t> offsets; // one per surface element plus one, leading 0
};

// Geometry of one surface element: its nodes in 3-D and its nodal shape functions.
struct ElementGeometry {
    std::uint64_t type = 0;
    std::uint64_t numNodes = 0;
    std::vector<std::array<double, 3>> nodes; // corners in entity order, then the extra nodes
    ShapeFunctionRef shapeValues = nullptr;
    ShapeFunctionRef shapeGradients = nullptr;
    std::uint64_t index = 0;
};

// The geometry half of the surface grid: all node coordinates, the one geometric
// order, the type of every surface element and the extra nodes of curved ones.
class Geometry {
public:
    // From the mesh record's arrays: element count, node count, incidence,
    // element offsets, element types, node IDs, coordinates and their dimension.
    // Mixed orders, a dimension below 3 and duplicate node IDs are refused.
    Geometry(std::uint64_t numElements, std::uint64_t numNodes, std::span<const std::uint64_t> incidence,
             std::span<const std::uint64_t> elementOffsets, std::span<const std::uint64_t> types,
             std::span<const std::uint64_t> nodeIds, std::span<const double> coordinates, std::uint64_t dim);

    // Collects the nodes after the corners of every surface element (replaces a previous record).
    void buildHighOrder(std::uint64_t numElements, std::span<const std::uint64_t> incidence,
                        std::span<const std::uint64_t> elementOffsets, std::span<const std::uint64_t> types);

    // Surface element i with the given corner node IDs (the topology entity's order).
    ElementGeometry element(std::span<const std::size_t> corners, std::size_t i) const;
    // The same for an element entity of the grid's topology.
    ElementGeometry element(const topo::Entity<2>& e) const { return element(e.nodeIds(), e.index()); }

    std::uint64_t order = 0;
    std::vector<std::uint64_t> elementTypes; // surface elements only, mesh order
    Coordinates nodes;
    std::unique_ptr<HighOrderNodes> highOrder; // null for order 1
};

// 2 for the triangle types, 3 for the quadrilateral types.
std::uint8_t getReferenceElementType(const ElementGeometry& element);
std::uint8_t getReferenceElementType(std::uint64_t type);

// Physical points of n reference points into a 3 x n view. This and
// mapJacobians evaluate the shapes a block of at most 256 points at a time
// into a scratch that belongs to the calling thread, is freed when the thread
// ends and never holds more than 2 x 256 x (node count) doubles.
void mapPoints(const ElementGeometry& element, std::span<const double> referencePoints,
               linalg::MatrixView<double> out);

// The same from the element's nodal shape values at the n points (n x numNodes,
// as shapeValues writes them), bitwise equal to mapPoints at those points.
void mapPointsFromValues(const ElementGeometry& element, const double* values, std::size_t n,
                         linalg::MatrixView<double> out);

// Jacobians of n reference points into 6 x n doubles: per point dX/dxi, then dX/deta.
void mapJacobians(const ElementGeometry& element, std::span<const double> referencePoints,
                  linalg::MatrixView<double> out);

// The same from the nodal shape gradients at the n points (n x 2 numNodes, as
// shapeGradients writes them).
void mapJacobiansFromGradients(const ElementGeometry& element, const double* gradients, std::size_t n,
                               linalg::MatrixView<double> out);

// Area of the curved element (order-5 rule of its shape).
double computeElementMeasure(const ElementGeometry& element);

// Per-point geometry of one element in a caller-owned buffer: the requested
// blocks of points (3 per point), unit normals (3), Jacobians (6) and
// integration elements (1), in this order; absent blocks take no room.
struct ElementGeometryView {
    static constexpr std::uint8_t POINTS = 1;
    static constexpr std::uint8_t NORMALS = 2;
    static constexpr std::uint8_t JACOBIANS = 4;
    static constexpr std::uint8_t INTEGRATION_ELEMENTS = 8;
    static constexpr std::uint8_t FILLED = 32;

    // Doubles one point needs for the blocks in flags.
    static std::size_t doublesPerPoint(std::uint8_t flags);

    // Fills the requested blocks at numPoints reference points (2 doubles each).
    void update(const ElementGeometry& element, const double* referencePoints);

    // The same from the element's nodal shape values (numPoints x numNodes) and
    // gradients (numPoints x 2 numNodes; read only for Jacobians, normals or
    // integration elements) already evaluated at the points: for rules whose
    // points recur for many elements.
    void updateFromShapes(const ElementGeometry& element, const double* shapeValues, const double* shapeGradients);

    // Start of a block in doubles: 0 points, 1 normals, 2 Jacobians, 3 integration elements.
    std::size_t offset(int code) const;

    // Normals and/or integration elements from Jacobians (6 per point).
    void computeNormals(const double* jacobians, bool normals, bool integrationElements);

    const double* points() const { return data + offset(0); }
    const double* normals() const { return data + offset(1); }
    const double* jacobians() const { return data + offset(2); }
    const double* integrationElements() const { return data + offset(3); }

    std::uint8_t referenceType = 0;
    double* data = nullptr;
    std::uint8_t flags = 0;
    std::uint64_t numPoints = 0;
};

namespace detail_ {

// Per point: n = J1 x J2, integration element |n|, unit normal n / |n|.
void normalsFromJacobians(std::uint64_t numPoints, const double* jacobians, double* normals,
                          double* integrationElements);
// Per point |J1 x J2| only.
void integrationElementsFromJacobians(std::uint64_t numPoints, const double* jacobians, double* integrationElements);

} // namespace detail_

// Surface gradients of m functions at n points from their reference gradients
// (n x 2m: d/dxi of all, then d/deta), the Jacobians (6 per point) and the
// integration elements; out is n x 3m (x components of all m, then y, then z).
void surfaceMetricGradients(linalg::MatrixView<const double> referenceGradients, const double* jacobians,
                            const double* integrationElements, linalg::MatrixView<double> out);

} // namespace kalvo::grid
