/*
 * Maps reference points of flat or curved surface elements into space and derives Jacobians, unit
 * normals, integration elements and surface gradients. Geometry keeps the two-dimensional elements
 * of a mesh and hands out an ElementGeometry, which carries node positions and the shape callables
 * of its type. The mapping functions evaluate those callables and combine the tables with the
 * nodes, while the FromValues and FromGradients variants start from ready tables.
 * ElementGeometryView packs the quantities its flags select into one buffer, which has to be
 * filled by an update before offsets into it can be asked for.
 */
#include "finite_elements/geometry.hpp"

#include "finite_elements/coordinate_span.hpp"
#include "finite_elements/lagrange_basis.hpp"
#include "finite_elements/monomial_basis.hpp"
#include "mesh/element_types.hpp"
#include "mesh/reference_element.hpp"
#include "quadrature/gauss_rules.hpp"
#include "quadrature/simplex_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace kalvo::grid {

namespace {

using Points = geom::detail_::CoordinateSpan_<2, 1>;

// The size handed over counts doubles, two per point, not points.
Points pointsOf(std::span<const double> referencePoints) { return {referencePoints.data(), referencePoints.size()}; }

// Each shape function reference keeps its own basis, built on first use.
template <topo::RET T, std::uint64_t P>
void lagrangeValues(std::span<const double> referencePoints, linalg::MatrixView<double> out) {
    // Initialisation of a function-local static is thread-safe, so several workers may make the
    // first call at once.
    static const sfun::LagrangeBasis<T> basis(P);
    basis.values(pointsOf(referencePoints), out);
}

template <topo::RET T, std::uint64_t P>
void lagrangeGradients(std::span<const double> referencePoints, linalg::MatrixView<double> out) {
    static const sfun::LagrangeBasis<T> basis(P);
    basis.gradients(pointsOf(referencePoints), out);
}

void monomialValues(std::span<const double> referencePoints, linalg::MatrixView<double> out) {
    static const sfun::MonomialBasis basis;
    basis.values(pointsOf(referencePoints), out);
}

void monomialGradients(std::span<const double> referencePoints, linalg::MatrixView<double> out) {
    static const sfun::MonomialBasis basis;
    basis.gradients(pointsOf(referencePoints), out);
}

// Returns the value callable first and the gradient callable second. Quad8 has one node fewer than
// the degree 2 quadrilateral basis that serves Quad9, so it takes the monomial basis instead.
std::pair<ShapeFunctionRef, ShapeFunctionRef> shapeFunctions(std::uint64_t type) {
    switch (type) {
    case ET::Tria3: return {&lagrangeValues<topo::TRIA, 1>, &lagrangeGradients<topo::TRIA, 1>};
    case ET::Tria6: return {&lagrangeValues<topo::TRIA, 2>, &lagrangeGradients<topo::TRIA, 2>};
    case ET::Tria10: return {&lagrangeValues<topo::TRIA, 3>, &lagrangeGradients<topo::TRIA, 3>};
    case ET::Quad4: return {&lagrangeValues<topo::QUAD, 1>, &lagrangeGradients<topo::QUAD, 1>};
    case ET::Quad8: return {&monomialValues, &monomialGradients};
    case ET::Quad9: return {&lagrangeValues<topo::QUAD, 2>, &lagrangeGradients<topo::QUAD, 2>};
    case ET::Quad16: return {&lagrangeValues<topo::QUAD, 3>, &lagrangeGradients<topo::QUAD, 3>};
    default: detail_::unknownElementType_(type);
    }
}

// The rule families of the measure, built once per process.
const quad::QuadratureRuleSet<2>& measureRules(std::uint8_t referenceType) {
    // Both families are built on the first call, even when only one shape occurs.
    static const quad::QuadratureRuleSet<2> triangles = quad::makeTriangleRuleSet(1, 10);
    static const quad::QuadratureRuleSet<2> squares = quad::makeSquareRuleSet(1, 10);
    return referenceType == topo::TRIA ? triangles : squares;
}

std::array<double, 3> cross(const double* a, const double* b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Clamps instead of casting: 3 stays 3, but 2^32 + 3, which a plain cast would wrap to 3, becomes
// 2147483647.
std::int32_t coordinateDimension(std::uint64_t dim) {
    // A dimension that does not fit is too large for any record; the store then
    // refuses the short coordinate array.
    return dim > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(dim);
}

} // namespace

// The order is taken from the whole type list, but elementTypes keeps the two-dimensional entries
// alone. Its index is therefore the position among the surface elements, not the mesh element
// number: dimensions 1, 2, 2 put mesh elements 1 and 2 at indices 0 and 1.
Geometry::Geometry(std::uint64_t numElements, std::uint64_t numNodes, std::span<const std::uint64_t> incidence,
                   std::span<const std::uint64_t> elementOffsets, std::span<const std::uint64_t> types,
                   std::span<const std::uint64_t> nodeIds, std::span<const double> coordinates, std::uint64_t dim)
    : order(ElementInfo(types.first(std::min<std::uint64_t>(numElements, types.size())))),
      nodes(numNodes, nodeIds, coordinates, coordinateDimension(dim)) {
    const std::uint64_t count = std::min<std::uint64_t>(numElements, types.size());
    for (std::uint64_t e = 0; e < count; ++e)
        if (elementDimension(types[e]) == 2) elementTypes.push_back(types[e]);
    // For a mesh of order 1 highOrder stays null, and element() works from the corners it is
    // given.
    if (!elementTypes.empty() && order > 1) buildHighOrder(numElements, incidence, elementOffsets, types);
}

// Collects the node ids that follow the corners of each surface element in the incidence list. For
// a Tria6 whose elementOffsets entry is 10, the corners sit at 10 to 12, so the ids at 13 to 15
// are copied and the running offset grows by 3.
void Geometry::buildHighOrder(std::uint64_t numElements, std::span<const std::uint64_t> incidence,
                              std::span<const std::uint64_t> elementOffsets, std::span<const std::uint64_t> types) {
    auto record = std::make_unique<HighOrderNodes>();
    // The leading 0 makes offsets one longer than the number of surface elements, so the range
    // from offsets[i] to offsets[i + 1] exists for the last one too and may be empty.
    record->offsets.push_back(0);
    const std::uint64_t count = std::min<std::uint64_t>(numElements, types.size());
    for (std::uint64_t e = 0; e < count; ++e) {
        // This has to be the same filter as in the constructor, otherwise entry i here and
        // elementTypes[i] would describe different elements.
        if (elementDimension(types[e]) != 2) continue;
        const std::uint64_t corners = numElementNodes(linearElementType(types[e]));
        const std::uint64_t first = elementOffsets[e] + corners;
        const std::uint64_t last = elementOffsets[e] + numElementNodes(types[e]);
        record->nodeIds.insert(record->nodeIds.end(), incidence.begin() + static_cast<std::ptrdiff_t>(first),
                               incidence.begin() + static_cast<std::ptrdiff_t>(last));
        record->offsets.push_back(record->nodeIds.size());
    }
    highOrder = std::move(record);
}

// Corners come first and the high-order nodes after them, in incidence order. That order matters
// because combineNodes pairs node l with column l of the shape table. An index past the last
// surface element throws from at().
ElementGeometry Geometry::element(std::span<const std::size_t> corners, std::size_t i) const {
    ElementGeometry g;
    g.type = elementTypes.at(i);
    const auto [values, gradients] = shapeFunctions(g.type);
    g.shapeValues = values;
    g.shapeGradients = gradients;
    g.index = i;
    // Above order 1 the count covers corners and appended nodes together, for example 3 + 3 for a
    // Tria6.
    g.numNodes = order == 1 ? corners.size() : numElementNodes(g.type);
    g.nodes.reserve(g.numNodes);
    for (const std::size_t id : corners) g.nodes.push_back(nodes.point(id));
    if (order > 1 && highOrder) {
        for (std::uint64_t k = highOrder->offsets.at(i); k < highOrder->offsets.at(i + 1); ++k)
            g.nodes.push_back(nodes.point(highOrder->nodeIds[k]));
    }
    return g;
}

// Linear and curved types of one shape share a reference element, which lets computeElementMeasure
// choose its rule family from the result.
std::uint8_t getReferenceElementType(std::uint64_t type) {
    switch (type) {
    case ET::Tria3:
    case ET::Tria6:
    case ET::Tria10: return topo::TRIA;
    case ET::Quad4:
    case ET::Quad8:
    case ET::Quad9:
    case ET::Quad16: return topo::QUAD;
    default: detail_::unknownElementType_(type);
    }
}

std::uint8_t getReferenceElementType(const ElementGeometry& element) { return getReferenceElementType(element.type); }

namespace {

// Points are mapped a block of at most this many at a time, so that the
// scratch below stays small whatever the size of the rule.
constexpr std::size_t pointBlock = 256;

// Scratch of the shape values or gradients of one block of points. The pair
// integration maps points on every pool worker for every pair, and this keeps
// it free of allocations. Owned by the calling thread and freed when the
// thread ends; at most 2 pointBlock numNodes doubles (64 KiB for 16 nodes).
std::vector<double>& shapeScratch(std::size_t size) {
    // All callers on a thread share this one vector, and it only grows. A block must be used up
    // before the next request, which may reallocate the storage and whose caller overwrites the
    // contents.
    thread_local std::vector<double> scratch;
    if (scratch.size() < size) scratch.resize(size);
    return scratch;
}

// Unit normals (3 per point) and/or integration elements of n points from
// their Jacobians (6 per point); a null output is not written.
void normalsOfPoints(std::size_t n, const double* jacobians, double* normals, double* integrationElements) {
    if (normals && integrationElements) {
        detail_::normalsFromJacobians(n, jacobians, normals, integrationElements);
    } else if (normals) {
        // The integration elements that come with the normals are dropped.
        double dropped[pointBlock];
        // normalsFromJacobians writes integration elements unconditionally, so the points go in
        // portions that fit the stack buffer: 600 points are handled as 256, 256 and 88.
        for (std::size_t p = 0; p < n; p += pointBlock)
            detail_::normalsFromJacobians(std::min(pointBlock, n - p), jacobians + 6 * p, normals + 3 * p, dropped);
    } else if (integrationElements) {
        detail_::integrationElementsFromJacobians(n, jacobians, integrationElements);
    }
}

// out(c, j) = sum over l of nodes(c, l) f(j, l) for the 3 x n block at stride
// ldo, f(j, l) at f[j + l ldf], the sum in node order from 0.0, as the plain
// product did. Blocks of points in contiguous rows, so that the compiler
// vectorises over the points.
void combineNodes(const std::vector<std::array<double, 3>>& nodes, const double* f, std::size_t n, std::size_t ldf,
                  double* out, std::size_t ldo) {
    constexpr std::size_t block = 64;
    const std::size_t m = nodes.size();
    double x[block], y[block], z[block];
    for (std::size_t j0 = 0; j0 < n; j0 += block) {
        const std::size_t b = std::min(block, n - j0);
        for (std::size_t j = 0; j < b; ++j) x[j] = y[j] = z[j] = 0.0;
        for (std::size_t l = 0; l < m; ++l) {
            const double nx = nodes[l][0], ny = nodes[l][1], nz = nodes[l][2];
            // Row j0 of column l. The stride ldf is the row count of the whole table, which is
            // larger than n when only a part of its points is combined.
            const double* fl = f + l * ldf + j0;
            for (std::size_t j = 0; j < b; ++j) {
                x[j] += nx * fl[j];
                y[j] += ny * fl[j];
                z[j] += nz * fl[j];
            }
        }
        for (std::size_t j = 0; j < b; ++j) {
            // With ldo = 6 the three writes fill one column of a Jacobian and leave the other
            // column's three doubles alone; with ldo = 3 the points are packed.
            double* o = out + (j0 + j) * ldo;
            o[0] = x[j];
            o[1] = y[j];
            o[2] = z[j];
        }
    }
}

} // namespace

// The output is written as packed columns of three doubles from out.data on. With no points or no
// nodes it is left untouched.
void mapPoints(const ElementGeometry& element, std::span<const double> referencePoints,
               linalg::MatrixView<double> out) {
    const std::size_t n = referencePoints.size() / 2;
    const std::size_t numNodes = element.nodes.size();
    if (n == 0 || numNodes == 0) return;
    for (std::size_t p = 0; p < n; p += pointBlock) {
        const std::size_t b = std::min(pointBlock, n - p);
        // The table is sized and strided by this block's b rather than by pointBlock, so a shorter
        // last block is still a complete table for mapPointsFromValues.
        std::vector<double>& values = shapeScratch(b * numNodes);
        element.shapeValues(referencePoints.subspan(2 * p, 2 * b), linalg::matrixView(values.data(), b, numNodes));
        mapPointsFromValues(element, values.data(), b, linalg::matrixView(out.data + 3 * p, 3, b));
    }
}

// Here n is both the number of points and the column stride of values, so the table must hold
// exactly these points.
void mapPointsFromValues(const ElementGeometry& element, const double* values, std::size_t n,
                         linalg::MatrixView<double> out) {
    if (n == 0 || element.nodes.empty()) return;
    // X (3 x n) = nodes (3 x numNodes) * values^T.
    combineNodes(element.nodes, values, n, n, out.data, 3);
}

void mapJacobians(const ElementGeometry& element, std::span<const double> referencePoints,
                  linalg::MatrixView<double> out) {
    const std::size_t n = referencePoints.size() / 2;
    const std::size_t numNodes = element.nodes.size();
    if (n == 0 || numNodes == 0) return;
    for (std::size_t p = 0; p < n; p += pointBlock) {
        const std::size_t b = std::min(pointBlock, n - p);
        // Twice the size of a value table: b x numNodes derivatives in the first reference
        // direction, followed by as many in the second.
        std::vector<double>& gradients = shapeScratch(2 * b * numNodes);
        element.shapeGradients(referencePoints.subspan(2 * p, 2 * b),
                               linalg::matrixView(gradients.data(), b, 2 * numNodes));
        mapJacobiansFromGradients(element, gradients.data(), b, linalg::matrixView(out.data + 6 * p, 6, b));
    }
}

void mapJacobiansFromGradients(const ElementGeometry& element, const double* gradients, std::size_t n,
                               linalg::MatrixView<double> out) {
    const std::size_t numNodes = element.nodes.size();
    if (n == 0 || numNodes == 0) return;
    // Direction d reads its own half of the table and writes components 3 * d to 3 * d + 2 of each
    // Jacobian. With 4 points and 3 nodes, the second half starts at double 12.
    for (std::size_t d = 0; d < 2; ++d)
        combineNodes(element.nodes, gradients + d * n * numNodes, n, n, out.data + 3 * d, 6);
}

// Sums weight times integration element over the rule's points. On a flat triangle the integration
// element is constant; on a curved element it is the square root of a polynomial, so the sum is in
// general an approximation.
double computeElementMeasure(const ElementGeometry& element) {
    const quad::QuadratureInterface<2> rule = measureRules(getReferenceElementType(element)).getRule(5);
    std::vector<double> jacobians(6 * rule.numPoints);
    mapJacobians(element, {rule.points, 2 * rule.numPoints},
                 linalg::matrixView(jacobians.data(), 6, static_cast<std::size_t>(rule.numPoints)));
    double area = 0.0;
    for (std::uint64_t q = 0; q < rule.numPoints; ++q) {
        const double* j = jacobians.data() + 6 * q;
        area += rule.weights[q] * length(cross(j, j + 3));
    }
    return area;
}

// A buffer needs this many doubles times the number of points; with all four quantities selected
// that is 13 per point. The FILLED bit adds nothing.
std::size_t ElementGeometryView::doublesPerPoint(std::uint8_t flags) {
    return ((flags & POINTS) ? 3 : 0) + ((flags & NORMALS) ? 3 : 0) + ((flags & JACOBIANS) ? 6 : 0) +
           ((flags & INTEGRATION_ELEMENTS) ? 1 : 0);
}

// Start of a quantity in the buffer, in doubles: code 0 is points, 1 normals, 2 Jacobians, 3
// integration elements. Each start adds up the selected blocks before it, so 10 points with
// everything selected give 0, 30, 60 and 120. A quantity that was not selected takes no room and
// still yields an offset instead of an error, so test the flags before reading.
std::size_t ElementGeometryView::offset(int code) const {
    if (!(flags & FILLED)) throw std::runtime_error("ElementGeometryView has never been filled");
    const std::size_t n = numPoints;
    switch (code) {
    case 0: return 0;
    case 1: return (flags & POINTS) ? 3 * n : 0;
    case 2: return offset(1) + ((flags & NORMALS) ? 3 * n : 0);
    case 3: return offset(2) + ((flags & JACOBIANS) ? 6 * n : 0);
    default: throw std::runtime_error("Unknown access code: " + std::to_string(code));
    }
}

// Expects 2 * numPoints doubles in referencePoints and a buffer with room for
// doublesPerPoint(flags) times numPoints.
void ElementGeometryView::update(const ElementGeometry& element, const double* referencePoints) {
    const bool normals = flags & NORMALS;
    const bool integrationElements = flags & INTEGRATION_ELEMENTS;
    // Set before the work because offset(), called below, throws without it. A view of zero points
    // therefore counts as filled as well.
    flags |= FILLED;
    const std::size_t n = numPoints;
    if (n == 0) return;
    const std::span<const double> reference(referencePoints, 2 * n);
    if (flags & POINTS) mapPoints(element, reference, linalg::matrixView(data + offset(0), 3, n));
    if (flags & JACOBIANS) {
        // The Jacobians are mapped straight into the buffer and then read back from there for the
        // normals, so they must come first.
        double* jacobians = data + offset(2);
        mapJacobians(element, reference, linalg::matrixView(jacobians, 6, n));
        if (normals || integrationElements) computeNormals(jacobians, normals, integrationElements);
    } else if (normals || integrationElements) {
        // The Jacobians are not kept: made and used a block of points at a time.
        double jacobians[6 * pointBlock];
        for (std::size_t p = 0; p < n; p += pointBlock) {
            const std::size_t b = std::min(pointBlock, n - p);
            mapJacobians(element, reference.subspan(2 * p, 2 * b), linalg::matrixView(jacobians, 6, b));
            // Normals advance by three doubles per point and integration elements by one, so
            // successive blocks join up in the buffer.
            normalsOfPoints(b, jacobians, normals ? data + offset(1) + 3 * p : nullptr,
                            integrationElements ? data + offset(3) + p : nullptr);
        }
    }
}

// Does the work of update() from tables with numPoints rows, stored column by column: numNodes
// columns of values, 2 * numNodes of gradients. The values are read only for POINTS, the gradients
// only when another quantity is selected.
void ElementGeometryView::updateFromShapes(const ElementGeometry& element, const double* shapeValues,
                                           const double* shapeGradients) {
    const bool normals = flags & NORMALS;
    const bool integrationElements = flags & INTEGRATION_ELEMENTS;
    flags |= FILLED;
    const std::size_t n = numPoints;
    if (n == 0) return;
    if (flags & POINTS) mapPointsFromValues(element, shapeValues, n, linalg::matrixView(data + offset(0), 3, n));
    if (flags & JACOBIANS) {
        double* jacobians = data + offset(2);
        mapJacobiansFromGradients(element, shapeGradients, n, linalg::matrixView(jacobians, 6, n));
        if (normals || integrationElements) computeNormals(jacobians, normals, integrationElements);
    } else if (normals || integrationElements) {
        // The Jacobians are not kept: made and used a block of points at a time.
        const std::size_t numNodes = element.nodes.size();
        double jacobians[6 * pointBlock];
        for (std::size_t p = 0; p < n; p += pointBlock) {
            const std::size_t b = std::min(pointBlock, n - p);
            // mapJacobiansFromGradients would take b as the stride, but the rows of this block lie
            // in a table of stride n. Adding p selects the first row: with 300 points the second
            // block starts at row 256 and has 44 rows.
            for (std::size_t d = 0; d < 2; ++d)
                combineNodes(element.nodes, shapeGradients + d * n * numNodes + p, b, n, jacobians + 3 * d, 6);
            normalsOfPoints(b, jacobians, normals ? data + offset(1) + 3 * p : nullptr,
                            integrationElements ? data + offset(3) + p : nullptr);
        }
    }
}

void ElementGeometryView::computeNormals(const double* jacobians, bool normals, bool integrationElements) {
    normalsOfPoints(numPoints, jacobians, normals ? data + offset(1) : nullptr,
                    integrationElements ? data + offset(3) : nullptr);
}

namespace detail_ {

// The normal points along first column cross second column, so exchanging the reference directions
// would flip it. Columns (2, 0, 0) and (0, 3, 0) give the cross product (0, 0, 6), hence
// integration element 6 and normal (0, 0, 1). Both outputs must be non-null.
void normalsFromJacobians(std::uint64_t numPoints, const double* jacobians, double* normals,
                          double* integrationElements) {
    for (std::uint64_t q = 0; q < numPoints; ++q) {
        const double* j = jacobians + 6 * q;
        const std::array<double, 3> n = cross(j, j + 3);
        const double size = length(n);
        integrationElements[q] = size;
        // A degenerate element (size 0) leaves a normal that is not finite.
        const double scale = 1.0 / size;
        for (std::size_t c = 0; c < 3; ++c) normals[3 * q + c] = n[c] * scale;
    }
}

// Without the normalisation there is no division, so a degenerate element simply yields 0 here.
void integrationElementsFromJacobians(std::uint64_t numPoints, const double* jacobians, double* integrationElements) {
    for (std::uint64_t q = 0; q < numPoints; ++q) {
        const double* j = jacobians + 6 * q;
        integrationElements[q] = length(cross(j, j + 3));
    }
}

} // namespace detail_

// Turns reference derivatives into tangential gradients in space. The input has m columns of first
// derivatives followed by m of second ones; the output has m columns for each of the three
// components. The integration elements must belong to the same Jacobians and be non-zero, since
// their square is divided by.
void surfaceMetricGradients(linalg::MatrixView<const double> referenceGradients, const double* jacobians,
                            const double* integrationElements, linalg::MatrixView<double> out) {
    const std::size_t n = referenceGradients.rows;
    const std::size_t m = referenceGradients.cols / 2;
    if (n == 0) return;
    const std::size_t ldr = referenceGradients.rows;
    const std::size_t ldo = out.rows;
    for (std::size_t j = 0; j < n; ++j) {
        const double* j1 = jacobians + 6 * j;
        const double* j2 = j1 + 3;
        // The squared length of the cross product equals j11 * j22 - j12 * j12, the determinant of
        // the first fundamental form, so it need not be computed again.
        const double g = 1.0 / (integrationElements[j] * integrationElements[j]);
        const double j11 = j1[0] * j1[0] + j1[1] * j1[1] + j1[2] * j1[2];
        const double j22 = j2[0] * j2[0] + j2[1] * j2[1] + j2[2] * j2[2];
        const double j12 = j1[0] * j2[0] + j1[1] * j2[1] + j1[2] * j2[2];
        // Columns of J times the inverse first fundamental form.
        std::array<double, 3> t1{}, t2{};
        // With columns (2, 0, 0) and (0, 3, 0), g is 1/36, j11 is 4 and j22 is 9, so t1 is (1/2,
        // 0, 0) and t2 is (0, 1/3, 0): the stretching of the element is divided out.
        for (std::size_t c = 0; c < 3; ++c) {
            t1[c] = g * (j22 * j1[c] - j12 * j2[c]);
            t2[c] = g * (j11 * j2[c] - j12 * j1[c]);
        }
        for (std::size_t k = 0; k < m; ++k) {
            const double dXi = referenceGradients.data[j + ldr * k];
            const double dEta = referenceGradients.data[j + ldr * (m + k)];
            // Columns are grouped by component: with m = 3, the second component of function 1
            // lands in column 4.
            for (std::size_t c = 0; c < 3; ++c) out.data[j + ldo * (c * m + k)] = dXi * t1[c] + dEta * t2[c];
        }
    }
}

} // namespace kalvo::grid
