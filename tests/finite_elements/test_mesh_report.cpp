/*
 * Checks the mesh report, both as printed text and through the numbers behind it. Most report
 * tests turn a small mesh into GridData, run printMeshInfo on it and compare the text captured
 * from kalvo::io::out, down to column widths. That bundle is shared by the whole process, so a
 * test that points it at a local stream must detach it again before the stream dies. The later
 * tests call the metric functions, the point printer and the two geometry helpers directly on
 * shapes whose angles, condition numbers and eigenvalues can be worked out by hand.
 */
#include "tests/support/exception_message.hpp"
#include "finite_elements/mesh_report.hpp"

#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/element_types.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/execution_policy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::grid;
using kalvo::grid::test_meshes::makeMesh;
using kalvo::grid::test_meshes::meshFromText;
using kalvo::grid::test_meshes::recordFromText;

namespace {

// Collects what the report writes on the process-wide output bundle.
class MeshReport : public ::testing::Test {
protected:
    void SetUp() override { kalvo::io::out.setStreams({&text_}); }
    // Flushes while text_ is still attached, then empties the stream list; otherwise the bundle
    // would keep a pointer to a stream that is destroyed with the fixture.
    void TearDown() override {
        kalvo::io::out.flush();
        kalvo::io::out.setStreams({});
    }
    // Returns everything written since the test began: text_ is not cleared between calls, so a
    // second report in one test would come back appended to the first.
    std::string output() {
        kalvo::io::out.flush();
        return text_.str();
    }
    // The report, or its text up to a failure followed by the message.
    std::string report(const GridData& data) {
        // messageOf gives "<no exception>" when the call returns normally. For a failure the
        // captured part is kept, so a test can also pin how far the report got before it threw.
        const std::string message = messageOf([&] { printMeshInfo(data, 0); });
        return message == "<no exception>" ? output() : output() + "!! " + message;
    }

private:
    // GoogleTest builds a new fixture object for each test, so this starts empty every time.
    std::ostringstream text_;
};

const std::string header = "# Mesh metrics: \n"
                           "#             Name Unit              Min     ID          Max     ID\n";

// The row the report prints when no element set a value.
std::string untouchedRow(const std::string& nameAndUnit) {
    // The largest finite double with four decimals. The minimum starts there and the maximum at
    // its negative, so that a first real value would replace both; 18446744073709551615 is 2^64 -
    // 1, the ID that stands while no element has been recorded. Callers pass the name and unit
    // already padded to the common width.
    const std::string big = "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
                            "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
                            "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
                            "168738177180919299881250404026184124858368.0000";
    return nameAndUnit + " " + big + " 18446744073709551615 -" + big + " 18446744073709551615\n";
}

} // namespace

TEST_F(MeshReport, TwoTrianglesOfAUnitSquare) {
    // The first line gives coordinates per node, nodes, elements and the total of node references,
    // here 2 triangles x 3 = 6. Node lines follow as ID and coordinates, then element lines as
    // type, a number and node IDs counted from 1. Keep the totals in step when editing a mesh.
    const GridData data = meshFromText("3 4 2 6\n"
                                       "1 0 0 0\n"
                                       "2 1 0 0\n"
                                       "3 0 1 0\n"
                                       "4 1 1 0\n"
                                       "Tria3 1 1 2 3\n"
                                       "Tria3 2 3 2 4\n");
    // Both triangles are the same shape: which one rounds to the larger
    // condition number is left to rounding, so its indices may be 0 or 1.
    std::string text = report(data);
    bool found = false;
    // Tries the four ID pairs 0/0, 0/1, 1/0 and 1/1. The one that matches is replaced by a fixed
    // placeholder, so the whole remaining text can still be compared exactly below.
    for (const char* lo : {"0", "1"})
        for (const char* hi : {"0", "1"}) {
            const std::string row = std::string("# Condition number [-]            1.7321      ") + lo +
                                    "       1.7321      " + hi + "\n";
            if (const auto at = text.find(row); at != std::string::npos) {
                text.replace(at, row.size(), "<condition>\n");
                found = true;
            }
        }
    EXPECT_TRUE(found) << text;
    // Areas and corner angles tie between the two triangles, and a tie keeps the lower ID, hence 0
    // in both columns. The mutual angle is 0 because the triangles lie in one plane.
    EXPECT_EQ(text, "# Element type occurrences: \n"
                    "#     Tria3   :  2         \n"
                    "# Bounding box: [{ 0.00000e+00, 0.00000e+00, 0.00000e+00} ---\n"
                    "#                { 1.00000e+00, 1.00000e+00, 0.00000e+00}]\n" +
                        header +
                        "#          Measure [L*L]          0.5000      0       0.5000      0\n"
                        "#     Corner angle [degree]      45.0000      0      90.0000      0\n"
                        "<condition>\n"
                        "#     Mutual angle [degree]       0.0000      0       0.0000      0\n");
}

