/*
 * Checks the record of distances, differences and unit normals that a point-pair kernel reads. A
 * record is sized once from four row lengths, then filled either with all x-y combinations or with
 * equally numbered points of both sides. Each fill sets numPairs and packs its pairs at the front
 * of the rows, so one record serves smaller batches too. Expected values are compared exactly,
 * apart from one distance near the overflow range.
 */
#include "bem/point_pair_geometry.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/geometry_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace kalvo::bem;
using kalvo::grid::ElementGeometryView;
using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;
using Vec = std::array<double, 3>;

namespace {

using Points = kalvo::test::PointGeometry;

// Copies only the first count values, because a row is as long as the capacity allows and its tail
// holds no current pairs. count must not exceed the row length.
std::vector<double> row(const PointPairGeometry& g, std::size_t r, std::size_t count) {
    const auto all = g.rows.row(r);
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace

// Row lengths are n distances, 3n difference components, then 3n or 0 components for the normals
// of x and of y. With n = 5 and no y normals the storage is 5 + 15 + 15 + 0 = 35 values.
TEST(PointPairGeometry, RowsSizedOnceForTheCapacity) {
    const PointPairGeometry g({5, 15, 15, 0});
    EXPECT_EQ(g.capacity(), 5u);
    EXPECT_EQ(g.numPairs, 0u);
    EXPECT_TRUE(g.hasNormalsX());
    EXPECT_FALSE(g.hasNormalsY());
    EXPECT_EQ(g.rows.values.size(), 35u);
    // Refused in turn: three rows instead of four, 14 difference components where 3 * 5 = 15 are
    // needed, and a normals row of 3, which is neither empty nor full.
    for (const auto& sizes : std::vector<std::vector<std::size_t>>{{5, 15, 15}, {5, 14, 0, 0}, {5, 15, 3, 0}})
        EXPECT_NE(messageOf([&] { PointPairGeometry{sizes}; }).find("Point-pair geometry needs row sizes"),
                  std::string::npos);
}

TEST(PointPairGeometry, AllPairsRunOverXFastest) {
    // Two x points and one y point: pairs (x0, y), (x1, y).
    PointPairGeometry g({4, 12, 12, 12});
    const Points x({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 1, 0}});
    const Points y({{0, 0, 1}}, {{1, 0, 0}});
    pairDifferences(g, x.view, y.view);
    EXPECT_EQ(g.numPairs, 2u);
    // Differences are x - y, so the sign depends on the argument order: (0,0,0) - (0,0,1) =
    // (0,0,-1). Each pair takes three consecutive components.
    EXPECT_EQ(row(g, 1, 6), (std::vector<double>{0, 0, -1, 1, 0, -1}));
    EXPECT_EQ(row(g, 0, 2), (std::vector<double>{1.0, std::sqrt(2.0)}));
    EXPECT_EQ(row(g, 2, 6), (std::vector<double>{0, 0, 1, 0, 1, 0}));
    // The single y normal is repeated for both pairs, so a kernel can index every row by pair.
    EXPECT_EQ(row(g, 3, 6), (std::vector<double>{1, 0, 0, 1, 0, 0}));

    // One x point and two y points: the pair order follows the y points.
    pairDifferences(g, y.view, x.view);
    EXPECT_EQ(g.numPairs, 2u);
    EXPECT_EQ(row(g, 1, 6), (std::vector<double>{0, 0, 1, -1, 0, 1}));
    EXPECT_EQ(row(g, 2, 6), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(row(g, 3, 6), (std::vector<double>{0, 0, 1, 0, 1, 0}));

    // Two by two: pair p = j * nx + i.
    const Points x2({{1, 2, 3}, {4, 5, 6}});
    const Points y2({{0, 0, 0}, {1, 1, 1}});
    PointPairGeometry h({4, 12, 0, 0});
    pairDifferences(h, x2.view, y2.view);
    // With nx = 2, pair 2 is i = 0, j = 1: (1,2,3) - (1,1,1) = (0,1,2), the third triple.
    EXPECT_EQ(row(h, 1, 12), (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5}));
}

TEST(PointPairGeometry, PointwisePairsUseHypot) {
    PointPairGeometry g({3, 9, 9, 9});
    const Points x({{3e200, 4e200, 0}, {1, 1, 1}}, {{1, 0, 0}, {0, 1, 0}});
    const Points y({{0, 0, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, -1, 0}});
    pointwiseDifferences(g, x.view, y.view);
    EXPECT_EQ(g.numPairs, 2u);
    EXPECT_EQ(row(g, 1, 6), (std::vector<double>{3e200, 4e200, 0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(row(g, 0, 2)[0], 5e200); // the plain sum of squares would overflow
    EXPECT_EQ(row(g, 0, 2)[1], 1.0);
    EXPECT_EQ(row(g, 2, 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(row(g, 3, 6), (std::vector<double>{0, 0, 1, 0, -1, 0}));
}

TEST(PointPairGeometry, EmptyListsWriteNothing) {
    PointPairGeometry g({2, 6, 6, 6});
    // No expected result equals 7, so any write to the rows would show. The count of 2 is stale on
    // purpose and must drop to 0.
    std::fill(g.rows.values.begin(), g.rows.values.end(), 7.0);
    g.numPairs = 2;
    Points none({});
    none.view.flags |= ElementGeometryView::NORMALS; // an empty normals block
    const Points one({{1, 2, 3}}, {{0, 0, 1}});
    pairDifferences(g, none.view, one.view);
    EXPECT_EQ(g.numPairs, 0u);
    pairDifferences(g, one.view, none.view);
    EXPECT_EQ(g.numPairs, 0u);
    pointwiseDifferences(g, none.view, none.view);
    EXPECT_EQ(g.numPairs, 0u);
    for (const double v : g.rows.values) EXPECT_EQ(v, 7.0);
}

TEST(PointPairGeometry, WithoutNormalRowsOnlyDistancesAndDifferencesChange) {
    PointPairGeometry g({2, 6, 0, 0});
    const Points x({{1, 0, 0}}); // no normals block: none is needed
    const Points y({{0, 0, 0}, {0, 2, 0}});
    pairDifferences(g, x.view, y.view);
    EXPECT_EQ(g.numPairs, 2u);
    // The whole storage is compared: two distances followed directly by two triples, with nothing
    // between or after them. The second pair is (1,0,0) - (0,2,0) = (1,-2,0), of length sqrt(5).
    EXPECT_EQ(g.rows.values, (std::vector<double>{1.0, std::sqrt(5.0), 1, 0, 0, 1, -2, 0}));
}

// Failures leave the record as it was.
TEST(PointPairGeometry, RefusalsLeaveTheRecordUnchanged) {
    PointPairGeometry g({4, 12, 12, 0});
    std::fill(g.rows.values.begin(), g.rows.values.end(), 7.0);
    g.numPairs = 1;
    const auto before = g.rows.values;
    const Points three({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    const Points four({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    const Points pointsOnly({{0, 0, 0}, {1, 0, 0}});
    // A copy of the view, so three itself stays filled; with POINTS as its only flag the copy no
    // longer counts as filled, though its data are still there.
    ElementGeometryView unfilled = three.view;
    unfilled.flags = ElementGeometryView::POINTS;

    // Three pairs would fit the capacity of 4; the unequal counts alone cause the refusal.
    expectThrowWith<std::runtime_error>([&] { pointwiseDifferences(g, three.view, four.view); },
                                        "Expected equal number of points");
    EXPECT_EQ(messageOf([&] { pairDifferences(g, three.view, four.view); }),
              "Point-pair geometry holds 4 pairs, asked for 3 x 4");
    // The 2 x 2 pairs just fit, so the missing x normals are what is refused. The y normals row is
    // empty and asks for nothing.
    EXPECT_EQ(messageOf([&] { pairDifferences(g, pointsOnly.view, pointsOnly.view); }),
              "Point-pair geometry needs the unit normals of the test element");
    // 3 x 3 pairs would also exceed the capacity, so this message shows that the filled state is
    // checked first.
    EXPECT_EQ(messageOf([&] { pairDifferences(g, unfilled, three.view); }), "ElementGeometryView has never been filled");
    EXPECT_EQ(messageOf([&] { pointwiseDifferences(g, three.view, unfilled); }),
              "ElementGeometryView has never been filled");
    EXPECT_EQ(g.numPairs, 1u);
    EXPECT_EQ(g.rows.values, before);

    PointPairGeometry small({2, 6, 0, 0});
    EXPECT_EQ(messageOf([&] { pointwiseDifferences(small, three.view, three.view); }),
              "Point-pair geometry holds 2 pairs, asked for 3 x 1");
}
