/*
 * Pins down which settings are accepted and the exact words with which the others are refused. Two
 * stages are exercised: checks on the parsed YAML document (unknown or repeated keys, values of
 * the wrong kind, numbers that cannot be read), and checks on the decoded ESProblem (finite reals,
 * ranges, names). Most tests run a table of small cases, turn the thrown std::runtime_error into
 * its text and compare the whole message, so a change of wording in the checks must be made here
 * too. The tests share no mutable state; one writes files, in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "foundation/morton_id.hpp"
#include "quadrature/rule_tables.hpp"
#include "settings/settings_checks.hpp"

namespace {

using namespace kalvo::conf;

// The defaults with the one value the decoders always derive.
ESProblem validProblem() {
    ESProblem p;
    p.fem.quadOrder = 3;
    return p;
}

// Turns the outcome of the value check into a string: the message if it throws, an empty string if
// it passes. The case tables below therefore write "passes" as an empty message. An exception that
// is not a std::runtime_error is not caught here and fails the test.
std::string failureOf(const ESProblem& p) {
    try {
        checkSettingValues(p);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// This is the baseline for the value tests: they start from the same problem and change a setting
// or two, so if this one fails, their messages may come from the baseline and not from the change.
TEST(SettingValues, DefaultsWithADerivedQuadratureOrderPass) { EXPECT_EQ(failureOf(validProblem()), ""); }

// A non-finite real is named by its whole path, wherever it sits.
TEST(SettingValues, NonFiniteRealsAreNamedByTheirPath) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // A lambda without captures converts to a plain function pointer, which keeps the table a
        // simple aggregate. The value is handed over as an argument because such a lambda cannot
        // capture nan or inf.
        void (*set)(ESProblem&, double);
        double value;
        const char* message;
    };
    // The cases reach reals in different places: in lists of records, in nested records, in
    // placements of several types and in a fixed-size array. The messages also fix how the values
    // print: nan, inf and -inf.
    const Case cases[] = {
        {[](ESProblem& p, double v) { p.electrodes.resize(2); p.electrodes[1].voltage = v; }, nan,
         "Setting esProblem.electrodes[1].voltage = nan is not a finite number"},
        {[](ESProblem& p, double v) { p.dielectrics.resize(1); p.dielectrics[0].epsR = v; }, inf,
         "Setting esProblem.dielectrics[0].epsR = inf is not a finite number"},
        {[](ESProblem& p, double v) { p.floatings.resize(1); p.floatings[0].charge = v; }, -inf,
         "Setting esProblem.floatings[0].charge = -inf is not a finite number"},
        {[](ESProblem& p, double v) { p.postSolver.atol = v; }, nan,
         "Setting esProblem.postSolver.atol = nan is not a finite number"},
        {[](ESProblem& p, double v) { p.postEval.quad.minRelDist = v; }, inf,
         "Setting esProblem.postEval.quad.minRelDist = inf is not a finite number"},
        {[](ESProblem& p, double v) {
             auto rotation = std::make_unique<GridRotation>();
             rotation->angle = v;
             // The translation goes in first so that the rotation lands at index 1. The path must
             // count positions over the whole list, whatever the types of the placements before
             // it.
             p.domain.placements.push_back(std::make_unique<GridTranslation>());
             p.domain.placements.push_back(std::move(rotation));
         },
         nan, "Setting esProblem.domain.placements[1].angle = nan is not a finite number"},
        {[](ESProblem& p, double v) {
             auto affine = std::make_unique<GridAffine>();
             // The nine entries of the 3 x 3 matrix are numbered in one run, so the path ends in
             // A[4] and not in a row and a column.
             affine->A[4] = v;
             p.domain.placements.push_back(std::move(affine));
         },
         inf, "Setting esProblem.domain.placements[0].A[4] = inf is not a finite number"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh problem. The check throws at the first bad setting it meets, so
        // one left over from an earlier case could hide the setting under test.
        ESProblem p = validProblem();
        c.set(p, c.value);
        EXPECT_EQ(failureOf(p), c.message);
    }
}

// A refusal must give the path, the value found and the allowed range. Several cases sit one step
// outside a limit (4097 against 4096, 0 against 1, 1001 against 1000), so a limit that moves by
// one is noticed.
TEST(SettingValues, CountsOutsideTheirRangeAreRefusedWithTheRange) {
    struct Case {
        void (*set)(ESProblem&);
        const char* message;
    };
    const Case cases[] = {
        {[](ESProblem& p) { p.numThreads = 4097; },
         "Setting esProblem.numThreads = 4097 is out of range; allowed values: 0 to 4096 (0: one per core)"},
        {[](ESProblem& p) { p.postEval.quad.order = 1000; },
         "Setting esProblem.postEval.quad.order = 1000 is out of range; allowed values: 1 to 19"},
        {[](ESProblem& p) { p.bem.quad.singularEta = 0; },
         "Setting esProblem.bem.quad.singularEta = 0 is out of range; allowed values: 1 to 20"},
        {[](ESProblem& p) { p.postEval.fmm.leafQuadratureOrder = 1000000000; },
         "Setting esProblem.postEval.fmm.leafQuadratureOrder = 1000000000 is out of range; allowed values: 1 to 19"},
        {[](ESProblem& p) { p.postSolver.restart = 1001; },
         "Setting esProblem.postSolver.restart = 1001 is out of range; allowed values: 1 to 1000"},
        {[](ESProblem& p) {
             // The level is checked only for a tree that is not adaptive, so the flag is switched
             // off first; 22 is then one more than the largest level of 21.
             p.postEval.tree.adaptive = false;
             p.postEval.tree.maxLevel = 22;
         },
         "Setting esProblem.postEval.tree.maxLevel = 22 is out of range; allowed values: 0 to 21"},
    };
    for (const Case& c : cases) {
        ESProblem p = validProblem();
        c.set(p);
        EXPECT_EQ(failureOf(p), c.message);
    }
    // An adaptive tree ignores its level, which the decoders leave at all bits set.
    ESProblem p = validProblem();
    // The same level that would be refused with the flag off must pass with it on: -1 cast to
    // std::size_t is the largest value the type holds, far above 21.
    p.bem.tree.adaptive = true;
    p.bem.tree.maxLevel = static_cast<std::size_t>(-1);
    EXPECT_EQ(failureOf(p), "");
    // The largest values pass.
    p.numThreads = 4096;
    // All upper limits are tried in one call, on top of the adaptive tree set above. If the call
    // fails, the message names the limit that no longer holds.
    p.fem.order = 4;
    p.fem.quadOrder = 19;
    p.bem.fmm.degree = 40;
    EXPECT_EQ(failureOf(p), "");
}

// Tolerances lie in [0, 1); a non-zero load or a permittivity must be at
// least 1e-100 in size, and an output name holds no NUL.
TEST(SettingValues, TolerancesTinyLoadsAndNamesWithANulAreRefused) {
    struct Case {
        void (*set)(ESProblem&);
        const char* message; // empty: passes
    };
    // The tolerance interval is half open: 0 and 0.999 pass, 1 is refused. In the NUL case the
    // length 4 is given explicitly, because a std::string built from the bare literal would end at
    // the NUL and hold just "o". The message must show the byte as \x00, since a raw NUL would cut
    // off the text read through what().
    const Case cases[] = {
        {[](ESProblem& p) { p.systemSolver.rtol = 0.0; }, ""},
        {[](ESProblem& p) { p.systemSolver.rtol = 0.999; }, ""},
        {[](ESProblem& p) { p.systemSolver.rtol = 1.0; },
         "Setting esProblem.systemSolver.rtol = 1 is out of range; allowed values: at least 0 and below 1"},
        {[](ESProblem& p) { p.systemSolver.atol = 1e300; },
         "Setting esProblem.systemSolver.atol = 1e+300 is out of range; allowed values: at least 0 and below 1"},
        {[](ESProblem& p) { p.postSolver.atol = -1e-20; },
         "Setting esProblem.postSolver.atol = -1e-20 is out of range; allowed values: at least 0 and below 1"},
        {[](ESProblem& p) {
             p.electrodes.resize(3);
             // Both ends of the size range belong to it, and the sign does not matter: 1e-100 and
             // -1e100 pass. The third electrode keeps its default voltage, which has to pass as
             // well.
             p.electrodes[0].voltage = 1e-100;
             p.electrodes[1].voltage = -1e100;
         },
         ""},
        {[](ESProblem& p) {
             p.electrodes.resize(2);
             // The literal rounds to the smallest positive double. The message prints the shortest
             // text that stands for that double, which is 5e-324, so it differs from what is
             // written here.
             p.electrodes[1].voltage = 4.9e-324;
         },
         "Setting esProblem.electrodes[1].voltage = 5e-324 is out of range; allowed values: 0, or from 1e-100 to "
         "1e100 in size"},
        {[](ESProblem& p) {
             p.floatings.resize(1);
             // The limit applies to the magnitude: 9.9e-101 is just below 1e-100, so the charge is
             // refused although it is negative and not zero.
             p.floatings[0].charge = -9.9e-101;
         },
         "Setting esProblem.floatings[0].charge = -9.9e-101 is out of range; allowed values: 0, or from 1e-100 to "
         "1e100 in size"},
        {[](ESProblem& p) {
             p.dielectrics.resize(1);
             p.dielectrics[0].epsR = 1e-100;
         },
         ""},
        {[](ESProblem& p) {
             p.dielectrics.resize(1);
             // Being positive is not enough: 1e-320 is greater than 0 but far below the lower
             // limit of 1e-100. Unlike a voltage or a charge, a permittivity has no exception for
             // 0 in its range.
             p.dielectrics[0].epsR = 1e-320;
         },
         "Setting esProblem.dielectrics[0].epsR = 1e-320 is out of range; allowed values: 1e-100 or more"},
        {[](ESProblem& p) {
             p.dielectrics.resize(1);
             p.dielectrics[0].epsR = -2.0;
         },
         "Setting esProblem.dielectrics[0].epsR = -2 is out of range; allowed values: 1e-100 or more"},
        {[](ESProblem& p) { p.postProc.outBasename = std::string("o\0ut", 4); },
         "Setting esProblem.postProc.outBasename = o\\x00ut holds a NUL byte (\\x00), which no file name can hold; "
         "remove it"},
        {[](ESProblem& p) { p.postProc.outBasename = "results/run 1"; }, ""},
    };
    for (const Case& c : cases) {
        ESProblem p = validProblem();
        c.set(p);
        EXPECT_EQ(failureOf(p), c.message);
    }
}

// The ranges follow the rule tables and the keys of the trees.
TEST(SettingValues, BoundsFollowTheRuleTablesAndTheKeys) {
    // Taking the last entry as the largest relies on the table being in ascending order. The tests
    // above expect 19 for it.
    const std::uint64_t largestTriangleOrder = kalvo::quad::detail_::triangleTableOrders.back();
    // A bound whose key matches none of the conditions below is passed over without a failure.
    // When a key is renamed, its name here must follow, or the comparison no longer takes place.
    for (const SettingBound& b : settingBounds()) {
        const std::string key = b.key;
        // Suffixes let one condition cover the same setting in several records. The key
        // postEval.quad.order is compared in full because the suffix "order" would also match
        // fem.order, whose limit is a different one.
        const bool surfaceRule = key.ends_with("quadOrder") || key.ends_with("regular") ||
                                 key.ends_with("quasiOrder") || key.ends_with("leafQuadratureOrder") ||
                                 key == "postEval.quad.order";
        if (surfaceRule) {
            EXPECT_EQ(b.largest, largestTriangleOrder) << key;
        }
        // A Morton key in three dimensions takes three bits per level, so 21 levels fill 63 of the
        // 64 bits. That agrees with the limit of 21 expected for postEval.tree.maxLevel above.
        if (key.ends_with("tree.maxLevel")) {
            EXPECT_EQ(b.largest, (kalvo::bits::MortonID<unsigned long long, 3>::maxLevel)) << key;
        }
        // These two levels are tied to keys in two dimensions, which take two bits per level, so
        // their limit comes from another instance of the template than that of the trees.
        if (key == "bem.quad.quasiMaxLevel" || key == "postEval.quad.maxLevel") {
            EXPECT_EQ(b.largest, (kalvo::bits::MortonID<unsigned long long, 2>::maxLevel)) << key;
        }
        // The order's element integrals of degree 2 p + 1 fit the triangle rules.
        if (key == "fem.order") {
            // For example, order 4 gives 2 * 4 + 1 = 9, well within 19. Raising the limit of
            // fem.order is possible only as far as this inequality holds.
            EXPECT_LE(2 * b.largest + 1, largestTriangleOrder);
        }
    }
}

TEST(SettingsDocument, UnknownKeysAreListedByPathAndKnownOnesAreNot) {
    struct Case {
        const char* text;
        std::vector<std::string> unknown;
    };
    // The cases also show what counts as known: "comment" is accepted in different records, and
    // "minimalDist" beside "minRelDist". Names are compared with their case, so "Includes" is
    // unknown although "includes" is not. A key at the top level is reported without a prefix, and
    // one inside a list with the index of its entry.
    const Case cases[] = {
        {"esProblem: {fooBar: 1, numThreads: 2, comment: x}", {"esProblem.fooBar"}},
        {"includes: []\nother: 1\nesProblem: {numThreads: 2}", {"other"}},
        {"include: [a.yaml]\nesProblem: {numThreads: 2, x: 1}\nIncludes: []", {"include", "esProblem.x", "Includes"}},
        {"esProblem: {electrodes: [{partId: 1, voltage: 1}, {partId: 2, volts: 1}]}", {"esProblem.electrodes[1].volts"}},
        {"esProblem: {bem: {quad: {regular: 5, regualr: 5}, fmm: {degree: 8, comment: c}}}",
         {"esProblem.bem.quad.regualr"}},
        {"esProblem: {postSolver: {type: CG, verbose: true, restart: 3, tol: 1}}", {"esProblem.postSolver.tol"}},
        {"esProblem: {postEval: {quad: {order: 5, minRelDist: 1, minimalDist: 1, maxLevel: 5}}}", {}},
        {"esProblem: {postProc: {vtkhdf: {active: true, gzip: true}, interiorSurfaces: [{id: 1, nme: a}]}}",
         {"esProblem.postProc.vtkhdf.gzip", "esProblem.postProc.interiorSurfaces[0].nme"}},
        {"esProblem: {domain: {parts: [{id: 1, regionIds: [1]}], placements: [{type: GridScaling, partIDs: [1], "
         "factors: [1, 1, 1], center: [0, 0, 0], scale: 2}]}}",
         {"esProblem.domain.placements[0].scale"}},
    };
    // Whole vectors are compared, so the order of the reported paths counts too: in the cases with
    // several unknown keys it is the order in which they stand in the document.
    for (const Case& c : cases) EXPECT_EQ(unknownKeys(YAML::Load(c.text)), c.unknown) << c.text;
}

TEST(SettingsDocument, WarningsAndNegativeCounts) {
    std::ostringstream warnings;
    // An unknown key is no error: the call must return normally and leave one line in the stream.
    checkSettingsDocument(YAML::Load("esProblem: {fooBar: 1, numThreads: 2}"), warnings);
    EXPECT_EQ(warnings.str(), "(WW) unknown key 'esProblem.fooBar' ignored\n");
    // A misspelt include list says where the files to join belong.
    warnings.str("");
    // The hint is expected for the two names close to "includes" and not for "shared", which is
    // merely unknown.
    checkSettingsDocument(YAML::Load("include: [a.yaml]\nIncludes: [b.yaml]\nshared: 1\nesProblem: {numThreads: 2}"),
                          warnings);
    EXPECT_EQ(warnings.str(),
              "(WW) unknown key 'include' ignored; the files to join are listed under the top-level key 'includes'\n"
              "(WW) unknown key 'Includes' ignored; the files to join are listed under the top-level key 'includes'\n"
              "(WW) unknown key 'shared' ignored\n");
    try {
        // Unlike an unknown key, a negative count ends the check with an exception. It is caught
        // on the document, where the number is still seen as it was written.
        checkSettingsDocument(YAML::Load("esProblem: {bem: {fmm: {degree: -5}}}"), warnings);
        // Reached only if nothing was thrown. Without this line the test would pass when the check
        // lets the value through.
        ADD_FAILURE() << "a negative degree passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Setting esProblem.bem.fmm.degree = -5 is out of range; allowed values: 3 to 40");
    }
}

TEST(SettingsDocument, AFileWithoutProblemRecordIsNamed) {
    // The record can be missing in different ways: the root is null ("~"), a map without the key,
    // or a list, or the key holds a scalar where a map is wanted. One message serves them all, so
    // it must not depend on what was found.
    for (const char* text : {"", "~", "other: 1", "esProblem: 3", "[1, 2]"}) {
        try {
            requireProblemRecord(YAML::Load(text), "a.yaml");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Settings file 'a.yaml' holds no esProblem record (a map under the key 'esProblem')");
        }
    }
    EXPECT_NO_THROW(requireProblemRecord(YAML::Load("esProblem: {numThreads: 1}"), "a.yaml"));
}

TEST(SettingsFiles, TheFileAndItsIncludes) {
    // A folder of this run's own: builds may run their tests at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvo-settings-files-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name over the six X in place, which is why
    // the string is not const and is passed through data(). ASSERT stops the test on failure,
    // before any file is written under a name that is not a folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "main.yaml") << "includes: [a.yaml, sub/b.yaml]\nesProblem: {numThreads: 1}\n";
    // Neither a.yaml nor sub/b.yaml is ever created: the list is made from the names alone.
    // Included names are taken relative to the folder of the main file, which itself comes first,
    // followed by the others in the order written.
    EXPECT_EQ(settingsFiles(dir / "main.yaml"),
              (std::vector<std::filesystem::path>{dir / "main.yaml", dir / "a.yaml", dir / "sub/b.yaml"}));
    // The missing bracket makes the file unparsable. The list must then still hold the file itself
    // instead of ending in an exception.
    std::ofstream(dir / "broken.yaml") << "includes: [a.yaml\n";
    EXPECT_EQ(settingsFiles(dir / "broken.yaml"), (std::vector<std::filesystem::path>{dir / "broken.yaml"}));
    // The EXPECT checks above do not end the test when they fail, so the folder is removed in that
    // case too.
    std::filesystem::remove_all(dir);
}

// A settings document and the refusal it must end in.
struct DocumentCase {
    const char* text;
    const char* message;
};

// Runs one document through the check and compares the whole message. Loading stands inside the
// try as well: yaml-cpp's exceptions derive from std::runtime_error, so a typing error in a case
// shows up as a message that differs. Warnings are collected but not looked at.
void expectRefused(const DocumentCase& c) {
    std::ostringstream warnings;
    try {
        checkSettingsDocument(YAML::Load(c.text), warnings);
        ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message) << c.text;
    }
}

// Before decoding, a value of another kind than its key's is refused with
// the key's path, what was found and what is wanted; a bare document gives
// the line.
TEST(SettingsDocument, ValuesOfTheWrongKindAreNamedByPath) {
    // Values of the wrong kind end with their line, counted from 1, while integers out of range
    // give path and limits alone. 18446744073709551616 is 2^64, one more than a 64-bit unsigned
    // integer can hold, and must be reported as out of range, not as something other than an
    // integer. Choices are compared with their case, so "cg" is refused where "CG" is allowed.
    const DocumentCase cases[] = {
        {"esProblem:\n  systemSolver: {rtol: small}",
         "Setting esProblem.systemSolver.rtol = small is not a number (line 2)"},
        {"esProblem:\n  postSolver:\n    maxIter: [1]",
         "Setting esProblem.postSolver.maxIter is a list, not an integer; allowed values: 0 or more (line 3)"},
        {"esProblem:\n  numThreads: 2.5",
         "Setting esProblem.numThreads = 2.5 is not an integer; allowed values: 0 to 4096 (0: one per core) (line 2)"},
        {"esProblem:\n  numThreads: -3", "Setting esProblem.numThreads = -3 is out of range; allowed values: 0 to 4096 "
                                         "(0: one per core)"},
        {"esProblem: {postProc: {outputFrequency: -1}}",
         "Setting esProblem.postProc.outputFrequency = -1 is out of range; allowed values: 0 or more"},
        {"esProblem: {postProc: {matOut: {active: true, timeSteps: [1, 18446744073709551616]}}}",
         "Setting esProblem.postProc.matOut.timeSteps[1] = 18446744073709551616 is out of range; allowed values: 0 or "
         "more"},
        {"esProblem: {domain: {parts: [{name: a, id: 1}, {name: b, id: x}]}}",
         "Setting esProblem.domain.parts[1].id = x is not an integer; allowed values: 0 or more (line 1)"},
        {"esProblem: {dielectrics: [{partId: 1, epsR: 1, orientations: [one]}]}",
         "Setting esProblem.dielectrics[0].orientations[0] = one is not an integer; allowed values: -1, 0, 1 (line 1)"},
        {"esProblem: {electrodes: [{partId: 1, voltage: {v: 1}}]}",
         "Setting esProblem.electrodes[0].voltage is a map, not a number (line 1)"},
        {"esProblem: {electrodes: [7]}", "Setting esProblem.electrodes[0] = 7 is not a map (line 1)"},
        {"esProblem: {floatings: {partId: 1}}", "Setting esProblem.floatings is a map, not a list (line 1)"},
        {"esProblem: {bem: {tree: {adaptive: sometimes}}}",
         "Setting esProblem.bem.tree.adaptive = sometimes is not true or false (line 1)"},
        {"esProblem:\n  postProc:\n    vtk:\n", "Setting esProblem.postProc.vtk is empty, not true or false (line 3)"},
        {"esProblem: {domain: {parts: [{name: [a], id: 1}]}}",
         "Setting esProblem.domain.parts[0].name is a list, not a text (line 1)"},
        {"esProblem: {fem: {comment: {a: 1}}}", "Setting esProblem.fem.comment is a map, not a text (line 1)"},
        {"esProblem: {postSolver: {type: cg}}",
         "Setting esProblem.postSolver.type = cg is not allowed; allowed values: UMFPACK, CHOLMOD, CG, GMRES, MINRES, "
         "BICGStab, BoomerAMG (line 1)"},
        {"esProblem: {domain: {placements: [{type: affine, partIDs: [1], A: [1, 0, 0, 1], b: [0, 0, 0]}]}}",
         "Setting esProblem.domain.placements[0].A is a list of 4 numbers, not 9 (line 1)"},
        {"esProblem: {postEval: {quad: {minRelDist: far}}}",
         "Setting esProblem.postEval.quad.minRelDist = far is not a number (line 1)"},
    };
    for (const DocumentCase& c : cases) expectRefused(c);
}

// Integers and reals of any length are checked in time and stack that grow
// with their length alone; a number that is no integer for a reason that
// looks like a range (a blank inside the quotes, an 8 in an octal number)
// says so, and a real beyond a double says that.
TEST(SettingsDocument, NumbersOfAnyLengthAreRefusedWithTheirReason) {
    // The key selects the document the value is put into: "epsR" places it in a dielectric, any
    // other key means numThreads.
    struct Case {
        std::string value;
        std::string key = "numThreads";
        std::string message;
    };
    // Long enough that a matcher which recurses once per character could run out of stack, and one
    // of quadratic cost would be noticeably slow.
    const std::string digits(60000, '9');
    const std::string threads = "Setting esProblem.numThreads = ";
    const std::string threadRange = "allowed values: 0 to 4096 (0: one per core)";
    const std::string epsR = "Setting esProblem.dielectrics[0].epsR = ";
    const std::string doubleRange =
        " is out of the range of a double, whose magnitudes lie between about 4.9e-324 and 1.8e308 (and 0) (line 1)";
    // A long value is cut to its first 40 characters, followed by "...". The sign and the prefix
    // count towards them: "-" with 39 nines, "0x" with 38 f, "0.000" with 35 zeros. A real can
    // also be too small: 0.000, then 400 zeros and a 1, is 1e-404, below the smallest double of
    // about 4.9e-324, and is refused like 1e400.
    const Case cases[] = {
        {"\" 2\"", "numThreads",
         threads + "\" 2\" is not an integer: a blank stands before the digits; write the number without quotes; " +
             threadRange + " (line 1)"},
        {"\"\t2\"", "numThreads",
         threads + "\"\t2\" is not an integer: a blank stands before the digits; write the number without quotes; " +
             threadRange + " (line 1)"},
        {"08", "numThreads",
         threads + "08 is not an integer: a leading 0 makes it octal, whose digits are 0 to 7; write it without the "
                   "leading 0; " + threadRange + " (line 1)"},
        {"0129", "numThreads",
         threads + "0129 is not an integer: a leading 0 makes it octal, whose digits are 0 to 7; write it without "
                   "the leading 0; " + threadRange + " (line 1)"},
        {digits, "numThreads", threads + std::string(40, '9') + "... is out of range; " + threadRange},
        {"-" + digits, "numThreads", threads + "-" + std::string(39, '9') + "... is out of range; " + threadRange},
        {"0x" + std::string(60000, 'f'), "numThreads",
         threads + "0x" + std::string(38, 'f') + "... is out of range; " + threadRange},
        {"0777777777777777777777777", "numThreads",
         threads + "0777777777777777777777777 is out of range; " + threadRange},
        {"2x" + digits, "numThreads",
         threads + "2x" + std::string(38, '9') + "... is not an integer; " + threadRange + " (line 1)"},
        {"1e400", "epsR", epsR + "1e400" + doubleRange},
        {"-1.5E+400", "epsR", epsR + "-1.5E+400" + doubleRange},
        {digits, "epsR", epsR + std::string(40, '9') + "..." + doubleRange},
        {"1e-400", "epsR", epsR + "1e-400" + doubleRange},
        {"0.000" + std::string(400, '0') + "1", "epsR", epsR + "0.000" + std::string(35, '0') + "..." + doubleRange},
        {"1e4x", "epsR", epsR + "1e4x is not a number (line 1)"},
    };
    for (const Case& c : cases) {
        const std::string text =
            c.key == "epsR" ? "esProblem: {dielectrics: [{partId: 1, epsR: " + c.value + ", orientations: [1]}]}"
                            : "esProblem: {numThreads: " + c.value + "}";
        std::ostringstream warnings;
        try {
            checkSettingsDocument(YAML::Load(text), warnings);
            // Only the first 50 characters are printed, or a failing case would fill the log with
            // 60000 digits.
            ADD_FAILURE() << "accepted: " << c.value.substr(0, 50);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message) << c.value.substr(0, 50);
        }
    }
    // What the decoders read as written passes: a blank after the digits, a
    // real of many digits within range, a zero written with an exponent.
    std::ostringstream warnings;
    // An exponent beyond the range of a double does no harm if the number is zero, as in 0.0e-400
    // and -0e999. 4.9e-324 passes here because it can be read as a double; that it is too small
    // for a voltage is for the value check to say, as tested further up.
    for (const std::string& value : {std::string("\"2 \""), "0." + digits, std::string("0.0e-400"),
                                     std::string("4.9e-324"), std::string("-0e999")})
        EXPECT_NO_THROW(checkSettingsDocument(
            YAML::Load("esProblem: {numThreads: 2, electrodes: [{partId: 1, voltage: " + value + "}]}"), warnings))
            << value.substr(0, 50);
    EXPECT_NO_THROW(checkSettingsDocument(YAML::Load("esProblem: {numThreads: \"2 \"}"), warnings));
}

// Values the decoders read as they are pass; 0x10 and 010 are integers.
TEST(SettingsDocument, ValuesOfTheirKindPass) {
    std::ostringstream warnings;
    // Here 0x10 is 16 and 010 is octal for 8. An empty or null text passes, unlike the empty
    // boolean refused above, and so does +1 with its sign. The infinite atol is a readable real,
    // so this stage accepts it, although the value check refuses reals that are not finite.
    EXPECT_NO_THROW(checkSettingsDocument(
        YAML::Load("esProblem: {numThreads: 0x10, fem: {order: 010, comment: }, postProc: {vtk: yes, "
                   "outBasename: ~}, systemSolver: {type: GMRES, rtol: 1e-8, atol: .inf}, dielectrics: [{partId: 1, "
                   "epsR: 2, orientations: [-1, 0, +1]}], domain: {placements: [{type: rotation, partIDs: [1], axis: "
                   "[0, 0, 1], center: [0, 0, 0], angle: 90}]}}"),
        warnings));
    EXPECT_EQ(warnings.str(), "");
}

TEST(SettingsDocument, AKeyGivenTwiceInOneMapIsRefusedWithBothLines) {
    // The lines are those of the two keys, so inside a map written on one line both are the same.
    // A map at the root has no path and is called "the top-level map".
    const DocumentCase cases[] = {
        {"esProblem:\n  fem: {order: 0}\n  numThreads: 1\n  fem: {order: 1}\n",
         "The key 'fem' is given twice in the map esProblem: line 2 and line 4; remove one of them"},
        {"esProblem: {electrodes: [{partId: 1, voltage: 1, voltage: 2}]}",
         "The key 'voltage' is given twice in the map esProblem.electrodes[0]: line 1 and line 1; remove one of them"},
        {"includes: []\nother: 1\nincludes: []\n",
         "The key 'includes' is given twice in the top-level map: line 1 and line 3; remove one of them"},
    };
    for (const DocumentCase& c : cases) expectRefused(c);
}

// The two real settings whose cost grows without bound have an upper end;
// anything up to it (0 or less included) passes.
TEST(SettingValues, RealSettingsWithACostHaveAnUpperBound) {
    ESProblem p = validProblem();
    // There is no lower limit: -1 and 0 pass, and so does 5, the upper limit itself.
    for (const double value : {-1.0, 0.0, 5.0}) {
        p.bem.quad.quasiAdm = value;
        EXPECT_EQ(failureOf(p), "") << value;
    }
    p.bem.quad.quasiAdm = 5.01;
    EXPECT_EQ(failureOf(p),
              "Setting esProblem.bem.quad.quasiAdm = 5.01 is out of range; allowed values: at most 5 (0 or less: no "
              "subdivision)");
    // Back to an allowed value first, otherwise the refusal of quasiAdm could still be what the
    // next checks see.
    p.bem.quad.quasiAdm = 1.0;
    p.postEval.quad.minRelDist = 16.0;
    EXPECT_EQ(failureOf(p), "");
    // 1e300 is finite, so it must be refused by the range and not by the check for finite numbers.
    p.postEval.quad.minRelDist = 1e300;
    EXPECT_EQ(failureOf(p), "Setting esProblem.postEval.quad.minRelDist = 1e+300 is out of range; allowed values: at "
                            "most 16 (0 or less: no subdivision)");
}

} // namespace
