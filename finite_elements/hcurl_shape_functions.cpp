/*
 * Evaluates the edge and face functions of one order, or their curls, at a list of points. An edge
 * function is a Legendre polynomial in the edge parameter times a field whose tangential component
 * is constant on its own edge and zero on the others; face functions add a factor that vanishes on
 * that edge too. The value and curl forms share the polynomial helpers and, on triangle edges, the
 * Whitney fields. Both must keep the same numbering and signs, because function f at point k sits
 * at f * n + k in each block.
 */
#include "finite_elements/hcurl_shape_functions.hpp"

#include "finite_elements/legendre.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace kalvo::sfun::P1 {

namespace {

// RT only selects the name in the message. Callers check the index before writing output, so a
// throw leaves their buffers untouched.
template <std::uint8_t RT>
[[noreturn]] void unknownEdge(std::size_t index) {
    throw std::runtime_error(std::string("(EE) P1::JacobiGenerator<") + (RT == TRIA ? "TRIA" : "QUAD") +
                             ">::edge_ called forinvalid subentity = " + std::to_string(index));
}

// P_i(s) and its derivative (i+1)/2 P_{i-1}^(1,1)(s).
double P(std::uint64_t i, double s) { return math::JacobiP{}(i, 0, 0, s); }
// The guard at i = 0 also keeps the unsigned i - 1 from wrapping. For i = 2 the result is 1.5 *
// P_1^(1,1)(s) = 3s, the derivative of (3s^2 - 1) / 2.
double dP(std::uint64_t i, double s) { return i == 0 ? 0.0 : (i + 1) * 0.5 * math::JacobiP{}(i - 1, 1, 1, s); }
// Q_j(s) = P_j^(1,1)(s) and its derivative (j+3)/2 P_{j-1}^(2,2)(s).
double Q(std::uint64_t j, double s) { return math::JacobiP{}(j, 1, 1, s); }
double dQ(std::uint64_t j, double s) { return j == 0 ? 0.0 : (j + 3) * 0.5 * math::JacobiP{}(j - 1, 2, 2, s); }

// Triangle: l0 = 1 - x, l1 = x - y, l2 = y.
struct TriangleEdge {
    // Start and end vertex: s is -1 at a and +1 at b.
    std::size_t a, b;
    std::array<double, 2> gradS; // gradient of s = l_b - l_a
};
// The edges run round the triangle as 0-1, 1-2, 2-0. Direction fixes the sign of odd polynomials
// and of the field, so this table and the cases of whitney() must change together.
constexpr std::array<TriangleEdge, 3> kTriangleEdges{{{0, 1, {2.0, -1.0}}, {1, 2, {-1.0, 2.0}}, {2, 0, {-1.0, -1.0}}}};

// Whitney field W_ab = l_a grad l_b - l_b grad l_a of triangle edge e (curl 2).
std::array<double, 2> whitney(std::size_t e, double x, double y) {
    // The default branch takes any index above 1 as edge 2, so callers must have checked e
    // already.
    switch (e) {
    case 0: return {1.0 - y, x - 1.0};
    case 1: return {-y, x};
    default: return {-y, x - 1.0};
    }
}

// Stays within [-1, 1] on the whole triangle, not just on the edge, because the barycentric
// coordinates lie in [0, 1]. Edge 0 at (0.25, 0) gives 0.25 - 0.75 = -0.5.
double edgeParameter(std::size_t e, double x, double y) {
    const std::array<double, 3> l{1.0 - x, x - y, y};
    return l[kTriangleEdges[e].b] - l[kTriangleEdges[e].a];
}

} // namespace

