/*
 * Compares two settings trees with GoogleTest expectations. expectSameSettings walks both trees in
 * parallel and hands placements, solvers, tree options and FMM settings to one helper each, and
 * doubles that may be NaN to expectSameDouble. An EXPECT mismatch is recorded and the walk goes
 * on. List sizes are asserted before their loops, because each loop indexes both lists with the
 * size of the first.
 */
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "settings/placements.hpp"
#include "settings/records.hpp"

namespace kalvo::test {

// Doubles compare bit for bit in value, NaN equal to NaN.
inline void expectSameDouble(double a, double b, const std::string& what) {
    // NaN never equals itself, so EXPECT_EQ would fail for two NaNs. If just one side is NaN, the
    // && is false and the check fails as it should. In the other branch 0.0 and -0.0 count as
    // equal.
    if (std::isnan(a) || std::isnan(b))
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << what;
    else
        EXPECT_EQ(a, b) << what;
}

// The fields of the base class are compared first. The dynamic type of a then selects the branch,
// and b is cast to that same type before the fields of the derived class are compared.
inline void expectSamePlacement(const conf::GridTransformBase& a, const conf::GridTransformBase& b) {
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.partIDs, b.partIDs);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.timeId, b.timeId);
    if (const auto* x = dynamic_cast<const conf::GridScaling*>(&a)) {
        const auto* y = dynamic_cast<const conf::GridScaling*>(&b);
        // Keeps the lines below from dereferencing null when b is of another type. ASSERT returns
        // only from this function, so the caller still goes on to the next placement.
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->factors, y->factors);
        EXPECT_EQ(x->center, y->center);
    } else if (const auto* x = dynamic_cast<const conf::GridTranslation*>(&a)) {
        const auto* y = dynamic_cast<const conf::GridTranslation*>(&b);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->shifts, y->shifts);
    } else if (const auto* x = dynamic_cast<const conf::GridRotation*>(&a)) {
        const auto* y = dynamic_cast<const conf::GridRotation*>(&b);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->axis, y->axis);
        EXPECT_EQ(x->center, y->center);
        EXPECT_EQ(x->angle, y->angle);
    } else if (const auto* x = dynamic_cast<const conf::GridAffine*>(&a)) {
        const auto* y = dynamic_cast<const conf::GridAffine*>(&b);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x->A, y->A);
        EXPECT_EQ(x->b, y->b);
    } else {
        // A type that no branch knows counts as a failure instead of passing with only its base
        // fields compared. A new placement type therefore needs a branch of its own above.
        ADD_FAILURE() << "unknown placement type " << a.type;
    }
}

// The text in what tells apart the solvers that share this function. The two tolerances add their
// field name, as in "systemSolver.rtol", because a failure inside expectSameDouble would otherwise
// show only its parameters a and b.
inline void expectSameSolver(const conf::Solver& a, const conf::Solver& b, const std::string& what) {
    EXPECT_EQ(a.comment, b.comment) << what;
    EXPECT_EQ(a.type, b.type) << what;
    expectSameDouble(a.rtol, b.rtol, what + ".rtol");
    expectSameDouble(a.atol, b.atol, what + ".atol");
    EXPECT_EQ(a.maxIter, b.maxIter) << what;
    EXPECT_EQ(a.verbose, b.verbose) << what;
    EXPECT_EQ(a.restart, b.restart) << what;
}

// Serves both the bem and the postEval options; what says in the failure text which of them
// differs.
inline void expectSameTree(const tree::Options& a, const tree::Options& b, const std::string& what) {
    EXPECT_EQ(a.leafSize, b.leafSize) << what;
    EXPECT_EQ(a.maxLevel, b.maxLevel) << what;
    EXPECT_EQ(a.adaptive, b.adaptive) << what;
}

inline void expectSameFmm(const bem::fmm::Settings& a, const bem::fmm::Settings& b, const std::string& what) {
    EXPECT_EQ(a.leafQuadratureOrder, b.leafQuadratureOrder) << what;
    EXPECT_EQ(a.degree, b.degree) << what;
}

