// Bad mesh, points and result files given to both programs: every one ends
// with exit status 1 and its (EE) line, writes nothing, and leaves an earlier
// result and every input byte for byte as they were.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace selvane::test;

// The sphere mesh of the test data as its lines: two comment lines, the
// header "3 642 320 1920" on line 3, the nodes on lines 4 to 645 and the
// elements on lines 646 to 965.
struct MeshLines {
    std::vector<std::string> comments, nodes, elements;
    // Empty until sphere() has met the first line that is not a comment, which is how that method
    // tells the header from a node line.
    std::string header;

    // Lines are sorted by position, not by content: a '#' line is a comment wherever it stands,
    // the first other line is the header, the next 642 are nodes and the rest elements. The file
    // is read anew on each call, so a case can change its copy without touching another's.
    static MeshLines sphere() {
        MeshLines m;
        std::istringstream in(readText(casesDir / "sphere-tria6-coarse.mesh"));
        std::string line;
        while (std::getline(in, line)) {
            // A blank line must not be counted as one of the 642 nodes, or every later line would
            // move into the wrong group.
            if (line.empty()) continue;
            if (line[0] == '#') m.comments.push_back(line);
            else if (m.header.empty()) m.header = line;
            else if (m.nodes.size() < 642) m.nodes.push_back(line);
            else m.elements.push_back(line);
        }
        return m;
    }

    // Every line gets its line feed back, the last one too, so the text ends with a line break.
    // TextRulesOfTheMeshFile relies on this when it counts characters back from the end. An entry
    // may itself be a bad line, as nothing is checked here.
    std::string text() const {
        std::string t;
        for (const auto& l : comments) t += l + "\n";
        t += header + "\n";
        for (const auto& l : nodes) t += l + "\n";
        for (const auto& l : elements) t += l + "\n";
        return t;
    }
};

// The change gets a fresh sphere, so cases stay independent. A plain function pointer is enough
// because the lambdas passed here capture nothing. Nothing is adjusted after the change: one that
// adds or removes elements must also set the header's counts itself, unless the mismatch is what
// the case tests.
std::string sphereMeshWith(void (*change)(MeshLines&)) {
    MeshLines m = MeshLines::sphere();
    change(m);
    return m.text();
}

// The sphere with every coordinate times a factor.
std::string scaledSphereMesh(double factor) {
    MeshLines m = MeshLines::sphere();
    for (std::string& line : m.nodes) {
        // The ID is kept as a string, so it goes back exactly as it was read, and just the three
        // coordinates pass through a double.
        std::istringstream in(line);
        std::string id;
        double x = 0, y = 0, z = 0;
        in >> id >> x >> y >> z;
        // With "{}" fmt writes the shortest text that reads back as the same double, so no digits
        // are lost. The sphere spans 2, so a factor of 1e150 gives the 2e+150 and 1e-150 the
        // 2e-150 of the expected messages.
        line = id + " " + fmt::format("{} {} {}", x * factor, y * factor, z * factor);
    }
    return m.text();
}

