/*
 * Checks the mean-free L2 shape functions on the reference triangle and the unit square. Points
 * travel as flat x, y pairs, and values come back one function after another, so function k at
 * point j of n sits at k * n + j. The small helpers wrap vectors for the generator and evaluate
 * it. The tests compare the results with hand-written formulas, quadrature integrals and H1
 * functions, then confirm that the basis frame, the function pointer and the shape function list
 * deliver the same numbers.
 */
#include "finite_elements/l2_shape_functions.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "quadrature/gauss_rules.hpp"
#include "quadrature/simplex_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kalvo::sfun::L2Basis;
using kalvo::sfun::Points;
using kalvo::sfun::QUAD;
using kalvo::sfun::TRIA;
using kalvo::sfun::L2::L2LegendreGenerator;

// Points holds a pointer and a length, so the vector must outlive the call that receives the
// result.
Points span(const std::vector<double>& p) { return {p.data(), p.size()}; }
// Presents the whole buffer as a single column, which leaves the tests free to index it flat.
kalvo::sfun::Output view(std::vector<double>& v) { return {v.data(), v.size(), v.size(), 1}; }

// Sizes the buffer as functions times points and requires the generator to report that many
// entries. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
std::vector<double> l2Values(const L2LegendreGenerator& g, const std::vector<double>& pts) {
    std::vector<double> out(g.numFunctions() * (pts.size() / 2));
    EXPECT_EQ(g.values(span(pts), view(out)), out.size());
    return out;
}

const char* shapeName(std::uint8_t shape) { return shape == TRIA ? "triangle" : "quadrilateral"; }

TEST(L2ShapeFunctions, OrderZeroIsTheConstantOfUnitIntegral) {
    const std::vector<double> pts{0.2, 0.1, 0.9, 0.5, 0.5, 0.5};
    for (std::uint8_t shape : {TRIA, QUAD}) {
        SCOPED_TRACE(shapeName(shape));
        const L2LegendreGenerator g(0, shape);
        EXPECT_EQ(g.numFunctions(), 1u);
        // Order 0 stores no means at all, whereas higher orders keep one entry per function.
        EXPECT_TRUE(g.means().empty());
        // The constant is one over the element area: 1 / 0.5 = 2 on the triangle and 1 / 1 = 1 on
        // the square.
        const double c = shape == TRIA ? 2.0 : 1.0;
        EXPECT_THAT(l2Values(g, pts), testing::ElementsAre(c, c, c));
        // Times the element area 1/2 or 1: integral 1.
        EXPECT_DOUBLE_EQ(c * (shape == TRIA ? 0.5 : 1.0), 1.0);
    }
}

TEST(L2ShapeFunctions, OrderOneFunctions) {
    const std::vector<double> pts{0.3, 0.1, 0.8, 0.6, 0.55, 0.2};
    const auto t = l2Values(L2LegendreGenerator(1, TRIA), pts);
    const auto q = l2Values(L2LegendreGenerator(1, QUAD), pts);
    for (std::size_t j = 0; j < 3; ++j) {
        const double x = pts[2 * j], y = pts[2 * j + 1];
        // The vertex functions x - y and y have mean 1/3 on the triangle; doubled and shifted they
        // become 2(x - y) - 2/3 and 2y - 2/3. The constant 2 takes the place of the remaining
        // vertex function. At (0.3, 0.1) the second entry is 0.4 - 2/3.
        const std::vector<double> tExact{2.0, 2 * x - 2 * y - 2.0 / 3.0, 2 * y - 2.0 / 3.0};
        // The bilinear vertex functions are not scaled, just lowered by their mean 1/4: x(1 - y)
        // at (0.3, 0.1) gives 0.27 - 0.25 = 0.02.
        const std::vector<double> qExact{1.0, x * (1 - y) - 0.25, x * y - 0.25, (1 - x) * y - 0.25};
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(t[k * 3 + j], tExact[k], 1e-15) << k;
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(q[k * 3 + j], qExact[k], 1e-15) << k;
    }
}

