// The singular tables against closed forms of the double integral of 1 / |x - y|
// over touching flat elements, through the pair harness.
#include "bem/laplace_fund_sol.hpp"
#include "tests/bem/coulomb_closed_forms.hpp"
#include "tests/bem/plane_squares.hpp"
#include "tests/bem/singular_pair_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace kalvo::test;
using namespace kalvo::test::plane;
using kalvo::bem::SingularQuadratureTables;

namespace {

double V(const SingularQuadratureTables& tables, const FlatElement& x, const FlatElement& y) {
    return singleLayerOrder0(tables, x, y) / kalvo::bem::k1; // back to the integral of 1 / |x - y|
}

} // namespace

// The closed forms agree with each other: the 2 x 1 and 2 x 2 blocks of squares
// split into their pairs give the edge and vertex values again.
TEST(SingularPairIntegrals, ClosedFormsAreConsistent) {
    EXPECT_NEAR(squareSelf, 2.9732095982473787, 1e-15);
    const double strip = rectanglePairIntegral(0, 2, 0, 1, 0, 2, 0, 1);
    EXPECT_NEAR(squaresEdge, 0.5 * (strip - 2 * squareSelf), 1e-14);
    const double block = rectanglePairIntegral(0, 2, 0, 2, 0, 2, 0, 2);
    EXPECT_NEAR(squaresVertex, 0.25 * (block - 4 * squareSelf - 8 * squaresEdge), 1e-14);
    // Scaling: the integral is homogeneous of degree 3.
    EXPECT_NEAR(triangleSelfIntegral(2.0, 2.0, 2 * std::sqrt(2.0)), 8 * halfSelf, 1e-13);
    EXPECT_NEAR(rectanglePairIntegral(0, 3, 0, 3, 0, 3, 0, 3), 27 * squareSelf, 1e-12);
}

// Quadrilateral pairs at the default orders: within 1e-7 relative.
TEST(SingularPairIntegrals, QuadrilateralPairs) {
    const SingularQuadratureTables tables(8, 8);
    struct Case {
        const char* name;
        FlatElement x, y;
        double exact;
    };
    for (const Case& c : {Case{"coincident", A, A, squareSelf}, Case{"edge", A, B, squaresEdge},
                          Case{"edge, other side", B, A, squaresEdge}, Case{"vertex", A, C, squaresVertex},
                          Case{"vertex, other side", C, A, squaresVertex}}) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(V(tables, c.x, c.y) / c.exact, 1.0, 1e-7);
    }
}

// Triangle pairs: within 5e-5 relative at orders (8, 8) and 1e-7 at (16, 16).
// The four halves of A and C together make the vertex-adjacent squares; by the
// mirror symmetry about the diagonal, I(A1, C1) = I(A2, C2) and I(A1, C2) = I(A2, C1).
TEST(SingularPairIntegrals, TrianglePairs) {
    for (const auto& [order, tolerance] : {std::pair{8, 5e-5}, std::pair{16, 1e-7}}) {
        SCOPED_TRACE("orders " + std::to_string(order));
        const SingularQuadratureTables tables(order, order);
        EXPECT_NEAR(V(tables, A1, A1) / halfSelf, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A2, A2) / halfSelf, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A1, A2) / halvesEdge, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A2, A1) / halvesEdge, 1.0, tolerance);
        const double vertexHalves = V(tables, A1, C1) + V(tables, A1, C2) + V(tables, A2, C1) + V(tables, A2, C2);
        EXPECT_NEAR(vertexHalves / squaresVertex, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A1, C1) / halvesVertexAlike, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A1, C2) / halvesVertexCrossed, 1.0, tolerance);
        EXPECT_NEAR(V(tables, C2, A2) / halvesVertexAlike, 1.0, tolerance);
    }
    EXPECT_NEAR(2 * (halvesVertexAlike + halvesVertexCrossed), squaresVertex, 1e-15);
}

