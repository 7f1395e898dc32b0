/*
 * Builds quadrature families of the triangle, prism and tetrahedron for an order range [a, b],
 * taking low orders from two literal tables and higher ones from collapsed product rules. Each
 * builder first calls its counts function, which fixes the orders and point counts that size the
 * set, and then writes points and weights straight into that storage, so both must agree on the
 * size of each rule. Above the tables the shapes build on one another: squares are mapped onto
 * triangles, triangles times Gauss rules give prisms, and prisms collapse onto tetrahedra. The
 * tables are converted and checked once and then shared read-only.
 */
#include "quadrature/simplex_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quadrature/gauss_rules.hpp"
#include "quadrature/rule_tables.hpp"
#include "quadrature/tensor_product_rule.hpp"

namespace kalvo::quad {

namespace {

// About 1.5e-8, used as an absolute bound because the checked sums are 1, 1/2 and 1/6; it leaves
// room for rounding in sums of up to 214 weights.
double checkTolerance() { return std::sqrt(std::numeric_limits<double>::epsilon()); }

template <std::size_t N>
RuleCounts tableCounts(const std::array<std::uint64_t, N>& counts, const std::array<std::uint64_t, N>& orders) {
    return {std::vector<std::uint64_t>(counts.begin(), counts.end()), std::vector<std::uint64_t>(orders.begin(), orders.end())};
}

void requireRecords(std::span<const double> records, std::size_t n) {
    // The span counts doubles, four to a record. The loaders index it without bounds checks, so
    // this has to run before their first read.
    if (records.size() != 4 * n)
        throw std::runtime_error("Rule table holds " + std::to_string(records.size() / 4) + " records instead of " +
                                 std::to_string(n));
}

// Tabulated positions [first, last] for the order range [a, b] of a table whose
// largest order is orders.back(); empty when a lies above the table.
template <std::size_t N>
std::vector<std::size_t> tabulatedPositions(const std::array<std::uint64_t, N>& orders, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t top = orders.back();
    std::vector<std::size_t> positions;
    if (a > top) return positions;
    // Both bounds round up to the next tabulated order: for the triangle, [7, 7] gives order 8
    // alone, and [3, 11] gives 4, 5, 6, 8, 9, 10 and 12.
    const auto first = std::lower_bound(orders.begin(), orders.end(), a);
    if (first == orders.end()) throw std::runtime_error("Cannot find min order? ");
    // last is inclusive, hence the - 1; with b above the table it stays on the top entry.
    auto last = orders.end() - 1;
    if (b <= top) {
        last = std::lower_bound(orders.begin(), orders.end(), b);
        if (last == orders.end()) throw std::runtime_error("Cannot find max order? ");
    }
    // When first lies behind last, as for the range [10, 5], nothing is added.
    for (auto it = first; it <= last; ++it) positions.push_back(static_cast<std::size_t>(it - orders.begin()));
    return positions;
}

// Point count of the triangle rule of order k, tabulated or collapsed product.
std::uint64_t triangleCount(std::uint64_t k) {
    const auto& orders = detail_::triangleTableOrders;
    if (k <= orders.back()) {
        // The match must be exact, without rounding up: order 19 gives 73 points, while 18 throws.
        const auto it = std::find(orders.begin(), orders.end(), k);
        if (it == orders.end()) throw std::runtime_error("Cannot find min order? ");
        return detail_::triangleTableCounts[static_cast<std::size_t>(it - orders.begin())];
    }
    // An n-point Gauss rule is exact to degree 2n - 1, so order 21 takes n = 11 and the product
    // has 121 points.
    const std::uint64_t n = k / 2 + 1;
    return n * n;
}

// The lengths come from the source rule alone, so rule r of the set must already be laid out with
// the same point count, or the copy would write past its slot.
template <std::size_t D>
void copyRule(const QuadratureInterface<D>& rule, QuadratureRuleSet<D>& set, std::size_t r) {
    std::copy(rule.points, rule.points + rule.numPoints * D, set.rulePoints(r));
    std::copy(rule.weights, rule.weights + rule.numPoints, set.ruleWeights(r));
}

} // namespace

namespace detail_ {

QuadratureRuleSet<2> loadTriangleTable(std::span<const double> records) {
    requireRecords(records, numTriangleRecords);
    QuadratureRuleSet<2> set(tableCounts(triangleTableCounts, triangleTableOrders));
    const double tolerance = checkTolerance();
    // Runs on across the rules, since their records follow one another: order 1 takes record 0,
    // order 2 records 1 to 3, order 4 records 4 to 9.
    std::size_t record = 0;
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        double sum = 0.0;
        for (std::size_t q = 0; q < set.ruleSize(r); ++q, ++record) {
            const double* rec = records.data() + 4 * record;
            const double l1 = rec[1], l2 = rec[2], l3 = rec[3];
            // With the vertices (1, 0), (1, 1) and (0, 0), x is l1 + l2 and y is l2; the centroid,
            // a third each, lands on (2/3, 1/3).
            p[2 * q] = l1 + l2;
            p[2 * q + 1] = l2;
            // The table's weights total 1 per rule, the triangle's area is 1/2.
            w[q] = rec[0] / 2.0;
            sum += w[q];
            const double s = (l1 + l2) + l3;
            // Written as a negated <= so that a NaN, which fails each comparison, is refused too.
            if (!(std::abs(s - 1.0) <= tolerance))
                throw std::runtime_error("Sum of barycentric coords is not 1: " + std::to_string(s) + " " +
                                         std::to_string(std::abs(s - 1.0)));
        }
        if (!(std::abs(sum - 0.5) <= tolerance))
            throw std::runtime_error("Sum of weights is not 1/2: " + std::to_string(sum));
    }
    return set;
}

QuadratureRuleSet<3> loadTetrahedronTable(std::span<const double> records) {
    requireRecords(records, numTetrahedronRecords);
    QuadratureRuleSet<3> set(tableCounts(tetrahedronTableCounts, tetrahedronTableOrders));
    const double tolerance = checkTolerance();
    std::size_t record = 0;
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        double sum = 0.0;
        for (std::size_t q = 0; q < set.ruleSize(r); ++q, ++record) {
            const double* rec = records.data() + 4 * record;
            std::copy(rec, rec + 3, p + 3 * q);
            w[q] = rec[3];
            sum += w[q];
        }
        if (!(std::abs(sum - 0.16666666666666666) <= tolerance))
            throw std::runtime_error("Sum of weights is not 1/6: " + std::to_string(sum));
    }
    return set;
}

} // namespace detail_