// The first function is the order-0 constant; all others integrate to 0 over
// the element. The rules checked with are of order 2p + 2, not the generator's
// own rule of order p. Tolerance:
// sums of up to ~100 products of magnitude <= 10 in double.
TEST(L2ShapeFunctions, AllButTheFirstFunctionAreMeanFree) {
    // The upper limit 14 is the largest order requested below, 2 * 6 + 2 at p = 6.
    const auto triangleRules = kalvo::quad::makeTriangleRuleSet(1, 14);
    const auto squareRules = kalvo::quad::makeSquareRuleSet(1, 14);
    for (std::uint8_t shape : {TRIA, QUAD})
        for (std::uint64_t p = 0; p <= 6; ++p) {
            SCOPED_TRACE(std::string(shapeName(shape)) + " order " + std::to_string(p));
            const L2LegendreGenerator g(p, shape);
            const auto rule = (shape == TRIA ? triangleRules : squareRules).getRule(2 * p + 2);
            const std::vector<double> pts(rule.points, rule.points + 2 * rule.numPoints);
            const auto v = l2Values(g, pts);
            const std::size_t m = rule.numPoints;
            for (std::size_t k = 0; k < g.numFunctions(); ++k) {
                double integral = 0;
                // Column k starts at k * m, so this is the weighted sum of function k over the m
                // quadrature points.
                for (std::size_t q = 0; q < m; ++q) integral += rule.weights[q] * v[k * m + q];
                EXPECT_NEAR(integral, k == 0 ? 1.0 : 0.0, 1e-13) << "function " << k;
            }
            for (std::size_t q = 0; q < m; ++q) EXPECT_DOUBLE_EQ(v[q], shape == TRIA ? 2.0 : 1.0);
        }
}

// Behind the vertex functions every L2 function is its H1 function shifted by
// a constant, the H1 function's mean.
TEST(L2ShapeFunctions, EdgeAndFaceFunctionsAreTheH1FunctionsLessTheirMeans) {
    // Every point has y < x, so the same list lies in both the triangle and the square.
    const std::vector<double> pts{0.3, 0.1, 0.8, 0.6, 0.55, 0.2, 0.9, 0.85};
    const std::size_t n = 4;
    for (std::uint8_t shape : {TRIA, QUAD})
        for (std::uint64_t p = 1; p <= 5; ++p) {
            SCOPED_TRACE(std::string(shapeName(shape)) + " order " + std::to_string(p));
            const L2LegendreGenerator g(p, shape);
            const auto v = l2Values(g, pts);
            std::vector<double> h(v.size());
            if (shape == TRIA) kalvo::sfun::H1Basis<TRIA>(p).values(span(pts), view(h));
            else kalvo::sfun::H1Basis<QUAD>(p).values(span(pts), view(h));
            // Comparison starts behind the vertex functions, because those are replaced by the
            // constant or, on the triangle, also scaled by 2 and so differ by more than a shift.
            const std::size_t nv = shape == TRIA ? 3 : 4;
            ASSERT_EQ(g.means().size(), g.numFunctions());
            // The leading constant is not shifted, hence its stored mean is 0.
            EXPECT_EQ(g.means()[0], 0.0);
            // At p = 1 there are just 3 or 4 functions, so this loop has nothing to visit.
            for (std::size_t k = nv; k < g.numFunctions(); ++k)
                for (std::size_t j = 0; j < n; ++j)
                    EXPECT_NEAR(v[k * n + j], h[k * n + j] - g.means()[k], 1e-14) << k << " " << j;
        }
}

