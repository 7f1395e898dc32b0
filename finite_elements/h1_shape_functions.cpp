/*
 * Evaluates the hierarchical H1 shape functions of order p, and their reference gradients, on the
 * triangle (0,0), (1,0), (1,1) and on the unit square. Vertex functions are linear or bilinear,
 * edge functions are integrated Legendre polynomials extended into the element, and face functions
 * vanish on the whole boundary. Evaluators write function after function, n point values each, and
 * return the number of doubles written per output array, so a caller can place the next block
 * behind. The value and gradient overloads must keep the same numbering and the same formulas,
 * since one is the derivative of the other.
 */
#include "finite_elements/h1_shape_functions.hpp"

#include "finite_elements/legendre.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace kalvo::sfun::P0 {

namespace {

[[noreturn]] void unknownSubEntity(const char* operation, std::size_t index) {
    throw std::runtime_error(std::string("P0::LegendreGenerator:") + operation + ":subent '" + std::to_string(index) +
                             "' not known!");
}

// Triangle coordinates l0 = 1 - x, l1 = x - y, l2 = y and their gradients.
std::array<double, 3> barycentric(double x, double y) { return {1.0 - x, x - y, y}; }
// Row v is the gradient of l_v. The rows sum to zero because l0 + l1 + l2 = 1 everywhere.
constexpr std::array<std::array<double, 2>, 3> kBarycentricGradient{{{-1.0, 0.0}, {1.0, -1.0}, {0.0, 1.0}}};
// Triangle edges as vertex pairs (a, b).
constexpr std::array<std::array<std::size_t, 2>, 3> kTriangleEdges{{{0, 1}, {1, 2}, {2, 0}}};

// Square vertex functions and their gradients.
double squareVertex(std::size_t v, double x, double y) {
    // Vertices run counter-clockwise from (0,0): 1 is (1,0), 2 is (1,1), 3 is (0,1). The default
    // case stands for vertex 3, so evalNode_ rejects larger indices before calling.
    switch (v) {
    case 0: return (1.0 - x) * (1.0 - y);
    case 1: return x * (1.0 - y);
    case 2: return x * y;
    default: return (1.0 - x) * y;
    }
}
std::array<double, 2> squareVertexGradient(std::size_t v, double x, double y) {
    switch (v) {
    case 0: return {-(1.0 - y), -(1.0 - x)};
    case 1: return {1.0 - y, -x};
    case 2: return {y, x};
    default: return {-y, 1.0 - x};
    }
}

} // namespace

// Counts the interior functions: at p = 4 the triangle has 3 * 2 / 2 = 3 and the square 3 * 3 = 9.
// The early return matters for order 0, where both products would otherwise come out as one
// function.
template <std::uint8_t RT>
std::size_t LegendreGenerator::numFaceFunctions() const {
    static_assert(RT == TRIA || RT == QUAD);
    if (order_ < 2) return 0;
    if constexpr (RT == TRIA) return (order_ - 1) * (order_ - 2) / 2;
    else return (order_ - 1) * (order_ - 1);
}

// Both shapes have as many edges as vertices, so nv serves for both. At p = 3 the triangle has 3 +
// 3 * 2 + 1 = 10 functions and the square 4 + 4 * 2 + 4 = 16.
template <std::uint8_t RT>
std::size_t LegendreGenerator::numFunctions() const {
    constexpr std::size_t nv = RT == TRIA ? 3 : 4;
    return nv + nv * numEdgeFunctions() + numFaceFunctions<RT>();
}

// ---------------------------------------------------------------- vertices

template <std::uint8_t RT>
std::size_t LegendreGenerator::evalNode_(std::size_t v, Points points, double* out) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    if constexpr (RT == TRIA) {
        if (v > 2) unknownSubEntity("evalNode_", v);
        for (std::size_t k = 0; k < n; ++k) out[k] = barycentric(points(k, 0), points(k, 1))[v];
    } else {
        if (v > 3) unknownSubEntity("evalNode_", v);
        for (std::size_t k = 0; k < n; ++k) out[k] = squareVertex(v, points(k, 0), points(k, 1));
    }
    return n;
}

