/*
 * Checks the mesh writer against the reader: text produced by written comes back through readBack
 * and must give the same record. Further tests pin the exact text, the refusals for unwritable
 * records and the error for a failing stream. The file tests write into a TemporaryFolder and
 * compare bytes and directory listings, so a half-written file, a damaged earlier file or a
 * leftover temporary shows up. awkwardRecord supplies the hard values for the round trip.
 */
#include "tests/support/exception_message.hpp"
#include "tests/support/grid_fixtures.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using kalvo::test::messageOf;
using namespace kalvo::grid;
namespace fs = std::filesystem;

namespace {

GridData readBack(const std::string& text) {
    GridData d;
    std::istringstream in(text);
    readMesh(d, in);
    return d;
}

std::string written(const GridData& d) {
    std::ostringstream out;
    writeMesh(out, d);
    return out.str();
}

std::string contents(const fs::path& path) {
    // Binary mode keeps line endings as they are on disk, so the result can be compared with
    // written() byte for byte. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path().filename());
    // A directory iterator has no defined order; sorting makes the list comparable with a literal
    // one.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A fresh folder for one test, removed at the end.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        // The random suffix keeps test runs that share the temporary directory apart.
        std::random_device device;
        path = fs::temp_directory_path() / ("kalvo_mesh_writer_" + std::to_string(device()) + std::to_string(device()));
        fs::create_directories(path);
    }
    ~TemporaryFolder() {
        // The overload with an error code reports a failed removal instead of throwing, and a
        // throw from a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Mixed types, gapped and unordered node IDs, four coordinates per node and
// doubles that need all 17 digits, extreme exponents and a negative zero.
// Extreme doubles, IDs and tags, within what the reader takes: three
// coordinates per node, ascending IDs, the extreme coordinates on nodes that
// only a point and a line element use (the surface must lie within the
// extents that a solve resolves).
GridData awkwardRecord() {
    GridData d;
    d.dim = 3;
    d.nodeIds = {3, 5, 6, 7, 10, 11, 12, 1000000000000ull};
    d.numNodes = d.nodeIds.size();
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Eight nodes take 24 values, and their scale cycles from 1e-3 to 1e3 as i % 7 goes from 0 to
    // 6.
    for (std::size_t i = 0; i < 3 * d.numNodes; ++i) d.coordinates.push_back(uniform(random) * std::pow(10.0, double(i % 7) - 3));
    // Entries 15 to 17 belong to the node at index 5, ID 11, and 18 to 20 to the one at index 6,
    // ID 12. Those IDs occur only in the Point and Segment2 elements, so keep the indices and
    // nodeIds in step.
    d.coordinates[15] = -0.0;
    d.coordinates[16] = std::numeric_limits<double>::denorm_min();
    d.coordinates[17] = std::numeric_limits<double>::max();
    d.coordinates[18] = 0.1;
    d.coordinates[19] = 1.0 / 3.0;
    d.coordinates[20] = std::numeric_limits<double>::lowest();
    // Only the end offset is appended, which relies on the leading 0 that a new GridData brings.
    // The five calls below append 3, 7, 13, 14 and 16.
    const auto add = [&](std::uint64_t type, std::uint64_t tag, std::vector<std::uint64_t> nodes) {
        d.elementTypes.push_back(type);
        d.elementTags.push_back(tag);
        d.incidence.insert(d.incidence.end(), nodes.begin(), nodes.end());
        d.elementOffsets.push_back(d.incidence.size());
        ++d.numElements;
    };
    add(ET::Tria3, 0, {10, 3, 7});
    // The tag is the largest 64-bit unsigned value, so a reader or writer that goes through a
    // signed or floating type would change it.
    add(ET::Quad4, 18446744073709551615ull, {3, 7, 1000000000000ull, 5});
    add(ET::Tria6, 2, {10, 3, 7, 1000000000000ull, 5, 6});
    add(ET::Point, 3, {11});
    add(ET::Segment2, 4, {11, 12});
    return d;
}

} // namespace

// What is written reads back into an equal record, every double bit for bit.
TEST(MeshWriter, RoundTripsThroughTheReader) {
    std::vector<std::pair<std::string, GridData>> cases{
        {"empty", GridData{}},
        {"awkward", awkwardRecord()},
        {"Tria3 sphere", makeSphereMesh(3, 1, {.radius = 0.7, .centre = {0.1, 0.2, 0.3}})},
        {"Tria6 sphere, reversed", makeSphereMesh(4, 2, {.reversed = true})},
        {"Tria10 sphere", makeSphereMesh(2, 3, {.tag = 9})},
    };
    // With radius 0.5 and centres at x = -1 and x = 1 the spheres stay 1 apart. The second is
    // reversed and has its own tag, so the appended part can be told from the first.
    GridData two = makeSphereMesh(2, 2, {.radius = 0.5, .centre = {-1, 0, 0}});
    appendMesh(two, makeSphereMesh(2, 2, {.radius = 0.5, .centre = {1, 0, 0}, .tag = 2, .reversed = true}));
    cases.emplace_back("two spheres", two);
    for (const auto& [name, d] : cases) {
        SCOPED_TRACE(name);
        const std::string text = written(d);
        const GridData back = readBack(text);
        kalvo::test::expectSameRecord(back, d);
        // -0.0 == 0.0 holds, so an equality check cannot notice a lost sign; signbit can.
        for (std::size_t i = 0; i < d.coordinates.size(); ++i)
            EXPECT_EQ(std::signbit(back.coordinates[i]), std::signbit(d.coordinates[i])) << i;
        // Writing the record again must give the same text, which also catches a change that the
        // record comparison would let through.
        EXPECT_EQ(written(back), text);
    }
}

TEST(MeshWriter, WritesTheHeaderAndOneLinePerNodeAndElement) {
    // The header holds coordinates per node, nodes, elements and incidence entries: an octahedron
    // has 8 triangles with 3 nodes each, hence 24.
    EXPECT_EQ(written(makeSphereMesh(1, 1)), "3 6 8 24\n"
                                             "1 1 0 0\n"
                                             "2 0 1 0\n"
                                             "3 0 0 1\n"
                                             "4 0 0 -1\n"
                                             "5 0 -1 0\n"
                                             "6 -1 0 0\n"
                                             "Tria3 1 1 2 3\n"
                                             "Tria3 1 1 4 2\n"
                                             "Tria3 1 1 3 5\n"
                                             "Tria3 1 1 5 4\n"
                                             "Tria3 1 6 3 2\n"
                                             "Tria3 1 6 2 4\n"
                                             "Tria3 1 6 5 3\n"
                                             "Tria3 1 6 4 5\n");
}

TEST(MeshWriter, RefusesRecordsTheReaderCannotTakeBack) {
    GridData nan = makeSphereMesh(1, 1);
    // Entry 4 is the second coordinate of the second node (4 / 3 = 1, counted from 0), and the
    // message names that node by its ID, 2.
    nan.coordinates[4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(messageOf([&] { written(nan); }), "Cannot write a mesh file: node 2 has a coordinate that is not finite");
    GridData inf = makeSphereMesh(1, 1);
    inf.coordinates.back() = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(messageOf([&] { written(inf); }), "Cannot write a mesh file: node 6 has a coordinate that is not finite");
    GridData wide;
    // This is one more than the largest signed 32-bit value. The record has no nodes, so the width
    // needs no coordinates to go with it.
    wide.dim = 2147483648ull;
    EXPECT_EQ(messageOf([&] { written(wide); }),
              "Cannot write a mesh file with 2147483648 coordinates per node: the header holds at most 2147483647");
    GridData broken = makeSphereMesh(1, 1);
    // Eight triangles need 24 entries; dropping one must be noticed by comparing the lists, before
    // a node is looked up past the end.
    broken.incidence.pop_back();
    EXPECT_EQ(messageOf([&] { written(broken); }), "Mesh record: incidence has 23 entries, expected 24");
    GridData unknown = makeSphereMesh(1, 1);
    // Quad12 is a named ET value, yet the type dispatch refuses it, and its message passes through
    // the writer unchanged.
    unknown.elementTypes[0] = ET::Quad12;
    EXPECT_EQ(messageOf([&] { written(unknown); }),
              "kalvo::grid::detail_::applyToEets: must not reach this point (Quad12)");
}

TEST(MeshWriter, ReportsAFailingStream) {
    std::ostringstream closed;
    closed.setstate(std::ios::badbit);
    EXPECT_EQ(messageOf([&] { writeMesh(closed, makeSphereMesh(1, 1)); }), "Failed to write the mesh file");
    // A stream without a buffer is bad from construction, so this failure exists before the first
    // write, as with the badbit set above.
    std::ostream nowhere(nullptr);
    EXPECT_EQ(messageOf([&] { writeMesh(nowhere, makeSphereMesh(2, 2)); }), "Failed to write the mesh file");
}

// The file appears whole under its name, replaces an earlier one, and leaves
// no temporary behind.
TEST(MeshWriter, WritesAFileWhole) {
    // The folder is declared first and so destroyed last, after the input stream below has closed
    // its file; some platforms do not remove open files.
    const TemporaryFolder folder;
    const fs::path path = folder.path / "sphere.mesh";
    const GridData first = makeSphereMesh(2, 2);
    writeMesh(path, first);
    EXPECT_EQ(contents(path), written(first));
    const GridData second = makeSphereMesh(3, 3, {.reversed = true});
    writeMesh(path, second);
    EXPECT_EQ(contents(path), written(second));
    EXPECT_EQ(folderEntries(folder.path), std::vector<fs::path>{"sphere.mesh"});
    std::ifstream in(path);
    GridData back;
    readMesh(back, in);
    kalvo::test::expectSameRecord(back, second);
}

// A failure keeps an earlier file as it was and leaves nothing else behind.
TEST(MeshWriter, AFailureLeavesTheFolderAsItWas) {
    const TemporaryFolder folder;
    const fs::path path = folder.path / "sphere.mesh";
    const GridData good = makeSphereMesh(2, 1);
    writeMesh(path, good);
    const std::string before = contents(path);

    GridData bad = makeSphereMesh(2, 1);
    // The infinity is found in the record, so the call must fail without touching the file that
    // the first write left.
    bad.coordinates[7] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(writeMesh(path, bad), std::runtime_error);
    EXPECT_EQ(contents(path), before);

    // A folder in the way: the rename fails, the folder stays, the temporary goes.
    const fs::path taken = folder.path / "taken.mesh";
    fs::create_directory(taken);
    // The inner folder makes taken.mesh non-empty and serves as proof afterwards that it was not
    // replaced.
    fs::create_directory(taken / "inside");
    EXPECT_ANY_THROW(writeMesh(taken, good));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));

    // A missing folder: nothing can be opened.
    EXPECT_ANY_THROW(writeMesh(folder.path / "missing" / "sphere.mesh", good));
    // The listing also shows that the missing folder was not created on the way.
    EXPECT_EQ(folderEntries(folder.path), (std::vector<fs::path>{"sphere.mesh", "taken.mesh"}));
}
