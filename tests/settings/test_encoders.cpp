/*
 * Checks how settings records become YAML nodes, and that the text of those nodes decodes to equal
 * records. The tests start either from the full.yaml fixture read by loadSettings or from records
 * filled in by hand. They look at the encoded nodes for key order, list style and exact text, or
 * send a whole problem through roundTrip, which encodes, prints, parses and decodes it. No test
 * leaves state behind for another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "settings/decoders.hpp"
#include "settings/encoders.hpp"
#include "settings/loader.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/settings_compare.hpp"

namespace {

using namespace kalvo;
using Keys = std::vector<std::string>;

std::string fixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/settings/" + name; }

// A yaml-cpp map is walked in insertion order, so comparing this list with an expected one checks
// the order of the keys as well as their names.
Keys keysOf(const YAML::Node& map) {
    Keys keys;
    for (const auto& entry : map) keys.push_back(entry.first.as<std::string>());
    return keys;
}

// The buffer behind c_str() belongs to the emitter, so the text is copied into the returned string
// before the emitter goes out of scope.
std::string emitted(const YAML::Node& node) {
    YAML::Emitter out;
    out << node;
    return out.c_str();
}

// The decoder looks for its record under the top-level key esProblem, while the encoder returns
// only the record's own map. The map is therefore hung under that key before it is printed.
conf::ESProblem roundTrip(const conf::ESProblem& problem) {
    YAML::Node root;
    root["esProblem"] = conf::encodeESProblem(problem);
    // Through text as well, so that what a file would hold reads back the same.
    return conf::decodeESProblem(YAML::Load(emitted(root)));
}

TEST(SettingsEncoders, KeysOfEveryRecordInOrder) {
    conf::ESProblem p;
    conf::loadSettings(fixture("full.yaml"), p);
    const YAML::Node esp = conf::encodeESProblem(p);

    // The comment keys expected here depend on the fixture: a record with an empty comment writes
    // no such key, as the later placements show.
    EXPECT_EQ(keysOf(esp), (Keys{"comment", "domain", "dielectrics", "electrodes", "floatings", "fem", "bem",
                                 "postEval", "postProc", "systemSolver", "postSolver", "numThreads"}));
    EXPECT_EQ(keysOf(esp["domain"]), (Keys{"comment", "parts", "placements"}));
    EXPECT_EQ(keysOf(esp["domain"]["parts"][0]), (Keys{"comment", "name", "id", "regionIds"}));
    EXPECT_EQ(keysOf(esp["dielectrics"][0]), (Keys{"comment", "partId", "epsR", "orientations"}));
    EXPECT_EQ(keysOf(esp["electrodes"][0]), (Keys{"comment", "partId", "voltage"}));
    EXPECT_EQ(keysOf(esp["floatings"][0]), (Keys{"comment", "partId", "charge"}));
    EXPECT_EQ(keysOf(esp["fem"]), (Keys{"comment", "order", "quadOrder"}));
    EXPECT_EQ(keysOf(esp["bem"]), (Keys{"comment", "quad", "fmm", "tree", "updateInTime"}));
    EXPECT_EQ(keysOf(esp["bem"]["quad"]),
              (Keys{"regular", "singularXi", "singularEta", "quasiOrder", "quasiAdm", "quasiMaxLevel"}));
    EXPECT_EQ(keysOf(esp["bem"]["fmm"]), (Keys{"degree", "leafQuadratureOrder"}));
    EXPECT_EQ(keysOf(esp["postEval"]), (Keys{"comment", "quad", "fmm", "tree", "updateInTime"}));
    EXPECT_EQ(keysOf(esp["postEval"]["quad"]), (Keys{"order", "minRelDist", "maxLevel"}));
    EXPECT_EQ(keysOf(esp["postProc"]), (Keys{"comment", "outBasename", "outputFrequency", "vtk", "vtkhdf", "csv",
                                             "matOut", "dumpSol", "interiorSurfaces"}));
    EXPECT_EQ(keysOf(esp["postProc"]["vtkhdf"]),
              (Keys{"comment", "active", "isSinglePrec", "isGZip", "isSZip", "isChecksum"}));
    EXPECT_EQ(keysOf(esp["postProc"]["matOut"]), (Keys{"comment", "active", "timeSteps", "onException"}));
    EXPECT_EQ(keysOf(esp["postProc"]["interiorSurfaces"][0]), (Keys{"comment", "id", "name"}));
    EXPECT_EQ(keysOf(esp["systemSolver"]),
              (Keys{"comment", "type", "rtol", "atol", "maxIter", "verbose", "restart"}));

    // The common keys come first, then those of the transformation's own kind. Only the first
    // placement has a comment and a timeId in the fixture; the others show that both keys are left
    // out when unset.
    const YAML::Node placements = esp["domain"]["placements"];
    ASSERT_EQ(placements.size(), 4u);
    EXPECT_EQ(keysOf(placements[0]), (Keys{"comment", "type", "partIDs", "position", "timeId", "shifts"}));
    EXPECT_EQ(keysOf(placements[1]), (Keys{"type", "partIDs", "position", "factors", "center"}));
    EXPECT_EQ(keysOf(placements[2]), (Keys{"type", "partIDs", "position", "axis", "angle", "center"}));
    EXPECT_EQ(keysOf(placements[3]), (Keys{"type", "partIDs", "position", "A", "b"}));
}

TEST(SettingsEncoders, ShortListsInlineRecordListsAsBlocks) {
    conf::ESProblem p;
    conf::loadSettings(fixture("full.yaml"), p);
    const YAML::Node esp = conf::encodeESProblem(p);

    for (const YAML::Node& flow :
         {esp["domain"]["parts"][0]["regionIds"], esp["dielectrics"][0]["orientations"],
          esp["postProc"]["matOut"]["timeSteps"], esp["domain"]["placements"][0]["shifts"],
          esp["domain"]["placements"][1]["factors"], esp["domain"]["placements"][2]["axis"],
          esp["domain"]["placements"][3]["A"], esp["domain"]["placements"][3]["b"]})
        EXPECT_EQ(flow.Style(), YAML::EmitterStyle::Flow);
    // The check is for "not flow" rather than for "block", so a node whose style was left at the
    // library's default passes too.
    for (const YAML::Node& block : {esp["domain"]["parts"], esp["domain"]["placements"], esp["electrodes"],
                                    esp["domain"]["placements"][1]["partIDs"]})
        EXPECT_NE(block.Style(), YAML::EmitterStyle::Flow);

    EXPECT_EQ(emitted(esp["domain"]["parts"][0]), "comment: top\nname: upper plate\nid: 1\nregionIds: [11, 12]");
    // Doubles are printed with 17 significant digits, enough to read back the same value. The
    // double nearest to 2.2 then shows as 2.2000000000000002, while 0.001 further down stays short
    // because its first 17 digits end in zeros.
    EXPECT_EQ(emitted(esp["dielectrics"][0]),
              "comment: transformer oil\npartId: 3\nepsR: 2.2000000000000002\norientations: [1, -1, 0]");
    EXPECT_EQ(emitted(esp["domain"]["placements"][1]),
              "type: scaling\npartIDs:\n  - 1\n  - 2\nposition: 0\nfactors: [2, 3, 4]\ncenter: [0, 0, 0.001]");
}

TEST(SettingsEncoders, CommentOnlyWhenPresentAndFirst) {
    conf::Electrode e;
    e.partId = 4;
    e.voltage = -2.5;
    EXPECT_EQ(keysOf(conf::encodeElectrode(e)), (Keys{"partId", "voltage"}));
    // Printed without quotes, the leading '#' would turn the text into a YAML comment and the
    // value would be lost. The emitter has to quote it, and the inner quotes must survive that.
    e.comment = "# not a YAML comment: 'quoted'";
    const YAML::Node node = conf::encodeElectrode(e);
    EXPECT_EQ(keysOf(node), (Keys{"comment", "partId", "voltage"}));
    EXPECT_EQ(YAML::Load(emitted(node))["comment"].as<std::string>(), e.comment);
}

TEST(SettingsEncoders, TreeOptionsWriteTheKeyOfTheirMode) {
    // The initializers are leafSize, maxLevel and adaptive, in that order. Each mode writes only
    // the limit it uses, so 3 is dropped in the first case and 50 in the second.
    const tree::Options adaptive{50, 3, true};
    EXPECT_EQ(emitted(conf::encodeTreeOptions(adaptive)), "adaptive: true\nleafSize: 50");
    const tree::Options uniform{50, 3, false};
    EXPECT_EQ(emitted(conf::encodeTreeOptions(uniform)), "adaptive: false\nmaxLevel: 3");

    // Decoding restores the other field from the decoder's reset values.
    conf::ESProblem p;
    // The round trip is lossy on purpose here: the adaptive tree's 3 comes back as the largest
    // size_t, and the uniform tree's 50 comes back as 0, not as the 100 of a default record.
    p.bem.tree = adaptive;
    p.postEval.tree = uniform;
    const conf::ESProblem q = roundTrip(p);
    test::expectSameTree(q.bem.tree, tree::Options{50, std::numeric_limits<std::size_t>::max(), true}, "bem");
    test::expectSameTree(q.postEval.tree, tree::Options{0, 3, false}, "postEval");
}

TEST(SettingsEncoders, Placements) {
    conf::GridTranslation t;
    t.partIDs = {1, 2};
    t.shifts = {1.0, 2.0, 3.0};
    EXPECT_FALSE(conf::encodeTransformation(t)["timeId"].IsDefined());
    // Zero is a real timeId and must be written. The unset mark is the largest size_t, so a plain
    // test for non-zero would lose this value.
    t.timeId = 0;
    EXPECT_EQ(conf::encodeTransformation(t)["timeId"].as<unsigned long long>(), 0u);

    conf::GridTranslation unknown;
    unknown.type = "shear";
    test::expectThrowWith<std::runtime_error>([&] { (void)conf::encodeTransformation(unknown); },
                                              "This transformation is not implemented: shear");
    // A word that names another record than the one it is written in.
    conf::GridTranslation mislabelled;
    // The object is still a GridTranslation. An encoder that trusted the word alone would go on to
    // read an axis and an angle that the object does not have, so the word and the actual type
    // must agree.
    mislabelled.type = "rotation";
    test::expectThrowWith<std::runtime_error>([&] { (void)conf::encodeTransformation(mislabelled); },
                                              "This transformation is not implemented: rotation");
}

TEST(SettingsEncoders, EncodeThenDecodeIsTheIdentity) {
    conf::ESProblem p;
    conf::loadSettings(fixture("full.yaml"), p);
    test::expectSameSettings(roundTrip(p), p);

    // The defaults read back with the decoder's derived quadrature order
    // (2 * order + 1 for the unset 0); after that the pass changes nothing.
    conf::ESProblem d = roundTrip(conf::ESProblem{});
    EXPECT_EQ(d.fem.quadOrder, 1u);
    test::expectSameSettings(roundTrip(d), d);

    // Doubles that need every digit or a special form, empty texts and lists.
    d.electrodes.resize(3);
    // The sum is 0.30000000000000004, not 0.3, so a printout with fewer digits would read back as
    // a different number.
    d.electrodes[0].voltage = 0.1 + 0.2;
    d.electrodes[1].voltage = std::numeric_limits<double>::infinity();
    // NaN is unequal to itself, so expectSameSettings has to count two NaNs as the same for this
    // test to pass.
    d.electrodes[2].voltage = std::numeric_limits<double>::quiet_NaN();
    // This is the smallest positive double, far below the normal range; reading it back must
    // neither fail nor round to zero.
    d.systemSolver.rtol = std::numeric_limits<double>::denorm_min();
    d.postSolver.atol = -std::numeric_limits<double>::infinity();
    d.postProc.outBasename = "";
    // A default surface has the largest size_t as its id, so this also sends the biggest unsigned
    // value through the text.
    d.postProc.interiorSurfaces.resize(1);
    d.domain.parts.resize(1);
    d.domain.parts[0].regionIds = {7};
    const conf::ESProblem e = roundTrip(d);
    test::expectSameSettings(e, d);
    // Compared exactly once more, so the result does not depend on how the helper compares
    // doubles.
    EXPECT_EQ(e.electrodes[0].voltage, 0.1 + 0.2);
}

} // namespace
