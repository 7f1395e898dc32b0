// Settings values, roles of parts and command lines that cannot give the
// result asked for: each run ends with status 1 and says what to change, and
// leaves every file of its folder (inputs and earlier results) byte for byte
// as it was. Names cut at a blank are warned about.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace selvane::test;

// One run that must be refused. Rows are filled by position, so a new member belongs at the end,
// with a default, or every table below has to change with it.
struct Row {
    const char* name;
    Program program;
    // The arguments after the program itself, whose path comes from programPath. File names are
    // those fillFolder creates, relative to the run's folder.
    std::vector<std::string> args;
    // Each pair is the text to find and the text that takes its place. Rows about command lines
    // leave the list empty.
    std::vector<std::pair<std::string, std::string>> edits; // applied to the sphere settings of bad.yaml
    std::string err;                                        // the whole standard error
};

// GoogleTest finds this function through the namespace of Row, so the two must stay together.
// Without it, a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The folder of a run: the sphere's mesh, settings and result, points, and
// response files.
void fillFolder(const RunFolder& folder, const Row& row) {
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    // The full name exists, so a run given "a b.mesh" can only fail because the name is cut. For
    // the same reason nothing in this folder may be called "a".
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "a b.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    // Only this copy takes the edits of the row; s.yaml stays usable for the rows whose fault lies
    // in the command line.
    writeText(folder / "bad.yaml", edited(sphereSettings, row.edits));
    // The first line is the number of points, then one point per line.
    writeText(folder / "p.xyz", "2\n2 0 0\n0 3 0\n");
    writeText(folder / "a b.xyz", "2\n2 0 0\n0 3 0\n");
    // This is the name a solver run with "-o res" would write, as out.csv below is for a post run
    // with "-o out". The text need not be a real result: a program that opened, emptied or deleted
    // its output before checking its input would change it and fail the row.
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "out.csv", "an earlier csv");
    // Together with o.txt this gives all three options of a solver run, so the row with two
    // response files is refused for how they are given and not for an option that is in neither.
    writeText(folder / "r.txt", "i s.mesh\ns s.yaml\n");
    writeText(folder / "o.txt", "o res\n");
    writeText(folder / "dashes.txt", "-i s.mesh\n-s s.yaml\n-o res\n");
    // The NUL is added as a char because a string built from a literal would end at a NUL inside
    // it. The third line of the file is then "o r", NUL, "s", and the "s" behind the NUL must show
    // up in the message.
    writeText(folder / "nul.txt", std::string("i s.mesh\ns s.yaml\no r") + '\0' + "s\n");
    fs::create_directory(folder / "sub");
    // Solver rows never read a solved result, so only post rows ask for its bytes.
    if (row.program == Program::Post) writeText(folder / "good.vtkhdf", sphereResultBytes());
}

// It holds no state of its own: the three instantiations at the end of the tables feed their rows
// through this one fixture and its single test body.
class BadSettingsRun : public ::testing::TestWithParam<Row> {};

TEST_P(BadSettingsRun, StatusOneTheMessageAndEveryFileUnchanged) {
    const Row& row = GetParam();
    RunFolder folder;
    // The folder has to be complete before expectRefused starts the program, since what lies in it
    // at that moment is what must still be there afterwards.
    fillFolder(folder, row);
    expectRefused(folder, programPath(row.program), row.args, row.err);
}

