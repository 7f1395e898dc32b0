// The post solver as a program: result files with a known charge density,
// evaluation at points with exact potentials, and the handled failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "post/post_solver_defaults.hpp"
#include "settings/encoders.hpp"
#include "settings/records.hpp"
#include "tests/apps/selvane.post/post_run_fixture.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using selvane::test::ScratchDir;
using testing::HasSubstr;

// Four points and the field of the uniform density 1 on the unit sphere
// (total charge 4 pi): phi = 1/r and grad phi = -x/r^3 outside, 1 and 0 inside.
const char* fourPoints = "4\n1.5 0 0\n0 2 0\n0 0 -4\n0.5 0 0\n";

// One row of the reference table, in the order of the CSV columns: coordinates, potential, then
// grad phi with its own sign.
struct Expected {
    double x[3];
    double potential;
    double gradient[3];
};

// The rows follow the order of fourPoints, since expectFourPointField pairs them by index; change
// both together. Outside the sphere, x = 1.5 gives 1/1.5 and -1.5/1.5^3 = -1/2.25, and z = -4
// gives 1/4 and 4/64 = 0.0625. The last point lies inside, where the potential is constant and the
// gradient vanishes.
const std::vector<Expected> expectedAtFourPoints{{{1.5, 0, 0}, 1.0 / 1.5, {-1.0 / 2.25, 0, 0}},
                                                 {{0, 2, 0}, 0.5, {0, -0.25, 0}},
                                                 {{0, 0, -4}, 0.25, {0, 0, 0.0625}},
                                                 {{0.5, 0, 0}, 1.0, {0, 0, 0}}};

// A settings file for the tests: the built-in defaults with the order, a
// small pool and small leaves, so that the far field of the expansions takes
// part.
std::string settingsText(std::size_t order, std::size_t leafSize) {
    kalvo::conf::ESProblem settings;
    // The defaults go in first so that the assignments below have the last word.
    selvane::PostSolverDefaults().apply(settings);
    // The order has to equal the one stored in the result file: the program refuses a mismatch, as
    // the failure "1 != 0" further down shows.
    settings.fem.order = order;
    // At order 0 the coarse sphere has one value for each of its 320 elements, so an adaptive tree
    // with at most 20 elements in a leaf needs at least 16 leaves. The default limit of 100 in the
    // tree options would allow far fewer.
    settings.bem.tree.leafSize = leafSize;
    settings.postEval.fmm.degree = 8;
    settings.postEval.fmm.leafQuadratureOrder = 8;
    // UniformDensityOnTheUnitSphereBothOrientations looks for this number in the program's output
    // ("Using 4 threads per rank").
    settings.numThreads = 4;
    YAML::Emitter emitter;
    YAML::Node root;
    // The whole record hangs below one top-level key. A file without that key is refused as wrong
    // YAML format, which the failure cases check with other.yaml.
    root[selvane::esProblemKey()] = kalvo::conf::encodeESProblem(settings);
    emitter << root;
    // c_str() points into the emitter's own buffer, so the text is copied into a string before the
    // emitter is destroyed.
    return std::string(emitter.c_str()) + "\n";
}

// The folder in which a program run works. It lies one level below the scratch folder because
// runPostProgram puts stdout.txt and stderr.txt into the parent: a listing of `work` then shows
// only the inputs and what the program wrote. `scratch` has to stay declared before `work`, whose
// initializer uses it; the constructor body runs after both.
struct Workspace {
    Workspace() { fs::create_directories(work); }
    ScratchDir scratch;
    fs::path work = scratch / "work";
};