// Every field of two settings trees.
inline void expectSameSettings(const conf::ESProblem& a, const conf::ESProblem& b) {
    // The fields are listed by hand here and in the helpers, so a field added to the settings
    // needs its own line, or a difference in it goes unnoticed.
    EXPECT_EQ(a.comment, b.comment);

    EXPECT_EQ(a.domain.comment, b.domain.comment);
    // A failed size check returns from expectSameSettings, so the sections after it are not
    // compared in that run. The same holds for the other ASSERT lines below.
    ASSERT_EQ(a.domain.parts.size(), b.domain.parts.size());
    for (std::size_t i = 0; i < a.domain.parts.size(); ++i) {
        EXPECT_EQ(a.domain.parts[i].comment, b.domain.parts[i].comment);
        EXPECT_EQ(a.domain.parts[i].name, b.domain.parts[i].name);
        EXPECT_EQ(a.domain.parts[i].id, b.domain.parts[i].id);
        EXPECT_EQ(a.domain.parts[i].regionIds, b.domain.parts[i].regionIds);
    }
    ASSERT_EQ(a.domain.placements.size(), b.domain.placements.size());
    // The entries are dereferenced, so it is the placements that are compared, not their
    // addresses. Neither list may hold a null entry.
    for (std::size_t i = 0; i < a.domain.placements.size(); ++i)
        expectSamePlacement(*a.domain.placements[i], *b.domain.placements[i]);

    // Entries are matched by position: the same dielectrics in another order count as different.
    // Electrodes, floatings and interior surfaces are treated alike.
    ASSERT_EQ(a.dielectrics.size(), b.dielectrics.size());
    for (std::size_t i = 0; i < a.dielectrics.size(); ++i) {
        EXPECT_EQ(a.dielectrics[i].comment, b.dielectrics[i].comment);
        EXPECT_EQ(a.dielectrics[i].partId, b.dielectrics[i].partId);
        EXPECT_EQ(a.dielectrics[i].orientations, b.dielectrics[i].orientations);
        expectSameDouble(a.dielectrics[i].epsR, b.dielectrics[i].epsR, "epsR");
    }
    ASSERT_EQ(a.electrodes.size(), b.electrodes.size());
    for (std::size_t i = 0; i < a.electrodes.size(); ++i) {
        EXPECT_EQ(a.electrodes[i].comment, b.electrodes[i].comment);
        EXPECT_EQ(a.electrodes[i].partId, b.electrodes[i].partId);
        expectSameDouble(a.electrodes[i].voltage, b.electrodes[i].voltage, "voltage");
    }
    ASSERT_EQ(a.floatings.size(), b.floatings.size());
    for (std::size_t i = 0; i < a.floatings.size(); ++i) {
        EXPECT_EQ(a.floatings[i].comment, b.floatings[i].comment);
        EXPECT_EQ(a.floatings[i].partId, b.floatings[i].partId);
        expectSameDouble(a.floatings[i].charge, b.floatings[i].charge, "charge");
    }

    EXPECT_EQ(a.fem.comment, b.fem.comment);
    EXPECT_EQ(a.fem.order, b.fem.order);
    EXPECT_EQ(a.fem.quadOrder, b.fem.quadOrder);

    EXPECT_EQ(a.bem.comment, b.bem.comment);
    EXPECT_EQ(a.bem.quad.regular, b.bem.quad.regular);
    EXPECT_EQ(a.bem.quad.quasiOrder, b.bem.quad.quasiOrder);
    EXPECT_EQ(a.bem.quad.quasiMaxLevel, b.bem.quad.quasiMaxLevel);
    // Goes through the helper so that NaN on both sides passes; the integer-like fields around it
    // need no such care.
    expectSameDouble(a.bem.quad.quasiAdm, b.bem.quad.quasiAdm, "quasiAdm");
    EXPECT_EQ(a.bem.quad.singularXi, b.bem.quad.singularXi);
    EXPECT_EQ(a.bem.quad.singularEta, b.bem.quad.singularEta);
    expectSameFmm(a.bem.fmm, b.bem.fmm, "bem.fmm");
    expectSameTree(a.bem.tree, b.bem.tree, "bem.tree");
    EXPECT_EQ(a.bem.updateInTime, b.bem.updateInTime);

    EXPECT_EQ(a.postEval.comment, b.postEval.comment);
    EXPECT_EQ(a.postEval.quad.order, b.postEval.quad.order);
    expectSameDouble(a.postEval.quad.minRelDist, b.postEval.quad.minRelDist, "minRelDist");
    EXPECT_EQ(a.postEval.quad.maxLevel, b.postEval.quad.maxLevel);
    expectSameFmm(a.postEval.fmm, b.postEval.fmm, "postEval.fmm");
    expectSameTree(a.postEval.tree, b.postEval.tree, "postEval.tree");
    EXPECT_EQ(a.postEval.updateInTime, b.postEval.updateInTime);

    const conf::PostProc& p = a.postProc;
    const conf::PostProc& q = b.postProc;
    EXPECT_EQ(p.comment, q.comment);
    EXPECT_EQ(p.outBasename, q.outBasename);
    EXPECT_EQ(p.outputFrequency, q.outputFrequency);
    EXPECT_EQ(p.vtk, q.vtk);
    EXPECT_EQ(p.vtkhdf.comment, q.vtkhdf.comment);
    EXPECT_EQ(p.vtkhdf.active, q.vtkhdf.active);
    EXPECT_EQ(p.vtkhdf.isSinglePrec, q.vtkhdf.isSinglePrec);
    EXPECT_EQ(p.vtkhdf.isGZip, q.vtkhdf.isGZip);
    EXPECT_EQ(p.vtkhdf.isSZip, q.vtkhdf.isSZip);
    EXPECT_EQ(p.vtkhdf.isChecksum, q.vtkhdf.isChecksum);
    EXPECT_EQ(p.csv, q.csv);
    EXPECT_EQ(p.matOut.comment, q.matOut.comment);
    EXPECT_EQ(p.matOut.active, q.matOut.active);
    EXPECT_EQ(p.matOut.timeSteps, q.matOut.timeSteps);
    EXPECT_EQ(p.matOut.onException, q.matOut.onException);
    EXPECT_EQ(p.dumpSol, q.dumpSol);
    // The last size check of the walk: if it fails, the solvers and the thread count below stay
    // uncompared.
    ASSERT_EQ(p.interiorSurfaces.size(), q.interiorSurfaces.size());
    for (std::size_t i = 0; i < p.interiorSurfaces.size(); ++i) {
        EXPECT_EQ(p.interiorSurfaces[i].comment, q.interiorSurfaces[i].comment);
        EXPECT_EQ(p.interiorSurfaces[i].id, q.interiorSurfaces[i].id);
        EXPECT_EQ(p.interiorSurfaces[i].name, q.interiorSurfaces[i].name);
    }

    expectSameSolver(a.systemSolver, b.systemSolver, "systemSolver");
    expectSameSolver(a.postSolver, b.postSolver, "postSolver");
    EXPECT_EQ(a.numThreads, b.numThreads);
}

} // namespace kalvo::test
