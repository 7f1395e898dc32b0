// Inputs that are no regular files (a FIFO, a device) and output names whose
// temporary file name is too long, in both programs: each is refused before
// anything is opened or computed, with status 1 and one "(EE)" text, and
// every file of the folder is left as it was.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace selvane::test;

struct FileKindRun {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::string err; // the whole standard error
};

// The test log names a row by its name, not by its bytes.
void PrintTo(const FileKindRun& row, std::ostream* out) { *out << row.name; }

class BadInputFileKind : public ::testing::TestWithParam<FileKindRun> {};

TEST_P(BadInputFileKind, RefusedBeforeItIsOpenedAndEveryFileUnchanged) {
    const FileKindRun& c = GetParam();
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "legacy.yaml", legacySettings());
    writeText(folder / "pipeinc.yaml", "includes: [pipe.yaml]\n" + sphereSettings);
    writeText(folder / "zeroinc.yaml", "includes: [/dev/zero]\n" + sphereSettings);
    writeText(folder / "p.xyz", "2\n1.5 0 0\n0 2 0\n");
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "res.vtk", "an earlier legacy result");
    writeText(folder / "out.csv", "an earlier table");
    for (const char* pipe : {"pipe.mesh", "pipe.yaml", "pipe.xyz", "pipe.vtkhdf", "pipe.txt"})
        ASSERT_EQ(::mkfifo((folder / pipe).c_str(), 0600), 0) << pipe;
    if (c.program == Program::Post) writeText(folder / "good.vtkhdf", sphereResultBytes());

    // A run that hangs (opening a FIFO waits for a writer) ends after a minute
    // and fails the row instead of the whole test run.
    std::vector<std::string> args{"60", programPath(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectRefused(folder, "timeout", args, c.err);
}

std::string notRegular(const std::string& role, const std::string& path, const std::string& kind) {
    return role + " \"" + path + "\" cannot be read: it is " + kind + ", not a regular file\n";
}

std::string yamlNotRegular(const std::string& file, const std::string& path, const std::string& kind) {
    return "(EE) [RANK 0]: (E) " + file + " '" + path + "' cannot be read: it is " + kind + ", not a regular file\n";
}

const std::string fifo = "a FIFO (named pipe)";
const std::string device = "a character device";

// An output name of n characters.
std::string nameOf(std::size_t n) { return std::string(n, 'r'); }

std::string tooLong(const std::string& file, std::size_t temporary) {
    return "(EE) The output name \"" + file + "\" is too long: the file is written first under a temporary name of " +
           std::to_string(temporary) + " characters, more than the 255 that a file name may have in \".\"; shorten "
           "it by at least " + std::to_string(temporary - 255) + (temporary == 256 ? " character\n" : " characters\n");
}

const std::vector<FileKindRun> fileKindRuns{
    // Inputs of selvane.
    {"MeshIsAFifo", Program::Solver, {"-i", "pipe.mesh", "-s", "s.yaml", "-o", "res"},
     "(EE) " + notRegular("The mesh file", "pipe.mesh", fifo)},
    {"MeshIsADevice", Program::Solver, {"-i", "/dev/zero", "-s", "s.yaml", "-o", "res"},
     "(EE) " + notRegular("The mesh file", "/dev/zero", device)},
    {"SettingsAreAFifo", Program::Solver, {"-i", "s.mesh", "-s", "pipe.yaml", "-o", "res"},
     yamlNotRegular("YAML file", "pipe.yaml", fifo)},
    {"SettingsAreADevice", Program::Solver, {"-i", "s.mesh", "-s", "/dev/zero", "-o", "res"},
     yamlNotRegular("YAML file", "/dev/zero", device)},
    {"IncludeIsAFifo", Program::Solver, {"-i", "s.mesh", "-s", "pipeinc.yaml", "-o", "res"},
     yamlNotRegular("YAML include file", "pipe.yaml", fifo)},
    {"IncludeIsADevice", Program::Solver, {"-i", "s.mesh", "-s", "zeroinc.yaml", "-o", "res"},
     yamlNotRegular("YAML include file", "/dev/zero", device)},
    {"ResponseFileIsAFifo", Program::Solver, {"@pipe.txt"},
     "(EE) [RANK 0]: " + notRegular("The response file", "pipe.txt", fifo)},
    {"ResponseFileIsADevice", Program::Solver, {"@/dev/zero"},
     "(EE) [RANK 0]: " + notRegular("The response file", "/dev/zero", device)},
    // Inputs of selvane.post.
    {"PointsAreAFifo", Program::Post, {"-i", "good.vtkhdf", "-p", "pipe.xyz", "-o", "out"},
     "(EE) [RANK 0]: " + notRegular("The points file", "pipe.xyz", fifo)},
    {"PointsAreADevice", Program::Post, {"-i", "good.vtkhdf", "-p", "/dev/zero", "-o", "out"},
     "(EE) [RANK 0]: " + notRegular("The points file", "/dev/zero", device)},
    {"ResultIsAFifo", Program::Post, {"-i", "pipe.vtkhdf", "-p", "p.xyz", "-o", "out"},
     defaultsWarning + "(EE) [RANK 0]: " + notRegular("The result file", "pipe.vtkhdf", fifo)},
    {"ResultIsADevice", Program::Post, {"-i", "/dev/zero", "-p", "p.xyz", "-o", "out"},
     defaultsWarning + "(EE) [RANK 0]: " + notRegular("The result file", "/dev/zero", device)},
    {"PostSettingsAreAFifo", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "pipe.yaml", "-o", "out"},
     yamlNotRegular("YAML file", "pipe.yaml", fifo)},
    {"PostSettingsAreADevice", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "/dev/zero", "-o", "out"},
     yamlNotRegular("YAML file", "/dev/zero", device)},
    {"PostIncludeIsAFifo", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "pipeinc.yaml", "-o", "out"},
     yamlNotRegular("YAML include file", "pipe.yaml", fifo)},
    {"PostResponseFileIsAFifo", Program::Post, {"@pipe.txt"},
     "(EE) [RANK 0]: " + notRegular("The response file", "pipe.txt", fifo)},
    // Output names that fit as final names but not as the temporary names the
    // files are written under first: "<name>-<tag of up to 16>.vtkhdf" in
    // __VTKHDF__, "<name>.vtk.<tag>.tmp", "<name>.csv.<tag>.tmp".
    {"ResultNameOf248", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", nameOf(248)},
     tooLong(nameOf(248) + ".vtkhdf", 248 + 24)},
    {"ResultNameOf232", Program::Solver, {"-i", "s.mesh", "-s", "s.yaml", "-o", nameOf(232)},
     tooLong(nameOf(232) + ".vtkhdf", 256)},
    {"LegacyResultNameOf240", Program::Solver, {"-i", "s.mesh", "-s", "legacy.yaml", "-o", nameOf(240)},
     tooLong(nameOf(240) + ".vtk", 240 + 25)},
    {"CsvNameOf245", Program::Post, {"-i", "good.vtkhdf", "-p", "p.xyz", "-o", nameOf(245)},
     tooLong(nameOf(245) + ".csv", 245 + 25)},
};

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputFileKind, ::testing::ValuesIn(fileKindRuns), RowName{});

// The longest names whose temporary names fit are written.
TEST(OutputNameLength, TheLongestNameThatFitsIsWritten) {
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    const std::string longest = nameOf(255 - 24);
    const RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", longest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(folder / (longest + ".vtkhdf")));
    EXPECT_FALSE(fs::exists(folder / "__VTKHDF__"));
}

} // namespace
