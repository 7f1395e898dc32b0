/*
 * Computes Gauss-Legendre rules on a line and builds from them the rule families for the square,
 * hexahedron and pyramid. Newton's iteration gives the roots, gaussLegendre maps them to an
 * interval, and makeGaussRuleSet stores one rule per point count. The other builders size their
 * set from the order range first, then fill rule after rule from tensor products of line rules.
 * Those line rules are views into a local family, which has to stay alive until the copying is
 * done.
 */
#include "quadrature/gauss_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "quadrature/tensor_product_rule.hpp"

namespace kalvo::quad {

namespace detail_ {

void legendreRoot(std::uint64_t n, std::uint64_t i, unsigned maxIterations, double& root, double& derivative) {
    const double eps = std::numeric_limits<double>::epsilon();
    // Starts close to root i, so that Newton settles on this one and not on a neighbour: n = 2, i
    // = 0 gives cos(0.3 pi) = 0.588 for the root 0.577.
    double c = std::cos(std::numbers::pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
    for (unsigned iteration = 0; iteration < maxIterations; ++iteration) {
        double p = 1.0, pPrev = 0.0;
        // Three-term recurrence; afterwards p holds P_n(c) and pPrev holds P_(n-1)(c), and the
        // derivative is formed from both.
        for (std::uint64_t k = 0; k < n; ++k) {
            const double kd = static_cast<double>(k);
            const double next = ((2.0 * kd + 1.0) * c * p - kd * pPrev) / (kd + 1.0);
            pPrev = p;
            p = next;
        }
        const double dp = static_cast<double>(n) * (c * p - pPrev) / (c * c - 1.0);
        const double d = c - p / dp;
        if (!(std::abs(d - c) > eps)) {
            // Also ends on NaN, which the check below refuses.
            if (!std::isfinite(d) || !std::isfinite(dp)) break;
            root = d;
            // Evaluated at c, which is within eps of the returned root.
            derivative = dp;
            return;
        }
        c = d;
    }
    // Without a cap, an iterate that keeps hopping between neighbouring values
    // a few units in the last place apart would loop forever.
    throw std::runtime_error("gaussLegendre: Newton iteration for root " + std::to_string(i) + " of the " +
                             std::to_string(n) + "-point rule did not converge");
}

} // namespace detail_

void gaussLegendre(double a, double b, std::uint64_t n, double* x, double* w) {
    // Converges in a handful of steps from the initial guess; the cap only
    // guards against a stagnating iteration.
    constexpr unsigned maxIterations = 100;
    const double m = 0.5 * (a + b), h = 0.5 * (b - a);
    // The roots are symmetric about 0, so half of them suffice. For odd n the last pass has i == n
    // - 1 - i and writes the middle point twice; n = 0 writes nothing.
    for (std::uint64_t i = 0; i < (n + 1) / 2; ++i) {
        double d = 0.0, dp = 0.0;
        detail_::legendreRoot(n, i, maxIterations, d, dp);
        // Root 0 is the largest, so subtracting it puts the lowest point first.
        x[i] = m - d * h;
        x[n - 1 - i] = m + d * h;
        w[i] = w[n - 1 - i] = 2.0 * h / ((1.0 - d * d) * dp * dp);
    }
}

RuleCounts gaussPointCounts(std::uint64_t a, std::uint64_t b) {
    RuleCounts counts;
    // Integer division: orders 2 to 5 give n = 2 and 3 with orders 3 and 5, so the last rule
    // reaches b.
    for (std::uint64_t n = a / 2 + 1; n <= b / 2 + 1; ++n) {
        counts.pointCounts.push_back(n);
        counts.orders.push_back(2 * n - 1);
    }
    return counts;
}

QuadratureRuleSet<1> makeGaussRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<1> set(gaussPointCounts(a, b));
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t n = set.ruleSize(r);
        double* x = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        if (n == 1) {
            x[0] = 0.5;
            w[0] = 1.0;
        } else if (n == 2) {
            const double s = 0.5 / std::sqrt(3.0);
            x[0] = 0.5 - s;
            x[1] = 0.5 + s;
            w[0] = w[1] = 0.5;
        } else {
            std::vector<double> xs(n, 0.0), ws(n, 0.0);
            gaussLegendre(0.0, 1.0, n, xs.data(), ws.data());
            std::copy(xs.begin(), xs.end(), x);
            std::copy(ws.begin(), ws.end(), w);
        }
    }
    return set;
}

