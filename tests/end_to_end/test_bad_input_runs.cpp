// Bad settings, unconverged solves, outputs over inputs and failing writes:
// each run ends with status 1 and its "(EE)" text, and leaves every file of
// its folder (inputs and earlier results) byte for byte as it was.
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/mesh_writer.hpp"
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace selvane::test;

// The coated sphere: conductor (tag 1) inside a shell of εr 2 (tags 1 and 2),
// air outside; its potential solve iterates.
const std::string coatedSettings = settingsText(R"(  domain:
    parts:
      - {name: core, id: 1, regionIds: [1]}
      - {name: shell, id: 2, regionIds: [1, 2]}
      - {name: air, id: 3, regionIds: [2]}
  dielectrics:
    - {partId: 2, epsR: 2.0, orientations: [-1, 1]}
    - {partId: 3, epsR: 1.0, orientations: [-1]}
  electrodes:
    - {partId: 1, voltage: 1.0}
  floatings: []
)");

// The mesh text with the region tag of its last `count` elements set to `tag`.
std::string retagged(const std::string& mesh, int count, int tag) {
    // Works on a copy and walks backwards from the end of the text, so changing the tag of one
    // element never shifts the places still to be searched, even if the new tag has more digits
    // than the old one. For the sphere mesh, whose last lines are its elements, retagged(mesh, 3,
    // 2) changes elements 320, 319 and 318 in that order.
    std::string text = mesh;
    std::size_t at = text.size();
    for (int k = 0; k < count; ++k) {
        // The search starts one character before the previous match, so each round finds an
        // earlier element, also when tag is 1 and the replaced text still matches. Only elements
        // with tag 1 are found. With fewer than count of them, rfind gives npos and the replace
        // below throws std::out_of_range instead of returning a half-changed mesh.
        at = text.rfind("Tria6 1 ", at - 1);
        // The 8 characters replaced are exactly the length of the searched text, including the
        // blank after the tag. That blank keeps a tag such as 12 from matching, and it is written
        // back so that the node numbers stay a separate word.
        text.replace(at, 8, "Tria6 " + std::to_string(tag) + " ");
    }
    return text;
}

// The sphere mesh with every coordinate multiplied by factor.
void writeScaledMesh(const fs::path& path, double factor) {
    // The mesh goes through the project's own reader and writer instead of being edited as text,
    // so the counts, tags and element nodes stay as they were and only the numbers in coordinates
    // change. All of them get the same factor, so the shape stays a sphere: it spans 2 units, and
    // a factor of 1e-60 gives the span of 2e-60 that the refusal quotes.
    kalvo::grid::GridData mesh;
    std::ifstream in(casesDir / "sphere-tria6-coarse.mesh");
    kalvo::grid::readMesh(mesh, in);
    for (double& x : mesh.coordinates) x *= factor;
    kalvo::grid::writeMesh(path, mesh);
}

// A points file for selvane.post: the count on the first line, then one point a line. The points
// start at x = 2 and go in steps of 0.01, so all lie outside the unit sphere. With n = 4 the text
// is "4", then x = 2.000000, 2.010000, 2.020000 and 2.030000, each with y = 0.5 and z = 0.
std::string pointsText(int n) {
    std::string text = std::to_string(n) + "\n";
    for (int k = 0; k < n; ++k) text += std::to_string(2.0 + 0.01 * k) + " 0.5 0\n";
    return text;
}

// One row of the table badRuns: what to run and what it must print. The members from whole on have
// defaults, so a row that compares the complete standard error can end after err. The initialisers
// go by position, so a new member belongs at the end, with a default, or every row has to change.
struct BadRun {
    const char* name;
    Program program;
    // Names in here are relative to the run folder that the test fills, so a row can only use
    // files which the test body creates there.
    std::vector<std::string> args;
    // The edits reach a run only when args name bad.yaml. Rows that use another settings file
    // leave this empty.
    std::vector<std::pair<std::string, std::string>> edits; // applied to the sphere settings of bad.yaml
    // An empty err together with whole = true demands that standard error stays empty. The rows
    // whose messages arrive on standard output are written that way and put the expected text in
    // out.
    std::string err;                                        // the whole standard error ...
    bool whole = true;                                      // ... or, when false, a part of it
    std::string setup = "";                                 // shell commands before the run
    // Used for messages with a middle that cannot be known beforehand, such as the residual of a
    // stopped solve or the name of a temporary file: err gives the text before it and errEnd the
    // text after it.
    std::string errEnd = "";                                // when not whole: how the standard error ends
    std::string out = "";                                   // a part of the standard output, when not empty
};

// The test log names a row by its name, not by its bytes.
void PrintTo(const BadRun& row, std::ostream* out) { *out << row.name; }

// Holds no state: each row fills a new RunFolder in the test body, so the rows do not depend on
// each other or on the order in which they run.
class BadInputRun : public ::testing::TestWithParam<BadRun> {};

