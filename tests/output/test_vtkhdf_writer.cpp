/*
 * Checks complete result files by writing them with SurfaceWriter and reading them back through
 * the HDF5 C API. The usual path is to build a surface grid, construct the writer, which already
 * stores the mesh, add point, cell and field data and the charge density, call finish() and then
 * open the file at its target. Other tests break that path by an exception or a refused write and
 * check what is left on disk or in the file. makeFEGroupLayout is also tested alone, with
 * hand-made DOF lists that show its numbering.
 */
#include "output/vtkhdf_writer.hpp"

#include "foundation/exception.hpp"
#include "mesh/topology.hpp"
#include "output/phase_timer.hpp"
#include "tests/output/hdf5_inspect.hpp"
#include "tests/output/output_grids.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kalvo::io::vtkhdf {
namespace {

namespace fs = std::filesystem;
using Error = utility::Exception<std::runtime_error>;
using kalvo::test::expectThrowWith;
using test::datasetInfo;

using test::forceDensity;
using test::innerField;

using test::writeFields;

// Expected type, shape and chunk of one dataset.
struct DatasetCase {
    std::string path;
    H5T_class_t typeClass;
    // Bytes per value; the table uses 0 for strings, whose size is not compared.
    std::size_t size;
    H5T_sign_t sign; // integers only
    std::vector<hsize_t> dims;
    std::vector<hsize_t> chunk; // empty: contiguous
    const char* role;           // "Attribute", nullptr for none
};

// One input grid with the values its file must contain. The offsets have one entry more than there
// are cells, and the last is the length of the connectivity list.
struct GridCase {
    const char* label;
    grid::GridData data;
    std::size_t points;
    std::vector<std::int64_t> offsets;
    // VTK's cell type number: 69 is the Lagrange triangle, 70 the Lagrange quadrilateral.
    std::uint8_t type;
};

// The parameter is an index into the list of grids inside the test, so the values given to the
// suite must stay below the length of that list.
class VtkhdfFile : public ::testing::TestWithParam<int> {};

TEST_P(VtkhdfFile, EveryObjectOfTheFormat) {
    // The two six-node triangles have nine points together because they share the three nodes of
    // one edge: 6 + 6 - 3 = 9. The quadrilateral has 3 x 3 = 9.
    const std::vector<GridCase> grids{{"two triangles", test::twoTriangles(), 9, {0, 6, 12}, 69},
                                      {"one quadrilateral", test::oneQuadrilateral(), 9, {0, 9}, 70}};
    const GridCase& g = grids[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(g.label);
    test::ScratchDir dir;
    test::Hdf5ErrorCounter errors;
    const auto grid = test::surfaceGrid(g.data);
    const std::size_t nc = grid.topology->numElements();
    OutputMesh mesh;
    {
        SurfaceWriter writer((dir / "result").string(), grid, 0);
        EXPECT_EQ(writer.path(), dir / "result.vtkhdf");
        // A copy is taken because the writer is gone by the time the file is compared with its
        // mesh.
        mesh = writer.mesh();
        writeFields(writer);
        writer.finish();
    }
    // Checked before the file is reopened, so the count covers the writing alone.
    EXPECT_EQ(errors.errors(), 0);
    ASSERT_TRUE(fs::exists(dir / "result.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
    // The last offset is the number of connectivity entries: 12 for the triangles, 9 for the
    // quadrilateral.
    const std::size_t np = g.points, nk = g.offsets.back();
    ASSERT_EQ(mesh.numPoints(), np);

    const hid_t file = H5Fopen((dir / "result.vtkhdf").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_EQ(test::linkNames(file, H5_INDEX_NAME),
              (std::vector<std::string>{"META", "VORLANE", "VTKHDF", "ZQT"}));
    char comment[256] = {};
    EXPECT_GT(H5Oget_comment(file, comment, sizeof comment), 0);

    // "VTKHDF": attributes and links in creation order.
    const hid_t data = H5Gopen2(file, "VTKHDF", H5P_DEFAULT);
    EXPECT_EQ(test::attributeNames(data), (std::vector<std::string>{"Version", "Type"}));
    EXPECT_EQ(test::readIntAttribute(data, "Version").values, (std::vector<std::int64_t>{2, 4}));
    const auto type = test::readStringAttribute(data, "Type");
    // Sixteen bytes are just the letters of the word, so this string is stored without a
    // terminator, unlike the role attributes further down.
    EXPECT_EQ(type.size, 16u);
    EXPECT_EQ(type.bytes, "UnstructuredGrid");
    // Reading by creation order works only because the group was created with order tracking. The
    // list therefore also fixes the order in which the writer makes its objects.
    EXPECT_EQ(test::linkNames(data, H5_INDEX_CRT_ORDER),
              (std::vector<std::string>{"NumberOfPoints", "Points", "Offsets", "Types", "Connectivity",
                                        "NumberOfConnectivityIds", "NumberOfCells", "PointData", "CellData",
                                        "FieldData"}));
    H5Gclose(data);

    // The value for "none" merely fills the sign column of floats and strings; the sign is
    // compared for integers only.
    const H5T_sign_t none = H5T_SGN_ERROR, u = H5T_SGN_NONE, s = H5T_SGN_2;
    // Each numeric dataset is a single chunk of the dataset's own shape, while the two strings are
    // contiguous. A new dataset in the format needs a row here, and direct children of VTKHDF also
    // belong in the link list above.
    const std::vector<DatasetCase> datasets{
        {"VTKHDF/NumberOfPoints", H5T_INTEGER, 8, s, {1}, {1}, nullptr},
        {"VTKHDF/Points", H5T_FLOAT, 4, none, {np, 3}, {np, 3}, nullptr},
        {"VTKHDF/Offsets", H5T_INTEGER, 8, s, {nc + 1}, {nc + 1}, nullptr},
        {"VTKHDF/Types", H5T_INTEGER, 1, u, {nc}, {nc}, nullptr},
        {"VTKHDF/Connectivity", H5T_INTEGER, 8, s, {nk}, {nk}, nullptr},
        {"VTKHDF/NumberOfConnectivityIds", H5T_INTEGER, 8, s, {1}, {1}, nullptr},
        {"VTKHDF/NumberOfCells", H5T_INTEGER, 8, s, {1}, {1}, nullptr},
        {"VTKHDF/PointData/vtkGhostType", H5T_INTEGER, 1, u, {np}, {np}, nullptr},
        {"VTKHDF/PointData/vtkGlobalIds", H5T_INTEGER, 8, s, {np}, {np}, "GlobalIds"},
        {"VTKHDF/PointData/GlobalPointIds", H5T_INTEGER, 8, s, {np}, {np}, "GlobalIds"},
        {"VTKHDF/PointData/pot", H5T_FLOAT, 8, none, {np}, {np}, "Scalars"},
        {"VTKHDF/CellData/vtkGhostType", H5T_INTEGER, 1, u, {nc}, {nc}, nullptr},
        {"VTKHDF/CellData/vtkGlobalIds", H5T_INTEGER, 8, s, {nc}, {nc}, "GlobalIds"},
        {"VTKHDF/CellData/sol", H5T_FLOAT, 8, none, {nc}, {nc}, "Scalars"},
        {"VTKHDF/CellData/Eout", H5T_FLOAT, 8, none, {nc, 3}, {nc, 3}, "Vectors"},
        {"VTKHDF/CellData/Ein", H5T_FLOAT, 8, none, {nc, 3}, {nc, 3}, "Vectors"},
        {"VTKHDF/CellData/region", H5T_FLOAT, 8, none, {nc}, {nc}, "Scalars"},
        {"VTKHDF/CellData/force", H5T_FLOAT, 8, none, {nc, 3}, {nc, 3}, "Vectors"},
        {"VTKHDF/FieldData/creationDate", H5T_STRING, 0, none, {1}, {}, nullptr},
        {"VTKHDF/FieldData/createdBy", H5T_STRING, 0, none, {1}, {}, nullptr},
        {"ZQT/L2/NumberOfDofIds", H5T_INTEGER, 8, s, {1}, {1}, nullptr},
        {"ZQT/L2/NumberOfDofConnectivityIds", H5T_INTEGER, 8, s, {1}, {1}, nullptr},
        {"ZQT/L2/Offsets", H5T_INTEGER, 8, s, {nc + 1}, {nc + 1}, nullptr},
        {"ZQT/L2/DofConnectivity", H5T_INTEGER, 8, s, {nc}, {nc}, nullptr},
        {"ZQT/L2/GlobalDofIds", H5T_INTEGER, 8, s, {nc}, {nc}, nullptr},
        {"ZQT/L2/GhostDofs", H5T_INTEGER, 1, u, {nc}, {nc}, nullptr},
        {"ZQT/L2/charges", H5T_FLOAT, 8, none, {nc}, {nc}, nullptr},
    };
    for (const auto& d : datasets) {
        SCOPED_TRACE(d.path);
        const auto info = datasetInfo(file, d.path);
        EXPECT_EQ(info.typeClass, d.typeClass);
        if (d.typeClass != H5T_STRING) {
            EXPECT_EQ(info.typeSize, d.size);
            // The byte order belongs to the file format, so it is little-endian whatever the host
            // uses.
            EXPECT_EQ(info.order, H5T_ORDER_LE);
        }
        if (d.typeClass == H5T_INTEGER) {
            EXPECT_EQ(info.sign, d.sign);
        }
        EXPECT_EQ(info.dims, d.dims);
        EXPECT_EQ(info.layout, d.chunk.empty() ? H5D_CONTIGUOUS : H5D_CHUNKED);
        EXPECT_EQ(info.chunk, d.chunk);
        EXPECT_TRUE(info.filters.empty());
        const hid_t dataset = H5Dopen2(file, d.path.c_str(), H5P_DEFAULT);
        // H5Aexists returns a negative value on failure, so only a positive result counts as
        // present.
        EXPECT_EQ(H5Aexists(dataset, "Attribute") > 0, d.role != nullptr);
        if (d.role) {
            const auto role = test::readStringAttribute(dataset, "Attribute");
            EXPECT_EQ(role.bytes, std::string(d.role) + '\0'); // terminator stored
            EXPECT_TRUE(role.scalar);
        }
        H5Dclose(dataset);
    }

    // Grid values.
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/NumberOfPoints"), (std::vector<std::int64_t>{std::int64_t(np)}));
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/NumberOfCells"), (std::vector<std::int64_t>{std::int64_t(nc)}));
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/NumberOfConnectivityIds"),
              (std::vector<std::int64_t>{std::int64_t(nk)}));
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/Offsets"), g.offsets);
    EXPECT_EQ(test::readBytes(file, "VTKHDF/Types"), std::vector<std::uint8_t>(nc, g.type));
    // Copied into signed 64-bit integers, the type in which the file stores the list, so the two
    // vectors can be compared directly.
    std::vector<std::int64_t> connectivity(mesh.cellNodes.begin(), mesh.cellNodes.end());
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/Connectivity"), connectivity);
    const auto points = test::readFloats(file, "VTKHDF/Points");
    ASSERT_EQ(points.size(), 3 * np);
    // The mesh holds doubles and the file 32-bit floats. The same cast on the expected value makes
    // an exact comparison possible.
    for (std::size_t i = 0; i < 3 * np; ++i) EXPECT_EQ(points[i], static_cast<float>(mesh.coordinates[i]));

    // Point data: pot = x + 2y exactly at the double-precision points.
    const auto pot = test::readDoubles(file, "VTKHDF/PointData/pot");
    ASSERT_EQ(pot.size(), np);
    for (std::size_t i = 0; i < np; ++i) EXPECT_EQ(pot[i], test::potential(mesh.point(i)));
    EXPECT_EQ(test::readBytes(file, "VTKHDF/PointData/vtkGhostType"), std::vector<std::uint8_t>(np, 0));
    // In a run with one part the global ids are simply the point numbers, and both id datasets
    // hold the same list.
    std::vector<std::int64_t> ids(np);
    for (std::size_t i = 0; i < np; ++i) ids[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/PointData/vtkGlobalIds"), ids);
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/PointData/GlobalPointIds"), ids);

    // Cell data.
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/sol"), std::vector<double>(nc, 1.0));
    // Repeats one vector for each cell in the row order of an nc x 3 dataset: {1, 2, 3} on two
    // cells gives 1 2 3 1 2 3.
    const auto triples = [&](const std::array<double, 3>& v) {
        std::vector<double> out;
        for (std::size_t e = 0; e < nc; ++e) out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/Eout"), triples(test::outerField));
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/Ein"), triples(innerField));
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/force"), triples(forceDensity));
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/region"), test::regionField(grid));
    EXPECT_EQ(test::readBytes(file, "VTKHDF/CellData/vtkGhostType"), std::vector<std::uint8_t>(nc, 0));
    std::vector<std::int64_t> cellIds(nc);
    for (std::size_t e = 0; e < nc; ++e) cellIds[e] = static_cast<std::int64_t>(e);
    EXPECT_EQ(test::readInt64s(file, "VTKHDF/CellData/vtkGlobalIds"), cellIds);

    // Field data: variable-length strings.
    for (const auto& [name, check] : std::vector<std::pair<std::string, std::string>>{
             {"creationDate", ""}, {"createdBy", "selvane, v1.0"}}) {
        const hid_t dataset = H5Dopen2(file, ("VTKHDF/FieldData/" + name).c_str(), H5P_DEFAULT);
        const hid_t t = H5Dget_type(dataset);
        EXPECT_GT(H5Tis_variable_str(t), 0);
        EXPECT_EQ(H5Tget_cset(t), H5T_CSET_ASCII);
        char* value[1] = {nullptr};
        ASSERT_GE(H5Dread(dataset, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, value), 0);
        const std::string text(value[0]);
        // An empty expected text marks a value that changes with each run; only its length and its
        // final letter are checked.
        if (check.empty()) {
            EXPECT_EQ(text.size(), 28u);
            EXPECT_EQ(text.back(), 'Z');
        } else {
            EXPECT_EQ(text, check);
        }
        const hid_t space = H5Dget_space(dataset);
        // HDF5 allocated the string during the read. The call that frees it needs the type and the
        // space, so both are closed only afterwards.
        H5Dvlen_reclaim(t, space, H5P_DEFAULT, value);
        H5Sclose(space);
        H5Tclose(t);
        H5Dclose(dataset);
    }

    // The maker group.
    const hid_t maker = H5Gopen2(file, "VORLANE", H5P_DEFAULT);
    EXPECT_EQ(test::attributeNames(maker),
              (std::vector<std::string>{"unixEpoch", "gitBranch", "gitRevision", "kalvoVersion"}));
    EXPECT_EQ(test::readStringAttribute(maker, "gitRevision").size, 9u);
    H5Gclose(maker);

    // The charge density.
    const hid_t zqt = H5Gopen2(file, "ZQT", H5P_DEFAULT);
    EXPECT_EQ(test::attributeNames(zqt), (std::vector<std::string>{"Version", "Solver"}));
    EXPECT_EQ(test::readIntAttribute(zqt, "Version").values, (std::vector<std::int64_t>{1, 0}));
    const auto solver = test::readStringAttribute(zqt, "Solver");
    EXPECT_EQ(solver.size, 7u);
    EXPECT_EQ(solver.bytes, "SELVANE");
    const hid_t l2 = H5Gopen2(zqt, "L2", H5P_DEFAULT);
    EXPECT_EQ(test::attributeNames(l2), (std::vector<std::string>{"BasisType", "DimFrom", "FEOrder"}));
    EXPECT_EQ(test::readStringAttribute(l2, "BasisType").bytes, "L2");
    EXPECT_EQ(test::readStringAttribute(l2, "BasisType").size, 2u);
    const auto dimFrom = test::readIntAttribute(l2, "DimFrom");
    // The two integers differ in width: DimFrom has four bytes, FEOrder eight. A reader that asks
    // for the native type must expect both.
    EXPECT_EQ(dimFrom.size, 4u);
    EXPECT_TRUE(dimFrom.scalar);
    EXPECT_EQ(dimFrom.values, (std::vector<std::int64_t>{2}));
    const auto feOrder = test::readIntAttribute(l2, "FEOrder");
    EXPECT_EQ(feOrder.size, 8u);
    // Order 0 means one DOF per cell, which is why the DOF counts equal the cell count, the
    // offsets grow by one and the id lists below equal the cell ids.
    EXPECT_EQ(feOrder.values, (std::vector<std::int64_t>{0}));
    H5Gclose(l2);
    H5Gclose(zqt);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/NumberOfDofIds"), (std::vector<std::int64_t>{std::int64_t(nc)}));
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/NumberOfDofConnectivityIds"),
              (std::vector<std::int64_t>{std::int64_t(nc)}));
    std::vector<std::int64_t> dofOffsets(nc + 1);
    for (std::size_t e = 0; e <= nc; ++e) dofOffsets[e] = static_cast<std::int64_t>(e);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/Offsets"), dofOffsets);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/DofConnectivity"), cellIds);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/GlobalDofIds"), cellIds);
    EXPECT_EQ(test::readBytes(file, "ZQT/L2/GhostDofs"), std::vector<std::uint8_t>(nc, 0));
    std::vector<double> charges(nc);
    // The values 0.25, 0.5 and so on differ from cell to cell, so a swapped order would show, and
    // they are exact in binary, so they can be compared with ==.
    for (std::size_t e = 0; e < nc; ++e) charges[e] = 0.25 * static_cast<double>(e + 1);
    EXPECT_EQ(test::readDoubles(file, "ZQT/L2/charges"), charges);
    H5Fclose(file);
}

INSTANTIATE_TEST_SUITE_P(Grids, VtkhdfFile, ::testing::Values(0, 1));

// The exception leaves the block before finish(), so the writer is destroyed by stack unwinding
// with fields already written. The temporary file must disappear, and the target must stay as it
// was, whether a file was there or not.
TEST(VtkhdfWriter, FailedRunLeavesNothingBehind) {
    test::ScratchDir dir;
    const auto grid = test::surfaceGrid(test::twoTriangles());
    // An earlier result at one target, nothing at the other.
    test::writeFileBytes(dir / "kept.vtkhdf", "earlier result");
    for (const std::string name : {"kept", "fresh"}) {
        try {
            SurfaceWriter writer((dir / name).string(), grid, 0);
            const test::ResultFields fields(grid);
            writer.writePointData(fields.pot, "pot");
            writer.writeCellData(fields.sol, "sol");
            throw std::runtime_error("failure after the solution was written");
        } catch (const std::runtime_error& e) {
            // Comparing the text proves that the run got as far as the throw above and did not
            // fail earlier in one of the writes.
            EXPECT_STREQ(e.what(), "failure after the solution was written");
        }
    }
    EXPECT_EQ(test::readFileBytes(dir / "kept.vtkhdf"), "earlier result");
    EXPECT_FALSE(fs::exists(dir / "fresh.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
    // One entry is left in the folder, the earlier result.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(VtkhdfWriter, FailureWhileWritingTheGridLeavesNothingBehind) {
    test::ScratchDir dir;
    // A grid without geometry fails after the file and its folder were made.
    grid::SurfaceGrid grid;
    const std::vector<std::size_t> corners{1, 2, 3}, offsets{0, 3}, tags{1};
    grid.topology = std::make_unique<topo::Grid<2>>(1, corners, offsets, tags);
    // The constructor itself throws here, and C++ does not run the destructor of an object that
    // was never completed. The cleanup must therefore come from the parts that were already built.
    expectThrowWith<std::runtime_error>([&] { SurfaceWriter writer((dir / "run").string(), grid, 0); },
                                        "The surface grid has no geometry");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VtkhdfWriter, CompletedRunReplacesAnEarlierFile) {
    test::ScratchDir dir;
    const auto grid = test::surfaceGrid(test::oneQuadrilateral());
    // The old content is plain text and not HDF5, so the format check below succeeds only if the
    // file was really replaced.
    test::writeFileBytes(dir / "run.vtkhdf", "earlier result");
    {
        SurfaceWriter writer((dir / "run").string(), grid, 0);
        writeFields(writer);
        writer.finish();
    }
    EXPECT_GT(H5Fis_hdf5((dir / "run.vtkhdf").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
}

// Writes the two sample files that tools/check_vtkhdf.py opens with VTK and
// h5dump: into $SELVANE_VTKHDF_SAMPLE_DIR when that is set.
TEST(VtkhdfWriter, SampleFilesForTheViewerCheck) {
    test::ScratchDir scratch;
    const char* target = std::getenv("SELVANE_VTKHDF_SAMPLE_DIR");
    // The pointer is tested before it is read, since getenv returns null for an unset variable. An
    // unset or empty variable sends the files to the scratch folder.
    const fs::path dir = target && *target ? fs::path(target) : scratch.path();
    for (const auto& [name, data] : std::vector<std::pair<std::string, grid::GridData>>{
             {"two_triangles", test::twoTriangles()}, {"one_quadrilateral", test::oneQuadrilateral()}}) {
        const auto grid = test::surfaceGrid(data);
        SurfaceWriter writer((dir / name).string(), grid, 0);
        writeFields(writer);
        writer.finish();
        EXPECT_GT(H5Fis_hdf5((dir / (name + ".vtkhdf")).c_str()), 0);
    }
}

// Each refused call throws and leaves the writer usable: valid writes follow the refusals, and
// finish() still delivers a file that can be opened and holds the accepted fields.
TEST(VtkhdfWriter, FieldRegistryAndRefusals) {
    test::ScratchDir dir;
    test::Hdf5ErrorCounter quiet;
    const auto grid = test::surfaceGrid(test::twoTriangles());
    SurfaceWriter writer((dir / "run").string(), grid, 0);
    // Nine points and two cells, matching the two-triangle grid.
    const std::vector<double> pot(9, 0.5), cells(2, 1.0);
    writer.writePointData(pot, "pot");
    expectThrowWith<Error>([&] { writer.writePointData(pot, "pot"); }, "vtkhdf::Writer::this field is not writable");
    writer.writeCellData(cells, "pot"); // the same name as cell data is another field
    // The test has not written this name, yet it is taken; the refusal has a different message
    // from the one for a repeated field.
    expectThrowWith<Error>([&] { writer.writeCellData(cells, "vtkGhostType"); }, "Cannot re-werite a dataset");
    // Three values for two cells: the length is checked against the mesh, and the message names
    // the field.
    expectThrowWith<Error>([&] { writer.writeCellData(std::vector<double>(3, 1.0), "long"); },
                           "Field 'long' has 3 values, expected 2");

    // The 0 leaves out the "Attribute" entry that fields otherwise carry; its absence is checked
    // after the file is reopened.
    writer.writeCellData(cells, "plain", 0);
    writer.writeCellData(cells, "single", {}, h5::SINGLE_PRECISION);
    writer.writeCellData(cells, "checked", {}, h5::FLETCHER32);
    writer.writeCellData(std::vector<std::array<double, 3>>(2, test::outerField), "packed", {},
                         h5::DEFLATE | h5::SZIP);

    // The limit of 128 characters is inclusive, so this string passes and the one with 129 fails.
    writer.addFieldData("long", std::string(128, 'x'));
    expectThrowWith<Error>([&] { writer.addFieldData("longer", std::string(129, 'x')); }, "String value is too large");
    writer.addFieldData("createdBy", "selvane, v1.0");
    expectThrowWith<Error>([&] { writer.addFieldData("createdBy", "again"); }, "Field 'createdBy' already exists");

    const test::ChargeDensity charges(grid, 0);
    // One coefficient fewer than the space has DOFs, the smallest mismatch that must be caught.
    std::vector<double> short_(charges.space.numDofs - 1, 1.0);
    const sparse::ParVec<double> shortCharges(0, linalg::vectorView(short_));
    expectThrowWith<Error>([&] { selvane::writeFEGroup(writer, charges.space, shortCharges); },
                           "ParVec does not fit to the FE-space");
    writer.finish();

    const hid_t file = H5Fopen(writer.path().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t plain = H5Dopen2(file, "VTKHDF/CellData/plain", H5P_DEFAULT);
    // Exactly 0 means that the dataset was opened and has no such attribute; a failed open would
    // give a negative result and not pass.
    EXPECT_EQ(H5Aexists(plain, "Attribute"), 0);
    H5Dclose(plain);
    // The input was in doubles; the precision flag reduces the stored values to four bytes.
    EXPECT_EQ(datasetInfo(file, "VTKHDF/CellData/single").typeSize, 4u);
    EXPECT_EQ(datasetInfo(file, "VTKHDF/CellData/checked").filters,
              (std::vector<H5Z_filter_t>{H5Z_FILTER_FLETCHER32}));
    // Six values are less than one SZip block: deflate instead.
    EXPECT_EQ(datasetInfo(file, "VTKHDF/CellData/packed").filters, (std::vector<H5Z_filter_t>{H5Z_FILTER_DEFLATE}));
    // The two arrays of three come back as one flat list, row by row, and the compression has not
    // changed a value.
    EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/packed"),
              (std::vector<double>{1, 2, 3, 1, 2, 3}));
    H5Fclose(file);
}

TEST(VtkhdfWriter, FEGroupLayoutNumbersDofsByFirstAppearance) {
    const auto grid = test::surfaceGrid(test::twoTriangles());
    // Order 1: three DOFs per triangle, 0 1 2 and 3 4 5. Runs that share DOFs
    // and a smaller owned range show the first-appearance numbering and the ghosts.
    ChargeSpace space(1, *grid.topology, 0);
    // New numbers are given in the order in which ids first appear. Ids 2, 0, 1 become 0, 1, 2; in
    // the second cell 1 and 0 are known and give 2 and 1, and 5 is new and becomes 3. The
    // connectivity is thus 0 1 2 2 1 3.
    const std::vector<std::uint64_t> first{2, 0, 1}, second{1, 0, 5};
    space.elementDofs.set(0, 3, first.data());
    space.elementDofs.set(1, 3, second.data());
    // Four different ids occur in the two cells: 2, 0, 1 and 5. The count must match, or the
    // layout is refused as shown at the end.
    space.numLocalDofs = 4;
    // The owned range covers ids 0 to 3, so id 5 lies outside it and is the only one marked as a
    // ghost.
    space.partition.offsets = {0, 4};
    const auto layout = makeFEGroupLayout("L2", space, *grid.topology);
    EXPECT_EQ(layout.numDofs, 4u);
    EXPECT_EQ(layout.numConnectivity, 6u);
    EXPECT_EQ(layout.offsets, (std::vector<std::int64_t>{0, 3, 6}));
    EXPECT_EQ(layout.connectivity, (std::vector<std::int64_t>{0, 1, 2, 2, 1, 3}));
    // This list leads back from the new numbers to the ids of the space: entry 3 holds 5.
    EXPECT_EQ(layout.globalIds, (std::vector<std::int64_t>{2, 0, 1, 5}));
    EXPECT_EQ(layout.ghosts, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    // Five local DOFs but only four listed by the cells.
    space.numLocalDofs = 5;
    expectThrowWith<Error>([&] { makeFEGroupLayout("L2", space, *grid.topology); },
                           "The cells list 4 DOFs, the space has 5");
}

TEST(VtkhdfWriter, FEGroupOfAHigherOrderDensity) {
    // Order 2 on the mixed patch: 6 DOFs per triangle, 9 per quadrilateral,
    // numbered cell by cell, so ids, connectivity and charges line up.
    test::ScratchDir dir;
    const auto grid = test::surfaceGrid(test::mixedPatch());
    const test::ChargeDensity charges(grid, 2);
    {
        SurfaceWriter writer((dir / "run").string(), grid, 0);
        selvane::writeFEGroup(writer, charges.space, charges.coefficients);
        writer.finish();
    }
    const hid_t file = H5Fopen((dir / "run.vtkhdf").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<std::int64_t> offsets{0}, ids;
    for (const auto& element : grid.topology->elements()) {
        // At order 2 a triangle has 3 * 4 / 2 = 6 DOFs and a quadrilateral 3 * 3 = 9. Three corner
        // nodes identify the triangle.
        offsets.push_back(offsets.back() + (element.nodeIds().size() == 3 ? 6 : 9));
        for (const std::uint64_t d : charges.space.elementDofs.dofs(element.index()))
            ids.push_back(static_cast<std::int64_t>(d));
    }
    std::vector<std::int64_t> sequence(ids.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) sequence[i] = static_cast<std::int64_t>(i);
    // Checks the premise first: the space numbers its DOFs 0, 1, 2 and so on, cell by cell. Only
    // then does first-appearance numbering change nothing, so that one sequence can serve as
    // connectivity and as global ids.
    EXPECT_EQ(ids, sequence);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/Offsets"), offsets);
    // No DOF is shared between cells, so the last offset is also the number of different DOFs.
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/NumberOfDofIds"), (std::vector<std::int64_t>{offsets.back()}));
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/DofConnectivity"), sequence);
    EXPECT_EQ(test::readInt64s(file, "ZQT/L2/GlobalDofIds"), sequence);
    EXPECT_EQ(test::readDoubles(file, "ZQT/L2/charges"), charges.values);
    const hid_t l2 = H5Gopen2(file, "ZQT/L2", H5P_DEFAULT);
    EXPECT_EQ(test::readIntAttribute(l2, "FEOrder").values, (std::vector<std::int64_t>{2}));
    H5Gclose(l2);
    H5Fclose(file);
}

// The curved sphere, both orientations: the stored points are the mesh's own
// nodes (to the rounding to 32-bit floats), every cell lists its six nodes, and the fields
// are exact where they should be.
TEST(VtkhdfWriter, CurvedSphereKeepsItsNodes) {
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "reversed" : "outward");
        test::ScratchDir dir;
        const grid::GridData data = test::caseMesh("sphere-tria6-coarse.mesh", flip);
        const auto grid = test::surfaceGrid(data);
        OutputMesh mesh;
        {
            SurfaceWriter writer((dir / "sphere").string(), grid, 0);
            mesh = writer.mesh();
            writeFields(writer);
            writer.finish();
        }
        const hid_t file = H5Fopen((dir / "sphere.vtkhdf").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        const std::size_t nc = data.numElements, np = data.numNodes;
        // The point count equals the node count of the mesh, so shared nodes are stored once and
        // not once per cell.
        ASSERT_EQ(test::readInt64s(file, "VTKHDF/NumberOfPoints"), (std::vector<std::int64_t>{std::int64_t(np)}));
        EXPECT_EQ(test::readBytes(file, "VTKHDF/Types"), std::vector<std::uint8_t>(nc, 69));
        const auto points = test::readFloats(file, "VTKHDF/Points");
        const auto connectivity = test::readInt64s(file, "VTKHDF/Connectivity");
        ASSERT_EQ(points.size(), 3 * np);
        ASSERT_EQ(connectivity.size(), 6 * nc);
        for (std::size_t e = 0; e < nc; ++e)
            for (std::size_t k = 0; k < 6; ++k) {
                // The mesh file data counts nodes from 1, the coordinate array from 0.
                const std::uint64_t node = data.incidence[data.elementOffsets[e] + k] - 1;
                // The writer may number points differently from the mesh, so each node is compared
                // through the connectivity and not by its index. Using the same k on both sides
                // also checks the node order within the cell.
                const auto p = static_cast<std::size_t>(connectivity[6 * e + k]);
                // Stored as 32-bit floats: |x| <= 1 rounds by at most 2^-24 < 6e-8.
                for (std::size_t d = 0; d < 3; ++d)
                    EXPECT_NEAR(points[3 * p + d], data.coordinates[3 * node + d], 6e-8)
                        << "element " << e << " node " << k;
            }
        const auto pot = test::readDoubles(file, "VTKHDF/PointData/pot");
        ASSERT_EQ(pot.size(), np);
        // The expected value uses the double-precision points of the writer's mesh; the rounded
        // points in the file would not give exact equality.
        for (std::size_t i = 0; i < np; ++i) EXPECT_EQ(pot[i], test::potential(mesh.point(i))) << i;
        EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/region"), std::vector<double>(nc, 1.0));
        EXPECT_EQ(test::readDoubles(file, "VTKHDF/CellData/sol"), std::vector<double>(nc, 1.0));
        H5Fclose(file);
    }
}

} // namespace
} // namespace kalvo::io::vtkhdf