template <std::uint8_t RT>
std::size_t JacobiGenerator<RT>::edge_(std::size_t e, Points points, double* outX, double* outY) const {
    const std::size_t n = points.numPoints();
    const std::size_t written = order_ * n;
    if constexpr (RT == TRIA) {
        // Must precede the loop: edgeParameter() indexes the edge table with e unchecked.
        if (e > 2) unknownEdge<RT>(e);
        for (std::uint64_t i = 0; i < order_; ++i)
            for (std::size_t k = 0; k < n; ++k) {
                const double x = points(k, 0);
                const double y = points(k, 1);
                const double p = P(i, edgeParameter(e, x, y));
                const auto w = whitney(e, x, y);
                // On edge 0 at (0.25, 0), w = (1, -0.75), so i = 1 writes -0.5 and 0.375. The
                // component along the edge is -0.5, which is P_1(s).
                outX[i * n + k] = w[0] * p;
                outY[i * n + k] = w[1] * p;
            }
    } else {
        if (e > 3) unknownEdge<RT>(e);
        // Edges 0 and 2 run along x, 1 and 3 along y; the other component is zero.
        double* used = (e % 2 == 0) ? outX : outY;
        // The loop writes only `used`, so the other block has to be cleared in full here.
        std::fill_n((e % 2 == 0) ? outY : outX, written, 0.0);
        for (std::uint64_t i = 0; i < order_; ++i)
            for (std::size_t k = 0; k < n; ++k) {
                const double x = points(k, 0);
                const double y = points(k, 1);
                double v = 0.0;
                switch (e) {
                case 0: v = P(i, 2.0 * x - 1.0) * (1.0 - y); break;
                case 1: v = P(i, 2.0 * y - 1.0) * x; break;
                // Edges 2 and 3 are traversed backwards, which reverses the parameter and negates
                // the vector. At (0.25, 1) with i = 1, v = -0.5 in x, hence +0.5 along the
                // direction (-1, 0), equal to P_1(0.5).
                case 2: v = -P(i, 1.0 - 2.0 * x) * y; break;
                default: v = -P(i, 1.0 - 2.0 * y) * (1.0 - x); break;
                }
                used[i * n + k] = v;
            }
    }
    return written;
}

template <std::uint8_t RT>
std::size_t JacobiGenerator<RT>::edge_(std::size_t e, Points points, double* curl) const {
    const std::size_t n = points.numPoints();
    if constexpr (RT == TRIA) {
        if (e > 2) unknownEdge<RT>(e);
        // The cross product of g and w works out to s itself, so the curl equals 2 P_i(s) + s
        // P_i'(s). For edge 0, i = 1 at (0.25, 0): 2 * (-0.5) + (2 * (-0.75) + 1) = -1.5.
        const auto& g = kTriangleEdges[e].gradS;
        for (std::uint64_t i = 0; i < order_; ++i)
            for (std::size_t k = 0; k < n; ++k) {
                const double x = points(k, 0);
                const double y = points(k, 1);
                const double s = edgeParameter(e, x, y);
                const auto w = whitney(e, x, y);
                // curl(P_i(s) W) = P_i curl W + grad P_i(s) x W.
                curl[i * n + k] = 2.0 * P(i, s) + dP(i, s) * (g[0] * w[1] - g[1] * w[0]);
            }
    } else {
        if (e > 3) unknownEdge<RT>(e);
        for (std::uint64_t i = 0; i < order_; ++i)
            for (std::size_t k = 0; k < n; ++k) {
                const double x = points(k, 0);
                const double y = points(k, 1);
                double c = 0.0;
                switch (e) {
                // The linear factor differentiates to +1 or -1, and that sign cancels against the
                // curl's minus sign or the reversed direction, so each edge gives plain P_i,
                // constant across the square.
                case 0: c = P(i, 2.0 * x - 1.0); break;
                case 1: c = P(i, 2.0 * y - 1.0); break;
                case 2: c = P(i, 1.0 - 2.0 * x); break;
                default: c = P(i, 1.0 - 2.0 * y); break;
                }
                curl[i * n + k] = c;
            }
    }
    return order_ * n;
}

template <std::uint8_t RT>
std::size_t JacobiGenerator<RT>::face_(Points points, double* outX, double* outY) const {
    const std::size_t n = points.numPoints();
    const std::size_t count = numFaceFunctions();
    // At order 0 or 1 there are no face functions and the output is left untouched.
    if (count == 0) return 0;
    const std::uint64_t p = order_;
    if constexpr (RT == TRIA) {
        // For i + j <= p - 2 (i outer): W01 l2 u, then W02 l1 u, u = P_i(l1 - l0) P_j(l2 - l0).
        std::size_t f = 0;
        // Written as i + 2 <= p so that no unsigned subtraction can wrap. For p = 3 the pairs are
        // (0,0), (0,1), (1,0), giving the 6 functions of numFaceFunctions().
        for (std::uint64_t i = 0; i + 2 <= p; ++i)
            for (std::uint64_t j = 0; i + j + 2 <= p; ++j, f += 2)
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    const double l0 = 1.0 - x;
                    const double l1 = x - y;
                    const double l2 = y;
                    const double u = P(i, l1 - l0) * P(j, l2 - l0);
                    // W01 is tangential only on edge 0, where l2 = 0; W02 is tangential only on
                    // edge 2, where l1 = 0. The extra factor therefore removes the last tangential
                    // trace.
                    outX[f * n + k] = (l0 + l1) * l2 * u;
                    outY[f * n + k] = -l0 * l2 * u;
                    outX[(f + 1) * n + k] = l2 * l1 * u;
                    outY[(f + 1) * n + k] = l0 * l1 * u;
                }
    } else {
        // Each function fills just one component below, so both blocks start at zero.
        std::fill_n(outX, count * n, 0.0);
        std::fill_n(outY, count * n, 0.0);
        // For i = 0..p-1 (outer), j = 0..p-2: x-directed, then y-directed function.
        for (std::uint64_t i = 0; i < p; ++i)
            for (std::uint64_t j = 0; j + 2 <= p; ++j) {
                // Each i owns p - 1 values of j, and each pair two slots: p = 3, i = 1, j = 1
                // gives f = 6 and 7 of 12.
                const std::size_t f = 2 * (i * (p - 1) + j);
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    // The factor y (1 - y) removes the tangential part on the bottom and top
                    // edges; on the other two an x-directed vector is normal to the edge.
                    outX[f * n + k] = P(i, 2.0 * x - 1.0) * y * (1.0 - y) * Q(j, 2.0 * y - 1.0);
                    outY[(f + 1) * n + k] = P(i, 2.0 * y - 1.0) * x * (1.0 - x) * Q(j, 2.0 * x - 1.0);
                }
            }
    }
    return count * n;
}

