#pragma once
// What the tables of refused runs share: the sphere case and its settings, an
// editor of settings texts, a result of the sphere solved once, the snapshot
// of a run folder, and the runner that checks that a run is refused (exit
// status 1) and leaves every file of its folder as it was.
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace selvane::test {

namespace fs = std::filesystem;

inline const fs::path casesDir = fs::path(KALVO_TEST_DATA_DIR) / "cases";

// The unit sphere at 1 V with air outside, the case of most rows.
inline const std::string sphereSettings = settingsText(sphereProblem(-1));

// The warning of a run given no settings file.
inline const std::string defaultsWarning = "(W) YAML configuration file not provided. Using defaults.\n";

// The text with the first occurrence of each `from` replaced by its `to`.
inline std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) ADD_FAILURE() << "the settings hold no '" << from << "'";
        else text.replace(at, from.size(), to);
    }
    return text;
}

// The sphere settings with the legacy VTK output in place of the VTKHDF one.
inline std::string legacySettings() {
    return edited(sphereSettings, {{"vtk: false", "vtk: true"}, {"vtkhdf: {active: true}", "vtkhdf: {active: false}"}});
}

// The sanitizers reserve their shadow memory and install their own handlers of
// the signals: they cannot run under a limit on the address space.
inline bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// A result file of the sphere, solved once for all the runs of selvane.post.
inline const std::string& sphereResultBytes() {
    static const std::string bytes = [] {
        RunFolder folder;
        fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
        writeText(folder / "s.yaml", sphereSettings);
        const RunResult r = folder.run({"-i", "s.mesh", "-s", "s.yaml", "-o", "good"});
        EXPECT_EQ(r.status, 0) << r.err;
        return readText(folder / "good.vtkhdf");
    }();
    return bytes;
}

// A suite whose tests share the sphere solved once, in the folder solved_
// (sphere.mesh, sphere.yaml and the result sphere.vtkhdf).
class SolvedSphereSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        solved_ = new RunFolder;
        fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", *solved_ / "sphere.mesh");
        writeText(*solved_ / "sphere.yaml", sphereSettings);
        const RunResult r =
            solved_->runProgram(SELVANE_PROGRAM, {"-i", "sphere.mesh", "-s", "sphere.yaml", "-o", "sphere"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete solved_;
        solved_ = nullptr;
    }
    static fs::path resultFile() { return *solved_ / "sphere.vtkhdf"; }

    static inline RunFolder* solved_ = nullptr;
};

// Every entry below the folder with its bytes (links followed); a folder, a
// FIFO (never opened: that would wait for a writer) and any other kind stand
// for their kind.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        const fs::file_status status = entry.status();
        files[name] = fs::is_regular_file(status) ? readText(entry.path())
                      : fs::is_directory(status)  ? std::string("<folder>")
                      : fs::is_fifo(status)       ? std::string("<fifo>")
                                                  : std::string("<other>");
    }
    return files;
}

inline std::map<std::string, std::string> snapshot(const RunFolder& folder) { return snapshot(folder.path()); }

enum class Program { Solver, Post };

inline std::string programPath(Program program) {
    return program == Program::Solver ? SELVANE_PROGRAM : SELVANE_POST_PROGRAM;
}

// Runs the program with the arguments in the folder (after the shell commands
// of setup) and checks that it ends with exit status 1 and leaves every file
// of the folder as it was; the run is returned for the checks of its streams.
inline RunResult runRefused(const RunFolder& folder, const std::string& program, const std::vector<std::string>& args,
                            const std::string& setup = "") {
    const std::map<std::string, std::string> before = snapshot(folder);
    const RunResult r = folder.runProgram(program, args, setup);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(snapshot(folder), before);
    return r;
}

// The same, checking also that the standard error is exactly err.
inline RunResult expectRefused(const RunFolder& folder, const std::string& program,
                               const std::vector<std::string>& args, const std::string& err,
                               const std::string& setup = "") {
    RunResult r = runRefused(folder, program, args, setup);
    EXPECT_EQ(r.err, err);
    return r;
}

// Names each test of a table by its row's name.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.name;
    }
};

} // namespace selvane::test