// Every value of a CSV file: a blank or "-", one digit, 17 decimals and an
// exponent of at least two digits.
void expectCsvFormat(const selvane::test::CsvTable& table) {
    EXPECT_EQ(table.header, "X,Y,Z,Potential,EFieldX,EFieldY,EFieldZ");
    // The blank stands in the place of a plus sign and belongs to the cell, as the columns are
    // separated by a comma alone. regex_match needs the whole cell to fit, so "inf", "nan" or a
    // stray blank at the end fail too. A third exponent digit appears from 1E+100 and below 1E-99.
    const std::regex number("[ -][0-9]\\.[0-9]{17}E[+-][0-9]{2,3}");
    for (const auto& row : table.rows) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next check.
        ASSERT_EQ(row.size(), 7u);
        for (const std::string& cell : row) EXPECT_TRUE(std::regex_match(cell, number)) << "'" << cell << "'";
    }
}

// The potential is held to 2e-3 and the gradient to 1e-3: the curved mesh is
// within 1e-4 of the sphere in area, and the evaluation's own error at these
// distances is below 5e-4.
void expectFourPointField(const selvane::test::CsvTable& table) {
    // The number of rows is settled first, because the loop indexes the expected table by the row
    // number.
    ASSERT_EQ(table.rows.size(), expectedAtFourPoints.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const Expected& e = expectedAtFourPoints[i];
        // The coordinates are compared exactly: 18 significant digits are enough to read back the
        // same double. Columns 0 to 2 are the point, 3 the potential and 4 to 6 the gradient.
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(table.value(i, c), e.x[c]) << "point " << i;
        EXPECT_NEAR(table.value(i, 3), e.potential, 2e-3) << "point " << i;
        // The columns hold grad(phi), not E = -grad(phi).
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(table.value(i, 4 + c), e.gradient[c], 1e-3) << "point " << i;
    }
}

// The potential of a surface charge does not depend on which way the normals point, so both
// orientations are held to the same table. A sign taken from the normal would make one of the two
// passes fail.
TEST(PostProgram, UniformDensityOnTheUnitSphereBothOrientations) {
    const kalvo::grid::GridData mesh = selvane::test::readCase("sphere-tria6-coarse.mesh");
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "normals inwards" : "normals outwards");
        // Each pass gets a fresh folder, so a pts.csv left by the first run cannot satisfy the
        // checks of the second.
        Workspace w;
        selvane::test::writeUniformDensityResult(flip ? kalvo::grid::test_meshes::flipped(mesh) : mesh,
                                                 w.work / "sphere");
        selvane::test::writeFile(w.work / "pts.xyz", fourPoints);
        selvane::test::writeFile(w.work / "settings.yaml", settingsText(0, 20));
        // Without an output option the table takes the name of the points file: pts.xyz gives
        // pts.csv.
        const auto run = selvane::test::runPostProgram(w.work, "-i sphere.vtkhdf -p pts.xyz -s settings.yaml");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto table = selvane::test::readCsv(w.work / "pts.csv");
        expectCsvFormat(table);
        expectFourPointField(table);
        EXPECT_THAT(run.out, HasSubstr("# FMM-BASED FIELD EVALUATION \n"));
        EXPECT_THAT(run.out, HasSubstr("# Using 4 threads per rank\n# Using 1 MPI ranks\n"));
        EXPECT_THAT(run.out, HasSubstr("# NORMAL TERMINATION \n"));
        EXPECT_THAT(run.out, HasSubstr("# Number of evaluation points: 4\n"));
        EXPECT_THAT(run.out, HasSubstr("# Solution data:\n#       -- \"pts.csv\"\n"));
        EXPECT_TRUE(run.out.ends_with("\n#-------------------------------------------------------------------\n"));
        // The smallest potential is 1/4, at distance 4, and the largest is 1, at the inner point.
        // Discretization error may push either across a digit boundary, so 2.4 or 2.5 is accepted
        // for the one, and 9.9...E-01 or 1.0...E+00 for the other.
        EXPECT_THAT(run.out, testing::ContainsRegex("  Range of potential:   \\[ \\+2\\.[45][0-9]{7}E-01 : "
                                                    "\\+(9\\.9|1\\.0)[0-9]{6,7}E[-+]0[01] \\]\n"));
    }
}