// The means are exact integrals. Square: the edge-0 function
// L_2(2x-1)(1-y) = 2(x^2 - x)(1 - y) has mean 2 * (-1/6) * (1/2) = -1/6, the face
// function L_2(2x-1) L_2(2y-1) = 4(x^2 - x)(y^2 - y) has mean 4/36. Triangle:
// every edge function L_2(l_b - l_a, l_a + l_b) = -2 l_a l_b integrates to
// -2/24 over the area 1/2, mean -1/6.
TEST(L2ShapeFunctions, MeansOfKnownFunctions) {
    const L2LegendreGenerator q(2, QUAD);
    ASSERT_EQ(q.means().size(), 9u);
    // Four vertex functions come first, so index 4 is the function of edge 0; four edges later,
    // index 8 is the single face function.
    EXPECT_NEAR(q.means()[4], -1.0 / 6.0, 1e-15);
    EXPECT_NEAR(q.means()[8], 1.0 / 9.0, 1e-15);
    const L2LegendreGenerator t(2, TRIA);
    ASSERT_EQ(t.means().size(), 6u);
    // At order 2 the triangle has three edge functions behind its three vertices and no face
    // function.
    for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(t.means()[k], -1.0 / 6.0, 1e-15) << k;
}

TEST(L2ShapeFunctions, AnEmptyPointListWritesNothing) {
    // The view handed over is not empty, so a generator that cleared its output before looking at
    // the points would be caught.
    std::vector<double> sentinel(3, 5.0);
    for (std::uint8_t shape : {TRIA, QUAD})
        for (std::uint64_t p : {0u, 2u}) {
            const L2LegendreGenerator g(p, shape);
            EXPECT_EQ(g.values({}, view(sentinel)), 0u);
        }
    EXPECT_THAT(sentinel, testing::Each(5.0));
}

TEST(L2ShapeFunctions, BasisFrameAcceptsOrderZeroAndEvaluatesTheGenerator) {
    const L2Basis<TRIA> t0(0);
    const L2Basis<QUAD> q0(0);
    EXPECT_EQ(t0.numFunctions(), 1u);
    EXPECT_EQ(q0.numFunctions(), 1u);
    EXPECT_EQ(t0.generator().referenceType(), TRIA);
    EXPECT_EQ(q0.generator().referenceType(), QUAD);

    const std::vector<double> pts{0.7, 0.3, 0.4, 0.2};
    const L2Basis<QUAD> q3(3);
    EXPECT_EQ(q3.numFunctions(), 16u);
    // Two points times 16 functions give 32 entries.
    std::vector<double> viaFrame(32), viaPointer(32);
    EXPECT_EQ(q3.values(span(pts), view(viaFrame)), 32u);
    const kalvo::sfun::SubEntityBlockFn<L2Basis<QUAD>> fn = &kalvo::sfun::l2Values<QUAD>;
    EXPECT_EQ(fn(q3, 0, span(pts), view(viaPointer)), 32u);
    // Exact equality, without a tolerance, demands that each route yields bit-for-bit the same
    // arithmetic.
    EXPECT_EQ(viaFrame, l2Values(q3.generator(), pts));
    EXPECT_EQ(viaPointer, viaFrame);
}

TEST(L2ShapeFunctions, ShapeFunctionListWritesValuesAndNoDerivatives) {
    using Pair = std::tuple<L2Basis<TRIA>, L2Basis<QUAD>>;
    const Pair pair(2, 2);
    const std::vector<double> pts{0.7, 0.3, 0.4, 0.2};
    const auto values = kalvo::fe::ShapeFunList<2, 3>::BasisFunction_<TRIA>::invoke(false, pair);
    const auto derivatives = kalvo::fe::ShapeFunList<2, 3>::BasisFunction_<TRIA>::invoke(true, pair);
    // Six order-2 triangle functions at two points fill 12 entries.
    std::vector<double> out(12, -1.0);
    // This call must precede the values call: the -1 markers show that nothing was written, and
    // they are gone once values are stored.
    derivatives(span(pts), view(out));
    EXPECT_THAT(out, testing::Each(-1.0));
    values(span(pts), view(out));
    EXPECT_EQ(out, l2Values(std::get<0>(pair).generator(), pts));
}

} // namespace
