/*
 * Checks how the settings decoders turn a YAML document into a conf::ESProblem, and how they fail
 * on bad input. The first test loads full.yaml through loadSettings; the tests of single values
 * and of failures alter a fresh clone of that document with Edit records and hand it to
 * decodeESProblem. Good input is checked field by field in the test process. Some failures reach
 * the caller as YAML exceptions, while guarded ones print a report and end the process with status
 * 1. Those run in death-test children, with standard output turned onto standard error so that the
 * whole report can be matched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "foundation/stream_bundle.hpp"
#include "settings/decoders.hpp"
#include "settings/loader.hpp"

namespace {

using namespace kalvo;
// Also the value maxLevel keeps when an adaptive tree does not read it, and a value the quadrature
// orders treat like 0. With a 64-bit std::size_t it is 18446744073709551615, the number written
// out in the YAML texts below, so those cases rely on that width.
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();

// KALVO_TEST_DATA_DIR must be defined as a string when this is compiled.
std::string fixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/settings/" + name; }

// A fresh copy of the complete settings document.
YAML::Node fullDocument() { return YAML::Clone(YAML::LoadFile(fixture("full.yaml"))); }

// Decides whether a path segment addresses a sequence element. An empty segment is no index. A map
// key made only of digits would be taken for one, so such a key cannot be edited by path.
bool isIndex(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Sets the node at a dotted path (sequence elements by index) to the given
// YAML text, or removes the key when there is no text.
struct Edit {
    // Starts at the document root, as in "esProblem.domain.parts.0.id". A dot cannot be escaped,
    // so a key containing one cannot be addressed.
    std::string path;
    // No text and the text "~" are different edits: the first takes the key away, the second
    // leaves it in place with a null value. A comment left out decodes to "", for example, but a
    // null one to "null".
    std::optional<std::string> yaml;
};

// YAML::Node is a handle onto shared data, so changes made through this by-value parameter show up
// in the caller's tree.
void apply(YAML::Node root, const Edit& edit) {
    std::vector<std::string> segments;
    std::size_t begin = 0;
    // Cuts the path at its dots: "esProblem.fem.order" gives "esProblem" and "fem" in the loop.
    for (std::size_t dot; (dot = edit.path.find('.', begin)) != std::string::npos; begin = dot + 1)
        segments.push_back(edit.path.substr(begin, dot - begin));
    // The piece after the last dot, "order" in that example, has no dot behind it to end a loop
    // pass. A path without dots is this piece alone.
    segments.push_back(edit.path.substr(begin));

    YAML::Node node = root;
    // Stops one segment early, because both setting and removing work on the parent with the last
    // segment as key. The index must be passed as a number: a string key is a map lookup and would
    // not address a sequence element.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        // reset() rebinds the handle; assignment would overwrite the tree.
        if (isIndex(segments[i]))
            node.reset(node[std::stoul(segments[i])]);
        else
            node.reset(node[segments[i]]);
    }
    const std::string& last = segments.back();
    // Setting a key that is absent adds it, so an edit can put back what an earlier one removed.
    if (!edit.yaml)
        node.remove(last);
    else if (isIndex(last))
        node[std::stoul(last)] = YAML::Load(*edit.yaml);
    else
        node[last] = YAML::Load(*edit.yaml);
}

// Clones the document on each call, so edits of one case cannot leak into the next. The edits run
// in list order, and later ones see the result of earlier ones.
YAML::Node edited(const std::vector<Edit>& edits) {
    YAML::Node root = fullDocument();
    for (const Edit& e : edits) apply(root, e);
    return root;
}

// Decodes in the test process itself. A guarded failure would end the whole test program here, so
// cases that expect one go through EXPECT_EXIT instead.
conf::ESProblem decodeEdited(const std::vector<Edit>& edits) { return conf::decodeESProblem(edited(edits)); }

// The only test here that goes through loadSettings and the file itself. Its values mostly differ
// from the defaults, so a key that was not read would show up.
TEST(SettingsDecoders, FullFileFillsEveryFieldAndDerivesDefaults) {
    conf::ESProblem p;
    conf::loadSettings(fixture("full.yaml"), p);

    EXPECT_EQ(p.comment, "two plates in oil");
    EXPECT_EQ(p.numThreads, 16u); // written as 0x10

    const conf::Domain& d = p.domain;
    EXPECT_EQ(d.comment, "plates and tank");
    // The size checks are ASSERTs because the lines after them index into the vector; going on
    // with too few elements would read out of bounds.
    ASSERT_EQ(d.parts.size(), 3u);
    EXPECT_EQ(d.parts[0].name, "upper plate");
    EXPECT_EQ(d.parts[0].id, 1u);
    EXPECT_EQ(d.parts[0].regionIds, (std::vector<std::size_t>{11, 12}));
    EXPECT_EQ(d.parts[0].comment, "top");
    EXPECT_EQ(d.parts[1].regionIds, (std::vector<std::size_t>{2})); // no list: its own id
    EXPECT_EQ(d.parts[2].regionIds, (std::vector<std::size_t>{3})); // empty list: its own id

    ASSERT_EQ(d.placements.size(), 4u);
    // The placements are held by base pointer, and the record's class is what the decoder chose
    // from the YAML type. The cast gives null for another class, so the ASSERT must come before
    // the members are used.
    const auto* translation = dynamic_cast<const conf::GridTranslation*>(d.placements[0].get());
    ASSERT_NE(translation, nullptr);
    EXPECT_EQ(translation->shifts, (std::array<double, 3>{0.5, -1.0, 2.0}));
    EXPECT_EQ(translation->partIDs, (std::vector<std::size_t>{1}));
    EXPECT_EQ(translation->position, 2u);
    EXPECT_EQ(translation->timeId, 7u);
    EXPECT_EQ(translation->comment, "lift");
    const auto* scaling = dynamic_cast<const conf::GridScaling*>(d.placements[1].get());
    ASSERT_NE(scaling, nullptr);
    EXPECT_EQ(scaling->factors, (std::array<double, 3>{2, 3, 4}));
    EXPECT_EQ(scaling->center, (std::array<double, 3>{0, 0, 1e-3}));
    EXPECT_EQ(scaling->partIDs, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(scaling->position, 0u);
    EXPECT_EQ(scaling->timeId, kLargest);
    const auto* rotation = dynamic_cast<const conf::GridRotation*>(d.placements[2].get());
    ASSERT_NE(rotation, nullptr);
    EXPECT_EQ(rotation->axis, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(rotation->center, (std::array<double, 3>{0, 1, 0}));
    // Doubles are compared exactly here and below: the number in the file and the C++ literal have
    // to become the same double, with no tolerance.
    EXPECT_EQ(rotation->angle, 90.0);
    const auto* affine = dynamic_cast<const conf::GridAffine*>(d.placements[3].get());
    ASSERT_NE(affine, nullptr);
    // The nine numbers land in A in the order they are listed; the decoder does not transpose
    // them.
    EXPECT_EQ(affine->A, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(affine->b, (std::array<double, 3>{-1, -2, -3}));
    EXPECT_EQ(affine->type, "affine");

    ASSERT_EQ(p.dielectrics.size(), 1u);
    EXPECT_EQ(p.dielectrics[0].partId, 3u);
    EXPECT_EQ(p.dielectrics[0].epsR, 2.2);
    EXPECT_EQ(p.dielectrics[0].orientations, (std::vector<std::int64_t>{1, -1, 0}));
    EXPECT_EQ(p.dielectrics[0].comment, "transformer oil");
    ASSERT_EQ(p.electrodes.size(), 2u);
    EXPECT_EQ(p.electrodes[0].partId, 1u);
    EXPECT_EQ(p.electrodes[0].voltage, 1000.5);
    EXPECT_EQ(p.electrodes[0].comment, "high side");
    EXPECT_EQ(p.electrodes[1].voltage, -0.25);
    ASSERT_EQ(p.floatings.size(), 1u);
    // The domain has only the three parts 1, 2 and 3, so this also shows that decoding does not
    // check part ids against the domain.
    EXPECT_EQ(p.floatings[0].partId, 4u);
    EXPECT_EQ(p.floatings[0].charge, 1.5e-9);
    EXPECT_EQ(p.floatings[0].comment, "screen");

    EXPECT_EQ(p.fem.order, 2u);
    EXPECT_EQ(p.fem.quadOrder, 5u); // 0 -> 2*order+1
    EXPECT_EQ(p.fem.comment, "quadratic");

    EXPECT_EQ(p.bem.quad.regular, 6u);
    EXPECT_EQ(p.bem.quad.singularXi, 9u);
    EXPECT_EQ(p.bem.quad.singularEta, 10u);
    EXPECT_EQ(p.bem.quad.quasiOrder, 4u);
    EXPECT_EQ(p.bem.quad.quasiAdm, 1.5);
    EXPECT_EQ(p.bem.quad.quasiMaxLevel, 2u);
    EXPECT_EQ(p.bem.fmm.degree, 7u);
    EXPECT_EQ(p.bem.fmm.leafQuadratureOrder, 10u); // 0 -> degree+3
    EXPECT_TRUE(p.bem.tree.adaptive);
    EXPECT_EQ(p.bem.tree.leafSize, 50u);
    EXPECT_EQ(p.bem.tree.maxLevel, kLargest); // given, but not read for an adaptive tree
    // This flag is true when left out, as the next test shows, so false proves that the key was
    // read. The same holds for pp.vtk below.
    EXPECT_FALSE(p.bem.updateInTime);
    EXPECT_EQ(p.bem.comment, "main operator");

    EXPECT_EQ(p.postEval.quad.order, 3u);
    EXPECT_EQ(p.postEval.quad.minRelDist, 2.5);
    EXPECT_EQ(p.postEval.quad.maxLevel, 4u);
    EXPECT_EQ(p.postEval.fmm.degree, 6u);
    // A derived order would be degree + 3 = 9, so 11 shows that a given nonzero order is kept.
    EXPECT_EQ(p.postEval.fmm.leafQuadratureOrder, 11u);
    EXPECT_FALSE(p.postEval.tree.adaptive);
    EXPECT_EQ(p.postEval.tree.leafSize, 0u); // given, but not read for a uniform tree
    EXPECT_EQ(p.postEval.tree.maxLevel, 6u);
    EXPECT_FALSE(p.postEval.updateInTime);
    EXPECT_EQ(p.postEval.comment, "at points");

    const conf::PostProc& pp = p.postProc;
    EXPECT_EQ(pp.outBasename, "plates");
    EXPECT_EQ(pp.outputFrequency, 3u);
    EXPECT_FALSE(pp.vtk);
    EXPECT_TRUE(pp.vtkhdf.active);
    EXPECT_TRUE(pp.vtkhdf.isSinglePrec);
    EXPECT_TRUE(pp.vtkhdf.isGZip);
    EXPECT_TRUE(pp.vtkhdf.isSZip);
    EXPECT_TRUE(pp.vtkhdf.isChecksum);
    EXPECT_EQ(pp.vtkhdf.comment, "packed");
    EXPECT_TRUE(pp.csv);
    EXPECT_TRUE(pp.matOut.active);
    EXPECT_EQ(pp.matOut.timeSteps, (std::vector<std::size_t>{0, 5, 10}));
    EXPECT_TRUE(pp.matOut.onException);
    EXPECT_EQ(pp.matOut.comment, "dump");
    EXPECT_TRUE(pp.dumpSol);
    ASSERT_EQ(pp.interiorSurfaces.size(), 1u);
    EXPECT_EQ(pp.interiorSurfaces[0].id, 8u);
    EXPECT_EQ(pp.interiorSurfaces[0].name, "gap");
    EXPECT_EQ(pp.interiorSurfaces[0].comment, "between plates");
    EXPECT_EQ(pp.comment, "output");

    EXPECT_EQ(p.systemSolver.type, "FGMRES");
    EXPECT_EQ(p.systemSolver.rtol, 1e-8);
    EXPECT_EQ(p.systemSolver.atol, 1e-30);
    EXPECT_EQ(p.systemSolver.maxIter, 250u);
    EXPECT_TRUE(p.systemSolver.verbose);
    EXPECT_EQ(p.systemSolver.restart, 40u);
    EXPECT_EQ(p.systemSolver.comment, "outer");
    EXPECT_EQ(p.postSolver.type, "CG");
    EXPECT_EQ(p.postSolver.rtol, 1e-6);
    EXPECT_EQ(p.postSolver.atol, 0.0);
    EXPECT_EQ(p.postSolver.maxIter, 80u);
    EXPECT_FALSE(p.postSolver.verbose); // optional keys left out keep the defaults
    EXPECT_EQ(p.postSolver.restart, 100u);
}

// Removes optional keys one by one. postProc is replaced by an empty map instead, because the
// section itself is required and removing it is a guarded failure; the empty map leaves out its
// members at once.
TEST(SettingsDecoders, OptionalKeysLeftOutKeepTheirDefaults) {
    const conf::ESProblem p = decodeEdited({
        {"esProblem.comment", std::nullopt},
        {"esProblem.domain.placements", std::nullopt},
        {"esProblem.bem.updateInTime", std::nullopt},
        {"esProblem.postProc", "{}"},
        {"esProblem.systemSolver.verbose", std::nullopt},
        {"esProblem.systemSolver.restart", std::nullopt},
    });
    EXPECT_TRUE(p.comment.empty());
    EXPECT_TRUE(p.domain.placements.empty());
    EXPECT_TRUE(p.bem.updateInTime);
    // Taking the expected name from a default-constructed record keeps this check right if the
    // default name changes. The other defaults are spelled out, so changing those has to be done
    // here too.
    const conf::PostProc defaults;
    EXPECT_EQ(p.postProc.outBasename, defaults.outBasename);
    EXPECT_EQ(p.postProc.outputFrequency, 1u);
    EXPECT_TRUE(p.postProc.vtk);
    EXPECT_FALSE(p.postProc.vtkhdf.active);
    EXPECT_FALSE(p.postProc.matOut.active);
    EXPECT_TRUE(p.postProc.interiorSurfaces.empty());
    EXPECT_FALSE(p.systemSolver.verbose);
    EXPECT_EQ(p.systemSolver.restart, 100u);
}

// Values as the YAML library converts them, read back from one field each.
TEST(SettingsDecoders, ValueConversionsAndDerivedDefaults) {
    // One row decodes one edited document and looks at a single number in it, which keeps a
    // conversion rule and its result side by side.
    struct Case {
        std::vector<Edit> edits;
        // Takes the whole problem and picks out one std::size_t, so rows about different sections
        // can share a table.
        std::function<std::size_t(const conf::ESProblem&)> field;
        std::size_t expected;
    };
    const auto threads = [](const conf::ESProblem& p) { return p.numThreads; };
    const auto quadOrder = [](const conf::ESProblem& p) { return p.fem.quadOrder; };
    const auto leafOrder = [](const conf::ESProblem& p) { return p.bem.fmm.leafQuadratureOrder; };
    const auto evalLeafOrder = [](const conf::ESProblem& p) { return p.postEval.fmm.leafQuadratureOrder; };
    const auto bemLeafSize = [](const conf::ESProblem& p) { return p.bem.tree.leafSize; };
    const auto bemMaxLevel = [](const conf::ESProblem& p) { return p.bem.tree.maxLevel; };
    // Integers follow C++ prefixes: 0x10 is 16 and 010 is octal 8. A quadrature order of 0 or of
    // the largest value asks for the derived one: order 2 gives 2*2+1 = 5, order 3 gives 7, and
    // fmm degree 5 gives 5+3 = 8. The neighbours 1 and largest - 1 are kept as given, which pins
    // the rule to exactly those two values. A uniform tree leaves leafSize at 0, and an adaptive
    // one ignores the maxLevel of 2.
    const std::vector<Case> cases{
        {{{"esProblem.numThreads", "0x10"}}, threads, 16},
        {{{"esProblem.numThreads", "010"}}, threads, 8},
        {{{"esProblem.numThreads", "0"}}, threads, 0},
        {{{"esProblem.numThreads", "+7"}}, threads, 7},
        {{{"esProblem.numThreads", "18446744073709551615"}}, threads, kLargest},
        {{{"esProblem.fem.order", "2"}, {"esProblem.fem.quadOrder", "0"}}, quadOrder, 5},
        {{{"esProblem.fem.order", "2"}, {"esProblem.fem.quadOrder", "18446744073709551615"}}, quadOrder, 5},
        {{{"esProblem.fem.order", "3"}, {"esProblem.fem.quadOrder", "0x0"}}, quadOrder, 7},
        {{{"esProblem.fem.order", "2"}, {"esProblem.fem.quadOrder", "1"}}, quadOrder, 1},
        {{{"esProblem.fem.order", "2"}, {"esProblem.fem.quadOrder", "18446744073709551614"}}, quadOrder, kLargest - 1},
        {{{"esProblem.bem.fmm", "{degree: 5, leafQuadratureOrder: 0}"}}, leafOrder, 8},
        {{{"esProblem.bem.fmm", "{degree: 3, leafQuadratureOrder: 18446744073709551615}"}}, leafOrder, 6},
        {{{"esProblem.bem.fmm", "{degree: 5, leafQuadratureOrder: 1}"}}, leafOrder, 1},
        {{{"esProblem.postEval.fmm", "{degree: 4, leafQuadratureOrder: 0}"}}, evalLeafOrder, 7},
        {{{"esProblem.bem.tree", "{adaptive: false, maxLevel: 6}"}}, bemLeafSize, 0},
        {{{"esProblem.bem.tree", "{adaptive: false, maxLevel: 6}"}}, bemMaxLevel, 6},
        {{{"esProblem.bem.tree", "{adaptive: true, leafSize: 30, maxLevel: 2}"}}, bemMaxLevel, kLargest},
        {{{"esProblem.bem.tree", "{adaptive: yes, leafSize: 0x20}"}}, bemLeafSize, 32},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Several rows share a path, so the index is what tells them apart in a failure message.
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].edits.front().path << " = "
                                        << cases[i].edits.back().yaml.value_or("(removed)"));
        EXPECT_EQ(cases[i].field(decodeEdited(cases[i].edits)), cases[i].expected);
    }
}

// Both lists are read as whole sequences, but they treat emptiness differently: a part without
// regions falls back to its own id, while empty orientations stay empty.
TEST(SettingsDecoders, PartRegionsAndDielectricOrientations) {
    struct Case {
        std::string regionIds; // YAML text, empty: key left out
        std::vector<std::size_t> expected;
    };
    // Part 0 has id 1, hence {1} for the missing and the empty list. The last row shows that order
    // and duplicates survive: 0x4, 010 and 4 become 4, 8, 4.
    const std::vector<Case> cases{{"", {1}}, {"[]", {1}}, {"[4, 5]", {4, 5}}, {"[0x4, 010, 4]", {4, 8, 4}}};
    for (const Case& c : cases) {
        // Removing the key first is what makes the empty-text row a test of a missing key;
        // otherwise the file's own list {11, 12} would remain.
        std::vector<Edit> edits{{"esProblem.domain.parts.0.regionIds", std::nullopt}};
        if (!c.regionIds.empty()) edits.push_back({"esProblem.domain.parts.0.regionIds", c.regionIds});
        EXPECT_EQ(decodeEdited(edits).domain.parts[0].regionIds, c.expected) << c.regionIds;
    }

    // Signs and base prefixes work for signed values too, and 00 is plain zero. Only -1, 0 and 1
    // occur here; 2 and -2 are refused, as the death test below checks.
    EXPECT_EQ(decodeEdited({{"esProblem.dielectrics.0.orientations", "[-0x1, +1, 00, -1]"}}).dielectrics[0].orientations,
              (std::vector<std::int64_t>{-1, 1, 0, -1}));
    EXPECT_TRUE(decodeEdited({{"esProblem.dielectrics.0.orientations", "[]"}}).dielectrics[0].orientations.empty());
}

// Replacing a list by [] is accepted where removing its key is not. The misspelled outbasename
// shows that unknown keys are ignored without a report: outBasename still holds the text of its
// own key.
TEST(SettingsDecoders, ListsMayBeEmptyAndStringsTakeNullAsText) {
    const conf::ESProblem p = decodeEdited({
        {"esProblem.dielectrics", "[]"},
        {"esProblem.electrodes", "[]"},
        {"esProblem.floatings", "[]"},
        {"esProblem.comment", "~"},
        {"esProblem.postProc.outBasename", "~"},
        {"esProblem.postProc.vtkhdf", "{active: true}"},
        {"esProblem.postProc.outbasename", "misspelled"},
    });
    EXPECT_TRUE(p.dielectrics.empty());
    EXPECT_TRUE(p.electrodes.empty());
    EXPECT_TRUE(p.floatings.empty());
    EXPECT_EQ(p.comment, "null");
    EXPECT_EQ(p.postProc.outBasename, "null");
    // The new map has only active, so the other flags fall back to false although full.yaml sets
    // them.
    EXPECT_TRUE(p.postProc.vtkhdf.active);
    EXPECT_FALSE(p.postProc.vtkhdf.isSinglePrec);
    EXPECT_FALSE(p.postProc.vtkhdf.isGZip);
    EXPECT_FALSE(p.postProc.vtkhdf.isSZip);
    EXPECT_FALSE(p.postProc.vtkhdf.isChecksum);
}

// Calls the placement decoder directly. Here position and timeId are left out and accepted, while
// partIDs is required but may be empty.
TEST(SettingsDecoders, DecodingAPlacementReplacesTheHeldRecord) {
    // Starts with a record of another class, so that a decoder which kept or merely filled the old
    // object would fail the cast below.
    std::unique_ptr<conf::GridTransformBase> target = std::make_unique<conf::GridAffine>();
    const YAML::Node node = YAML::Load("{type: translation, shifts: [1, 2, 3], partIDs: [], comment: ~}");
    ASSERT_TRUE(conf::decodeGridTransform(node, target));
    const auto* translation = dynamic_cast<const conf::GridTranslation*>(target.get());
    ASSERT_NE(translation, nullptr);
    EXPECT_EQ(translation->shifts, (std::array<double, 3>{1, 2, 3}));
    EXPECT_TRUE(translation->partIDs.empty());
    EXPECT_EQ(translation->comment, "null");
}

// Failures that no guarded reader encloses reach the caller as exceptions.
TEST(SettingsDecoders, UnguardedFailuresReachTheCaller) {
    // The flag picks between two yaml-cpp exceptions: InvalidNode for using a key that is not
    // there, BadConversion for a value that cannot be read as the wanted type.
    struct Case {
        std::vector<Edit> edits;
        bool invalidNode; // else a bad conversion
    };
    // What is guarded differs between similar keys. A missing floatings list throws, whereas
    // missing dielectrics or electrodes are reported with an exit. In the solvers, the section
    // itself, verbose and restart throw, but type, rtol, atol, maxIter and comment are guarded.
    const std::vector<Case> cases{
        {{{"esProblem.floatings", std::nullopt}}, true},
        {{{"esProblem.floatings", "3"}}, false},
        {{{"esProblem.floatings", "{partId: 1, charge: 2}"}}, false},
        {{{"esProblem.systemSolver", std::nullopt}}, true},
        {{{"esProblem.postSolver", std::nullopt}}, true},
        {{{"esProblem.systemSolver.verbose", "maybe"}}, false},
        {{{"esProblem.postSolver.verbose", "~"}}, false},
        {{{"esProblem.systemSolver.restart", "-5"}}, false},
        {{{"esProblem.postSolver.restart", "12abc"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits.front().path);
        // Built outside EXPECT_THROW, so that an exception from the editing cannot pass for one
        // from the decoding.
        const YAML::Node root = edited(c.edits);
        if (c.invalidNode)
            EXPECT_THROW(conf::decodeESProblem(root), YAML::InvalidNode);
        else
            EXPECT_THROW(conf::decodeESProblem(root), YAML::BadConversion);
    }
}

// The decoding is run in a child process whose standard output is sent to
// standard error, where the death test sees it.
void decodeWithOutputOnStderr(const YAML::Node& root) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // Normally the process ends inside this call. If decoding succeeds or throws instead, the
    // child has not exited by itself and EXPECT_EXIT fails.
    conf::decodeESProblem(root);
}

// The two forms of the first report line. In the table below, unknown goes with values that
// convert well but are then refused, such as an unheard-of placement type, an orientation of 2 or
// an fmm degree of 2.
enum class Report { representation, unknown };

// Builds a matcher for the child's complete error output, not a search within it, so any extra
// output makes the case fail. The text of the YAML library is only checked for its shape, so its
// wording may vary.
testing::Matcher<const std::string&> isReport(Report kind, const std::string& key) {
    // Captures by copy, because the key is often a temporary string made from a const char* and
    // must not be referred to later.
    return testing::Truly([kind, key](const std::string& text) {
        const std::string second = "(EE) when trying to read \"" + key + "\"\n";
        if (kind == Report::unknown) return text == "\n(EE) Unknown exception\n" + second;
        const std::string first = "\n(EE) YAML Representation exception: ";
        // Rules out texts too short to hold both lines plus one character between them. Without
        // this the size subtractions below could wrap around, or the two lines could overlap.
        if (text.size() < first.size() + second.size() + 1) return false;
        if (text.compare(0, first.size(), first) != 0) return false;
        if (text.compare(text.size() - second.size(), second.size(), second) != 0) return false;
        // One line of library text in between, ended by its own line break.
        const std::string middle = text.substr(first.size(), text.size() - first.size() - second.size());
        // For a missing domain the middle is the library's "invalid node" line with its line
        // break. At least one character must precede that break, and no other break may occur.
        return middle.size() > 1 && middle.back() == '\n' && middle.find('\n') == middle.size() - 1;
    });
}

// Each row runs in its own child, since the first guarded failure ends the process. GoogleTest
// runs suites whose names end in DeathTest before the others.
TEST(SettingsDecodersDeathTest, GuardedFailuresReportTheKeyAndExitWithStatusOne) {
    struct Case {
        std::vector<Edit> edits;
        Report kind;
        // Names the innermost guarded reader around the failure, which need not be the edited key:
        // a placement without angle is reported as "placements", and fem set to 3 as "order".
        const char* key;
    };
    using R = Report;
    const std::optional<std::string> removed;
    // Nesting decides the reported key. A fault in bem.quad is reported as "quad", but one in
    // postEval.quad as "postEval", because that inner section has no guard of its own. The two fmm
    // rows with degree 2 show an order: with leafQuadratureOrder also missing, the missing key is
    // reported, so it is read before the degree is refused. Moving a read or a guard in the
    // decoders changes these rows.
    const std::vector<Case> cases{
        {{{"esProblem.domain", removed}}, R::representation, "domain"},
        {{{"esProblem.domain", "7"}}, R::representation, "parts"},
        {{{"esProblem.domain.parts", removed}}, R::representation, "parts"},
        {{{"esProblem.domain.parts", "{name: a}"}}, R::representation, "parts"},
        {{{"esProblem.domain.parts.0.name", removed}}, R::representation, "name"},
        {{{"esProblem.domain.parts.0.id", "-3"}}, R::representation, "id"},
        {{{"esProblem.domain.parts.0.id", "1.5"}}, R::representation, "id"},
        {{{"esProblem.domain.parts.0.regionIds", "5"}}, R::representation, "regionIds"},
        {{{"esProblem.domain.parts.0.comment", "[a, b]"}}, R::representation, "comment"},
        {{{"esProblem.domain.placements.1.type", "Scaling"}}, R::unknown, "placements"},
        {{{"esProblem.domain.placements.3.A", "[1, 2, 3, 4, 5, 6]"}}, R::representation, "placements"},
        {{{"esProblem.domain.placements.0.shifts", "1"}}, R::representation, "placements"},
        {{{"esProblem.domain.placements.2.angle", removed}}, R::representation, "placements"},
        {{{"esProblem.domain.placements.1.partIDs", removed}}, R::representation, "placements"},
        {{{"esProblem.domain.placements.0.timeId", "-1"}}, R::representation, "placements"},
        {{{"esProblem.domain.placements.0.comment", "{a: 1}"}}, R::representation, "comment"},
        {{{"esProblem.domain.placements", "5"}}, R::representation, "placements"},
        {{{"esProblem.domain.comment", "[1]"}}, R::representation, "comment"},
        {{{"esProblem.dielectrics", "7"}}, R::representation, "dielectrics"},
        {{{"esProblem.dielectrics", removed}}, R::representation, "dielectrics"},
        {{{"esProblem.dielectrics.0.partId", removed}}, R::representation, "partId"},
        {{{"esProblem.dielectrics.0.epsR", "abc"}}, R::representation, "epsR"},
        {{{"esProblem.dielectrics.0.orientations", "[1, 2]"}}, R::unknown, "dielectrics"},
        {{{"esProblem.dielectrics.0.orientations", "[-2]"}}, R::unknown, "dielectrics"},
        {{{"esProblem.dielectrics.0.orientations", removed}}, R::representation, "orientations"},
        {{{"esProblem.dielectrics.0.orientations", "1"}}, R::representation, "orientations"},
        {{{"esProblem.electrodes", removed}}, R::representation, "electrodes"},
        {{{"esProblem.electrodes.1.voltage", removed}}, R::representation, "voltage"},
        {{{"esProblem.floatings.0.charge", "x"}}, R::representation, "charge"},
        {{{"esProblem.floatings.0.partId", "-4"}}, R::representation, "partId"},
        {{{"esProblem.fem", removed}}, R::representation, "fem"},
        {{{"esProblem.fem", "3"}}, R::representation, "order"},
        {{{"esProblem.fem.order", "1.5"}}, R::representation, "order"},
        {{{"esProblem.fem.quadOrder", removed}}, R::representation, "quadOrder"},
        {{{"esProblem.bem", removed}}, R::representation, "bem"},
        {{{"esProblem.bem.quad.singularEta", removed}}, R::representation, "quad"},
        {{{"esProblem.bem.quad.quasiAdm", "wide"}}, R::representation, "quad"},
        {{{"esProblem.bem.fmm", removed}}, R::representation, "fmm"},
        {{{"esProblem.bem.fmm.degree", "2"}}, R::unknown, "fmm"},
        {{{"esProblem.bem.fmm.degree", "2"}, {"esProblem.bem.fmm.leafQuadratureOrder", removed}},
         R::representation,
         "fmm"},
        {{{"esProblem.bem.tree", removed}}, R::representation, "tree"},
        {{{"esProblem.bem.tree.adaptive", removed}}, R::representation, "tree"},
        {{{"esProblem.bem.tree", "{adaptive: true, maxLevel: 4}"}}, R::representation, "leafSize"},
        {{{"esProblem.bem.tree", "{adaptive: false, leafSize: 4}"}}, R::representation, "maxLevel"},
        {{{"esProblem.bem.updateInTime", "maybe"}}, R::representation, "bem"},
        {{{"esProblem.bem.comment", "[x]"}}, R::representation, "comment"},
        {{{"esProblem.postEval", removed}}, R::representation, "postEval"},
        {{{"esProblem.postEval.quad.minRelDist", removed}}, R::representation, "postEval"},
        {{{"esProblem.postEval.quad", removed}}, R::representation, "postEval"},
        {{{"esProblem.postEval.fmm.degree", removed}}, R::representation, "fmm"},
        {{{"esProblem.postEval.fmm.degree", "0"}}, R::unknown, "fmm"},
        {{{"esProblem.postEval.tree.adaptive", "x"}}, R::representation, "tree"},
        {{{"esProblem.postEval.updateInTime", "~"}}, R::representation, "postEval"},
        {{{"esProblem.postProc", removed}}, R::representation, "postProc"},
        {{{"esProblem.postProc", "5"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.outBasename", "[a]"}}, R::representation, "outBasename"},
        {{{"esProblem.postProc.outputFrequency", "-1"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.vtk", "~"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.csv", "2"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.dumpSol", "[]"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.vtkhdf.active", removed}}, R::representation, "vtkhdf"},
        {{{"esProblem.postProc.vtkhdf.isGZip", "x"}}, R::representation, "vtkhdf"},
        {{{"esProblem.postProc.vtkhdf", "1"}}, R::representation, "vtkhdf"},
        {{{"esProblem.postProc.vtkhdf.comment", "{}"}}, R::representation, "comment"},
        {{{"esProblem.postProc.matOut.active", removed}}, R::representation, "matOut"},
        {{{"esProblem.postProc.matOut.timeSteps", "[1, -2]"}}, R::representation, "timeSteps"},
        {{{"esProblem.postProc.matOut.onException", "x"}}, R::representation, "matOut"},
        {{{"esProblem.postProc.interiorSurfaces", "4"}}, R::representation, "postProc"},
        {{{"esProblem.postProc.interiorSurfaces.0.id", removed}}, R::representation, "id"},
        {{{"esProblem.postProc.interiorSurfaces.0.name", "[n]"}}, R::representation, "name"},
        {{{"esProblem.systemSolver.type", removed}}, R::representation, "type"},
        {{{"esProblem.systemSolver", "5"}}, R::representation, "type"},
        {{{"esProblem.systemSolver.rtol", "x"}}, R::representation, "rtol"},
        {{{"esProblem.postSolver.atol", removed}}, R::representation, "atol"},
        {{{"esProblem.postSolver.maxIter", "-1"}}, R::representation, "maxIter"},
        {{{"esProblem.postSolver.comment", "[c]"}}, R::representation, "comment"},
        {{{"esProblem.numThreads", "-1"}}, R::representation, "numThreads"},
        {{{"esProblem.numThreads", removed}}, R::representation, "numThreads"},
        {{{"esProblem.numThreads", "4 threads"}}, R::representation, "numThreads"},
        {{{"esProblem.comment", "{a: b}"}}, R::representation, "comment"},
        // The first failure in reading order is the one reported.
        {{{"esProblem.postProc.vtk", "x"}, {"esProblem.fem.order", "x"}}, R::representation, "order"},
        {{{"esProblem.numThreads", "x"}, {"esProblem.domain", removed}}, R::representation, "domain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edits.front().path << " = " << c.edits.front().yaml.value_or("(removed)"));
        // Prepared before the death test, so that the child only has to decode.
        const YAML::Node root = edited(c.edits);
        // Asks for a normal exit with status 1; a child killed by a signal fails even if its text
        // matches.
        EXPECT_EXIT(decodeWithOutputOnStderr(root), testing::ExitedWithCode(1), isReport(c.kind, c.key));
    }
}

// Pins the library's wording as well, which isReport leaves open, so a change of that message in
// yaml-cpp shows up here.
TEST(SettingsDecodersDeathTest, ReportTextsAreExactAndFollowEarlierOutput) {
    const YAML::Node withoutDomain = edited({{"esProblem.domain", std::nullopt}});
    // The line break that starts a report ends the pending line, which is why no blank line stands
    // between them. The stream is set up inside the child, so the parent's io::out is untouched.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            // An unfinished line of the run's own output comes out first.
            io::out.setStreams({&std::cout});
            io::out << "# pending";
            conf::decodeESProblem(withoutDomain);
        },
        testing::ExitedWithCode(1),
        testing::Eq("# pending\n(EE) YAML Representation exception: invalid node; first invalid key: \"domain\"\n"
                    "(EE) when trying to read \"domain\"\n"));

    // This form carries no detail on the cause; only the key tells where to look. The leading
    // break is printed even when nothing came before.
    const YAML::Node lowDegree = edited({{"esProblem.bem.fmm.degree", "2"}});
    EXPECT_EXIT(decodeWithOutputOnStderr(lowDegree), testing::ExitedWithCode(1),
                testing::Eq("\n(EE) Unknown exception\n(EE) when trying to read \"fmm\"\n"));

    // A key without a value is a null node, not a missing one. Decoding still gets as far as the
    // first section it reads and reports that.
    const YAML::Node nullProblem = YAML::Load("esProblem:\n");
    EXPECT_EXIT(decodeWithOutputOnStderr(nullProblem), testing::ExitedWithCode(1),
                isReport(Report::representation, "domain"));
}

} // namespace
