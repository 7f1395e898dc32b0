/*
 * Runs the solver program on bad command lines and bad inputs and pins down how each run fails. A
 * table of cases supplies the arguments and the expected standard error; one parameterised test
 * builds the same folder for every case, runs the program there and compares the folder before and
 * after. The arguments and the quoted file names are relative to that folder, so a fixture renamed
 * in the test must be renamed in the table too.
 */
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using selvane::test::RunFolder;
using selvane::test::readText;
using selvane::test::writeText;
namespace fs = std::filesystem;

const std::string sphereSettings = selvane::test::settingsText(selvane::test::sphereProblem(-1));

// An electrode with no dielectric on either side of its surface.
const std::string unboundSettings = selvane::test::settingsText(R"(  domain:
    parts:
      - {name: sphere, id: 1, regionIds: [1]}
  dielectrics: []
  electrodes:
    - {partId: 1, voltage: 1.0}
  floatings: []
)");

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* err; // the whole standard error; null: only the parser's own output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase; failures then show the case name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// Every handled error ends with status 1 and its one message, writes
// nothing, and leaves an earlier result file as it was.
TEST_P(ErrorTable, ExactTextStatusOneAndNothingWritten) {
    const ErrorCase& c = GetParam();
    RunFolder folder;
    const fs::path mesh = fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria6-coarse.mesh";
    fs::copy_file(mesh, folder / "s.mesh");
    // A valid mesh under another extension, so that only the name can be the reason for the
    // failure.
    fs::copy_file(mesh, folder / "model.msh");
    // Passes an existence check under a valid extension, yet cannot be read as a mesh.
    fs::create_directory(folder / "folder.mesh");
    // The case passes "-o taken"; the program appends ".vtkhdf" and so meets this folder.
    fs::create_directory(folder / "taken.vtkhdf");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "unbound.yaml", unboundSettings);
    writeText(folder / "res.vtkhdf", "an earlier result");
    // Taken after all fixtures are in place, so any later difference comes from the run.
    const std::vector<std::string> before = folder.contents();

    const selvane::test::RunResult r = folder.run(c.args);
    EXPECT_EQ(r.status, 1);
    if (c.err) {
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(folder.contents(), before);
    // The listing holds names, so overwritten text or a file put inside the folder needs its own
    // check.
    EXPECT_EQ(readText(folder / "res.vtkhdf"), "an earlier result");
    EXPECT_TRUE(fs::is_empty(folder / "taken.vtkhdf"));
}

const ErrorCase errorCases[] = {
    {"NoArguments", {}, nullptr},
    {"Help", {"--help"}, nullptr},
    {"MissingMesh", {"-i", "nope.mesh", "-s", "s.yaml", "-o", "res"}, "(EE) Mesh file \"nope.mesh\" does not exist\n"},
    {"OutputFolderMissing",
     {"-i", "s.mesh", "-s", "s.yaml", "-o", "missing/res"},
     "(EE) Output location \"missing/res.vtkhdf\" is not writable\n(EE) Cannot write into the folder \"missing\": No "
     "such file or directory\n"},
    {"OutputIsAFolder",
     {"-i", "s.mesh", "-s", "s.yaml", "-o", "taken"},
     "(EE) Output location \"taken.vtkhdf\" is not writable\n(EE) \"taken.vtkhdf\" is a folder; choose another name "
     "with --output\n"},
    {"FolderAsMesh",
     {"-i", "folder.mesh", "-s", "s.yaml", "-o", "res"},
     "\n(EE) Failed to open \"folder.mesh\"! Exiting\n"},
    {"WrongExtension",
     {"-i", "model.msh", "-s", "s.yaml", "-o", "res.vtkhdf"},
     "\n(EE) Unknown extension in \"model.msh\"! Exiting\n"},
    {"NoSettings", {"-i", "s.mesh", "-o", "res"}, "\n(EE) YAML configuration file required! Exiting\n"},
    // Without an output option nothing is probed before the settings name the result.
    {"NoSettingsDefaultOutput", {"-i", "s.mesh"}, "\n(EE) YAML configuration file required! Exiting\n"},
    {"RegistryError",
     {"-i", "s.mesh", "-s", "unbound.yaml", "-o", "res"},
     "(EE) [RANK 0]: Combination (p=1|g=1) does not bound to a dielectric\n"},
};

// The names become test name suffixes: keep them unique, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Selvane, ErrorTable, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
