// Settings texts that the YAML loader must refuse before anything walks
// them: aliases that never end or expand without bound, deep nesting,
// numbers of any length, merge keys, second documents and include lists
// that name no file. Each run, of either program, ends with status 1 and
// its "(EE)" text, within seconds, and leaves every file of its folder as it
// was.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace selvane::test;

// The sphere settings with the first `from` replaced by `to`.
std::string replaced(const std::string& from, const std::string& to) { return edited(sphereSettings, {{from, to}}); }

// The problem records of the sphere settings and the numerical settings
// that follow them, for the include rows.
const std::size_t numericsAt = sphereSettings.find("  fem:");
const std::string problemPart = sphereSettings.substr(0, numericsAt);
const std::string numerics = sphereSettings.substr(numericsAt);

// Anchors a0 .. a<levels> under `key`, each a list of ten aliases of the one
// before: 600 bytes for ten levels, 10^10 values once expanded.
std::string aliasTower(const std::string& key, const std::string& indent, int levels) {
    std::string text = key + ":\n" + indent + "l0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int k = 1; k <= levels; ++k) {
        text += indent + "l" + std::to_string(k) + ": &a" + std::to_string(k) + " [";
        for (int j = 0; j < 10; ++j) text += (j ? ", *a" : "*a") + std::to_string(k - 1);
        text += "]\n";
    }
    return text;
}

struct YamlRun {
    const char* name;
    Program program;
    std::string settings;                             // the text of bad.yaml
    std::string err;                                  // the whole standard error
    std::vector<std::pair<std::string, std::string>> files = {}; // further files: name, text
    std::string out = "";                             // a part of the standard output, when not empty
};

void PrintTo(const YamlRun& row, std::ostream* out) { *out << row.name; }

class BadYamlRun : public ::testing::TestWithParam<YamlRun> {};

TEST_P(BadYamlRun, StatusOneTheMessageAndEveryFileUnchanged) {
    const YamlRun& c = GetParam();
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "bad.yaml", c.settings);
    for (const auto& [name, text] : c.files) writeText(folder / name, text);
    writeText(folder / "p.xyz", "2\n2 0.5 0\n3 0.5 0\n");
    writeText(folder / "res.vtkhdf", "an earlier result");
    writeText(folder / "out.csv", "an earlier csv");
    if (c.program == Program::Post) writeText(folder / "good.vtkhdf", sphereResultBytes());

    // A limit on CPU time turns a hang into a failure of the row.
    const std::vector<std::string> solveArgs{"-i", "s.mesh", "-s", "bad.yaml", "-o", "res"};
    const std::vector<std::string> postArgs{"-i", "good.vtkhdf", "-p", "p.xyz", "-s", "bad.yaml", "-o", "out"};
    const RunResult r = expectRefused(folder, programPath(c.program),
                                      c.program == Program::Solver ? solveArgs : postArgs, c.err, "ulimit -t 20;");
    if (!c.out.empty()) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

std::string refusal(const std::string& file, const std::string& place, const std::string& text) {
    return "(EE) [RANK 0]: Settings file '" + file + "', " + place + ": " + text + "\n";
}

const std::string selfAlias = "the alias '*a' stands inside the value of its own anchor '&a', so that value would "
                              "never end; an alias can only repeat a value that is complete before it";
const std::string tooManyValues = "with its aliases expanded, the document holds more than 1000000 values (at the "
                                  "alias '*a4'); settings need far fewer: write the values out, or alias smaller parts";
const std::string tooDeep = "lists and maps nest more than 100 levels deep here; settings nest a few levels: close "
                            "the lists and maps that are open";
const std::string mergeKey = "the merge key '<<' is not supported: write the keys of the merged map out in this map "
                             "(an alias of a whole value, as in 'fmm: *shared', is read)";
const std::string secondDocument = "a second YAML document starts here, which would be ignored; the settings (with "
                                   "their includes) are one document: remove the '---' or '...' line and join or "
                                   "remove what follows";
const std::string threadRange = "allowed values: 0 to 4096 (0: one per core)";
const std::string includeHint = "; the files to join are listed under the top-level key 'includes'\n";
const std::string missingFem = "(EE) YAML Representation exception: invalid node; first invalid key: \"fem\"\n"
                               "(EE) when trying to read \"fem\"\n";
const std::string listByName = "; list the files to join by name, as in 'includes: [shared.yaml]'\n";

// The post solver's own solver map is the system solver's with another type:
// the shape a merge key would be used for.
const std::string merged = replaced("systemSolver: {", "systemSolver: &solver {");
const std::string withMergeKey = [] {
    std::string text = merged;
    const std::string from = "  postSolver: {type: CG, rtol: 1e-10, atol: 1e-20, maxIter: 1000}";
    text.replace(text.find(from), from.size(), "  postSolver:\n    <<: *solver\n    type: CG");
    return text;
}();