// Gradient overload: dx and dy each receive n values, and the return value is n, the advance for
// either array, not their sum.
template <std::uint8_t RT>
std::size_t LegendreGenerator::evalNode_(std::size_t v, Points points, double* dx, double* dy) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    if constexpr (RT == TRIA) {
        if (v > 2) unknownSubEntity("evalNode_", v);
        // The triangle's vertex functions are linear, so the points matter here only by their
        // number.
        for (std::size_t k = 0; k < n; ++k) {
            dx[k] = kBarycentricGradient[v][0];
            dy[k] = kBarycentricGradient[v][1];
        }
    } else {
        if (v > 3) unknownSubEntity("evalNode_", v);
        for (std::size_t k = 0; k < n; ++k) {
            const auto g = squareVertexGradient(v, points(k, 0), points(k, 1));
            dx[k] = g[0];
            dy[k] = g[1];
        }
    }
    return n;
}

// ---------------------------------------------------------------- edges

template <std::uint8_t RT>
std::size_t LegendreGenerator::evalEdge_(std::size_t e, Points points, double* out) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    // The index is checked before the order, so a bad edge throws even at order 1, where there is
    // nothing to write.
    if (e > (RT == TRIA ? 2u : 3u)) unknownSubEntity("evalEdge_", e);
    if (order_ < 2) return 0;
    for (std::uint64_t i = 2; i <= order_; ++i) {
        // Degrees start at 2, so degree i fills block i - 2: with n = 5 points, degree 4 starts at
        // out + 10.
        double* f = out + (i - 2) * n;
        for (std::size_t k = 0; k < n; ++k) {
            const double x = points(k, 0);
            const double y = points(k, 1);
            if constexpr (RT == TRIA) {
                const auto l = barycentric(x, y);
                const double la = l[kTriangleEdges[e][0]];
                const double lb = l[kTriangleEdges[e][1]];
                // With s = l_b - l_a and t = l_a + l_b, the edge itself has t = 1 and s running
                // from -1 at vertex a to 1 at vertex b. Where l_a or l_b is zero, s = t or s = -t
                // and the function vanishes, so it is nonzero on no other edge.
                f[k] = std::get<0>(math::ScaledIntegratedLegendreP{}(i, lb - la, la + lb));
            } else {
                // The Legendre argument runs from -1 to 1 along the edge in counter-clockwise
                // direction, which is why edges 2 and 3 use 1 - 2x and 1 - 2y. Reversing a
                // direction would flip the sign of the functions of odd degree. The linear factor
                // is 1 on the edge and 0 on the opposite one.
                switch (e) {
                case 0: f[k] = math::IntegratedLegendreP{}(i, 2.0 * x - 1.0).first * (1.0 - y); break;
                case 1: f[k] = math::IntegratedLegendreP{}(i, 2.0 * y - 1.0).first * x; break;
                case 2: f[k] = math::IntegratedLegendreP{}(i, 1.0 - 2.0 * x).first * y; break;
                default: f[k] = math::IntegratedLegendreP{}(i, 1.0 - 2.0 * y).first * (1.0 - x); break;
                }
            }
        }
    }
    return (order_ - 1) * n;
}

