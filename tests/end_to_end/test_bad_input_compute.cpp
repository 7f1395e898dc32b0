// Runs that the system refuses memory, address space or threads, and
// discretisations beyond what a run can afford: each ends within seconds with
// status 1 and an "(EE)" text saying what was wanted and what to change, and
// leaves every file of its folder (inputs and earlier results) as it was.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace selvane::test;

struct ComputeRun {
    const char* name;
    Program program;
    std::string setup;                                      // shell commands before the run (limits)
    std::vector<std::pair<std::string, std::string>> edits; // applied to the sphere settings of run.yaml
    std::string err;                                        // the whole standard error, as a regular expression
    bool needsLimits = false;                               // skipped under the sanitizers
};

void PrintTo(const ComputeRun& row, std::ostream* out) { *out << row.name; }

class BadComputeRun : public ::testing::TestWithParam<ComputeRun> {};

TEST_P(BadComputeRun, StatusOneTheMessageAndEveryFileUnchanged) {
    const ComputeRun& c = GetParam();
    if (c.needsLimits && underSanitizer())
        GTEST_SKIP() << "the sanitizers cannot run under a limit on the address space";
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "run.yaml", edited(sphereSettings, c.edits));
    writeText(folder / "p.xyz", "2\n1.5 0 0\n0 2 0\n");
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "out.csv", "an earlier csv");
    if (c.program == Program::Post) writeText(folder / "good.vtkhdf", sphereResultBytes());

    const std::vector<std::string> solve{"-i", "s.mesh", "-s", "run.yaml", "-o", "res"};
    const std::vector<std::string> post{"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "run.yaml", "-o", "out"};
    const RunResult r =
        runRefused(folder, programPath(c.program), c.program == Program::Solver ? solve : post, c.setup);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
}

const std::string number = "[0-9]+";

// 100 MB: less than what a run has in use before its first factorisation
// (about 70 MiB) and the 128 MiB buffer of OpenBLAS take together.
const std::string openBlasShort =
    "\\(EE\\) \\[RANK 0\\]: Not enough address space for the work buffer of the BLAS library: OpenBLAS maps 128 MiB "
    "at the first factorisation, with " + number + " MiB of address space in use \\(limit 97 MiB, ulimit -v "
    "100000\\); raise the limit to at least " + number + " MiB \\(ulimit -v " + number + "\\) or remove it "
    "\\(ulimit -v unlimited\\)\n";

// A stack limit of 1 GiB: the first worker's stack no longer fits beside the
// buffer of OpenBLAS.
const std::string noWorkers =
    "\\(EE\\) \\[RANK 0\\]: Could not start 4 worker threads \\(esProblem\\.numThreads\\): Resource "
    "temporarily unavailable; each takes 1024 MiB of address space for its stack \\(ulimit -s\\), with " + number +
    " MiB of address space in use \\(limit 1074 MiB, ulimit -v 1100000\\): lower esProblem\\.numThreads, or raise "
    "the limit on the address space \\(ulimit -v\\) or on processes \\(ulimit -u\\)\n";

const std::vector<ComputeRun> computeRuns{
    {"SolverShortOfAddressSpaceForOpenBLAS", Program::Solver, "ulimit -v 100000;", {}, openBlasShort, true},
    {"PostShortOfAddressSpaceForOpenBLAS", Program::Post, "ulimit -v 100000;", {}, openBlasShort, true},
    {"SolverWithoutRoomForItsWorkers", Program::Solver, "ulimit -s 1048576; ulimit -v 1100000;", {}, noWorkers, true},
    {"PostWithoutRoomForItsWorkers", Program::Post, "ulimit -s 1048576; ulimit -v 1100000;", {}, noWorkers, true},
    // Order 4 takes about 300 MiB more than order 0, in pieces: some
    // allocation fails, whose size the message cannot know.
    {"SolverOutOfMemory", Program::Solver, "ulimit -v 500000;", {{"order: 0, quadOrder: 5", "order: 4, quadOrder: 5"}},
     "\\(EE\\) Out of memory: an allocation failed with " + number + " MiB of address space in use \\(limit 488 "
     "MiB, ulimit -v 500000\\); raise the limit or remove it \\(ulimit -v unlimited\\), lower "
     "esProblem\\.numThreads or use a smaller mesh\n\\(EE\\) \\[RANK 0\\]: std::bad_alloc\n",
     true},
    // Orders beyond 4 cost twice the time and memory per order and gain nothing.
    {"SolverFemOrderFive", Program::Solver, "", {{"order: 0, quadOrder: 5", "order: 5, quadOrder: 5"}},
     "\\(EE\\) \\[RANK 0\\]: Setting esProblem\\.fem\\.order = 5 is out of range; allowed values: 0 to 4\n"},
    {"PostFemOrderNine", Program::Post, "", {{"order: 0, quadOrder: 5", "order: 9, quadOrder: 5"}},
     "\\(EE\\) \\[RANK 0\\]: Setting esProblem\\.fem\\.order = 9 is out of range; allowed values: 0 to 4\n"},
    // Order 4 with the pair quadrature of order 0: no maxIter would do.
    {"SolverFemOrderFourWithTooLowQuadrature", Program::Solver, "",
     {{"order: 0, quadOrder: 5", "order: 4, quadOrder: 5"}, {"maxIter: 300", "maxIter: 20"}},
     "\\(EE\\) \\[RANK 0\\]: The system solve did not converge: stop reason 'diverged \\(maxIter\\)' after 20 "
     "iterations, residual [0-9.e+-]+; the element-pair quadrature is too low for esProblem\\.fem\\.order 4: raise "
     "esProblem\\.bem\\.quad\\.regular from 5 to 7, esProblem\\.bem\\.quad\\.singularXi from 8 to 10 and "
     "esProblem\\.bem\\.quad\\.singularEta from 8 to 10; then raise esProblem\\.systemSolver\\.maxIter if it "
     "still does not converge\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, BadComputeRun, ::testing::ValuesIn(computeRuns), RowName{});

// What the example needs: with OpenBLAS's buffer mapped before the workers
// start, 300 MB of address space are enough (the workers' memory pools take
// what is left, and share when there is none).
TEST(ComputeLimits, TheSphereExampleRunsIn300MBOfAddressSpace) {
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers cannot run under a limit on the address space";
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "run.yaml", sphereSettings);
    const RunResult r = folder.run({"-i", "s.mesh", "-s", "run.yaml", "-o", "res"}, "ulimit -v 300000;");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("+1.25657"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(folder / "res.vtkhdf"));
}

} // namespace
