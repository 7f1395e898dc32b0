/*
 * Builds equispaced node sets and the nodal bases on them, expressing each nodal function as a
 * combination of hierarchical functions. The node set comes first, corners before edges before
 * interior, and the basis constructor inverts the hierarchical values at those nodes into a
 * coefficient matrix. Evaluation then computes the hierarchical functions and applies that matrix
 * through combineCoefficients, for values and for each derivative direction alike. The pair at the
 * end holds the square and triangle bases of one order and counts their functions per entity.
 */
#include "finite_elements/lagrange_basis.hpp"
#include "finite_elements/unreachable.hpp"

#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace kalvo::sfun {

namespace {

// Corner k must be the corner at which hierarchical vertex function k is 1; the identity block in
// the basis constructor depends on this order.
constexpr std::array<std::array<double, 2>, 3> kTriangleCorners{{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}};
constexpr std::array<std::array<double, 2>, 4> kSquareCorners{{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}};

template <std::uint8_t RT>
constexpr auto& corners() {
    if constexpr (RT == TRIA) return kTriangleCorners;
    else return kSquareCorners;
}

// Corners, then the edge nodes, edge by edge (edge i runs from corner i to
// corner i + 1, the last one back to corner 0), then the interior nodes.
template <std::uint8_t RT>
std::vector<double> nodeCoordinates(std::uint64_t p) {
    // The single node of order 0 ends the mutual recursion with lagrangeInteriorNodes: the
    // triangle of order 3 and the square of order 2 take their one interior node from it.
    if (p == 0) return {0.0, 0.0};
    const auto& c = corners<RT>();
    std::vector<double> out;
    for (const auto& v : c) out.insert(out.end(), v.begin(), v.end());
    const double step = 1.0 / static_cast<double>(p);
    for (std::size_t e = 0; e < c.size(); ++e) {
        const auto& a = c[e];
        const auto& b = c[(e + 1) % c.size()];
        const std::array<double, 2> dir{(b[0] - a[0]) * step, (b[1] - a[1]) * step};
        // Endpoints are left out because the corners are already stored. On the triangle with p =
        // 2, edge 2 runs from (1,1) to (0,0) with dir (-1/2, -1/2), so j = 1 gives (1/2, 1/2).
        for (std::uint64_t j = 1; j < p; ++j) {
            const auto t = static_cast<double>(j);
            out.push_back(t * dir[0] + a[0]);
            out.push_back(t * dir[1] + a[1]);
        }
    }
    // Below these orders lagrangeInteriorNodes throws, so the call has to be guarded; a triangle
    // of order 2 ends with its 3 corners and 3 edge nodes.
    if (p >= (RT == TRIA ? 3u : 2u)) {
        const auto interior = lagrangeInteriorNodes<RT>(p);
        out.insert(out.end(), interior.begin(), interior.end());
    }
    return out;
}

} // namespace

template <std::uint8_t RT>
std::vector<double> lagrangeInteriorNodes(std::uint64_t p) {
    // The interior nodes are the node set of order p - 3 (triangle) or p - 2
    // (square) shrunk into the interior and mapped through the corners.
    constexpr std::uint64_t shrink = RT == TRIA ? 3 : 2;
    if (p < shrink) {
        throw utility::Exception<std::runtime_error>(RT == TRIA ? "Tria with p < 3 cannot have interior nodes"
                                                                : "Quad with p < 2 cannot have interior nodes");
    }
    const auto inner = nodeCoordinates<RT>(p - shrink);
    // For the triangle with p = 4 the inner set is the three corners, scaled by 1/4 and shifted by
    // (1/2, 1/4), which gives (1/2, 1/4), (3/4, 1/4) and (3/4, 1/2). With p = 3 the scale is 0 and
    // the shift alone gives the centroid (2/3, 1/3).
    const double scale = static_cast<double>(p - shrink) / static_cast<double>(p);
    const double pd = static_cast<double>(p);
    const double shiftX = RT == TRIA ? 2.0 / pd : 1.0 / pd;
    const double shiftY = 1.0 / pd;
    const auto& c = corners<RT>();

    std::vector<double> out;
    out.reserve(inner.size());
    for (std::size_t k = 0; k + 1 < inner.size(); k += 2) {
        const double x = scale * inner[k] + shiftX;
        const double y = scale * inner[k + 1] + shiftY;
        // Weights of the corners at (x, y); they sum to 1. The triangle leaves the fourth at 0,
        // and the loop below, bounded by the corner count, doesn't read it.
        std::array<double, 4> w{};
        if constexpr (RT == TRIA) w = {1.0 - x, x - y, y, 0.0};
        else w = {(1.0 - x) * (1.0 - y), x * (1.0 - y), x * y, (1.0 - x) * y};
        std::array<double, 2> node{0.0, 0.0};
        for (std::size_t v = 0; v < c.size(); ++v) {
            node[0] += w[v] * c[v][0];
            node[1] += w[v] * c[v][1];
        }
        out.push_back(node[0]);
        out.push_back(node[1]);
    }
    return out;
}

