/*
 * Checks the scalar hierarchical basis on the reference triangle and square: gradients against
 * central differences, vertex, edge and face functions against closed formulas, function counts,
 * and the errors for bad indices. Most tests evaluate a whole basis through evalValues and
 * evalDerivatives and index the flat result as function * n + point, with the y derivatives in a
 * second block behind the x derivatives. Functions are numbered vertices first, then p - 1 per
 * edge, then the face, and the expected indices rest on that order. Typed tests run one body for
 * both shapes; the last two call the generator directly.
 */
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/legendre.hpp"
#include "shape_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvo::sfun::H1Basis;
using kalvo::sfun::QUAD;
using kalvo::sfun::TRIA;
using namespace shape_test;

// Reference corners and edges (first vertex, second vertex) of both shapes.
const std::array<std::array<double, 2>, 4> kCorners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
// The triangle uses corners 0, 1 and 2, so its third edge runs along the diagonal from (1, 1) back
// to (0, 0); corner (0, 1) belongs to the square alone.
const std::array<std::array<std::size_t, 2>, 3> kTriangleEdges{{{0, 1}, {1, 2}, {2, 0}}};
const std::array<std::array<std::size_t, 2>, 4> kSquareEdges{{{0, 1}, {1, 2}, {2, 3}, {3, 0}}};

// Returns a vector because the two tables differ in length, so the caller can loop over
// edges.size() for either shape.
std::vector<std::array<std::size_t, 2>> edgesOf(std::uint8_t rt) {
    if (rt == TRIA) return {kTriangleEdges.begin(), kTriangleEdges.end()};
    return {kSquareEdges.begin(), kSquareEdges.end()};
}

// Takes the first member of the pair that the functor returns; the edge traces are compared with
// this value.
double integratedLegendre(std::uint64_t i, double s) { return kalvo::math::IntegratedLegendreP{}(i, s).first; }

// Both shapes through one generic body.
template <std::uint8_t RT>
struct Shape {
    static constexpr std::uint8_t rt = RT;
    // Also the number of edges, since both shapes have as many edges as vertices; the generator
    // tests use it for both kinds of index.
    static constexpr std::size_t nv = RT == TRIA ? 3 : 4;
};
template <class S>
class H1Shapes : public ::testing::Test {};
using BothShapes = ::testing::Types<Shape<TRIA>, Shape<QUAD>>;
// Each TYPED_TEST below is compiled and run once per entry of BothShapes and reads its shape
// through TypeParam.
TYPED_TEST_SUITE(H1Shapes, BothShapes);

TYPED_TEST(H1Shapes, GradientsMatchCentralDifferences) {
    constexpr auto RT = TypeParam::rt;
    const auto pts = randomInteriorPoints(RT, 25, 7u + RT);
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const H1Basis<RT> basis(p);
        // Length of one derivative component over 25 points. For p = 2 on the triangle it is 6 *
        // 25 = 150, so grad[0..149] are x derivatives and grad[150..299] y derivatives, while the
        // differences come as separate arrays fd[0] and fd[1].
        const std::size_t block = basis.numFunctions() * 25;
        const auto grad = evalDerivatives(basis, pts, 2);
        const auto fd = finiteDifferences(basis, pts, 1);
        for (std::size_t i = 0; i < block; ++i) {
            // Tolerance: truncation of the difference formula (< 1e-8 for degree <= 6).
            EXPECT_NEAR(grad[i], fd[0][i], 1e-8 * (1 + std::abs(grad[i]))) << "p=" << p << " entry " << i;
            // The factor 1 + |grad| makes the bound absolute for small gradients and relative for
            // large ones.
            EXPECT_NEAR(grad[block + i], fd[1][i], 1e-8 * (1 + std::abs(grad[block + i]))) << "p=" << p << " entry " << i;
        }
    }
}