// With no element across any edge, the mutual angle is never updated and its row keeps the start
// values, while the other three rows are filled from the one triangle.
TEST_F(MeshReport, SingleTriangleHasNoNeighbour) {
    const GridData data = meshFromText("3 3 1 3\n1 0 0 0\n2 1 0 0\n3 0 1 0\nTria3 1 1 2 3\n");
    EXPECT_EQ(report(data), "# Element type occurrences: \n"
                            "#     Tria3   :  1         \n"
                            "# Bounding box: [{ 0.00000e+00, 0.00000e+00, 0.00000e+00} ---\n"
                            "#                { 1.00000e+00, 1.00000e+00, 0.00000e+00}]\n" +
                                header +
                                "#          Measure [L*L]          0.5000      0       0.5000      0\n"
                                "#     Corner angle [degree]      45.0000      0      90.0000      0\n"
                                "# Condition number [-]            1.7321      0       1.7321      0\n" +
                                untouchedRow("#     Mutual angle [degree]"));
}

TEST_F(MeshReport, VolumeElementsOnlyLeaveEveryRowUntouched) {
    // The tetrahedron is counted and its nodes span the box, yet it adds nothing to the surface
    // metrics. The fourth coordinate, 9 at every node, must not show up in the box.
    const GridData data = recordFromText("4 4 1 4\n1 0 0 0 9\n2 1 0 0 9\n3 0 1 0 9\n4 0 0 -1 9\nTet4 1 1 2 3 4\n");
    EXPECT_EQ(report(data), "# Element type occurrences: \n"
                            "#     Tet4    :  1         \n"
                            "# Bounding box: [{ 0.00000e+00, 0.00000e+00,-1.00000e+00} ---\n"
                            "#                { 1.00000e+00, 1.00000e+00, 0.00000e+00}]\n" +
                                header + untouchedRow("#          Measure [L*L]   ") +
                                untouchedRow("#     Corner angle [degree]") +
                                untouchedRow("# Condition number [-]     ") +
                                untouchedRow("#     Mutual angle [degree]"));
}

// Type lines follow the fixed type order, not the file order; the mixed orders
// then stop the report after the bounding box.
TEST_F(MeshReport, TypeTableOrderAndMixedOrders) {
    // Ten distinct triangles: nodes 3 to 12 lie on one point (a record the
    // reader refuses).
    std::string text = "3 12 12 32\n1 0 0 0\n2 1 0 0\n";
    for (int k = 3; k <= 12; ++k) text += std::to_string(k) + " 0 1 0\n";
    // Five triangles, a point, five triangles, a point: the count has to add up separate runs of
    // one type, giving 10 and 2. The header's 32 node references are 10 x 3 + 2 x 1.
    for (int k = 3; k < 8; ++k) text += "Tria3 1 1 2 " + std::to_string(k) + "\n";
    text += "Point 2 1\n";
    for (int k = 8; k <= 12; ++k) text += "Tria3 1 1 2 " + std::to_string(k) + "\n";
    text += "Point 2 3\n";
    // Point comes first in the result although the file opens with a triangle.
    EXPECT_EQ(countElementTypes(recordFromText(text)),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{ET::Point, 2}, {ET::Tria3, 10}}));
    EXPECT_EQ(report(recordFromText(text)),
              "# Element type occurrences: \n"
              "#     Point   :  2         \n"
              "#     Tria3   :  10        \n"
              "# Bounding box: [{ 0.00000e+00, 0.00000e+00, 0.00000e+00} ---\n"
              "#                { 1.00000e+00, 1.00000e+00, 0.00000e+00}]\n"
              "!! ElementInfo: A list of mixed order elements has been provided (min=0, max=1)");
}

