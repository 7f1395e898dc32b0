/*
 * Checks the triangle, prism and tetrahedron rules, both those read from tables and those built by
 * collapsing Gauss products beyond the tables. Count tests fix which orders a range yields, table
 * tests compare single records, and exactness tests measure the worst relative error over
 * monomials up to the order a rule should reach. Triangle rules live on 0 <= y <= x <= 1, whereas
 * prisms use the unit triangle x + y <= 1, so each needs its own closed-form integral. The last
 * test alters copies of the tables to see the loaders refuse them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "quadrature/rule_tables.hpp"
#include "quadrature/simplex_rules.hpp"
#include "tests/quadrature/exact_integrals.hpp"

using namespace kalvo::quad;
using kalvo::quad::test::ruleMonomial;

namespace {

double sum(const double* w, std::size_t n) { return std::accumulate(w, w + n, 0.0); }

// Worst relative error over all monomials of total degree <= k.
double triangleMonomialError(const QuadratureInterface<2>& rule, unsigned k) {
    double worst = 0.0;
    for (unsigned a = 0; a <= k; ++a)
        for (unsigned b = 0; a + b <= k; ++b) {
            const unsigned e[2] = {a, b};
            const double exact = test::triangleMonomial(a, b);
            // The exact integrals are positive on this triangle, so the division is defined and
            // the error is relative even for high degrees with tiny integrals.
            worst = std::max(worst, std::abs(ruleMonomial<2>(rule.numPoints, rule.points, rule.weights, e) - exact) / exact);
        }
    return worst;
}

double tetrahedronMonomialError(const QuadratureInterface<3>& rule, unsigned k) {
    double worst = 0.0;
    for (unsigned a = 0; a <= k; ++a)
        for (unsigned b = 0; a + b <= k; ++b)
            for (unsigned c = 0; a + b + c <= k; ++c) {
                const unsigned e[3] = {a, b, c};
                const double exact = test::tetrahedronMonomial(a, b, c);
                worst = std::max(worst, std::abs(ruleMonomial<3>(rule.numPoints, rule.points, rule.weights, e) - exact) / exact);
            }
    return worst;
}

// Flattens the records, which lie one after another in memory, into a vector that a test can alter
// while the table stays as it is. Value c of record r is then at 4 r + c.
std::vector<double> tableCopy(const double (*table)[4], std::size_t records) {
    return std::vector<double>(&table[0][0], &table[0][0] + 4 * records);
}

// Runs the callable once and returns the message of the runtime_error it throws. A call that
// returns normally gives "no failure", so a comparison with the expected message fails in that
// case too. Exceptions of other types pass through to the test.
template <class Load>
std::string failureOf(Load load) {
    try {
        load();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(TriangleFamilyCounts, TabulatedRangesAndContinuation) {
    struct Case {
        std::uint64_t a, b;
        std::vector<std::uint64_t> orders, counts;
    };
    // Inside the table a range starts at the first order that is high enough, so 3 gives order 4.
    // Past order 19 the family goes on from 21 in steps of two, with n * n points for n = (order +
    // 1) / 2, so 21 has 11 * 11 = 121. That part starts at 21 even when the range starts later: 25
    // to 25 lists 21, 23 and 25.
    const Case cases[] = {
        {1, 10, {1, 2, 4, 5, 6, 8, 9, 10}, {1, 3, 6, 7, 12, 16, 19, 25}},
        {3, 3, {4}, {6}},
        {0, 0, {1}, {1}},
        {11, 11, {12}, {33}},
        {19, 19, {19}, {73}},
        {19, 22, {19, 21, 23}, {73, 121, 144}},
        {20, 20, {21}, {121}},
        {25, 25, {21, 23, 25}, {121, 144, 169}},
        {1, 19, {1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 17, 19}, {1, 3, 6, 7, 12, 16, 19, 25, 33, 37, 42, 61, 73}},
    };
    for (const auto& c : cases) {
        const RuleCounts counts = triangleFamilyCounts(c.a, c.b);
        EXPECT_EQ(counts.orders, c.orders) << c.a << " " << c.b;
        EXPECT_EQ(counts.pointCounts, c.counts) << c.a << " " << c.b;
    }
}

TEST(TriangleRules, TableRowsAsPublished) {
    const auto& t = detail_::triangleRuleTable;
    // The table is compared for equality, so this must have the same 15 digits; 1.0 / 3 would be a
    // different double.
    const double third = 0.333333333333333;
    // A triangle record is the weight followed by three barycentric coordinates.
    EXPECT_EQ(std::vector<double>(t[0], t[0] + 4), (std::vector<double>{1.0, third, third, third}));
    EXPECT_EQ(std::vector<double>(t[1], t[1] + 4),
              (std::vector<double>{third, 0.666666666666667, 0.166666666666667, 0.166666666666667}));
    // Orders 1, 2 and 4 take 1 + 3 + 6 = 10 records, so order 5 starts at row 10.
    EXPECT_EQ(std::vector<double>(t[10], t[10] + 4), (std::vector<double>{0.225, third, third, third}));
    EXPECT_EQ(std::vector<double>(t[11], t[11] + 4),
              (std::vector<double>{0.132394152788506, 0.05971587178977, 0.470142064105115, 0.470142064105115}));
    EXPECT_EQ(std::vector<double>(t[14], t[14] + 4),
              (std::vector<double>{0.125939180544827, 0.797426985353087, 0.101286507323456, 0.101286507323456}));
    // The twelve rules before order 19 take 262 records in total, which makes this its first row.
    EXPECT_EQ(std::vector<double>(t[262], t[262] + 4), (std::vector<double>{0.032906331388919, third, third, third}));
    EXPECT_EQ(std::vector<double>(t[263], t[263] + 4),
              (std::vector<double>{0.010330731891272, 0.020780025853987, 0.489609987073006, 0.489609987073006}));

    // Stored as x = l1 + l2, y = l2, weight w/2.
    const auto rule = triangleFamily().getRule(1);
    ASSERT_EQ(rule.numPoints, 1u);
    EXPECT_EQ(rule.points[0], 0.666666666666666);
    EXPECT_EQ(rule.points[1], third);
    EXPECT_EQ(rule.weights[0], 0.5);
    const auto rule5 = triangleFamily().getRule(5);
    // Index 2 is the x of point 1, which comes from row 11 of the table.
    EXPECT_EQ(rule5.points[2], 0.05971587178977 + 0.470142064105115);
    EXPECT_EQ(rule5.points[3], 0.470142064105115);
    EXPECT_EQ(rule5.weights[1], 0.132394152788506 / 2);
}

// The published values carry 15 decimals; the rules of high order reproduce
// the monomial integrals to about 5e-14 relative (checked with exact rational
// arithmetic when the tables were written), so 1e-13 leaves room for rounding.
TEST(TriangleRules, TabulatedRulesAreExactToTheirOrderWithInteriorPoints) {
    const auto& family = triangleFamily();
    ASSERT_EQ(family.numRules(), 13u);
    for (std::size_t r = 0; r < family.numRules(); ++r) {
        const auto rule = family.ruleAt(r);
        const unsigned k = static_cast<unsigned>(family.orders[r]);
        EXPECT_EQ(rule.numPoints, detail_::triangleTableCounts[r]);
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 0.5, 5e-15) << "order " << k;
        for (std::size_t q = 0; q < rule.numPoints; ++q) {
            const double x = rule.points[2 * q], y = rule.points[2 * q + 1];
            // With y = l2 and x = l1 + l2, the three inequalities say that l2, l1 and l3 are
            // positive, so the point lies strictly inside the triangle.
            EXPECT_TRUE(0.0 < y && y < x && x < 1.0) << "order " << k << " point " << q;
            EXPECT_GT(rule.weights[q], 0.0);
        }
        EXPECT_LT(triangleMonomialError(rule, k), 1e-13) << "order " << k;
    }
    // The order-4 rule is not exact to degree 5.
    EXPECT_GT(triangleMonomialError(family.getRule(4), 5), 1e-6);
}

TEST(TriangleRules, BuildersCopyTheTableOrCollapseSquareRules) {
    const auto set = makeTriangleRuleSet(1, 10);
    EXPECT_EQ(set.orders, (std::vector<std::uint64_t>{1, 2, 4, 5, 6, 8, 9, 10}));
    const auto fromSet = set.getRule(9);
    const auto fromTable = triangleFamily().getRule(9);
    ASSERT_EQ(fromSet.numPoints, 19u);
    // Tabulated rules are copied, not recomputed, so 19 points give 38 coordinates that match
    // exactly.
    EXPECT_TRUE(std::equal(fromSet.points, fromSet.points + 38, fromTable.points));
    EXPECT_TRUE(std::equal(fromSet.weights, fromSet.weights + 19, fromTable.weights));

    // The bilinear collapse of the n x n Gauss product is exact to degree
    // 2n - 2: the Jacobian raises the degree per variable by one.
    const auto high = makeTriangleRuleSet(19, 25);
    EXPECT_EQ(high.orders, (std::vector<std::uint64_t>{19, 21, 23, 25}));
    // Rule 0 is the tabulated order 19; the collapsed rules start at index 1.
    for (std::size_t r = 1; r < high.numRules(); ++r) {
        const auto rule = high.ruleAt(r);
        const unsigned k = static_cast<unsigned>(high.orders[r]);
        const std::uint64_t n = (k + 1) / 2;
        ASSERT_EQ(rule.numPoints, n * n);
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 0.5, 1e-14);
        for (std::size_t q = 0; q < rule.numPoints; ++q) {
            const double x = rule.points[2 * q], y = rule.points[2 * q + 1];
            EXPECT_TRUE(0.0 < y && y < x && x < 1.0) << "order " << k << " point " << q;
        }
        EXPECT_LT(triangleMonomialError(rule, k - 1), 1e-13) << "order " << k;
    }
}

TEST(PrismRules, TriangleTimesGaussOnTheUnitTriangle) {
    // Three triangle points of order 2 times two Gauss points make 6.
    EXPECT_EQ(prismPointCounts(2, 2).pointCounts, (std::vector<std::uint64_t>{6}));
    // The triangle family decides the orders 1, 2, 4 and 5; order 4 has 6 triangle points times 3
    // Gauss points, which is 18.
    EXPECT_EQ(prismPointCounts(1, 5).pointCounts, (std::vector<std::uint64_t>{1, 6, 18, 21}));
    // These are 61 * 9, 73 * 10 and 121 * 11 points for orders 17, 19 and 21.
    EXPECT_EQ(prismPointCounts(17, 21).pointCounts, (std::vector<std::uint64_t>{549, 730, 1331}));

    const auto two = makePrismRuleSet(2, 2);
    const auto rule = two.getRule(2);
    ASSERT_EQ(rule.numPoints, 6u);
    EXPECT_NEAR(sum(rule.weights, 6), 0.5, 1e-15);
    // Prism points have to satisfy x + y <= 1, so the triangle rule's y <= x layout cannot be used
    // unchanged.
    for (std::size_t q = 0; q < 6; ++q) EXPECT_LE(rule.points[3 * q] + rule.points[3 * q + 1], 1.0);

    // The range stops at 19, the last tabulated triangle order. Beyond it the triangle factor is
    // collapsed and exact only to one degree less, so the check up to k would not hold.
    const auto set = makePrismRuleSet(1, 19);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const auto p = set.ruleAt(r);
        const unsigned k = static_cast<unsigned>(set.orders[r]);
        double worst = 0.0;
        for (unsigned a = 0; a <= k; ++a)
            for (unsigned b = 0; a + b <= k; ++b)
                for (unsigned c = 0; a + b + c <= k; ++c) {
                    const unsigned e[3] = {a, b, c};
                    const double exact = test::unitTriangleMonomial(a, b) * test::lineMonomial(c);
                    worst = std::max(worst, std::abs(ruleMonomial<3>(p.numPoints, p.points, p.weights, e) - exact) / exact);
                }
        EXPECT_LT(worst, 1e-13) << "order " << k;
    }
}

TEST(TetrahedronFamilyCounts, TabulatedRangesAndContinuation) {
    struct Case {
        std::uint64_t a, b;
        std::vector<std::uint64_t> orders, counts;
    };
    // The table ends at order 15. From 17 on the counts are those of the prism rules of the same
    // order, so 16 gives 549 points and 23 gives 144 * 12 = 1728. As with triangles, the
    // continuation starts at its first order even for a later range, so 22 to 23 also lists 17, 19
    // and 21.
    const Case cases[] = {
        {0, 0, {1}, {1}},
        {5, 5, {5}, {14}},
        {3, 6, {3, 4, 5, 6}, {6, 11, 14, 23}},
        {16, 16, {17}, {549}},
        {15, 20, {15, 17, 19, 21}, {214, 549, 730, 1331}},
        {22, 23, {17, 19, 21, 23}, {549, 730, 1331, 1728}},
    };
    for (const auto& c : cases) {
        const RuleCounts counts = tetrahedronFamilyCounts(c.a, c.b);
        EXPECT_EQ(counts.orders, c.orders) << c.a << " " << c.b;
        EXPECT_EQ(counts.pointCounts, c.counts) << c.a << " " << c.b;
    }
}

TEST(TetrahedronRules, TableRowsOfTheLowestOrders) {
    const auto& t = detail_::tetrahedronRuleTable;
    // Here the weight comes last, after x, y and z, and is already scaled: the single point
    // carries the whole volume 1/6.
    EXPECT_EQ(std::vector<double>(t[0], t[0] + 4), (std::vector<double>{0.25, 0.25, 0.25, 0.16666666666666666}));
    const std::vector<double> two = {
        0.3653145188146346,     0.18002969351036535, 0.006923235573627451,  0.050086823222829334,
        0.4574615870855956,     0.15593312049918598, 0.3817653560693467,    0.04646292944776136,
        0.00037551502872923415, 0.21607642918484782, 0.43070170707783606,   0.053182322583579175,
        0.12366680032845839,    0.8215725409676199,  0.03993304864149841,   0.016934591412496786};
    EXPECT_EQ(std::vector<double>(t[1], t[1] + 16), two);
    // Order 5: orbits of 4, 4 and 6 points, each of one weight.
    const double* w = &t[1 + 4 + 6 + 11][3];
    for (int i : {1, 2, 3}) EXPECT_NEAR(w[4 * i], w[0], 1e-16);
    for (int i : {5, 6, 7}) EXPECT_NEAR(w[4 * i], w[16], 1e-16);
    for (int i : {9, 10, 11, 12, 13}) EXPECT_NEAR(w[4 * i], w[32], 1e-16);
    EXPECT_NE(w[0], w[16]);
    EXPECT_NE(w[16], w[32]);
}

TEST(TetrahedronRules, TabulatedRulesAreExactToTheirOrderWithInteriorPoints) {
    const auto& family = tetrahedronFamily();
    ASSERT_EQ(family.numRules(), 15u);
    for (std::size_t r = 0; r < family.numRules(); ++r) {
        const auto rule = family.ruleAt(r);
        const unsigned k = static_cast<unsigned>(family.orders[r]);
        EXPECT_EQ(rule.numPoints, detail_::tetrahedronTableCounts[r]);
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 1.0 / 6.0, 1e-15) << "order " << k;
        for (std::size_t q = 0; q < rule.numPoints; ++q) {
            const double x = rule.points[3 * q], y = rule.points[3 * q + 1], z = rule.points[3 * q + 2];
            // The last condition keeps the fourth barycentric coordinate, 1 - x - y - z, positive.
            EXPECT_TRUE(x > 0.0 && y > 0.0 && z > 0.0 && x + y + z < 1.0) << "order " << k << " point " << q;
            EXPECT_GT(rule.weights[q], 0.0);
        }
        EXPECT_LT(tetrahedronMonomialError(rule, k), 1e-13) << "order " << k;
    }
}

TEST(TetrahedronRules, CollapsedPrismRulesBeyondTheTable) {
    const auto set = makeTetrahedronRuleSet(14, 20);
    EXPECT_EQ(set.orders, (std::vector<std::uint64_t>{14, 15, 17, 19, 21}));
    EXPECT_EQ(set.weights.sizes, (std::vector<std::size_t>{177, 214, 549, 730, 1331}));
    const auto copied = set.getRule(15);
    const auto tabulated = tetrahedronFamily().getRule(15);
    EXPECT_TRUE(std::equal(copied.points, copied.points + 3 * 214, tabulated.points));
    // Rules 0 and 1 are the tabulated orders 14 and 15, so the collapsed ones start at index 2.
    for (std::size_t r = 2; r < set.numRules(); ++r) {
        const auto rule = set.ruleAt(r);
        const unsigned k = static_cast<unsigned>(set.orders[r]);
        EXPECT_NEAR(sum(rule.weights, rule.numPoints), 1.0 / 6.0, 1e-15) << "order " << k;
        for (std::size_t q = 0; q < rule.numPoints; ++q) {
            const double x = rule.points[3 * q], y = rule.points[3 * q + 1], z = rule.points[3 * q + 2];
            ASSERT_TRUE(x > 0.0 && y > 0.0 && z > 0.0 && x + y + z < 1.0) << "order " << k << " point " << q;
        }
        // The collapse multiplies by (1 - z)^2 while the Gauss rule along z
        // keeps the prism's order, so these rules are exact to degree k - 2.
        EXPECT_LT(tetrahedronMonomialError(rule, k - 2), 1e-13) << "order " << k;
    }
}

TEST(SimplexTables, LoadersRefuseBrokenTables) {
    auto triangle = tableCopy(detail_::triangleRuleTable, detail_::numTriangleRecords);
    // The unchanged copy must load to the same values as the family, so the failures below come
    // from the altered entries.
    EXPECT_EQ(detail_::loadTriangleTable(triangle).points.values, triangleFamily().points.values);

    // The order-4 rule starts at record 4, so this is the last coordinate of its second point. The
    // sum becomes 1.25, and the message gives the sum and its distance from 1.
    triangle[4 * 5 + 3] += 0.25; // a barycentric coordinate of the order-4 rule
    EXPECT_EQ(failureOf([&] { detail_::loadTriangleTable(triangle); }),
              "Sum of barycentric coords is not 1: " + std::to_string(1.25) + " " + std::to_string(0.25));

    // A fresh copy is needed, since the altered coordinate would still be there to fail the load.
    triangle = tableCopy(detail_::triangleRuleTable, detail_::numTriangleRecords);
    // The table's weights sum to 1 per rule and are halved on loading, so the extra 0.5 gives 1.5
    // / 2 = 0.75.
    triangle[4 * 1] += 0.5; // a weight of the order-2 rule
    EXPECT_EQ(failureOf([&] { detail_::loadTriangleTable(triangle); }), "Sum of weights is not 1/2: 0.750000");

    auto tetrahedron = tableCopy(detail_::tetrahedronRuleTable, detail_::numTetrahedronRecords);
    EXPECT_EQ(detail_::loadTetrahedronTable(tetrahedron).weights.values, tetrahedronFamily().weights.values);
    tetrahedron[4 * 1000 + 3] *= 2.0;
    const std::string message = failureOf([&] { detail_::loadTetrahedronTable(tetrahedron); });
    // Doubling one small weight moves the sum only slightly away from 1/6, so the test compares
    // just the start of the message: rfind with position 0 matches a prefix and nothing further
    // in.
    EXPECT_EQ(message.rfind("Sum of weights is not 1/6: 0.16", 0), 0u) << message;

    tetrahedron.pop_back();
    EXPECT_THROW(detail_::loadTetrahedronTable(tetrahedron), std::runtime_error);
}
