/*
 * Checks what is written to disk for fields prepared on a sphere split into two hemispheres. A
 * problem gives the registry, SphereResults supplies the source arrays, and ResultFields joins the
 * two. The writing tests hand these fields to writeResultFiles in a scratch folder and compare the
 * returned path and the folder listing, and for VTKHDF also the numbers read back through HDF5.
 * The check for non-finite values works on the fields alone and writes nothing.
 */
#include "apps/selvane/result_files.hpp"
#include "foundation/finite_values.hpp"
#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "output/output_mesh.hpp"
#include "tests/output/hdf5_inspect.hpp"
#include "tests/support/sphere_results.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalvo::io::test::ScratchDir;

// Each element's reference centroid mapped onto the (curved) element.
std::vector<std::array<double, 3>> elementCentres(const kalvo::grid::SurfaceGrid& grid) {
    const kalvo::topo::Grid<2>& topology = *grid.topology;
    std::vector<std::array<double, 3>> centres(topology.numElements());
    for (std::size_t e = 0; e < centres.size(); ++e) {
        const kalvo::grid::ElementGeometry geometry = grid.geometry->element(topology.element(e));
        const std::vector<double> centroid = kalvo::topo::getCentroid(kalvo::grid::getReferenceElementType(geometry));
        // The view lets mapPoints write its 3 by 1 result straight into centres[e]; the vector has
        // its full size before the loop, so the storage does not move.
        kalvo::grid::mapPoints(geometry, centroid, kalvo::linalg::matrixView(centres[e].data(), 3, 1));
    }
    return centres;
}

// GoogleTest calls SetUp once before the first test, so the thread count is fixed at 4 before a
// test can start parallel work.
class SmallPool : public ::testing::Environment {
public:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};
// The initialiser does the registration, which has to happen before RUN_ALL_TESTS. GoogleTest owns
// the environment from then on, so the pointer must not be deleted here.
const auto* const pool = ::testing::AddGlobalTestEnvironment(new SmallPool);

// The iterator returns entries in no specified order. Comparing the result with a list is reliable
// here because the tests expect a single name; a test with several files would have to sort first.
std::vector<std::string> folderContents(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// The parameter is true for normals that point into the sphere and false for normals that point
// out.
class ResultFiles : public ::testing::TestWithParam<bool> {};

// The field outside the sphere, E = n_out, shows in "Eout" when the normals
// point out and in "Ein" when they point in; the other side has none.
TEST_P(ResultFiles, TheVtkhdfFileHoldsTheFieldsOfBothSides) {
    const bool reversed = GetParam();
    const kalvo::conf::ESProblem problem = selvane::test::hemisphereProblem(reversed);
    const selvane::ProblemRegistry registry(problem);
    selvane::test::SphereResults results(reversed);
    const selvane::ResultFields fields(results.sources(), registry, kalvo::worldCommunicator);

    ScratchDir dir;
    kalvo::conf::PostProc postProc; // legacy output on by default
    postProc.vtkhdf.active = true;
    const std::string path = selvane::writeResultFiles(postProc, (dir / "sphere").string(), fields, 0);
    EXPECT_EQ(path, (dir / "sphere.vtkhdf").string());
    // The legacy switch is still on here, so this also shows that VTKHDF output replaces the
    // legacy file.
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"sphere.vtkhdf"});

    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // A failed open gives a negative handle; ASSERT leaves the test before the reads below could
    // use it.
    ASSERT_GE(file, 0);
    // Reversing the normals swaps the two names, so "outside" is the dataset that must hold the
    // field and "inside" the one that must be zero, whichever way the normals point.
    const std::vector<double> outside = kalvo::io::test::readDoubles(file, reversed ? "/VTKHDF/CellData/Ein" : "/VTKHDF/CellData/Eout");
    const std::vector<double> inside = kalvo::io::test::readDoubles(file, reversed ? "/VTKHDF/CellData/Eout" : "/VTKHDF/CellData/Ein");
    const std::vector<double> pot = kalvo::io::test::readDoubles(file, "/VTKHDF/PointData/pot");
    const std::vector<double> region = kalvo::io::test::readDoubles(file, "/VTKHDF/CellData/region");
    const std::vector<double> charges = kalvo::io::test::readDoubles(file, "/ZQT/L2/charges");
    H5Fclose(file);

    const std::vector<std::array<double, 3>> centres = elementCentres(results.grid);
    // Three components per cell. These two size checks must stop the test on failure, since the
    // loop indexes both arrays up to 3 * e + 2.
    ASSERT_EQ(outside.size(), 3 * centres.size());
    ASSERT_EQ(inside.size(), outside.size());
    for (std::size_t e = 0; e < centres.size(); ++e) {
        const double* E = &outside[3 * e];
        const std::array<double, 3>& x = centres[e];
        const double r = std::hypot(x[0], x[1], x[2]);
        // Projection of E on the outward radius, independent of the normals: E = (0, 0, 1) at x =
        // (0, 0, 0.5) gives 0.5 / 0.5 = 1. A field that points inwards would give -1, so the sign
        // is tested too.
        const double radial = (E[0] * x[0] + E[1] * x[1] + E[2] * x[2]) / r;
        // Unit field along the element's normal, within the 1/|J| variation of
        // an order-0 density on a curved element and the normal's tilt (2 %).
        EXPECT_NEAR(radial, 1.0, 2e-2) << e;
        // Compared without a tolerance: the side without a field must hold zeros, not small
        // remainders.
        EXPECT_EQ(inside[3 * e] * inside[3 * e] + inside[3 * e + 1] * inside[3 * e + 1] + inside[3 * e + 2] * inside[3 * e + 2], 0.0);
        // The hemispheres are told apart by the height of the centre: z = 0.4 expects region 1, z
        // = -0.4 region 2.
        EXPECT_EQ(region[e], x[2] > 0 ? 1.0 : 2.0);
    }
    for (const double p : pot) EXPECT_NEAR(p, 1.0, 1e-14);
    // Exact comparison of the whole vector: length, order and every value of the densities must
    // survive the round trip through the file.
    EXPECT_EQ(charges, results.sigma);
}