// The text with every line feed replaced.
std::string withLineEnds(std::string text, const std::string& end) {
    // The result is built in a second string rather than replaced in place, so a replacement that
    // itself holds a line feed, such as CR LF, is not expanded again.
    std::string out;
    for (const char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
}

// The README with every run of white space made one blank, for finding the
// messages it quotes.
std::string readmeText() {
    // Reading word by word drops the line breaks of the wrapped README text, and a blank goes in
    // front of every word but the first. quotedMessage() folds its text the same way, so a plain
    // find() can compare the two.
    std::string out;
    std::istringstream in(readText(SELVANE_README));
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The message of a standard error text, as the README quotes it: the last
// line without "(EE) [RANK 0]: " and the line end.
std::string quotedMessage(const std::string& err) {
    // Cuts off the final line feed first. Otherwise the search for the last line feed would find
    // that one and the last line would come out empty.
    std::string last = err.substr(0, err.size() - 1);
    // A text of one line has no line feed left and is taken from position 0. With warnings in
    // front, such as defaultsWarning before an (EE) line, just the part after the last remaining
    // line feed is kept.
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    const std::string prefix = "(EE) [RANK 0]: ";
    // Searching backwards from position 0 can match at the very start alone, so this tests whether
    // the line begins with the prefix. A line with another tag stays whole: for a "(WW) " line the
    // caller has to take the tag off itself.
    if (last.rfind(prefix, 0) == 0) last = last.substr(prefix.size());
    std::istringstream in(last);
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The sphere solved once for every post-solver case.
class BadInputFiles : public SolvedSphereSuite {};

// The length is given because the text holds zero bytes: built from the bare literal, the string
// would end at the first of them. The line end after the fourth byte makes '\x89HDF' the first
// line, which is what both programs' messages quote.
const std::string notText = std::string("\x89HDF\r\n\x1a\n\0\0\0\0\0\x08\x08\0", 16);

// ---- selvane -------------------------------------------------------------

struct MeshCase {
    // Shown by SCOPED_TRACE with a failure, since all cases run inside one test.
    const char* name;
    // The full contents of bad.mesh, not a path.
    std::string mesh;
    std::string err; // the whole standard error
    bool quotedInReadme = false; // the README quotes its message
};

// Every case runs in a folder of its own with good settings, the bad mesh and an earlier result
// already in place, so the mesh is the one thing that differs between cases. The expected text is
// the whole standard error, warnings included, so an extra or missing line fails the case.
TEST_F(BadInputFiles, MeshFilesAreRefused) {
    const std::string readme = readmeText();
    const auto typeLine = [](const std::string& token) {
        return "(EE) Line 646: '" + token +
               "' is not an element type that can be read; the element types are Tria3, Tria6, Tria10, Quad4, "
               "Quad8, Quad9, Quad16 on the surface; Point, Segment2, Segment3, Segment4, Tet4, Tet10, Tet20, Hex8, "
               "Hex20, Hex27, Hex32, Hex64, Prism6, Prism15, Prism18, Prism26, Prism40, Pyramid5, Pyramid13, "
               "Pyramid14, Pyramid25, Pyramid30 beside it (skipped); or their codes, 100 x shape + nodes (Tria3 = "
               "203, Quad9 = 309); names are case-sensitive\n";
    };
    const std::vector<MeshCase> cases{
        {"OneElementMoreThanTheHeader", sphereMeshWith([](MeshLines& m) { m.header = "3 642 319 1914"; }),
         "(EE) [RANK 0]: Line 965: content after the 642 nodes and 319 elements that the header announces; make "
         "the header's counts (second and third number) match the file, or remove the extra lines\n",
         true},
        {"OneNodeMoreThanTheHeader", sphereMeshWith([](MeshLines& m) { m.header = "3 641 320 1920"; }),
         "(EE) [RANK 0]: Line 645: expected element 1, got a node line; the file holds more nodes than the 641 "
         "that the header announces (second number)\n",
         true},
        {"ElementTwiceRotatedWithAnotherTag",
         sphereMeshWith([](MeshLines& m) {
             // The counts are raised along with the new line, 320 + 1 elements and 1920 + 6
             // element nodes, so the repeated element is all that is wrong with the file.
             m.header = "3 642 321 1926";
             // Corners 86 139 121 become 139 121 86 and the other three nodes turn with them, from
             // 173 174 175 to 174 175 173. The tag is 2 instead of 1. The case therefore fails if
             // elements are compared by node order or by tag.
             m.elements.push_back("Tria6 2 139 121 86 174 175 173"); // element 1 is "Tria6 1 86 139 121 173 174 175"
         }),
         "(EE) [RANK 0]: Line 966: element 321 (Tria6) has the same nodes as element 1 (Tria6) on line 646; the "
         "mesh lists that element twice: remove one of them\n",
         true},
        {"ElementOfAnAbsentNode",
         sphereMeshWith([](MeshLines& m) { m.elements.back() = "Tria6 1 147 160 25 626 642 9999"; }),
         "(EE) [RANK 0]: Line 965: element 320 (Tria6) refers to node 9999, which is not among the 642 nodes of "
         "the file\n",
         true},
        {"NoSurfaceElements", "3 3 2 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\nSegment2 1 1 2\nSegment2 1 2 3\n",
         "\n(WW) 2 line, volume or point elements (2 Segment2) skipped: the solve uses the 0 triangles and "
         "quadrilaterals of the mesh\n"
         "(EE) [RANK 0]: The mesh holds no triangles or quadrilaterals (2 elements in all); selvane solves on "
         "surface elements only\n"},
        {"BinaryFile", notText,
         "(EE) [RANK 0]: Line 1: the mesh file is not text (byte 0x89 in '\\x89HDF'); expected the header line of "
         "four numbers: coordinate dimension, number of nodes, number of elements, number of element nodes\n",
         true},
        // Every word read or refused; one rule for comments and line ends; surfaces the solve cannot resolve.
        {"OneElementFewerThanTheHeader", sphereMeshWith([](MeshLines& m) { m.header = "3 642 321 1926"; }),
         "(EE) [RANK 0]: Line 965: expected an element type, got the end of the file\n", true},
        {"Tria6LinesNamedTria3",
         sphereMeshWith([](MeshLines& m) {
             // 320 elements of 3 nodes make 960, so the header agrees with the new type name and
             // the refusal has to come from the words on the line: 2 + 3 expected, 8 found.
             m.header = "3 642 320 960";
             // Both names have five characters, so the rest of the line, with its six node IDs,
             // stays as it was.
             for (std::string& line : m.elements) line.replace(0, 5, "Tria3");
         }),
         "(EE) [RANK 0]: Line 646: expected 5 words (type, region tag and 3 node IDs of a Tria3), got 8: 'Tria3 1 "
         "86 139 121 173 174 175'\n",
         true},
        {"WordAfterNodeCoordinates", sphereMeshWith([](MeshLines& m) { m.nodes[4] = "5 0.809 0 -0.588 1"; }),
         "(EE) [RANK 0]: Line 8: expected 4 words (a node ID and 3 coordinates), got 5: '5 0.809 0 -0.588 1'\n",
         true},
        {"IndentedCommentAmongNodes",
         sphereMeshWith([](MeshLines& m) { m.nodes.insert(m.nodes.begin() + 10, "  # note"); }),
         "(EE) [RANK 0]: Line 14: expected a comment line to have '#' in its first column, got '  # note'\n", true},
        {"IndentedCommentAfterTheElements", sphereMeshWith([](MeshLines& m) { m.elements.push_back("  # end"); }),
         "(EE) [RANK 0]: Line 966: expected a comment line to have '#' in its first column, got '  # end'\n"},
        {"NodeIdsNotAscending", sphereMeshWith([](MeshLines& m) { std::swap(m.nodes[4], m.nodes[5]); }),
         "(EE) [RANK 0]: Line 9: node ID 5 follows node ID 6 on line 8; node IDs must ascend: list the nodes sorted "
         "by ID\n",
         true},
        {"NodeIdTwice", sphereMeshWith([](MeshLines& m) { m.nodes[5] = "5 0.8 0.1 -0.5"; }),
         "(EE) [RANK 0]: Line 9: node ID 5 is given twice, also on line 8; every node needs an ID of its own\n",
         true},
        {"ElementNamesANodeTwice",
         sphereMeshWith([](MeshLines& m) { m.elements[0] = "Tria6 1 86 139 86 173 174 175"; }),
         "(EE) [RANK 0]: Line 646: element 1 (Tria6) names node 86 twice; the nodes of an element must all "
         "differ\n",
         true},
        {"CornersOnOneLine", "3 4 2 6\n1 0 0 0\n2 1 0 0\n3 2 0 0\n4 0 1 0\nTria3 1 1 2 4\nTria3 1 1 2 3\n",
         "(EE) [RANK 0]: Line 7: element 2 (Tria3) has no area: its corners (0, 0, 0), (1, 0, 0), (2, 0, 0) lie on "
         "one line\n",
         true},
        {"TwoNodesAtOnePoint",
         sphereMeshWith([](MeshLines& m) { m.nodes[1] = "2 6.123233995736766e-17 -1.499759782661858e-32 1"; }),
         "(EE) [RANK 0]: Line 5: node 2 (line 5) and node 1 (line 4) are both at (6.123233995736766e-17, "
         "-1.499759782661858e-32, 1), and element 8 (Tria6) on line 653 and element 125 (Tria6) on line 770 meet "
         "there without sharing a node: let them use one node for that point\n"},
        {"ElementTypeTria7", sphereMeshWith([](MeshLines& m) { m.elements[0].replace(0, 5, "Tria7"); }),
         typeLine("Tria7") + "(EE) [RANK 0]: Failed to identify the ET: Tria7\n"},
        {"ElementTypeInLowerCase", sphereMeshWith([](MeshLines& m) { m.elements[0].replace(0, 5, "tria6"); }),
         typeLine("tria6") + "(EE) [RANK 0]: Failed to identify the ET: tria6\n"},
        {"ElementTypeQuad12", sphereMeshWith([](MeshLines& m) { m.elements[0].replace(0, 5, "Quad12"); }),
         typeLine("Quad12") + "(EE) [RANK 0]: kalvo::grid::detail_::applyToEets: must not reach this point "
                              "(Quad12)\n"},
        {"CarriageReturnLineEnds", withLineEnds(MeshLines::sphere().text(), "\r"),
         "(EE) [RANK 0]: Line 1: a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, "
         "not with CR alone: convert the file, for example with tr '\\r' '\\n'\n",
         true},
        {"CoordinateDimension4", sphereMeshWith([](MeshLines& m) { m.header = "4 642 320 1920"; }),
         "(EE) [RANK 0]: Line 3: the header gives the coordinate dimension 4 (first number); a mesh has three "
         "coordinates x y z per node: make it 3\n",
         true},
        {"ScaledBy1e150", scaledSphereMesh(1e150),
         "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 2e+150 (the largest side of "
         "their bounding box); results are computed for extents from 1e-12 to 1e+08: give the coordinates in other "
         "units\n",
         true},
        {"ScaledBy1e-150", scaledSphereMesh(1e-150),
         "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 2e-150 (the largest side of "
         "their bounding box); results are computed for extents from 1e-12 to 1e+08: give the coordinates in other "
         "units\n"},
        {"NodeAt1e300", sphereMeshWith([](MeshLines& m) { m.nodes[0] = "1 1e300 0 1"; }),
         "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 1e+300 (the largest side of "
         "their bounding box); results are computed for extents from 1e-12 to 1e+08: give the coordinates in other "
         "units\n"},
        {"ShiftedFarFromTheOrigin", "3 3 1 3\n1 1e10 0 0\n2 1.0000000001e10 0 0\n3 1e10 1 0\nTria3 1 1 2 3\n",
         "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 1 at 1e+10 from the origin, more "
         "than 2^31 times their extent: coordinates so far out cannot resolve their details; move them nearer to "
         "the origin\n"},
    };
    // All cases run even if one fails an EXPECT, and each is named by its trace.
    for (const MeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so no file of one case is there for the next.
        RunFolder folder;
        writeText(folder / "bad.mesh", c.mesh);
        writeText(folder / "s.yaml", sphereSettings);
        // Sits where "-o res" would write its result. A run that opened its output before it had
        // checked the mesh would change these bytes.
        writeText(folder / "res.vtkhdf", "an earlier result");
        expectRefused(folder, SELVANE_PROGRAM, {"-i", "bad.mesh", "-s", "s.yaml", "-o", "res"}, c.err);
        // Ties the README to the program: a message reworded in one place but not in the other
        // fails here. Both sides have their white space folded, so where the README wraps its
        // lines does not matter.
        if (c.quotedInReadme) {
            EXPECT_NE(readme.find(quotedMessage(c.err)), std::string::npos) << quotedMessage(c.err);
        }
    }
}

// Line and volume elements beside the surface (of another geometric order,
// too) are skipped with a warning; the solve runs on the triangles alone.
TEST_F(BadInputFiles, LineAndVolumeElementsAreSkipped) {
    RunFolder folder;
    // The header must count the skipped elements as well: 320 + 2 = 322 elements, and 1920 + 2 + 4
    // = 1926 element nodes.
    writeText(folder / "mixed.mesh", sphereMeshWith([](MeshLines& m) {
                  m.header = "3 642 322 1926";
                  // One extra element goes before the triangles and one after them, so the
                  // skipping is tried at both ends of the element list and the first element of
                  // the file is not a triangle.
                  m.elements.insert(m.elements.begin(), "Segment2 1 86 139");
                  m.elements.push_back("Tet4 1 1 2 3 4");
              }));
    writeText(folder / "s.yaml", sphereSettings);
    const RunResult r = folder.runProgram(SELVANE_PROGRAM, {"-i", "mixed.mesh", "-s", "s.yaml", "-o", "res"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message is compared whole, with its leading empty line. It counts the skipped elements
    // by type and gives 320 for what is left, the same number that the grid line on standard
    // output must show.
    EXPECT_EQ(r.err, "\n(WW) 2 line, volume or point elements (1 Segment2, 1 Tet4) skipped: the solve uses the 320 "
                     "triangles and quadrilaterals of the mesh\n");
    EXPECT_NE(r.out.find("# Grid with 320 elements\n"), std::string::npos);
    // The sphere at 1 V carries 4 pi; the order-0 density on this mesh is within 1e-3 of it.
    const std::size_t at = r.out.find("\n  sphere ");
    // The test has to stop here when the row is missing: npos + 1 wraps round to 0, and the lines
    // below would then read their numbers from the start of the report.
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream row(r.out.substr(at + 1));
    std::string name;
    double voltage = 0.0, charge = 0.0;
    // The name is read first just to step over it, and the charge is the third word of the row. A
    // value that cannot be read ends as 0, which is far outside the tolerance below.
    row >> name >> voltage >> charge;
    // The tolerance 4e-3 pi is 1e-3 times the expected 4 pi, about 0.0126.
    EXPECT_NEAR(charge, 4 * std::numbers::pi, 4e-3 * std::numbers::pi);
}

// ---- selvane.post ----------------------------------------------------------

struct PostCase {
    // Also printed when the case is skipped, so the log shows which one did not run.
    const char* name;
    std::string points;               // the text of pts.xyz
    std::vector<std::string> args;    // after "-p pts.xyz"
    std::string err;                  // the whole standard error
    // Called after the loop has put the common files into the folder and before the program
    // starts, so it can copy sphere.vtkhdf or change field.csv. Null when the common files are
    // enough.
    void (*prepare)(const RunFolder&) = nullptr;
    bool quotedInReadme = false;      // the README quotes its message
    // Null means that the case can be made everywhere. The rows fill the fields by position, so a
    // row that sets this one must also write out the prepare and quotedInReadme fields before it.
    bool (*cannotRun)() = nullptr;    // a case this process cannot make (it is skipped)
    std::uint64_t peakBelow = 0;      // bytes of resident memory the run must stay below (0: any)
};

// The points lie 1.5, 2 and 4 from the origin, outside the sphere of radius 1. The text must end
// with a line feed, because TextRulesOfThePointsFile makes its cut file by taking the last
// character away.
const std::string goodPoints = "3\n1.5 0 0\n0 2 0\n0 0 -4\n";
// Follows the quoted file name, which each case puts in front.
const std::string notAResultFile = "is not a result file of selvane: expected the HDF5 (.vtkhdf) file that selvane "
                                   "writes, not a mesh, a legacy VTK or another file\n";

// Reads the whole dataset, changes one value and writes everything back. It returns void because
// the ASSERT macros need that, and a failed one leaves this function but not its caller.
void setCharge(const fs::path& path, std::size_t entry, double value) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t dataset = H5Dopen2(file, "/ZQT/L2/charges", H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    const hid_t space = H5Dget_space(dataset);
    // The number of points is the product of all dimensions, so the flat buffer fits whatever the
    // shape of the dataset, and entry counts in storage order.
    std::vector<double> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    // at() throws for an entry past the end instead of writing outside the buffer.
    values.at(entry) = value;
    EXPECT_GE(H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Sclose(space);
    // The dataset is closed before the file, since HDF5 can keep a file open while objects in it
    // are. The change must be on disk before the program opens the file.
    H5Dclose(dataset);
    H5Fclose(file);
}


// ---- Damaged result files ---------------------------------------------------
//
// Each is a fresh result with a byte changed where HDF5 itself fails on it.
// The places are found in the file's own structures, not at fixed offsets.

std::uint64_t littleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    // Byte k counts 256 to the power k: the two bytes 0x34 0x12 give 0x1234. The cast to unsigned
    // char keeps bytes from 0x80 up from turning negative and filling the higher bits. The size
    // may be at most 8, and at() throws past the end of the bytes.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k)
        value |= std::uint64_t{static_cast<unsigned char>(bytes.at(at + k))} << (8 * k);
    return value;
}

// The reverse of littleEndian(): the lowest byte goes first and exactly size bytes are
// overwritten, so the length of the file and every other position stay the same.
void putLittleEndian(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value) {
    for (std::size_t k = 0; k < size; ++k) bytes.at(at + k) = static_cast<char>((value >> (8 * k)) & 0xff);
}

// The position of the rank byte of a chunked dataset's layout message, in its
// (version 1) object header. A rank of 0 makes HDF5 divide by zero when it
// opens the dataset.
std::size_t layoutRankByte(const fs::path& path, const char* dataset) {
    // HDF5 is asked for the address of the object header, and the bytes are then parsed by hand. A
    // return of 0 means not found, which cannot be mistaken for a place, as the file's signature
    // stands at position 0.
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5O_info_t info{};
    const herr_t status = H5Oget_info_by_name2(file, dataset, &info, H5O_INFO_BASIC, H5P_DEFAULT);
    // Closed before the status is looked at, so the file is released on both ways out.
    H5Fclose(file);
    if (status < 0) return 0;
    const std::string bytes = readText(path);
    const std::size_t header = static_cast<std::size_t>(info.addr);
    if (bytes.at(header) != 1) return 0; // not the header version this test parses
    // In a version 1 header the number of messages is the two bytes at offset 2 and the size of
    // the message block the four bytes at offset 8. The messages begin after a prefix of 16 bytes.
    const std::size_t messages = littleEndian(bytes, header + 2, 2);
    const std::size_t end = header + 16 + littleEndian(bytes, header + 8, 4);
    std::size_t at = header + 16;
    // Both limits are needed: the count covers messages in continuation blocks too, which lie
    // elsewhere in the file, while the end keeps the walk inside this first block. A layout
    // message in a continuation block is not found and gives 0.
    for (std::size_t m = 0; m < messages && at + 8 <= end; ++m) {
        const std::uint64_t type = littleEndian(bytes, at, 2);
        const std::size_t size = littleEndian(bytes, at + 2, 2);
        // Layout message, version 3, chunked: version, class, rank, ...
        if (type == 8 && bytes.at(at + 8) == 3 && bytes.at(at + 9) == 2) return at + 10;
        // A message has 8 bytes of its own (type, size, flags, reserved) before its data, so one
        // with 24 bytes of data moves the position on by 32. For the same reason the version,
        // class and rank above are at offsets 8, 9 and 10.
        at += 8 + size;
    }
    return 0;
}

void zeroLayoutRank(const fs::path& path) {
    const std::size_t at = layoutRankByte(path, "/VTKHDF/NumberOfConnectivityIds");
    // Stops on the "not found" value. Going on with 0 would overwrite the first byte of the file's
    // signature, and the program would then refuse the file for a different reason.
    ASSERT_GT(at, 0u) << "no chunked layout message found";
    std::string bytes = readText(path);
    bytes.at(at) = 0;
    writeText(path, bytes);
}

// The root group's local heap (the one that holds the name "VTKHDF") gets a
// free list whose first block names itself as the next: HDF5 follows it and
// allocates a list entry at every step, without end.
void loopRootHeapFreeList(const fs::path& path) {
    std::string bytes = readText(path);
    // These superblock bytes give the widths of addresses and lengths. The offsets 8, 16 and 24
    // used below hold for widths of 8 alone.
    ASSERT_EQ(bytes.at(13), 8) << "file addresses of 8 bytes expected";
    ASSERT_EQ(bytes.at(14), 8) << "file lengths of 8 bytes expected";
    // The four letters may also turn up in other data, so each match is tested and the search goes
    // on one byte further until a heap fits.
    for (std::size_t at = bytes.find("HEAP"); at != std::string::npos; at = bytes.find("HEAP", at + 1)) {
        // After the signature and version of the heap header come the size of the data segment,
        // the offset of the first free block within that segment, and the address of the segment
        // in the file.
        const std::uint64_t dataSize = littleEndian(bytes, at + 8, 8);
        const std::uint64_t freeOffset = littleEndian(bytes, at + 16, 8);
        const std::uint64_t data = littleEndian(bytes, at + 24, 8);
        // Passes over a match whose segment would reach past the end of the file, a heap without
        // free blocks (marked by offset 1), and a free block without room for its 16 bytes, the
        // next offset and the size.
        if (data + dataSize > bytes.size() || freeOffset == 1 || freeOffset + 16 > dataSize) continue;
        // The length 7 takes in the closing zero byte, so a longer name that starts with the same
        // letters does not count.
        if (bytes.substr(data, dataSize).find(std::string("VTKHDF\0", 7)) == std::string::npos) continue;
        // The first 8 bytes of a free block hold the offset of the next one. Writing the block's
        // own offset there closes the loop, and its size field stays valid.
        putLittleEndian(bytes, data + freeOffset, 8, freeOffset);
        writeText(path, bytes);
        return;
    }
    FAIL() << "no local heap with a free block holds the name VTKHDF";
}

// Opens the file for writing, lets the callback change its links and closes it again, so the
// change is written out before the program runs. The name is handed on as an argument because a
// plain function pointer cannot carry a captured one.
void relink(const fs::path& path, const char* name, void (*make)(hid_t file, const char* name)) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    make(file, name);
    H5Fclose(file);
}

// With a null attribute the link to the object itself is deleted, otherwise just that attribute of
// the object. The deletions use EXPECT so that the file is still closed after a failure.
void removeFromFile(const fs::path& path, const char* object, const char* attribute) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    if (attribute) EXPECT_GE(H5Adelete_by_name(file, object, attribute, H5P_DEFAULT), 0);
    else EXPECT_GE(H5Ldelete(file, object, H5P_DEFAULT), 0);
    H5Fclose(file);
}

// The superuser can open a file whatever its permission bits say, so the "Permission denied" case
// cannot be made when the tests run as root.
bool runsAsSuperuser() { return ::geteuid() == 0; }

std::string damaged(const std::string& name) {
    return defaultsWarning + "(EE) [RANK 0]: The result file '" + name +
           "' is damaged: HDF5 failed while reading it\n";
}

TEST_F(BadInputFiles, PointsAndResultFilesAreRefused) {
    const std::string readme = readmeText();
    // The messages that give the result file's size.
    const std::uint64_t size = fs::file_size(resultFile());
    // The division rounds down just as bytes.size() / 2 does where the file is cut, so an odd size
    // agrees too: 1001 bytes are cut to 500. The limit in the message below is rounded down as
    // well, to whole MiB: for a file of 1000000 bytes, 276435456 bytes give 263.
    const std::string cutInHalf = defaultsWarning + "(EE) [RANK 0]: The result file 'cut.vtkhdf' is truncated: it "
                                  "holds " + std::to_string(size / 2) + " bytes, but its HDF5 superblock says it "
                                  "ends at byte " + std::to_string(size) + "; write it again with selvane\n";
    // Reading may take 256 MiB and 8 bytes per byte of the file beyond what is in use.
    const std::string runaway = defaultsWarning + "(EE) [RANK 0]: The result file 'damaged.vtkhdf' is damaged: "
                                "reading it needs more than the " + std::to_string(((std::uint64_t{256} << 20) +
                                8 * size) >> 20) + " MiB of memory allowed for a file of " + std::to_string(size) +
                                " bytes\n";
    // The expected texts also fix the order of the checks. Points files with bad text are refused
    // without defaultsWarning, so before it is printed, while the cases about the result file, the
    // output table and the extent have it in front.
    const std::vector<PostCase> cases{
        {"MorePointLinesThanTheCount", "2\n1.5 0 0\n0 2 0\n0 0 -4\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 4: more points than the 2 that line 1 announces; make the count match the point "
         "lines, or remove the extra lines\n",
         nullptr, true},
        {"NoPoints", "# none\n0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 2: the points file announces 0 points; give the number of points and one 'x y z' "
         "line per point\n",
         nullptr, true},
        {"EmptyPointsFile", "", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points, got the end of the file\n"},
        {"BinaryPointsFile", notText, {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points, got '\\x89HDF'\n"},
        {"TextPointsFile", "x y z\n1 2 3\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points, got 'x'\n"},
        {"NaNPoint", "2\n1.5 0 0\n0 nan 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 3: expected y of point 2 of 2, got 'nan'\n", nullptr, true},
        {"NegativeCount", "-3\n1.5 0 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points, got '-3', which is negative\n"},
        {"MeshAsResultFile", goodPoints, {"-i", "sphere.mesh"},
         defaultsWarning + "(EE) [RANK 0]: 'sphere.mesh' " + notAResultFile},
        {"LegacyVtkAsResultFile", goodPoints, {"-i", "old.vtk"},
         defaultsWarning + "(EE) [RANK 0]: 'old.vtk' " + notAResultFile},
        {"EmptyResultFile", goodPoints, {"-i", "empty.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: 'empty.vtkhdf' " + notAResultFile},
        {"NaNChargeDensity", goodPoints, {"-i", "nan.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Dataset '/ZQT/L2/charges' holds the value nan at entry 7; a result file "
                           "holds finite values only\n"},
        {"ReadOnlyCsv", goodPoints, {"-i", "sphere.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Cannot replace 'field.csv': the file is read-only; make it writable or "
                           "choose another name with --output\n",
         [](const RunFolder& folder) {
             // Replaces the whole set of permissions, so no write bit is left. The earlier table
             // is already in the folder by then.
             fs::permissions(folder / "field.csv", fs::perms::owner_read | fs::perms::group_read);
         }},
        // Every word read or refused; one rule for comments and line ends.
        {"FewerPointLinesThanTheCount", "3\n1.5 0 0\n0 2 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 3: expected x of point 3 of 3, got the end of the file\n", nullptr, true},
        {"CountLineIsAPoint", "2 0 0\n1.5 0 0\n0 2 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points alone on its line, got 3 words: '2 0 0'; a points "
         "file begins with a line holding the number of points, then one 'x y z' line per point\n",
         nullptr, true},
        {"CountLineWithAWord", "2 points\n1.5 0 0\n0 2 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: expected the number of points alone on its line, got 2 words: '2 points'; a "
         "points file begins with a line holding the number of points, then one 'x y z' line per point\n"},
        {"FourthWordOnAPoint", "2\n1.5 0 0\n1 0 0 9\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 3: expected 3 words (x y z of point 2 of 2), got 4: '1 0 0 9'\n", nullptr, true},
        {"PointOverTwoLines", "2\n1.5 0\n0\n0 2 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 2: expected 3 words (x y z of point 1 of 2), got 2: '1.5 0'\n"},
        {"PointWithoutZ", "3\n1.5 0 0\n0 2\n0 0 -4\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 3: expected 3 words (x y z of point 2 of 3), got 2: '0 2'\n"},
        {"CarriageReturnPointLineEnds", "2\r1.5 0 0\r0 2 0\r", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 1: a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, "
         "not with CR alone: convert the file, for example with tr '\\r' '\\n'\n"},
        {"IndentedCommentInPoints", "2\n  # first\n1.5 0 0\n0 2 0\n", {"-i", "sphere.vtkhdf"},
         "(EE) [RANK 0]: Line 2: expected a comment line to have '#' in its first column, got '  # first'\n"},
        {"PointTooFarOut", "2\n1.5 0 0\n1e300 0 0\n", {"-i", "sphere.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: The evaluation points and the surface of the result file span 1e+300 (the "
                           "largest side of their bounding box); results are computed for extents from 1e-12 to "
                           "1e+08: give the coordinates in other units, or leave out the points farthest out\n",
         nullptr, true},
        // Result files that cannot be opened or read, and damaged ones.
        {"MissingResultFile", goodPoints, {"-i", "absent.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Cannot open file 'absent.vtkhdf': No such file or directory\n"},
        {"FolderAsResultFile", goodPoints, {"-i", "folder.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Cannot open file 'folder.vtkhdf': Is a directory\n",
         [](const RunFolder& folder) { fs::create_directory(folder / "folder.vtkhdf"); }},
        {"UnreadableResultFile", goodPoints, {"-i", "locked.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Cannot open file 'locked.vtkhdf': Permission denied\n",
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "locked.vtkhdf");
             // Comes after the copy, since the permissions must be taken from the copy and not
             // from sphere.vtkhdf.
             fs::permissions(folder / "locked.vtkhdf", fs::perms::none);
         },
         false, runsAsSuperuser},
        {"ResultFileCutInHalf", goodPoints, {"-i", "cut.vtkhdf"}, cutInHalf,
         [](const RunFolder& folder) {
             const std::string bytes = readText(folder / "sphere.vtkhdf");
             writeText(folder / "cut.vtkhdf", bytes.substr(0, bytes.size() / 2));
         }},
        {"ResultFileCutInsideItsSuperblock", goodPoints, {"-i", "cut.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: The result file 'cut.vtkhdf' is truncated: it ends after 40 bytes, inside "
                           "its HDF5 superblock; write it again with selvane\n",
         [](const RunFolder& folder) {
             // 40 bytes keep the 8-byte signature whole, so the file is still known as HDF5 and is
             // reported as truncated, unlike empty.vtkhdf, which is not taken for a result file at
             // all.
             writeText(folder / "cut.vtkhdf", readText(folder / "sphere.vtkhdf").substr(0, 40));
         }},
        {"DatasetHeaderThatDividesByZero", goodPoints, {"-i", "damaged.vtkhdf"}, damaged("damaged.vtkhdf"),
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "damaged.vtkhdf");
             zeroLayoutRank(folder / "damaged.vtkhdf");
         },
         false, underSanitizer},
        {"HeapThatAllocatesWithoutEnd", goodPoints, {"-i", "damaged.vtkhdf"}, runaway,
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "damaged.vtkhdf");
             // This case also sets peakBelow to 1 GiB, so it must end with the right message and
             // must do so before much memory is in use.
             loopRootHeapFreeList(folder / "damaged.vtkhdf");
         },
         false, underSanitizer, std::uint64_t{1} << 30},
        {"ExternalLink", goodPoints, {"-i", "linked.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: The link '/VTKHDF/Points' in the result file 'linked.vtkhdf' leads out of "
                           "the file, to '/VTKHDF/Points' in 'sphere.vtkhdf'; a result file of selvane holds its "
                           "groups and datasets itself\n",
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "linked.vtkhdf");
             relink(folder / "linked.vtkhdf", "/VTKHDF/Points", [](hid_t file, const char* name) {
                 // The old link has to go first, as a new one cannot be made under a name in use.
                 // The external link leads to the same path in a good file in the same folder, so
                 // the data could be found and the link itself is what gets refused.
                 EXPECT_GE(H5Ldelete(file, name, H5P_DEFAULT), 0);
                 EXPECT_GE(H5Lcreate_external("sphere.vtkhdf", name, file, name, H5P_DEFAULT, H5P_DEFAULT), 0);
             });
         }},
        {"SoftLink", goodPoints, {"-i", "linked.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: The link '/ZQT' in the result file 'linked.vtkhdf' is a soft link to "
                           "'/Stored'; a result file of selvane holds its groups and datasets itself\n",
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "linked.vtkhdf");
             relink(folder / "linked.vtkhdf", "/ZQT", [](hid_t file, const char* name) {
                 // The group is moved, not deleted, so the soft link leads to complete data and
                 // again the link alone is the reason for the refusal.
                 EXPECT_GE(H5Lmove(file, name, file, "/Stored", H5P_DEFAULT, H5P_DEFAULT), 0);
                 EXPECT_GE(H5Lcreate_soft("/Stored", file, name, H5P_DEFAULT, H5P_DEFAULT), 0);
             });
         }},
        {"DatasetMissing", goodPoints, {"-i", "partial.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: dopen2 failed: the dataset '/VTKHDF/Offsets' in the result file "
                           "'partial.vtkhdf' cannot be opened\n",
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "partial.vtkhdf");
             removeFromFile(folder / "partial.vtkhdf", "/VTKHDF/Offsets", nullptr);
         }},
        {"AttributeMissing", goodPoints, {"-i", "partial.vtkhdf"},
         defaultsWarning + "(EE) [RANK 0]: Attribute could not be opened: the attribute 'BasisType' of '/ZQT/L2' in "
                           "the result file 'partial.vtkhdf' cannot be opened\n",
         [](const RunFolder& folder) {
             fs::copy_file(folder / "sphere.vtkhdf", folder / "partial.vtkhdf");
             removeFromFile(folder / "partial.vtkhdf", "/ZQT/L2", "BasisType");
         }},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes on with the next case. GTEST_SKIP would leave the whole test and drop the cases
        // that follow.
        if (c.cannotRun && c.cannotRun()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this process cannot make the case\n";
            continue;
        }
        RunFolder folder;
        writeText(folder / "pts.xyz", c.points);
        // The solved result is shared by the tests of this suite, so the cases work on copies and
        // never change the file itself.
        fs::copy_file(resultFile(), folder / "sphere.vtkhdf");
        fs::copy_file(resultFile(), folder / "nan.vtkhdf");
        // Entry 7 is the one that the message of NaNChargeDensity names.
        setCharge(folder / "nan.vtkhdf", 7, std::numeric_limits<double>::quiet_NaN());
        writeText(folder / "sphere.mesh", MeshLines::sphere().text());
        writeText(folder / "old.vtk", "# vtk DataFile Version 5.1\nsphere\nASCII\nDATASET UNSTRUCTURED_GRID\n");
        writeText(folder / "empty.vtkhdf", "");
        // Lies where "-o field" writes its table, as the earlier result does in the mesh test.
        writeText(folder / "field.csv", "an earlier table");
        // Must come after the common files are written: the callbacks copy sphere.vtkhdf or change
        // the permissions of field.csv.
        if (c.prepare) c.prepare(folder);
        std::vector<std::string> args{"-p", "pts.xyz", "-o", "field"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A cap on the address space keeps a runaway from harming the machine
        // (the sanitizers cannot run under one).
        expectRefused(folder, SELVANE_POST_PROGRAM, args, c.err, underSanitizer() ? "" : "ulimit -v 4194304;");
        if (c.quotedInReadme) {
            EXPECT_NE(readme.find(quotedMessage(c.err)), std::string::npos) << quotedMessage(c.err);
        }
        // The figure covers all children that have ended and been waited for, and it never falls.
        // An earlier run that used more would therefore fail this check as well, so the limit has
        // to hold for those runs too.
        if (c.peakBelow > 0) {
            // The largest resident size of any child of this test so far.
            rusage usage{};
            ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
            // Linux gives ru_maxrss in KiB, hence the factor 1024: a limit of 1 GiB is kept while
            // the value is below 1048576.
            EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, c.peakBelow);
        }
    }
}

// ---- the text rules, on files that are read -------------------------------

// The charge of the sphere in the console report of a run.
double sphereCharge(const RunResult& r) {
    const std::size_t at = r.out.find("\n  sphere ");
    // NaN is not equal to anything, itself included, so a comparison of two charges fails even
    // when the row is missing from both reports.
    if (at == std::string::npos) return std::nan("");
    std::istringstream row(r.out.substr(at + 1));
    std::string name;
    double voltage = 0.0, charge = 0.0;
    row >> name >> voltage >> charge;
    return charge;
}

// Tabs, a byte-order mark and CR LF line ends read as the plain file does; a
// file cut inside its last number is read with a warning.
TEST_F(BadInputFiles, TextRulesOfTheMeshFile) {
    const std::string plain = MeshLines::sphere().text();
    // The mark stands right before the '#' of the first comment line, so the reader must drop it
    // before it looks for '#' in the first column.
    std::string tabbed = "\xEF\xBB\xBF";
    // Each blank becomes a tab and a blank, and each line end gets a blank and a CR in front: "1
    // 0" and a line feed turn into "1", tab, blank, "0", blank, CR, LF. The words stay the same
    // and only the space between them changes.
    for (const char c : plain) tabbed += c == ' ' ? std::string("\t ") : c == '\n' ? std::string(" \r\n") : std::string(1, c);
    // The last element line "Tria6 1 154 159 111 637 638 600" cut after "6".
    const std::string cut = plain.substr(0, plain.size() - 3);
    RunFolder folder;
    writeText(folder / "plain.mesh", plain);
    writeText(folder / "tabbed.mesh", tabbed);
    // The last element now names node 6 instead of node 600. The mesh has a node 6, so the line is
    // still complete in form and the missing line break is the one sign that something was cut.
    writeText(folder / "cut.mesh", cut);
    writeText(folder / "s.yaml", sphereSettings);
    // Each run has an output name of its own, so the three results lie side by side in the one
    // folder.
    const RunResult a = folder.runProgram(SELVANE_PROGRAM, {"-i", "plain.mesh", "-s", "s.yaml", "-o", "plain"});
    const RunResult b = folder.runProgram(SELVANE_PROGRAM, {"-i", "tabbed.mesh", "-s", "s.yaml", "-o", "tabbed"});
    const RunResult c = folder.runProgram(SELVANE_PROGRAM, {"-i", "cut.mesh", "-s", "s.yaml", "-o", "cut"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(b.err, a.err);
    // Exact equality is meant: the same words must give the same numbers, so the printed charges
    // may not differ in any digit.
    EXPECT_EQ(sphereCharge(b), sphereCharge(a));
    EXPECT_EQ(c.err, "(WW) The mesh file ends without a line break after line 965: it may have been cut short; "
                     "check that this line is complete\n");
    // The cut mesh draws a warning and not a refusal, so the result must have been written.
    EXPECT_TRUE(fs::exists(folder / "cut.vtkhdf"));
    // quotedMessage() takes off the (EE) prefix alone, so the five characters of "(WW) " are
    // removed here before the README is searched.
    EXPECT_NE(readmeText().find(quotedMessage(c.err).substr(5)), std::string::npos);
}

TEST_F(BadInputFiles, TextRulesOfThePointsFile) {
    RunFolder folder;
    fs::copy_file(resultFile(), folder / "sphere.vtkhdf");
    writeText(folder / "plain.xyz", goodPoints);
    // The same three points as goodPoints, with a byte-order mark before the comment, a tab after
    // the count, a tab at the start of a line, two blanks between numbers and CR LF line ends.
    writeText(folder / "tabbed.xyz", "\xEF\xBB\xBF# three points\r\n3\t\r\n\t1.5\t0 0\r\n0  2\t0\r\n0 0 -4\r\n");
    // Takes away the final line feed and nothing else. The last number, -4, stays whole, so the
    // table must come out the same as for the plain file.
    writeText(folder / "cut.xyz", goodPoints.substr(0, goodPoints.size() - 1));
    for (const char* name : {"plain", "tabbed", "cut"}) {
        SCOPED_TRACE(name);
        const RunResult r = folder.runProgram(
            SELVANE_POST_PROGRAM, {"-p", std::string(name) + ".xyz", "-i", "sphere.vtkhdf", "-o", name});
        ASSERT_EQ(r.status, 0) << r.err;
        // For the cut file the warning about the points comes before defaultsWarning, which again
        // shows that the points are read first. The other two files must add nothing to it.
        EXPECT_EQ(r.err, std::string(name) == "cut"
                             ? "(WW) The points file ends without a line break after line 4: it may have been cut "
                               "short; check that this line is complete\n" + defaultsWarning
                             : defaultsWarning);
    }
    // The tables are compared byte for byte, so the spacing of the points file may leave no trace
    // in the output.
    EXPECT_EQ(readText(folder / "tabbed.csv"), readText(folder / "plain.csv"));
    EXPECT_EQ(readText(folder / "cut.csv"), readText(folder / "plain.csv"));
}

} // namespace
