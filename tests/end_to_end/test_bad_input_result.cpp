// Result files that HDF5 itself reads without a word, but not as selvane
// wrote them: datasets stored in another type or shape, chunks filed under
// another position, and damaged counts, cell types and attributes, whose
// refusal names the file and the dataset on a line of its own. Each ends with
// exit status 1 and its whole (EE) text, writes nothing and leaves every file
// as it was. Also: the warning of an evaluation point far out says what it
// means, and the field stays right.
#include "tests/end_to_end/bad_input_rows.hpp"
#include "tests/support/hdf5_file_patches.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace selvane::test;
using selvane::test::hdf5_patch::fileFirstChunkAt;
using selvane::test::hdf5_patch::setTypeField;
using selvane::test::hdf5_patch::storeAs;
using selvane::test::hdf5_patch::TypeField;

// The sphere of the test data solved once for every case: 642 points, 320
// six-node triangles, a charge density of order 0.
class BadResultFiles : public SolvedSphereSuite {};

// ---- Changes made through HDF5 ---------------------------------------------

// Sets one entry of a one-dimensional dataset (converted to its type).
void setEntry(const fs::path& path, const char* dataset, hsize_t index, std::int64_t value) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    H5Sselect_elements(space, H5S_SELECT_SET, 1, &index);
    const hsize_t one = 1;
    const hid_t memory = H5Screate_simple(1, &one, nullptr);
    EXPECT_GE(H5Dwrite(set, H5T_NATIVE_INT64, memory, space, H5P_DEFAULT, &value), 0);
    H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
}