TEST_F(MeshReport, LinearAndQuadraticTrianglesDoNotMix) {
    // The quadratic triangle is listed first here, but the expected table still has Tria3 ahead of
    // Tria6. Nodes 4, 5 and 6 are the midpoints of the sides 1-2, 2-3 and 3-1.
    const GridData data = meshFromText("3 6 2 9\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0.5 0 0\n5 1 0.5 0\n6 0.5 0.5 0\n"
                                       "Tria6 1 1 2 3 4 5 6\nTria3 1 1 2 3\n");
    EXPECT_EQ(report(data), "# Element type occurrences: \n"
                            "#     Tria3   :  1         \n"
                            "#     Tria6   :  1         \n"
                            "# Bounding box: [{ 0.00000e+00, 0.00000e+00, 0.00000e+00} ---\n"
                            "#                { 1.00000e+00, 1.00000e+00, 0.00000e+00}]\n"
                            "!! ElementInfo: A list of mixed order elements has been provided (min=1, max=2)");
}

// The box needs three coordinates per node: a smaller dimension stops the
// report before any coordinate is read.
TEST_F(MeshReport, CoordinateDimensionBelowThree) {
    GridData data = recordFromText("2 3 1 3\n1 0 0\n2 1 0\n3 0 1\nTria3 1 1 2 3\n");
    // The type table is already out when the dimension is checked, so it stands before the message
    // and no box line follows.
    EXPECT_EQ(report(data), "# Element type occurrences: \n"
                            "#     Tria3   :  1         \n"
                            "!! Input coordinate dimension too small");
    // Zero is refused in the same way. Only the message is compared, because the captured text now
    // holds output from both calls.
    data.dim = 0;
    EXPECT_EQ(messageOf([&] { printMeshInfo(data, 0); }), "Input coordinate dimension too small");
}

// Four coordinates per node: the box takes the first three.
TEST_F(MeshReport, BoundingBoxOfFourCoordinatesPerNode) {
    // Taking four numbers per node, x runs from -1 to 3, y from -2 to 0 and z from 2 to 2.5. The
    // last column's 100, -100 and 7 would widen the box if nodes were read three numbers apart.
    const GridData data =
        recordFromText("4 3 1 3\n1 -1 0 2 100\n2 3 -2 2 -100\n3 0 0 2.5 7\nTria3 1 1 2 3\n");
    const std::string text = report(data);
    EXPECT_NE(text.find("# Bounding box: [{-1.00000e+00,-2.00000e+00, 2.00000e+00} ---\n"
                        "#                { 3.00000e+00, 0.00000e+00, 2.50000e+00}]\n"),
              std::string::npos)
        << text;
}

// The unit cube: flat unit squares meeting at right angles.
TEST_F(MeshReport, CubeOfQuadrilaterals) {
    const std::string text = report(test_meshes::cubeMesh());
    EXPECT_NE(text.find("#     Quad4   :  6         \n"), std::string::npos) << text;
    // All six faces tie in every row, so each ID is 0. Searching for the header and rows as one
    // string also proves that nothing is printed between them.
    EXPECT_NE(text.find(header + "#          Measure [L*L]          1.0000      0       1.0000      0\n"
                                 "#     Corner angle [degree]      90.0000      0      90.0000      0\n"
                                 "# Condition number [-]            1.0000      0       1.0000      0\n"
                                 "#     Mutual angle [degree]      90.0000      0      90.0000      0\n"),
              std::string::npos)
        << text;
}