// Every row gets the same set of files, including those it does not use, so a row is described by
// its arguments and edits alone. The program then runs through runRefused, and the body compares
// the standard error and, if the row asks for it, the standard output of the result. A file added
// here is seen by all rows, so its name must not collide with an output name that some row expects
// to be free or taken.
TEST_P(BadInputRun, StatusOneTheMessageAndEveryFileUnchanged) {
    const BadRun& c = GetParam();
    RunFolder folder;
    const std::string mesh = readText(casesDir / "sphere-tria6-coarse.mesh");
    writeText(folder / "s.mesh", mesh);
    // The last three elements get region tag 2, which no part in the sphere settings lists. The
    // row MeshTagInNoPart relies on this, while s.mesh keeps tag 1 throughout.
    writeText(folder / "tagged.mesh", retagged(mesh, 3, 2));
    fs::copy_file(casesDir / "coated-tria6-coarse.mesh", folder / "c.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "bad.yaml", edited(sphereSettings, c.edits));
    // The limit of 1000 iterations belongs to the post solver; the system solver has 300. Lowering
    // it to 1 lets the system solve finish and stops the later solve for the surface potential,
    // which is the one PotentialSolveStopsAtMaxIter expects to fail.
    writeText(folder / "coated.yaml", edited(coatedSettings, {{"maxIter: 1000", "maxIter: 1"}}));
    // The settings file carries the extension of a legacy result, so the output name "legacy"
    // leads to the very file the settings are read from.
    writeText(folder / "legacy.vtk", legacySettings());
    // The include has the extension of a result file for the same reason: the output name
    // "sub/../inc" becomes inc.vtkhdf, a file which the command line itself never names as an
    // input.
    writeText(folder / "main.yaml", "includes: [inc.vtkhdf]\n");
    writeText(folder / "inc.vtkhdf", sphereSettings);
    // The folder must exist for "sub/../inc" to lead back to the run folder, and it also serves
    // the rows that give a folder as the output name.
    fs::create_directory(folder / "sub");
    // The link targets are relative, so they resolve inside the run folder. The outputs "link" and
    // "mlink" then stand for s.yaml and s.mesh under other names, which a plain comparison of file
    // names would not notice.
    fs::create_symlink("s.yaml", folder / "link.vtkhdf");
    fs::create_symlink("s.mesh", folder / "mlink.vtkhdf");
    writeText(folder / "empty.yaml", "");
    writeText(folder / "other.yaml", "other: {numThreads: 4}\n");
    writeText(folder / "settings.csv", sphereSettings);
    // These two stand where the outputs "res" and "out" go. Their text is no valid result, only
    // something a run would visibly destroy if it opened its output before finding the fault.
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "out.csv", "an earlier csv");
    writeText(folder / "p.xyz", pointsText(4));
    // The table of 100 points is meant to outgrow the limit that CsvBeyondFileSizeLimit sets with
    // ulimit -f 8, so that the write itself fails after the values were computed.
    writeText(folder / "p100.xyz", pointsText(100));
    // Meshes whose results overflow or lose every digit.
    writeText(folder / "sub.yaml", sphereSettings);
    // A folder that has the name of the default result: run without -o, the solver derives
    // sub.vtkhdf from sub.yaml and finds this folder in its place.
    fs::create_directory(folder / "sub.vtkhdf");
    // The two meshes span 2e-60 and 2e-150, both far below the smallest accepted extent of 1e-12.
    // The first row also raises the voltage to 1e100, the largest value still allowed, so that the
    // extent and not the voltage is what gets refused.
    writeScaledMesh(folder / "small.mesh", 1e-60);
    writeScaledMesh(folder / "tiny.mesh", 1e-150);
    // Settings split over a main file and an include, with a key repeated
    // across the two, and with an include that names includes of its own.
    const std::size_t numericsAt = sphereSettings.find("  fem:");
    const std::string problemPart = sphereSettings.substr(0, numericsAt);
    const std::string numerics = sphereSettings.substr(numericsAt);
    writeText(folder / "top.yaml", "includes: [num.yaml]\n" + problemPart + "  numThreads: 2\n");
    writeText(folder / "num.yaml", numerics);
    writeText(folder / "loop.yaml", "includes: [back.yaml]\n" + problemPart);
    writeText(folder / "back.yaml", "includes: [loop.yaml]\n" + numerics);
    writeText(folder / "scalar.yaml", "just a word\n");
    // Only rows for selvane.post name this file, so the solver rows do without it.
    if (c.program == Program::Post) writeText(folder / "good.vtkhdf", sphereResultBytes());

    // The setup commands go before the program because a limit set by ulimit holds for the shell
    // that sets it and the processes it starts; set anywhere else it would not reach the program.
    const RunResult r = runRefused(folder, programPath(c.program), c.args, c.setup);
    if (c.whole) {
        EXPECT_EQ(r.err, c.err);
    } else {
        // Both ends of the message are checked and the text between them is left open. The whole
        // standard error is printed on failure, since neither check alone would show what the
        // program really said.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
    }
    // Only for rows that expect text on standard output. The search is for a part of it, because a
    // run may print its progress there before it fails.
    if (!c.out.empty()) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

// The arguments of most rows: the sphere with the edited settings, writing over the earlier
// res.vtkhdf. This list and the one below have to stand above badRuns, since the objects of one
// source file are initialised in the order of their definitions and the rows copy them.
const std::vector<std::string> solve{"-i", "s.mesh", "-s", "bad.yaml", "-o", "res"};
const std::vector<std::string> post{"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "bad.yaml", "-o", "out"};

// Builds the full line, so a row gives only what varies: outOfRange("fem.order", "20", "0 to 4")
// yields "(EE) [RANK 0]: Setting esProblem.fem.order = 20 is out of range; allowed values: 0 to
// 4". The value is the text as the program prints it, not as the settings write it: a voltage of
// 1e300 is reported as 1e+300.
std::string outOfRange(const std::string& key, const std::string& value, const std::string& allowed) {
    return "(EE) [RANK 0]: Setting esProblem." + key + " = " + value + " is out of range; allowed values: " + allowed +
           "\n";
}

// The same for reals that are nan or infinite. The settings write them in YAML as .nan, .inf and
// -.inf, while the message shows nan, inf and -inf, so the value passed here differs from the text
// in the edit.
std::string notFinite(const std::string& key, const std::string& value) {
    return "(EE) [RANK 0]: Setting esProblem." + key + " = " + value + " is not a finite number\n";
}

// The bem section has fmm and tree lines with the same values, so an edit of "degree: 8" alone
// ends up in bem.fmm.degree. The start of the following postProc line ties this text to the
// postEval section. Every replacement must end in "  postProc" as well, or the edit would remove
// that key.
const std::string postEvalFmm = "    fmm: {degree: 8, leafQuadratureOrder: 8}\n    tree: {adaptive: true, leafSize: 60}\n"
                                "  postProc";

// The rows follow the member order of BadRun: name, program, arguments, edits, expected standard
// error, then the optional members. A row should hold a single fault, as a run may stop at the
// first one it meets. UnknownKeysWarned is built differently on purpose: unknown keys alone do not
// fail a run, so it adds a nan tolerance to end with status 1 after both warnings. The rows with
// setup "ulimit -f" need a result larger than the limit, so shrinking the mesh or the points could
// let them pass through without a failing write.
const BadRun badRuns[] = {
    // Real settings that are not finite.
    {"NanVoltage", Program::Solver, solve, {{"voltage: 1.0", "voltage: .nan"}}, notFinite("electrodes[0].voltage", "nan")},
    {"InfiniteVoltage", Program::Solver, solve, {{"voltage: 1.0", "voltage: .inf"}},
     notFinite("electrodes[0].voltage", "inf")},
    {"NanEpsR", Program::Solver, solve, {{"epsR: 1.0", "epsR: .nan"}}, notFinite("dielectrics[0].epsR", "nan")},
    {"NanFloatingCharge", Program::Solver, solve, {{"floatings: []", "floatings:\n    - {partId: 1, charge: .nan}"}},
     notFinite("floatings[0].charge", "nan")},
    {"NanRtol", Program::Solver, solve, {{"rtol: 1e-8", "rtol: .nan"}}, notFinite("systemSolver.rtol", "nan")},
    {"MinusInfinitePostSolverAtol", Program::Solver, solve,
     {{"atol: 1e-20, maxIter: 1000", "atol: -.inf, maxIter: 1000"}}, notFinite("postSolver.atol", "-inf")},
    {"NanQuasiAdm", Program::Solver, solve, {{"quasiAdm: 1.0", "quasiAdm: .nan"}},
     notFinite("bem.quad.quasiAdm", "nan")},
    {"NanMinRelDist", Program::Solver, solve, {{"minRelDist: 1.0", "minRelDist: .nan"}},
     notFinite("postEval.quad.minRelDist", "nan")},
    // Solves that stop without converging.
    {"SystemSolveStopsAtMaxIter", Program::Solver, solve, {{"maxIter: 300", "maxIter: 2"}},
     "(EE) [RANK 0]: The system solve did not converge: stop reason 'diverged (maxIter)' after 2 iterations, residual ",
     false, "", "; raise esProblem.systemSolver.maxIter\n"},
    {"PotentialSolveStopsAtMaxIter", Program::Solver, {"-i", "c.mesh", "-s", "coated.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: The solve for the surface potential did not converge: stop reason 'diverged (maxIter)' after 1 "
     "iterations, residual ",
     false, "", "; raise esProblem.postSolver.maxIter\n"},
    // Outputs that are inputs, also through links and "..".
    {"LegacyResultOverSettings", Program::Solver, {"-i", "s.mesh", "-s", "legacy.vtk", "-o", "legacy"}, {},
     "(EE) The result file \"legacy.vtk\" would overwrite the settings file \"legacy.vtk\"; choose another name with "
     "--output\n"},
    {"ResultLinkedToSettings", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "link"}, {},
     "(EE) The result file \"link.vtkhdf\" would overwrite the settings file \"s.yaml\"; choose another name with "
     "--output\n"},
    {"ResultLinkedToMesh", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "mlink"}, {},
     "(EE) The result file \"mlink.vtkhdf\" would overwrite the mesh file \"s.mesh\"; choose another name with "
     "--output\n"},
    {"ResultOverIncludeThroughDotDot", Program::Solver, {"-i", "s.mesh", "-s", "main.yaml", "-o", "sub/../inc"}, {},
     "(EE) The result file \"sub/../inc.vtkhdf\" would overwrite the settings include file \"inc.vtkhdf\"; choose "
     "another name with --output\n"},
    {"PostCsvOverSettings", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "settings.csv", "-o", "settings"},
     {},
     "(EE) The CSV file \"settings.csv\" would overwrite the settings file \"settings.csv\"; choose another name with "
     "--output\n"},
    // Writes beyond a file-size limit fail, are reported and leave no temporary file.
    {"ResultBeyondFileSizeLimit", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: ", false, "ulimit -f 20;", ": File too large\n"},
    {"CsvBeyondFileSizeLimit", Program::Post, {"-i", "good.vtkhdf", "-p", "p100.xyz", "-s", "s.yaml", "-o", "out"}, {},
     "(EE) [RANK 0]: Cannot write file 'out.csv': File too large\n", true, "ulimit -f 8;"},
    // Settings files and keys.
    {"EmptySettings", Program::Solver, {"-i", "s.mesh", "-s", "empty.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: Settings file 'empty.yaml' holds no esProblem record (a map under the key 'esProblem')\n"},
    {"SettingsWithoutProblem", Program::Solver, {"-i", "s.mesh", "-s", "other.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: Settings file 'other.yaml' holds no esProblem record (a map under the key 'esProblem')\n"},
    {"UnknownKeysWarned", Program::Solver, solve,
     {{"numThreads: 4", "numThreads: 4\n  fooBar: 1"},
      {"voltage: 1.0}", "voltage: 1.0, colour: red}"},
      {"rtol: 1e-8", "rtol: .nan"}},
     "(WW) unknown key 'esProblem.electrodes[0].colour' ignored\n(WW) unknown key 'esProblem.fooBar' ignored\n" +
         notFinite("systemSolver.rtol", "nan")},
    // Region tags of the parts and of the mesh.
    {"MeshTagInNoPart", Program::Solver, {"-i", "tagged.mesh", "-s", "s.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: The mesh has elements with region tag 2 that no part lists; add it to the regionIds of a part in "
     "esProblem.domain.parts\n"},
    {"PartTagNotInMesh", Program::Solver, solve, {{"id: 1, regionIds: [1]", "id: 1, regionIds: [7]"}},
     "(EE) [RANK 0]: Region tag 7 (esProblem.domain.parts[0].regionIds[0] of part 'sphere') is not in the mesh, whose "
     "surface elements have the region tags 1\n"},
    // Thread counts.
    {"TooManyThreads", Program::Solver, solve, {{"numThreads: 4", "numThreads: 1000000000"}},
     outOfRange("numThreads", "1000000000", "0 to 4096 (0: one per core)")},
    {"NegativeThreads", Program::Solver, solve, {{"numThreads: 4", "numThreads: -1"}},
     outOfRange("numThreads", "-1", "0 to 4096 (0: one per core)")},
    {"HugeThreads", Program::Solver, solve, {{"numThreads: 4", "numThreads: 1000000000000"}},
     outOfRange("numThreads", "1000000000000", "0 to 4096 (0: one per core)")},
    // Orders, degrees, levels and counts beyond what the tables and expansions hold.
    {"PostEvalQuadOrder", Program::Solver, solve, {{"order: 5, minRelDist", "order: 1000, minRelDist"}},
     outOfRange("postEval.quad.order", "1000", "1 to 19")},
    {"PostEvalLeafQuadratureOrder", Program::Solver, solve,
     {{postEvalFmm, "    fmm: {degree: 8, leafQuadratureOrder: 1000000000}\n    tree: {adaptive: true, leafSize: 60}\n"
                    "  postProc"}},
     outOfRange("postEval.fmm.leafQuadratureOrder", "1000000000", "1 to 19")},
    {"FemOrder", Program::Solver, solve, {{"order: 0, quadOrder: 5", "order: 20, quadOrder: 5"}},
     outOfRange("fem.order", "20", "0 to 4")},
    {"FemQuadOrder", Program::Solver, solve, {{"order: 0, quadOrder: 5", "order: 0, quadOrder: 40"}},
     outOfRange("fem.quadOrder", "40", "1 to 19")},
    {"RegularOrder", Program::Solver, solve, {{"regular: 5", "regular: 0"}}, outOfRange("bem.quad.regular", "0", "1 to 19")},
    {"SingularXi", Program::Solver, solve, {{"singularXi: 8", "singularXi: 1000"}},
     outOfRange("bem.quad.singularXi", "1000", "1 to 40")},
    {"SingularEta", Program::Solver, solve, {{"singularEta: 8", "singularEta: 21"}},
     outOfRange("bem.quad.singularEta", "21", "1 to 20")},
    {"QuasiMaxLevel", Program::Solver, solve, {{"quasiMaxLevel: 3", "quasiMaxLevel: 64"}},
     outOfRange("bem.quad.quasiMaxLevel", "64", "0 to 31")},
    {"FmmDegree", Program::Solver, solve, {{"degree: 8", "degree: 1000"}}, outOfRange("bem.fmm.degree", "1000", "3 to 40")},
    {"TreeMaxLevel", Program::Solver, solve, {{"tree: {adaptive: true, leafSize: 60}", "tree: {adaptive: false, maxLevel: 30}"}},
     outOfRange("bem.tree.maxLevel", "30", "0 to 21")},
    {"LeafSizeZero", Program::Solver, solve, {{"tree: {adaptive: true, leafSize: 60}", "tree: {adaptive: true, leafSize: 0}"}},
     outOfRange("bem.tree.leafSize", "0", "1 or more")},
    {"GmresRestart", Program::Solver, solve, {{"restart: 100", "restart: 100000"}},
     outOfRange("systemSolver.restart", "100000", "1 to 1000")},
    {"PostRunNanVoltage", Program::Post, post, {{"voltage: 1.0", "voltage: .nan"}},
     notFinite("electrodes[0].voltage", "nan")},
    {"PostRunQuadOrder", Program::Post, post, {{"order: 5, minRelDist", "order: 1000, minRelDist"}},
     outOfRange("postEval.quad.order", "1000", "1 to 19")},
    // Results that are not finite: loads beyond the range, overflowing forces, a solve that lost every digit.
    {"HugeVoltage", Program::Solver, solve, {{"voltage: 1.0", "voltage: 1e300"}},
     outOfRange("electrodes[0].voltage", "1e+300", "-1e100 to 1e100")},
    {"HugeFloatingCharge", Program::Solver, solve, {{"floatings: []", "floatings:\n    - {partId: 1, charge: -1e101}"}},
     outOfRange("floatings[0].charge", "-1e+101", "-1e100 to 1e100")},
    // Meshes so small that forces would overflow or the solve lose every digit are refused before any work.
    {"MeshExtentBelowTheResolvedRange", Program::Solver, {"-i", "small.mesh", "-s", "bad.yaml", "-o", "res"},
     {{"voltage: 1.0", "voltage: 1e100"}},
     "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 2e-60 (the largest side of their "
     "bounding box); results are computed for extents from 1e-12 to 1e+08: give the coordinates in other units\n"},
    {"SolveLosesEveryDigitOnTinyMesh", Program::Solver, {"-i", "tiny.mesh", "-s", "s.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: The nodes of the mesh's triangles and quadrilaterals span 2e-150 (the largest side of their "
     "bounding box); results are computed for extents from 1e-12 to 1e+08: give the coordinates in other units\n"},
    // Output names that are folders, and folders that cannot take the output.
    {"OutputNameEndsInSeparator", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "sub/"}, {},
     "(EE) The output name \"sub/\" is a folder, not a file name; name the file, for example \"sub/result\"\n"},
    {"OutputNameDot", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "."}, {},
     "(EE) The output name \".\" is a folder, not a file name; name the file, for example \"./result\"\n"},
    {"OutputNameIsAFolder", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "sub"}, {},
     "(EE) The output name \"sub\" is a folder, not a file name; name the file, for example \"sub/result\"\n"},
    {"OutputFolderIsAFile", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", "s.mesh/res"}, {},
     "(EE) Output location \"s.mesh/res.vtkhdf\" is not writable\n(EE) Cannot write into the folder \"s.mesh\": Not "
     "a directory\n"},
    {"DefaultResultIsAFolder", Program::Solver, {"-i", "s.mesh", "-s", "sub.yaml"}, {},
     "(EE) Output location \"sub.vtkhdf\" is not writable\n(EE) \"sub.vtkhdf\" is a folder; choose another name with "
     "--output\n"},
    {"PostOutputNameEndsInSeparator", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-o", "sub/"}, {},
     "(EE) The output name \"sub/\" is a folder, not a file name; name the file, for example \"sub/field\"\n"},
    {"PostOutputNameDotDot", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-o", "sub/.."}, {},
     "(EE) The output name \"sub/..\" is a folder, not a file name; name the file, for example \"sub/../field\"\n"},
    {"PostOutputFolderMissing", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-o", "missing/out"}, {},
     "(EE) Cannot write the CSV file \"missing/out.csv\": cannot write into the folder \"missing\": No such file or "
     "directory\n"},
    {"LegacyResultBeyondFileSizeLimit", Program::Solver, solve,
     {{"vtk: false", "vtk: true"}, {"vtkhdf: {active: true}", "vtkhdf: {active: false}"}},
     "(EE) [RANK 0]: Cannot write file 'res.vtk.", false, "ulimit -f 20;", ".tmp': File too large\n"},
    {"PostOutputFolderIsAFile", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-o", "p.xyz/out"}, {},
     "(EE) Cannot write the CSV file \"p.xyz/out.csv\": cannot write into the folder \"p.xyz\": Not a directory\n"},
    // Settings values of the wrong kind, repeated keys, includes, part IDs and conductors.
    {"NegativeMaxIter", Program::Solver, solve, {{"maxIter: 300", "maxIter: -1"}},
     outOfRange("systemSolver.maxIter", "-1", "0 or more")},
    {"NegativeOutputFrequency", Program::Solver, solve, {{"vtk: false", "vtk: false\n    outputFrequency: -2"}},
     outOfRange("postProc.outputFrequency", "-2", "0 or more")},
    {"NegativePartId", Program::Solver, solve, {{"id: 2, regionIds", "id: -2, regionIds"}},
     outOfRange("domain.parts[1].id", "-2", "0 or more")},
    {"HugeMaxIter", Program::Solver, solve, {{"maxIter: 300", "maxIter: 99999999999999999999"}},
     outOfRange("systemSolver.maxIter", "99999999999999999999", "0 or more")},
    {"WordInRegionIds", Program::Solver, solve, {{"regionIds: [1]}", "regionIds: [1, one]}"}},
     "(EE) [RANK 0]: Setting esProblem.domain.parts[0].regionIds[1] = one is not an integer; allowed values: 0 or "
     "more ('bad.yaml', line 4)\n"},
    {"FractionalPartId", Program::Solver, solve, {{"partId: 1, voltage", "partId: 1.5, voltage"}},
     "(EE) [RANK 0]: Setting esProblem.electrodes[0].partId = 1.5 is not an integer; allowed values: 0 or more "
     "('bad.yaml', line 9)\n"},
    {"FractionalLeafSize", Program::Solver, solve, {{"leafSize: 60}", "leafSize: 1e2}"}},
     "(EE) [RANK 0]: Setting esProblem.bem.tree.leafSize = 1e2 is not an integer; allowed values: 1 or more "
     "('bad.yaml', line 15)\n"},
    {"WordForRtol", Program::Solver, solve, {{"rtol: 1e-8", "rtol: small"}},
     "(EE) [RANK 0]: Setting esProblem.systemSolver.rtol = small is not a number ('bad.yaml', line 23)\n"},
    {"ListForRtol", Program::Solver, solve, {{"rtol: 1e-8", "rtol: [1e-8]"}},
     "(EE) [RANK 0]: Setting esProblem.systemSolver.rtol is a list, not a number ('bad.yaml', line 23)\n"},
    {"MapForRtol", Program::Solver, solve, {{"rtol: 1e-8", "rtol: {value: 1e-8}"}},
     "(EE) [RANK 0]: Setting esProblem.systemSolver.rtol is a map, not a number ('bad.yaml', line 23)\n"},
    {"EmptyVoltage", Program::Solver, solve, {{"voltage: 1.0", "voltage: "}},
     "(EE) [RANK 0]: Setting esProblem.electrodes[0].voltage is empty, not a number ('bad.yaml', line 9)\n"},
    {"WordForFlag", Program::Solver, solve, {{"vtk: false", "vtk: maybe"}},
     "(EE) [RANK 0]: Setting esProblem.postProc.vtk = maybe is not true or false ('bad.yaml', line 21)\n"},
    {"MapForName", Program::Solver, solve, {{"name: sphere", "name: {first: sphere}"}},
     "(EE) [RANK 0]: Setting esProblem.domain.parts[0].name is a map, not a text ('bad.yaml', line 4)\n"},
    {"ScalarForSection", Program::Solver, solve, {{"postProc:", "postProc: none\n  unusedPostProc:"}},
     "(EE) [RANK 0]: Setting esProblem.postProc = none is not a map ('bad.yaml', line 20)\n"},
    {"PostRunWordForRtol", Program::Post, post, {{"rtol: 1e-8", "rtol: small"}},
     "(EE) [RANK 0]: Setting esProblem.systemSolver.rtol = small is not a number ('bad.yaml', line 23)\n"},
    {"SolverTypeUnknown", Program::Solver, solve, {{"type: GMRES", "type: gmres"}},
     "(EE) [RANK 0]: Setting esProblem.systemSolver.type = gmres is not allowed; allowed values: UMFPACK, CHOLMOD, "
     "CG, GMRES, MINRES, BICGStab, BoomerAMG ('bad.yaml', line 23)\n"},
    {"PostSolverTypeUnknown", Program::Solver, solve, {{"type: CG", "type: cg"}},
     "(EE) [RANK 0]: Setting esProblem.postSolver.type = cg is not allowed; allowed values: UMFPACK, CHOLMOD, CG, "
     "GMRES, MINRES, BICGStab, BoomerAMG ('bad.yaml', line 24)\n"},
    {"OrientationTwo", Program::Solver, solve, {{"orientations: [-1]", "orientations: [2]"}}, "", true, "", "",
     "\n(EE) Setting esProblem.dielectrics[0].orientations[0] = 2 is out of range; allowed values: -1, 0, 1\n(EE) "
     "Unknown exception\n(EE) when trying to read \"dielectrics\"\n"},
    {"FmmDegreeTwo", Program::Solver, solve, {{"degree: 8", "degree: 2"}}, "", true, "", "",
     "\n(EE) Setting esProblem.bem.fmm.degree = 2 is out of range; allowed values: 3 to 40\n(EE) Unknown "
     "exception\n(EE) when trying to read \"fmm\"\n"},
    {"PostEvalFmmDegreeZero", Program::Post, post,
     {{postEvalFmm, "    fmm: {degree: 0, leafQuadratureOrder: 8}\n    tree: {adaptive: true, leafSize: 60}\n"
                    "  postProc"}},
     "", true, "", "",
     "\n(EE) Setting esProblem.postEval.fmm.degree = 0 is out of range; allowed values: 3 to 40\n(EE) Unknown "
     "exception\n(EE) when trying to read \"fmm\"\n"},
    {"PlacementTypeUnknown", Program::Solver, solve,
     {{"  dielectrics:", "    placements:\n      - {type: Scaling, partIDs: [1], factors: [1, 1, 1], center: [0, 0, "
                         "0]}\n  dielectrics:"}},
     "", true, "", "",
     "\n(EE) Setting esProblem.domain.placements[0].type = Scaling is not a placement type; allowed values: scaling, "
     "translation, rotation, affine ('bad.yaml', line 7)\n(EE) Unknown exception\n(EE) when trying to read "
     "\"placements\"\n"},
    {"RepeatedKey", Program::Solver, solve, {{"  numThreads: 4", "  numThreads: 4\n  fem: {order: 1, quadOrder: 5}"}},
     "(EE) [RANK 0]: The key 'fem' is given twice in the map esProblem: 'bad.yaml', line 11 and 'bad.yaml', line 26; "
     "remove one of them\n"},
    {"RepeatedKeyInFlowMap", Program::Solver, solve, {{"rtol: 1e-8", "rtol: 1e-8, rtol: 1e-3"}},
     "(EE) [RANK 0]: The key 'rtol' is given twice in the map esProblem.systemSolver: 'bad.yaml', line 23 and "
     "'bad.yaml', line 23; remove one of them\n"},
    {"RepeatedKeyAcrossInclude", Program::Solver, {"-i", "s.mesh", "-s", "top.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: The key 'numThreads' is given twice in the map esProblem: 'top.yaml', line 12 and 'num.yaml', "
     "line 15; remove one of them\n"},
    {"PostRunRepeatedKeyAcrossInclude", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "top.yaml", "-o", "out"},
     {},
     "(EE) [RANK 0]: The key 'numThreads' is given twice in the map esProblem: 'top.yaml', line 12 and 'num.yaml', "
     "line 15; remove one of them\n"},
    {"IncludeLoop", Program::Solver, {"-i", "s.mesh", "-s", "loop.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: Settings file 'back.yaml', line 2, column 3: end of map not found; 'back.yaml' line 1 starts an "
     "includes list of its own, which is not read: list every file in the includes of 'loop.yaml'\n"},
    {"ScalarSettings", Program::Solver, {"-i", "s.mesh", "-s", "scalar.yaml", "-o", "res"}, {},
     "(EE) [RANK 0]: Settings file 'scalar.yaml' holds no esProblem record (a map under the key 'esProblem')\n"},
    {"NoConductor", Program::Solver, solve, {{"electrodes:\n    - {partId: 1, voltage: 1.0}", "electrodes: []"}},
     "(EE) [RANK 0]: The problem has no conductor: esProblem.electrodes and esProblem.floatings are both empty; give "
     "an electrode (a part at a voltage) or a floating conductor (a part with a charge)\n"},
    {"ElectrodeOfNoPart", Program::Solver, solve, {{"partId: 1, voltage", "partId: 4294967297, voltage"}},
     "(EE) [RANK 0]: Setting esProblem.electrodes[0].partId = 4294967297 is not the id of a part; allowed values: 1, "
     "2 (the ids in esProblem.domain.parts)\n"},
    {"DielectricOfNoPart", Program::Solver, solve, {{"partId: 2, epsR", "partId: 7, epsR"}},
     "(EE) [RANK 0]: Setting esProblem.dielectrics[0].partId = 7 is not the id of a part; allowed values: 1, 2 (the "
     "ids in esProblem.domain.parts)\n"},
    {"FloatingOfNoPart", Program::Solver, solve, {{"floatings: []", "floatings:\n    - {partId: 3, charge: 1.0}"}},
     "(EE) [RANK 0]: Setting esProblem.floatings[0].partId = 3 is not the id of a part; allowed values: 1, 2 (the ids "
     "in esProblem.domain.parts)\n"},
    {"PartNameWithControls", Program::Solver, solve,
     {{"name: sphere, id: 1, regionIds: [1]", "name: \"sp\\e[31mhere\\r\", id: 1, regionIds: [7]"}},
     "(EE) [RANK 0]: Region tag 7 (esProblem.domain.parts[0].regionIds[0] of part 'sp\\x1B[31mhere\\x0D') is not in "
     "the mesh, whose surface elements have the region tags 1\n"},
    {"QuasiAdmHuge", Program::Solver, solve, {{"quasiAdm: 1.0", "quasiAdm: 1e300"}},
     "(EE) [RANK 0]: Setting esProblem.bem.quad.quasiAdm = 1e+300 is out of range; allowed values: at most 5 (0 or "
     "less: no subdivision)\n"},
    {"QuasiAdmAboveBound", Program::Solver, solve, {{"quasiAdm: 1.0", "quasiAdm: 5.5"}},
     "(EE) [RANK 0]: Setting esProblem.bem.quad.quasiAdm = 5.5 is out of range; allowed values: at most 5 (0 or "
     "less: no subdivision)\n"},
    {"PostRunMinRelDistHuge", Program::Post, post, {{"minRelDist: 1.0", "minRelDist: 1e300"}},
     "(EE) [RANK 0]: Setting esProblem.postEval.quad.minRelDist = 1e+300 is out of range; allowed values: at most 16 "
     "(0 or less: no subdivision)\n"},
    {"ZeroTolerancesFailAtMaxIter", Program::Solver, solve,
     {{"rtol: 1e-8, atol: 1e-20, maxIter: 300", "rtol: 0, atol: 0, maxIter: 150"}},
     "(EE) [RANK 0]: The system solve did not converge: stop reason 'diverged (maxIter)' after 150 iterations, "
     "residual ",
     false, "", "; raise esProblem.systemSolver.maxIter\n"},
};

// Makes one test of each row, with the suffix that RowName returns. GoogleTest requires these
// suffixes to be unique within the suite and made of letters and digits, so a row's name must not
// repeat or contain blanks.
INSTANTIATE_TEST_SUITE_P(BadInput, BadInputRun, ::testing::ValuesIn(badRuns), RowName{});

// Runs the programs as the user nobody, for whom permissions hold (they do
// not for the superuser). The checkout may sit in a folder that nobody cannot
// read, so the programs, and the suppression files the sanitizer options
// name, are copied to a folder beside the run folder first.
class AsUserNobody {
public:
    // Makes everything ready that the two public methods use: a folder open to all users, copies
    // of the programs and suppression files in it, and the rewritten sanitizer options. The folder
    // lies beside the run folder and not inside it, so a snapshot of the run folder does not
    // include the copies. Any file operation that fails here throws, which ends the test as failed
    // rather than skipped.
    explicit AsUserNobody(const RunFolder& folder) : folder_(folder), dir_(folder.path().parent_path() / "nobody") {
        fs::create_directory(dir_);
        // Sets the mode to exactly 0755, whatever umask the test was started with. Others need the
        // execute bit to reach the files inside, not only the read bit to list them.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // The programs go first because unreachable() takes the first two entries of readable_ as
        // the files that must also be executable.
        for (const char* program : {SELVANE_PROGRAM, SELVANE_POST_PROGRAM}) readable_.push_back(copied_(program));
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            // A variable that is not set is left out altogether; building a string from a null
            // pointer would be undefined behaviour.
            if (value == nullptr) continue;
            // Options are separated by colons; a suppression file is one of them.
            std::string options, option;
            std::istringstream in(value);
            // Takes the value apart at the colons, swaps the path of a suppression file for that
            // of its copy and joins the pieces again. For example
            // "halt_on_error=1:suppressions=/src/a.supp" becomes "halt_on_error=1:suppressions="
            // followed by the path of a.supp in the new folder. All other options pass through as
            // they are.
            while (std::getline(in, option, ':')) {
                const std::string key = "suppressions=";
                if (option.rfind(key, 0) == 0) {
                    // The copy is added to readable_ as well, so unreachable() also tests that
                    // nobody can read it.
                    readable_.push_back(copied_(option.substr(key.size())));
                    option = key + readable_.back().string();
                }
                options += (options.empty() ? "" : ":") + option;
            }
            // Collects assignments of the form NAME='value', each followed by a blank so that
            // several can stand in a row before a command. The quotes keep a value with blanks in
            // one piece for the shell.
            environment_ += std::string(name) + "='" + options + "' ";
        }
    }

    // Why nobody cannot run the copied programs here, or nothing.
    std::string unreachable() const {
        // Checked first, since the test below is itself run through setpriv and would fail without
        // telling the reason.
        if (!fs::exists(setpriv_)) return setpriv_ + " is not installed";
        // Builds a single shell test, to be run as nobody: the current folder must be readable and
        // searchable, every copied file readable, and both programs executable. Asking the system
        // as that user also covers closed folders higher up in the path, which the modes of the
        // files themselves would not show.
        std::string test = "test -r . -a -x .";
        for (const fs::path& path : readable_) test += " -a -r '" + path.string() + "'";
        test += " -a -x '" + readable_.front().string() + "' -a -x '" + readable_[1].string() + "'";
        // Uses the same user change as run(), so status 0 here means that the later runs start
        // under conditions that were really tried.
        if (folder_.runProgram(setpriv_, withUser_({"/bin/sh", "-c", test})).status == 0) return "";
        return "the user nobody cannot reach " + dir_.string() + " or the run folder (check the permissions of " +
               fs::temp_directory_path().string() + ")";
    }

    // Runs the copy of the program, found by its file name in the new folder, and passes the
    // arguments on unchanged. The rewritten sanitizer options go along, as the inherited ones may
    // name files that nobody cannot read.
    RunResult run(const std::string& program, const std::vector<std::string>& args) const {
        std::vector<std::string> command{(dir_ / fs::path(program).filename()).string()};
        command.insert(command.end(), args.begin(), args.end());
        return folder_.runProgram(setpriv_, withUser_(command), environment_);
    }

private:
    // A copy in the folder that nobody may read (and run, for a program).
    fs::path copied_(const fs::path& from) const {
        const fs::path to = dir_ / from.filename();
        // Overwriting is allowed because several sanitizer variables may name the same suppression
        // file, which is then copied once for each; without the option the second copy would
        // throw.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        // Adds read permission and leaves the other bits alone, so a program keeps its execute
        // bits. Setting the mode outright would take them away.
        fs::permissions(to, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::add);
        return to;
    }
    // Puts the options for setpriv before the command. The numeric id 65534 needs no lookup of a
    // user name. The supplementary groups are dropped too, because otherwise the process would
    // keep those of the superuser and might be let in through one of them; setpriv also asks for a
    // choice about them when the group changes.
    static std::vector<std::string> withUser_(std::vector<std::string> command) {
        command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        return command;
    }

    const std::string setpriv_ = "/usr/bin/setpriv";
    // Only a reference, so the RunFolder has to outlive this object. The test below declares its
    // folder first and therefore destroys it last.
    const RunFolder& folder_;
    fs::path dir_;
    std::vector<fs::path> readable_; // the two programs first
    // Empty when none of the four sanitizer variables is set, and the programs then run without
    // additional assignments.
    std::string environment_;
};

// A folder that may not be written: refused before any work, with the
// system's reason, in both programs. The superuser may write anywhere, so it
// runs the programs as the user nobody.
TEST(ReadOnlyOutputFolder, IsRefusedBeforeAnyWorkWithTheReason) {
    // All inputs are written before the folder is closed and the snapshot taken, so any later
    // difference comes from the programs. The inputs are valid, which leaves the closed output
    // folder as the only reason to refuse.
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "p.xyz", pointsText(4));
    writeText(folder / "good.vtkhdf", sphereResultBytes());
    fs::create_directory(folder / "ro");
    // Mode 0555: everyone may list and enter the folder, but nobody may create a file in it, not
    // even its owner. The check for an existing folder therefore succeeds and only the one for
    // writing fails.
    fs::permissions(folder / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Stays null for an ordinary user, and the lambda below takes that as the sign to run the
    // programs directly.
    std::unique_ptr<AsUserNobody> nobody;
    if (::geteuid() == 0) {
        nobody = std::make_unique<AsUserNobody>(folder);
        // A machine without setpriv, or with a temporary folder closed to other users, says
        // nothing about the programs, so the test is skipped with the reason instead of failing.
        // GTEST_SKIP returns from the test at once.
        if (const std::string why = nobody->unreachable(); !why.empty()) GTEST_SKIP() << why;
    }
    const auto run = [&](const std::string& program, std::vector<std::string> args) {
        return nobody ? nobody->run(program, args) : folder.runProgram(program, args);
    };
    const auto before = snapshot(folder);
    const RunResult solve = run(SELVANE_PROGRAM, {"-i", "s.mesh", "-s", "s.yaml", "-o", "ro/res"});
    EXPECT_EQ(solve.status, 1);
    EXPECT_EQ(solve.err, "(EE) Output location \"ro/res.vtkhdf\" is not writable\n(EE) Cannot write into the folder "
                         "\"ro\": Permission denied\n");
    // Nothing on standard output either: the refusal comes before the solver reports any step of
    // its work.
    EXPECT_EQ(solve.out, "");
    const RunResult post =
        run(SELVANE_POST_PROGRAM, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "s.yaml", "-o", "ro/field"});
    EXPECT_EQ(post.status, 1);
    EXPECT_EQ(post.err, "(EE) Cannot write the CSV file \"ro/field.csv\": cannot write into the folder \"ro\": "
                        "Permission denied\n");
    // One comparison covers both runs, as neither may leave anything behind, not even a temporary
    // file in the closed folder or beside the inputs.
    EXPECT_EQ(snapshot(folder), before);
}

// The numeric datasets of a result file with their bytes, by path; the file's
// attributes (its creation time among them) are left out.
std::map<std::string, std::string> arraysOf(const fs::path& path) {
    std::map<std::string, std::string> arrays;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0) << path;
    // An EXPECT does not leave the function, and an ASSERT cannot be used in one that returns a
    // value, so the return is written out. The caller then gets an empty map, which it has to
    // treat as a failure.
    if (file < 0) return arrays;
    // Visits every object of the file and calls the function below for each. The names are
    // relative to the root and have no leading slash, for example "VTKHDF/Points". HDF5 takes a
    // plain C function here, so the lambda captures nothing and receives the map through the
    // untyped pointer given as the last argument.
    H5Ovisit(
        file, H5_INDEX_NAME, H5_ITER_INC,
        [](hid_t root, const char* name, const H5O_info_t* info, void* data) -> herr_t {
            // Groups are passed over; returning 0 tells HDF5 to go on with the walk, whereas a
            // positive value would end it early.
            if (info->type != H5O_TYPE_DATASET) return 0;
            auto& out = *static_cast<std::map<std::string, std::string>*>(data);
            const hid_t dataset = H5Dopen2(root, name, H5P_DEFAULT);
            const hid_t type = H5Dget_type(dataset);
            const H5T_class_t kind = H5Tget_class(type);
            // Only integers and reals are read as bytes. Strings of variable length would be read
            // as pointers, which differ from run to run even for equal contents.
            if (kind == H5T_INTEGER || kind == H5T_FLOAT) {
                // Reads into the types of this machine, so the comparison is about values and does
                // not depend on the byte order in which the file stores them.
                const hid_t native = H5Tget_native_type(type, H5T_DIR_ASCEND);
                const hid_t space = H5Dget_space(dataset);
                // Room for all values in one block: the points of the sphere, 642 by 3 reals of 4
                // bytes, take 1926 * 4 = 7704 bytes. A std::string holds them well, since it may
                // contain zero bytes and compares by length and content.
                std::string bytes(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)) * H5Tget_size(native),
                                  '\0');
                if (!bytes.empty()) H5Dread(dataset, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
                out[name] = bytes;
                H5Sclose(space);
                H5Tclose(native);
            } else {
                // The dataset stays in the map under a fixed text, so it counts when the names are
                // compared although its contents are not.
                out[name] = "<not numeric>";
            }
            // Every handle opened in a visit is closed in it. HDF5 keeps a file open as long as
            // objects of it are, even after H5Fclose.
            H5Tclose(type);
            H5Dclose(dataset);
            return 0;
        },
        &arrays);
    H5Fclose(file);
    return arrays;
}

