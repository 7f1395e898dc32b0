#include "bem/singular_maps.hpp"
#include "bem/singular_quadrature_tables.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalvo::bem;
using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;

namespace {

constexpr std::uint8_t T = 2, Q = 3;

// Per table index: contact case, Ex type, Ey type, sub-domains, rows.
struct Layout {
    std::int32_t caseCode;
    std::uint8_t typeX, typeY;
    std::uint64_t subdomains;
    std::size_t rows;
};
const std::array<Layout, 10> layouts{{{3, Q, Q, 8, 3},
                                      {3, T, T, 6, 3},
                                      {2, Q, Q, 6, 13},
                                      {2, Q, T, 6, 11},
                                      {2, T, Q, 6, 12},
                                      {2, T, T, 5, 10},
                                      {1, Q, Q, 4, 9},
                                      {1, Q, T, 3, 8},
                                      {1, T, Q, 3, 8},
                                      {1, T, T, 2, 7}}};

double area(std::uint8_t type) { return type == T ? 0.5 : 1.0; }
std::size_t corners(std::uint8_t type) { return type == T ? 3 : 4; }

// Every (localX, localY, same) the adjacency can produce for a table.
struct Selection {
    std::uint64_t localX, localY;
    bool same;
};
std::vector<Selection> selections(const Layout& l) {
    if (l.caseCode == 3) return {{0, 0, false}};
    std::vector<Selection> out;
    for (std::uint64_t i = 0; i < corners(l.typeX); ++i)
        for (std::uint64_t j = 0; j < corners(l.typeY); ++j) {
            out.push_back({i, j, false});
            if (l.caseCode == 2) out.push_back({i, j, true});
        }
    return out;
}

bool inside(std::uint8_t type, double u, double v) {
    const double eps = 1e-14;
    if (type == T) return v >= -eps && v <= u + eps && u <= 1 + eps;
    return u >= -eps && u <= 1 + eps && v >= -eps && v <= 1 + eps;
}

// Moments of the reference elements: area, integral of u, of v, of v^2.
struct Moments {
    double one, u, v, vv;
};
Moments moments(std::uint8_t type) {
    if (type == T) return {0.5, 1.0 / 3.0, 1.0 / 6.0, 1.0 / 12.0};
    return {1.0, 0.5, 0.5, 1.0 / 3.0};
}

bool anyNaN(const SingularTable& t) {
    for (const double v : t.rows.values)
        if (std::isnan(v)) return true;
    return false;
}

} // namespace

TEST(SingularQuadratureTables, OrderZeroIsRefused) {
    for (const auto& [xi, eta] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{0, 0}})
        expectThrowWith<std::runtime_error>([xi, eta] { SingularQuadratureTables(xi, eta); },
                                            "0-th order not allowed");
}

TEST(SingularQuadratureTables, SizesAndWeightSumsAtDefaultOrders) {
    const SingularQuadratureTables tables(8, 8); // 5 Gauss points in xi, 125 cube points
    const std::array<std::uint64_t, 10> sizes{5000, 3750, 3750, 3750, 3750, 3125, 2500, 1875, 1875, 1250};
    for (std::size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE("table " + std::to_string(k));
        const SingularTable& t = tables.table(k);
        EXPECT_EQ(t.numPoints, sizes[k]);
        ASSERT_EQ(t.rows.numRows(), layouts[k].rows);
        for (std::size_t r = 0; r + 1 < t.rows.numRows(); ++r) EXPECT_EQ(t.rows.sizes[r], 2 * sizes[k]);
        EXPECT_EQ(t.rows.sizes.back(), sizes[k]);
        EXPECT_FALSE(anyNaN(t));
        double sum = 0.0;
        for (const double w : t.rows.row(t.rows.numRows() - 1)) sum += w;
        EXPECT_NEAR(sum, area(layouts[k].typeX) * area(layouts[k].typeY), 1e-13);
    }
    EXPECT_EQ(tables.maxNumPoints(), 5000u);
}

TEST(SingularQuadratureTables, OnePointRules) {
    const SingularQuadratureTables tables(1, 1); // xi = 0.5, cube point (0.5, 0.5, 0.5), weights 1
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(tables.table(k).numPoints, layouts[k].subdomains);
        EXPECT_FALSE(anyNaN(tables.table(k))) << "table " << k;
    }
    EXPECT_EQ(tables.maxNumPoints(), 8u);
}

