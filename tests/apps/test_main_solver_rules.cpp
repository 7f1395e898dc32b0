#include "apps/selvane/main_solver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using selvane::detail_::baseNameOf;
using selvane::detail_::outputPathOf;
using selvane::detail_::probeWritable;

TEST(MainSolverRules, OutputPathFromTheMeshOrTheOutputOption) {
    struct Case {
        const char* input;
        const char* output;
        const char* expected;
    };
    const Case cases[] = {
        {"model.mesh", "", "model.vtkhdf"},
        {"dir/model.mesh", "", "dir/model.vtkhdf"},
        {"model", "", "model.vtkhdf"},
        {"model.mesh", "out", "out.vtkhdf"},
        {"model.mesh", "out.vtkhdf", "out.vtkhdf"},
        {"model.mesh", "res.h5", "res.h5.vtkhdf"},
        {"model.mesh", "results/run1", "results/run1.vtkhdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(outputPathOf(c.input, c.output), fs::path(c.expected)) << c.output;
}

TEST(MainSolverRules, BaseNameFromTheSettings) {
    EXPECT_EQ(baseNameOf("results/run1", "conf/run.yaml"), "results/run1");
    EXPECT_EQ(baseNameOf("", "conf/run.yaml"), "conf/run");
    EXPECT_EQ(baseNameOf("", "case.yaml.old"), "case");
    EXPECT_EQ(baseNameOf("", "run.yml"), "run.yml");
    EXPECT_EQ(baseNameOf("", "a.ya"), "a.ya");
}

TEST(MainSolverRules, PathsArePrintedQuotedWithEscapes) {
    EXPECT_EQ(selvane::detail_::quotedPath("a b/c.mesh"), "\"a b/c.mesh\"");
    EXPECT_EQ(selvane::detail_::quotedPath("say \"hi\"\\x"), "\"say \\\"hi\\\"\\\\x\"");
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("selvane_probe_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Probe, LeavesNothingBehindAndAnExistingFileUntouched) {
    EXPECT_TRUE(probeWritable(dir / "new.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "new.vtkhdf"));
    EXPECT_TRUE(fs::is_empty(dir));

    {
        std::ofstream earlier(dir / "old.vtkhdf", std::ios::binary);
        earlier << "earlier result";
    }
    EXPECT_TRUE(probeWritable(dir / "old.vtkhdf"));
    std::ifstream in(dir / "old.vtkhdf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier result");
}

TEST_F(Probe, RefusesAMissingFolderAndAFolder) {
    EXPECT_FALSE(probeWritable(dir / "missing" / "out.vtkhdf"));
    fs::create_directory(dir / "out.vtkhdf");
    EXPECT_FALSE(probeWritable(dir / "out.vtkhdf"));
    EXPECT_TRUE(fs::is_directory(dir / "out.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
