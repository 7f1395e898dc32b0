/*
 * Checks that evaluation points arrive as one flat x y z list from either source, a text list or
 * the nodes of a mesh, and that point grids are built correctly from such lists. Text cases go
 * through readXyzText, which feeds a string to the reader as a stream, so they need no data file.
 * Text that cannot be read as the announced records must raise std::ios_base::failure, while an
 * unusable count or surplus lines raise the project's Error. The expected messages are spelled
 * out, so rewording one in the reader means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "post/point_cloud.hpp"
#include "post/points_input.hpp"
#include "tests/support/exception_message.hpp"

namespace {

using Error = kalvo::utility::Exception<std::runtime_error>;
using Values = std::vector<double>;

// Returns what the reader stored and lets its exceptions pass through to the caller. The vector
// starts with one value so that a reader that appended would return 99 in front of the points and
// fail each comparison of coordinates.
Values readXyzText(const std::string& text) {
    std::istringstream in(text);
    Values coordinates{99.0}; // replaced, not appended to
    selvane::readXyz(in, coordinates);
    return coordinates;
}

// One readable text and the coordinates it must give, three values per point in the order of the
// records.
struct XyzCase {
    const char* what;
    std::string text;
    Values expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const XyzCase& c, std::ostream* os) { *os << c.what; }

class XyzReads : public testing::TestWithParam<XyzCase> {};

// The comparison is exact: a decimal such as -1e-3 must be read as the same nearest double that
// the compiler makes of the literal in the expected list.
TEST_P(XyzReads, Coordinates) { EXPECT_EQ(readXyzText(GetParam().text), GetParam().expected); }

// The byte-order mark is a string literal of its own because a hex escape takes in all hex digits
// that follow: joined to the count, \xBF and 2 would form one escape too large for a char. The
// generator names cases by index since test names must be unique and may not hold spaces; the
// readable name comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Layouts, XyzReads,
    testing::Values(
        XyzCase{"plain", "2\n1 2 3\n4 5 6\n", {1, 2, 3, 4, 5, 6}},
        XyzCase{"comments and empty lines everywhere",
                "# points\n\n3\n# first\n1 2 3\n\n\r\n-1e-3 .5 7\n#\n0 0 0\n# trailing\n",
                {1, 2, 3, -1e-3, 0.5, 7, 0, 0, 0}},
        XyzCase{"CR LF line ends, tabs and a byte-order mark", "\xEF\xBB\xBF" "2\r\n1\t2 3\r\n\t6 7\t8 \r\n",
                {1, 2, 3, 6, 7, 8}},
        XyzCase{"blank lines are passed over by the number reading", "2\n   \n1 2 3\n \t \n4 5 6\n", {1, 2, 3, 4, 5, 6}},
        XyzCase{"last record without line feed", "1\n1 2 3", {1, 2, 3}},
        XyzCase{"comments and blank lines after the last record", "1\n1 2 3\n# end\n\n   \n", {1, 2, 3}}),
    [](const testing::TestParamInfo<XyzCase>& info) { return std::to_string(info.index); });

TEST(ReadXyz, MalformedListsRaiseTheStreamFailure) {
    // Only the exception type matters here. The texts cover a missing count, a count that is no
    // number, too few records, a short record, a word that is no number and a comment that does
    // not start in the first column.
    for (const char* text : {"", "# only a comment\n", "two\n1 2 3\n", "2\n1 2 3\n", "1\n1 2\n", "1\n1 x 3\n",
                             "1\n  # indented comment\n1 2 3\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(readXyzText(text), std::ios_base::failure);
    }
}

// Every refusal names the line and what was expected there.
TEST(ReadXyz, RefusalsNameTheLineAndWhatWasExpected) {
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases{
        {"empty", "", "Line 1: expected the number of points, got the end of the file"},
        {"comments only", "# points\n\n", "Line 2: expected the number of points, got the end of the file"},
        {"text", "points:\n1 2 3\n", "Line 1: expected the number of points, got 'points:'"},
        {"binary", std::string("\x89HDF\r\n\x1a\n\0\0", 10),
         "Line 1: expected the number of points, got '\\x89HDF'"},
        {"negative count", "-3\n1 2 3\n", "Line 1: expected the number of points, got '-3', which is negative"},
        {"NaN", "2\n1 2 3\n# next\nnan 0 0\n", "Line 4: expected x of point 2 of 2, got 'nan'"},
        {"infinite", "1\n1 2 1e400\n",
         "Line 2: expected z of point 1 of 1, got '1e400', which is out of the range of a double (magnitude at most "
         "1.8e308)"},
        {"missing record", "2\n1 2 3\n", "Line 2: expected x of point 2 of 2, got the end of the file"},
        // Every word of a line is read or refused; the short line is named.
        {"short record", "2\n1 2\n3 4 5\n", "Line 2: expected 3 words (x y z of point 1 of 2), got 2: '1 2'"},
        {"a record over two lines", "1\n1\n2 3\n", "Line 2: expected 3 words (x y z of point 1 of 1), got 1: '1'"},
        {"a fourth word", "2\n1 2 3\n1 0 0 9\n", "Line 3: expected 3 words (x y z of point 2 of 2), got 4: '1 0 0 9'"},
        {"a label", "1\n1 2 3 tip\n", "Line 2: expected 3 words (x y z of point 1 of 1), got 4: '1 2 3 tip'"},
        {"the count line is a point", "2 0 0\n1 2 3\n4 5 6\n",
         "Line 1: expected the number of points alone on its line, got 3 words: '2 0 0'; a points file begins with "
         "a line holding the number of points, then one 'x y z' line per point"},
        {"a word after the count", "# list\n2 points\n1 2 3\n4 5 6\n",
         "Line 2: expected the number of points alone on its line, got 2 words: '2 points'; a points file begins "
         "with a line holding the number of points, then one 'x y z' line per point"},
        {"an indented comment", "2\n1 2 3\n  # last\n4 5 6\n",
         "Line 3: expected a comment line to have '#' in its first column, got '  # last'"},
        {"CR line ends", "1\r1 2 3\r",
         "Line 1: a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, not with CR "
         "alone: convert the file, for example with tr '\\r' '\\n'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kalvo::test::expectThrowWith<std::ios_base::failure>([&] { readXyzText(c.text); }, c.message);
    }
    const std::vector<Case> refused{
        {"no points", "# none\n0\n", "Line 2: the points file announces 0 points; give the number of points and one "
                                       "'x y z' line per point"},
        {"more point lines than the count", "# two\n2\n1 2 3\n4 5 6\n\n7 8 9\n",
         "Line 6: more points than the 2 that line 2 announces; make the count match the point lines, or remove the "
         "extra lines"},
        {"text after the records", "1\n1 2 3\nnot a point\n",
         "Line 3: more points than the 1 that line 1 announces; make the count match the point lines, or remove the "
         "extra lines"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        kalvo::test::expectThrowWith<Error>([&] { readXyzText(c.text); }, c.message);
    }
}

// The first count is refused as such, with Error. The second, 10^12 points, would take 24
// terabytes as doubles, so memory may only grow with the records really read; the refusal is then
// the ordinary one for a missing record.
TEST(ReadXyz, CountsThatCannotBeHeldAreRefused) {
    // 2^62 points would need 2^65 doubles.
    kalvo::test::expectThrowWith<Error>([&] { readXyzText("4611686018427387904\n1 2 3\n"); },
                                        "Points file announces 4611686018427387904 points, more than can be held");
    // A large count that fits is not trusted either: nothing of its size is
    // allocated, and the missing records end the read.
    EXPECT_THROW(readXyzText("1000000000000\n1 2 3\n"), std::ios_base::failure);
}

std::string caseFile(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name; }

TEST(MeshAsPoints, NodesInFileOrder) {
    std::ifstream in(caseFile("sphere-tria3-coarse.mesh"));
    // Stops here when the data file is absent, so that this does not show up as a fault of the
    // reader.
    ASSERT_TRUE(in.is_open());
    const Values points = selvane::readMeshPoints(in);
    // Must stop the test on a mismatch, as the loop below indexes up to 3 * 161 + 2 = 485. Index 5
    // is 3 * 1 + 2, the z coordinate of the second node.
    ASSERT_EQ(points.size(), 3u * 162u);
    EXPECT_EQ(points[5], -1.0); // node 2 is the south pole
    // Every node lies on the unit sphere (the file holds 16 digits).
    for (std::size_t i = 0; i < 162; ++i)
        EXPECT_NEAR(std::hypot(points[3 * i], points[3 * i + 1], points[3 * i + 2]), 1.0, 1e-14) << i;
}

TEST(MeshAsPoints, OtherCoordinateDimensionsAreRefused) {
    // The mesh reader refuses them first.
    const std::pair<std::string, std::string> meshes[] = {
        {"2 3 1 3\n1 0 0\n2 1 0\n3 0 1\nTria3 1 1 2 3\n", "2"},
        {"4 2 0 0\n1 0 0 0 7\n2 1 1 1 8\n", "4"}};
    for (const auto& [text, dim] : meshes) {
        std::istringstream in(text);
        kalvo::test::expectThrowWith<Error>([&] { (void)selvane::readMeshPoints(in); },
                                            "Line 1: the header gives the coordinate dimension " + dim +
                                                " (first number); a mesh has three coordinates x y z per node: "
                                                "make it 3");
    }
    // Filled by hand, this mesh never passes the mesh reader, so the refusal has to come from the
    // check in meshNodesAsPoints itself.
    kalvo::grid::GridData flat;
    flat.dim = 2;
    flat.numNodes = 2;
    flat.nodeIds = {1, 2};
    flat.coordinates = {0, 0, 1, 0};
    kalvo::test::expectThrowWith<Error>([&] { (void)selvane::meshNodesAsPoints(flat); },
                                        "A mesh used as evaluation points must have coordinate dimension 3, not 2");
}

// A file that does not end with a line feed may have been cut short.
TEST(ReadXyz, FileWithoutFinalLineFeedWarns) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(readXyzText("# a\n2\n1 2 3\n4 5 6"), (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(WW) The points file ends without a line break after line 4: it may have been cut short; check that "
              "this line is complete\n");
    testing::internal::CaptureStderr();
    readXyzText("1\n1 2 3\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each point becomes one element with a single node. An empty ID list means numbering from 0.
TEST(PointCloud, RecordOfPointElements) {
    const Values xyz{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const kalvo::grid::GridData cloud = kalvo::grid::makePointCloudData(xyz, {});
    EXPECT_EQ(cloud.dim, 3u);
    EXPECT_EQ(cloud.numElements, 3u);
    EXPECT_EQ(cloud.numNodes, 3u);
    EXPECT_EQ(cloud.coordinates, xyz);
    EXPECT_EQ(cloud.nodeIds, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(cloud.elementTypes, (std::vector<std::uint64_t>{0, 0, 0}));
    // One entry more than there are elements: element e owns the incidence entries from offset e
    // up to, but not including, offset e + 1.
    EXPECT_EQ(cloud.elementOffsets, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(cloud.incidence, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(cloud.elementTags, (std::vector<std::uint64_t>{1, 1, 1}));

    // Out of order on purpose: the IDs must be kept as given, neither sorted nor renumbered, and
    // the incidence holds these IDs rather than positions.
    const std::vector<std::uint64_t> ids{10, 30, 20};
    const kalvo::grid::GridData named = kalvo::grid::makePointCloudData(xyz, ids);
    EXPECT_EQ(named.nodeIds, ids);
    EXPECT_EQ(named.incidence, ids);

    // Without points the offsets still hold their leading 0, so the rule of one entry more than
    // elements also holds for an empty cloud.
    const kalvo::grid::GridData empty = kalvo::grid::makePointCloudData({}, {});
    EXPECT_EQ(empty.numElements, 0u);
    EXPECT_EQ(empty.elementOffsets, (std::vector<std::uint64_t>{0}));

    // An ID list that does not match the points would be read past.
    kalvo::test::expectThrowWith<std::runtime_error>(
        [&] { (void)kalvo::grid::makePointCloudData(xyz, std::vector<std::uint64_t>{1, 2}); },
        "makePointCloudData: 2 node IDs for 3 points");
}

TEST(PointGridData, VerticesTagsAndDistinctTags) {
    // ID 4 stands at positions 0 and 2. The vertex list keeps both, while the index can hold only
    // one position per ID.
    const std::vector<std::uint64_t> ids{4, 7, 4, 9};
    const std::vector<std::uint64_t> tags{3, 1, 3, 2};
    const kalvo::grid::PointGridData grid(4, ids, tags);
    EXPECT_EQ(grid.numVertices, 4u);
    EXPECT_EQ(grid.vertexIds, ids);
    EXPECT_EQ(grid.vertexIndex.at(4), 2u); // the last position of a repeated ID
    EXPECT_EQ(grid.vertexIndex.at(9), 3u);
    EXPECT_EQ(grid.tags, tags);
    // Sorted and without repeats, unlike the tags, which stay one per vertex in the given order.
    EXPECT_EQ(grid.distinctTags, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(grid.ownership, nullptr);
    // The vertex count must agree with the lists: 5 is refused for four IDs and four tags.
    EXPECT_THROW(kalvo::grid::PointGridData(5, ids, tags), std::runtime_error);
}

} // namespace