// Replaces a 64-bit integer dataset by the values, with the given dims.
void replaceIntegers(const fs::path& path, const char* dataset, const std::vector<std::int64_t>& values,
                     const std::vector<hsize_t>& dims) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_GE(H5Ldelete(file, dataset, H5P_DEFAULT), 0);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t set = H5Dcreate2(file, dataset, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(set, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(file);
}

// Replaces an attribute by a fixed string, or by 32-bit integers.
void replaceAttribute(const fs::path& path, const char* object, const char* name, const std::string& text,
                      const std::vector<std::int32_t>& integers = {}) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t target = H5Oopen(file, object, H5P_DEFAULT);
    EXPECT_GE(H5Adelete(target, name), 0);
    const hsize_t count = integers.size();
    const hid_t type = integers.empty() ? H5Tcopy(H5T_C_S1) : H5Tcopy(H5T_STD_I32LE);
    if (integers.empty()) H5Tset_size(type, text.size());
    const hid_t space = integers.empty() ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
    const hid_t attribute = H5Acreate2(target, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    if (integers.empty()) EXPECT_GE(H5Awrite(attribute, type, text.data()), 0);
    else EXPECT_GE(H5Awrite(attribute, H5T_NATIVE_INT32, integers.data()), 0);
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    H5Oclose(target);
    H5Fclose(file);
}

// ---- The cases ---------------------------------------------------------------

struct DamageCase {
    const char* name;
    void (*damage)(const fs::path&);
    std::string message; // the (EE) lines after "(EE) [RANK 0]: ", "{f}" standing for 'damaged.vtkhdf'
};

std::string inFile(std::string text) {
    for (std::size_t at = text.find("{f}"); at != std::string::npos; at = text.find("{f}"))
        text.replace(at, 3, "'damaged.vtkhdf'");
    return text;
}

const char* const points = "/VTKHDF/Points";
const char* const charges = "/ZQT/L2/charges";
const char* const connectivity = "/VTKHDF/Connectivity";

std::vector<DamageCase> damageCases() {
    using P = const fs::path&;
    return {
        // Stored types that HDF5 converts without a word into other values.
        {"PointsWithTheSignBitMoved", [](P p) { setTypeField(p, points, TypeField::signBit, 30); },
         "Dataset '/VTKHDF/Points' in the result file {f} is stored in another type than selvane writes (the sign "
         "bit at 30, not 31); it must hold 32-bit little-endian IEEE reals"},
        {"ChargesWithAnotherExponentBias", [](P p) { setTypeField(p, charges, TypeField::exponentBias, 1022); },
         "Dataset '/ZQT/L2/charges' in the result file {f} is stored in another type than selvane writes (an "
         "exponent bias of 1022, not 1023); it must hold 64-bit little-endian IEEE reals"},
        {"BigEndianCharges", [](P p) { setTypeField(p, charges, TypeField::byteOrder, 1); },
         "Dataset '/ZQT/L2/charges' in the result file {f} is stored in another type than selvane writes "
         "(big-endian values, not little-endian); it must hold 64-bit little-endian IEEE reals"},
        {"ConnectivityWithABitOffset",
         [](P p) {
             setTypeField(p, connectivity, TypeField::precision, 63);
             setTypeField(p, connectivity, TypeField::bitOffset, 1);
         },
         "Dataset '/VTKHDF/Connectivity' in the result file {f} is stored in another type than selvane writes (a "
         "precision of 63 bits, not 64 and a bit offset of 1, not 0); it must hold 64-bit little-endian signed "
         "integers"},
        {"ConnectivityClippedToBytes", [](P p) { storeAs(p, connectivity, H5T_STD_U8LE); },
         "Dataset '/VTKHDF/Connectivity' in the result file {f} is stored in another type than selvane writes "
         "(values of 1 bytes, not 8, a precision of 8 bits, not 64 and unsigned values, not signed); it must hold "
         "64-bit little-endian signed integers"},
        {"CountOfAnotherShape", [](P p) { replaceIntegers(p, "/VTKHDF/NumberOfCells", {320}, {1, 1}); },
         "Dataset '/VTKHDF/NumberOfCells' in the result file {f} has the shape (1, 1); selvane writes it as a list, "
         "of the shape (n)"},
        // The chunk of the points stored, but filed where reading does not look.
        {"PointsChunkFiledAtAnotherColumn", [](P p) { fileFirstChunkAt(p, points, 1, 3); },
         "Dataset '/VTKHDF/Points' in the result file {f} is damaged: its chunk index files chunk 0 at (0, 3), which "
         "is no chunk position of its extent (642, 3) in chunks of (642, 3)"},
        {"PointsChunkFiledWithAnotherValueOffset", [](P p) { fileFirstChunkAt(p, points, 2, 4); },
         "Dataset '/VTKHDF/Points' in the result file {f} is damaged: its chunk index finds no chunk at (0, 0), "
         "which its extent (642, 3) in chunks of (642, 3) needs; its values there would read as fill values"},
        // Damaged counts, cells and attributes: the message kept, the file and
        // dataset named on the next line.
        {"CountsOfDifferentLengths", [](P p) { replaceIntegers(p, "/VTKHDF/NumberOfCells", {320, 0}, {2}); },
         "MPI sizes are not consistent\n(EE) The count datasets in the result file {f} hold one count per piece "
         "each, but '/VTKHDF/NumberOfCells' holds 2, '/VTKHDF/NumberOfConnectivityIds' 1 and "
         "'/VTKHDF/NumberOfPoints' 1"},
        {"UnknownCellType", [](P p) { setEntry(p, "/VTKHDF/Types", 5, 5); },
         "Celltype not supported\n(EE) Dataset '/VTKHDF/Types' in the result file {f} holds the cell type 5 at "
         "entry 5; the cells are of type 69 (Lagrange triangle) or 70 (Lagrange quadrilateral)"},
        {"TriangleOfSevenNodes", [](P p) { setEntry(p, "/VTKHDF/Offsets", 1, 7); },
         "Unknown number of nodes ('7)' for tria type\n(EE) Cell 0 of '/VTKHDF/Types' in the result file {f} is a "
         "Lagrange triangle (type 69) of 7 nodes, as entries 0 and 1 of '/VTKHDF/Offsets' give; a Lagrange "
         "triangle has 3, 6 or 10 nodes"},
        {"BasisH1", [](P p) { replaceAttribute(p, "/ZQT/L2", "BasisType", "H1"); },
         "Wrong basis type. Must be L2\n(EE) The attribute 'BasisType' of '/ZQT/L2' in the result file {f} holds "
         "'H1'; selvane writes 'L2', the basis of its charge density"},
        {"TypePolyData", [](P p) { replaceAttribute(p, "/VTKHDF", "Type", "PolyData"); },
         "Unknown type(=PolyData) detected\n(EE) The attribute 'Type' of '/VTKHDF' in the result file {f} holds "
         "'PolyData'; selvane writes 'UnstructuredGrid', the only type read"},
        {"VersionOfThreeValues", [](P p) { replaceAttribute(p, "/VTKHDF", "Version", "", {2, 4, 0}); },
         "Dimension mismatch\n(EE) The attribute 'Version' of '/VTKHDF' in the result file {f} holds 3 values; it "
         "must hold 2, the major and the minor version"},
        {"VersionThree", [](P p) { replaceAttribute(p, "/VTKHDF", "Version", "", {3, 0}); },
         "Only versions 2.x are supported\n(EE) The attribute 'Version' of '/VTKHDF' in the result file {f} holds "
         "the version 3.0; selvane writes 2.4 and reads every 2.x"},
    };
}

TEST_F(BadResultFiles, RefusedNamingTheFileAndDataset) {
    for (const DamageCase& c : damageCases()) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        writeText(folder / "pts.xyz", "3\n1.5 0 0\n0 2 0\n0 0 -4\n");
        writeText(folder / "field.csv", "an earlier table");
        fs::copy_file(resultFile(), folder / "damaged.vtkhdf");
        c.damage(folder / "damaged.vtkhdf");
        expectRefused(folder, SELVANE_POST_PROGRAM, {"-i", "damaged.vtkhdf", "-p", "pts.xyz", "-o", "field"},
                      defaultsWarning + "(EE) [RANK 0]: " + inFile(c.message) + "\n");
    }
}