// IDs are positions among the surface elements (line elements do not count),
// and the minimum and the maximum carry their own elements' IDs.
TEST_F(MeshReport, IdsAreSurfaceElementPositions) {
    const double r3 = std::sqrt(3.0);
    // Without the segments the surface elements are 0, 1 and 2, with areas 1.7321, 4 and 0.5.
    // Counting the segments would turn these IDs into 1, 3 and 4.
    const GridData data = makeMesh({{20, 0, 0}, {22, 0, 0}, {21, r3, 0},                   // equilateral, side 2
                                    {10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 2, 0},        // square, side 2
                                    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},                      // right isosceles
                                   {{ET::Segment2, 5, {1, 2}},
                                    {ET::Tria3, 1, {1, 2, 3}},
                                    {ET::Segment2, 5, {4, 5}},
                                    {ET::Quad4, 1, {4, 5, 6, 7}},
                                    {ET::Tria3, 1, {8, 9, 10}}});
    const std::string text = report(data);
    EXPECT_EQ(text.find("# Element type occurrences: \n"
                        "#     Segment2:  2         \n"
                        "#     Tria3   :  2         \n"
                        "#     Quad4   :  1         \n"),
              0u)
        << text;
    // The smallest angle, 45, belongs to element 2. The largest, 90, occurs in both the square and
    // the right triangle, and the lower ID 1 wins.
    EXPECT_NE(text.find(header + "#          Measure [L*L]          0.5000      2       4.0000      1\n"
                                 "#     Corner angle [degree]      45.0000      2      90.0000      1\n"),
              std::string::npos)
        << text;
}

// A sphere of 4608 elements, many of them alike, so that ties are frequent:
// every row, IDs included, is that of one pass in element order (ties keep the
// lower ID), whether 1 or 16 workers compute it.
TEST(MeshMetrics, SameRowsOnOneAndSixteenWorkersAsOnePass) {
    const GridData data = test_meshes::sphereMesh(24, 2);
    const SurfaceGrid grid(data, 0);
    const kalvo::quad::SurfaceRules rules4(4);
    const kalvo::quad::SurfaceRules rules9(9);
    const kalvo::topo::detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(*grid.topology);
    const kalvo::topo::detail_::EntityToSubEntity elementToEdges(*grid.topology);
    // The context carries the 9 rule for mutualAngles, while condition numbers use the 4 rule. The
    // serial pass below must use the same pair as printMeshMetrics, or the values would not be
    // comparable.
    const NeighbourContext context{grid, edgeToElements, elementToEdges, rules9};
    const std::size_t n = grid.topology->numElements();
    ASSERT_EQ(n, 4608u);

    std::vector<std::string> texts;
    for (const std::size_t threads : {1u, 16u}) {
        const kalvo::test::ScopedWorkerCount workers(threads);
        std::ostringstream text;
        // This test runs without the fixture, so it attaches its own stream and has to flush and
        // detach it before text goes out of scope at the end of the pass.
        kalvo::io::out.setStreams({&text});
        printMeshMetrics(grid, rules4, context);
        kalvo::io::out.flush();
        kalvo::io::out.setStreams({});
        texts.push_back(text.str());
    }
    EXPECT_EQ(texts[0], texts[1]);

    const auto element = [&](std::size_t i) { return grid.geometry->element(grid.topology->element(i).nodeIds(), i); };
    // One entry per printed row, in printed order: measure, corner angle, condition number, mutual
    // angle. The comparison below pairs lines with entries by position only.
    std::vector<MeshMetric> expected(4);
    for (std::size_t i = 0; i < n; ++i) {
        const double area = computeElementMeasure(element(i));
        // A quantity with a single value per element is passed as both its minimum and its
        // maximum.
        expected[0].update(area, area, i);
        const auto [lo, hi] = cornerAngles(element(i));
        expected[1].update(lo, hi, i);
        const double c = conditionNumber(element(i), rules4);
        expected[2].update(c, c, i);
        const auto [mlo, mhi] = mutualAngles(i, context);
        expected[3].update(mlo, mhi, i);
    }
    // The rows after the header: the last four fields are min, ID, max, ID.
    std::istringstream lines(texts[1]);
    std::string line;
    std::getline(lines, line);
    for (const MeshMetric& metric : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        const std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // Names differ in their number of words, so fields are counted from the end. This has to
        // be an ASSERT: with fewer than four fields the unsigned f.size() - 4 would wrap around
        // and index far outside the vector.
        ASSERT_GE(f.size(), 4u) << line;
        EXPECT_EQ(f[f.size() - 3], std::to_string(metric.minIndex)) << line;
        EXPECT_EQ(f[f.size() - 1], std::to_string(metric.maxIndex)) << line;
        // The expected value goes through the same four-decimal rounding as the printed one, so
        // the two can be compared exactly and without a tolerance.
        EXPECT_EQ(std::stod(f[f.size() - 4]), std::stod(fmt::format("{:.4f}", metric.min))) << line;
        EXPECT_EQ(std::stod(f[f.size() - 2]), std::stod(fmt::format("{:.4f}", metric.max))) << line;
    }
}