// The tables below copy these lists while the program starts. Objects of one source file are
// initialised from top to bottom, so the lists and message texts must stay above the tables that
// use them.
const std::vector<std::string> solve{"-i", "s.mesh", "-s", "bad.yaml", "-o", "res"};
const std::vector<std::string> post{"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "bad.yaml", "-o", "out"};

// Builds the whole line of standard error. `key` is the path below esProblem, and `value` is the
// number as the program prints it, which can differ from the text in the settings: 1e300 comes
// back as 1e+300.
std::string outOfRange(const std::string& key, const std::string& value, const std::string& allowed) {
    return "(EE) [RANK 0]: Setting esProblem." + key + " = " + value + " is out of range; allowed values: " + allowed +
           "\n";
}

// The lower end is allowed and the upper end is not, so 1 itself is refused, and so is -1e-20.
const std::string tolerances = "at least 0 and below 1";
// The limits apply to the size without its sign: a charge of -1e-160 is refused for being too
// small, not for being negative, and 1e-101 falls just below the lower limit.
const std::string loadSizes = "0, or from 1e-100 to 1e100 in size";

// The sphere's parts with a third one on its region.
const std::string thirdPart = "      - {name: air, id: 2, regionIds: [1]}\n      - {name: coat, id: 3, regionIds: [1]}";

// An edit must hit the intended map: "rtol: 1e-8" is the system solver's, while the atol row
// searches on to "maxIter: 1000" to reach the post solver's. 4.9e-324 is the smallest positive
// double, and its shortest form is 5e-324, hence the different text in the message. In the NUL
// row, C++ turns "\\0" into a backslash and a zero, which YAML reads as a NUL inside double
// quotes; that row gives no -o, so the name comes from outBasename.
const Row valueRows[] = {
    // Tolerances of 1 or more stop the solve at once.
    {"RtolOne", Program::Solver, solve, {{"rtol: 1e-8", "rtol: 1"}}, outOfRange("systemSolver.rtol", "1", tolerances)},
    {"RtolTypo", Program::Solver, solve, {{"rtol: 1e-8", "rtol: 1e300"}},
     outOfRange("systemSolver.rtol", "1e+300", tolerances)},
    {"NegativePostSolverAtol", Program::Solver, solve, {{"atol: 1e-20, maxIter: 1000", "atol: -1e-20, maxIter: 1000"}},
     outOfRange("postSolver.atol", "-1e-20", tolerances)},
    {"PostRunRtolOne", Program::Post, post, {{"rtol: 1e-8", "rtol: 1"}},
     outOfRange("systemSolver.rtol", "1", tolerances)},
    // Loads and permittivities too small in size to compute with.
    {"SubnormalEpsR", Program::Solver, solve, {{"epsR: 1.0", "epsR: 1e-320"}},
     outOfRange("dielectrics[0].epsR", "1e-320", "1e-100 or more")},
    {"ZeroEpsR", Program::Solver, solve, {{"epsR: 1.0", "epsR: 0"}},
     outOfRange("dielectrics[0].epsR", "0", "1e-100 or more")},
    {"SmallestVoltage", Program::Solver, solve, {{"voltage: 1.0", "voltage: 4.9e-324"}},
     outOfRange("electrodes[0].voltage", "5e-324", loadSizes)},
    {"TinyFloatingCharge", Program::Solver, solve,
     {{"electrodes:\n    - {partId: 1, voltage: 1.0}", "electrodes: []"},
      {"floatings: []", "floatings:\n    - {partId: 1, charge: -1e-160}"}},
     outOfRange("floatings[0].charge", "-1e-160", loadSizes)},
    {"PostRunTinyVoltage", Program::Post, post, {{"voltage: 1.0", "voltage: 1e-101"}},
     outOfRange("electrodes[0].voltage", "1e-101", loadSizes)},
    // A file name ends at a NUL.
    {"OutBasenameWithNul", Program::Solver, {"-i", "s.mesh", "-s", "bad.yaml"},
     {{"vtk: false", "vtk: false\n    outBasename: \"o\\0ut\""}},
     "(EE) [RANK 0]: Setting esProblem.postProc.outBasename = o\\x00ut holds a NUL byte (\\x00), which no file name "
     "can hold; remove it\n"},
};

// Parts 1 (sphere) and 2 (air) both list region tag 1, so one more record is enough for a clash.
// Indices in the messages count from 0: parts[1] is the part with id 2. The row with two floating
// conductors empties the electrodes first, or the sphere would also be held at a voltage. Moving
// the dielectric from part 2 to part 1 leaves air without a role, which is why that message opens
// with air and only then names the dielectric.
const Row roleRows[] = {
    {"TwoElectrodesOnOnePart", Program::Solver, solve,
     {{"  floatings: []", "    - {partId: 1, voltage: 2.0}\n  floatings: []"}},
     "(EE) [RANK 0]: Setting esProblem.electrodes[1].partId = 1 puts the voltage 2 on the region tag 1, which "
     "esProblem.electrodes[0].partId = 1 puts at the voltage 1; a surface holds one voltage: remove one of the "
     "electrodes, or give them the same voltage\n"},
    {"ElectrodeAndFloatingOnOnePart", Program::Solver, solve,
     {{"floatings: []", "floatings:\n    - {partId: 1, charge: 1.0}"}},
     "(EE) [RANK 0]: Setting esProblem.floatings[0].partId = 1 makes the region tag 1 part of a floating conductor, "
     "but esProblem.electrodes[0].partId = 1 holds it at a voltage; a surface is either at a voltage or floating: "
     "remove one of them\n"},
    {"TwoFloatingsOnOnePart", Program::Solver, solve,
     {{"electrodes:\n    - {partId: 1, voltage: 1.0}", "electrodes: []"},
      {"floatings: []", "floatings:\n    - {partId: 1, charge: 1.0}\n    - {partId: 1, charge: 1.0}"}},
     "(EE) [RANK 0]: Setting esProblem.floatings[1].partId = 1 gives the region tag 1 to a second floating "
     "conductor, esProblem.floatings[0].partId = 1 holds it already; a surface belongs to one floating conductor: "
     "remove one of them\n"},
    {"TwoDielectricsOnOnePart", Program::Solver, solve,
     {{"  electrodes:", "    - {partId: 2, epsR: 2.0, orientations: [-1]}\n  electrodes:"}},
     "(EE) [RANK 0]: Setting esProblem.dielectrics[1].orientations[0] = -1 puts the dielectric of part 2 on the plus "
     "side of the region tag 1, where esProblem.dielectrics[0].orientations[0] = -1 already puts the dielectric of "
     "part 2; each side of a surface lies in one dielectric: remove one of them or correct its orientation (-1: the "
     "side the normals point to, +1: the other side, 0: both)\n"},
    {"DielectricOnTheConductorsPart", Program::Solver, solve, {{"partId: 2, epsR", "partId: 1, epsR"}},
     "(EE) [RANK 0]: Part 'air' (esProblem.domain.parts[1], id 2) is named by no dielectric, electrode or floating "
     "conductor; give it its role (the dielectric on a side of its surfaces, or a conductor); "
     "esProblem.dielectrics[0].partId = 1 names the part of esProblem.electrodes[0], a conductor: a dielectric names "
     "the part of the medium around the conductor, perhaps 2\n"},
    {"PartWithoutARole", Program::Solver, solve, {{"      - {name: air, id: 2, regionIds: [1]}", thirdPart}},
     "(EE) [RANK 0]: Part 'coat' (esProblem.domain.parts[2], id 3) is named by no dielectric, electrode or floating "
     "conductor; give it its role (the dielectric on a side of its surfaces, or a conductor)\n"},
    {"RegionTagTwiceInADielectricsPart", Program::Solver, solve,
     {{"id: 2, regionIds: [1]", "id: 2, regionIds: [1, 1]"}},
     "(EE) [RANK 0]: Setting esProblem.domain.parts[1].regionIds[1] = 1 repeats regionIds[0] of part 'air'; list "
     "each region tag of a part once\n"},
    // It doubled the electrode's charge without a word.
    {"RegionTagTwiceInAnElectrodesPart", Program::Solver, solve,
     {{"id: 1, regionIds: [1]", "id: 1, regionIds: [1, 1]"}},
     "(EE) [RANK 0]: Setting esProblem.domain.parts[0].regionIds[1] = 1 repeats regionIds[0] of part 'sphere'; list "
     "each region tag of a part once\n"},
    {"OrientationsOfAnotherLength", Program::Solver, solve, {{"orientations: [-1]", "orientations: [-1, 1]"}},
     "(EE) [RANK 0]: Setting esProblem.dielectrics[0].orientations has 2 values, but part 'air' "
     "(esProblem.domain.parts[1]) lists 1 region tag in regionIds; give one orientation per region tag, in the order "
     "of regionIds\n"},
    {"TwoPartsWithOneId", Program::Solver, solve, {{"id: 2, regionIds", "id: 1, regionIds"}},
     "(EE) [RANK 0]: Setting esProblem.domain.parts[1].id = 1 is also the id of part 'sphere' "
     "(esProblem.domain.parts[0]); every part needs an id of its own\n"},
};

// The end of a message that starts with the quoted argument. With two response files only the
// first one, "@r.txt", is named.
const std::string notAResponseFile = "is not read: a response file is read only when it is the one argument; put "
                                     "every option into it, or give every option on the command line\n";

// The texts follow the order in which the program prints. An "@" argument beside others is not
// opened, so its options count as absent: the missing --input is reported first, then the unparsed
// arguments, with a blank after the last, then the reason.
const Row commandLineRows[] = {
    {"ResponseFileBesideAnOption", Program::Solver, {"@r.txt", "-o", "res"}, {},
     "[CLI] (EE) Failed to find --input | -i\n[CLI] (WW) Unparsed arguments: @r.txt \n[CLI] (EE) \"@r.txt\" " +
         notAResponseFile},
    {"TwoResponseFiles", Program::Solver, {"@r.txt", "@o.txt"}, {},
     "[CLI] (EE) Failed to find --input | -i\n[CLI] (WW) Unparsed arguments: @r.txt @o.txt \n[CLI] (EE) \"@r.txt\" " +
         notAResponseFile},
    {"ResponseFileWithDashes", Program::Solver, {"@dashes.txt"}, {},
     "(EE) [RANK 0]: Response file \"dashes.txt\", line 1: the key '-i' begins with a dash; a response file gives "
     "one option per line as its name without dashes and its value, for example 'i mesh.mesh' or 'input mesh.mesh'\n"},
    // It wrote the result as "r", without its extension.
    {"ResponseFileWithANul", Program::Solver, {"@nul.txt"}, {},
     "(EE) [RANK 0]: Response file \"nul.txt\", line 3: 'o r\\x00s' holds a NUL byte (\\x00), which no option "
     "value can hold; remove it\n"},
    {"MissingResponseFile", Program::Solver, {"@nope.txt"}, {},
     "[CLI] (EE) Cannot read the response file \"nope.txt\": No such file or directory\n(EE) [RANK 0]: Expecting a "
     "file at: nope.txt\n"},
    {"PostRunResponseFileIsAFolder", Program::Post, {"@sub"}, {},
     "[CLI] (EE) Cannot read the response file \"sub\": it is a folder\n(EE) [RANK 0]: Expecting a file at: sub\n"},
    {"MeshNameWithABlank", Program::Solver, {"-i", "a b.mesh", "-s", "s.yaml", "-o", "res"}, {},
     "[CLI] (WW) The value of -i is cut at its first blank or line break: \"a b.mesh\" is read as \"a\"; names with "
     "blanks or line breaks do not work here\n(EE) Mesh file \"a\" does not exist\n(EE) It is the name given with "
     "--input cut at its first blank: rename \"a b.mesh\" to a name without blanks\n"},
    {"PointsNameWithABlank", Program::Post, {"-i", "good.vtkhdf", "-p", "a b.xyz", "-o", "out"}, {},
     "[CLI] (WW) The value of -p is cut at its first blank or line break: \"a b.xyz\" is read as \"a\"; names with "
     "blanks or line breaks do not work here\nInput file \"a\" does not exist\n(EE) The points file given with "
     "--points, cut at its first blank, does not exist: rename \"a b.xyz\" to a name without blanks\n"},
    {"MissingPointsFile", Program::Post, {"-i", "good.vtkhdf", "-p", "nope.xyz", "-o", "out"}, {},
     "Input file \"nope.xyz\" does not exist\n(EE) The points file \"nope.xyz\" given with --points does not exist; "
     "check its name and folder\n"},
    {"PointsFileIsAFolder", Program::Post, {"-i", "good.vtkhdf", "-p", ".", "-o", "out"}, {},
     "(EE) Cannot read the points file \".\": it is a folder, not a file\n(EE) [RANK 0]: Failed to open xyz file: "
     ".\n"},
};

INSTANTIATE_TEST_SUITE_P(Values, BadSettingsRun, ::testing::ValuesIn(valueRows), RowName{});
INSTANTIATE_TEST_SUITE_P(Roles, BadSettingsRun, ::testing::ValuesIn(roleRows), RowName{});
INSTANTIATE_TEST_SUITE_P(CommandLine, BadSettingsRun, ::testing::ValuesIn(commandLineRows), RowName{});

// An output name cut at a blank or a line break still names the result, with
// a warning saying so.
TEST(CutOutputName, IsWarnedAboutAndTheResultTakesTheCutName) {
    // `name` is passed to -o as it stands, while `shown` is its form in the warning, where a line
    // break appears as a backslash and an "n".
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {{"r s", "r s"}, {"r\ns", "r\\ns"}};
    for (const auto& c : cases) {
        // Both cases write r.vtkhdf, so each needs a fresh folder; otherwise the result of the
        // first could pass for that of the second.
        RunFolder folder;
        fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
        writeText(folder / "s.yaml", sphereSettings);
        const selvane::test::RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", c.name});
        // A cut output name is still usable, so the run succeeds, unlike a cut input name, which
        // points to a file that is not there.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "[CLI] (WW) The value of -o is cut at its first blank or line break: \"" + c.shown +
                             "\" is read as \"r\"; names with blanks or line breaks do not work here\n");
        // The complete list is compared, in sorted order, so a second result under the uncut name
        // or a leftover temporary file would fail too. The parentheses keep the commas of the list
        // from being taken as further macro arguments.
        EXPECT_EQ(folder.contents(), (std::vector<std::string>{"r.vtkhdf", "s.mesh", "s.yaml"}));
    }
}

} // namespace
