/*
 * Checks the container that stores a family of rules as two jagged arrays, one for points and one
 * for weights, with an order for each row. Lookups take the first rule whose order is high enough,
 * fall back to the last one with a warning on stderr, and throw if the family is empty. The rules
 * handed out are views into the family's arrays.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "quadrature/quadrature_rule_set.hpp"

using kalvo::quad::QuadratureInterface;
using kalvo::quad::QuadratureRuleSet;
using kalvo::quad::RuleCounts;

namespace {

std::string warning(std::uint64_t k, std::uint64_t m) {
    return "(WW) Order " + std::to_string(k) + " is not available, falling back to " + std::to_string(m) + "\n";
}

} // namespace

TEST(QuadratureRuleSet, LaysOutZeroedRowsOfDTimesThePointCount) {
    const QuadratureRuleSet<2> set(RuleCounts{{1, 4, 9}, {1, 3, 5}});
    ASSERT_EQ(set.numRules(), 3u);
    // Each row holds 2 coordinates per point, so 1, 4 and 9 points take 2, 8 and 18 values. The
    // offsets are the running sums 0, 2 and 10, and the total is 28.
    EXPECT_EQ(set.points.sizes, (std::vector<std::size_t>{2, 8, 18}));
    EXPECT_EQ(set.weights.sizes, (std::vector<std::size_t>{1, 4, 9}));
    EXPECT_EQ(set.points.offsets, (std::vector<std::size_t>{0, 2, 10}));
    EXPECT_EQ(set.orders, (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(set.points.values, std::vector<double>(28, 0.0));
    EXPECT_EQ(set.weights.values, std::vector<double>(14, 0.0));
}

TEST(QuadratureRuleSet, FindsTheFirstRuleOfAtLeastTheOrderWithoutWarning) {
    const QuadratureRuleSet<1> sparse(RuleCounts{{1, 2, 3}, {1, 3, 5}});
    const QuadratureRuleSet<1> gap(RuleCounts{{1, 2, 3, 4}, {1, 2, 4, 5}});
    struct Case {
        const QuadratureRuleSet<1>* set;
        std::uint64_t order;
        std::uint64_t index;
    };
    // Order 3 is absent from gap, so the search goes on to order 4 at index 2; a higher order than
    // asked for is no reason to warn.
    const Case cases[] = {{&sparse, 0, 0}, {&sparse, 1, 0}, {&sparse, 2, 1}, {&sparse, 3, 1},
                          {&sparse, 5, 2}, {&gap, 3, 2},    {&gap, 4, 2},    {&gap, 0, 0}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto index = c.set->findIndex(c.order);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "order " << c.order;
        EXPECT_EQ(index, c.index) << "order " << c.order;
    }
}

TEST(QuadratureRuleSet, FallsBackToTheLastRuleWithAWarningEveryTime) {
    QuadratureRuleSet<1> set(RuleCounts{{1, 2, 3}, {1, 3, 5}});
    // The second pass shows that the warning is not limited to the first fall-back.
    for (int repeat = 0; repeat < 2; ++repeat) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(set.findIndex(6), 2u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning(6, 5));
    }
    testing::internal::CaptureStderr();
    const auto rule = set.getRule(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning(100, 5));
    EXPECT_EQ(rule.numPoints, 3u);
    EXPECT_EQ(rule.weights, set.ruleWeights(2));
}

TEST(QuadratureRuleSet, EmptyFamilyHasNoRules) {
    const QuadratureRuleSet<2> set(RuleCounts{});
    for (const std::uint64_t k : {0u, 1u, 30u}) {
        testing::internal::CaptureStderr();
        try {
            set.findIndex(k);
            ADD_FAILURE() << "no failure for order " << k;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No rules available");
        }
        EXPECT_THROW(set.getRule(k), std::runtime_error);
        // An empty family has nothing to fall back to, so it must throw without printing the
        // warning first.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(QuadratureRuleSet, RuleViewsPointIntoTheFamily) {
    QuadratureRuleSet<3> set(RuleCounts{{2, 5}, {1, 4}});
    // Rule 1 has 5 points of 3 coordinates, so 14 is the last index of its row.
    set.rulePoints(1)[14] = 7.0;
    set.ruleWeights(1)[4] = 3.0;
    const QuadratureInterface<3> rule = set.getRule(2);
    EXPECT_EQ(rule.numPoints, 5u);
    // The row starts after the 2 * 3 coordinates of rule 0, and its weights after 2 values.
    EXPECT_EQ(rule.points, set.points.values.data() + 6);
    EXPECT_EQ(rule.weights, set.weights.values.data() + 2);
    EXPECT_EQ(rule.points[14], 7.0);
    EXPECT_EQ(rule.weights[4], 3.0);
    const QuadratureInterface<3> copy = rule;
    EXPECT_EQ(copy.points, rule.points);
    EXPECT_EQ(copy.numPoints, rule.numPoints);
}
