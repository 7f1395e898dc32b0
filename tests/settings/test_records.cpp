/*
 * Pins down the settings records as plain objects in memory, without reading a file or running the
 * decoder: their default values, what moving them does, how a Domain finds parts and collects
 * region ids, and how stripPrefix shortens keys. The first tests spell the defaults out as
 * literals, so a changed default must be changed here as well. Later tests build small domains
 * with makePart and compare results, including the exact text of the exceptions. Each test makes
 * its own records and shares only constants and helpers.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "foundation/exception.hpp"
#include "settings/decoders.hpp"
#include "settings/records.hpp"

namespace {

using namespace kalvo;
// Several fields use this value as their default: maxLevel of a tree, timeId of a placement and id
// of an interior surface. Zero could not serve as the unset mark for timeId, since it is a valid
// value there.
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();

TEST(SettingsRecords, DefaultTreeHoldsEveryDefault) {
    const conf::ESProblem p;
    EXPECT_TRUE(p.comment.empty());
    EXPECT_TRUE(p.domain.parts.empty());
    EXPECT_TRUE(p.domain.placements.empty());
    EXPECT_TRUE(p.dielectrics.empty());
    EXPECT_TRUE(p.electrodes.empty());
    EXPECT_TRUE(p.floatings.empty());
    EXPECT_EQ(p.numThreads, 1u);

    EXPECT_EQ(p.fem.order, 0u);
    EXPECT_EQ(p.fem.quadOrder, 0u); // not derived: only the decoder derives it

    // Both evaluation stages hold a tree of their own with the same defaults. The loop takes
    // pointers, so the members themselves are checked and not copies; the braces work only while
    // both members have the same type.
    for (const auto* tree : {&p.bem.tree, &p.postEval.tree}) {
        EXPECT_EQ(tree->leafSize, 100u);
        EXPECT_EQ(tree->maxLevel, kLargest);
        EXPECT_TRUE(tree->adaptive);
    }
    for (const auto* fmm : {&p.bem.fmm, &p.postEval.fmm}) {
        EXPECT_EQ(fmm->leafQuadratureOrder, 8u);
        EXPECT_EQ(fmm->degree, 5u);
    }
    EXPECT_EQ(p.bem.quad.regular, 5u);
    EXPECT_EQ(p.bem.quad.quasiOrder, 5u);
    EXPECT_EQ(p.bem.quad.quasiMaxLevel, 3u);
    EXPECT_EQ(p.bem.quad.quasiAdm, 1.0);
    EXPECT_EQ(p.bem.quad.singularXi, 8u);
    EXPECT_EQ(p.bem.quad.singularEta, 8u);
    EXPECT_TRUE(p.bem.updateInTime);
    EXPECT_EQ(p.postEval.quad.order, 5u);
    EXPECT_EQ(p.postEval.quad.minRelDist, 1.0);
    EXPECT_EQ(p.postEval.quad.maxLevel, 5u);
    EXPECT_TRUE(p.postEval.updateInTime);

    const conf::PostProc& pp = p.postProc;
    EXPECT_TRUE(pp.outBasename.empty());
    EXPECT_EQ(pp.outputFrequency, 1u);
    EXPECT_TRUE(pp.vtk);
    EXPECT_FALSE(pp.csv);
    EXPECT_FALSE(pp.dumpSol);
    EXPECT_TRUE(pp.interiorSurfaces.empty());
    EXPECT_FALSE(pp.vtkhdf.active);
    EXPECT_FALSE(pp.vtkhdf.isSinglePrec);
    EXPECT_FALSE(pp.vtkhdf.isGZip);
    EXPECT_FALSE(pp.vtkhdf.isSZip);
    EXPECT_FALSE(pp.vtkhdf.isChecksum);
    EXPECT_FALSE(pp.matOut.active);
    EXPECT_TRUE(pp.matOut.timeSteps.empty());
    EXPECT_FALSE(pp.matOut.onException);

    // The two solvers are separate records of one type and start out equal; a default meant for
    // just one of them would fail here.
    for (const auto* s : {&p.systemSolver, &p.postSolver}) {
        EXPECT_EQ(s->type, "GMRES");
        EXPECT_EQ(s->rtol, 1e-5);
        EXPECT_EQ(s->atol, 1e-20);
        EXPECT_EQ(s->maxIter, 100u);
        EXPECT_FALSE(s->verbose);
        EXPECT_EQ(s->restart, 100u);
    }

    const conf::InteriorSurface surface;
    EXPECT_EQ(surface.id, kLargest);
    EXPECT_EQ(surface.name, "none");
    const conf::Dielectric dielectric;
    EXPECT_EQ(dielectric.epsR, 0.0);
    EXPECT_TRUE(dielectric.orientations.empty());
}

// The type word is set by each concrete record's own default, not by the caller. The encoder
// compares this word with the object's real type, so changing one makes the placement impossible
// to write.
TEST(SettingsRecords, PlacementDefaultsAndTypeWords) {
    const conf::GridScaling scaling;
    const conf::GridTranslation translation;
    const conf::GridRotation rotation;
    const conf::GridAffine affine;
    EXPECT_EQ(scaling.type, "scaling");
    EXPECT_EQ(translation.type, "translation");
    EXPECT_EQ(rotation.type, "rotation");
    EXPECT_EQ(affine.type, "affine");
    // The list type is written out because the four pointers have different types, and a bare
    // braced list could not settle on the common base.
    for (const conf::GridTransformBase* base :
         std::initializer_list<const conf::GridTransformBase*>{&scaling, &translation, &rotation, &affine}) {
        EXPECT_TRUE(base->partIDs.empty());
        EXPECT_EQ(base->position, 0u);
        EXPECT_EQ(base->timeId, kLargest);
        EXPECT_TRUE(base->comment.empty());
    }
    // Unlike a shift or an angle of 0, a factor of 0 is not neutral, so a scaling needs its
    // factors set before it is of use.
    EXPECT_EQ(scaling.factors, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(scaling.center, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(translation.shifts, (std::array<double, 3>{0, 0, 0}));
    // The axis starts as a unit vector rather than zero, so a rotation with only its angle set
    // still has a direction.
    EXPECT_EQ(rotation.axis, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(rotation.center, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(rotation.angle, 0.0);
    EXPECT_EQ(affine.A, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(affine.b, (std::array<double, 3>{0, 0, 0}));
}

// Everything here is decided at compile time: a broken rule stops the build instead of failing the
// test. Domain owns its placements through unique_ptr, which rules out copying it and the
// ESProblem that contains it, while records of plain values stay copyable.
TEST(SettingsRecords, DomainAndRootMoveButDoNotCopy) {
    static_assert(!std::is_copy_constructible_v<conf::Domain>);
    static_assert(!std::is_copy_assignable_v<conf::ESProblem>);
    static_assert(std::is_nothrow_move_constructible_v<conf::ESProblem>);
    static_assert(std::is_copy_constructible_v<conf::PostProc>);
    static_assert(std::is_copy_constructible_v<conf::Solver>);
    static_assert(std::is_abstract_v<conf::Base>);
    // One list owns placements of several kinds, so they are deleted through the base; without a
    // virtual destructor that would be undefined behaviour.
    static_assert(std::has_virtual_destructor_v<conf::GridTransformBase>);
}

// Both texts and lists are taken by value and moved into the part, so temporaries from the callers
// are not copied again.
conf::Part makePart(std::string name, std::size_t id, std::vector<std::size_t> regions) {
    conf::Part part;
    part.name = std::move(name);
    part.id = id;
    part.regionIds = std::move(regions);
    return part;
}

TEST(SettingsRecords, MovingTheRootEmptiesTheSourceAndReleasesTheTarget) {
    conf::ESProblem source;
    source.comment = "a comment long enough to live outside the small-string buffer";
    source.domain.parts.push_back(makePart("p", 1, {1, 2}));
    source.domain.placements.push_back(std::make_unique<conf::GridRotation>());
    source.electrodes.resize(2);
    source.dielectrics.resize(1);
    source.floatings.resize(3);
    source.postProc.outBasename = "result";
    source.postProc.interiorSurfaces.resize(1);

    // The target starts with other contents and other sizes, so appending instead of replacing
    // would show: 2 parts instead of 1, or 10 floatings instead of 3.
    conf::ESProblem target;
    target.domain.parts.push_back(makePart("old", 9, {9}));
    target.floatings.resize(7);
    target = std::move(source);

    ASSERT_EQ(target.domain.parts.size(), 1u);
    EXPECT_EQ(target.domain.parts[0].name, "p");
    ASSERT_EQ(target.domain.placements.size(), 1u);
    EXPECT_EQ(target.domain.placements[0]->type, "rotation");
    EXPECT_EQ(target.floatings.size(), 3u);
    EXPECT_EQ(target.postProc.outBasename, "result");

    // The standard promises only a valid state for a moved-from string, so these checks ask for
    // more than it does: the source must read as empty in every list and text checked here.
    EXPECT_TRUE(source.comment.empty());
    EXPECT_TRUE(source.domain.parts.empty());
    EXPECT_TRUE(source.domain.placements.empty());
    EXPECT_TRUE(source.electrodes.empty());
    EXPECT_TRUE(source.dielectrics.empty());
    EXPECT_TRUE(source.floatings.empty());
    EXPECT_TRUE(source.postProc.outBasename.empty());
    EXPECT_TRUE(source.postProc.interiorSurfaces.empty());

    // The same move through the constructor, with the former target now as the source.
    conf::ESProblem constructed(std::move(target));
    EXPECT_EQ(constructed.domain.placements.size(), 1u);
    EXPECT_TRUE(target.domain.placements.empty());
}

// Ids need not be unique. Parts "a" and "c" both have id 4, and the one earlier in the list wins.
TEST(SettingsRecords, GetPartReturnsTheFirstPartWithTheId) {
    conf::Domain domain;
    domain.parts.push_back(makePart("a", 4, {40}));
    domain.parts.push_back(makePart("b", 7, {70, 71}));
    domain.parts.push_back(makePart("c", 4, {41}));
    EXPECT_EQ(domain.getPart(4).name, "a");
    // Comparing addresses proves that a reference into the list is returned, not a copy. As with
    // any vector element, it becomes invalid when the list grows and reallocates.
    EXPECT_EQ(&domain.getPart(7), &domain.parts[1]);
}

TEST(SettingsRecords, GetPartNamesAMissingId) {
    conf::Domain domain;
    domain.parts.push_back(makePart("a", 4, {40}));
    try {
        // The largest 64-bit value must appear in the message in full; printed as a signed number
        // it would read -1.
        domain.getPart(18446744073709551615ull);
        FAIL() << "no exception";
    } catch (const utility::Exception<std::runtime_error>& e) {
        EXPECT_STREQ(e.what(), "Domain::getPart: failed to find 18446744073709551615");
    }
    // An empty domain throws for id 0 too, and the exception can be caught as a plain
    // std::runtime_error.
    EXPECT_THROW(conf::Domain{}.getPart(0), std::runtime_error);
}

TEST(SettingsRecords, GetRegionIdsConcatenatesInListOrder) {
    conf::Domain domain;
    domain.parts.push_back(makePart("a", 1, {10, 11}));
    domain.parts.push_back(makePart("b", 2, {20, 10}));
    struct Case {
        std::vector<std::size_t> ids;
        std::vector<std::size_t> expected;
    };
    // The result follows the order of the requested ids, not that of the parts, and nothing is
    // sorted or merged. For {2, 1} it is 20, 10 from part 2 and then 10, 11 from part 1, so region
    // 10 appears twice; asking for a part twice repeats its regions.
    const std::vector<Case> cases{
        {{}, {}},
        {{1}, {10, 11}},
        {{2, 1}, {20, 10, 10, 11}},
        {{1, 1}, {10, 11, 10, 11}},
    };
    for (const Case& c : cases) EXPECT_EQ(domain.getRegionIds(c.ids), c.expected);

    // A pointer and a length are accepted as well, so a single id needs no vector around it.
    const std::size_t single = 2;
    EXPECT_EQ(domain.getRegionIds({&single, 1}), (std::vector<std::size_t>{20, 10}));
    // Id 1 exists and 3 does not: the whole call throws and no partial list is returned. The
    // message is that of getPart.
    const std::vector<std::size_t> withMissing{1, 3};
    try {
        domain.getRegionIds(withMissing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Domain::getPart: failed to find 3");
    }
}

TEST(SettingsKeys, StripPrefixRemovesEveryPrefixWithItsDot) {
    struct Case {
        const char* prefix;
        const char* key;
        const char* expected;
    };
    // The prefix counts only together with the dot right after it, so "be" leaves
    // "bem.updateInTime" alone. It is removed wherever it occurs, not just at the start:
    // "opts.opts.leafSize" loses it twice, and "xpp.vtk" loses the "pp." in its middle and becomes
    // "xvtk".
    const Case cases[] = {
        {"esp", "esp.domain", "domain"},
        {"fem", "fem.order", "order"},
        {"be", "be.updateInTime", "updateInTime"},
        {"be", "bem.updateInTime", "bem.updateInTime"},
        {"opts", "opts.opts.leafSize", "leafSize"},
        {"base", "comment", "comment"},
        {"pp", "xpp.vtk", "xvtk"},
    };
    for (const Case& c : cases) EXPECT_EQ(conf::stripPrefix(c.prefix, c.key), c.expected) << c.key;
}

} // namespace
