/*
 * Feeds settings for parts, dielectrics, electrodes and floating conductors to ProblemRegistry and
 * to two checks meant to run before it, requireRolesOfParts and requireARoleForEveryPart, then
 * compares look-ups and error messages with expected ones. YAML fragments pass through ProblemText
 * and decode into an ESProblem, while two tests load a settings file instead. Conflicting settings
 * make the registry's constructor throw, so a registry that exists can be queried by region tag
 * and part ID. The expected values share one convention: a region has a plus, a middle and a minus
 * slot, and orientation +1 stands for minus, -1 for plus, and 0 for the middle or both sides.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "foundation/exception.hpp"
#include "problem/problem_registry.hpp"
#include "settings/loader.hpp"
#include "tests/support/exception_message.hpp"

namespace {

using selvane::InterfaceParts;
using selvane::ProblemRegistry;
using Error = kalvo::utility::Exception<std::runtime_error>;
using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;

// KALVO_TEST_DATA_DIR has to be defined when this is compiled; the problem fixtures are looked up
// in its "problem" subdirectory.
std::string fixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/problem/" + name; }

// Goes through loadSettings, which fills the record passed to it, so these tests also depend on
// the file reader and not only on the decoder that decode calls.
kalvo::conf::ESProblem loadFixture(const char* name) {
    kalvo::conf::ESProblem problem;
    kalvo::conf::loadSettings(fixture(name), problem);
    return problem;
}

// The problem keys of a settings document, each a YAML flow sequence.
struct ProblemText {
    // No default here, since each case gives its own parts. Cases fill this struct by position, so
    // the member order matters: a case that gives only floatings writes "[]" for dielectrics and
    // electrodes. A new member belongs at the end, or existing initialisers shift onto the wrong
    // keys.
    std::string parts;
    // An unset role becomes an empty sequence, so its key is still present in the document the
    // decoder sees.
    std::string dielectrics = "[]";
    std::string electrodes = "[]";
    std::string floatings = "[]";
};

// A complete settings document around the problem keys, decoded as a file would be.
kalvo::conf::ESProblem decode(const ProblemText& p) {
    // The two leading spaces nest the spliced keys under esProblem, level with the keys of the raw
    // string; a different indent would break the mapping. The parts fragment sits inside braces,
    // so it has to be in flow style itself. The keys in the raw string are the same for every
    // case, so differing outcomes come from the four fragments alone.
    const std::string text = "esProblem:\n"
                             "  domain: {parts: " + p.parts + "}\n"
                             "  dielectrics: " + p.dielectrics + "\n"
                             "  electrodes: " + p.electrodes + "\n"
                             "  floatings: " + p.floatings + "\n" + R"(
  fem: {order: 0, quadOrder: 0}
  bem:
    quad: {regular: 5, singularXi: 8, singularEta: 8, quasiOrder: 5, quasiAdm: 1.0, quasiMaxLevel: 3}
    fmm: {degree: 8, leafQuadratureOrder: 0}
    tree: {adaptive: true, leafSize: 100}
  postEval:
    quad: {order: 5, minRelDist: 1.0, maxLevel: 5}
    fmm: {degree: 5, leafQuadratureOrder: 0}
    tree: {adaptive: true, leafSize: 100}
  postProc: {}
  systemSolver: {type: GMRES, rtol: 1e-5, atol: 1e-20, maxIter: 100}
  postSolver: {type: CG, rtol: 1e-8, atol: 1e-20, maxIter: 100}
  numThreads: 1
)";
    // The decoder gets the document's root node, with esProblem as its top-level key, not the node
    // below that key.
    return kalvo::conf::decodeESProblem(YAML::Load(text));
}

// Parts 1 and 2 on region 5, part 3 on region 5 as well (used as a dielectric).
const std::string kThreeOnFive =
    "[{name: a, id: 1, regionIds: [5]}, {name: b, id: 2, regionIds: [5]}, {name: c, id: 3, regionIds: [5]}]";

// One settings document that the registry must refuse. The what text serves twice, as the printed
// parameter and, after its characters are adapted, as the test name, so it has to be unique among
// the cases.
struct ConstructionCase {
    const char* what;
    ProblemText problem;
    std::string message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.what; }

// Holds no state of its own; it only ties the parameter type to the test suite.
class RegistryConstruction : public testing::TestWithParam<ConstructionCase> {};

TEST_P(RegistryConstruction, RefusesWithItsMessage) {
    // Decoding stays outside the checked lambda, so an exception from the decoder fails the test
    // and cannot pass for the registry's refusal.
    const kalvo::conf::ESProblem problem = decode(GetParam().problem);
    expectThrowWith<Error>([&] { ProblemRegistry registry(problem); }, GetParam().message);
}

// Where two entries clash, the message gives the value registered first: voltages 1.5 and then 2
// on region 5 report V=1.500000. Two .nan voltages clash as well, because NaN compares unequal
// even to itself. Orientations are counted against the listed IDs, so [5, 5] needs two although it
// names one region. Orientation 0 claims both sides and therefore fails as soon as one is taken.
// The conductor cases on shared regions add part 3 as a dielectric, since a conductor without one
// is refused for that reason.
INSTANTIATE_TEST_SUITE_P(
    Messages, RegistryConstruction,
    testing::Values(
        ConstructionCase{"duplicate part", {"[{name: a, id: 1, regionIds: [5]}, {name: b, id: 1, regionIds: [6]}]"},
                         "Part ID duplicate: 1"},
        ConstructionCase{"unknown part",
                         {"[{name: a, id: 1, regionIds: [5]}]", "[]", "[{partId: 9, voltage: 1}]"},
                         "Failed to find part ID: 9"},
        ConstructionCase{"two voltages on one region",
                         {kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}]",
                          "[{partId: 1, voltage: 1.5}, {partId: 2, voltage: 2}]"},
                         "Voltage already registered with different value, g=5 with V=1.500000"},
        ConstructionCase{"voltage next to NaN",
                         {kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}]",
                          "[{partId: 1, voltage: .nan}, {partId: 2, voltage: .nan}]"},
                         "Voltage already registered with different value, g=5 with V=nan"},
        ConstructionCase{"zero permittivity",
                         {kThreeOnFive, "[{partId: 3, epsR: 0.0, orientations: [1]}]"},
                         "EpsRel has to be larger than zero"},
        ConstructionCase{"orientations per region ID, not per distinct region",
                         {"[{name: a, id: 1, regionIds: [5, 5]}]", "[{partId: 1, epsR: 2, orientations: [1]}]"},
                         "Number of provided orientations does not match number of surface regions"},
        ConstructionCase{"same minus side twice",
                         {kThreeOnFive, "[{partId: 1, epsR: 2, orientations: [1]}, {partId: 2, epsR: 3, orientations: [1]}]"},
                         "eps-Minus is alread set for g=5"},
        ConstructionCase{"same plus side twice",
                         {kThreeOnFive, "[{partId: 1, epsR: 2, orientations: [-1]}, {partId: 2, epsR: 3, orientations: [-1]}]"},
                         "eps-Plus is alread set for g=5"},
        ConstructionCase{"sheet on a bounded side",
                         {kThreeOnFive, "[{partId: 1, epsR: 2, orientations: [1]}, {partId: 2, epsR: 3, orientations: [0]}]"},
                         "eps-Minus/Plus is alread set for g=5"},
        ConstructionCase{"third dielectric on a region with both sides",
                         {kThreeOnFive,
                          "[{partId: 1, epsR: 2, orientations: [1]}, {partId: 2, epsR: 3, orientations: [-1]},"
                          " {partId: 3, epsR: 4, orientations: [1]}]"},
                         "eps-Minus is alread set for g=5"},
        ConstructionCase{"electrode without dielectric",
                         {"[{name: a, id: 1, regionIds: [5]}]", "[]", "[{partId: 1, voltage: 1}]"},
                         "Combination (p=1|g=5) does not bound to a dielectric"},
        ConstructionCase{"floating without dielectric",
                         {"[{name: a, id: 1, regionIds: [5]}]", "[]", "[]", "[{partId: 1, charge: 1}]"},
                         "Combination (p=1|g=5) does not bound to a dielectric"},
        ConstructionCase{"second conductor inside a sheet",
                         {kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [0]}]",
                          "[{partId: 1, voltage: 1}, {partId: 2, voltage: 1}]"},
                         "For g=5 the interface slot is already set to p=1"},
        ConstructionCase{"two charges on one region",
                         {kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]", "[]",
                          "[{partId: 1, charge: 1}, {partId: 2, charge: 2}]"},
                         "Charge already registered with different value, g=5 with Q=1.000000"},
        ConstructionCase{"one region in two floating conductors",
                         {kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]", "[]",
                          "[{partId: 1, charge: 1}, {partId: 2, charge: 1}]"},
                         "Duplicates in list of FP geoms: 5"},
        ConstructionCase{"electrode and floating on one region",
                         {kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]", "[{partId: 1, voltage: 1}]",
                          "[{partId: 2, charge: 1}]"},
                         "Geom ID already registered: 5"},
        // Slots hold signed IDs with -1 for "empty": larger IDs are refused.
        ConstructionCase{"part ID beyond the slot range",
                         {"[{name: a, id: 9223372036854775808, regionIds: [5]}]"},
                         "Part ID too large: 9223372036854775808"}),
    [](const testing::TestParamInfo<ConstructionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name and requires
        // names to differ. Each other character becomes one underscore, so "region ID, not" turns
        // into "region_ID__not". Two descriptions that differ only in punctuation would collide.
        std::string name = info.param.what;
        // The cast to unsigned char is needed because isalnum has undefined behaviour for negative
        // values other than EOF, which a plain char can hold.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The settings decoder refuses such orientations already; a record built in
// code reaches the registry's own check.
TEST(ProblemRegistry, RefusesAnOrientationOutsideMinusOneToOne) {
    // Starts from parts alone; the dielectric is added below in code so that its orientation never
    // passes through the decoder.
    kalvo::conf::ESProblem problem = decode({kThreeOnFive});
    problem.dielectrics.emplace_back();
    // Part 1 lists one region, so a single orientation satisfies the count check, and a
    // permittivity of 2.0 satisfies the check for values above zero. That leaves the orientation
    // as the only thing to refuse.
    problem.dielectrics.back().partId = 1;
    problem.dielectrics.back().epsR = 2.0;
    problem.dielectrics.back().orientations = {2};
    expectThrowWith<Error>([&] { ProblemRegistry registry(problem); }, "Orientation is wrong: o=2");
    // The lambda captures the record by reference, so changing this one field is enough for a
    // second attempt, now below the range instead of above it.
    problem.dielectrics.back().orientations = {-3};
    expectThrowWith<Error>([&] { ProblemRegistry registry(problem); }, "Orientation is wrong: o=-3");
}

// "Combination (p=..|g=..) is already occupied" cannot be reached: a dielectric
// always fills its permittivity together with its slots, and the permittivity
// check comes first (every accepted epsR is non-zero).

TEST(ProblemRegistry, CoatedSphereSlotsAndOrientations) {
    // The fixture has conductor part 1, shell part 2 and air part 3. Part 2 touches both tags, on
    // the plus side of tag 1 and on the minus side of tag 2, so its orientation depends on the
    // region asked about.
    const ProblemRegistry registry(loadFixture("coated_sphere.yaml"));

    // Tag 1: shell outside (plus), conductor takes the free minus side.
    const InterfaceParts& inner = registry.interfacePartsOf(1);
    EXPECT_EQ(inner.plus, 2);
    // The middle stays empty at -1: a conductor takes a free side first, and here the minus side
    // was still free.
    EXPECT_EQ(inner.middle, -1);
    EXPECT_EQ(inner.minus, 1);
    // Tag 2: shell inside (minus), air outside (plus).
    const InterfaceParts& outer = registry.interfacePartsOf(2);
    EXPECT_EQ(outer.plus, 3);
    EXPECT_EQ(outer.middle, -1);
    EXPECT_EQ(outer.minus, 2);

    // Arguments are the region tag first, then the part ID. The answer follows from the slot: part
    // 1 sits in the minus slot of tag 1, which gives +1, and part 2 in its plus slot, which gives
    // -1.
    EXPECT_EQ(registry.orientationOf(1, 1), 1);
    EXPECT_EQ(registry.orientationOf(1, 2), -1);
    EXPECT_EQ(registry.orientationOf(2, 2), 1);
    EXPECT_EQ(registry.orientationOf(2, 3), -1);

    // The pair holds the plus side first, then the minus side. On tag 1 the shell gives 2.0 on the
    // plus side, and the minus side, which holds the conductor, stays at 0.0. On tag 2 air gives
    // 1.0 and the shell 2.0.
    EXPECT_EQ(registry.interfaceOf(1), (ProblemRegistry::Permittivity{2.0, 0.0}));
    EXPECT_EQ(registry.interfaceOf(2), (ProblemRegistry::Permittivity{1.0, 2.0}));
    EXPECT_EQ(registry.voltageOf(1), 1.0);
    // A region without a voltage reads as 0.0 and does not throw, so only hasVoltage tells it
    // apart from an electrode held at zero.
    EXPECT_EQ(registry.voltageOf(2), 0.0);
    EXPECT_TRUE(registry.hasVoltage(1));
    EXPECT_FALSE(registry.hasVoltage(2));
    EXPECT_EQ(registry.findPart(2), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(registry.numFloatings(), 0u);

    // Look-ups that find nothing.
    expectThrowWith<Error>([&] { (void)registry.orientationOf(1, 3); }, "Combination p=3 and g=1 is not available");
    // An unknown region and a known region that lacks the part give different messages: tag 7 does
    // not exist at all, while tag 1 exists but has no slot holding part 3.
    expectThrowWith<Error>([&] { (void)registry.orientationOf(7, 1); }, "Geom ID is not registered: 7");
    expectThrowWith<Error>([&] { (void)registry.interfaceOf(7); }, "Geom ID is not registered: 7");
    expectThrowWith<Error>([&] { (void)registry.floatingIndexOf(1); }, "Failed to find FP with g=1");
    expectThrowWith<Error>([&] { (void)registry.findPart(4); }, "Failed to find part ID: 4");
}

TEST(ProblemRegistry, FloatingSphereBetweenTwoAirLayersTakesTheMiddle) {
    // Parts 3 and 4 already occupy the minus and plus sides of tag 2, so floating part 2 finds no
    // free side and goes to the middle, where its orientation is 0.
    const ProblemRegistry registry(loadFixture("concentric_floating.yaml"));
    const InterfaceParts& outer = registry.interfacePartsOf(2);
    EXPECT_EQ(outer.plus, 4);
    EXPECT_EQ(outer.middle, 2);
    EXPECT_EQ(outer.minus, 3);
    EXPECT_EQ(registry.orientationOf(2, 2), 0);
    EXPECT_EQ(registry.orientationOf(2, 3), 1);
    EXPECT_EQ(registry.orientationOf(2, 4), -1);
    EXPECT_EQ(registry.orientationOf(1, 1), 1);

    // This has to be an ASSERT: the next lines index element 0, which would be undefined behaviour
    // on an empty list.
    ASSERT_EQ(registry.numFloatings(), 1u);
    EXPECT_EQ(registry.floatings()[0].geomIds, (std::vector<std::size_t>{2}));
    EXPECT_EQ(registry.floatings()[0].charge, 0.0);
    // The index is a position in floatings(), not a part ID or a region tag; here tag 2 maps to
    // position 0.
    EXPECT_EQ(registry.floatingIndexOf(2), 0u);
    // The charge is 0.0, yet hasCharge is true: whether a region has a charge is separate from its
    // value.
    EXPECT_TRUE(registry.hasCharge(2));
    EXPECT_FALSE(registry.hasCharge(1));
    EXPECT_EQ(registry.interfaceOf(2), (ProblemRegistry::Permittivity{1.0, 1.0}));
    expectThrowWith<Error>([&] { (void)registry.floatingIndexOf(1); }, "Failed to find FP with g=1");
}

TEST(ProblemRegistry, ConductorsOnOneRegion) {
    // A sheet dielectric (orientation 0) and one electrode: middle slot, side 0.
    {
        // Orientation 0 puts part 3 on both sides, so the electrode finds no free side and only
        // the middle is left for it.
        const ProblemRegistry registry(
            decode({kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [0]}]", "[{partId: 1, voltage: 1}]"}));
        EXPECT_EQ(registry.interfacePartsOf(5).middle, 1);
        // Orientation 0 covers two situations here: part 1 sits in the middle slot, while part 3
        // occupies both outer slots. The slots themselves tell them apart.
        EXPECT_EQ(registry.orientationOf(5, 1), 0);
        EXPECT_EQ(registry.orientationOf(5, 3), 0);
        EXPECT_EQ(registry.interfaceOf(5), (ProblemRegistry::Permittivity{2.0, 2.0}));
    }
    // A dielectric on the minus side and two electrodes of equal voltage:
    // the first takes the plus side, the second the middle.
    {
        // The voltages are written as 4 and 4.0 but are equal once read as numbers, so the second
        // electrode does not clash. The order of the list decides the slots: part 1 comes first
        // and gets the free plus side, part 2 gets what remains.
        const ProblemRegistry registry(decode({kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]",
                                               "[{partId: 1, voltage: 4}, {partId: 2, voltage: 4.0}]"}));
        const InterfaceParts& slots = registry.interfacePartsOf(5);
        EXPECT_EQ(slots.plus, 1);
        EXPECT_EQ(slots.middle, 2);
        EXPECT_EQ(slots.minus, 3);
        EXPECT_EQ(registry.orientationOf(5, 1), -1);
        EXPECT_EQ(registry.orientationOf(5, 2), 0);
        EXPECT_EQ(registry.orientationOf(5, 3), 1);
        EXPECT_EQ(registry.voltageOf(5), 4.0);
    }
    // One part listing a region twice, once per side.
    {
        // The entries are handled pairwise: +1 fills the minus side of region 5 and -1 its plus
        // side, each with 2.0. The result equals that of a single entry with orientation 0. Only
        // the registry takes such a repeat; requireRolesOfParts refuses a tag listed twice.
        const ProblemRegistry registry(
            decode({"[{name: a, id: 1, regionIds: [5, 5]}]", "[{partId: 1, epsR: 2, orientations: [1, -1]}]"}));
        EXPECT_EQ(registry.interfaceOf(5), (ProblemRegistry::Permittivity{2.0, 2.0}));
        EXPECT_EQ(registry.orientationOf(5, 1), 0);
    }
}

TEST(ProblemRegistry, PartsWithoutRoleAndUnknownTags) {
    // Regions 5 and 6 belong to a part, but no dielectric or conductor uses it. The registry still
    // builds, and the part look-up and the slots work, with all three slots empty.
    const ProblemRegistry registry(decode({"[{name: a, id: 1, regionIds: [5, 6]}]"}));
    EXPECT_EQ(registry.findPart(1), (std::vector<std::size_t>{5, 6}));
    const InterfaceParts& slots = registry.interfacePartsOf(6);
    EXPECT_EQ(slots.plus, -1);
    EXPECT_EQ(slots.middle, -1);
    EXPECT_EQ(slots.minus, -1);
    EXPECT_FALSE(registry.hasPermittivity(5));
    // Being listed by a part is not enough for interfaceOf: without a dielectric, region 5 has no
    // permittivity and counts as not registered here. The orientation look-up does know region 5,
    // and complains about the missing part instead.
    expectThrowWith<Error>([&] { (void)registry.interfaceOf(5); }, "Geom ID is not registered: 5");
    expectThrowWith<Error>([&] { (void)registry.orientationOf(5, 1); }, "Combination p=1 and g=5 is not available");
    expectThrowWith<Error>([&] { (void)registry.orientationOf(8, 1); }, "Geom ID is not registered: 8");
    // Tag 8 appears in no part, and still the voltage look-up returns 0.0 where the orientation
    // look-up throws.
    EXPECT_EQ(registry.voltageOf(8), 0.0);
    // An ID that no slot can hold matches no slot, not the empty marker.
    expectThrowWith<Error>([&] { (void)registry.orientationOf(6, static_cast<std::size_t>(-1)); },
                           "Combination p=18446744073709551615 and g=6 is not available");
}

// Before the registry: a role naming no part, with the key's path and the
// IDs there are, and a problem without a conductor.
TEST(ProblemRoles, PartsOfRolesAndAConductorAreRequired) {
    struct Case {
        ProblemText problem;
        std::string message;
    };
    // The ID 4294967297 is 2^32 + 1; cut to 32 bits it would become 1, which is a valid part, so
    // this case also shows that the full value is compared. The index in each path is the position
    // in the role's list, as in dielectrics[1] for the second entry. In the last case all IDs are
    // valid, and only the conductor is lacking.
    const Case cases[] = {
        {{kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}]", "[{partId: 4294967297, voltage: 1}]"},
         "Setting esProblem.electrodes[0].partId = 4294967297 is not the id of a part; allowed values: 1, 2, 3 (the ids "
         "in esProblem.domain.parts)"},
        {{kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}, {partId: 7, epsR: 1, orientations: [1]}]",
          "[{partId: 1, voltage: 1}]"},
         "Setting esProblem.dielectrics[1].partId = 7 is not the id of a part; allowed values: 1, 2, 3 (the ids in "
         "esProblem.domain.parts)"},
        {{"[]", "[]", "[]", "[{partId: 1, charge: 1}]"},
         "Setting esProblem.floatings[0].partId = 1 is not the id of a part; allowed values: none "
         "(esProblem.domain.parts is empty)"},
        {{kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}]"},
         "The problem has no conductor: esProblem.electrodes and esProblem.floatings are both empty; give an electrode "
         "(a part at a voltage) or a floating conductor (a part with a charge)"},
    };
    for (const Case& c : cases) {
        // Decoding has to succeed for these records: the IDs that match no part are left for
        // requireRolesOfParts to find.
        const kalvo::conf::ESProblem problem = decode(c.problem);
        expectThrowWith<Error>([&] { selvane::requireRolesOfParts(problem); }, c.message);
    }
    // One floating conductor is enough without any electrode, and a charge of 0 still makes it a
    // conductor. Part 1 has no role here and passes too; that is the concern of
    // requireARoleForEveryPart.
    EXPECT_NO_THROW(selvane::requireRolesOfParts(decode({kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [1]}]", "[]",
                                                "[{partId: 2, charge: 0}]"})));
}

// What the registry refuses naming a region tag only is refused before it,
// naming the keys' paths; what it accepts passes.
TEST(ProblemRoles, ClashesOfRolesAreNamedByTheirKeys) {
    // Two parts sharing region 5 are enough for clashes between a dielectric and a conductor;
    // cases that need a third part on the region use kThreeOnFive.
    const std::string twoOnFive = "[{name: a, id: 1, regionIds: [5]}, {name: b, id: 2, regionIds: [5]}]";
    struct Case {
        ProblemText problem;
        std::string message; // empty: passes
    };
    // Each clash blames the later entry and cites the earlier one. With tags [5, 6, 5],
    // regionIds[2] is refused and regionIds[0] cited; that case has no conductor either, so the
    // repeat must be reported before the missing conductor. Orientation 0 claims both sides, and
    // the message names the side in dispute: an earlier -1 holds the plus side, so plus is named.
    // Giving one part two dielectric entries on the same side is a clash as well, even with equal
    // permittivity.
    const Case cases[] = {
        {{"[{name: a, id: 1, regionIds: [5]}, {name: b, id: 1, regionIds: [6]}]", "[]", "[{partId: 1, voltage: 1}]"},
         "Setting esProblem.domain.parts[1].id = 1 is also the id of part 'a' (esProblem.domain.parts[0]); every part "
         "needs an id of its own"},
        {{"[{name: a, id: 1, regionIds: [5, 6, 5]}]", "[{partId: 1, epsR: 2, orientations: [1, 1, 1]}]"},
         "Setting esProblem.domain.parts[0].regionIds[2] = 5 repeats regionIds[0] of part 'a'; list each region tag "
         "of a part once"},
        {{"[{name: a, id: 1, regionIds: [5]}, {name: b, id: 2, regionIds: [5, 6]}]",
          "[{partId: 2, epsR: 2, orientations: [1]}]", "[{partId: 1, voltage: 1}]"},
         "Setting esProblem.dielectrics[0].orientations has 1 value, but part 'b' (esProblem.domain.parts[1]) lists 2 "
         "region tags in regionIds; give one orientation per region tag, in the order of regionIds"},
        {{kThreeOnFive, "[{partId: 2, epsR: 2, orientations: [-1]}, {partId: 3, epsR: 3, orientations: [0]}]",
          "[{partId: 1, voltage: 1}]"},
         "Setting esProblem.dielectrics[1].orientations[0] = 0 puts the dielectric of part 3 on the plus side of the "
         "region tag 5, where esProblem.dielectrics[0].orientations[0] = -1 already puts the dielectric of part 2; "
         "each side of a surface lies in one dielectric: remove one of them or correct its orientation (-1: the side "
         "the normals point to, +1: the other side, 0: both)"},
        {{twoOnFive, "[{partId: 2, epsR: 2, orientations: [1]}, {partId: 2, epsR: 2, orientations: [1]}]",
          "[{partId: 1, voltage: 1}]"},
         "Setting esProblem.dielectrics[1].orientations[0] = 1 puts the dielectric of part 2 on the minus side of the "
         "region tag 5, where esProblem.dielectrics[0].orientations[0] = 1 already puts the dielectric of part 2; "
         "each side of a surface lies in one dielectric: remove one of them or correct its orientation (-1: the side "
         "the normals point to, +1: the other side, 0: both)"},
        {{twoOnFive, "[{partId: 2, epsR: 2, orientations: [1]}]", "[{partId: 1, voltage: 1}, {partId: 1, voltage: 2}]"},
         "Setting esProblem.electrodes[1].partId = 1 puts the voltage 2 on the region tag 5, which "
         "esProblem.electrodes[0].partId = 1 puts at the voltage 1; a surface holds one voltage: remove one of the "
         "electrodes, or give them the same voltage"},
        {{kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]", "[{partId: 1, voltage: 1}]",
          "[{partId: 2, charge: 1}]"},
         "Setting esProblem.floatings[0].partId = 2 makes the region tag 5 part of a floating conductor, but "
         "esProblem.electrodes[0].partId = 1 holds it at a voltage; a surface is either at a voltage or floating: "
         "remove one of them"},
        {{kThreeOnFive, "[{partId: 3, epsR: 2, orientations: [1]}]", "[]",
          "[{partId: 1, charge: 1}, {partId: 2, charge: 1}]"},
         "Setting esProblem.floatings[1].partId = 2 gives the region tag 5 to a second floating conductor, "
         "esProblem.floatings[0].partId = 1 holds it already; a surface belongs to one floating conductor: remove one "
         "of them"},
        // Accepted by the registry: two electrodes at one voltage, and
        // dielectrics on the two sides of a surface.
        {{twoOnFive, "[{partId: 2, epsR: 2, orientations: [1]}]", "[{partId: 1, voltage: 1}, {partId: 1, voltage: 1}]"},
         ""},
        {{kThreeOnFive, "[{partId: 2, epsR: 2, orientations: [1]}, {partId: 3, epsR: 3, orientations: [-1]}]",
          "[{partId: 1, voltage: 1}]"},
         ""},
    };
    for (const Case& c : cases) {
        const kalvo::conf::ESProblem problem = decode(c.problem);
        // The electrodes text is streamed to help identify the case, since the loop gives the
        // cases no names. The else belongs to the outer if because GoogleTest's macros are written
        // to avoid capturing it.
        if (c.message.empty()) EXPECT_NO_THROW(selvane::requireRolesOfParts(problem)) << c.problem.electrodes;
        else expectThrowWith<Error>([&] { selvane::requireRolesOfParts(problem); }, c.message);
    }
}

// A part without a role has no side to take its force from: refused before
// the solve, with a hint when a dielectric names a conductor's part.
TEST(ProblemRoles, EveryPartNeedsARole) {
    // These names differ from the other tests on purpose of the message: the refusal quotes the
    // part's name, and 'air' is the one left without a role.
    const std::string twoOnFive = "[{name: sphere, id: 1, regionIds: [5]}, {name: air, id: 2, regionIds: [5]}]";
    expectThrowWith<Error>(
        [&] {
            // Part 1 is both dielectric and electrode, which leaves part 2 with no role. Because
            // the dielectric names a conductor's part, the message adds the hint, and it suggests
            // 2, the part without a role.
            selvane::requireARoleForEveryPart(
                decode({twoOnFive, "[{partId: 1, epsR: 1, orientations: [-1]}]", "[{partId: 1, voltage: 1}]"}));
        },
        "Part 'air' (esProblem.domain.parts[1], id 2) is named by no dielectric, electrode or floating conductor; give "
        "it its role (the dielectric on a side of its surfaces, or a conductor); esProblem.dielectrics[0].partId = 1 "
        "names the part of esProblem.electrodes[0], a conductor: a dielectric names the part of the medium around the "
        "conductor, perhaps 2");
    expectThrowWith<Error>(
        [&] {
            // Parts 2 and 3 have roles, so part 1 is the one reported. The dielectric names part
            // 3, which is no conductor, and the message therefore ends without the hint.
            selvane::requireARoleForEveryPart(decode({kThreeOnFive, "[{partId: 3, epsR: 1, orientations: [-1]}]", "[]",
                                                      "[{partId: 2, charge: 1}]"}));
        },
        "Part 'a' (esProblem.domain.parts[0], id 1) is named by no dielectric, electrode or floating conductor; give "
        "it its role (the dielectric on a side of its surfaces, or a conductor)");
    // The same two parts as in the first case, with the dielectric moved from part 1 to part 2:
    // now both parts have a role and the check passes.
    EXPECT_NO_THROW(selvane::requireARoleForEveryPart(
        decode({twoOnFive, "[{partId: 2, epsR: 1, orientations: [-1]}]", "[{partId: 1, voltage: 1}]"})));
}

} // namespace