QuadratureRuleSet<2> initTriangleRules() {
    // Passes the two-dimensional array as one flat run of 4 * 335 = 1340 doubles.
    return detail_::loadTriangleTable({&detail_::triangleRuleTable[0][0], 4 * detail_::numTriangleRecords});
}

QuadratureRuleSet<3> initTetrahedronRules() {
    return detail_::loadTetrahedronTable({&detail_::tetrahedronRuleTable[0][0], 4 * detail_::numTetrahedronRecords});
}

// Function-local statics: built once, thread-safely, by whoever needs them first,
// including static initialisers of other translation units.
const QuadratureRuleSet<2>& triangleFamily() {
    static const QuadratureRuleSet<2> family = initTriangleRules();
    return family;
}

const QuadratureRuleSet<3>& tetrahedronFamily() {
    static const QuadratureRuleSet<3> family = initTetrahedronRules();
    return family;
}

namespace {
// Check both tables at program start, so that a broken table ends the program
// before main rather than in the middle of a run.
[[maybe_unused]] const bool tablesChecked_ = (triangleFamily(), tetrahedronFamily(), true);
} // namespace

RuleCounts triangleFamilyCounts(std::uint64_t a, std::uint64_t b) {
    RuleCounts counts;
    for (std::size_t i : tabulatedPositions(detail_::triangleTableOrders, a, b)) {
        counts.pointCounts.push_back(detail_::triangleTableCounts[i]);
        counts.orders.push_back(detail_::triangleTableOrders[i]);
    }
    // Orders above 19 come from square rules. The upper bound is lifted to at least 21, so b = 20
    // is served by order 21. makeTriangleRuleSet asks for its squares with the same bounds, and
    // the two calls must be changed together.
    if (b >= 20) {
        const RuleCounts tail = gaussPointCounts(21, std::max<std::uint64_t>(b, 21));
        for (std::size_t i = 0; i < tail.orders.size(); ++i) {
            counts.pointCounts.push_back(tail.pointCounts[i] * tail.pointCounts[i]);
            counts.orders.push_back(tail.orders[i]);
        }
    }
    return counts;
}

QuadratureRuleSet<2> makeTriangleRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<2> set(triangleFamilyCounts(a, b));
    // Stays empty when the range needs no collapsed rule; the check in the loop relies on
    // numRules() being 0 then.
    QuadratureRuleSet<2> square;
    if (b >= 20) square = makeSquareRuleSet(21, std::max<std::uint64_t>(b, 21));
    const auto& table = triangleFamily();
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t k = set.orders[r];
        if (k <= detail_::triangleTableOrders.back()) {
            copyRule(table.getRule(k), set, r);
            continue;
        }
        if (square.numRules() == 0) throw std::runtime_error("Need to have tensor product rule");
        // Bilinear map of the unit square onto the triangle (0,0), (1,0), (1,1)
        // with the fourth corner at (1/2, 1/2); its Jacobian is (1 + u - v)/2.
        const QuadratureInterface<2> s = square.getRule(k);
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        for (std::size_t q = 0; q < s.numPoints; ++q) {
            const double u = s.points[2 * q], v = s.points[2 * q + 1];
            const double m = v / 2.0;
            p[2 * q] = m + u - (u / 2.0) * v;
            p[2 * q + 1] = (u / 2.0) * v + m;
            // The weight takes the map's Jacobian in unsimplified form. At u = v = 1/2 the point
            // is (0.625, 0.375) and the factor 0.5625 - 0.0625 = 0.5. The factor falls to 0 only
            // at u = 0, v = 1, the corner that lands in the middle of an edge.
            w[q] = ((1.0 - m) * 0.5 * (u + 1.0) - (1.0 - u) * (v / 4.0)) * s.weights[q];
        }
    }
    return set;
}

