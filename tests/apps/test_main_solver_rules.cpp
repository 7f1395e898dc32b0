/*
 * Checks the rules that the main solver applies around a run, without solving anything: how output
 * names are derived, whether a result file can be written, and whether the mesh and the parts of
 * the settings name the same region tags. The functions are called directly with small inputs;
 * only the tests of the write probe touch the disk, in a folder made anew for each of them. For
 * the region tags, problemWithParts builds the settings and failureOf turns an exception into its
 * text, so that an empty text means the check passed.
 */
#include "apps/selvane/main_solver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>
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
    // Without an output name the mesh's extension is replaced by .vtkhdf. A given output name
    // keeps its own extension and has .vtkhdf added, unless it already ends so: "res.h5" becomes
    // "res.h5.vtkhdf".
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
    // The name is cut where ".yaml" begins, even if more text follows. Other endings such as
    // ".yml" stay, and so does a name shorter than the extension itself.
    EXPECT_EQ(baseNameOf("", "case.yaml.old"), "case");
    EXPECT_EQ(baseNameOf("", "run.yml"), "run.yml");
    EXPECT_EQ(baseNameOf("", "a.ya"), "a.ya");
}

TEST(MainSolverRules, PathsArePrintedQuotedWithEscapes) {
    EXPECT_EQ(selvane::detail_::quotedPath("a b/c.mesh"), "\"a b/c.mesh\"");
    // Inside the quotes, each double quote and each backslash gets a backslash in front, so the
    // end of the path stays recognizable.
    EXPECT_EQ(selvane::detail_::quotedPath("say \"hi\"\\x"), "\"say \\\"hi\\\"\\\\x\"");
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("selvane_probe_" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by an interrupted earlier run is cleared first.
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
        // The inner block closes the stream, so the text is on disk before the file is probed.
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
    // The probe must not create the parent folder in order to succeed.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace

namespace {

// Builds settings with one part per list of region tags. Names count from 0 and ids from 1: the
// lists {1} and {3, 4} give p0 with id 1 and p1 with id 2.
kalvo::conf::ESProblem problemWithParts(const std::vector<std::vector<std::size_t>>& regionLists) {
    kalvo::conf::ESProblem problem;
    for (std::size_t k = 0; k < regionLists.size(); ++k) {
        kalvo::conf::Part part;
        part.name = "p" + std::to_string(k);
        part.id = k + 1;
        part.regionIds = regionLists[k];
        problem.domain.parts.push_back(part);
    }
    return problem;
}

// Returns the message of a std::runtime_error, or an empty text if nothing was thrown. Other
// exceptions pass through and fail the test.
std::string failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Only the surface elements are solved on: the tags of line and volume elements
// need no part.
TEST(MainSolverRules, RegionTagsOfTheSurfaceElements) {
    kalvo::grid::GridData mesh;
    // Types and tags run in parallel, one entry per element. Here 206, 203 and 308 count as
    // surface elements, with the tags 1, 2 and 5; the tags 9 and 8 belong to 103 and 410 and drop
    // out.
    mesh.elementTypes = {206, 103, 203, 410, 308};
    mesh.elementTags = {1, 9, 2, 8, 5};
    EXPECT_EQ(selvane::detail_::surfaceRegionTags(mesh), (std::set<std::uint64_t>{1, 2, 5}));
}

TEST(MainSolverRules, PartsAndMeshNameTheSameRegionTags) {
    const std::set<std::uint64_t> meshTags{1, 2, 3};
    // A tag may stand in more than one part, as 1 does here; this check only asks that none is
    // left out.
    EXPECT_EQ(failureOf([&] { selvane::detail_::requireEveryTagInAPart(meshTags, problemWithParts({{1}, {1, 2, 3}})); }),
              "");
    EXPECT_EQ(failureOf([&] { selvane::detail_::requireEveryTagInAPart(meshTags, problemWithParts({{2}})); }),
              "The mesh has elements with region tags 1, 3 that no part lists; add them to the regionIds of a part "
              "in esProblem.domain.parts");
    EXPECT_EQ(failureOf([&] { selvane::detail_::requireRegionsInMesh(meshTags, problemWithParts({{1, 2}, {3}})); }),
              "");
    // The reverse check: the parts may not name a tag that the mesh lacks. The positions in the
    // message count from 0, so parts[1].regionIds[1] is the 4 in the second list.
    EXPECT_EQ(failureOf([&] { selvane::detail_::requireRegionsInMesh(meshTags, problemWithParts({{1}, {3, 4}})); }),
              "Region tag 4 (esProblem.domain.parts[1].regionIds[1] of part 'p1') is not in the mesh, whose "
              "surface elements have the region tags 1, 2, 3");
}

// Which file the output settings make the run write, for the check that it is no input.
TEST(MainSolverRules, ResultPathsOfTheOutputSettings) {
    kalvo::conf::PostProc postProc;
    postProc.vtkhdf.active = true;
    postProc.vtk = true;
    // With both formats switched on, only the .vtkhdf file is named; .vtk counts once vtkhdf is
    // inactive.
    EXPECT_EQ(selvane::detail_::resultPathsOf(postProc, "run.yaml"), (std::vector<fs::path>{"run.vtkhdf"}));
    postProc.vtkhdf.active = false;
    postProc.outBasename = "out/x";
    EXPECT_EQ(selvane::detail_::resultPathsOf(postProc, "run.yaml"), (std::vector<fs::path>{"out/x.vtk"}));
    postProc.vtk = false;
    EXPECT_TRUE(selvane::detail_::resultPathsOf(postProc, "run.yaml").empty());
}