// Here the long option forms are used and no settings are given. The result file is written with
// order 0, which is also the order of the built-in defaults; another order would end in the
// mismatch failure.
TEST(PostProgram, DefaultsWithoutSettingsFile) {
    Workspace w;
    selvane::test::writeUniformDensityResult(selvane::test::readCase("sphere-tria6-coarse.mesh"), w.work / "sphere");
    selvane::test::writeFile(w.work / "pts.xyz", fourPoints);
    const auto run = selvane::test::runPostProgram(w.work, "--input=sphere.vtkhdf --points=pts.xyz -o field.csv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A missing settings file is only a warning: the exit code stays 0, and this line is all that
    // may appear on standard error.
    EXPECT_EQ(run.err, "(W) YAML configuration file not provided. Using defaults.\n");
    const auto table = selvane::test::readCsv(w.work / "field.csv");
    expectCsvFormat(table);
    expectFourPointField(table);
    // The name given with -o replaces the one derived from the points file; the table is not
    // written twice.
    EXPECT_FALSE(fs::exists(w.work / "pts.csv"));
}

// With order 1 the density sits in the constant function of each element:
// the same field as with order 0.
TEST(PostProgram, FirstOrderDensity) {
    Workspace w;
    selvane::test::writeUniformDensityResult(selvane::test::readCase("sphere-tria6-coarse.mesh"), w.work / "sphere", 1);
    selvane::test::writeFile(w.work / "pts.xyz", fourPoints);
    // The settings have to announce order 1 as well, or the run would stop at the comparison of
    // the orders.
    selvane::test::writeFile(w.work / "settings.yaml", settingsText(1, 20));
    // The ending .vtk of the output name is dropped before .csv is added, so the table is run.csv
    // and not run.vtk.csv.
    const auto run = selvane::test::runPostProgram(w.work, "-i sphere.vtkhdf -p pts.xyz -s settings.yaml -o run.vtk");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectFourPointField(selvane::test::readCsv(w.work / "run.csv"));
}

// The nodes of a mesh as points: on the sphere itself the potential is 1.
// Points on the surface are at the limit of the near-field rule, hence 2e-2.
TEST(PostProgram, MeshNodesAsPoints) {
    Workspace w;
    selvane::test::writeUniformDensityResult(selvane::test::readCase("sphere-tria6-coarse.mesh"), w.work / "sphere");
    // The points come from another mesh file than the one that carries the density. Its name ends
    // in .mesh, so the program has to read the nodes as the list of points.
    fs::copy_file(fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria3-coarse.mesh", w.work / "nodes.mesh");
    selvane::test::writeFile(w.work / "settings.yaml", settingsText(0, 50));
    const auto run = selvane::test::runPostProgram(w.work, "-i sphere.vtkhdf -p nodes.mesh -s settings.yaml");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto table = selvane::test::readCsv(w.work / "nodes.csv");
    // One row for each node of the copied mesh. By Euler's formula a closed sphere of F triangles
    // has F/2 + 2 corners, which is 162 for 320 triangles.
    ASSERT_EQ(table.rows.size(), 162u);
    for (std::size_t i = 0; i < table.rows.size(); ++i) EXPECT_NEAR(table.value(i, 3), 1.0, 2e-2) << i;
    EXPECT_THAT(run.out, HasSubstr("# Number of evaluation points: 162\n"));
}

// ------------------------------------------------------------ failures

// Every handled failure: exit code 1, the exact report on standard error,
// no CSV file and every input file as it was.
struct FailureCase {
    // Names the case in the trace of a failed check; it is not passed to the program.
    const char* what;
    std::string arguments;
    std::string stderrText;
};

TEST(PostProgram, FailuresWriteNothing) {
    const kalvo::grid::GridData mesh = selvane::test::readCase("sphere-tria6-coarse.mesh");
    // The cases that carry this prefix got as far as the settings before they failed. Those run
    // without -s and without the prefix stopped earlier, at the file names or the points. The
    // prefix therefore also fixes the order of the program's checks, and moving a check in the
    // program changes these texts.
    const std::string defaults = "(W) YAML configuration file not provided. Using defaults.\n";
    const std::vector<FailureCase> cases{
        {"missing points file", "-i sphere.vtkhdf -p missing.xyz",
         "Input file \"missing.xyz\" does not exist\n(EE) The points file \"missing.xyz\" given with --points does "
         "not exist; check its name and folder\n"},
        {"order mismatch without settings file", "-i first.vtkhdf -p pts.xyz",
         defaults + "(EE) [RANK 0]: FE-orders don't match between solution file and  settings file: 1 != 0\n"},
        {"result file missing", "-i none.vtkhdf -p pts.xyz",
         defaults + "(EE) [RANK 0]: Cannot open file 'none.vtkhdf': No such file or directory\n"},
        {"result file not HDF5", "-i garbage.vtkhdf -p pts.xyz",
         defaults + "(EE) [RANK 0]: 'garbage.vtkhdf' is not a result file of selvane: expected the HDF5 (.vtkhdf) "
                    "file that selvane writes, not a mesh, a legacy VTK or another file\n"},
        {"no points", "-i sphere.vtkhdf -p none.xyz",
         "(EE) [RANK 0]: Line 2: the points file announces 0 points; give the number of points and one 'x y z' line "
         "per point\n"},
        {"points file named like the output", "-i sphere.vtkhdf -p pts.csv",
         "(EE) The CSV file \"pts.csv\" would overwrite the points file; choose another name with --output\n"},
        {"output naming the points file", "-i sphere.vtkhdf -p pts.csv -o sub/../pts",
         "(EE) The CSV file \"sub/../pts.csv\" would overwrite the points file; choose another name with "
         "--output\n"},
        {"output naming the result file", "-i result.csv -p pts.xyz -o ./result",
         "(EE) The CSV file \"./result.csv\" would overwrite the result file; choose another name with --output\n"},
        {"CSV folder missing", "-i sphere.vtkhdf -p pts.xyz -o nowhere/field",
         "(EE) Cannot write the CSV file \"nowhere/field.csv\": cannot write into the folder \"nowhere\": No such "
         "file or directory\n"},
        {"density shorter than its space", "-i short.vtkhdf -p pts.xyz -s first.yaml -o short",
         "(EE) [RANK 0]: The result file holds 320 charge-density values; the space of order 1 on its grid has 960 "
         "DOFs\n"},
        {"settings without esProblem", "-i sphere.vtkhdf -p pts.xyz -s other.yaml",
         "(EE) [RANK 0]: Wrong YAML format in settings file\n"},
        {"points file unreadable", "-i sphere.vtkhdf -p folder.xyz",
         "(EE) Cannot read the points file \"folder.xyz\": it is a folder, not a file\n(EE) [RANK 0]: Failed to open "
         "xyz file: folder.xyz\n"},
        // Values that overflow.
        {"field not finite", "-i huge.vtkhdf -p pts.xyz -o huge",
         defaults + "(EE) [RANK 0]: The computed potential at point 1 is not finite (inf); values or coordinates too "
                    "large or too small for double precision cause this: scale the voltages, charges or mesh units "
                    "of the run, and the points with them\n"},
    };
    // All cases share this folder. That works because each run has to leave it as it was, which
    // the loop checks every time.
    Workspace w;
    selvane::test::writeUniformDensityResult(mesh, w.work / "sphere");
    selvane::test::writeUniformDensityResult(mesh, w.work / "first", 1);
    {
        // Radius 5: the potential inside is 5 times the density of 8e307.
        kalvo::grid::GridData large = mesh;
        // The first point, at 1.5, now lies inside the sphere, where the potential would be 5 *
        // 8e307 = 4e308, above the largest double of about 1.8e308. The stored charges are still
        // finite: the area of about 314 over 320 elements gives each roughly 0.98 times the
        // density.
        for (double& x : large.coordinates) x *= 5.0;
        selvane::test::writeUniformDensityResult(large, w.work / "huge", 0, 8e307);
    }
    // A valid result file under a CSV name, so that the output "./result" would land on the run's
    // own input.
    fs::copy_file(w.work / "sphere.vtkhdf", w.work / "result.csv");
    // One value per element, but announced as first order (three per element).
    fs::copy_file(w.work / "sphere.vtkhdf", w.work / "short.vtkhdf");
    // The file still holds 320 values, while a space with three DOFs per element asks for 3 * 320
    // = 960.
    selvane::test::setStoredOrder(w.work / "short.vtkhdf", 1);
    // With order 1 in the settings, short.vtkhdf passes the comparison of the orders and reaches
    // the check of the number of values.
    selvane::test::writeFile(w.work / "first.yaml", settingsText(1, 20));
    selvane::test::writeFile(w.work / "garbage.vtkhdf", "not a result file\n");
    selvane::test::writeFile(w.work / "pts.xyz", fourPoints);
    selvane::test::writeFile(w.work / "none.xyz", "# nothing to evaluate\n0\n");
    selvane::test::writeFile(w.work / "pts.csv", fourPoints);
    selvane::test::writeFile(w.work / "other.yaml", "something:\n  else: 1\n");
    // The folder has to exist for "sub/../pts.csv" to resolve to pts.csv in the file system.
    fs::create_directories(w.work / "sub");
    fs::create_directories(w.work / "folder.xyz");
    // Taken after the last input is made, since the listing must match exactly after each run.
    const std::vector<std::string> before = selvane::test::directoryEntries(w.work);
    const std::string resultBytes = selvane::test::readFile(w.work / "result.csv");
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = selvane::test::runPostProgram(w.work, c.arguments);
        // A crash would not pass as a handled failure: the shell reports a program ended by a
        // signal as 128 plus the signal number.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.stderrText);
        // Comparing the whole listing also catches a temporary file left behind, not just a
        // finished table.
        EXPECT_EQ(selvane::test::directoryEntries(w.work), before);
        EXPECT_EQ(selvane::test::readFile(w.work / "pts.csv"), fourPoints);
        EXPECT_EQ(selvane::test::readFile(w.work / "result.csv"), resultBytes);
        EXPECT_THAT(run.out, testing::Not(HasSubstr("NORMAL TERMINATION")));
    }
}

// The points file is refused as output even through another name for it.
TEST(PostProgram, PointsFileReachedThroughALinkIsRefused) {
    Workspace w;
    selvane::test::writeUniformDensityResult(selvane::test::readCase("sphere-tria6-coarse.mesh"), w.work / "sphere");
    selvane::test::writeFile(w.work / "pts.xyz", fourPoints);
    // The link's target is relative to the folder of the link, so link.csv leads to pts.xyz beside
    // it. The two paths differ as text; only a comparison of the files themselves finds the clash.
    fs::create_symlink("pts.xyz", w.work / "link.csv");
    const auto run = selvane::test::runPostProgram(w.work, "-i sphere.vtkhdf -p pts.xyz -o link");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "(EE) The CSV file \"link.csv\" would overwrite the points file; choose another name with "
                       "--output\n");
    // Writing through the link would have changed the points file, so its content is checked and
    // not just the message.
    EXPECT_EQ(selvane::test::readFile(w.work / "pts.xyz"), fourPoints);
}

// The input option is left out. The folder stays empty on purpose: pts.xyz does not exist either,
// yet the report has to come from the parser, before any file is looked at.
TEST(PostProgram, CommandLineFailuresAreTheParsersOwnReport) {
    Workspace w;
    const auto run = selvane::test::runPostProgram(w.work, "-p pts.xyz");
    EXPECT_EQ(run.exitCode, 1);
    // Both streams are joined, as the test does not fix which of them the parser writes to.
    EXPECT_THAT(run.out + run.err, HasSubstr("[CLI] "));
    EXPECT_TRUE(selvane::test::directoryEntries(w.work).empty());
}

} // namespace