const YamlRun yamlRuns[] = {
    // Aliases.
    {"AliasInsideItsOwnAnchor", Program::Solver, replaced("esProblem:", "esProblem: &a") + "  x: *a\n",
     refusal("bad.yaml", "line 26, column 6", selfAlias)},
    {"PostRunAliasInsideItsOwnAnchor", Program::Post, replaced("esProblem:", "esProblem: &a") + "  x: *a\n",
     refusal("bad.yaml", "line 26, column 6", selfAlias)},
    {"TenLevelsOfTenWayAliases", Program::Solver, sphereSettings + aliasTower("extra", "  ", 10),
     refusal("bad.yaml", "line 32, column 47", tooManyValues)},
    {"PostRunTenLevelsOfTenWayAliasesInAComment", Program::Post,
     aliasTower("shared", "  ", 9) + replaced("  numThreads: 4", "  numThreads: 4\n  comment: *a9"),
     refusal("bad.yaml", "line 7, column 47", tooManyValues)},
    {"MergeKey", Program::Solver, withMergeKey, refusal("bad.yaml", "line 25, column 5", mergeKey)},
    {"PostRunMergeKey", Program::Post, withMergeKey, refusal("bad.yaml", "line 25, column 5", mergeKey)},
    // Nesting.
    {"ThousandLevels", Program::Solver,
     replaced("  numThreads: 4", "  numThreads: 4\n  deep: " + std::string(1000, '[') + std::string(1000, ']')),
     refusal("bad.yaml", "line 26, column 107", tooDeep)},
    {"PostRunThousandLevels", Program::Post, std::string(1000, '[') + std::string(1000, ']') + "\n",
     refusal("bad.yaml", "line 1, column 101", tooDeep)},
    // Numbers.
    {"SixtyThousandDigitThreads", Program::Solver, replaced("numThreads: 4", "numThreads: " + std::string(60000, '7')),
     "(EE) [RANK 0]: Setting esProblem.numThreads = " + std::string(40, '7') + "... is out of range; " + threadRange +
         "\n"},
    {"PostRunSixtyThousandDigitThreads", Program::Post,
     replaced("numThreads: 4", "numThreads: " + std::string(60000, '7')),
     "(EE) [RANK 0]: Setting esProblem.numThreads = " + std::string(40, '7') + "... is out of range; " + threadRange +
         "\n"},
    {"SixtyThousandDigitVoltage", Program::Solver, replaced("voltage: 1.0", "voltage: " + std::string(60000, '7')),
     "(EE) [RANK 0]: Setting esProblem.electrodes[0].voltage = " + std::string(40, '7') +
         "... is out of the range of a double, whose magnitudes lie between about 4.9e-324 and 1.8e308 (and 0) "
         "('bad.yaml', line 9)\n"},
    {"ThreadsWithABlankInQuotes", Program::Solver, replaced("numThreads: 4", "numThreads: \" 2\""),
     "(EE) [RANK 0]: Setting esProblem.numThreads = \" 2\" is not an integer: a blank stands before the digits; "
     "write the number without quotes; " + threadRange + " ('bad.yaml', line 25)\n"},
    {"ThreadsInOctalWithAnEight", Program::Solver, replaced("numThreads: 4", "numThreads: 08"),
     "(EE) [RANK 0]: Setting esProblem.numThreads = 08 is not an integer: a leading 0 makes it octal, whose digits "
     "are 0 to 7; write it without the leading 0; " + threadRange + " ('bad.yaml', line 25)\n"},
    // Documents.
    {"SecondDocument", Program::Solver, sphereSettings + "---\nesProblem: {numThreads: 7}\n",
     refusal("bad.yaml", "line 26, column 1", secondDocument)},
    {"TextAfterTheEndMarker", Program::Solver, sphereSettings + "...\nesProblem: {numThreads: 7}\n",
     refusal("bad.yaml", "line 27, column 1", secondDocument)},
    {"PostRunTextAfterTheEndMarker", Program::Post, sphereSettings + "...\nesProblem: {numThreads: 7}\n",
     refusal("bad.yaml", "line 27, column 1", secondDocument)},
    {"IncludeStartingANewDocument", Program::Solver, "includes: [num.yaml]\n" + problemPart,
     refusal("num.yaml", "line 1, column 1", secondDocument), {{"num.yaml", "---\n" + numerics}}},
    // Include lists.
    {"IncludeWithoutS", Program::Solver, "include: [num.yaml]\n" + problemPart,
     "(WW) unknown key 'include' ignored" + includeHint, {{"num.yaml", numerics}}, missingFem},
    {"IncludesCapitalised", Program::Solver, "Includes: [num.yaml]\n" + problemPart,
     "(WW) unknown key 'Includes' ignored" + includeHint, {{"num.yaml", numerics}}, missingFem},
    {"PostRunIncludeWithoutS", Program::Post, "include: [num.yaml]\n" + problemPart,
     "(WW) unknown key 'include' ignored" + includeHint, {{"num.yaml", numerics}}, missingFem},
    {"IncludesNotAList", Program::Solver, "includes: num.yaml\n" + problemPart,
     "(EE) [RANK 0]: Settings file 'bad.yaml', line 1: includes = num.yaml is a single value, not a list" + listByName,
     {{"num.yaml", numerics}}},
    {"IncludesAListOfMaps", Program::Solver, "includes: [{a: 1}]\n" + problemPart,
     "(EE) [RANK 0]: Settings file 'bad.yaml', line 1: includes[0] is a map, not a file name" + listByName},
    {"PostRunIncludesAListOfMaps", Program::Post, "includes: [{a: 1}]\n" + problemPart,
     "(EE) [RANK 0]: Settings file 'bad.yaml', line 1: includes[0] is a map, not a file name" + listByName},
};

INSTANTIATE_TEST_SUITE_P(BadYaml, BadYamlRun, ::testing::ValuesIn(yamlRuns), RowName{});

// A main file whose last line has no line break and an include holding `0`:
// the include starts on a line of its own, so the run uses the 2 threads
// written, not 20, and the stray `0` is an unknown key.
TEST(JoinedSettings, AnIncludeStartsOnALineOfItsOwn) {
    RunFolder folder;
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "main.yaml", "includes: [zero.yaml]\n" + replaced("  numThreads: 4\n", "  numThreads: 2"));
    writeText(folder / "zero.yaml", "0");
    const RunResult r = folder.run({"-i", "s.mesh", "-s", "main.yaml", "-o", "res"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# Using 2 threads\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "(WW) unknown key '0' ignored\n");
}

} // namespace