// Mixed pairs: A with a half of C (the two halves are mirror images through A's
// diagonal, so each gives half of the vertex-adjacent squares), and A with the
// halves of B (B2 shares A's edge, B1 only a vertex; together they make B).
// At the default orders the mixed edge and vertex maps reach about 1.5e-6 on
// these pairs (5e-6 allowed), at (16, 16) about 5e-10 (1e-8 allowed).
TEST(SingularPairIntegrals, MixedPairs) {
    EXPECT_NEAR(squareHalfVertex + squareHalfEdge, squaresEdge, 1e-15);
    for (const auto& [order, tolerance] : {std::pair{8, 5e-6}, std::pair{16, 1e-8}}) {
        SCOPED_TRACE("orders " + std::to_string(order));
        const SingularQuadratureTables tables(order, order);
        EXPECT_NEAR(V(tables, A, C1) / (0.5 * squaresVertex), 1.0, tolerance);
        EXPECT_NEAR(V(tables, C2, A) / (0.5 * squaresVertex), 1.0, tolerance);
        EXPECT_NEAR((V(tables, A, B1) + V(tables, A, B2)) / squaresEdge, 1.0, tolerance);
        EXPECT_NEAR((V(tables, B1, A) + V(tables, B2, A)) / squaresEdge, 1.0, tolerance);
        EXPECT_NEAR(V(tables, A, B1) / squareHalfVertex, 1.0, tolerance);
        EXPECT_NEAR(V(tables, B2, A) / squareHalfEdge, 1.0, tolerance);
    }
}

// Relabelling the elements (every rotation and reversal of both vertex lists;
// a coincident pair relabelled alike on both sides) moves the pair to other rows
// of the tables and changes the parametrisations, not the integral. The
// elements are generic (no mirror symmetry, not coplanar), so that running the
// shared edge the other way really changes the points of the rule.
TEST(SingularPairIntegrals, RelabellingBothElements) {
    const SingularQuadratureTables tables(8, 8);
    auto make = [](std::vector<std::size_t> ids, std::vector<Vec3> corners) { return FlatElement{ids, corners}; };
    const FlatElement tx = make({1, 2, 3}, {{0, 0, 0}, {1, 0, 0}, {0.3, 0.8, 0.1}});
    const FlatElement ty = make({2, 1, 4}, {{1, 0, 0}, {0, 0, 0}, {0.6, -0.9, 0.3}});
    const FlatElement tz = make({2, 5, 6}, {{1, 0, 0}, {2, 0.3, -0.2}, {1.4, 1.1, 0.4}});
    // Quadrilaterals: planar, not parallelograms.
    const FlatElement qx = make({1, 2, 7, 8}, {{0, 0, 0}, {1, 0, 0}, {1.2, 0.9, 0}, {-0.1, 1.1, 0}});
    const FlatElement qy = make({2, 1, 9, 10}, {{1, 0, 0}, {0, 0, 0}, {-0.2, -0.7, -0.5}, {1.1, -1.0, -0.6}});
    const FlatElement qz = make({2, 11, 12, 13}, {{1, 0, 0}, {2, 0.2, 0.3}, {2.1, 1.2, 0.5}, {1.3, 0.9, 0.2}});
    struct Case {
        const char* name;
        FlatElement x, y;
        double tolerance;
    };
    const std::vector<Case> cases{
        {"coincident quadrilateral", qx, qx, 1e-12},
        {"edge quadrilaterals", qx, qy, 1e-12},
        {"vertex quadrilaterals", qx, qz, 1e-12},
        {"edge quadrilateral-triangle", qx, ty, 1e-12},
        {"edge triangle-quadrilateral", ty, qx, 1e-12},
        {"vertex quadrilateral-triangle", qx, tz, 1e-12},
        {"vertex triangle-quadrilateral", tz, qx, 1e-12},
        {"edge triangles", tx, ty, 1e-6},
        {"vertex triangles", tx, tz, 1e-12},
        {"coincident triangle", tx, tx, 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double reference = V(tables, c.x, c.y);
        const bool coincident = c.x.ids == c.y.ids;
        double worst = 0.0;
        for (std::size_t rx = 0; rx < c.x.ids.size(); ++rx)
            for (const bool fx : {false, true})
                for (std::size_t ry = 0; ry < c.y.ids.size(); ++ry)
                    for (const bool fy : {false, true}) {
                        if (coincident && (ry != rx || fy != fx)) continue;
                        const double value = V(tables, relabelled(c.x, rx, fx), relabelled(c.y, ry, fy));
                        worst = std::max(worst, std::fabs(value / reference - 1.0));
                    }
        EXPECT_LE(worst, c.tolerance);
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", worst);
        RecordProperty(std::string("worst relative change, ") + c.name, text);
    }
}
