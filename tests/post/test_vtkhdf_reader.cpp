/*
 * Checks how vtkhdf::readSolution and vtkhdf::buildGridData turn the arrays of a result file into
 * a grid and its charge values, and how damaged files are refused. Builder functions return the
 * content of small, consistent files, which a test may alter before the fixture writes them to its
 * scratch directory. The reading tests compare the result with values worked out from the same
 * builders, while the refusal table damages a written file in place and compares the error text.
 * Several tests then expect the count of open HDF5 objects to be zero, so a helper has to close
 * its own handles before the test reaches that count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "post/vtkhdf_reader.hpp"
#include "tests/post/result_file_fixture.hpp"
#include "tests/support/hdf5_file_patches.hpp"
#include "tests/support/exception_message.hpp"

namespace {

namespace vtkhdf = kalvo::io::vtkhdf;
using selvane::test::ResultFileContent;
using selvane::test::ScratchDir;
namespace h5 = kalvo::io::h5;
using Error = kalvo::utility::Exception<std::runtime_error>;
using Ids = std::vector<std::int64_t>;
using U64 = std::vector<std::uint64_t>;

// The corners and edge midpoints of the square [0, 0.3]^2 at height 0.1 (none
// of these values is a float, so the stored single precision shows), and the
// two 6-node triangles {0, 1, 2 | 4, 5, 6} and {0, 2, 3 | 6, 7, 8} on it.
std::vector<std::array<double, 3>> squarePoints() {
    // The position in the list is the point's index: corners 0 to 3 run counterclockwise from the
    // origin, then come the midpoints of the bottom edge (4), the right edge (5), the diagonal
    // from 0 to 2 (6), the top edge (7) and the left edge (8). The triangles and the expected
    // results rely on these numbers.
    const double h = 0.3;
    const double z = 0.1;
    return {{0, 0, z},     {h, 0, z},         {h, h, z},     {0, h, z},    {h / 2, 0, z},
            {h, h / 2, z}, {h / 2, h / 2, z}, {h / 2, h, z}, {0, h / 2, z}};
}
// Three corners come first, then the midpoints of the edges first-second, second-third and
// third-first. Here 4 lies between 0 and 1, 5 between 1 and 2, and 6 between 2 and 0. Both
// triangles use 0, 2 and 6, the ends and the middle of their common diagonal.
const Ids triangleA{0, 1, 2, 4, 5, 6};
const Ids triangleB{0, 2, 3, 6, 7, 8};

// Flattens the chosen points to x, y, z triples in the order of `which`, so the same nine points
// can be laid out as one piece or in the local order of several. Each number is rounded to single
// precision on the way.
std::vector<float> asFloats(const std::vector<std::array<double, 3>>& points, const Ids& which) {
    std::vector<float> values;
    // An index has to lie within `points`, because the subscript below does no range check.
    for (const std::int64_t p : which)
        for (const double x : points[static_cast<std::size_t>(p)]) values.push_back(static_cast<float>(x));
    return values;
}

// Gives 0, 1, ..., n - 1, and an empty list for n = 0. It serves as the identity wherever stored
// order and global IDs agree.
Ids iota(std::size_t n) {
    Ids ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

// One piece, as a one-process run writes it: the two triangles with a
// first-order charge density (three DOFs per cell).
ResultFileContent twoTriangles() {
    // The counts and the arrays have to fit each other: 2 cells of 6 nodes make 12 connectivity
    // entries, and 2 cells of 3 DOFs make 6 charges. The refusal cases start from this content and
    // quote these numbers, so a change here changes their expected messages too.
    ResultFileContent c;
    c.numberOfPoints = {9};
    c.numberOfCells = {2};
    c.numberOfConnectivityIds = {12};
    c.points = asFloats(squarePoints(), iota(9));
    // One entry more than there are cells: cell k takes the connectivity entries from offsets[k]
    // up to, but not including, offsets[k + 1]. That is 0 to 5 for the first triangle and 6 to 11
    // for the second.
    c.offsets = {0, 6, 12};
    // Type 69 is a Lagrange triangle of any supported size; the node count comes from the offsets.
    // A difference of 6 between neighbouring offsets makes it a 6-node triangle.
    c.types = {69, 69};
    c.connectivity = triangleA;
    c.connectivity.insert(c.connectivity.end(), triangleB.begin(), triangleB.end());
    // A flag of 0 marks an entry that the piece owns. With a single piece there are no ghosts, so
    // the flags of points, cells and DOFs are zero throughout.
    c.pointGhosts.assign(9, 0);
    c.pointIds = iota(9);
    c.cellGhosts = {0, 0};
    c.cellIds = {0, 1};
    c.numberOfDofIds = {6};
    c.dofOffsets = {0, 3, 6};
    c.dofConnectivity = iota(6);
    c.dofIds = iota(6);
    c.dofGhosts.assign(6, 0);
    // These values have exact binary forms, so the tests can compare them with == semantics. They
    // also differ from each other, which makes a swap of two DOFs visible.
    c.charges = {0.25, -0.5, 0.75, 1.0, -1.25, 1.5};
    c.feOrder = 1;
    return c;
}

// One 9-node quadrilateral on [0, 0.2] x [0, 0.1] at height 1/3 with a
// piecewise constant charge density.
std::vector<std::array<double, 3>> quadrilateralPoints() {
    // One third has no exact float or double form, so rounding to single precision changes the
    // height here as well. The points are listed as four corners, the midpoints of the bottom,
    // right, top and left edges, and the centre last.
    const double z = 1.0 / 3.0;
    return {{0, 0, z},      {0.2, 0, z},    {0.2, 0.1, z},   {0, 0.1, z},   {0.1, 0, z},
            {0.2, 0.05, z}, {0.1, 0.1, z},  {0, 0.05, z},    {0.1, 0.05, z}};
}

ResultFileContent oneQuadrilateral() {
    ResultFileContent c;
    c.numberOfPoints = {9};
    c.numberOfCells = {1};
    c.numberOfConnectivityIds = {9};
    c.points = asFloats(quadrilateralPoints(), iota(9));
    c.offsets = {0, 9};
    // Type 70 is a Lagrange quadrilateral. The offsets 0 and 9 give it nine nodes, which the
    // reader should turn into the code 309.
    c.types = {70};
    c.connectivity = iota(9);
    c.pointGhosts.assign(9, 0);
    c.pointIds = iota(9);
    c.cellGhosts = {0};
    c.cellIds = {0};
    // Order 0 means one DOF for the cell, so the DOF offsets are 0 and 1 and there is a single
    // charge.
    c.numberOfDofIds = {1};
    c.dofOffsets = {0, 1};
    c.dofConnectivity = {0};
    c.dofIds = {0};
    c.dofGhosts = {0};
    c.charges = {7.25};
    c.feOrder = 0;
    return c;
}

// The two triangles in two pieces. Piece 0 owns triangle A (global cell 1)
// and its six points; piece 1 owns triangle B (global cell 0) and the points
// 3, 7, 8, and holds ghost copies of the other points and of triangle A.
ResultFileContent twoPieces() {
    // The position in this list is the point's local index in piece 0, and the value is its global
    // ID. Local index 3 is therefore global point 4.
    const Ids piece0Points{0, 1, 2, 4, 5, 6};
    // The three owned points come first, then the six ghosts. Connectivity refers to positions in
    // this list: the local entries 3, 4, 0, 5, 1, 2 of piece 1 stand for the global points 0, 2,
    // 3, 6, 7, 8, which is triangle B, and 3, 6, 4, 7, 8, 5 stand for 0, 1, 2, 4, 5, 6, which is
    // triangle A.
    const Ids piece1Points{3, 7, 8, 0, 2, 6, 1, 4, 5};
    ResultFileContent c;
    // Each count array holds one number per piece, and the data arrays hold the pieces one after
    // the other. Piece 1's points therefore start at entry 6 of the 15 stored points.
    c.numberOfPoints = {6, 9};
    c.numberOfCells = {1, 2};
    c.numberOfConnectivityIds = {6, 12};
    c.points = asFloats(squarePoints(), piece0Points);
    const std::vector<float> more = asFloats(squarePoints(), piece1Points);
    c.points.insert(c.points.end(), more.begin(), more.end());
    // Each piece has its own leading 0: {0, 6} for the one cell of piece 0 and {0, 6, 12} for the
    // two cells of piece 1. The total length is the number of cells plus one per piece, 3 + 2 = 5.
    c.offsets = {0, 6, 0, 6, 12};
    c.types = {69, 69, 69};
    // Piece-local indices: A in piece 0; B, then the ghost A in piece 1.
    c.connectivity = {0, 1, 2, 3, 4, 5, 3, 4, 0, 5, 1, 2, 3, 6, 4, 7, 8, 5};
    c.pointIds = piece0Points;
    c.pointIds.insert(c.pointIds.end(), piece1Points.begin(), piece1Points.end());
    // The first nine flags are the owned points, six in piece 0 and three in piece 1; the six ones
    // are the ghost copies. The owned entries together give each of the global IDs 0 to 8 once.
    c.pointGhosts = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    // Piece 0 stores global cell 1, and piece 1 stores global cell 0 followed by its ghost copy of
    // cell 1. File order and global order thus disagree, so a reader that just appended the cells
    // would put them the wrong way round.
    c.cellIds = {1, 0, 1};
    c.cellGhosts = {0, 0, 1};
    c.numberOfDofIds = {1, 2};
    c.dofOffsets = {0, 1, 0, 1, 2};
    // DOF indices are local to the piece as well: {0} belongs to piece 0 and {0, 1} to piece 1.
    // The DOF IDs below turn them into global DOFs 1, 0 and 1.
    c.dofConnectivity = {0, 0, 1};
    c.dofIds = {1, 0, 1};
    c.dofGhosts = {0, 0, 1};
    // The last charge is the ghost copy of DOF 1 and repeats its owner's 2.5. Placed by global ID,
    // the three stored values become the two values -1.5 and 2.5.
    c.charges = {2.5, -1.5, 2.5};
    c.feOrder = 0;
    return c;
}

// The coordinates as the file stores them: single precision.
std::vector<double> storedCoordinates(const std::vector<std::array<double, 3>>& points) {
    // Goes from double to float and back to double, which is what reading stored floats into
    // doubles yields. Comparing with the unrounded points would fail, since 0.1 and 0.3 change
    // when rounded to single precision.
    std::vector<double> values;
    for (const auto& point : points)
        for (const double x : point) values.push_back(static_cast<double>(static_cast<float>(x)));
    return values;
}

// Counts files, datasets, groups, types and attributes that are open in the whole process, whoever
// opened them. A handle that the test itself still holds would be counted like one left open by
// the reader.
int openObjects() { return static_cast<int>(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL)); }

// Gives each test its own scratch directory, as GoogleTest constructs a new fixture object per
// test. Files written by one test are therefore not seen through another test's fixture.
class ResultReader : public ::testing::Test {
protected:
    // Returns the path so that a test can damage the finished file before reading it. A test that
    // needs two files at once has to pass different names, because the default name is the same
    // for each call.
    std::filesystem::path write(const ResultFileContent& content, const std::string& name = "result.vtkhdf") {
        const std::filesystem::path path = scratch_ / name;
        selvane::test::writeResultFile(path, content);
        return path;
    }
    ScratchDir scratch_;
};

// In the code 206 the hundreds stand for the shape, 2 for a triangle and 3 for a quadrilateral,
// and the rest is the node count. As the IDs in this file equal the file positions, the expected
// arrays are those of the builder.
TEST_F(ResultReader, TwoTrianglesComeBackInFileOrderWithCode206AndTagZero) {
    const vtkhdf::SolutionData solution = vtkhdf::readSolution(write(twoTriangles()));
    const kalvo::grid::GridData& grid = solution.grid;
    EXPECT_EQ(grid.dim, 3u);
    EXPECT_EQ(grid.numElements, 2u);
    EXPECT_EQ(grid.numNodes, 9u);
    EXPECT_EQ(grid.elementTypes, (U64{206, 206}));
    EXPECT_EQ(grid.elementTags, (U64{0, 0}));
    EXPECT_EQ(grid.elementOffsets, (U64{0, 6, 12}));
    EXPECT_EQ(grid.incidence, (U64{0, 1, 2, 4, 5, 6, 0, 2, 3, 6, 7, 8}));
    EXPECT_EQ(grid.nodeIds, (U64{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Exactly the single-precision values, which differ from the doubles.
    EXPECT_EQ(grid.coordinates, storedCoordinates(squarePoints()));
    // Entry 2 is the height of point 0. This guards the comparison above: if the coordinates had
    // been carried through as doubles, both sides of this line would be 0.1.
    EXPECT_NE(grid.coordinates[2], 0.1);
    EXPECT_EQ(solution.order, 1);
    EXPECT_EQ(solution.values, (std::vector<double>{0.25, -0.5, 0.75, 1.0, -1.25, 1.5}));
    // By now the reader has returned and the fixture has finished writing, so a nonzero count
    // means that a handle was left open along the way.
    EXPECT_EQ(openObjects(), 0);
}

// Covers the other cell shape together with order 0, where the single cell carries one charge. The
// centre node is last in the file and has to stay last in the incidence.
TEST_F(ResultReader, QuadrilateralComesBackWithCode309) {
    const vtkhdf::SolutionData solution = vtkhdf::readSolution(write(oneQuadrilateral()));
    EXPECT_EQ(solution.grid.elementTypes, (U64{309}));
    EXPECT_EQ(solution.grid.elementTags, (U64{0}));
    EXPECT_EQ(solution.grid.elementOffsets, (U64{0, 9}));
    EXPECT_EQ(solution.grid.incidence, (U64{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(solution.grid.coordinates, storedCoordinates(quadrilateralPoints()));
    EXPECT_EQ(solution.order, 0);
    EXPECT_EQ(solution.values, (std::vector<double>{7.25}));
}

// Points, cells and DOFs go to the positions their global IDs give, not to
// their positions in the file.
TEST_F(ResultReader, EntriesArePlacedAtTheirGlobalIds) {
    ResultFileContent c = twoTriangles();
    // Stored point p becomes node permutation[p]: the first point of the file goes to node 4, the
    // second to node 8. No point keeps its position's number by accident at the start of the list,
    // so ignoring the IDs gives wrong coordinates at once.
    const Ids permutation{4, 8, 0, 6, 2, 1, 7, 3, 5};
    c.pointIds = permutation;
    // The first stored cell, triangle A, becomes element 1 and triangle B becomes element 0. That
    // is why the expected incidence below starts with B.
    c.cellIds = {1, 0};
    // Charge j goes to position dofIds[j], so 0.25 ends at 5 and -0.5 at 3. The whole list becomes
    // 1.0, 0.75, -1.25, -0.5, 1.5, 0.25.
    c.dofIds = {5, 3, 1, 0, 2, 4};
    const vtkhdf::SolutionData solution = vtkhdf::readSolution(write(c));
    const std::vector<std::array<double, 3>> points = squarePoints();
    std::vector<std::array<double, 3>> placed(9);
    // Scatters instead of gathering: the ID is the target index, not the source. Writing placed[p]
    // = points[permutation[p]] would give the inverse permutation and a different result.
    for (std::size_t p = 0; p < 9; ++p) placed[static_cast<std::size_t>(permutation[p])] = points[p];
    EXPECT_EQ(solution.grid.coordinates, storedCoordinates(placed));
    EXPECT_EQ(solution.grid.nodeIds, (U64{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The node numbers must follow the points to their new places. Triangle B, stored as 0, 2, 3,
    // 6, 7, 8, becomes 4, 0, 6, 7, 3, 5, with the order of nodes inside the cell unchanged.
    U64 incidence;
    for (const Ids* cell : {&triangleB, &triangleA})
        for (const std::int64_t p : *cell) incidence.push_back(static_cast<std::uint64_t>(permutation[p]));
    EXPECT_EQ(solution.grid.incidence, incidence);
    std::vector<double> values(6);
    for (std::size_t j = 0; j < 6; ++j) values[static_cast<std::size_t>(c.dofIds[j])] = c.charges[j];
    EXPECT_EQ(solution.values, values);
}

// Two pieces with ghost copies of points, a cell and a DOF: connectivity is
// local to its piece, offsets restart in each piece, ghosts are not counted.
TEST_F(ResultReader, PiecesWithGhostCopiesMakeOneGrid) {
    const vtkhdf::SolutionData solution = vtkhdf::readSolution(write(twoPieces()));
    const kalvo::grid::GridData& grid = solution.grid;
    // Three cells and fifteen points are stored, but one cell and six points of them are ghost
    // copies, which leaves two elements and nine nodes.
    EXPECT_EQ(grid.numElements, 2u);
    EXPECT_EQ(grid.numNodes, 9u);
    EXPECT_EQ(grid.elementTypes, (U64{206, 206}));
    EXPECT_EQ(grid.elementOffsets, (U64{0, 6, 12}));
    // Triangle B comes first because its global cell ID is 0, although it is the second cell in
    // the file. The local indices of each piece have been replaced by global point IDs.
    EXPECT_EQ(grid.incidence, (U64{0, 2, 3, 6, 7, 8, 0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(grid.coordinates, storedCoordinates(squarePoints()));
    // DOF 1 is stored twice, by its owner and as a ghost, and appears once in the result.
    EXPECT_EQ(solution.values, (std::vector<double>{-1.5, 2.5}));
}

// Only the datasets and attributes the reader needs must be present; a newer
// minor version is read.
TEST_F(ResultReader, ReadsWhatItNeedsAndIgnoresTheRest) {
    ResultFileContent c = twoTriangles();
    c.minimal = true;
    // The major version decides: 2.7 is accepted here, while the refusal table expects 3.0 to be
    // rejected.
    c.version = {2, 7};
    const vtkhdf::SolutionData solution = vtkhdf::readSolution(write(c));
    EXPECT_EQ(solution.grid.elementTypes, (U64{206, 206}));
    EXPECT_EQ(solution.values.size(), 6u);
}

// The writer can compress and checksum its datasets; such files read the same.
TEST_F(ResultReader, FilteredDatasetsReadTheSame) {
    // The unfiltered file is the reference for the loop. It has a name of its own so that the
    // filtered files do not replace it.
    const vtkhdf::SolutionData plain = vtkhdf::readSolution(write(twoTriangles(), "plain.vtkhdf"));
    // The flags are bits that can be combined, so the last case is 2 | 8 = 10. Each element is
    // spelled as std::uint8_t because a braced list in a range-for needs a single element type.
    for (const std::uint8_t flags : {std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{2 | 8}}) {
        // Without the conversion the flag would be streamed as a character rather than as a
        // number.
        SCOPED_TRACE(int(flags));
        ResultFileContent c = twoTriangles();
        c.flags = flags;
        const vtkhdf::SolutionData filtered = vtkhdf::readSolution(write(c, "filtered.vtkhdf"));
        EXPECT_EQ(filtered.grid.coordinates, plain.grid.coordinates);
        EXPECT_EQ(filtered.grid.incidence, plain.grid.incidence);
        EXPECT_EQ(filtered.grid.elementTypes, plain.grid.elementTypes);
        EXPECT_EQ(filtered.values, plain.values);
    }
}

// The Type attribute may be stored with variable length as well as with the fixed length that
// replaceStringAttribute uses. The reader has to recognise the same text in both forms.
TEST_F(ResultReader, ReadsAVariableLengthTypeString) {
    const auto path = write(twoTriangles());
    const hid_t type = H5Tcopy(H5T_C_S1);
    // With a variable-length type, an element in memory is a pointer to the characters, not the
    // characters themselves. That is why the address of `text` is passed below instead of `text`.
    H5Tset_size(type, H5T_VARIABLE);
    const char* text = "UnstructuredGrid";
    selvane::test::replaceAttribute(path, "/VTKHDF", "Type", type, type, &text, 1, true);
    // H5Tcopy hands out a new type that the caller has to close; otherwise it would stay open
    // until the library shuts down.
    H5Tclose(type);
    EXPECT_EQ(vtkhdf::readSolution(path).grid.numElements, 2u);
}

// Other codes by VTK type and node count; the nodes keep their stored order.
TEST(ResultReaderArrays, CellCodesFollowTypeAndNodeCount) {
    // A VTK cell type, its node count and the element code expected for the pair.
    struct Case {
        std::uint8_t type;
        std::int64_t nodes;
        std::uint64_t code;
    };
    for (const Case& cell : {Case{69, 3, 203}, Case{69, 6, 206}, Case{69, 10, 210}, Case{70, 4, 304},
                             Case{70, 8, 308}, Case{70, 9, 309}, Case{70, 12, 312}, Case{70, 16, 316}}) {
        // Calls buildGridData directly on arrays in memory, with no file involved. The arrays are
        // made anew in each round, so nothing from the previous cell size remains.
        vtkhdf::UnstructuredGridArrays arrays;
        const auto n = static_cast<std::size_t>(cell.nodes);
        // One piece with one cell, whose points and connectivity entries are equal in number
        // because each point is used once.
        arrays.cellCounts = {1};
        arrays.connectivityCounts = {cell.nodes};
        arrays.pointCounts = {cell.nodes};
        arrays.offsets = {0, cell.nodes};
        arrays.cellTypes = {cell.type};
        // Three coordinates per point. Their values do not matter here, since the checks below
        // look at codes, offsets and node order, not at positions.
        arrays.points.assign(3 * n, 0.5);
        arrays.connectivity = iota(n);
        // Reversing gives n - 1, ..., 1, 0, which differs from sorted order at both ends. A
        // builder that sorted or renumbered the nodes would therefore fail the front and back
        // checks; for three nodes the expected list is 2, 1, 0.
        std::reverse(arrays.connectivity.begin(), arrays.connectivity.end());
        arrays.pointGhostFlags.assign(n, 0);
        arrays.pointGlobalIds = iota(n);
        arrays.cellGhostFlags = {0};
        arrays.cellGlobalIds = {0};
        const kalvo::grid::GridData grid = vtkhdf::buildGridData(arrays);
        EXPECT_EQ(grid.elementTypes, (U64{cell.code}));
        EXPECT_EQ(grid.elementOffsets, (U64{0, static_cast<std::uint64_t>(n)}));
        EXPECT_EQ(grid.incidence.front(), n - 1);
        EXPECT_EQ(grid.incidence.back(), 0u);
    }
}

// ---- Refusals ------------------------------------------------------------

struct Refusal {
    // Used both in the failure trace and as the file name, so each case needs a different text
    // that is also valid in a file name.
    const char* what;
    // A function rather than ready content, so each case is written from a newly built, undamaged
    // description.
    std::function<ResultFileContent()> content;
    // Receives the path of the finished file and changes it in place. It has to close what it
    // opens, as the reader runs right afterwards and the open objects are counted.
    std::function<void(const std::filesystem::path&)> corrupt;
    std::string message; // exact ("{file}" stands for the file's path), or with `names` only a part that must occur
    // When false, `message` is searched for with single quotes around it. This suits cases that
    // pin down which dataset is named but not the wording of the error.
    bool exact = true;
    bool outOfRange = false; // std::out_of_range instead of std::runtime_error
};

using selvane::test::ChunkCoding;
using selvane::test::dropAllButFirstRow;
using selvane::test::storeRawChunk;
using selvane::test::replaceIntegers;
using selvane::test::setEntry;
using selvane::test::truncateDataset;
using selvane::test::hdf5_patch::fileFirstChunkAt;
using selvane::test::hdf5_patch::setTypeField;
using selvane::test::hdf5_patch::storeAs;
using selvane::test::hdf5_patch::TypeField;

// The assertion returns from this helper, not from the test that called it. If the link cannot be
// removed, a failure is recorded and the caller still goes on to read the file.
void removeLink(const std::filesystem::path& path, const std::string& name) {
    h5::File file(H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
}

// Takes the object and the attribute separately, since an attribute is reached through the group
// it is attached to. As in removeLink, a failed assertion leaves just this function.
void removeAttribute(const std::filesystem::path& path, const std::string& object, const std::string& name) {
    h5::File file(H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    ASSERT_GE(H5Adelete_by_name(file.get(), object.c_str(), name.c_str(), H5P_DEFAULT), 0);
}

// Stores the values as 64-bit little-endian integers, with as many elements as the list has. A
// list of the wrong length is thus a way to give an attribute the wrong number of values.
void replaceIntAttribute(const std::filesystem::path& path, const std::string& object, const std::string& name,
                         const std::vector<std::int64_t>& values) {
    selvane::test::replaceAttribute(path, object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, values.data(),
                                    values.size());
}

void replaceStringAttribute(const std::filesystem::path& path, const std::string& object, const std::string& name,
                            const std::string& value, hsize_t copies = 1) {
    // The type has a fixed length equal to the text, without room for a terminating zero. The text
    // must not be empty, because HDF5 does not accept a string size of 0.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, value.size());
    std::string values;
    // Fixed-length strings lie next to each other without separators, so two copies of the 16
    // characters of UnstructuredGrid make one block of 32 bytes.
    for (hsize_t i = 0; i < copies; ++i) values += value;
    selvane::test::replaceAttribute(path, object, name, type, type, values.data(), copies, copies == 1);
    H5Tclose(type);
}

// The constants below serve twice in the table: as the target of the damage, and as the name
// expected in the message when a case is not exact.
const std::string pointIds = "/VTKHDF/PointData/vtkGlobalIds";
const std::string cellIds = "/VTKHDF/CellData/vtkGlobalIds";
const std::string dofIds = "/ZQT/L2/GlobalDofIds";
const std::string offsets = "/VTKHDF/Offsets";
const std::string connectivity = "/VTKHDF/Connectivity";

// Pairs one kind of damage with the error it must lead to. The numbers follow from the builders:
// with the offsets 0, 6, 12, setting entry 2 to 5 gives "decreases from 6 to 5". The exact texts
// also fix which check speaks first when a change breaks several rules, so reordering checks in
// the reader can alter these messages.
std::vector<Refusal> refusals() {
    // Entries that stop after the message keep the defaults of the last two fields: exact text and
    // a runtime error. A trailing `false` relaxes the text, and `true, true` expects
    // std::out_of_range with exact text.
    const auto triangles = twoTriangles;
    // Two pieces are used where a piece boundary or a ghost matters. Point index 6 at connectivity
    // entry 5 would fit the 15 stored points, but piece 0 has just 6. Likewise, point IDs are
    // limited by the 9 owned points, so a ghost with ID 9 is refused too.
    const auto pieces = twoPieces;
    using P = const std::filesystem::path&;
    // 2^40 = 1099511627776, the number quoted in the message for the cell count. It fits easily
    // into 64 bits, so the case is about a count that does not match the data, not about integer
    // overflow.
    const std::int64_t huge = std::int64_t{1} << 40;
    return {
        // Global IDs out of range, of each kind, and an owned ID twice.
        {"point ID at the count", triangles, [](P p) { setEntry(p, pointIds, 3, 9); },
         "Dataset '/VTKHDF/PointData/vtkGlobalIds' holds the global ID 9 at entry 3; IDs must lie in [0, 9)"},
        {"negative point ID", triangles, [](P p) { setEntry(p, pointIds, 0, -1); },
         "Dataset '/VTKHDF/PointData/vtkGlobalIds' holds the global ID -1 at entry 0; IDs must lie in [0, 9)"},
        {"owned point ID twice", triangles, [](P p) { setEntry(p, pointIds, 3, 2); },
         "Dataset '/VTKHDF/PointData/vtkGlobalIds' holds the global ID 2 at the owned entries 2 and 3"},
        {"point ID of a ghost at the owned count", pieces, [](P p) { setEntry(p, pointIds, 14, 9); },
         "Dataset '/VTKHDF/PointData/vtkGlobalIds' holds the global ID 9 at entry 14; IDs must lie in [0, 9)"},
        {"cell ID at the count", triangles, [](P p) { setEntry(p, cellIds, 1, 2); },
         "Dataset '/VTKHDF/CellData/vtkGlobalIds' holds the global ID 2 at entry 1; IDs must lie in [0, 2)"},
        {"huge cell ID", triangles, [huge](P p) { setEntry(p, cellIds, 0, huge); }, cellIds, false},
        {"owned cell ID twice", triangles, [](P p) { setEntry(p, cellIds, 1, 0); },
         "Dataset '/VTKHDF/CellData/vtkGlobalIds' holds the global ID 0 at the owned entries 0 and 1"},
        {"DOF ID at the count", triangles, [](P p) { setEntry(p, dofIds, 5, 6); },
         "Dataset '/ZQT/L2/GlobalDofIds' holds the global ID 6 at entry 5; IDs must lie in [0, 6)"},
        {"negative DOF ID", triangles, [](P p) { setEntry(p, dofIds, 2, -7); }, dofIds, false},
        {"owned DOF ID twice", pieces, [](P p) { setEntry(p, dofIds, 0, 0); }, dofIds, false},
        {"ghost DOF ID at the count", pieces, [](P p) { setEntry(p, dofIds, 2, 2); }, dofIds, false},
        // Offsets and connectivity.
        {"decreasing offsets", triangles, [](P p) { setEntry(p, offsets, 2, 5); },
         "Dataset '/VTKHDF/Offsets' decreases from 6 to 5 at entry 2"},
        {"offsets not starting at 0", triangles, [](P p) { setEntry(p, offsets, 0, 1); },
         "Dataset '/VTKHDF/Offsets' starts piece 0 with 1 instead of 0 (entry 0)"},
        {"second piece's offsets not starting at 0", pieces, [](P p) { setEntry(p, offsets, 2, 1); },
         "Dataset '/VTKHDF/Offsets' starts piece 1 with 1 instead of 0 (entry 2)"},
        {"offsets past the connectivity", triangles, [](P p) { setEntry(p, offsets, 2, 13); },
         "Dataset '/VTKHDF/Offsets' holds 13 at entry 2, past the 12 connectivity entries of piece 0"},
        {"offsets past the piece's connectivity", pieces, [](P p) { setEntry(p, offsets, 1, 7); }, offsets,
         false},
        {"connectivity past the points", triangles, [](P p) { setEntry(p, connectivity, 4, 9); },
         "Dataset '/VTKHDF/Connectivity' holds the point index 9 at entry 4, outside the 9 points of piece 0", true,
         true},
        {"negative connectivity", triangles, [](P p) { setEntry(p, connectivity, 0, -1); }, connectivity, false,
         true},
        {"connectivity into the next piece", pieces, [](P p) { setEntry(p, connectivity, 5, 6); },
         "Dataset '/VTKHDF/Connectivity' holds the point index 6 at entry 5, outside the 6 points of piece 0", true,
         true},
        {"ghost cell copy of another node count", pieces, [](P p) { setEntry(p, offsets, 4, 9); }, cellIds, false},
        // Truncated datasets and lengths that do not match.
        {"points one row short", triangles, [](P p) { truncateDataset(p, "/VTKHDF/Points", 8); },
         "Dataset '/VTKHDF/Points' holds 24 values, but 3 x '/VTKHDF/NumberOfPoints' gives 27"},
        {"connectivity one short", triangles, [](P p) { truncateDataset(p, connectivity, 11); },
         "Dataset '/VTKHDF/Connectivity' holds 11 values, but '/VTKHDF/NumberOfConnectivityIds' gives 12"},
        {"offsets one short", triangles, [](P p) { truncateDataset(p, offsets, 2); },
         "Dataset '/VTKHDF/Offsets' holds 2 values, but '/VTKHDF/NumberOfCells' + 1 per piece gives 3"},
        {"types one short", triangles, [](P p) { truncateDataset(p, "/VTKHDF/Types", 1); }, "/VTKHDF/Types", false},
        {"point ghost flags one short", triangles,
         [](P p) { truncateDataset(p, "/VTKHDF/PointData/vtkGhostType", 8); }, "/VTKHDF/PointData/vtkGhostType",
         false},
        {"point IDs one short", triangles, [](P p) { truncateDataset(p, pointIds, 8); }, pointIds, false},
        {"cell ghost flags one short", triangles, [](P p) { truncateDataset(p, "/VTKHDF/CellData/vtkGhostType", 1); },
         "/VTKHDF/CellData/vtkGhostType", false},
        {"cell IDs one short", triangles, [](P p) { truncateDataset(p, cellIds, 1); }, cellIds, false},
        {"charges shorter than the DOF IDs", triangles, [](P p) { truncateDataset(p, "/ZQT/L2/charges", 5); },
         "Dataset '/ZQT/L2/charges' holds 5 values, but '/ZQT/L2/NumberOfDofIds' gives 6"},
        {"DOF IDs shorter than the count", triangles, [](P p) { truncateDataset(p, dofIds, 4); }, dofIds, false},
        {"DOF ghost flags shorter than the count", triangles, [](P p) { truncateDataset(p, "/ZQT/L2/GhostDofs", 5); },
         "/ZQT/L2/GhostDofs", false},
        {"charges declared but not stored", triangles, [](P p) { dropAllButFirstRow(p, "/ZQT/L2/charges"); },
         "Dataset '/ZQT/L2/charges' is truncated: 1 of 6 chunks stored"},
        {"points declared but not stored", triangles, [](P p) { dropAllButFirstRow(p, "/VTKHDF/Points"); },
         "Dataset '/VTKHDF/Points' is truncated: 1 of 9 chunks stored"},
        // Chunks that hold fewer bytes than their extent needs, as stored or as decoded.
        {"charges chunk of one stored byte", triangles,
         [](P p) { storeRawChunk(p, "/ZQT/L2/charges", 1, ChunkCoding::raw); },
         "Dataset '/ZQT/L2/charges' is damaged: chunk 0 holds 1 bytes, 48 needed"},
        {"connectivity chunk stored short", triangles,
         [](P p) { storeRawChunk(p, connectivity, 90, ChunkCoding::raw); },
         "Dataset '/VTKHDF/Connectivity' is damaged: chunk 0 holds 90 bytes, 96 needed"},
        {"deflated charges decoding short", triangles,
         [](P p) { storeRawChunk(p, "/ZQT/L2/charges", 8, ChunkCoding::deflate); },
         "Dataset '/ZQT/L2/charges' is damaged: chunk 0 holds 8 bytes decoded, 48 needed"},
        {"SZip stream announcing a short chunk", triangles,
         [](P p) { storeRawChunk(p, "/ZQT/L2/charges", 2, ChunkCoding::szipHeader); },
         "Dataset '/ZQT/L2/charges' is damaged: chunk 0 holds 2 bytes decoded, 48 needed"},
        // Counts.
        {"negative point count", triangles, [](P p) { setEntry(p, "/VTKHDF/NumberOfPoints", 0, -1); },
         "Dataset '/VTKHDF/NumberOfPoints' holds the negative count -1 for piece 0"},
        {"huge cell count", triangles, [huge](P p) { setEntry(p, "/VTKHDF/NumberOfCells", 0, huge); },
         "Dataset '/VTKHDF/CellData/vtkGhostType' holds 2 values, but '/VTKHDF/NumberOfCells' gives 1099511627776"},
        {"cell count beyond any array", triangles,
         [](P p) { setEntry(p, "/VTKHDF/NumberOfCells", 0, std::numeric_limits<std::int64_t>::max()); },
         "Dataset '/VTKHDF/NumberOfCells' holds counts beyond what can be held"},
        {"huge count with a dataset declared to match", triangles,
         [](P p) {
             // Count and declared extent are raised together to 2^28, so comparing the two lengths
             // finds nothing wrong. At 8 bytes per ID this is 2 GiB, and the refusal has to come
             // from comparing the declared size with what the file holds.
             setEntry(p, "/ZQT/L2/NumberOfDofIds", 0, std::int64_t{1} << 28);
             selvane::test::declareRows(p, dofIds, hsize_t{1} << 28);
         },
         "Dataset '/ZQT/L2/GlobalDofIds' declares more data than the file holds"},
        {"more connectivity than 16 nodes per cell", triangles,
         [](P p) { setEntry(p, "/VTKHDF/NumberOfConnectivityIds", 0, 33); },
         "Dataset '/VTKHDF/NumberOfConnectivityIds' gives 33 connectivity entries for 2 cells; a cell has at most 16 "
         "nodes"},
        {"more points than connectivity entries", triangles,
         [](P p) { setEntry(p, "/VTKHDF/NumberOfPoints", 0, 13); },
         "Dataset '/VTKHDF/NumberOfPoints' gives 13 points for 12 connectivity entries; every point is a node of a "
         "cell"},
        // Values no run writes.
        {"NaN charge", triangles,
         [](P p) { setEntry(p, "/ZQT/L2/charges", 4, std::numeric_limits<double>::quiet_NaN()); },
         "Dataset '/ZQT/L2/charges' holds the value nan at entry 4; a result file holds finite values only"},
        {"infinite charge", triangles,
         [](P p) { setEntry(p, "/ZQT/L2/charges", 0, -std::numeric_limits<double>::infinity()); },
         "Dataset '/ZQT/L2/charges' holds the value -inf at entry 0; a result file holds finite values only"},
        {"infinite point coordinate", triangles,
         [](P p) {
             // The handles are closed in reverse order at the end of the lambda, the dataset
             // before its file, so the change is complete before the reader opens the path.
             const h5::File file(H5Fopen(p.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
             const h5::Dataset points(H5Dopen2(file.get(), "/VTKHDF/Points", H5P_DEFAULT));
             // Nine points of three coordinates. H5S_ALL below transfers the whole dataset, so the
             // buffer must hold the full 27 values.
             std::vector<float> values(27);
             H5Dread(points.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
             // Entry 5 in the flattened rows is the third coordinate of point 1. The message
             // counts single values in the same way, not rows.
             values[5] = std::numeric_limits<float>::infinity();
             H5Dwrite(points.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
         },
         "Dataset '/VTKHDF/Points' holds the value inf at entry 5; a result file holds finite values only"},
        {"huge DOF count", triangles, [huge](P p) { setEntry(p, "/ZQT/L2/NumberOfDofIds", 0, huge); }, dofIds, false},
        {"count arrays of different lengths", triangles,
         [](P p) { replaceIntegers(p, "/VTKHDF/NumberOfCells", {2, 0}); }, "MPI sizes are not consistent\n(EE) The count datasets in the result file '{file}' hold one count per piece "
         "each, but '/VTKHDF/NumberOfCells' holds 2, '/VTKHDF/NumberOfConnectivityIds' 1 and '/VTKHDF/NumberOfPoints' "
         "1"},
        {"three-dimensional dataset", triangles, [](P p) { replaceIntegers(p, connectivity, iota(12), 3); },
         "ndims cannot exceed 2"},
        // Datasets stored in another type or shape than the writer's, which
        // HDF5 would convert or read without a word.
        {"points with the sign bit moved", triangles,
         [](P p) { setTypeField(p, "/VTKHDF/Points", TypeField::signBit, 30); },
         "Dataset '/VTKHDF/Points' in the result file '{file}' is stored in another type than selvane writes (the "
         "sign bit at 30, not 31); it must hold 32-bit little-endian IEEE reals"},
        {"charges with another exponent bias", triangles,
         [](P p) { setTypeField(p, "/ZQT/L2/charges", TypeField::exponentBias, 1022); },
         "Dataset '/ZQT/L2/charges' in the result file '{file}' is stored in another type than selvane writes (an "
         "exponent bias of 1022, not 1023); it must hold 64-bit little-endian IEEE reals"},
        {"big-endian charges", triangles, [](P p) { setTypeField(p, "/ZQT/L2/charges", TypeField::byteOrder, 1); },
         "Dataset '/ZQT/L2/charges' in the result file '{file}' is stored in another type than selvane writes "
         "(big-endian values, not little-endian); it must hold 64-bit little-endian IEEE reals"},
        {"connectivity with a bit offset", triangles,
         [](P p) {
             // The precision goes down to 63 before the offset goes up to 1. In the other order
             // the type would for a moment describe 64 bits starting at bit 1, more than its 8
             // bytes can hold. The expected message names both changes.
             setTypeField(p, connectivity.c_str(), TypeField::precision, 63);
             setTypeField(p, connectivity.c_str(), TypeField::bitOffset, 1);
         },
         "Dataset '/VTKHDF/Connectivity' in the result file '{file}' is stored in another type than selvane writes "
         "(a precision of 63 bits, not 64 and a bit offset of 1, not 0); it must hold 64-bit little-endian signed "
         "integers"},
        {"connectivity stored as bytes", triangles, [](P p) { storeAs(p, connectivity.c_str(), H5T_STD_U8LE); },
         "Dataset '/VTKHDF/Connectivity' in the result file '{file}' is stored in another type than selvane writes "
         "(values of 1 bytes, not 8, a precision of 8 bits, not 64 and unsigned values, not signed); it must hold "
         "64-bit little-endian signed integers"},
        {"ghost flags stored as integers", triangles,
         [](P p) { storeAs(p, "/VTKHDF/CellData/vtkGhostType", H5T_STD_I64LE); },
         "Dataset '/VTKHDF/CellData/vtkGhostType' in the result file '{file}' is stored in another type than selvane "
         "writes (values of 8 bytes, not 1, a precision of 64 bits, not 8 and signed values, not unsigned); it must "
         "hold 8-bit unsigned integers"},
        {"points stored as doubles", triangles, [](P p) { storeAs(p, "/VTKHDF/Points", H5T_IEEE_F64LE); },
         "Dataset '/VTKHDF/Points' in the result file '{file}' is stored in another type than selvane writes (values "
         "of 8 bytes, not 4, a precision of 64 bits, not 32, the sign bit at 63, not 31, the exponent in 11 bits from "
         "bit 52, not 8 from 23, the mantissa in 52 bits from bit 0, not 23 from 0 and an exponent bias of 1023, not "
         "127); it must hold 32-bit little-endian IEEE reals"},
        {"types stored as reals", triangles, [](P p) { storeAs(p, "/VTKHDF/Types", H5T_IEEE_F32LE); },
         "Dataset '/VTKHDF/Types' in the result file '{file}' is stored in another type than selvane writes (it holds "
         "reals); it must hold 8-bit unsigned integers"},
        {"count as a one-by-one table", triangles,
         [](P p) { replaceIntegers(p, "/VTKHDF/NumberOfCells", {2}, 2); },
         "Dataset '/VTKHDF/NumberOfCells' in the result file '{file}' has the shape (1, 1); selvane writes it as a "
         "list, of the shape (n)"},
        {"points as one list", triangles,
         [](P p) {
             // Rewrites the same 27 numbers as a one-dimensional dataset. Their total still equals
             // 3 x 9, so a check of the number of values would pass and the shape itself has to be
             // looked at.
             const h5::File file(H5Fopen(p.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
             std::vector<float> values(27);
             {
                 // The inner block closes the old dataset before its link is deleted and the name
                 // is used again.
                 const h5::Dataset points(H5Dopen2(file.get(), "/VTKHDF/Points", H5P_DEFAULT));
                 H5Dread(points.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
             }
             H5Ldelete(file.get(), "/VTKHDF/Points", H5P_DEFAULT);
             // H5Screate_simple takes the address of the dimensions, so the size needs a variable
             // of type hsize_t. Passing nullptr for the maximum makes the extent fixed.
             const hsize_t count = values.size();
             h5::Dataspace space(H5Screate_simple(1, &count, nullptr));
             const h5::Dataset points(H5Dcreate2(file.get(), "/VTKHDF/Points", H5T_IEEE_F32LE, space.get(),
                                                 H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
             H5Dwrite(points.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
         },
         "Dataset '/VTKHDF/Points' in the result file '{file}' has the shape (27); selvane writes it with 3 columns, "
         "of the shape (n, 3)"},
        // Chunks stored, but filed in the chunk index under another position.
        {"points chunk filed at another column", triangles,
         [](P p) { fileFirstChunkAt(p, "/VTKHDF/Points", 1, 3); },
         "Dataset '/VTKHDF/Points' in the result file '{file}' is damaged: its chunk index files chunk 0 at (0, 3), "
         "which is no chunk position of its extent (9, 3) in chunks of (9, 3)"},
        {"points chunk filed with another value offset", triangles,
         [](P p) { fileFirstChunkAt(p, "/VTKHDF/Points", 2, 4); },
         "Dataset '/VTKHDF/Points' in the result file '{file}' is damaged: its chunk index finds no chunk at (0, 0), "
         "which its extent (9, 3) in chunks of (9, 3) needs; its values there would read as fill values"},
        {"charges chunk filed past the extent", triangles,
         [](P p) { fileFirstChunkAt(p, "/ZQT/L2/charges", 0, 6); },
         "Dataset '/ZQT/L2/charges' in the result file '{file}' is damaged: its chunk index files chunk 0 at (6), "
         "which is no chunk position of its extent (6) in chunks of (6)"},
        // Attributes.
        {"FEOrder as a real number", triangles,
         [](P p) {
             // The number is the one the attribute held before, so what is wrong is the stored
             // type alone.
             const double value = 1.0;
             selvane::test::replaceAttribute(p, "/ZQT/L2", "FEOrder", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value, 1);
         },
         "Attribute 'FEOrder' must hold integers of at most 64 bits"},
        {"Version as a two-by-one table", triangles,
         [](P p) {
             // Built by hand because replaceIntAttribute takes a plain list, while this case needs
             // an attribute of rank 2.
             const h5::File file(H5Fopen(p.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
             // The existing attribute has to go first; HDF5 does not create a second attribute of
             // the same name on an object.
             H5Adelete_by_name(file.get(), "/VTKHDF", "Version", H5P_DEFAULT);
             const hsize_t dims[2] = {2, 1};
             // The values form an accepted version, 2.4, and there are two of them as required.
             // The refusal can therefore come from the rank alone.
             const std::int32_t values[2] = {2, 4};
             h5::Dataspace space(H5Screate_simple(2, dims, nullptr));
             h5::Attribute attribute(H5Acreate_by_name(file.get(), "/VTKHDF", "Version", H5T_STD_I32LE, space.get(),
                                                       H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
             H5Awrite(attribute.get(), H5T_NATIVE_INT32, values);
         },
         "Attribute 'Version' must be one value or a list of values, not of rank 2"},
        {"FEOrder of two values", triangles, [](P p) { replaceIntAttribute(p, "/ZQT/L2", "FEOrder", {1, 2}); },
         "Attribute 'FEOrder' must hold one value"},
        {"Type as a list of strings", triangles,
         [](P p) { replaceStringAttribute(p, "/VTKHDF", "Type", "UnstructuredGrid", 2); },
         "Attribute 'Type' must hold one string"},
        {"Type as a number", triangles, [](P p) { replaceIntAttribute(p, "/VTKHDF", "Type", {1}); },
         "Wrong attribute type"},
        {"Version of three values", triangles,
         [](P p) { replaceIntAttribute(p, "/VTKHDF", "Version", {2, 4, 0}); },
         "Dimension mismatch\n(EE) The attribute 'Version' of '/VTKHDF' in the result file '{file}' holds 3 values; it "
         "must hold 2, the major and the minor version"},
        {"Version 3.0", triangles, [](P p) { replaceIntAttribute(p, "/VTKHDF", "Version", {3, 0}); },
         "Only versions 2.x are supported\n(EE) The attribute 'Version' of '/VTKHDF' in the result file '{file}' holds "
         "the version 3.0; selvane writes 2.4 and reads every 2.x"},
        {"multi-block data set", triangles,
         [](P p) { replaceStringAttribute(p, "/VTKHDF", "Type", "MultiBlockDataSet"); },
         "MultiBlockDataSet are currently not supported\n(EE) The attribute 'Type' of '/VTKHDF' in the result file "
         "'{file}' holds 'MultiBlockDataSet'; selvane writes 'UnstructuredGrid', the only type read"},
        {"other data set", triangles, [](P p) { replaceStringAttribute(p, "/VTKHDF", "Type", "PolyData"); },
         "Unknown type(=PolyData) detected\n(EE) The attribute 'Type' of '/VTKHDF' in the result file '{file}' holds "
         "'PolyData'; selvane writes 'UnstructuredGrid', the only type read"},
        {"basis type H1", triangles, [](P p) { replaceStringAttribute(p, "/ZQT/L2", "BasisType", "H1"); },
         "Wrong basis type. Must be L2\n(EE) The attribute 'BasisType' of '/ZQT/L2' in the result file '{file}' holds "
         "'H1'; selvane writes 'L2', the basis of its charge density"},
        // Cells.
        {"unknown cell type", triangles, [](P p) { setEntry(p, "/VTKHDF/Types", 1, 5); },
         "Celltype not supported\n(EE) Dataset '/VTKHDF/Types' in the result file '{file}' holds the cell type 5 at "
         "entry 1; the cells are of type 69 (Lagrange triangle) or 70 (Lagrange quadrilateral)"},
        {"triangle of seven nodes", triangles, [](P p) { setEntry(p, offsets, 1, 7); },
         "Unknown number of nodes ('7)' for tria type\n(EE) Cell 0 of '/VTKHDF/Types' in the result file '{file}' is a "
         "Lagrange triangle (type 69) of 7 nodes, as entries 0 and 1 of '/VTKHDF/Offsets' give; a Lagrange triangle "
         "has 3, 6 or 10 nodes"},
        {"quadrilateral of six nodes", triangles, [](P p) { setEntry(p, "/VTKHDF/Types", 0, 70); },
         "Unknown number of nodes ('6)' for quad type\n(EE) Cell 0 of '/VTKHDF/Types' in the result file '{file}' is a "
         "Lagrange quadrilateral (type 70) of 6 nodes, as entries 0 and 1 of '/VTKHDF/Offsets' give; a Lagrange "
         "quadrilateral has 4, 8, 9, 12 or 16 nodes"},
        // Missing parts.
        {"missing points", triangles, [](P p) { removeLink(p, "/VTKHDF/Points"); },
         "dopen2 failed: the dataset '/VTKHDF/Points' in the result file '{file}' cannot be opened"},
        {"missing cell data", triangles, [](P p) { removeLink(p, "/VTKHDF/CellData"); },
         "Group could not be opened: the group '/VTKHDF/CellData' in the result file '{file}' cannot be opened"},
        {"missing charge group", triangles, [](P p) { removeLink(p, "/ZQT/L2"); },
         "Group could not be opened: the group '/ZQT/L2' in the result file '{file}' cannot be opened"},
        {"missing FE order", triangles, [](P p) { removeAttribute(p, "/ZQT/L2", "FEOrder"); },
         "Attribute could not be opened: the attribute 'FEOrder' of '/ZQT/L2' in the result file '{file}' cannot be "
         "opened"},
    };
}

TEST_F(ResultReader, CorruptedCopiesAreRefusedNamingWhatIsWrong) {
    // Runs the whole table in one test. The EXPECT checks below let the loop go on after a
    // mismatch, and the trace names the case that failed.
    for (const Refusal& refusal : refusals()) {
        SCOPED_TRACE(refusal.what);
        const auto path = write(refusal.content(), std::string(refusal.what) + ".vtkhdf");
        {
            // This guard ends with its block, before the next one is created for reading, so the
            // two never overlap.
            const selvane::test::QuietHdf5 quiet;
            refusal.corrupt(path);
        }
        const selvane::test::QuietHdf5 quiet;
        std::string message;
        bool outOfRange = false;
        try {
            (void)vtkhdf::readSolution(path);
            // Reached when the file is accepted. The placeholder then fails the text comparison
            // below, so a missing refusal is reported like a wrong message.
            message = "<no exception>";
        } catch (const Error& e) {
            // The two handlers separate the kinds of error: std::out_of_range derives from
            // std::logic_error, not from std::runtime_error. An exception of another type is not
            // caught here; it fails the test and ends the loop.
            message = e.what();
        } catch (const std::out_of_range& e) {
            message = e.what();
            outOfRange = true;
        }
        // The path is known at run time, so it is filled into a copy of the expected text. The
        // placeholder is 6 characters long, and just its first occurrence is replaced.
        std::string expected = refusal.message;
        if (const auto at = expected.find("{file}"); at != std::string::npos)
            expected.replace(at, 6, path.string());
        // For the looser cases the quotes are part of the search, so the name must appear in full:
        // '/VTKHDF/Offsets' is not found inside a longer path.
        if (refusal.exact)
            EXPECT_EQ(message, expected);
        else
            EXPECT_THAT(message, ::testing::HasSubstr("'" + refusal.message + "'"));
        // Holds for both directions: the three connectivity cases must throw std::out_of_range,
        // and the others must not.
        EXPECT_EQ(outOfRange, refusal.outOfRange);
        // Every handle opened on the way is closed again.
        EXPECT_EQ(openObjects(), 0);
    }
}

// A file of no points and no cells holds no surface to evaluate on.
TEST_F(ResultReader, EmptyGridIsRefused) {
    // The arrays not set here stay empty, which matches the zero counts. The content is consistent
    // in itself, so the refusal is about having no points rather than about lengths that disagree.
    ResultFileContent c;
    c.numberOfPoints = {0};
    c.numberOfCells = {0};
    c.numberOfConnectivityIds = {0};
    // Even without cells a piece has its leading offset: 0 cells + 1 = 1 entry. The same holds for
    // the DOF offsets below.
    c.offsets = {0};
    c.numberOfDofIds = {0};
    c.dofOffsets = {0};
    const auto path = write(c);
    kalvo::test::expectThrowWith<Error>([&] { (void)vtkhdf::readSolution(path); },
                                        "Min. node id has to be zero\n(EE) Dataset '/VTKHDF/NumberOfPoints' in the "
                                        "result file '" + path.string() + "' gives no points; a result file holds "
                                        "the surface it was solved on");
    EXPECT_EQ(openObjects(), 0);
}

// A file of another kind given as the result file is named as such.
TEST_F(ResultReader, OtherFilesAreNotResultFiles) {
    const selvane::test::QuietHdf5 quiet;
    // The texts are a mesh, a legacy VTK header and an empty file. The last one carries the usual
    // extension, which shows that the content decides and not the name.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"sphere.mesh", "3 3 1 3\n1 0 0 0\n2 1 0 0\n3 0 1 0\nTria3 1 1 2 3\n"},
             {"legacy.vtk", "# vtk DataFile Version 5.1\nselvane\nASCII\n"},
             {"empty.vtkhdf", ""}}) {
        SCOPED_TRACE(name);
        const auto path = scratch_ / name;
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the reader opens it. Binary mode keeps the line ends as
        // written.
        std::ofstream(path, std::ios::binary) << text;
        kalvo::test::expectThrowWith<Error>([&] { (void)vtkhdf::readSolution(path); },
                                            "'" + path.string() + "' is not a result file of selvane: expected the "
                                            "HDF5 (.vtkhdf) file that selvane writes, not a mesh, a legacy VTK or "
                                            "another file");
    }
    // This one is a real HDF5 file and has the VTKHDF group, so it gets past the first check and
    // is refused for the missing charge group instead.
    const auto other = scratch_ / "other.h5";
    {
        // The block closes the group and the file before the reader opens the same path, and
        // before the open objects are counted.
        h5::File file(H5Fcreate(other.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        h5::Group group(h5::gcreate2(file.get(), "VTKHDF", H5P_DEFAULT));
    }
    kalvo::test::expectThrowWith<Error>([&] { (void)vtkhdf::readSolution(other); },
                                        "'" + other.string() + "' is not a result file of selvane: it holds no group "
                                        "'ZQT'");
    EXPECT_EQ(openObjects(), 0);
}

// Values kept in a file beside the result are not read from there.
TEST_F(ResultReader, ExternalStorageIsRefused) {
    // The charges are read, their dataset is deleted, and one of the same name and values is
    // created with its data in a second file. What differs from a good file is thus where the
    // numbers are kept.
    const auto path = write(twoTriangles());
    {
        const selvane::test::QuietHdf5 quiet;
        h5::File file(H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        // Declared outside the inner block because the values are needed after the old dataset has
        // been closed.
        std::vector<double> values;
        {
            h5::Dataset charges(H5Dopen2(file.get(), "/ZQT/L2/charges", H5P_DEFAULT));
            h5::Dataspace space(H5Dget_space(charges.get()));
            // Sized from the extent of the dataset, 6 here, before H5Dread fills the buffer
            // through a bare pointer.
            values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.get())));
            ASSERT_GE(H5Dread(charges.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        }
        ASSERT_GE(H5Ldelete(file.get(), "/ZQT/L2/charges", H5P_DEFAULT), 0);
        h5::PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
        // External storage is a property of dataset creation, so it cannot be added to the
        // existing dataset. The arguments are the file, the start offset 0 and the reserved size,
        // 6 x 8 = 48 bytes, which has to cover the extent.
        ASSERT_GE(H5Pset_external(creation.get(), (scratch_ / "charges.raw").string().c_str(), 0,
                                  values.size() * sizeof(double)),
                  0);
        const hsize_t count = values.size();
        // The extent is fixed and no chunking is set, which leaves the contiguous layout that
        // external storage requires.
        h5::Dataspace space(H5Screate_simple(1, &count, nullptr));
        h5::Dataset charges(H5Dcreate2(file.get(), "/ZQT/L2/charges", H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT,
                                       creation.get(), H5P_DEFAULT));
        // Writes the numbers to charges.raw. HDF5 could read them back from there without an
        // error, so the refusal has to come from an explicit look at the storage.
        ASSERT_GE(H5Dwrite(charges.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    }
    kalvo::test::expectThrowWith<Error>([&] { (void)vtkhdf::readSolution(path); },
                                        "Dataset '/ZQT/L2/charges' keeps its values in external files; a result file "
                                        "of selvane holds them itself");
    EXPECT_EQ(openObjects(), 0);
}

TEST_F(ResultReader, MissingFileIsRefusedWithItsPath) {
    const selvane::test::QuietHdf5 quiet;
    // Only the path is formed; nothing is created there. The expected text includes the system's
    // own wording for a missing file.
    const auto path = scratch_ / "absent.vtkhdf";
    kalvo::test::expectThrowWith<Error>([&] { (void)vtkhdf::readSolution(path); },
                                        "Cannot open file '" + path.string() + "': No such file or directory");
}

// A copy cut short anywhere is refused, whatever HDF5 then reports.
TEST_F(ResultReader, FileCutShortIsRefused) {
    const auto path = write(twoTriangles());
    const std::uintmax_t size = std::filesystem::file_size(path);
    const selvane::test::QuietHdf5 quiet;
    // The lengths are an empty file, a short beginning, half of the file and the file without its
    // last byte. The last case shows that even the smallest loss must be noticed.
    for (const std::uintmax_t keep : {std::uintmax_t{0}, std::uintmax_t{100}, size / 2, size - 1}) {
        SCOPED_TRACE(keep);
        const auto copy = scratch_ / "cut.vtkhdf";
        // Each round cuts a new copy, so the original keeps its full length for the next one.
        selvane::test::copyFile(path, copy);
        selvane::test::cutFile(copy, keep);
        // Any standard exception is accepted, since the failing step depends on where the cut
        // falls.
        EXPECT_THROW((void)vtkhdf::readSolution(copy), std::exception);
        // A cut may be noticed after the file and some objects in it have been opened, and these
        // have to be released on the error path too.
        EXPECT_EQ(openObjects(), 0);
    }
}

} // namespace