INSTANTIATE_TEST_SUITE_P(Normals, ResultFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

// Inputs that reach non-finite values are refused before the solve; should
// one still arise, the run fails naming the array and its first bad cell.
TEST(ResultFiles, AnArrayThatIsNotFiniteIsRefusedNamingItsCell) {
    const kalvo::conf::ESProblem problem = selvane::test::hemisphereProblem(false);
    const selvane::ProblemRegistry registry(problem);
    // The member pointer selects which source array of SphereResults gets the bad value, so one
    // loop body serves both.
    struct Case {
        std::vector<double> selvane::test::SphereResults::*values;
        double bad;
        std::string message;
    };
    const std::string advice = kalvo::utility::scaleAdvice();
    // In the second case +inf goes in and -inf is reported, so the message quotes the value in the
    // result array, not the one in the source. Entry 2 shows up as cell 2 in both cases.
    for (const Case& c : {Case{&selvane::test::SphereResults::sigma, std::nan(""),
                               "The computed charge density 'sol' of the result file is not finite (nan at cell 2); " + advice},
                          Case{&selvane::test::SphereResults::out, INFINITY,
                               "The computed E-field 'Eout' of the result file is not finite (-inf at cell 2); " + advice}}) {
        // Fresh arrays for each case; otherwise the nan of the first would still be there in the
        // second and be reported in its place.
        selvane::test::SphereResults results(false);
        (results.*c.values)[2] = c.bad;
        // Built after the bad value is set, so that the fields are made from the spoilt array.
        const selvane::ResultFields fields(results.sources(), registry, kalvo::worldCommunicator);
        try {
            selvane::requireFiniteResultArrays(fields, kalvo::worldCommunicator);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Both halves use the same folder. The second listing must still show a.vtk alone, which proves
// that the call for "b" left no file behind. VTKHDF output stays at its default, off.
TEST(ResultFiles, TheLegacyFileOnlyWithoutVtkhdfAndNothingWithBothOff) {
    const kalvo::conf::ESProblem problem = selvane::test::hemisphereProblem(false);
    const selvane::ProblemRegistry registry(problem);
    selvane::test::SphereResults results(false);
    const selvane::ResultFields fields(results.sources(), registry, kalvo::worldCommunicator);

    ScratchDir dir;
    kalvo::conf::PostProc postProc;
    postProc.vtk = true;
    // The path goes to the report's "Solution data" line.
    EXPECT_EQ(selvane::writeResultFiles(postProc, (dir / "a").string(), fields, 0), (dir / "a.vtk").string());
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"a.vtk"});

    postProc.vtk = false;
    EXPECT_EQ(selvane::writeResultFiles(postProc, (dir / "b").string(), fields, 0), "");
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"a.vtk"});
}

// Both outputs asked for: one VTKHDF file and a warning that the legacy file
// is not written; no warning when only one of them is on.
TEST(ResultFiles, BothOutputsOnWarnThatOnlyTheVtkhdfFileIsWritten) {
    const kalvo::conf::ESProblem problem = selvane::test::hemisphereProblem(false);
    const selvane::ProblemRegistry registry(problem);
    selvane::test::SphereResults results(false);
    const selvane::ResultFields fields(results.sources(), registry, kalvo::worldCommunicator);

    struct Case { bool vtk, vtkhdf; const char* file; bool warns; };
    for (const Case c : {Case{true, true, "c.vtkhdf", true}, Case{false, true, "c.vtkhdf", false},
                         Case{true, false, "c.vtk", false}}) {
        // A new folder per case, so that c.vtkhdf from an earlier case cannot appear in the
        // listing of a later one.
        ScratchDir dir;
        kalvo::conf::PostProc postProc;
        postProc.vtk = c.vtk;
        postProc.vtkhdf.active = c.vtkhdf;
        std::ostringstream errors;
        // Warnings go to the local stream while the files are written. The bundle keeps a pointer
        // to it, so std::cerr has to be put back before `errors` goes out of scope at the end of
        // this pass.
        kalvo::io::err.setStreams({&errors});
        const std::string path = selvane::writeResultFiles(postProc, (dir / "c").string(), fields, 0);
        kalvo::io::err.setStreams({&std::cerr});
        EXPECT_EQ(path, (dir / c.file).string());
        EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{c.file});
        // The complete text is compared, so a second message or a changed wording fails as well,
        // and the cases with one output must stay silent.
        EXPECT_EQ(errors.str(), c.warns ? "(WW) postProc.vtk is ignored while postProc.vtkhdf.active is true: only the "
                                          "VTKHDF file is written (set vtk: false to silence this)\n"
                                        : "");
    }
}

} // namespace