TEST(PrintPoint, SignsAndFormat) {
    struct Case {
        std::array<double, 3> point;
        const char* text;
    };
    // Numbers that are not below zero get a leading space so that signs line up. Since -0.0 < 0 is
    // false, -0.0 gets the space and also its own minus sign, giving "{ -0.00000e+00".
    const std::vector<Case> cases{
        {{-1, 0, 2}, "{-1.00000e+00, 0.00000e+00, 2.00000e+00}"},
        {{3, -2, 2}, "{ 3.00000e+00,-2.00000e+00, 2.00000e+00}"},
        {{-0.0, 1.234567e-7, -9.87654321e12}, "{ -0.00000e+00, 1.23457e-07,-9.87654e+12}"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        printPoint(os, c.point);
        // The float format goes back to the default; precision 5 stays.
        os << " " << 1.5 << " " << 2.0 / 3.0;
        // Had the scientific format stayed on, 1.5 would read 1.50000e+00; had the precision gone
        // back to the default 6, 2/3 would read 0.666667.
        EXPECT_EQ(os.str(), std::string(c.text) + " 1.5 0.66667");
    }
}

TEST(ElementMetrics, CornerAnglesAndConditionNumbers) {
    const double h = std::sqrt(3.0) / 2.0;
    struct Case {
        const char* name;
        std::uint64_t type;
        std::vector<std::array<double, 3>> nodes;
        double minAngle, maxAngle, condition;
    };
    // The expected condition numbers equal the largest over the smallest stretch of the map from
    // an equilateral triangle or a square. The right triangle has squared stretches in the ratio
    // 1.5 to 0.5, hence sqrt(3); the rectangle has 3 / 1. Starting corner, size and position must
    // not matter.
    const std::vector<Case> cases{
        {"equilateral", ET::Tria3, {{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}}, 60.0, 60.0, 1.0},
        {"equilateral, other corner first", ET::Tria3, {{1, 0, 0}, {0.5, h, 0}, {0, 0, 0}}, 60.0, 60.0, 1.0},
        {"right isosceles", ET::Tria3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 45.0, 90.0, std::sqrt(3.0)},
        {"square", ET::Quad4, {{0, 0, 5}, {0, 2, 5}, {-2, 2, 5}, {-2, 0, 5}}, 90.0, 90.0, 1.0},
        {"rectangle 1 x 3", ET::Quad4, {{0, 0, 0}, {1, 0, 0}, {1, 0, 3}, {0, 0, 3}}, 90.0, 90.0, 3.0},
    };
    const kalvo::quad::SurfaceRules rules(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) ids.push_back(i + 1);
        const SurfaceGrid grid(makeMesh(c.nodes, {{c.type, 1, ids}}), 0);
        const ElementGeometry e = grid.geometry->element(grid.topology->element(0).nodeIds(), 0);
        const auto [lo, hi] = cornerAngles(e);
        EXPECT_NEAR(lo, c.minAngle, 1e-12);
        EXPECT_NEAR(hi, c.maxAngle, 1e-12);
        EXPECT_NEAR(conditionNumber(e, rules), c.condition, 1e-12);
    }
}

// Neighbour normals: flat neighbours give 0 whichever way one of them runs,
// a fold back onto the neighbour 180, a right-angled kink 90.
TEST(ElementMetrics, MutualAngles) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> nodes;
        std::vector<std::uint64_t> second;
        double angle;
    };
    // The first triangle is 1, 2, 3 with its normal along +z, and the shared edge is 2-3. The
    // order 3, 2, 4 runs that edge the opposite way, which makes the two orientations agree; 2, 3,
    // 4 runs it the same way, so its raw normal is -z and must be turned before comparing. In the
    // fold, node 4 lies over the first triangle and the normals are truly opposite.
    const std::vector<Case> cases{
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {3, 2, 4}, 0.0},
        {"coplanar, second reversed", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {2, 3, 4}, 0.0},
        {"folded back", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0}}, {3, 2, 4}, 180.0},
        {"right angle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 1}}, {3, 2, 4}, 90.0},
    };
    const kalvo::quad::SurfaceRules rules(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceGrid grid(makeMesh(c.nodes, {{ET::Tria3, 1, {1, 2, 3}}, {ET::Tria3, 1, c.second}}), 0);
        const kalvo::topo::detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(*grid.topology);
        const kalvo::topo::detail_::EntityToSubEntity elementToEdges(*grid.topology);
        const NeighbourContext context{grid, edgeToElements, elementToEdges, rules};
        // Each triangle has the other as its only neighbour, so minimum and maximum coincide and
        // the angle must be the same seen from either side.
        for (std::size_t e = 0; e < 2; ++e) {
            const auto [lo, hi] = mutualAngles(e, context);
            EXPECT_NEAR(lo, c.angle, 1e-6);
            EXPECT_NEAR(hi, c.angle, 1e-6);
        }
    }
}