// The maps at xi = 0.5, e = (0.5, 0.5, 0.5), w = 1: the one-point tables hold
// sub-domain s at point s; the y row as the map wrote it is the first y row of a
// vertex or coincident table and the same-direction offset 0 of an edge table.
TEST(SingularQuadratureTables, MapValuesAtTheCentre) {
    const SingularQuadratureTables tables(1, 1);
    struct Case {
        std::size_t table;
        std::size_t yRow;
        std::uint64_t s;
        std::array<double, 5> xyw;
    };
    const std::vector<Case> cases{
        {0, 1, 0, {0.25, 0.375, 0.75, 0.625, 0.1875}},
        {0, 1, 1, {0.375, 0.25, 0.625, 0.75, 0.1875}},
        {1, 1, 0, {0.5, 0.375, 0.4375, 0.25, 0.015625}},
        {5, 6, 0, {0.5, 0.125, 0.375, 0.125, 0.03125}},
        {5, 6, 1, {0.5, 0.25, 0.4375, 0.0625, 0.015625}},
        {9, 3, 0, {0.5, 0.25, 0.25, 0.125, 0.0625}},
        {9, 3, 1, {0.25, 0.125, 0.5, 0.25, 0.0625}},
        {3, 7, 0, {0.75, 0.25, 0.5, 0.25, 0.125}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.table) + ", sub-domain " + std::to_string(c.s));
        const auto& rows = tables.table(c.table).rows;
        EXPECT_DOUBLE_EQ(rows.row(0)[2 * c.s], c.xyw[0]);
        EXPECT_DOUBLE_EQ(rows.row(0)[2 * c.s + 1], c.xyw[1]);
        EXPECT_DOUBLE_EQ(rows.row(c.yRow)[2 * c.s], c.xyw[2]);
        EXPECT_DOUBLE_EQ(rows.row(c.yRow)[2 * c.s + 1], c.xyw[3]);
        EXPECT_DOUBLE_EQ(rows.row(rows.numRows() - 1)[c.s], c.xyw[4]);
    }
    // Forward rotations of the x rows of the vertex triangle table.
    const auto& vtt = tables.table(9).rows;
    EXPECT_DOUBLE_EQ(vtt.row(1)[0], 0.75);
    EXPECT_DOUBLE_EQ(vtt.row(1)[1], 0.25);
    EXPECT_DOUBLE_EQ(vtt.row(2)[0], 0.75);
    EXPECT_DOUBLE_EQ(vtt.row(2)[1], 0.5);
}

// The opposite-direction rows of the triangle edge table: offset 2 is
// R^-1(R^-1(F(y as the map wrote it))), which runs edge 0 backwards.
TEST(SingularQuadratureTables, OppositeEdgeRowsRunTheEdgeBackwards) {
    const SingularQuadratureTables tables(4, 4);
    const auto& rows = tables.table(5).rows;
    const std::uint64_t n = tables.table(5).numPoints;
    auto F = [](double u, double v) { return std::array<double, 2>{u, u - v}; };
    auto Rinv = [](double u, double v) { return std::array<double, 2>{1 - u + v, 1 - u}; };
    for (std::uint64_t p = 0; p < n; ++p) {
        const double u = rows.row(6)[2 * p], v = rows.row(6)[2 * p + 1];
        const auto f = F(u, v);
        const auto r1 = Rinv(f[0], f[1]);
        const auto r2 = Rinv(r1[0], r1[1]);
        EXPECT_NEAR(rows.row(5)[2 * p], r2[0], 1e-15);
        EXPECT_NEAR(rows.row(5)[2 * p + 1], r2[1], 1e-15);
    }
    for (const double t : {0.0, 0.3, 1.0}) {
        const auto f = F(t, 0.0);
        const auto r1 = Rinv(f[0], f[1]);
        const auto r2 = Rinv(r1[0], r1[1]);
        EXPECT_DOUBLE_EQ(r2[0], 1 - t);
        EXPECT_DOUBLE_EQ(r2[1], 0.0);
    }
}

TEST(SingularQuadratureTables, TransformPoints) {
    const double A[4] = {0.0, 1.0, -1.0, -1.0}; // (1 - v, u - v)
    const double b[2] = {1.0, 0.0};
    const std::vector<double> in{0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.5, 0.25};
    std::vector<double> out(in.size());
    singular::transformPoints(A, b, 4, in.data(), out.data());
    EXPECT_EQ(out, (std::vector<double>{1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.75, 0.25}));
}

