/*
 * Checks Gauss rules on an interval and the products built from them on squares, cubes and
 * pyramids. Most tests build a family for a range of orders, fetch a rule by order or position,
 * and compare its points and weights with known values or its monomial sums with closed-form
 * integrals. The bounds sit close to rounding level, so a small error in a point or weight shows
 * up. Square and cube rules are tested per variable, but pyramid rules by total degree, because
 * the collapse towards the apex mixes the variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "quadrature/gauss_rules.hpp"
#include "quadrature/tensor_product_rule.hpp"
#include "tests/quadrature/exact_integrals.hpp"

using namespace kalvo::quad;
using kalvo::quad::test::ruleMonomial;

namespace {

// The start value must be a double: with an integer 0, accumulate would cut the running sum to an
// integer at each step.
double sum(const double* w, std::size_t n) { return std::accumulate(w, w + n, 0.0); }

} // namespace

TEST(GaussPointCounts, CountsAndOrdersForAnOrderRange) {
    struct Case {
        std::uint64_t a, b;
        std::vector<std::uint64_t> counts, orders;
    };
    // An n-point rule has order 2n - 1, so order k needs k / 2 + 1 points in integer division.
    // Orders 4 and 5 both need 3, and the range lists that rule once. A range may end above its
    // upper bound: 10 needs 6 points, which have order 11.
    const Case cases[] = {{0, 0, {1}, {1}},
                          {1, 1, {1}, {1}},
                          {4, 5, {3}, {5}},
                          {1, 10, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 7, 9, 11}},
                          {6, 7, {4}, {7}}};
    for (const auto& c : cases) {
        const RuleCounts counts = gaussPointCounts(c.a, c.b);
        EXPECT_EQ(counts.pointCounts, c.counts) << c.a << " " << c.b;
        EXPECT_EQ(counts.orders, c.orders) << c.a << " " << c.b;
    }
}

TEST(GaussLegendre, KnownRulesOnTheUnitInterval) {
    const auto set = makeGaussRuleSet(1, 7);
    const auto r3 = set.getRule(5);
    ASSERT_EQ(r3.numPoints, 3u);
    const double p3[] = {0.1127016653792583, 0.5, 0.8872983346207417};
    const double w3[] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    for (int i = 0; i < 3; ++i) {
        // Doubles between 0.5 and 1 lie about 1.1e-16 apart, so in that half this bound accepts
        // nothing but the same double as the literal.
        EXPECT_NEAR(r3.points[i], p3[i], 1e-16);
        EXPECT_NEAR(r3.weights[i], w3[i], 4e-16);
    }
    const auto r4 = set.getRule(7);
    ASSERT_EQ(r4.numPoints, 4u);
    const double p4[] = {0.06943184420297371, 0.33000947820757187, 0.6699905217924281, 0.9305681557970262};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r4.points[i], p4[i], 1e-16);
    const auto r1 = set.getRule(1);
    EXPECT_EQ(r1.points[0], 0.5);
    EXPECT_EQ(r1.weights[0], 1.0);
    // The family holds orders 1, 3, 5 and 7, so a request for 2 gets the two-point rule of order
    // 3.
    const auto r2 = set.getRule(2);
    EXPECT_EQ(r2.points[0], 0.5 - 0.5 / std::sqrt(3.0));
    EXPECT_EQ(r2.points[1], 0.5 + 0.5 / std::sqrt(3.0));
    EXPECT_EQ(r2.weights[1], 0.5);
}

// The n-point rule integrates x^k exactly for k <= 2n - 1 and no higher;
// values are positive, so 1e-13 relative allows for rounding only.
TEST(GaussLegendre, ExactToDegreeTwoNMinusOne) {
    // Order 80 needs 80 / 2 + 1 = 41 points, so the loop covers rules up to that size and
    // monomials up to degree 81.
    const auto set = makeGaussRuleSet(0, 80);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const auto n = set.ruleSize(r);
        const double* x = set.rulePoints(r);
        const double* w = set.ruleWeights(r);
        for (std::size_t i = 0; i + 1 < n; ++i) ASSERT_LT(x[i], x[i + 1]);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_GT(x[i], 0.0);
            ASSERT_GT(w[i], 0.0);
            EXPECT_NEAR(x[i] + x[n - 1 - i], 1.0, 1e-15);
        }
        for (unsigned k = 0; k <= 2 * n - 1; ++k) {
            const unsigned e[1] = {k};
            const double exact = test::lineMonomial(k);
            EXPECT_NEAR(ruleMonomial<1>(n, x, w, e), exact, 1e-13 * exact) << n << " points, degree " << k;
        }
        // One point gives 1/4 for x^2 instead of 1/3, an error of 1/12. With six points the error
        // for x^12 is about 9e-8, still clear of the 1e-9 bound.
        if (n <= 6) {
            // Not exact one degree higher (the error shrinks too fast to see beyond that).
            const unsigned beyond[1] = {static_cast<unsigned>(2 * n)};
            EXPECT_GT(std::abs(ruleMonomial<1>(n, x, w, beyond) - test::lineMonomial(2 * n)), 1e-9) << n;
        }
    }
}

TEST(GaussLegendre, ScalesToAnyInterval) {
    // On [-1, 3]: integral of x^k is (3^(k+1) - (-1)^(k+1)) / (k + 1).
    for (std::uint64_t n : {1u, 4u, 7u, 12u}) {
        std::vector<double> x(n), w(n);
        gaussLegendre(-1.0, 3.0, n, x.data(), w.data());
        // Symmetry about the midpoint 1 makes the outer points sum to 2; for n = 1 both are the
        // same point.
        EXPECT_NEAR(x.front() + x.back(), 2.0, 1e-14);
        for (unsigned k = 0; k <= 2 * n - 1; ++k) {
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s += w[i] * std::pow(x[i], static_cast<int>(k));
            const double exact = (std::pow(3.0, k + 1) - std::pow(-1.0, k + 1)) / (k + 1);
            EXPECT_NEAR(s, exact, 1e-13 * std::abs(exact)) << n << " " << k;
        }
    }
}

TEST(GaussLegendre, NewtonIterationIsCappedWithAClearFailure) {
    double root = 0.0, derivative = 0.0;
    try {
        // The third argument caps the iterations: one step or none must throw, while 100 are
        // enough for the last call.
        detail_::legendreRoot(9, 2, 1, root, derivative);
        ADD_FAILURE() << "one step cannot settle the root";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gaussLegendre: Newton iteration for root 2 of the 9-point rule did not converge");
    }
    EXPECT_THROW(detail_::legendreRoot(9, 0, 0, root, derivative), std::runtime_error);
    detail_::legendreRoot(9, 0, 100, root, derivative);
    // Root 0 is the largest root on [-1, 1], not yet mapped to the unit interval.
    EXPECT_NEAR(root, 0.9681602395076261, 1e-15);
}

TEST(TensorProductRule, OuterPointsRunSlowest) {
    const double xa[] = {0.1, 0.2}, wa[] = {2.0, 3.0};
    const double xb[] = {0.5, 0.6, 0.7}, wb[] = {5.0, 7.0, 11.0};
    const QuadratureInterface<1> a(2, xa, wa), b(3, xb, wb);
    const fe::TensorProductRule<QuadratureInterface<1>, QuadratureInterface<1>> ab(a, b);
    ASSERT_EQ(ab.numPoints, 6u);
    EXPECT_EQ(ab.points, ab.pointStorage.data());
    // Point (i, j) is stored at 3 i + j, so entry 3 is (0.2, 0.5) with weight 3 * 5 = 15.
    EXPECT_EQ(ab.pointStorage, (std::vector<double>{0.1, 0.5, 0.1, 0.6, 0.1, 0.7, 0.2, 0.5, 0.2, 0.6, 0.2, 0.7}));
    EXPECT_EQ(ab.weightStorage, (std::vector<double>{10.0, 14.0, 22.0, 15.0, 21.0, 33.0}));
    const fe::TensorProductRule<decltype(ab), QuadratureInterface<1>> abc(ab, a);
    ASSERT_EQ(abc.numPoints, 12u);
    // Point 5 = product point 2 of ab with point 1 of a.
    EXPECT_EQ(abc.points[3 * 5 + 0], 0.1);
    EXPECT_EQ(abc.points[3 * 5 + 1], 0.7);
    EXPECT_EQ(abc.points[3 * 5 + 2], 0.2);
    // Weight 2 of ab is 2 * 11 = 22, and point 1 of a has weight 3.
    EXPECT_EQ(abc.weights[5], 22.0 * 3.0);
}

TEST(SquareRules, CountsAndPerVariableExactness) {
    const auto set = makeSquareRuleSet(1, 10);
    EXPECT_EQ(set.weights.sizes, (std::vector<std::size_t>{1, 4, 9, 16, 25, 36}));
    EXPECT_EQ(set.orders, (std::vector<std::uint64_t>{1, 3, 5, 7, 9, 11}));
    const auto r5 = set.getRule(5);
    ASSERT_EQ(r5.numPoints, 9u);
    for (std::size_t q = 0; q < 9; ++q) EXPECT_GT(r5.weights[q], 0.0);
    // x runs slowest.
    EXPECT_EQ(r5.points[0], r5.points[2]);
    // Index 7 is the y of point 3, the first point with the next x, where y starts over.
    EXPECT_EQ(r5.points[1], r5.points[6 + 1]);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const unsigned n = static_cast<unsigned>(r + 1);
        for (unsigned a = 0; a <= 2 * n - 1; ++a)
            for (unsigned b = 0; b <= 2 * n - 1; ++b) {
                const unsigned e[2] = {a, b};
                const double exact = test::lineMonomial(a) * test::lineMonomial(b);
                EXPECT_NEAR(ruleMonomial<2>(set.ruleSize(r), set.rulePoints(r), set.ruleWeights(r), e), exact, 1e-13 * exact)
                    << n << " " << a << " " << b;
            }
    }
}

TEST(HexahedronRules, PerVariableExactnessAndUnitVolume) {
    for (std::uint64_t k : {1u, 2u, 5u, 8u}) {
        const auto set = makeHexahedronRuleSet(k, k);
        // Orders 1, 2, 5 and 8 give 1, 2, 3 and 5 points per direction.
        const unsigned n = static_cast<unsigned>(k / 2 + 1);
        ASSERT_EQ(set.numRules(), 1u);
        const auto rule = set.getRule(k);
        ASSERT_EQ(rule.numPoints, n * n * n);
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 1.0, 4e-15);
        for (unsigned a = 0; a <= 2 * n - 1; ++a)
            for (unsigned b = 0; b <= 2 * n - 1; ++b)
                for (unsigned c = 0; c <= 2 * n - 1; ++c) {
                    const unsigned e[3] = {a, b, c};
                    const double exact = test::lineMonomial(a) * test::lineMonomial(b) * test::lineMonomial(c);
                    EXPECT_NEAR(ruleMonomial<3>(rule.numPoints, rule.points, rule.weights, e), exact, 1e-13 * exact);
                }
    }
    // Point (x_p, x_q, x_r) at (p n + q) n + r.
    const auto cubes = makeHexahedronRuleSet(3, 3);
    const auto lines = makeGaussRuleSet(3, 3);
    const auto rule = cubes.getRule(3);
    const auto line = lines.getRule(3);
    // With n = 2, the choice p = 1, q = 0, r = 1 gives point 5.
    const std::size_t index = (1 * 2 + 0) * 2 + 1;
    EXPECT_EQ(rule.points[3 * index], line.points[1]);
    EXPECT_EQ(rule.points[3 * index + 1], line.points[0]);
    EXPECT_EQ(rule.points[3 * index + 2], line.points[1]);
}

TEST(PyramidRules, OnePointPairForOrderOne) {
    const auto set = makePyramidRuleSet(1, 1);
    const auto rule = set.getRule(1);
    // The base needs one point, but the factor (1 - z)^2 from the collapse raises the degree along
    // z from 1 to 3, which takes two Gauss points.
    ASSERT_EQ(rule.numPoints, 2u);
    const double s = 0.5 / std::sqrt(3.0);
    const double ts[] = {0.5 - s, 0.5 + s};
    for (int q = 0; q < 2; ++q) {
        const double t = ts[q];
        // The base midpoint 0.5 shrinks towards the apex at (0, 0, 1) as t grows.
        EXPECT_NEAR(rule.points[3 * q], 0.5 * (1 - t), 1e-16);
        EXPECT_NEAR(rule.points[3 * q + 1], 0.5 * (1 - t), 1e-16);
        EXPECT_NEAR(rule.points[3 * q + 2], t, 1e-16);
        EXPECT_NEAR(rule.weights[q], (1 - t) * (1 - t) / 2, 1e-16);
    }
}

TEST(PyramidRules, ExactToTheirOrderWithVolumeOneThird) {
    const auto set = makePyramidRuleSet(0, 11);
    EXPECT_EQ(set.orders, (std::vector<std::uint64_t>{1, 3, 5, 7, 9, 11}));
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t n = r + 1;
        const auto rule = set.ruleAt(r);
        ASSERT_EQ(rule.numPoints, n * n * (n + 1));
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 1.0 / 3.0, 1e-15);
        const unsigned k = static_cast<unsigned>(set.orders[r]);
        // Collapsing turns x^a y^b into a factor (1 - z)^(a + b), so the total degree is what
        // counts. With the Jacobian, degree k = 2n - 1 becomes 2n + 1 along z, just what n + 1
        // points integrate exactly.
        for (unsigned a = 0; a <= k; ++a)
            for (unsigned b = 0; a + b <= k; ++b)
                for (unsigned c = 0; a + b + c <= k; ++c) {
                    const unsigned e[3] = {a, b, c};
                    const double exact = test::pyramidMonomial(a, b, c);
                    EXPECT_NEAR(ruleMonomial<3>(rule.numPoints, rule.points, rule.weights, e), exact, 1e-13 * exact)
                        << k << ": " << a << " " << b << " " << c;
                }
    }
}
