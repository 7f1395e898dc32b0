/*
 * Checks the settings the post solver works with: the values that PostSolverDefaults writes into a
 * conf::ESProblem, normaliseSettings leaving settings already in normal form unchanged, and
 * loadSettingsNode returning a tree with its includes joined.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/exception.hpp"
#include "post/post_solver_defaults.hpp"
#include "settings/loader.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/settings_compare.hpp"

namespace {

using namespace kalvo;
using selvane::PostSolverDefaults;

std::string settingsFixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/settings/" + name; }

// The defaults are what a settings file could say: normalising them changes nothing.
TEST(PostSolverDefaults, DefaultsSurviveNormalisation) {
    // Two separate records get the same defaults and only one is normalised, so the other serves
    // as the reference.
    conf::ESProblem applied, normalised;
    PostSolverDefaults{}.apply(applied);
    PostSolverDefaults{}.apply(normalised);
    selvane::normaliseSettings(normalised);
    test::expectSameSettings(normalised, applied);
}

// The values derived from the geometry flag, the order, the degree and the leaf
// size; the singular orders are not the record's 8 and 8.
TEST(PostSolverDefaults, DerivedValues) {
    // The first four members are the inputs, the others the values expected after apply.
    struct Case {
        bool linear;
        std::size_t order, degree, leafSize;
        std::size_t feOrder, quadOrder, singularXi, singularEta, leafQuadrature;
    };
    // In both rows the singular orders are order + 1 and order + 2: 5 gives 6 and 7, 7 gives 8 and
    // 9. The regular quadrature order does not follow the order: 7 goes with 3 in the linear row.
    for (const Case& c : {Case{false, 5, 8, 500, 0, 5, 6, 7, 13}, Case{true, 7, 3, 64, 1, 3, 8, 9, 6}}) {
        SCOPED_TRACE(c.order);
        PostSolverDefaults defaults;
        defaults.linear = c.linear;
        defaults.order = c.order;
        defaults.degree = c.degree;
        defaults.leafSize = c.leafSize;
        conf::ESProblem s;
        defaults.apply(s);
        EXPECT_EQ(s.fem.order, c.feOrder);
        EXPECT_EQ(s.fem.quadOrder, c.quadOrder);
        EXPECT_EQ(s.bem.quad.singularXi, c.singularXi);
        EXPECT_EQ(s.bem.quad.singularEta, c.singularEta);
        EXPECT_EQ(s.bem.fmm.degree, c.degree);
        EXPECT_EQ(s.bem.fmm.leafQuadratureOrder, c.leafQuadrature);
        EXPECT_EQ(s.bem.tree.leafSize, c.leafSize);
    }
}

TEST(PostSolverDefaults, DegreeBelowThreeIsRefusedAfterTheQuadrature) {
    PostSolverDefaults defaults;
    defaults.degree = 2;
    conf::ESProblem s;
    test::expectThrowWith<utility::Exception<std::runtime_error>>([&] { defaults.apply(s); },
                                                                 "The FMM expansion degree must be >= 3");
    // The quadrature is written before the degree is checked, so a refused call leaves the record
    // partly filled, with the degree still at its initial value. Whoever catches the exception
    // must not go on with that record.
    EXPECT_EQ(s.fem.quadOrder, 5u);
    EXPECT_EQ(s.bem.quad.singularXi, 6u);
    EXPECT_EQ(s.bem.fmm.degree, conf::ESProblem{}.bem.fmm.degree);
}

TEST(NormaliseSettings, ChangesNothingInASettingsFile) {
    for (const char* name : {"full.yaml", "with_includes.yaml"}) {
        SCOPED_TRACE(name);
        conf::ESProblem read, normalised;
        // Loaded twice so that the reference shares nothing with the normalised record.
        conf::loadSettings(settingsFixture(name), read);
        conf::loadSettings(settingsFixture(name), normalised);
        selvane::normaliseSettings(normalised);
        test::expectSameSettings(normalised, read);
    }
}

TEST(LoadSettingsNode, JoinsTheIncludes) {
    const YAML::Node root = selvane::loadSettingsNode(settingsFixture("with_includes.yaml"));
    // Decoding needs the joined tree: the iteration limit is found only if the included file was
    // merged in.
    const conf::ESProblem p = conf::decodeESProblem(root);
    EXPECT_EQ(p.systemSolver.maxIter, 300u); // from an included file
    EXPECT_TRUE(root[selvane::esProblemKey()].IsMap());
}

} // namespace