// Gradients of the edge functions, in the block order of the value overload; dx and dy each
// advance by the returned count.
template <std::uint8_t RT>
std::size_t LegendreGenerator::evalEdge_(std::size_t e, Points points, double* dx, double* dy) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    if (e > (RT == TRIA ? 2u : 3u)) unknownSubEntity("evalEdge_", e);
    if (order_ < 2) return 0;
    for (std::uint64_t i = 2; i <= order_; ++i) {
        double* fx = dx + (i - 2) * n;
        double* fy = dy + (i - 2) * n;
        for (std::size_t k = 0; k < n; ++k) {
            const double x = points(k, 0);
            const double y = points(k, 1);
            if constexpr (RT == TRIA) {
                const auto l = barycentric(x, y);
                const double la = l[kTriangleEdges[e][0]];
                const double lb = l[kTriangleEdges[e][1]];
                // Lx and Lt are the partial derivatives with respect to the first argument l_b -
                // l_a and the second argument l_a + l_b.
                const auto [L, Lx, Lt] = math::ScaledIntegratedLegendreP{}(i, lb - la, la + lb);
                (void)L;
                // Chain rule with the constant gradients of l_b - l_a and l_a + l_b.
                switch (e) {
                // Edge 0 has l1 - l0 = 2x - y - 1 with gradient (2, -1) and l0 + l1 = 1 - y with
                // gradient (0, -1), which gives 2 Lx and -Lx - Lt. Changing the triangle
                // coordinates or the edge vertex pairs means deriving these three cases again.
                case 0: fx[k] = 2.0 * Lx; fy[k] = -Lx - Lt; break;
                case 1: fx[k] = Lt - Lx; fy[k] = 2.0 * Lx; break;
                default: fx[k] = -Lx - Lt; fy[k] = Lt - Lx; break;
                }
            } else {
                // Product rule: the derivative along the edge carries the inner factor 2 or -2 of
                // the Legendre argument, the one across it only the sign of the linear factor.
                switch (e) {
                case 0: {
                    const auto [L, dL] = math::IntegratedLegendreP{}(i, 2.0 * x - 1.0);
                    fx[k] = 2.0 * dL * (1.0 - y);
                    fy[k] = -L;
                    break;
                }
                case 1: {
                    const auto [L, dL] = math::IntegratedLegendreP{}(i, 2.0 * y - 1.0);
                    fx[k] = L;
                    fy[k] = 2.0 * dL * x;
                    break;
                }
                case 2: {
                    const auto [L, dL] = math::IntegratedLegendreP{}(i, 1.0 - 2.0 * x);
                    fx[k] = -2.0 * dL * y;
                    fy[k] = L;
                    break;
                }
                default: {
                    const auto [L, dL] = math::IntegratedLegendreP{}(i, 1.0 - 2.0 * y);
                    fx[k] = -L;
                    fy[k] = -2.0 * dL * (1.0 - x);
                    break;
                }
                }
            }
        }
    }
    return (order_ - 1) * n;
}

// ---------------------------------------------------------------- face

template <std::uint8_t RT>
std::size_t LegendreGenerator::evalFace_(Points points, double* out) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    const std::size_t count = numFaceFunctions<RT>();
    // The triangle has no face functions below order 3, the square none below order 2; out then
    // stays untouched.
    if (count == 0) return 0;
    const std::uint64_t p = order_;
    if constexpr (RT == TRIA) {
        // y L_{i+2}(l1 - l0, l0 + l1) P_j(2y - 1), i + j <= p - 3, i outer.
        std::size_t f = 0;
        // At p = 4 the pairs (i, j) come as (0,0), (0,1), (1,0), which matches the count of 3. The
        // function number f advances together with j, so the loop order fixes the numbering.
        for (std::uint64_t i = 0; i + 3 <= p; ++i)
            for (std::uint64_t j = 0; i + j + 3 <= p; ++j, ++f)
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    const auto l = barycentric(x, y);
                    // This factor vanishes on the edges l0 = 0 and l1 = 0, and the factor y = l2
                    // on the third, so the product is zero on the whole boundary for any P_j.
                    const double L = std::get<0>(math::ScaledIntegratedLegendreP{}(i + 2, l[1] - l[0], l[0] + l[1]));
                    const double P = math::LegendreP{}(j, 2.0 * y - 1.0).first;
                    out[f * n + k] = y * L * P;
                }
    } else {
        // L_i(2x - 1) L_j(2y - 1), i outer, j inner, both 2..p.
        for (std::uint64_t i = 2; i <= p; ++i)
            for (std::uint64_t j = 2; j <= p; ++j) {
                // At p = 3, i = 3 and j = 2 give block 1 * 2 + 0 = 2, the third of four.
                double* f = out + ((i - 2) * (p - 1) + (j - 2)) * n;
                for (std::size_t k = 0; k < n; ++k)
                    f[k] = math::IntegratedLegendreP{}(i, 2.0 * points(k, 0) - 1.0).first *
                           math::IntegratedLegendreP{}(j, 2.0 * points(k, 1) - 1.0).first;
            }
    }
    return count * n;
}