TYPED_TEST(H1Shapes, VertexFunctionsAreNodalAndSumToOne) {
    constexpr auto RT = TypeParam::rt;
    constexpr std::size_t nv = TypeParam::nv;
    auto pts = randomInteriorPoints(RT, 10, 3);
    // The corners go in last, so corner w has point index n - nv + w: on the triangle n = 13 and
    // corner 0 is point 10.
    for (std::size_t v = 0; v < nv; ++v) pts.insert(pts.end(), kCorners[v].begin(), kCorners[v].end());
    const std::size_t n = pts.size() / 2;
    // Order 4 adds edge and face functions behind the vertex functions; the first nv functions
    // must keep the properties they have at order 1.
    for (std::uint64_t p : {1u, 4u}) {
        const H1Basis<RT> basis(p);
        const auto val = evalValues(basis, pts, 1);
        const auto grad = evalDerivatives(basis, pts, 2);
        const std::size_t block = basis.numFunctions() * n;
        for (std::size_t k = 0; k < n; ++k) {
            double sum = 0, sx = 0, sy = 0;
            for (std::size_t v = 0; v < nv; ++v) {
                sum += val[v * n + k];
                sx += grad[v * n + k];
                sy += grad[block + v * n + k];
            }
            EXPECT_NEAR(sum, 1.0, 1e-15);
            // A sum that is 1 everywhere has zero gradient, so the derivatives of the vertex
            // functions must cancel at each point.
            EXPECT_NEAR(sx, 0.0, 1e-15);
            EXPECT_NEAR(sy, 0.0, 1e-15);
        }
        // Vertex function v is 1 at vertex v and 0 at the others (the corners are the last nv points).
        for (std::size_t v = 0; v < nv; ++v)
            for (std::size_t w = 0; w < nv; ++w) EXPECT_EQ(val[v * n + (n - nv + w)], v == w ? 1.0 : 0.0);
    }
}

// At (x, y) the three functions are 1 - x, x - y and y, which gives 0.3, 0.5 and 0.2 at the first
// point and 0.65, 0.25 and 0.1 at the second. They are linear, so their gradients are constant.
TEST(H1Triangle, VertexFunctionsAreTheBarycentricCoordinates) {
    const std::vector<double> pts{0.7, 0.2, 0.35, 0.1};
    const H1Basis<TRIA> basis(1);
    const auto val = evalValues(basis, pts, 1);
    const auto grad = evalDerivatives(basis, pts, 2);
    const std::vector<double> expectedValues{0.3, 0.65, 0.5, 0.25, 0.2, 0.1};
    // x derivatives first, two points per function: (-1, -1), (1, 1), (0, 0), then the y
    // derivatives. The entries are whole numbers, which allows the exact vector comparison below.
    const std::vector<double> expectedGradients{-1, -1, 1, 1, 0, 0, 0, 0, -1, -1, 1, 1};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(val[i], expectedValues[i], 1e-15);
    EXPECT_EQ(grad, expectedGradients);
}

TEST(H1Square, VertexFunctionsAreBilinear) {
    const double x = 0.3, y = 0.8;
    const std::vector<double> pts{x, y};
    const H1Basis<QUAD> basis(1);
    const auto val = evalValues(basis, pts, 1);
    const auto grad = evalDerivatives(basis, pts, 2);
    // With a single point the index is the function number, in the order of the corners (0, 0),
    // (1, 0), (1, 1), (0, 1).
    const std::vector<double> v{(1 - x) * (1 - y), x * (1 - y), x * y, (1 - x) * y};
    // The four x derivatives, then the four y derivatives; each group sums to zero because the
    // values sum to one.
    const std::vector<double> g{-(1 - y), 1 - y, y, -y, -(1 - x), -x, x, 1 - x};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(val[i], v[i]);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(grad[i], g[i]);
}

// Along every edge, from its first to its second vertex with parameter t, edge
// function k of that edge is L_{k+2}(2t - 1), the vertex functions are 1 - t and
// t at the edge's ends and 0 elsewhere, and every other edge and face function
// vanishes. These traces depend only on t, so two elements of either shape
// sharing an edge in the same direction agree on it; in the opposite direction
// edge function k changes by (-1)^k.
TYPED_TEST(H1Shapes, EdgeTracesAreIntegratedLegendreAndOtherFunctionsVanish) {
    constexpr auto RT = TypeParam::rt;
    constexpr std::size_t nv = TypeParam::nv;
    const std::vector<double> t{0.0, 0.1, 0.25, 0.5, 0.6, 0.9, 1.0};
    const std::size_t n = t.size();
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const H1Basis<RT> basis(p);
        // Functions per edge. At p = 1 this is 0, so the edge range tested below is empty and just
        // the vertex functions remain.
        const std::size_t ne = p - 1;
        const auto edges = edgesOf(RT);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            const auto pts = segmentPoints(kCorners[edges[e][0]], kCorners[edges[e][1]], t);
            const auto val = evalValues(basis, pts, 1);
            for (std::size_t f = 0; f < basis.numFunctions(); ++f)
                for (std::size_t k = 0; k < n; ++k) {
                    double expected = 0.0;
                    if (f < nv) {
                        // An edge joins two different vertices, so at most one of the two
                        // assignments applies; a vertex function off this edge keeps the expected
                        // 0.
                        if (f == edges[e][0]) expected = 1 - t[k];
                        if (f == edges[e][1]) expected = t[k];
                    } else if (f >= nv + e * ne && f < nv + (e + 1) * ne) {
                        // The first function of an edge has degree 2. Example: on the triangle
                        // with p = 3, edge 1 owns functions 5 and 6, and f = 6 gives degree 6 - 3
                        // - 2 + 2 = 3.
                        expected = integratedLegendre(f - nv - e * ne + 2, 2 * t[k] - 1);
                    }
                    EXPECT_NEAR(val[f * n + k], expected, 1e-14) << "p=" << p << " edge " << e << " f=" << f << " t=" << t[k];
                }
            // Reversed traversal.
            const auto back = segmentPoints(kCorners[edges[e][1]], kCorners[edges[e][0]], t);
            // Point k of the reversed list lies at parameter 1 - t[k] of the edge, where the
            // Legendre argument is the negative of 2 * t[k] - 1.
            const auto rev = evalValues(basis, back, 1);
            for (std::size_t j = 0; j < ne; ++j)
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t f = nv + e * ne + j;
                    // Parity of the degree j + 2: the first edge function (degree 2) is even and
                    // keeps its value, the second (degree 3) is odd and changes sign.
                    const double sign = (j + 2) % 2 ? -1.0 : 1.0;
                    EXPECT_NEAR(rev[f * n + k], sign * val[f * n + k], 1e-14);
                }
        }
    }
}

TEST(H1Shapes, TriangleAndSquareAgreeOnTheirCommonEdges) {
    // The reference triangle's edges 0 (y = 0) and 1 (x = 1) are also the square's
    // edges 0 and 1, in the same direction: vertex 0, 1, 2 and edge 0, 1 functions
    // agree there, the square's vertex 3 function vanishes.
    std::vector<double> pts;
    // Each s adds one point on the bottom edge and one on the right edge, ten in all, so the loops
    // below test both edges together.
    for (double s : {0.0, 0.15, 0.5, 0.8, 1.0}) {
        pts.insert(pts.end(), {s, 0.0});
        pts.insert(pts.end(), {1.0, s});
    }
    const std::size_t n = pts.size() / 2;
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const auto tri = evalValues(H1Basis<TRIA>(p), pts, 1);
        const auto quad = evalValues(H1Basis<QUAD>(p), pts, 1);
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t v = 0; v < 3; ++v) EXPECT_NEAR(tri[v * n + k], quad[v * n + k], 1e-15);
            // The fourth vertex function is (1 - x) * y, which is zero on both edges.
            EXPECT_NEAR(quad[3 * n + k], 0.0, 1e-15);
            // Edge functions start at index 3 on the triangle and 4 on the square, and the first 2
            // * (p - 1) of them belong to edges 0 and 1. At p = 1 the loop is empty.
            for (std::size_t j = 0; j < 2 * (p - 1); ++j)
                EXPECT_NEAR(tri[(3 + j) * n + k], quad[(4 + j) * n + k], 1e-14) << "p=" << p << " j=" << j;
        }
    }
}

TEST(H1Square, FaceFunctionsInLoopOrder) {
    // p = 2: the single bubble L_2(2x-1) L_2(2y-1) = 4x(x-1)y(y-1).
    const std::vector<double> pts{0.3, 0.6, 0.9, 0.15};
    {
        // Four vertex and four edge functions come first, so the bubble is function 8. At (0.3,
        // 0.6) it is (-0.42) * (-0.48) = 0.2016.
        const auto val = evalValues(H1Basis<QUAD>(2), pts, 1);
        for (std::size_t k = 0; k < 2; ++k) {
            const double x = pts[2 * k], y = pts[2 * k + 1];
            EXPECT_NEAR(val[8 * 2 + k], 4 * x * (x - 1) * y * (y - 1), 1e-15);
        }
    }
    // p = 3: (i, j) = (2,2), (2,3), (3,2), (3,3), with L_2(s) = (s^2 - 1)/2, L_3(s) = (s^3 - s)/2.
    const auto val = evalValues(H1Basis<QUAD>(3), pts, 1);
    // Four vertex functions plus two on each of four edges precede the face, so its functions are
    // 12 to 15.
    const std::size_t first = 4 + 4 * 2;
    for (std::size_t k = 0; k < 2; ++k) {
        const double a = 2 * pts[2 * k] - 1, b = 2 * pts[2 * k + 1] - 1;
        const double l2a = (a * a - 1) / 2, l3a = (a * a * a - a) / 2;
        const double l2b = (b * b - 1) / 2, l3b = (b * b * b - b) / 2;
        // The degree in x varies slowest. Exchanging the two loops in the generator would swap the
        // middle entries, which differ here because neither point has x = y.
        const std::array<double, 4> expected{l2a * l2b, l2a * l3b, l3a * l2b, l3a * l3b};
        for (std::size_t f = 0; f < 4; ++f) EXPECT_NEAR(val[(first + f) * 2 + k], expected[f], 1e-15) << f;
    }
}

TEST(H1Triangle, FaceFunctionsInLoopOrder) {
    // p = 4: (i, j) = (0,0), (0,1), (1,0): with L_2(l1 - l0, l0 + l1) = -2 l0 l1 and
    // L_3(l1 - l0, l0 + l1) = -2 l0 l1 (l1 - l0), the functions are -2 y l0 l1 times
    // 1, 2y - 1 and l1 - l0.
    const std::vector<double> pts{0.7, 0.2, 0.45, 0.4, 0.95, 0.05};
    const std::size_t n = 3;
    const auto val = evalValues(H1Basis<TRIA>(4), pts, 1);
    // Three vertex functions and three on each of three edges precede the face, so its functions
    // are 12, 13 and 14.
    const std::size_t first = 3 + 3 * 3;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = pts[2 * k], y = pts[2 * k + 1];
        const double l0 = 1 - x, l1 = x - y;
        // At (0.7, 0.2), l0 = 0.3 and l1 = 0.5, so bubble = -0.06 and the expected values are
        // -0.06, 0.036 and -0.012.
        const double bubble = -2 * y * l0 * l1;
        const std::array<double, 3> expected{bubble, bubble * (2 * y - 1), bubble * (l1 - l0)};
        for (std::size_t f = 0; f < 3; ++f) EXPECT_NEAR(val[(first + f) * n + k], expected[f], 1e-15) << f;
    }
    // Order 3 brings the first bubble, order 2 has none.
    EXPECT_EQ(H1Basis<TRIA>(3).numFunctions(), 10u);
    // Three vertex and three edge functions; the count at order 3 is 3 + 6 + 1.
    EXPECT_EQ(H1Basis<TRIA>(2).numFunctions(), 6u);
}

TYPED_TEST(H1Shapes, FunctionCountsPerSubEntity) {
    constexpr auto RT = TypeParam::rt;
    const auto pts = randomInteriorPoints(RT, 3, 1);
    // Each call starts again at the front of the buffers. The largest block is the square's face
    // at p = 6, 25 functions at 3 points, so 75 entries.
    std::vector<double> a(2000), b(2000);
    for (std::uint64_t p = 1; p <= 6; ++p) {
        const kalvo::sfun::P0::LegendreGenerator g(p);
        // At p = 1 the unsigned p - 2 wraps around, but the factor p - 1 = 0 still makes the
        // product 0.
        const std::size_t face = RT == TRIA ? (p - 1) * (p - 2) / 2 : (p - 1) * (p - 1);
        const std::size_t total = RT == TRIA ? 3 * p + (p - 1) * (p - 2) / 2 : (p + 1) * (p + 1);
        for (std::size_t v = 0; v < TypeParam::nv; ++v) {
            // The expected return value is functions times the three points, and the form with two
            // outputs returns the same count as the form with one.
            EXPECT_EQ(g.template evalNode_<RT>(v, span(pts), a.data()), 3u);
            EXPECT_EQ(g.template evalNode_<RT>(v, span(pts), a.data(), b.data()), 3u);
            EXPECT_EQ(g.template evalEdge_<RT>(v, span(pts), a.data()), 3 * (p - 1));
            EXPECT_EQ(g.template evalEdge_<RT>(v, span(pts), a.data(), b.data()), 3 * (p - 1));
        }
        EXPECT_EQ(g.template evalFace_<RT>(span(pts), a.data()), 3 * face);
        EXPECT_EQ(g.template evalFace_<RT>(span(pts), a.data(), b.data()), 3 * face);
        EXPECT_EQ(H1Basis<RT>(p).numFunctions(), total);
    }
}

// The first index past the end must be refused by the value and gradient forms alike, with a
// message that names the method and the index.
TYPED_TEST(H1Shapes, UnknownSubEntitiesAreRefused) {
    constexpr auto RT = TypeParam::rt;
    const kalvo::sfun::P0::LegendreGenerator g(3);
    const std::vector<double> pts{0.5, 0.25};
    std::vector<double> a(16), b(16);
    const std::size_t bad = TypeParam::nv;
    const std::string index = std::to_string(bad);
    // Fails when nothing is thrown and when the text differs; an exception of another type passes
    // this handler and GoogleTest reports it as a failure.
    const auto expectMessage = [](auto&& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    const std::string node = "P0::LegendreGenerator:evalNode_:subent '" + index + "' not known!";
    const std::string edge = "P0::LegendreGenerator:evalEdge_:subent '" + index + "' not known!";
    expectMessage([&] { g.template evalNode_<RT>(bad, span(pts), a.data()); }, node);
    expectMessage([&] { g.template evalNode_<RT>(bad, span(pts), a.data(), b.data()); }, node);
    expectMessage([&] { g.template evalEdge_<RT>(bad, span(pts), a.data()); }, edge);
    expectMessage([&] { g.template evalEdge_<RT>(bad, span(pts), a.data(), b.data()); }, edge);
    // Even at order 1, where an edge has no functions, the index is checked.
    const kalvo::sfun::P0::LegendreGenerator g1(1);
    // An index further out shows that the message repeats the number it was given: 10 on the
    // triangle, 11 on the square.
    expectMessage([&] { g1.template evalEdge_<RT>(bad + 7, span(pts), a.data()); },
                  "P0::LegendreGenerator:evalEdge_:subent '" + std::to_string(bad + 7) + "' not known!");
}

} // namespace
