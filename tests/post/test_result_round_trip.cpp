// Files written by the result writer, read back by the post solver's reader,
// and corrupted copies of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "finite_elements/surface_grid.hpp"
#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"
#include "mesh/topology.hpp"
#include "output/output_mesh.hpp"
#include "output/vtkhdf_writer.hpp"
#include "post/vtkhdf_reader.hpp"
#include "tests/post/result_file_fixture.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace vtkhdf = kalvo::io::vtkhdf;
namespace meshes = kalvo::grid::test_meshes;
using kalvo::grid::ET;
using kalvo::grid::GridData;
using selvane::test::ScratchDir;

// What was written, kept in memory as the reference for the file read back.
struct Written {
    fs::path path;
    kalvo::io::OutputMesh mesh;
    std::vector<double> charges;
};

// The driver's sequence of writes: fields, field data, the charge density of
// the element-wise constant space, then the file takes its final name.
Written writeRun(const GridData& data, const fs::path& base) {
    const kalvo::grid::SurfaceGrid grid(data, 0);
    vtkhdf::SurfaceWriter writer(base.string(), grid, 0);
    const std::size_t cells = grid.topology->numElements();
    // Point fields are sized by the writer's mesh, not by the input: two triangles have 4 nodes
    // but 9 output points, since edge midpoints are added.
    writer.writePointData(std::vector<double>(writer.mesh().numPoints(), 1.0), "pot");
    writer.writeCellData(std::vector<double>(cells, 2.0), "sol");
    writer.writeCellData(std::vector<std::array<double, 3>>(cells, {1, 2, 3}), "Eout");
    writer.writeCellData(std::vector<std::array<double, 3>>(cells, {-1, -2, -3}), "Ein");
    writer.writeCellData(std::vector<double>(cells, 7.0), "region");
    writer.writeCellData(std::vector<std::array<double, 3>>(cells, {0.5, 0, -0.5}), "force");
    writer.addFieldData("creationDate", "2026-12-17T22:30:00.0000000Z");
    writer.addFieldData("createdBy", "selvane, v1.0");
    Written written{writer.path(), writer.mesh(), {}};
    // Each element gets its own value, -0.35, -0.25 and so on, so a swapped order shows. Most of
    // these have no exact single-precision form, so storing them as float would show as well.
    for (std::size_t e = 0; e < cells; ++e) written.charges.push_back(0.1 * static_cast<double>(e) - 0.35);
    const vtkhdf::ChargeSpace space(0, *grid.topology, 0);
    // A named vector, because the charges are built from a view of it and it has to live until
    // they are written.
    std::vector<double> coefficients = written.charges;
    const kalvo::sparse::ParVec<double> charges(0, kalvo::linalg::vectorView(coefficients));
    selvane::writeFEGroup(writer, space, charges);
    writer.finish();
    return written;
}

// A unit square cut along the diagonal from node 1 to node 3. Node IDs count from 1.
GridData twoTriangles() {
    return meshes::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                            {{ET::Tria3, 7, {1, 2, 3}}, {ET::Tria3, 9, {1, 3, 4}}});
}

GridData oneQuadrilateral() {
    return meshes::makeMesh({{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}}, {{ET::Quad4, 5, {1, 2, 3, 4}}});
}

// The file holds coordinates in single precision. Rounding the expected value the same way allows
// an exact comparison: 0.1 becomes about 0.1000000015 on both sides.
double asStored(double x) { return static_cast<double>(static_cast<float>(x)); }

// The code tells the cell type expected in the file: its last two digits are the nodes per cell
// and its hundreds the shape, 2 for triangles and 3 for quadrilaterals. So 206 is a triangle with
// 6 nodes and 309 a quadrilateral with 9, even where the input has corner nodes only.
struct RoundTripCase {
    const char* what;
    GridData data;
    std::uint64_t code;
    bool onUnitSphere;
};