RuleCounts prismPointCounts(std::uint64_t a, std::uint64_t b) {
    RuleCounts counts = triangleFamilyCounts(a, b);
    // Triangle points times the k / 2 + 1 Gauss points along z: order 5 gives 7 * 3 = 21.
    for (std::size_t i = 0; i < counts.orders.size(); ++i) counts.pointCounts[i] *= counts.orders[i] / 2 + 1;
    return counts;
}

QuadratureRuleSet<3> makePrismRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<3> set(prismPointCounts(a, b));
    // A range such as [10, 5] yields no rules, and front() and back() below need at least one
    // order.
    if (set.numRules() == 0) return set;
    // The set's own orders, already rounded up, bound both factor families, so [7, 7] asks them
    // for order 8.
    const std::uint64_t first = set.orders.front(), last = set.orders.back();
    const QuadratureRuleSet<2> triangles = makeTriangleRuleSet(first, last);
    const QuadratureRuleSet<1> gauss = makeGaussRuleSet(first, last);
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t k = set.orders[r];
        const QuadratureInterface<2> t = triangles.getRule(k);
        const QuadratureInterface<1> g = gauss.getRule(k);
        const fe::TensorProductRule<QuadratureInterface<2>, QuadratureInterface<1>> product(t, g);
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        for (std::size_t q = 0; q < product.numPoints; ++q) {
            // (x, y) of the reference triangle onto the unit triangle.
            p[3 * q] = product.points[3 * q] - product.points[3 * q + 1];
            p[3 * q + 1] = product.points[3 * q + 1];
            p[3 * q + 2] = product.points[3 * q + 2];
            // The shear (x, y) to (x - y, y) has determinant 1, so the weights carry over
            // unchanged; (2/3, 1/3) becomes (1/3, 1/3).
            w[q] = product.weights[q];
        }
    }
    return set;
}

RuleCounts tetrahedronFamilyCounts(std::uint64_t a, std::uint64_t b) {
    RuleCounts counts;
    for (std::size_t i : tabulatedPositions(detail_::tetrahedronTableOrders, a, b)) {
        counts.pointCounts.push_back(detail_::tetrahedronTableCounts[i]);
        counts.orders.push_back(detail_::tetrahedronTableOrders[i]);
    }
    // The table ends at 15 and the collapsed rules start at 17, so b = 16 is served by order 17.
    if (b >= 16) {
        const RuleCounts tail = gaussPointCounts(17, std::max<std::uint64_t>(b, 17));
        for (const std::uint64_t k : tail.orders) {
            // Has to equal the size of the prism rule that is collapsed later: order 17 gives 61 *
            // 9 = 549 points, order 21 gives 121 * 11 = 1331.
            counts.pointCounts.push_back(triangleCount(k) * (k / 2 + 1));
            counts.orders.push_back(k);
        }
    }
    return counts;
}

QuadratureRuleSet<3> makeTetrahedronRuleSet(std::uint64_t a, std::uint64_t b) {
    QuadratureRuleSet<3> set(tetrahedronFamilyCounts(a, b));
    QuadratureRuleSet<3> prism;
    if (b >= 16) {
        std::uint64_t c = std::max<std::uint64_t>(b, 17);
        // Makes the upper bound odd: b = 18 asks for prisms up to 19, while b = 19 stays.
        if (c % 2 == 0) ++c;
        prism = makePrismRuleSet(17, c);
    }
    const auto& table = tetrahedronFamily();
    for (std::size_t r = 0; r < set.numRules(); ++r) {
        const std::uint64_t k = set.orders[r];
        if (k <= detail_::tetrahedronTableOrders.back()) {
            copyRule(table.getRule(k), set, r);
            continue;
        }
        if (prism.numRules() == 0) throw std::runtime_error("Need to have tensor product rule");
        // Collapse the prism onto the tetrahedron along z.
        const QuadratureInterface<3> s = prism.getRule(k);
        double* p = set.rulePoints(r);
        double* w = set.ruleWeights(r);
        for (std::size_t q = 0; q < s.numPoints; ++q) {
            const double x = s.points[3 * q], y = s.points[3 * q + 1], z = s.points[3 * q + 2];
            p[3 * q] = x * (1.0 - z);
            p[3 * q + 1] = y * (1.0 - z);
            p[3 * q + 2] = z;
            // Each slice at height z shrinks by 1 - z in x and y, so the Jacobian is its square
            // and the face z = 1 becomes the apex. The point (1/3, 1/3, 1/2) moves to (1/6, 1/6,
            // 1/2) with a quarter of its weight, and the prism's volume 1/2 turns into 1/6.
            w[q] = (1.0 - z) * (1.0 - z) * s.weights[q];
        }
    }
    return set;
}

} // namespace kalvo::quad
