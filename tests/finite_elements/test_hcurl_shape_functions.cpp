/*
 * Checks the vector-valued H(curl) basis on the reference triangle and square: curls against
 * central differences, tangential traces on the edges, closed formulas at low order, block sizes
 * and error messages. Values are stored as two blocks, the x components of all functions followed
 * by the y components, and curls as one block; within a block the index is function * n + point.
 * There are no vertex functions: p functions per edge come first, then the face functions. Normal
 * components may differ between neighbours, so the trace tests project on the edge tangent or pick
 * the tangential component.
 */
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/legendre.hpp"
#include "shape_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvo::sfun::HCurlBasis;
using kalvo::sfun::QUAD;
using kalvo::sfun::TRIA;
using namespace shape_test;

// The triangle uses the first three corners, the square all four.
const std::array<std::array<double, 2>, 4> kCorners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
const std::array<std::array<std::size_t, 2>, 4> kSquareEdges{{{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
// The fourth entry pads the table to the square's length; the triangle has ne = 3, so the loop
// over edges stops before it.
const std::array<std::array<std::size_t, 2>, 4> kTriangleEdges{{{0, 1}, {1, 2}, {2, 0}, {0, 0}}};

double legendre(std::uint64_t i, double s) { return kalvo::math::LegendreP{}(i, s).first; }

template <std::uint8_t RT>
struct Shape {
    static constexpr std::uint8_t rt = RT;
    // Number of edges, and so the first edge index that must be refused.
    static constexpr std::size_t ne = RT == TRIA ? 3 : 4;
    static std::array<std::size_t, 2> edge(std::size_t e) { return RT == TRIA ? kTriangleEdges[e] : kSquareEdges[e]; }
};
template <class S>
class HCurlShapes : public ::testing::Test {};
using BothShapes = ::testing::Types<Shape<TRIA>, Shape<QUAD>>;
TYPED_TEST_SUITE(HCurlShapes, BothShapes);

// The scalar curl is built from differences of both components: fd[0] holds x differences and
// fd[1] y differences, each over the two value blocks, so block + i reaches the y component of
// entry i.
TYPED_TEST(HCurlShapes, CurlsMatchCentralDifferences) {
    constexpr auto RT = TypeParam::rt;
    const std::size_t n = 25;
    const auto pts = randomInteriorPoints(RT, n, 11u + RT);
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const HCurlBasis<RT> basis(p);
        const std::size_t block = basis.numFunctions() * n;
        const auto curl = evalDerivatives(basis, pts, 1);
        const auto fd = finiteDifferences(basis, pts, 2);
        for (std::size_t i = 0; i < block; ++i) {
            // dv_y/dx - dv_x/dy; tolerance: truncation of the difference formula.
            const double expected = fd[0][block + i] - fd[1][i];
            EXPECT_NEAR(curl[i], expected, 1e-8 * (1 + std::abs(curl[i]))) << "p=" << p << " entry " << i;
        }
    }
}

// Along every edge (tangent = second vertex minus first, parameter t), the
// tangential component of edge function i of that edge is P_i(2t - 1); every
// other edge and face function has no tangential component there. The trace
// depends only on t, so elements of either shape sharing an edge agree on it;
// traversed backwards it changes by (-1)^(i+1).
TYPED_TEST(HCurlShapes, TangentialTracesAreLegendreAndOtherFunctionsHaveNone) {
    constexpr auto RT = TypeParam::rt;
    const std::vector<double> t{0.0, 0.1, 0.3, 0.5, 0.77, 1.0};
    const std::size_t n = t.size();
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const HCurlBasis<RT> basis(p);
        const std::size_t F = basis.numFunctions();
        for (std::size_t e = 0; e < TypeParam::ne; ++e) {
            const auto a = kCorners[TypeParam::edge(e)[0]];
            const auto b = kCorners[TypeParam::edge(e)[1]];
            // Not normalised, so the trace is P_i without a length factor. On the triangle's edge
            // 2 the tangent is (-1, -1), and the lowest function (-y, x - 1) gives y + 1 - x = 1
            // there, because x = y.
            const std::array<double, 2> tangent{b[0] - a[0], b[1] - a[1]};
            const auto val = evalValues(basis, segmentPoints(a, b, t), 2);
            // The same edge from its other end: point k lies at parameter 1 - t[k].
            const auto rev = evalValues(basis, segmentPoints(b, a, t), 2);
            for (std::size_t f = 0; f < F; ++f)
                for (std::size_t k = 0; k < n; ++k) {
                    // The y component of a function sits F functions behind its x component.
                    const double tangential = val[f * n + k] * tangent[0] + val[(F + f) * n + k] * tangent[1];
                    const bool own = f >= e * p && f < (e + 1) * p;
                    // Wraps around for f < e * p, so i has a meaning only when own is true; both
                    // uses below depend on that check.
                    const std::size_t i = f - e * p;
                    const double expected = own ? legendre(i, 2 * t[k] - 1) : 0.0;
                    EXPECT_NEAR(tangential, expected, 1e-14) << "p=" << p << " edge " << e << " f=" << f << " t=" << t[k];
                    if (own) {
                        // The minus sign is the reversed tangent. Together with P_i(-s) = (-1)^i
                        // P_i(s), a constant trace (i = 0) changes sign and a linear one (i = 1)
                        // keeps it.
                        const double backwards = -(rev[f * n + k] * tangent[0] + rev[(F + f) * n + k] * tangent[1]);
                        EXPECT_NEAR(backwards, (i % 2 ? 1.0 : -1.0) * tangential, 1e-14);
                    }
                }
        }
    }
}

// The tangential component is x on the bottom edge and y on the right one, hence two point lists.
// Normal components are left out because they differ: at p = 1 function 0 has x - 1 on the
// triangle's bottom edge and 0 on the square's.
TEST(HCurlShapes, TriangleAndSquareTracesAgreeOnTheirCommonEdges) {
    // Triangle edges 0 (y = 0) and 1 (x = 1) are the square's edges 0 and 1.
    std::vector<double> bottom, right;
    for (double s : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        bottom.insert(bottom.end(), {s, 0.0});
        right.insert(right.end(), {1.0, s});
    }
    const std::size_t n = 5;
    for (std::uint64_t p = 1; p <= 5; ++p) {
        const HCurlBasis<TRIA> tri(p);
        const HCurlBasis<QUAD> quad(p);
        // The shapes have different function counts, so each needs its own offset to the y block:
        // 3 and 4 at p = 1.
        const std::size_t ft = tri.numFunctions(), fq = quad.numFunctions();
        const auto tb = evalValues(tri, bottom, 2), qb = evalValues(quad, bottom, 2);
        const auto tr = evalValues(tri, right, 2), qr = evalValues(quad, right, 2);
        // With no vertex functions to shift the numbering, indices 0 to 2p - 1 are edges 0 and 1
        // in both shapes.
        for (std::size_t j = 0; j < 2 * p; ++j)
            for (std::size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(tb[j * n + k], qb[j * n + k], 1e-14);                     // x component on y = 0
                EXPECT_NEAR(tr[(ft + j) * n + k], qr[(fq + j) * n + k], 1e-14);       // y component on x = 1
            }
    }
}

TEST(HCurlTriangle, LowestOrderIsWhitney) {
    const std::vector<double> pts{0.6, 0.2, 0.9, 0.85};
    const HCurlBasis<TRIA> basis(1);
    ASSERT_EQ(basis.numFunctions(), 3u);
    const auto val = evalValues(basis, pts, 2);
    const auto curl = evalDerivatives(basis, pts, 1);
    for (std::size_t k = 0; k < 2; ++k) {
        const double x = pts[2 * k], y = pts[2 * k + 1];
        // Row f belongs to edge f and has the form la grad lb - lb grad la, with the coordinates 1
        // - x, x - y and y. For edge 0 this is (1 - x)(1, -1) + (x - y)(1, 0) = (1 - y, x - 1).
        const std::array<std::array<double, 2>, 3> w{{{1 - y, x - 1}, {-y, x}, {-y, x - 1}}};
        for (std::size_t f = 0; f < 3; ++f) {
            EXPECT_DOUBLE_EQ(val[f * 2 + k], w[f][0]);
            EXPECT_DOUBLE_EQ(val[(3 + f) * 2 + k], w[f][1]);
            // Each function is linear with d(v_y)/dx = 1 and d(v_x)/dy = -1, so the curl is 2 at
            // both points.
            EXPECT_EQ(curl[f * 2 + k], 2.0);
        }
    }
}

TEST(HCurlSquare, LowestOrderFunctions) {
    const std::vector<double> pts{0.25, 0.7};
    const double x = 0.25, y = 0.7;
    const HCurlBasis<QUAD> basis(1);
    ASSERT_EQ(basis.numFunctions(), 4u);
    const auto val = evalValues(basis, pts, 2);
    const auto curl = evalDerivatives(basis, pts, 1);
    // Four x components, then four y components. Each function has one nonzero component, linear
    // in the other coordinate, so its curl is 1; for the bottom edge it is -d(1 - y)/dy.
    const std::vector<double> expected{1 - y, 0, -y, 0, 0, x, 0, -(1 - x)};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(val[i], expected[i]);
    EXPECT_EQ(curl, std::vector<double>(4, 1.0));
}

TEST(HCurlTriangle, FaceFunctionsInLoopOrder) {
    // p = 3: (i, j) = (0,0), (0,1), (1,0), each giving W01 y u then W02 l1 u with
    // u = P_i(2x - y - 1) P_j(x + y - 1).
    const std::vector<double> pts{0.6, 0.3, 0.8, 0.1};
    const HCurlBasis<TRIA> basis(3);
    const std::size_t F = basis.numFunctions(), n = 2;
    // p * (p + 2) = 15: nine edge functions, then three pairs of face functions from index 9.
    ASSERT_EQ(F, 15u);
    const auto val = evalValues(basis, pts, 2);
    for (std::size_t k = 0; k < n; ++k) {
        const double x = pts[2 * k], y = pts[2 * k + 1];
        const double l1 = x - y;
        // The factors of the three pairs in order. At (0.6, 0.3) both linear ones are -0.1; the
        // second point, with -0.1 and 0.5, is what tells their order apart.
        const std::array<double, 3> u{1.0, x + y - 1, 2 * x - y - 1};
        for (std::size_t m = 0; m < 3; ++m) {
            const std::size_t f = 9 + 2 * m;
            // The first of each pair is W01 = (1 - y, x - 1) times y * u, the second W02 = (y, 1 -
            // x) times l1 * u.
            EXPECT_NEAR(val[f * n + k], (1 - y) * y * u[m], 1e-15);
            EXPECT_NEAR(val[(F + f) * n + k], (x - 1) * y * u[m], 1e-15);
            EXPECT_NEAR(val[(f + 1) * n + k], y * l1 * u[m], 1e-15);
            EXPECT_NEAR(val[(F + f + 1) * n + k], (1 - x) * l1 * u[m], 1e-15);
        }
    }
}

TEST(HCurlSquare, FaceFunctionsInLoopOrder) {
    // p = 3: i = 0..2 outer, j = 0..1 inner; function 2(2i + j) is
    // (P_i(2x-1) y(1-y) Q_j(2y-1), 0), the next (0, P_i(2y-1) x(1-x) Q_j(2x-1)),
    // with Q_0 = 1 and Q_1(s) = 2s.
    const std::vector<double> pts{0.3, 0.8, 0.65, 0.45};
    const HCurlBasis<QUAD> basis(3);
    const std::size_t F = basis.numFunctions(), n = 2;
    // 2 * p * (p + 1) = 24, of which the first 12 belong to the four edges.
    ASSERT_EQ(F, 24u);
    const auto val = evalValues(basis, pts, 2);
    const auto Q = [](std::size_t j, double s) { return j == 0 ? 1.0 : 2 * s; };
    for (std::size_t k = 0; k < n; ++k) {
        const double x = pts[2 * k], y = pts[2 * k + 1];
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 2; ++j) {
                // Two functions per (i, j): for i = 1, j = 1 they are 12 + 2 * 3 = 18 and 19.
                const std::size_t f = 12 + 2 * (2 * i + j);
                // The factor y * (1 - y) removes the x component on the edges y = 0 and y = 1, and
                // the other two edges have y as tangent, so this function has no tangential trace
                // on the boundary.
                EXPECT_NEAR(val[f * n + k], legendre(i, 2 * x - 1) * y * (1 - y) * Q(j, 2 * y - 1), 1e-15);
                // One component of each function is identically zero, so it is compared without
                // tolerance.
                EXPECT_EQ(val[(F + f) * n + k], 0.0);
                EXPECT_EQ(val[(f + 1) * n + k], 0.0);
                EXPECT_NEAR(val[(F + f + 1) * n + k], legendre(i, 2 * y - 1) * x * (1 - x) * Q(j, 2 * x - 1), 1e-15);
            }
    }
}