// The loops must visit (i, j) exactly as in the value overload, or gradients would be paired with
// the wrong functions.
template <std::uint8_t RT>
std::size_t LegendreGenerator::evalFace_(Points points, double* dx, double* dy) const {
    static_assert(RT == TRIA || RT == QUAD);
    const std::size_t n = points.numPoints();
    const std::size_t count = numFaceFunctions<RT>();
    if (count == 0) return 0;
    const std::uint64_t p = order_;
    if constexpr (RT == TRIA) {
        std::size_t f = 0;
        for (std::uint64_t i = 0; i + 3 <= p; ++i)
            for (std::uint64_t j = 0; i + j + 3 <= p; ++j, ++f)
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    const auto l = barycentric(x, y);
                    const auto [L, Lx, Lt] = math::ScaledIntegratedLegendreP{}(i + 2, l[1] - l[0], l[0] + l[1]);
                    const auto [P, dP] = math::LegendreP{}(j, 2.0 * y - 1.0);
                    // Only l1 - l0 depends on x, with slope 2. In y both scaled arguments have
                    // slope -1, and the product y P_j(2y - 1) contributes P + 2y dP.
                    dx[f * n + k] = 2.0 * Lx * y * P;
                    dy[f * n + k] = (-Lx - Lt) * y * P + L * (P + 2.0 * y * dP);
                }
    } else {
        for (std::uint64_t i = 2; i <= p; ++i)
            for (std::uint64_t j = 2; j <= p; ++j) {
                const std::size_t f = (i - 2) * (p - 1) + (j - 2);
                for (std::size_t k = 0; k < n; ++k) {
                    const auto [Li, dLi] = math::IntegratedLegendreP{}(i, 2.0 * points(k, 0) - 1.0);
                    const auto [Lj, dLj] = math::IntegratedLegendreP{}(j, 2.0 * points(k, 1) - 1.0);
                    // The factor 2 is the inner derivative of 2x - 1 and of 2y - 1.
                    dx[f * n + k] = 2.0 * dLi * Lj;
                    dy[f * n + k] = 2.0 * Li * dLj;
                }
            }
    }
    return count * n;
}

// The template bodies are visible only in this source file, so other translation units link
// against the instantiations listed here. A new member template used elsewhere needs its own line
// in the macro.
#define KALVO_H1_INSTANTIATE(RT)                                                                          \
    template std::size_t LegendreGenerator::numFaceFunctions<RT>() const;                                 \
    template std::size_t LegendreGenerator::numFunctions<RT>() const;                                     \
    template std::size_t LegendreGenerator::evalNode_<RT>(std::size_t, Points, double*) const;            \
    template std::size_t LegendreGenerator::evalNode_<RT>(std::size_t, Points, double*, double*) const;   \
    template std::size_t LegendreGenerator::evalEdge_<RT>(std::size_t, Points, double*) const;            \
    template std::size_t LegendreGenerator::evalEdge_<RT>(std::size_t, Points, double*, double*) const;   \
    template std::size_t LegendreGenerator::evalFace_<RT>(Points, double*) const;                         \
    template std::size_t LegendreGenerator::evalFace_<RT>(Points, double*, double*) const;

KALVO_H1_INSTANTIATE(TRIA)
KALVO_H1_INSTANTIATE(QUAD)
#undef KALVO_H1_INSTANTIATE

} // namespace kalvo::sfun::P0
