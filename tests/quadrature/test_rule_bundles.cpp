/*
 * Checks the bundles that build the rule families of one dimension for a single order. Each test
 * constructs a bundle, then looks up rules either by shape code or in the member families, and
 * compares point counts and weight sums, which must equal the volume of the reference shape. Order
 * 0 and shape codes outside the surface shapes must throw.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "quadrature/rule_bundles.hpp"

using namespace kalvo::quad;

namespace {
double sum(const double* w, std::size_t n) { return std::accumulate(w, w + n, 0.0); }
} // namespace

TEST(SurfaceRules, ChoosesTheFamilyByShapeCode) {
    struct Case {
        std::uint64_t order;
        std::uint64_t trianglePoints, squarePoints;
    };
    // The triangle table has no order 3, so its 6 points belong to order 4. Order 20 lies past
    // that table, and both shapes then use 11 * 11 points.
    const Case cases[] = {{1, 1, 1}, {3, 6, 4}, {5, 7, 9}, {19, 73, 100}, {20, 121, 121}};
    for (const auto& c : cases) {
        // Capturing starts before construction, so a warning from building the families counts as
        // well as one from a lookup.
        testing::internal::CaptureStderr();
        const SurfaceRules rules(c.order);
        EXPECT_EQ(rules.minOrder, c.order);
        EXPECT_EQ(rules.maxOrder, c.order);
        EXPECT_EQ(rules.order, c.order);
        EXPECT_EQ(rules.numPoints(2), c.trianglePoints) << c.order;
        EXPECT_EQ(rules.numPoints(3), c.squarePoints) << c.order;
        // This compares addresses: the lookup by shape code must return a view into the bundle's
        // own family, not a copy.
        EXPECT_EQ(rules.points(2), rules.triangle.getRule(c.order).points);
        EXPECT_EQ(rules.weights(3), rules.square.getRule(c.order).weights);
        EXPECT_NEAR(sum(rules.weights(2), rules.numPoints(2)), 0.5, 1e-14);
        EXPECT_NEAR(sum(rules.weights(3), rules.numPoints(3)), 1.0, 1e-14);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no fall-back warning for order " << c.order;
    }
}

TEST(SurfaceRules, RefusesOtherShapes) {
    const SurfaceRules rules(5);
    for (unsigned shape : {0u, 1u, 4u, 7u}) {
        try {
            rules.points(shape);
            ADD_FAILURE() << shape;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Reference element is not a surface element");
        }
        EXPECT_THROW(rules.weights(shape), std::runtime_error);
        EXPECT_THROW(rules.numPoints(shape), std::runtime_error);
    }
}

TEST(RuleBundles, OrderZeroIsRefused) {
    const auto expectRefused = [](auto build) {
        try {
            build();
            ADD_FAILURE() << "order 0 accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "0-th order not allowed");
        }
    };
    expectRefused([] { LineRules rules(0); });
    expectRefused([] { SurfaceRules rules(0); });
    expectRefused([] { VolumeRules rules(0); });
}

TEST(RuleBundles, LineAndVolumeRulesOfOneOrder) {
    const LineRules line(4);
    const auto g = line.gauss.getRule(line.order);
    EXPECT_EQ(g.numPoints, 3u);
    EXPECT_NEAR(sum(g.weights, 3), 1.0, 1e-15);

    const VolumeRules volume(8);
    EXPECT_EQ(volume.order, 8u);
    const auto hex = volume.hexahedron.getRule(volume.order);
    EXPECT_EQ(hex.numPoints, 125u);
    EXPECT_NEAR(sum(hex.weights, hex.numPoints), 1.0, 4e-15);
    const auto tet = volume.tetrahedron.getRule(volume.order);
    EXPECT_EQ(tet.numPoints, 44u);
    EXPECT_NEAR(sum(tet.weights, tet.numPoints), 1.0 / 6.0, 1e-15);
    const auto prism = volume.prism.getRule(volume.order);
    // The 16-point triangle rule of order 8 is repeated at each of 5 Gauss points along the axis.
    EXPECT_EQ(prism.numPoints, 16u * 5u);
    EXPECT_NEAR(sum(prism.weights, prism.numPoints), 0.5, 1e-15);
    const auto pyramid = volume.pyramid.getRule(volume.order);
    EXPECT_EQ(pyramid.numPoints, 5u * 5u * 6u);
    EXPECT_NEAR(sum(pyramid.weights, pyramid.numPoints), 1.0 / 3.0, 1e-15);

    const VolumeRules high(16);
    // Order 16 is past the tetrahedron table and gets the order-17 rule, built from 61 triangle
    // points times 9 Gauss points.
    EXPECT_EQ(high.tetrahedron.getRule(16).numPoints, 549u);
}