template <std::uint8_t RT>
std::size_t JacobiGenerator<RT>::face_(Points points, double* curl) const {
    const std::size_t n = points.numPoints();
    const std::size_t count = numFaceFunctions();
    if (count == 0) return 0;
    const std::uint64_t p = order_;
    if constexpr (RT == TRIA) {
        // Pairs must be visited in the same order as in the value form, or curls would belong to
        // other functions.
        std::size_t f = 0;
        for (std::uint64_t i = 0; i + 2 <= p; ++i)
            for (std::uint64_t j = 0; i + j + 2 <= p; ++j, f += 2)
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    const double l0 = 1.0 - x;
                    const double l1 = x - y;
                    const double s = l1 - l0;
                    const double r = y - l0;
                    const double pi = P(i, s);
                    const double pj = P(j, r);
                    const double dpi = dP(i, s);
                    const double dpj = dP(j, r);
                    const double u = pi * pj;
                    // grad(l1 - l0) = (2, -1), grad(l2 - l0) = (1, 1).
                    const double ux = 2.0 * dpi * pj + pi * dpj;
                    const double uy = -dpi * pj + pi * dpj;
                    // curl(f W) = f curl W + f_x W_y - f_y W_x.
                    const double f1 = y * u;
                    // l2 = y has no x-derivative, so the product rule adds u only to f1y.
                    const double f1x = y * ux;
                    const double f1y = u + y * uy;
                    // W01 = (1 - y, x - 1) with curl 2.
                    curl[f * n + k] = 2.0 * f1 + f1x * (x - 1.0) - f1y * (1.0 - y);
                    const double f2 = l1 * u;
                    // l1 = x - y has gradient (1, -1), hence +u here and -u in f2y.
                    const double f2x = u + l1 * ux;
                    const double f2y = -u + l1 * uy;
                    // W02 = (y, 1 - x) runs against the edge table's 2-0 direction, so its curl is
                    // -2.
                    curl[(f + 1) * n + k] = -2.0 * f2 + f2x * (1.0 - x) - f2y * y;
                }
    } else {
        for (std::uint64_t i = 0; i < p; ++i)
            for (std::uint64_t j = 0; j + 2 <= p; ++j) {
                const std::size_t f = 2 * (i * (p - 1) + j);
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = points(k, 0);
                    const double y = points(k, 1);
                    const double qy = Q(j, 2.0 * y - 1.0);
                    const double qx = Q(j, 2.0 * x - 1.0);
                    // Only -dv_x/dy contributes for the x-directed function and only dv_y/dx for
                    // the other, hence the opposite signs. The factor 2 before dQ comes from the
                    // argument 2y - 1.
                    curl[f * n + k] =
                        -P(i, 2.0 * x - 1.0) * ((1.0 - y) * qy - y * qy + 2.0 * y * (1.0 - y) * dQ(j, 2.0 * y - 1.0));
                    curl[(f + 1) * n + k] =
                        P(i, 2.0 * y - 1.0) * ((1.0 - x) * qx - x * qx + 2.0 * x * (1.0 - x) * dQ(j, 2.0 * x - 1.0));
                }
            }
    }
    return count * n;
}

// The member definitions are visible only here, so these instantiations supply the code that the
// header's extern declarations refer to.
template class JacobiGenerator<TRIA>;
template class JacobiGenerator<QUAD>;

} // namespace kalvo::sfun::P1