TEST(SingularQuadratureTables, LookupRowsAndRefusals) {
    const SingularQuadratureTables tables(2, 2);
    // Common edge, quadrilateral Ex, triangle Ey, Ex edge 1, Ey offset 0, same direction:
    // x row 1, y row 4 + 0 + 3 = 7, weights row 10 of table 3.
    const PairRuleView view = tables.rule(2, 3, 2, 1, 0, true);
    const auto& rows = tables.table(3).rows;
    EXPECT_EQ(view.xPoints.data(), rows.row(1).data());
    EXPECT_EQ(view.yPoints.data(), rows.row(7).data());
    EXPECT_EQ(view.weights.data(), rows.row(10).data());
    EXPECT_EQ(view.weights.size(), tables.table(3).numPoints);
    EXPECT_EQ(view.xPoints.size(), 2 * tables.table(3).numPoints);
    // Vertex: the flag is ignored. Coincident: types other than 2 count as quadrilaterals.
    EXPECT_EQ(tables.rule(1, 2, 2, 2, 1, true).yPoints.data(), tables.table(9).rows.row(4).data());
    EXPECT_EQ(tables.rule(3, 3, 5, 0, 0, false).xPoints.data(), tables.table(0).rows.row(0).data());

    expectThrowWith<std::runtime_error>([&] { tables.rule(3, 2, 3, 0, 0, false); },
                                        "Cannot have coincident case for different ref. els");
    expectThrowWith<std::runtime_error>([&] { tables.rule(0, 2, 2, 0, 0, false); }, "Must not reach this point");
    expectThrowWith<std::runtime_error>([&] { tables.rule(4, 2, 2, 0, 0, false); }, "Must not reach this point");
    for (const auto& [caseCode, localX, localY] :
         {std::tuple{1, 3, 0}, std::tuple{1, 0, 3}, std::tuple{2, 0, 3}, std::tuple{3, 0, 1}, std::tuple{3, 1, 0}})
        EXPECT_EQ(messageOf([&] { tables.rule(caseCode, 2, 2, localX, localY, false); }),
                  "Local index out of range for the singular table: " + std::to_string(localX) + ", " +
                      std::to_string(localY));
}

// 7-point rules integrate the maps' polynomial integrands exactly: through every
// selection of rows, the weights sum to the product of the reference areas, all
// points lie in their reference elements and a polynomial in x and y is exact.
TEST(SingularQuadratureTables, EveryRowSelectionIntegratesPolynomialsExactly) {
    const SingularQuadratureTables tables(13, 13);
    for (std::size_t k = 0; k < 10; ++k) {
        const Layout& l = layouts[k];
        const Moments mx = moments(l.typeX), my = moments(l.typeY);
        // 1 + u_x v_y + v_x^2 u_y + 0.3 u_x u_y over the product of the reference elements.
        const double exact = mx.one * my.one + mx.u * my.v + mx.vv * my.u + 0.3 * mx.u * my.u;
        for (const Selection& s : selections(l)) {
            SCOPED_TRACE("table " + std::to_string(k) + " x " + std::to_string(s.localX) + " y " +
                         std::to_string(s.localY) + (s.same ? " same" : ""));
            const PairRuleView r = tables.rule(l.caseCode, l.typeX, l.typeY, s.localX, s.localY, s.same);
            ASSERT_EQ(r.weights.size(), tables.table(k).numPoints);
            double sum = 0.0, integral = 0.0;
            bool allInside = true;
            for (std::size_t p = 0; p < r.weights.size(); ++p) {
                const double ux = r.xPoints[2 * p], vx = r.xPoints[2 * p + 1];
                const double uy = r.yPoints[2 * p], vy = r.yPoints[2 * p + 1];
                allInside = allInside && inside(l.typeX, ux, vx) && inside(l.typeY, uy, vy);
                sum += r.weights[p];
                integral += r.weights[p] * (1 + ux * vy + vx * vx * uy + 0.3 * ux * uy);
            }
            EXPECT_TRUE(allInside);
            EXPECT_NEAR(sum, area(l.typeX) * area(l.typeY), 1e-13);
            EXPECT_NEAR(integral, exact, 1e-13);
        }
    }
}

// The reference type of every point row is the shape its points lie in: the
// triangle 0 <= y <= x <= 1 or the unit square (rows of Ex first, then Ey).
TEST(SingularQuadratureTables, RowTypesMatchTheirPoints) {
    const SingularQuadratureTables tables(3, 3);
    for (std::size_t t = 0; t < 10; ++t) {
        const SingularTable& table = tables.table(t);
        for (std::size_t r = 0; r + 1 < table.rows.numRows(); ++r) {
            SCOPED_TRACE(std::to_string(t) + ", row " + std::to_string(r));
            const auto points = table.rows.row(r);
            const bool triangle = SingularQuadratureTables::rowType(t, r) == 2;
            bool inside = true, outsideTriangle = false;
            for (std::size_t p = 0; p < table.numPoints; ++p) {
                const double x = points[2 * p], y = points[2 * p + 1];
                inside = inside && x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0 && (!triangle || y <= x);
                outsideTriangle = outsideTriangle || y > x;
            }
            EXPECT_TRUE(inside);
            if (!triangle) {
                EXPECT_TRUE(outsideTriangle); // a square row covers the whole square
            }
        }
    }
}
