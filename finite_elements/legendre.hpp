#pragma once
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>

// Orthogonal polynomial families behind the hierarchical shape functions. Every
// call runs the forward three-term recurrence from the lowest orders in double
// precision; nothing is cached or allocated, so the evaluators can sit in the
// innermost loops of the shape functions.
namespace kalvo::math {

namespace detail_ {

// Legendre values P_{n-2}, P_{n-1}, P_n for n >= 2 (s = 1) or their scaled
// counterparts t^k P_k(x/t) (s = t*t). The quotients are formed in double from
// the integers first, so the sequence of values is fixed.
struct LegendreTriple_ {
    double pnm2;
    double pnm1;
    double pn;
};

inline LegendreTriple_ legendreUpTo_(std::uint64_t n, double x, double s) {
    double pnm2 = 1.0;
    double pnm1 = x;
    double pn = (3.0 * x * x - s) * 0.5;
    for (std::uint64_t k = 3; k <= n; ++k) {
        const double a = static_cast<double>(2 * k - 1) / static_cast<double>(k);
        const double b = static_cast<double>(k - 1) / static_cast<double>(k);
        pnm2 = pnm1;
        pnm1 = pn;
        pn = a * x * pnm1 - b * s * pnm2;
    }
    return {pnm2, pnm1, pn};
}

} // namespace detail_

// Legendre polynomial P_n(x) and its derivative, normalised by P_n(1) = 1.
struct LegendreP {
    std::pair<double, double> operator()(std::uint64_t n, double x) const {
        if (n == 0) return {1.0, 0.0};
        if (n == 1) return {x, 1.0};
        double pkm1 = x;                    // P_{k-1}
        double dpkm1 = 1.0;                 // P_{k-1}'
        double pk = (3.0 * x * x - 1.0) * 0.5;
        double dpk = 3.0 * x;
        for (std::uint64_t k = 3; k <= n; ++k) {
            const double a = static_cast<double>(2 * k - 1) / static_cast<double>(k);
            const double b = static_cast<double>(k - 1) / static_cast<double>(k);
            const double pkm2 = pkm1;
            pkm1 = pk;
            dpkm1 = dpk;
            pk = a * x * pkm1 - b * pkm2;
            dpk = static_cast<double>(k) * pkm1 + x * dpkm1;
        }
        return {pk, dpk};
    }
};

// Jacobi polynomial P_n^(a,b)(x), normalised by P_n^(a,b)(1) = binomial(n+a, n).
// The integer coefficients are formed exactly in 64-bit arithmetic before they
// meet x or the division.
struct JacobiP {
    double operator()(std::uint64_t n, unsigned a, unsigned b, double x) const {
        if (n == 0) return 1.0;
        const std::int64_t ia = a;
        const std::int64_t ib = b;
        double pkm1 = 1.0;
        double pk = static_cast<double>(ia + 1) + static_cast<double>(ia + ib + 2) * (x - 1.0) * 0.5;
        for (std::uint64_t kk = 2; kk <= n; ++kk) {
            const auto k = static_cast<std::int64_t>(kk);
            const std::int64_t c = 2 * k + ia + ib;
            const auto d = static_cast<double>(2 * k * (k + ia + ib) * (c - 2));
            const auto c0 = static_cast<double>((ia - ib) * (ia + ib) * (c - 1));
            const auto c1 = static_cast<double>((c - 1) * (c - 2) * c);
            const auto c2 = static_cast<double>(2 * (k + ia - 1) * (k + ib - 1) * c);
            const double pkm2 = pkm1;
            pkm1 = pk;
            pk = (c0 + c1 * x) / d * pkm1 - c2 / d * pkm2;
        }
        return pk;
    }
};

// Integrated Legendre polynomial L_n(x) = integral of P_{n-1} from -1 to x
// (vanishing at both ends) and its derivative P_{n-1}(x); orders n >= 2.
struct IntegratedLegendreP {
    std::pair<double, double> operator()(std::uint64_t n, double x) const {
        if (n < 2) throw std::runtime_error("kalvo::math::IntegratedLegendreP::operator():Not be used for order < 2!");
        const auto p = detail_::legendreUpTo_(n, x, 1.0);
        return {(p.pn - p.pnm2) / static_cast<double>(2 * n - 1), p.pnm1};
    }
};

// Scaled integrated Legendre polynomial L_n(x, t) = t^n L_n(x/t), extended to
// t = 0, with dL/dx = P_{n-1}(x, t) and dL/dt = -t P_{n-2}(x, t); orders n >= 2.
// With x = l_b - l_a and t = l_a + l_b it vanishes where l_a or l_b does.
struct ScaledIntegratedLegendreP {
    std::tuple<double, double, double> operator()(std::uint64_t n, double x, double t) const {
        if (n < 2)
            throw std::runtime_error("kalvo::math::ScaledIntegratedLegendreP::operator():Not be used for order < 2!");
        const double s = t * t;
        const auto p = detail_::legendreUpTo_(n, x, s);
        return {(p.pn - p.pnm2 * s) / static_cast<double>(2 * n - 1), p.pnm1, -t * p.pnm2};
    }
};

} // namespace kalvo::math