// ------------------------------------------------------------------ nodes

template <std::uint8_t RT>
LagrangeNodes<RT>::LagrangeNodes(std::uint64_t p) : LagrangeNodes(p, nodeCoordinates<RT>(p)) {}

// The count is taken from the member, not from `coords`, which has been moved from by then; this
// needs `coordinates` to be declared before `numNodes`.
template <std::uint8_t RT>
LagrangeNodes<RT>::LagrangeNodes(std::uint64_t p, std::vector<double> coords)
    : order(p), coordinates(std::move(coords)), numNodes(coordinates.size() / 2) {}

// ------------------------------------------------------------------ basis

template <std::uint8_t RT>
LagrangeBasis<RT>::LagrangeBasis(std::uint64_t p)
    : nodes(p), hierarchical(p), numFunctions(nodes.numNodes), coefficientStorage(numFunctions * numFunctions, 0.0) {
    const std::size_t n = numFunctions;
    const linalg::MatrixView<double> coefficients{coefficientStorage.data(), n * n, n, n};
    const std::size_t v = RT == TRIA ? 3 : 4;
    const std::size_t r = n - v;

    // The hierarchical vertex functions are 1 at their own corner and 0 at the
    // others, and every other function vanishes at all corners, so the matrix of
    // hierarchical values at the nodes is block lower triangular with an
    // identity corner block; only the block B of the other functions at the
    // other nodes needs inverting.
    for (std::size_t k = 0; k < v; ++k) coefficients(k, k) = 1.0;
    // With p = 1 there are no nodes beyond the corners, so r is 0 and the identity is the complete
    // coefficient matrix.
    if (p <= 1) return;

    // Rows are the r non-corner nodes and columns the n hierarchical functions. Being
    // column-major, the first r * v entries form the block A of the vertex functions and the rest
    // form B, so both views below share this buffer without overlapping.
    std::vector<double> values(r * n);
    hierarchical.values({nodes.coordinates.data() + 2 * v, 2 * r}, {values.data(), values.size(), r, n});
    linalg::MatrixView<double> b{values.data() + r * v, r * r, r, r};
    const linalg::MatrixView<const double> a{values.data(), r * v, r, v};
    // Inverts in place, so from here on `b` holds the inverse of B, which the product and the
    // final loop both rely on.
    linalg::invert(b);
    std::vector<double> cStorage(r * v);
    linalg::gemm(linalg::MatrixView<const double>{b.data, b.size, r, r}, a,
                 linalg::MatrixView<double>{cStorage.data(), cStorage.size(), r, v});
    const linalg::MatrixView<const double> c{cStorage.data(), cStorage.size(), r, v};

    // The node value matrix [I 0; A B] has the inverse [I 0; -inv(B)A inv(B)]. Coefficients are
    // stored with the nodal function as row, which is the transpose of that inverse, hence the
    // swapped indices here and in the next loop.
    for (std::size_t i = 0; i < v; ++i)
        for (std::size_t j = 0; j < r; ++j) coefficients(i, v + j) = -c(j, i);
    for (std::size_t j = 0; j < r; ++j)
        for (std::size_t l = 0; l < r; ++l) coefficients(v + j, v + l) = b(l, j);
}

