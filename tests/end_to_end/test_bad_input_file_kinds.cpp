// Inputs that are no regular files (a FIFO, a device) and output names whose
// temporary file name is too long, in both programs: each is refused before
// anything is opened or computed, with status 1 and one "(EE)" text, and
// every file of the folder is left as it was.
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using selvane::test::readText;
using selvane::test::RunFolder;
using selvane::test::writeText;
namespace fs = std::filesystem;

const fs::path casesDir = fs::path(KALVO_TEST_DATA_DIR) / "cases";

const std::string sphereSettings = selvane::test::settingsText(selvane::test::sphereProblem(-1));

// One result file of the sphere, computed once for the post-solver rows.
const std::string& resultBytes() {
    static const std::string bytes = [] {
        RunFolder folder;
        fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
        writeText(folder / "s.yaml", sphereSettings);
        const selvane::test::RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", "good"});
        EXPECT_EQ(r.status, 0) << r.err;
        return readText(folder / "good.vtkhdf");
    }();
    return bytes;
}

enum class Program { Solver, Post };

struct FileKindRun {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::string err; // the whole standard error
};

// The test log names a row by its name, not by its bytes.
void PrintTo(const FileKindRun& row, std::ostream* out) { *out << row.name; }

class BadInputFileKind : public ::testing::TestWithParam<FileKindRun> {};

// Every entry of the folder with its bytes; a FIFO is never opened (that
// would wait for a writer) and stands for itself.
std::map<std::string, std::string> snapshot(const RunFolder& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        const std::string name = fs::relative(entry.path(), folder.path()).string();
        const fs::file_status status = entry.symlink_status();
        files[name] = fs::is_regular_file(status) ? readText(entry.path())
                      : fs::is_fifo(status)       ? std::string("<fifo>")
                                                  : std::string("<other>");
    }
    return files;
}

TEST_P(BadInputFileKind, RefusedBeforeItIsOpenedAndEveryFileUnchanged) {
    const FileKindRun& c = GetParam();
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "legacy.yaml", [] {
        std::string text = sphereSettings;
        text.replace(text.find("vtk: false"), 10, "vtk: true");
        text.replace(text.find("vtkhdf: {active: true}"), 22, "vtkhdf: {active: false}");
        return text;
    }());
    writeText(folder / "pipeinc.yaml", "includes: [pipe.yaml]\n" + sphereSettings);
    writeText(folder / "zeroinc.yaml", "includes: [/dev/zero]\n" + sphereSettings);
    writeText(folder / "p.xyz", "2\n1.5 0 0\n0 2 0\n");
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "res.vtk", "an earlier legacy result");
    writeText(folder / "out.csv", "an earlier table");
    for (const char* pipe : {"pipe.mesh", "pipe.yaml", "pipe.xyz", "pipe.vtkhdf", "pipe.txt"})
        ASSERT_EQ(::mkfifo((folder / pipe).c_str(), 0600), 0) << pipe;
    if (c.program == Program::Post) writeText(folder / "good.vtkhdf", resultBytes());
    const auto before = snapshot(folder);

    // A run that hangs (opening a FIFO waits for a writer) ends after a minute
    // and fails the row instead of the whole test run.
    std::vector<std::string> args{"60", c.program == Program::Solver ? SELVANE_PROGRAM : SELVANE_POST_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const selvane::test::RunResult r = folder.runProgram("timeout", args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(folder), before);
}

std::string notRegular(const std::string& role, const std::string& path, const std::string& kind) {
    return role + " \"" + path + "\" cannot be read: it is " + kind + ", not a regular file\n";
}

std::string yamlNotRegular(const std::string& file, const std::string& path, const std::string& kind) {
    return "(EE) [RANK 0]: (E) " + file + " '" + path + "' cannot be read: it is " + kind + ", not a regular file\n";
}

const std::string fifo = "a FIFO (named pipe)";
const std::string device = "a character device";
const std::string defaultsWarning = "(W) YAML configuration file not provided. Using defaults.\n";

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

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputFileKind, ::testing::ValuesIn(fileKindRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest names whose temporary names fit are written.
TEST(OutputNameLength, TheLongestNameThatFitsIsWritten) {
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    const std::string longest = nameOf(255 - 24);
    const selvane::test::RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", longest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(folder / (longest + ".vtkhdf")));
    EXPECT_FALSE(fs::exists(folder / "__VTKHDF__"));
}

} // namespace
