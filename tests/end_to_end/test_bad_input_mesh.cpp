// Mesh and points files whose header, numbers or line ends are wrong, given to
// both programs: each run ends with exit status 1 and says where the fault
// stands and what to write, writes nothing and leaves every file of its
// folder byte for byte as it was.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace selvane::test;

// The lines of the sphere mesh of the test data: two comment lines, the
// header "3 642 320 1920" on line 3, the nodes on lines 4 to 645 and the
// elements on lines 646 to 965.
std::vector<std::string> sphereLines() {
    std::vector<std::string> lines;
    std::istringstream in(readText(casesDir / "sphere-tria6-coarse.mesh"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The sphere mesh with line `number` (from 1) replaced by `text`.
std::string sphereWithLine(std::size_t number, const std::string& text) {
    std::vector<std::string> lines = sphereLines();
    lines.at(number - 1) = text;
    return joined(lines);
}

// The sphere mesh with every node but the first `kept` moved to one point.
std::string sphereWithNodesAtOnePoint(std::size_t kept) {
    std::vector<std::string> lines = sphereLines();
    for (std::size_t line = 4 + kept; line <= 645; ++line)
        lines[line - 1] = std::to_string(line - 3) + " 0.25 0.5 0.75";
    return joined(lines);
}

const std::string headerFields =
    "coordinate dimension (3), number of nodes, number of elements, number of element nodes\n";

// The line before a header refusal: where the header stands and what to write.
std::string headerNumberLine(const std::string& file, int line, const std::string& which, const std::string& word) {
    return "(EE) Line " + std::to_string(line) + " of the mesh file \"" + file + "\": the header's " + which +
           " is '" + word +
           "'; write the four header numbers in decimal digits only, without sign, decimal point, exponent or 0x: " +
           headerFields;
}

const std::string outOfRange = ", which is out of the range of a double (magnitude at most 1.8e308)\n";

const std::string carriageReturn = "a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, "
                                   "not with CR alone: convert the file, for example with tr '\\r' '\\n'\n";

struct MeshFileCase {
    const char* name;
    Program program;
    std::string file; // bad.mesh for selvane; pts.mesh or pts.xyz for selvane.post
    std::string text;
    std::string err; // the whole standard error
};

const std::vector<MeshFileCase> headerCases{
    {"DecimalPoint", Program::Solver, "bad.mesh", sphereWithLine(3, "3 642.0 320 1920"),
     headerNumberLine("bad.mesh", 3, "second number (number of nodes)", "642.0") +
         "(EE) [RANK 0]: Expected a number, got: 642.0\n"},
    {"PlusSign", Program::Solver, "bad.mesh", sphereWithLine(3, "3 +642 320 1920"),
     headerNumberLine("bad.mesh", 3, "second number (number of nodes)", "+642") +
         "(EE) [RANK 0]: Expected a number, got: +642\n"},
    {"Hexadecimal", Program::Solver, "bad.mesh", sphereWithLine(3, "3 642 320 0x780"),
     headerNumberLine("bad.mesh", 3, "fourth number (number of element nodes)", "0x780") +
         "(EE) [RANK 0]: Expected a number, got: 0x780\n"},
    {"ThreeWords", Program::Solver, "bad.mesh", sphereWithLine(3, "3 642 320"),
     "(EE) Line 3 of the mesh file \"bad.mesh\": the header holds 3 words; it needs four numbers: " + headerFields +
         "(EE) [RANK 0]: Expected four words here -> 3 642 320\n"},
    {"PostPointsMeshDecimalPoint", Program::Post, "pts.mesh", "# points\n3 4.0 0 0\n",
     headerNumberLine("pts.mesh", 2, "second number (number of nodes)", "4.0") +
         "(EE) [RANK 0]: Expected a number, got: 4.0\n"},
    {"PostPointsMeshThreeWords", Program::Post, "pts.mesh", "3 4 0\n",
     "(EE) Line 1 of the mesh file \"pts.mesh\": the header holds 3 words; it needs four numbers: " + headerFields +
         "(EE) [RANK 0]: Expected four words here -> 3 4 0\n"},
};

const std::vector<MeshFileCase> numberCases{
    {"CoordinateAbove1e308", Program::Solver, "bad.mesh", sphereWithLine(8, "5 0.809 0 1e400"),
     "(EE) [RANK 0]: Line 8: expected coordinate 3 of 3, got '1e400'" + outOfRange},
    {"CoordinateBelowMinus1e308", Program::Solver, "bad.mesh", sphereWithLine(4, "1 -1e309 0 1"),
     "(EE) [RANK 0]: Line 4: expected coordinate 1 of 3, got '-1e309'" + outOfRange},
    {"PostPointsMeshCoordinate", Program::Post, "pts.mesh", "3 1 0 0\n1 0 1e400 0\n",
     "(EE) [RANK 0]: Line 2: expected coordinate 2 of 3, got '1e400'" + outOfRange},
    {"PostPointsCoordinate", Program::Post, "pts.xyz", "2\n1.5 0 0\n0 0 1e400\n",
     "(EE) [RANK 0]: Line 3: expected z of point 2 of 2, got '1e400'" + outOfRange},
};

const std::vector<MeshFileCase> lineEndCases{
    // A lone CR in a line of text beyond ASCII is refused like any other.
    {"CarriageReturnInUtf8Comment", Program::Solver, "bad.mesh", sphereWithLine(1, "# Ma\xC3\x9F" "e\rx"),
     "(EE) [RANK 0]: Line 1: " + carriageReturn},
    {"CarriageReturnInUtf8Node", Program::Solver, "bad.mesh", sphereWithLine(5, "2 1\r0 0 \xE2\x82\xAC"),
     "(EE) [RANK 0]: Line 5: " + carriageReturn},
    {"PostCarriageReturnInUtf8Comment", Program::Post, "pts.xyz", "# \xC3\xA9t\xC3\xA9\r1\n1\n1.5 0 0\n",
     "(EE) [RANK 0]: Line 1: " + carriageReturn},
};

const std::vector<MeshFileCase> coincidentCases{
    // 442 of the 642 nodes at one point: the first two of them are reported.
    {"NodesAtOnePoint", Program::Solver, "bad.mesh", sphereWithNodesAtOnePoint(200),
     "(EE) [RANK 0]: Line 656: element 11 (Tria6) has no area: its node 202 (line 205) and node 201 (line 204) are "
     "both at (0.25, 0.5, 0.75); give each node its own point\n"},
};

class BadMeshFile : public testing::TestWithParam<MeshFileCase> {};

TEST_P(BadMeshFile, IsRefusedSayingWhereAndWhat) {
    const MeshFileCase& c = GetParam();
    RunFolder folder;
    writeText(folder / c.file, c.text);
    writeText(folder / "s.yaml", sphereSettings);
    if (c.program == Program::Solver) {
        writeText(folder / "res.vtkhdf", "an earlier result");
        expectRefused(folder, SELVANE_PROGRAM, {"-i", c.file, "-s", "s.yaml", "-o", "res"}, c.err);
    } else {
        writeText(folder / "good.vtkhdf", sphereResultBytes());
        writeText(folder / "field.csv", "an earlier field");
        expectRefused(folder, SELVANE_POST_PROGRAM, {"-i", "good.vtkhdf", "-p", c.file, "-s", "s.yaml", "-o", "field"},
                      c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Header, BadMeshFile, testing::ValuesIn(headerCases), RowName{});
INSTANTIATE_TEST_SUITE_P(Number, BadMeshFile, testing::ValuesIn(numberCases), RowName{});
INSTANTIATE_TEST_SUITE_P(LineEnd, BadMeshFile, testing::ValuesIn(lineEndCases), RowName{});
INSTANTIATE_TEST_SUITE_P(Coincident, BadMeshFile, testing::ValuesIn(coincidentCases), RowName{});

} // namespace