namespace detail_ {

// A size mismatch yields zero rows, so combineCoefficients then loops over nothing instead of
// reading past the storage.
linalg::MatrixView<const double> squareView(const std::vector<double>& storage, std::uint64_t n) {
    const std::size_t rows = storage.size() == n * n ? static_cast<std::size_t>(n) : 0;
    return {storage.data(), storage.size(), rows, rows};
}

// Adds to `out` rather than assigning, so callers must zero the target first. The inputs are
// packed with n values per function, while `stride` lets the output columns be longer.
void combineCoefficients(linalg::MatrixView<const double> coefficients, const double* f, std::size_t n, double* out,
                         std::size_t stride) {
    const std::size_t count = coefficients.rows;
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < n; ++j) {
            double& o = out[j + stride * k];
            for (std::size_t m = 0; m < count; ++m) o += coefficients(k, m) * f[j + n * m];
        }
}

} // namespace detail_

template <std::uint8_t RT>
void LagrangeBasis<RT>::values(Points points, linalg::MatrixView<double> out) const {
    const std::size_t n = points.numPoints();
    std::vector<double> h(n * numFunctions);
    // Evaluated into a packed buffer because `out` may have more rows than there are points; the
    // combination step bridges the two strides.
    hierarchical.values(points, {h.data(), h.size(), n, numFunctions});
    std::fill(out.data, out.data + out.size, 0.0);
    detail_::combineCoefficients(coefficients(), h.data(), n, out.data, out.rows);
}

template <std::uint8_t RT>
void LagrangeBasis<RT>::gradients(Points points, linalg::MatrixView<double> out) const {
    const std::size_t n = points.numPoints();
    const std::size_t block = n * numFunctions;
    if (order() == 1) {
        // The nodal functions are the hierarchical vertex functions.
        hierarchical.derivatives(points, out);
        return;
    }
    std::vector<double> h(2 * block);
    hierarchical.derivatives(points, {h.data(), h.size(), n, 2 * numFunctions});
    // Differentiation is linear, so the coefficients that combine the values also combine each
    // derivative block, x first and then y.
    for (std::size_t d = 0; d < 2; ++d) {
        double* o = out.data + d * block;
        std::fill(o, o + block, 0.0);
        detail_::combineCoefficients(coefficients(), h.data() + d * block, n, o, n);
    }
}

// ------------------------------------------------------------------ pair

namespace {

// Tests the upper bound alone, as order 0 has already failed in the square basis. For p = 4 that
// basis is fully built before this throws.
std::uint64_t checkedPairOrder(std::uint64_t p) {
    if (p > 3) throw std::runtime_error("Supported orders are 1, 2, and 3");
    return p;
}

} // namespace

// The square basis is built first, so order 0 fails there with the
// hierarchical basis's message before the order check runs.
LagrangePair::LagrangePair(std::uint64_t p) : quad(p), tria(checkedPairOrder(p)) {}

// At p = 1 the factor p - 2 wraps around in unsigned arithmetic, but p - 1 is 0 and makes the
// product 0. Counts exclude the entity's boundary: for p = 3 a triangle has 1 and a quadrilateral
// 4.
std::uint64_t LagrangePair::numFunctions(std::uint64_t t) const {
    const std::uint64_t p = order();
    switch (t) {
    case 0: return 1;
    case 1: return p - 1;
    case 2: return (p - 2) * (p - 1) / 2;
    case 3: return (p - 1) * (p - 1);
    case 4:
    case 5:
    case 6:
    case 7: return 0;
    default: kalvo::fe::detail_::mustNotReach_();
    }
}

// Counts are per sub-entity, so an element total multiplies them by the number of sub-entities:
// for p = 3 the triangle has 3 * 1 + 3 * 2 + 1 = 10, matching its node set.
std::uint64_t LagrangePair::numFunctions(std::uint64_t t, std::uint64_t d) const {
    if (d > 2) throw std::runtime_error("sub-entity dimension out of range");
    if (t != TRIA && t != QUAD) kalvo::fe::detail_::mustNotReach_();
    const std::uint64_t p = order();
    if (d == 0) return 1;
    if (d == 1) return p - 1;
    return t == TRIA ? (p - 2) * (p - 1) / 2 : (p - 1) * (p - 1);
}

// The template definitions live in this source file, so other translation units link against these
// instantiations.
template struct LagrangeNodes<TRIA>;
template struct LagrangeNodes<QUAD>;
template std::vector<double> lagrangeInteriorNodes<TRIA>(std::uint64_t);
template std::vector<double> lagrangeInteriorNodes<QUAD>(std::uint64_t);
template class LagrangeBasis<TRIA>;
template class LagrangeBasis<QUAD>;

} // namespace kalvo::sfun