TEST(Geom, VertexAngle) {
    using P = std::array<double, 3>;
    struct Case {
        std::vector<P> points;
        double angle;
    };
    // The angle is taken at the first point, between the directions to the other two, and is in
    // radians, unlike the degrees of the report. In the second case the directions are (1, 0, 0)
    // and (1, 1, 0), which gives pi / 4. The last two cases pair arms of very different length.
    const std::vector<Case> cases{
        {{{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, std::numbers::pi / 2},
        {{{1, 1, 1}, {2, 1, 1}, {2, 2, 1}}, std::numbers::pi / 4},
        {{{0, 0, 0}, {1, 0, 0}, {-0.1, 0, 0}}, std::numbers::pi},
        {{{0, 0, 0}, {1e-3, 1e-3, 0}, {7, 7, 0}}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(kalvo::geom::vertexAngle(c.points), c.angle, 1e-7);
}

TEST(Geom, SymmetricEigenvalues) {
    struct Case {
        std::array<double, 4> a; // column-major
        double lo, hi;
    };
    // For a matrix with diagonal a, d and off-diagonal b the eigenvalues are (a + d) / 2 -+
    // sqrt(((a - d) / 2)^2 + b^2). In the last case that is -2 -+ sqrt(25 + 0.25).
    const std::vector<Case> cases{
        {{2, 1, 1, 2}, 1.0, 3.0},
        {{4, 0, 0, 1}, 1.0, 4.0},
        {{1, 1, 1, 1}, 0.0, 2.0},
        {{1, -2, -2, 1}, -1.0, 3.0},
        {{5, 1e-9, 1e-9, 5}, 5.0, 5.0}, // below the rotation threshold
        {{3, 0.5, 0.5, -7}, -2.0 - std::sqrt(25.25), -2.0 + std::sqrt(25.25)},
    };
    for (const auto& c : cases) {
        std::array<double, 4> v{};
        std::array<double, 2> lambda{};
        // Fills v with eigenvectors and lambda with eigenvalues and returns the number of sweeps.
        // At least 4 are expected even for the matrix that is already diagonal.
        const int sweeps =
            kalvo::geom::symmetricEigenvalues({c.a.data(), 4, 2, 2}, {v.data(), 4, 2, 2}, {lambda.data(), 2, 2, 1});
        EXPECT_GE(sweeps, 4);
        EXPECT_LE(sweeps, 50);
        // The eigenvalues may come in either order, so they are sorted here; below, lambda[k] must
        // still belong to column k of v.
        EXPECT_NEAR(std::min(lambda[0], lambda[1]), c.lo, 1e-9);
        EXPECT_NEAR(std::max(lambda[0], lambda[1]), c.hi, 1e-9);
        // A v_k = lambda_k v_k with orthonormal columns.
        for (std::size_t k = 0; k < 2; ++k) {
            const double x = v[2 * k], y = v[2 * k + 1];
            EXPECT_NEAR(x * x + y * y, 1.0, 1e-14);
            // Column-major storage puts the first row in a[0] and a[2], and the second in a[1] and
            // a[3].
            EXPECT_NEAR(c.a[0] * x + c.a[2] * y, lambda[k] * x, 1e-8);
            EXPECT_NEAR(c.a[1] * x + c.a[3] * y, lambda[k] * y, 1e-8);
        }
        EXPECT_NEAR(v[0] * v[2] + v[1] * v[3], 0.0, 1e-14);
    }
}