// The undamaged copy is read: the cases above refuse what was changed only.
TEST_F(BadResultFiles, UndamagedCopyIsRead) {
    RunFolder folder;
    writeText(folder / "pts.xyz", "3\n1.5 0 0\n0 2 0\n0 0 -4\n");
    fs::copy_file(resultFile(), folder / "sphere.vtkhdf");
    const RunResult r =
        folder.runProgram(SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", "pts.xyz", "-o", "field"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, defaultsWarning);
}

// ---- An evaluation point far out --------------------------------------------

// The values of a CSV table written by selvane.post, row by row.
std::vector<std::vector<double>> csvRows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

// A point at 1e7 stretches the tree so far that the sphere and the points
// near it share one cell of the finest level; the warning that says so is
// followed by what it means, and the values stay as accurate as without the
// far point (measured: largest relative error of the potential 9.0e-5 at
// 20000 points around the sphere with the far point, 8.9e-5 without, the
// error of the discretisation).
TEST_F(BadResultFiles, FarPointWarningSaysWhatItMeans) {
    RunFolder folder;
    writeText(folder / "far.xyz", "6\n1.5 0 0\n0 2 0\n0 0 -4\n3 0 4\n0.5 0 0\n1e7 0 0\n");
    fs::copy_file(resultFile(), folder / "sphere.vtkhdf");
    fs::copy_file(*solved_ / "sphere.yaml", folder / "sphere.yaml");
    const RunResult r = folder.runProgram(
        SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", "far.xyz", "-s", "sphere.yaml", "-o", "field"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "(WW) CreateFromBlocks::createSubtree maximum representable level 21 reached (num. "
                                "objects=";
    const auto at = r.err.find(warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string rest = r.err.substr(at + warning.size());
    const std::string objects = rest.substr(0, rest.find(')'));
    EXPECT_EQ(rest.substr(objects.size()),
              ")\n(WW) These " + objects + " objects (surface elements or evaluation points) share one cell of the "
              "finest level, 1/2097152 of the extent of all objects, and interact directly: the results keep their "
              "accuracy, but this takes time in proportion to the pairs among them. It happens when some points or "
              "parts of the surface lie very far from the rest; if the run is slow, give far-out evaluation points "
              "a run of their own, or check the mesh for a part placed far away\n");
    // The potential of the unit sphere at 1 V: 1/r outside, 1 inside; the
    // mesh of 320 elements gives it to about 1e-4.
    const auto rows = csvRows(readText(folder / "field.csv"));
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& row : rows) {
        const double radius = std::hypot(row[0], row[1], row[2]);
        const double exact = radius > 1 ? 1 / radius : 1.0;
        EXPECT_NEAR(row[3] / exact, 1.0, 2e-4) << row[0] << " " << row[1] << " " << row[2];
    }
}

} // namespace