namespace {

using Line = QuadratureInterface<1>;
using SquareProduct = fe::TensorProductRule<Line, Line>;
using CubeProduct = fe::TensorProductRule<SquareProduct, Line>;

template <std::size_t D, class Rule>
void copyRule(const Rule& rule, QuadratureRuleSet<D>& set, std::size_t r) {
    std::copy(rule.points, rule.points + rule.numPoints * D, set.rulePoints(r));
    std::copy(rule.weights, rule.weights + rule.numPoints, set.ruleWeights(r));
}

RuleCounts scaledGaussCounts(std::uint64_t a, std::uint64_t b, std::uint64_t (*count)(std::uint64_t)) {
    RuleCounts counts = gaussPointCounts(a, b);
    // Only the sizes change; the orders stay those of the line rule used in each direction.
    for (auto& n : counts.pointCounts) n = count(n);
    return counts;
}

} // namespace

QuadratureRuleSet<2> makeSquareRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<2> set(scaledGaussCounts(a, b, [](std::uint64_t n) { return n * n; }));
    const QuadratureRuleSet<1> gauss = makeGaussRuleSet(a, b);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        // Both sets come from the same a and b, so index r means the same n in each.
        const Line g = gauss.ruleAt(r);
        const SquareProduct product(g, g);
        copyRule(product, set, r);
    }
    return set;
}

QuadratureRuleSet<3> makeHexahedronRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<3> set(scaledGaussCounts(a, b, [](std::uint64_t n) { return n * n * n; }));
    const QuadratureRuleSet<1> gauss = makeGaussRuleSet(a, b);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const Line g = gauss.ruleAt(r);
        const CubeProduct product(SquareProduct(g, g), g);
        copyRule(product, set, r);
    }
    return set;
}

QuadratureRuleSet<3> makePyramidRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<3> set(scaledGaussCounts(a, b, [](std::uint64_t n) { return n * n * (n + 1); }));
    // One more point along the axis: the collapse adds the factor (1 - t)^2.
    const QuadratureRuleSet<1> gaussN = makeGaussRuleSet(a, b + 1);
    // The axis needs rules up to order 2n + 1, at most b + 3. With a range ending at b, getRule
    // would fall back to a smaller rule and leave trailing entries at 0.
    const QuadratureRuleSet<1> gaussN1 = makeGaussRuleSet(a, b + 3);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t n = a / 2 + 1 + r;
        // These orders select exactly n and n + 1 points: a = b = 2 gives n = 2 and 2 * 2 * 3 = 12
        // points, the size laid out above.
        const Line g = gaussN.getRule(2 * n - 1);
        const Line gt = gaussN1.getRule(2 * n + 1);
        const CubeProduct cube(SquareProduct(g, g), gt);
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        for (std::size_t q = 0; q < cube.numPoints; ++q) {
            const double u = cube.points[3 * q], v = cube.points[3 * q + 1], t = cube.points[3 * q + 2];
            // Shrinks the square at height t towards the apex; the weights then sum to 1/3, the
            // pyramid's volume.
            p[3 * q] = u * (1.0 - t);
            p[3 * q + 1] = v * (1.0 - t);
            p[3 * q + 2] = t;
            w[q] = (1.0 - t) * (1.0 - t) * cube.weights[q];
        }
    }
    return set;
}

} // namespace kalvo::quad
