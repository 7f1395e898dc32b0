/*
 * Builds boxes from flat coordinate lists, read three numbers per point, and compares count,
 * corners and largest side with hand-worked values. A box made without a list stays unreduced and
 * throws when asked for its extent. One built from a list counts as reduced even when the list is
 * empty, and then keeps the inverted start limits.
 */
#include "mesh/bounding_box.hpp"

#include "foundation/exception.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using kalvo::geom::BoundingBox;

TEST(BoundingBox, DefaultIsEmptyAndUnreduced) {
    const BoundingBox<3> box;
    EXPECT_FALSE(box.reduced);
    EXPECT_EQ(box.count, 0u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(box.max[k], -1.7976931348623157e308);
        EXPECT_EQ(box.min[k], 1.7976931348623157e308);
    }
    try {
        box.maxExtent();
        FAIL() << "no exception";
    } catch (const kalvo::utility::Exception<std::runtime_error>& e) {
        EXPECT_STREQ(e.what(), "BBox has not been reduced");
    }
}

TEST(BoundingBox, ExtremesAndLargestSide) {
    struct Case {
        std::vector<double> points;
        std::uint64_t count;
        std::array<double, 3> min, max;
        double extent;
    };
    const double big = std::numeric_limits<double>::max();
    const std::vector<Case> cases{
        {{1, 2, 3}, 1, {1, 2, 3}, {1, 2, 3}, 1.0},
        {{0, 0, 0, 2, 1, 0.5}, 2, {0, 0, 0}, {2, 1, 0.5}, 2.0},
        {{4, 5, 6, 4, 5, 6}, 2, {4, 5, 6}, {4, 5, 6}, 0.0},
        {{}, 0, {big, big, big}, {-big, -big, -big}, 1.0},
        {{0, -1, 0, 0.5, 3, -2, 0.25, 0, 1}, 3, {0, -1, -2}, {0.5, 3, 1}, 4.0},
        // a trailing partial point is not a point
        {{1, 1, 1, 9, 9}, 1, {1, 1, 1}, {1, 1, 1}, 1.0},
    };
    // The extent is the largest side: the fifth case spans 0.5, 4 and 3, hence 4.0. One point or
    // none gives 1.0, but two coinciding points give 0.0.
    for (const auto& c : cases) {
        const BoundingBox<3> box(c.points);
        EXPECT_TRUE(box.reduced);
        EXPECT_EQ(box.count, c.count);
        EXPECT_EQ(box.min, c.min);
        EXPECT_EQ(box.max, c.max);
        EXPECT_EQ(box.maxExtent(), c.extent);
    }
}