// An unknown key is only a warning: the run completes with the same result,
// and the keys that the records read without the schema listing them (a
// comment, the post solver, the minimal distance) are no unknown keys.
TEST(UnknownKeys, AreWarnedAboutAndTheRunCompletes) {
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    // The first edit adds one key that is read without being in the schema and one that is
    // unknown, both directly under esProblem; the second adds an unknown key deeper down, to show
    // that the warning gives the full path.
    writeText(folder / "s.yaml", edited(sphereSettings, {{"numThreads: 4", "numThreads: 4\n  comment: known\n  fooBar: 1"},
                                                         {"minRelDist: 1.0", "minRelDist: 1.0, colour: red"}}));
    const RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", "res"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The complete text is compared, so a warning about "comment", or about minRelDist next to the
    // unknown colour, would fail the test.
    EXPECT_EQ(r.err, "(WW) unknown key 'esProblem.postEval.quad.colour' ignored\n"
                     "(WW) unknown key 'esProblem.fooBar' ignored\n");
    // The reference is the result for the unedited sphere settings. It is written to a file first,
    // because arraysOf reads from a path.
    writeText(folder / "good.vtkhdf", sphereResultBytes());
    const std::map<std::string, std::string> arrays = arraysOf(folder / "res.vtkhdf");
    const std::map<std::string, std::string> expected = arraysOf(folder / "good.vtkhdf");
    // Without this check a reference that could not be read would give an empty map, and the loop
    // below would pass without comparing anything.
    EXPECT_FALSE(expected.empty());
    // Equal sizes, together with every expected name being found in the loop, mean that both files
    // hold the same datasets and the new one has none in addition.
    EXPECT_EQ(arrays.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto found = arrays.find(name);
        // The values must agree bit for bit, not within a tolerance, so the solver has to give the
        // same result in repeated runs with 4 threads. The lookup is tested before its content is
        // used, and EXPECT_TRUE keeps the raw bytes out of the log, where EXPECT_EQ would print
        // them.
        EXPECT_TRUE(found != arrays.end() && found->second == bytes) << name << " differs";
    }
}

} // namespace