TEST(ResultRoundTrip, WrittenFilesReadBackAsWritten) {
    const std::vector<RoundTripCase> cases{{"two triangles", twoTriangles(), 206, false},
                                           {"one quadrilateral", oneQuadrilateral(), 309, false},
                                           {"cube of quadrilaterals", meshes::cubeMesh(), 309, false},
                                           {"curved sphere", meshes::sphereMesh(4, 2), 206, true}};
    ScratchDir scratch;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same base name, so each file is read back before the next case is
        // written.
        const Written written = writeRun(c.data, scratch / "run");
        const vtkhdf::SolutionData solution = vtkhdf::readSolution(written.path);
        const GridData& grid = solution.grid;
        const kalvo::io::OutputMesh& mesh = written.mesh;
        const std::size_t cells = c.data.numElements;
        const std::uint64_t nodes = c.code % 100;

        // The sizes are asserted, not just expected, because the loops below index by them.
        ASSERT_EQ(grid.numElements, cells);
        ASSERT_EQ(grid.numNodes, mesh.numPoints());
        EXPECT_EQ(grid.elementTypes, std::vector<std::uint64_t>(cells, c.code));
        // The input tags, such as 7 and 9, do not come back: the solution's grid has tag 0
        // throughout.
        EXPECT_EQ(grid.elementTags, std::vector<std::uint64_t>(cells, 0));
        // One entry more than cells, in equal steps: 0, 6, 12 for the two triangles.
        for (std::size_t e = 0; e <= cells; ++e) EXPECT_EQ(grid.elementOffsets[e], nodes * e);
        EXPECT_EQ(grid.incidence, mesh.cellNodes);
        for (std::uint64_t i = 0; i < grid.numNodes; ++i) EXPECT_EQ(grid.nodeIds[i], i);
        ASSERT_EQ(grid.coordinates.size(), mesh.coordinates.size());
        for (std::size_t i = 0; i < mesh.coordinates.size(); ++i)
            EXPECT_EQ(grid.coordinates[i], asStored(mesh.coordinates[i])) << i;

        // The corners of each cell are the mesh's own corners, in its order.
        const std::size_t corners = c.code / 100 == 2 ? 3 : 4;
        // Compares positions through both incidence lists, since the output numbers its points
        // differently from the input mesh. Corners come first among a cell's nodes, so the first 3
        // or 4 entries are enough.
        for (std::size_t e = 0; e < cells; ++e)
            for (std::size_t k = 0; k < corners; ++k) {
                // Input node IDs count from 1 and are consecutive in these meshes, so subtracting
                // 1 gives the position in the coordinates. The IDs read back already count from 0.
                const std::uint64_t meshNode = c.data.incidence[c.data.elementOffsets[e] + k] - 1;
                const std::uint64_t node = grid.incidence[grid.elementOffsets[e] + k];
                for (std::size_t d = 0; d < 3; ++d)
                    EXPECT_EQ(grid.coordinates[3 * node + d], asStored(c.data.coordinates[3 * meshNode + d]));
            }
        // Second-order points of the curved sphere lie on it up to the
        // rounding to single precision (relative 2^-24 per coordinate).
        if (c.onUnitSphere)
            for (std::uint64_t i = 0; i < grid.numNodes; ++i) {
                const double* x = &grid.coordinates[3 * i];
                // 2^-24 is about 6e-8, so the tolerance leaves roughly a factor of three.
                EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 1.0, 2e-7) << i;
            }

        EXPECT_EQ(solution.order, 0);
        // Exact, without asStored: charges keep double precision in the file.
        EXPECT_EQ(solution.values, written.charges);
        // Counts the open HDF5 objects over all files; a handle left open by the writer or the
        // reader would make it nonzero.
        EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    }
}

// One way to damage a file in place and the refusal it must cause. The flag selects
// std::out_of_range instead of the project's runtime error.
struct Corruption {
    const char* what;
    std::function<void(const fs::path&)> apply;
    std::string dataset; // named by the message
    bool outOfRange = false;
};