TYPED_TEST(HCurlShapes, ValueFormsOverwriteTheUnusedComponent) {
    constexpr auto RT = TypeParam::rt;
    const auto pts = randomInteriorPoints(RT, 4, 5);
    const HCurlBasis<RT> basis(3);
    const std::size_t total = 2 * basis.numFunctions() * 4;
    // NaN marks entries that were not written. A function with a zero component, as on the square,
    // must still store that zero, or the NaN would survive.
    std::vector<double> out(total + 5, std::numeric_limits<double>::quiet_NaN());
    // The return value is the length of one block although two are written; the five extra entries
    // must stay untouched.
    EXPECT_EQ(basis.values(span(pts), view(out)), total / 2);
    for (std::size_t i = 0; i < total; ++i) EXPECT_FALSE(std::isnan(out[i])) << i;
    for (std::size_t i = total; i < out.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
}

TYPED_TEST(HCurlShapes, FunctionCountsPerSubEntity) {
    constexpr auto RT = TypeParam::rt;
    const auto pts = randomInteriorPoints(RT, 3, 2);
    std::vector<double> a(1000), b(1000);
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const kalvo::sfun::P1::JacobiGenerator<RT> g(p);
        for (std::size_t e = 0; e < TypeParam::ne; ++e) {
            // With two outputs the generator writes the components of the values, with one the
            // curl; both return functions times the three points.
            EXPECT_EQ(g.edge_(e, span(pts), a.data(), b.data()), 3 * p);
            EXPECT_EQ(g.edge_(e, span(pts), a.data()), 3 * p);
        }
        // Zero at p = 1. With p functions per edge the totals become 3p + p(p - 1) = p(p + 2) on
        // the triangle and 4p + 2p(p - 1) = 2p(p + 1) on the square.
        const std::size_t face = (RT == TRIA ? 1 : 2) * p * (p - 1);
        EXPECT_EQ(g.face_(span(pts), a.data(), b.data()), 3 * face);
        EXPECT_EQ(g.face_(span(pts), a.data()), 3 * face);
        EXPECT_EQ(HCurlBasis<RT>(p).numFunctions(), RT == TRIA ? p * (p + 2) : 2 * p * (p + 1));
    }
    EXPECT_EQ(HCurlBasis<RT>(2).numFunctions(), RT == TRIA ? 8u : 12u);
}

TYPED_TEST(HCurlShapes, UnknownEdgesAreRefused) {
    constexpr auto RT = TypeParam::rt;
    const kalvo::sfun::P1::JacobiGenerator<RT> g(2);
    const std::vector<double> pts{0.5, 0.25};
    std::vector<double> a(8), b(8);
    const std::size_t bad = TypeParam::ne;
    // The text is compared in full, so a change to the generator's wording has to be repeated
    // here.
    const std::string message = std::string("(EE) P1::JacobiGenerator<") + (RT == TRIA ? "TRIA" : "QUAD") +
                                ">::edge_ called forinvalid subentity = " + std::to_string(bad);
    // Both forms must refuse the index; ADD_FAILURE is reached only if the call returns normally.
    try {
        g.edge_(bad, span(pts), a.data(), b.data());
        ADD_FAILURE() << "value form accepted edge " << bad;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    try {
        g.edge_(bad, span(pts), a.data());
        ADD_FAILURE() << "curl form accepted edge " << bad;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace
