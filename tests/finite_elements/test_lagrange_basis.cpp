/*
 * Checks the nodal bases of the triangle, the square and the eight-node quadrilateral, together
 * with the node sets and the order-limited pair that hold them. The Lagrange bases and the
 * monomial basis are wrapped in one common record, so the same property checks run over each:
 * identity at the nodes, polynomial reproduction, gradients against differences, and handling of
 * padded, odd and empty input. Value matrices are column-major with points as rows and functions
 * as columns; gradient matrices hold the x block followed by the y block. Separate tests cover
 * node order, ownership after copies and moves, refused orders and coefficient structure.
 */
#include "finite_elements/lagrange_basis.hpp"
#include "finite_elements/monomial_basis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kalvo::sfun::LagrangeBasis;
using kalvo::sfun::LagrangeNodes;
using kalvo::sfun::LagrangePair;
using kalvo::sfun::MonomialBasis;
using kalvo::sfun::QUAD;
using kalvo::sfun::TRIA;

// A nodal basis seen through one interface, so every check runs over the
// Lagrange bases of both shapes and the eight-node basis alike.
struct Nodal {
    std::string name;
    std::uint8_t shape;
    std::size_t numFunctions;
    // Flat x, y pairs in function order: node k, at entries 2k and 2k + 1, is where function k
    // equals 1.
    std::vector<double> nodes;
    // Expects a view with at least as many rows as points and numFunctions columns.
    std::function<void(const std::vector<double>&, kalvo::linalg::MatrixView<double>)> values;
    // Expects 2 * numFunctions columns, the x derivatives of all functions first and the y
    // derivatives behind them.
    std::function<void(const std::vector<double>&, kalvo::linalg::MatrixView<double>)> gradients;
    // Exponents (a, b) of monomials x^a y^b the basis must reproduce exactly.
    std::vector<std::array<int, 2>> polynomials;
};

// The triangle space is limited by total degree, the square space by the degree in each variable.
// For p = 2 that gives 6 and 9 exponent pairs, matching the node counts.
std::vector<std::array<int, 2>> completePolynomials(std::uint8_t shape, int p) {
    std::vector<std::array<int, 2>> e;
    for (int a = 0; a <= p; ++a)
        for (int b = 0; b <= p; ++b)
            if (shape == QUAD || a + b <= p) e.push_back({a, b});
    return e;
}

template <std::uint8_t RT>
Nodal lagrange(int p) {
    // Both closures share ownership of the basis, so it lives on after this function returns and
    // for as long as any copy of the record does.
    auto basis = std::make_shared<LagrangeBasis<RT>>(p);
    return {(RT == TRIA ? "triangle order " : "quadrilateral order ") + std::to_string(p),
            RT,
            basis->numFunctions,
            basis->nodes.coordinates,
            [basis](const std::vector<double>& pts, kalvo::linalg::MatrixView<double> out) {
                basis->values({pts.data(), pts.size()}, out);
            },
            [basis](const std::vector<double>& pts, kalvo::linalg::MatrixView<double> out) {
                basis->gradients({pts.data(), pts.size()}, out);
            },
            completePolynomials(RT, p)};
}

// The polynomial list is the biquadratic set without x^2 y^2, which leaves 8 monomials for 8
// nodes.
Nodal serendipity() {
    auto basis = std::make_shared<MonomialBasis>();
    return {"eight-node quadrilateral",
            QUAD,
            basis->numFunctions,
            basis->nodes.coordinates,
            [basis](const std::vector<double>& pts, kalvo::linalg::MatrixView<double> out) {
                basis->values({pts.data(), pts.size()}, out);
            },
            [basis](const std::vector<double>& pts, kalvo::linalg::MatrixView<double> out) {
                basis->gradients({pts.data(), pts.size()}, out);
            },
            {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}};
}

std::vector<Nodal> allNodalBases() {
    return {lagrange<TRIA>(1), lagrange<TRIA>(2), lagrange<TRIA>(3), lagrange<QUAD>(1),
            lagrange<QUAD>(2), lagrange<QUAD>(3), serendipity()};
}

std::vector<double> evalValues(const Nodal& b, const std::vector<double>& pts) {
    // Integer division drops an unpaired last coordinate.
    const std::size_t n = pts.size() / 2;
    std::vector<double> out(n * b.numFunctions);
    b.values(pts, {out.data(), out.size(), n, b.numFunctions});
    return out;
}

// Entry j + n * k is the x derivative of function k at point j; its y derivative lies n *
// numFunctions entries further on.
std::vector<double> evalGradients(const Nodal& b, const std::vector<double>& pts) {
    const std::size_t n = pts.size() / 2;
    std::vector<double> out(2 * n * b.numFunctions);
    b.gradients(pts, {out.data(), out.size(), n, 2 * b.numFunctions});
    return out;
}

// Points strictly inside the reference triangle (0 < y < x < 1) or square.
std::vector<double> interiorPoints(std::uint8_t shape, std::size_t count, unsigned seed) {
    // A fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    // The margin of 0.05 keeps points away from the sides, which leaves room for the small shifts
    // of the finite difference test.
    std::uniform_real_distribution<double> u(0.05, 0.95);
    std::vector<double> pts;
    while (pts.size() < 2 * count) {
        double x = u(gen);
        double y = u(gen);
        if (shape == TRIA) {
            // Folds the point into the half with y < x; (0.2, 0.7) becomes (0.7, 0.2).
            if (y > x) std::swap(x, y);
            // Drops points close to the diagonal side, such as (0.5, 0.48), and draws again; the
            // loop runs until enough points are accepted.
            if (x - y < 0.05) continue;
        }
        pts.push_back(x);
        pts.push_back(y);
    }
    return pts;
}

// std::pow returns 1 for exponent 0 even at base 0, which the constant and the pure powers need at
// nodes with a zero coordinate.
double monomial(const std::array<int, 2>& e, double x, double y) { return std::pow(x, e[0]) * std::pow(y, e[1]); }

// ------------------------------------------------------------------ nodes

struct NodeCase {
    const char* element; // mesh element type whose node order the basis follows
    std::uint8_t shape;
    int order;
    std::vector<double> expected;
};

// The expected order is vertices, then edge nodes walking around the boundary, then interior
// nodes. On Quad16 the third edge runs from (1, 1) to (0, 1), so its nodes read 2/3 before 1/3.
// The sloped edge of Tria10 likewise runs back towards the origin.
TEST(LagrangeNodes, FollowTheNodeOrderOfTheMeshElements) {
    const double t = 1.0 / 3.0, s = 2.0 / 3.0;
    const std::vector<NodeCase> cases{
        {"Tria3", TRIA, 1, {0, 0, 1, 0, 1, 1}},
        {"Tria6", TRIA, 2, {0, 0, 1, 0, 1, 1, 0.5, 0, 1, 0.5, 0.5, 0.5}},
        {"Tria10", TRIA, 3, {0, 0, 1, 0, 1, 1, t, 0, s, 0, 1, t, 1, s, s, s, t, t, s, t}},
        {"Quad4", QUAD, 1, {0, 0, 1, 0, 1, 1, 0, 1}},
        {"Quad9", QUAD, 2, {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0, 1, 0.5, 0.5, 1, 0, 0.5, 0.5, 0.5}},
        {"Quad16", QUAD, 3, {0, 0, 1, 0, 1, 1, 0, 1, t, 0, s, 0, 1, t, 1, s, s, 1, t, 1, 0, s, 0, t,
                             t, t, s, t, s, s, t, s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The shape is a template argument and must be known at compile time, so the runtime value
        // chooses between two instantiations. The result is held by value because the node objects
        // are temporaries.
        const std::vector<double> got =
            c.shape == TRIA ? LagrangeNodes<TRIA>(c.order).coordinates : LagrangeNodes<QUAD>(c.order).coordinates;
        // A fatal check, since the loop below indexes both vectors by the same counter.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << "entry " << i;
    }
    // The eight-node quadrilateral: corners, then the edge midpoints, no centre.
    const MonomialBasis quad8;
    // Coordinates 0, 0.5 and 1 are exact in binary, so no tolerance is needed here.
    EXPECT_THAT(quad8.nodes.coordinates,
                testing::ElementsAre(0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0, 1, 0.5, 0.5, 1, 0, 0.5));
    EXPECT_EQ(quad8.nodes.numNodes, 8u);
    // The span counts coordinates, not nodes: 8 nodes make 16 doubles.
    EXPECT_EQ(quad8.nodes.nodes().size, 16u);
}

TEST(LagrangeNodes, CountsAndSpanAgreeWithTheStorage) {
    // Node sets exist for order 0 as well, with one node each, although the Lagrange basis refuses
    // that order.
    for (std::uint64_t p = 0; p <= 5; ++p) {
        const LagrangeNodes<TRIA> tria(p);
        const LagrangeNodes<QUAD> quad(p);
        // For p = 3 the formulas give 4 * 5 / 2 = 10 nodes on the triangle and 4 * 4 = 16 on the
        // square.
        EXPECT_EQ(tria.numNodes, (p + 1) * (p + 2) / 2) << p;
        EXPECT_EQ(quad.numNodes, (p + 1) * (p + 1)) << p;
        EXPECT_EQ(tria.nodes().data, tria.coordinates.data());
        EXPECT_EQ(tria.nodes().size, 2 * tria.numNodes);
        EXPECT_EQ(quad.nodes().size, 2 * quad.numNodes);
    }
    // Higher orders nest their interior node sets: the order-6 triangle has the
    // order-3 set shrunk inside, whose own interior node is the centroid.
    const LagrangeNodes<TRIA> six(6);
    // The last entry is the y coordinate of the last node and the one before it is x. The centroid
    // of (0, 0), (1, 0) and (1, 1) is (2/3, 1/3).
    EXPECT_NEAR(six.coordinates.back() - 1.0 / 3.0, 0.0, 1e-15);
    EXPECT_NEAR(six.coordinates[six.coordinates.size() - 2] - 2.0 / 3.0, 0.0, 1e-15);
}

TEST(LagrangeNodes, InteriorNodesOnlyWhereTheOrderHasThem) {
    // The calls are wrapped in lambdas because the matcher itself has to invoke them to catch the
    // exception. Orders 2 and 1 are the highest without interior nodes on the triangle and the
    // square.
    EXPECT_THAT([] { kalvo::sfun::lagrangeInteriorNodes<TRIA>(2); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Tria with p < 3 cannot have interior nodes")));
    EXPECT_THAT([] { kalvo::sfun::lagrangeInteriorNodes<QUAD>(1); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Quad with p < 2 cannot have interior nodes")));
    EXPECT_THAT(kalvo::sfun::lagrangeInteriorNodes<QUAD>(2), testing::ElementsAre(0.5, 0.5));
}

TEST(LagrangeNodes, CopiesAndMovesKeepTheSpanOnTheirOwnStorage) {
    auto original = std::make_unique<LagrangeNodes<QUAD>>(3);
    // Saved before the move, after which the contents of the original can no longer be relied on.
    const std::vector<double> expected = original->coordinates;
    LagrangeNodes<QUAD> copy(*original);
    LagrangeNodes<QUAD> moved(std::move(*original));
    // Destroying the source first matters: a span copied as a bare pointer would now refer to
    // released storage instead of the new object's own vector.
    original.reset();
    for (const auto* n : {&copy, &moved}) {
        EXPECT_EQ(n->nodes().data, n->coordinates.data());
        EXPECT_EQ(std::vector<double>(n->nodes().data, n->nodes().data + n->nodes().size), expected);
    }
}

// ------------------------------------------------------------------ nodal bases

TEST(NodalBasis, IsTheIdentityAtItsOwnNodes) {
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        const std::size_t n = b.nodes.size() / 2;
        // One node per function is a precondition for the square n by n comparison below.
        ASSERT_EQ(n, b.numFunctions);
        const auto v = evalValues(b, b.nodes);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j)
                EXPECT_NEAR(v[j + n * k], j == k ? 1.0 : 0.0, 1e-13) << "function " << k << " at node " << j;
    }
}

// Interpolating a polynomial of the basis's space at the nodes gives it back
// exactly, values and gradients, anywhere in the element.
TEST(NodalBasis, ReproducesPolynomialsOfItsSpace) {
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        const auto pts = interiorPoints(b.shape, 9, 7);
        const std::size_t n = pts.size() / 2;
        const std::size_t N = b.numFunctions;
        const auto v = evalValues(b, pts);
        const auto g = evalGradients(b, pts);
        for (const auto& e : b.polynomials) {
            SCOPED_TRACE("x^" + std::to_string(e[0]) + " y^" + std::to_string(e[1]));
            for (std::size_t j = 0; j < n; ++j) {
                const double x = pts[2 * j], y = pts[2 * j + 1];
                double value = 0, dx = 0, dy = 0;
                for (std::size_t k = 0; k < N; ++k) {
                    // The interpolation coefficient of a nodal basis is the polynomial's value at
                    // node k, so the sums below rebuild the monomial and both its derivatives.
                    const double c = monomial(e, b.nodes[2 * k], b.nodes[2 * k + 1]);
                    value += c * v[j + n * k];
                    dx += c * g[j + n * k];
                    // The offset n * N skips the whole x block.
                    dy += c * g[n * N + j + n * k];
                }
                // The derivative of x^a y^b in x is a x^(a-1) y^b, for example 2xy for x^2 y.
                // Exponent 0 is treated apart so that no power of -1 is formed.
                const double exactDx = e[0] == 0 ? 0.0 : e[0] * monomial({e[0] - 1, e[1]}, x, y);
                const double exactDy = e[1] == 0 ? 0.0 : e[1] * monomial({e[0], e[1] - 1}, x, y);
                EXPECT_NEAR(value, monomial(e, x, y), 1e-13);
                EXPECT_NEAR(dx, exactDx, 1e-12);
                EXPECT_NEAR(dy, exactDy, 1e-12);
            }
        }
    }
}

// Fourth-order central differences (step 1e-3) of the values: the truncation
// error for these polynomials of degree <= 6 stays below 1e-9.
TEST(NodalBasis, GradientsAgreeWithFiniteDifferences) {
    const double h = 1e-3;
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        const auto pts = interiorPoints(b.shape, 6, 11);
        const auto g = evalGradients(b, pts);
        // One block holds one derivative direction for all points and functions.
        const std::size_t block = g.size() / 2;
        for (std::size_t d = 0; d < 2; ++d) {
            std::vector<double> fd(block, 0.0);
            // Shifts and weights pair up as (-f(+2h) + 8 f(+h) - 8 f(-h) + f(-2h)) / (12h).
            const std::array<double, 4> shift{2 * h, h, -h, -2 * h};
            const std::array<double, 4> weight{-1.0, 8.0, -8.0, 1.0};
            for (std::size_t s = 0; s < 4; ++s) {
                auto moved = pts;
                // Starting at d with step 2 moves one coordinate of each point, so one evaluation
                // serves the whole list for this stencil position.
                for (std::size_t k = d; k < moved.size(); k += 2) moved[k] += shift[s];
                const auto v = evalValues(b, moved);
                for (std::size_t i = 0; i < block; ++i) fd[i] += weight[s] * v[i] / (12 * h);
            }
            for (std::size_t i = 0; i < block; ++i) EXPECT_NEAR(g[d * block + i], fd[i], 1e-8) << "d" << d << " " << i;
        }
    }
}

TEST(NodalBasis, OrderOneIsTheVertexFunctions) {
    const std::vector<double> pts{0.3, 0.1, 0.9, 0.4, 0.5, 0.5};
    const LagrangeBasis<TRIA> tria(1);
    const LagrangeBasis<QUAD> quad(1);
    // Three points times 3 or 4 functions give 9 and 12 values; gradients need twice that.
    std::vector<double> vt(9), vq(12), gt(18), gq(24);
    tria.values({pts.data(), pts.size()}, {vt.data(), vt.size(), 3, 3});
    quad.values({pts.data(), pts.size()}, {vq.data(), vq.size(), 3, 4});
    tria.gradients({pts.data(), pts.size()}, {gt.data(), gt.size(), 3, 6});
    quad.gradients({pts.data(), pts.size()}, {gq.data(), gq.size(), 3, 8});
    for (std::size_t j = 0; j < 3; ++j) {
        const double x = pts[2 * j], y = pts[2 * j + 1];
        const std::array<double, 3> t{1 - x, x - y, y};
        const std::array<double, 4> q{(1 - x) * (1 - y), x * (1 - y), x * y, (1 - x) * y};
        // The gradients of 1 - x, x - y and y are constant: x derivatives -1, 1, 0, then y
        // derivatives 0, -1, 1.
        const std::array<double, 6> tg{-1, 1, 0, 0, -1, 1};
        // The first four entries are the x derivatives of the functions in q, the last four their
        // y derivatives.
        const std::array<double, 8> qg{-(1 - y), 1 - y, y, -y, -(1 - x), -x, x, 1 - x};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(vt[j + 3 * k], t[k]);
            EXPECT_DOUBLE_EQ(gt[j + 3 * k], tg[k]);
            // The y block begins after 3 points times 3 functions, at 9; for the square below it
            // begins at 3 * 4 = 12.
            EXPECT_DOUBLE_EQ(gt[9 + j + 3 * k], tg[3 + k]);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(vq[j + 3 * k], q[k]);
            EXPECT_DOUBLE_EQ(gq[j + 3 * k], qg[k]);
            EXPECT_DOUBLE_EQ(gq[12 + j + 3 * k], qg[4 + k]);
        }
    }
}

// Values go to row j of column k of a view with R >= n rows; the whole view is
// cleared first, so rows beyond the points read 0.
TEST(NodalBasis, ValuesFillAViewWithMoreRowsThanPoints) {
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        const auto pts = interiorPoints(b.shape, 2, 3);
        const std::size_t R = 5;
        // NaN compares unequal to everything, so an entry that is neither cleared nor written
        // makes the check fail.
        std::vector<double> out(R * b.numFunctions, std::numeric_limits<double>::quiet_NaN());
        b.values(pts, {out.data(), out.size(), R, b.numFunctions});
        const auto tight = evalValues(b, pts);
        for (std::size_t k = 0; k < b.numFunctions; ++k)
            for (std::size_t j = 0; j < R; ++j)
                EXPECT_EQ(out[j + R * k], j < 2 ? tight[j + 2 * k] : 0.0) << "row " << j << " column " << k;
    }
}

TEST(NodalBasis, ATrailingHalfPointIsIgnored) {
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        const auto pts = interiorPoints(b.shape, 2, 5);
        auto odd = pts;
        // Five coordinates now describe two whole points and a lone x, and the results must equal
        // those for the first four.
        odd.push_back(0.5);
        std::vector<double> v(2 * b.numFunctions), g(4 * b.numFunctions);
        b.values(odd, {v.data(), v.size(), 2, b.numFunctions});
        b.gradients(odd, {g.data(), g.size(), 2, 2 * b.numFunctions});
        EXPECT_EQ(v, evalValues(b, pts));
        EXPECT_EQ(g, evalGradients(b, pts));
    }
}

TEST(NodalBasis, AnEmptyPointListWritesNothing) {
    for (const auto& b : allNodalBases()) {
        SCOPED_TRACE(b.name);
        std::vector<double> sentinel(4, 7.0);
        // The view has zero rows but a valid pointer, so a write through it would show up in the
        // sentinel.
        b.values({}, {sentinel.data(), 0, 0, b.numFunctions});
        b.gradients({}, {sentinel.data(), 0, 0, 2 * b.numFunctions});
        EXPECT_THAT(sentinel, testing::Each(7.0));
    }
}

TEST(LagrangeBasis, OrderZeroIsRefused) {
    const auto message =
        testing::StrEq("HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces");
    // Construction alone must throw; no evaluation is attempted.
    EXPECT_THAT([] { LagrangeBasis<TRIA>{0}; }, testing::ThrowsMessage<std::runtime_error>(message));
    EXPECT_THAT([] { LagrangeBasis<QUAD>{0}; }, testing::ThrowsMessage<std::runtime_error>(message));
}

TEST(LagrangeBasis, CopiesEvaluateAfterTheOriginalIsGone) {
    const std::vector<double> pts{0.7, 0.2, 0.4, 0.1};
    auto original = std::make_unique<LagrangeBasis<TRIA>>(3);
    // Two points times the 10 functions of the order-3 triangle.
    std::vector<double> expected(20), got(20);
    original->values({pts.data(), pts.size()}, {expected.data(), expected.size(), 2, 10});
    std::vector<LagrangeBasis<TRIA>> held;
    held.push_back(*original);
    // Growing the vector may relocate the first element too, so the held bases can have been moved
    // more than once. The copy above has to come before this move.
    held.push_back(std::move(*original));
    original.reset();
    for (const auto& b : held) {
        // The coefficient view must refer to the holder's own storage, not to that of the
        // destroyed original.
        EXPECT_EQ(b.coefficients().data, b.coefficientStorage.data());
        b.values({pts.data(), pts.size()}, {got.data(), got.size(), 2, 10});
        EXPECT_EQ(got, expected);
    }
}

// The coefficients are the inverse transpose of the hierarchical values at the
// nodes; in particular the vertex rows only mix in non-vertex functions.
TEST(LagrangeBasis, CoefficientsHaveTheBlockTriangularForm) {
    const LagrangeBasis<QUAD> b(3);
    const std::size_t N = b.numFunctions;
    ASSERT_EQ(N, 16u);
    EXPECT_EQ(b.coefficients().rows, N);
    EXPECT_EQ(b.coefficients().cols, N);
    // Row k holds the hierarchical coefficients of nodal function k. Edge and face functions
    // vanish at the vertices, so the first four columns are fixed: vertex function m enters nodal
    // function m with factor 1 and no other one. The comparison is exact.
    for (std::size_t k = 0; k < N; ++k)
        for (std::size_t m = 0; m < 4; ++m) EXPECT_EQ(b.coefficients()(k, m), k == m ? 1.0 : 0.0) << k << " " << m;
}

// ------------------------------------------------------------------ pair

TEST(LagrangePair, AcceptsOrdersOneToThree) {
    for (std::uint64_t p = 1; p <= 3; ++p) {
        const LagrangePair pair(p);
        EXPECT_EQ(pair.order(), p);
        EXPECT_EQ(pair.quad.order(), p);
        EXPECT_EQ(pair.tria.order(), p);
    }
    EXPECT_THAT([] { LagrangePair{0}; },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq(
                    "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces")));
    // Order 4 is the first one above the limit, and 7 shows that the refusal is not tied to that
    // single value.
    for (std::uint64_t p : {4u, 7u})
        EXPECT_THAT([p] { LagrangePair{p}; },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Supported orders are 1, 2, and 3")));
}

TEST(LagrangePair, CountsFunctionsPerEntity) {
    struct Case {
        std::uint64_t order;
        // Indexed by entity type: 0 vertex, 1 edge, 2 triangle interior, 3 quadrilateral interior.
        // The remaining types carry no functions.
        std::array<std::uint64_t, 8> perType;
    };
    for (const Case& c : {Case{1, {1, 0, 0, 0, 0, 0, 0, 0}}, Case{2, {1, 1, 0, 1, 0, 0, 0, 0}},
                          Case{3, {1, 2, 1, 4, 0, 0, 0, 0}}}) {
        const LagrangePair pair(c.order);
        for (std::uint64_t t = 0; t < 8; ++t) EXPECT_EQ(pair.numFunctions(t), c.perType[t]) << c.order << " " << t;
        for (std::uint64_t d = 0; d <= 2; ++d) {
            // Dimensions 0 and 1 are shared by both shapes; dimension 2 picks the count of the
            // shape's own interior, index 2 here and 3 for the square.
            EXPECT_EQ(pair.numFunctions(TRIA, d), c.perType[d == 2 ? 2 : d]);
            EXPECT_EQ(pair.numFunctions(QUAD, d), c.perType[d == 2 ? 3 : d]);
        }
        // Vertex, edge and face functions add up to the element's nodes.
        EXPECT_EQ(3 * c.perType[0] + 3 * c.perType[1] + c.perType[2], pair.tria.numFunctions);
        // For order 3 this is 4 * 1 + 4 * 2 + 4 = 16, and the triangle above gives 3 + 6 + 1 = 10.
        EXPECT_EQ(4 * c.perType[0] + 4 * c.perType[1] + c.perType[3], pair.quad.numFunctions);
    }
    const LagrangePair pair(2);
    const auto unreachable = testing::StrEq("kalvo::topo::detail_::applyToRets: must not reach this point");
    // Types run from 0 to 7, so 8 is the first one refused.
    EXPECT_THAT([&] { pair.numFunctions(8); }, testing::ThrowsMessage<std::runtime_error>(unreachable));
    // With a dimension argument, types 1 and 4 are refused even though the single-argument call
    // accepts them.
    EXPECT_THAT([&] { pair.numFunctions(1, 0); }, testing::ThrowsMessage<std::runtime_error>(unreachable));
    EXPECT_THAT([&] { pair.numFunctions(4, 1); }, testing::ThrowsMessage<std::runtime_error>(unreachable));
    // A valid shape with a dimension above 2 fails with a different message from an unsupported
    // type.
    EXPECT_THAT([&] { pair.numFunctions(TRIA, 3); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("sub-entity dimension out of range")));
}

// ------------------------------------------------------------------ eight-node quadrilateral

TEST(MonomialBasis, HoldsTheQuadraticSerendipityMonomials) {
    const MonomialBasis b;
    using E = std::array<std::uint64_t, 2>;
    // The pairs are ordered by the first exponent and then the second; (2, 2) is absent.
    EXPECT_THAT(b.exponents.pairs, testing::ElementsAre(E{0, 0}, E{0, 1}, E{0, 2}, E{1, 0}, E{1, 1}, E{1, 2},
                                                        E{2, 0}, E{2, 1}));
    // Triples stay empty because the element has two coordinates.
    EXPECT_TRUE(b.exponents.triples.empty());
    EXPECT_EQ(b.exponents.size(), 8u);
    EXPECT_EQ(b.coefficients().rows, 8u);
    EXPECT_EQ(b.coefficients().data, b.coefficientStorage.data());
}

TEST(MonomialBasis, CopiesEvaluateAfterTheOriginalIsGone) {
    const std::vector<double> pts{0.7, 0.2, 0.4, 0.1};
    auto original = std::make_unique<MonomialBasis>();
    // Two points times 8 functions times 2 directions give 32 entries.
    std::vector<double> expected(32), got(32);
    original->gradients({pts.data(), pts.size()}, {expected.data(), expected.size(), 2, 16});
    std::vector<MonomialBasis> held;
    held.push_back(*original);
    held.push_back(std::move(*original));
    original.reset();
    for (const auto& b : held) {
        EXPECT_EQ(b.coefficients().data, b.coefficientStorage.data());
        b.gradients({pts.data(), pts.size()}, {got.data(), got.size(), 2, 16});
        EXPECT_EQ(got, expected);
    }
}

TEST(MonomialBasis, CentreAndCornerValues) {
    const MonomialBasis b;
    const std::vector<double> centre{0.5, 0.5};
    std::vector<double> v(8);
    b.values({centre.data(), 2}, {v.data(), 8, 1, 8});
    // Each corner function is -1/4 at the centre and each edge function 1/2, so the sum is 4 *
    // (-0.25) + 4 * 0.5 = 1, as a basis containing the constants requires.
    EXPECT_THAT(v, testing::Pointwise(testing::DoubleNear(1e-14),
                                      std::vector<double>{-0.25, -0.25, -0.25, -0.25, 0.5, 0.5, 0.5, 0.5}));
    // At every corner the gradients of all functions add up to (0, 0).
    std::vector<double> g(16 * 4);
    const std::vector<double> corners{0, 0, 1, 0, 1, 1, 0, 1};
    b.gradients({corners.data(), corners.size()}, {g.data(), g.size(), 4, 16});
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t d = 0; d < 2; ++d) {
            double sum = 0;
            // One direction takes 4 points * 8 functions = 32 entries. The functions sum to 1
            // everywhere, so their gradients must cancel.
            for (std::size_t k = 0; k < 8; ++k) sum += g[32 * d + j + 4 * k];
            EXPECT_NEAR(sum, 0.0, 1e-13) << "corner " << j << " d" << d;
        }
}

} // namespace