// Corrupted copies of a written file of two triangles (9 points, 2 cells, 2
// DOFs), each refused with a message naming the dataset.
TEST(ResultRoundTrip, CorruptedCopiesOfAWrittenFileAreRefused) {
    using namespace selvane::test;
    using P = const fs::path&;
    // The values sit just past what the file allows. Points are numbered 0 to 8, so 9 is the first
    // bad ID; cells and DOFs are 0 and 1, so 2 is. The offsets 0, 6, 12 become 0, 6, 5, which
    // decreases. The connectivity has 12 entries, of which 10 are kept, and the points lose one of
    // their 9 rows.
    const std::vector<Corruption> corruptions{
        {"point ID out of range", [](P p) { setEntry(p, "/VTKHDF/PointData/vtkGlobalIds", 4, 9); },
         "/VTKHDF/PointData/vtkGlobalIds"},
        {"cell ID out of range", [](P p) { setEntry(p, "/VTKHDF/CellData/vtkGlobalIds", 0, 2); },
         "/VTKHDF/CellData/vtkGlobalIds"},
        {"DOF ID out of range", [](P p) { setEntry(p, "/ZQT/L2/GlobalDofIds", 1, 2); }, "/ZQT/L2/GlobalDofIds"},
        {"decreasing offsets", [](P p) { setEntry(p, "/VTKHDF/Offsets", 2, 5); }, "/VTKHDF/Offsets"},
        {"connectivity past the points", [](P p) { setEntry(p, "/VTKHDF/Connectivity", 7, 9); },
         "/VTKHDF/Connectivity", true},
        {"truncated points", [](P p) { truncateDataset(p, "/VTKHDF/Points", 8); }, "/VTKHDF/Points"},
        {"truncated connectivity", [](P p) { truncateDataset(p, "/VTKHDF/Connectivity", 10); },
         "/VTKHDF/Connectivity"},
        {"charges and DOF IDs of different lengths", [](P p) { truncateDataset(p, "/ZQT/L2/charges", 1); },
         "/ZQT/L2/charges"},
        {"charges declared but not stored", [](P p) { dropAllButFirstRow(p, "/ZQT/L2/charges"); },
         "/ZQT/L2/charges"},
    };
    ScratchDir scratch;
    const Written written = writeRun(twoTriangles(), scratch / "run");
    // The entries and lengths chosen above fit only a file with 9 points.
    ASSERT_EQ(written.mesh.numPoints(), 9u);
    for (const Corruption& corruption : corruptions) {
        SCOPED_TRACE(corruption.what);
        const fs::path copy = scratch / "copy.vtkhdf";
        // Each corruption starts from a fresh copy, so damage does not add up and a message can
        // only stem from the case at hand.
        copyFile(written.path, copy);
        const QuietHdf5 quiet;
        corruption.apply(copy);
        // Stays in place if the read succeeds, and then fails the check for the dataset name.
        std::string message = "<no exception>";
        bool outOfRange = false;
        try {
            (void)vtkhdf::readSolution(copy);
        } catch (const kalvo::utility::Exception<std::runtime_error>& e) {
            message = e.what();
        } catch (const std::out_of_range& e) {
            // std::out_of_range derives from std::logic_error, so it needs a handler of its own.
            message = e.what();
            outOfRange = true;
        }
        // The quotes are part of the search, so a longer path that merely contains the name does
        // not pass.
        EXPECT_THAT(message, ::testing::HasSubstr("'" + corruption.dataset + "'"));
        EXPECT_EQ(outOfRange, corruption.outOfRange);
        // A refused read must close its handles too, although it leaves by an exception.
        EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    }
    // The untouched file still reads.
    EXPECT_EQ(vtkhdf::readSolution(written.path).values, written.charges);
}

} // namespace
