#include <gtest/gtest.h>

#include <limits>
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
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();

std::string settingsFixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/settings/" + name; }

TEST(PostSolverDefaults, NormalisedDefaultsHoldTheBuiltInValues) {
    conf::ESProblem s;
    PostSolverDefaults{}.apply(s);
    selvane::normaliseSettings(s);

    EXPECT_EQ(s.fem.order, 0u);
    EXPECT_EQ(s.fem.quadOrder, 5u);
    EXPECT_EQ(s.bem.quad.regular, 5u);
    EXPECT_EQ(s.bem.quad.quasiOrder, 5u);
    EXPECT_EQ(s.bem.quad.quasiMaxLevel, 3u);
    EXPECT_EQ(s.bem.quad.quasiAdm, 1.0);
    EXPECT_EQ(s.bem.quad.singularXi, 6u); // not the record's 8 and 8
    EXPECT_EQ(s.bem.quad.singularEta, 7u);
    EXPECT_EQ(s.bem.fmm.degree, 8u);
    EXPECT_EQ(s.bem.fmm.leafQuadratureOrder, 13u);
    test::expectSameTree(s.bem.tree, tree::Options{500, kLargest, true}, "bem.tree");

    EXPECT_EQ(s.systemSolver.type, "GMRES");
    EXPECT_EQ(s.systemSolver.rtol, 1e-4);
    EXPECT_EQ(s.systemSolver.maxIter, 100u);
    EXPECT_EQ(s.systemSolver.restart, 100u);
    EXPECT_TRUE(s.systemSolver.verbose);
    EXPECT_EQ(s.postSolver.type, "CG");
    EXPECT_EQ(s.postSolver.rtol, 1e-8);
    EXPECT_EQ(s.postSolver.maxIter, 100u);
    EXPECT_EQ(s.postSolver.restart, 100u);
    EXPECT_TRUE(s.postSolver.verbose);

    EXPECT_FALSE(s.postProc.vtk);
    EXPECT_TRUE(s.postProc.vtkhdf.active);
    EXPECT_TRUE(s.postProc.vtkhdf.isChecksum);
    EXPECT_EQ(s.numThreads, 0u);

    // Everything else is the default record's, the evaluation settings included.
    const conf::ESProblem d;
    EXPECT_TRUE(s.domain.parts.empty());
    EXPECT_TRUE(s.electrodes.empty());
    EXPECT_EQ(s.comment, "");
    EXPECT_EQ(s.bem.updateInTime, d.bem.updateInTime);
    EXPECT_EQ(s.systemSolver.atol, d.systemSolver.atol);
    EXPECT_EQ(s.postSolver.atol, d.postSolver.atol);
    EXPECT_FALSE(s.postProc.vtkhdf.isSinglePrec);
    EXPECT_EQ(s.postProc.outputFrequency, d.postProc.outputFrequency);
    EXPECT_EQ(s.postEval.quad.order, d.postEval.quad.order);
    EXPECT_EQ(s.postEval.quad.minRelDist, d.postEval.quad.minRelDist);
    EXPECT_EQ(s.postEval.quad.maxLevel, d.postEval.quad.maxLevel);
    test::expectSameFmm(s.postEval.fmm, d.postEval.fmm, "postEval.fmm");
    test::expectSameTree(s.postEval.tree, d.postEval.tree, "postEval.tree");
}

TEST(PostSolverDefaults, LinearGeometryAndOtherValues) {
    PostSolverDefaults defaults;
    defaults.linear = true;
    defaults.order = 7;
    defaults.degree = 3;
    defaults.leafSize = 64;
    conf::ESProblem s;
    defaults.apply(s);
    EXPECT_EQ(s.fem.order, 1u);
    EXPECT_EQ(s.fem.quadOrder, 3u);
    EXPECT_EQ(s.bem.quad.singularXi, 8u);
    EXPECT_EQ(s.bem.quad.singularEta, 9u);
    EXPECT_EQ(s.bem.fmm.leafQuadratureOrder, 6u);
    EXPECT_EQ(s.bem.tree.leafSize, 64u);
}

TEST(PostSolverDefaults, DegreeBelowThreeIsRefusedAfterTheQuadrature) {
    PostSolverDefaults defaults;
    defaults.degree = 2;
    conf::ESProblem s;
    test::expectThrowWith<utility::Exception<std::runtime_error>>([&] { defaults.apply(s); },
                                                                 "The FMM expansion degree must be >= 3");
    EXPECT_EQ(s.fem.quadOrder, 5u);
    EXPECT_EQ(s.bem.quad.singularXi, 6u);
    EXPECT_EQ(s.bem.fmm.degree, conf::ESProblem{}.bem.fmm.degree);
}

TEST(NormaliseSettings, ChangesNothingInASettingsFile) {
    for (const char* name : {"full.yaml", "with_includes.yaml"}) {
        SCOPED_TRACE(name);
        conf::ESProblem read, normalised;
        conf::loadSettings(settingsFixture(name), read);
        conf::loadSettings(settingsFixture(name), normalised);
        selvane::normaliseSettings(normalised);
        test::expectSameSettings(normalised, read);
    }
}

TEST(LoadSettingsNode, JoinsTheIncludes) {
    const YAML::Node root = selvane::loadSettingsNode(settingsFixture("with_includes.yaml"));
    const conf::ESProblem p = conf::decodeESProblem(root);
    EXPECT_EQ(p.systemSolver.maxIter, 300u); // from an included file
    EXPECT_EQ(selvane::esProblemKey(), "esProblem");
    EXPECT_TRUE(root[selvane::esProblemKey()].IsMap());
}

} // namespace
