/*
 * Exercises the CG and GMRES solvers and the Jacobi preconditioner on small systems that can be
 * followed by hand and on two of size 200. A solve takes an operator, a preconditioner, the
 * right-hand side, a start vector that becomes the solution, options and a caller-owned workspace,
 * and reports a reason code, a step count and a residual. Operators built from dense matrices add
 * into their output, so the solvers must clear it first. The monitor callback lets the tests see
 * the course of a solve, and a fixed number sequence makes the large systems repeatable.
 */
#include "linear_algebra/csr_par_matrix.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/solvers.hpp"
#include "tests/linear_algebra/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

namespace la = kalvo::linalg;
namespace sp = kalvo::sparse;
using kalvo::test::messageOf;
using kalvo::test::RuntimeError;
using CVec = la::MatrixView<const double, -1, 1, 1>;
using Vec = la::MatrixView<double, -1, 1, 1>;

namespace {

// Used as a preconditioner, this leaves the residual as it is. It assigns to its output while
// denseOperator adds, so the tests cover both kinds.
const la::LinearOperator identity = [](CVec in, Vec out) {
    for (std::size_t i = 0; i < in.size; ++i) out[i] = in[i];
};

// Operator of a dense column-major matrix that adds into its output.
la::LinearOperator denseOperator(const la::Matrix& A) {
    // The last two factors are 1, so out becomes A * in + out. The matrix is captured by reference
    // and must outlive the operator.
    return [&A](CVec in, Vec out) { la::gemv(A.view(), in, out, la::Op::NoTrans, 1.0, 1.0); };
}

// The cyclic shift e_i -> e_(i+1): restarted GMRES from b = e_0 makes no progress.
la::Matrix cyclicShift(std::size_t n) {
    la::Matrix A(n, n);
    // Column i holds its single 1 in row i + 1, and the modulo sends the last unit vector back to
    // the start: for n = 3, e_2 goes to e_0.
    for (std::size_t i = 0; i < n; ++i) A((i + 1) % n, i) = 1.0;
    return A;
}

double trueResidual(const la::Matrix& A, const std::vector<double>& b, const std::vector<double>& x) {
    // Starts from a copy of b and lets gemv form b - A * x in place. This does not use the
    // solver's own recurrence, so it can check the residual the solver reports.
    std::vector<double> r = b;
    la::gemv(A.view(), la::vectorView(x), la::vectorView(r), la::Op::NoTrans, -1.0, 1.0);
    return la::norm2(kalvo::worldCommunicator, la::vectorView(std::as_const(r)));
}

// Deterministic values in [-1, 1) from a 64-bit linear congruential sequence.
class Sequence {
public:
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 53 bits, which a double holds exactly; dividing by 2^53 gives
        // [0, 1), and times 2 minus 1 gives [-1, 1).
        return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
    }

private:
    // The start state is fixed, so two fresh sequences yield the same numbers and the large tests
    // see the same data on each run.
    std::uint64_t state_ = 42;
};

} // namespace

TEST(SolverNames, KindsAndStopReasons) {
    const std::pair<la::SolverType, const char*> kinds[] = {
        {la::SolverType::UMFPACK, "UMFPACK"}, {la::SolverType::CHOLMOD, "CHOLMOD"},   {la::SolverType::CG, "CG"},
        {la::SolverType::GMRES, "GMRES"},     {la::SolverType::MINRES, "MINRES"},     {la::SolverType::BICGStab, "BICGStab"},
        {la::SolverType::BoomerAMG, "BoomerAMG"}};
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(la::toString(kind), name);
        EXPECT_EQ(la::solverTypeFromString(name), kind);
    }
    EXPECT_EQ(static_cast<int>(la::solverTypeFromString("GMRES")), 3);
    EXPECT_EQ(messageOf<RuntimeError>([] { la::solverTypeFromString("gmres"); }), "Cannot identify solver from: gmres");
    EXPECT_EQ(messageOf<RuntimeError>([] { la::solverTypeFromString("CG "); }), "Cannot identify solver from: CG ");
    EXPECT_EQ(messageOf<RuntimeError>([] { la::toString(static_cast<la::SolverType>(7)); }),
              "Cannot identify solver type");

    // Unlike an unknown solver kind, an unknown stop reason does not throw: 5 and -4 print a
    // fallback text. The named negative codes stand for failed solves.
    const std::pair<int, const char*> reasons[] = {
        {0, "continuing"},         {1, "relative tolerance"}, {2, "absolut tolerance"},
        {3, "nonlinear increment tolerance"}, {10, "zero RHS"}, {20, "direct solve"},
        {-1, "diverged (maxIter)"}, {-2, "indefinite PC"},    {-3, "diverged (dTol)"},
        {5, "Not identified"},     {-4, "Not identified"}};
    for (const auto& [code, text] : reasons) {
        std::ostringstream out;
        out << static_cast<la::StopReason>(code);
        EXPECT_EQ(out.str(), text) << code;
    }
}

TEST(SolverOptions, Defaults) {
    const la::SolverOptions plain;
    EXPECT_EQ(plain.type, la::SolverType::CG);
    EXPECT_EQ(plain.maxIter, 1000u);
    EXPECT_EQ(plain.restart, 50u);
    EXPECT_EQ(plain.rtol, 1e-4);
    EXPECT_EQ(plain.atol, 1e-15);
    EXPECT_EQ(plain.incrementTol, 1e-6);
    EXPECT_EQ(plain.dtol, 1e4);
    EXPECT_FALSE(plain.monitorTrueResidual);

    // An empty monitor is replaced by a callable that does nothing, so it can be called without a
    // test; calling an empty std::function would throw. The restart length is 375 for the first
    // arguments 0 and 12345 alike.
    const la::SolverOptions o = la::defaultOptions(0, {});
    EXPECT_EQ(o.restart, 375u);
    ASSERT_TRUE(static_cast<bool>(o.monitor));
    o.monitor(1, 2.0); // does nothing
    std::size_t seen = 0;
    const la::SolverOptions withMonitor = la::defaultOptions(12345, [&](std::size_t i, double) { seen = i; });
    EXPECT_EQ(withMonitor.restart, 375u);
    withMonitor.monitor(7, 0.0);
    EXPECT_EQ(seen, 7u);
    // For restart 3 this is 24 + 6 * n + 4: 88 for n = 10, and 40 for n = 2, the number quoted in
    // the size check further down.
    EXPECT_EQ(la::gmresWorkspaceSize(10, 3), 3u * 8u + 10u * 6u + 4u);
}

TEST(Cg, OneByOneSystemInOneStep) {
    const la::Matrix A(1, 1, {2.0});
    const std::vector<double> b{4.0};
    std::vector<double> x{0.0}, work(la::cgWorkspaceSize(1));
    std::vector<std::pair<std::size_t, double>> monitored;
    la::SolverOptions o;
    o.monitor = [&](std::size_t k, double v) { monitored.emplace_back(k, v); };
    // By hand: r = p = 4 and A p = 8, so the step length is 16 / 32 = 0.5, x becomes 2 and the
    // residual exactly 0.
    const la::SolverInfo info = la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.iterations, 1u);
    EXPECT_EQ(info.residual, 0.0);
    std::ostringstream text;
    text << static_cast<la::StopReason>(info.reason);
    EXPECT_EQ(text.str(), "relative tolerance");
    // The monitor gets relative residuals here: 4 / 4 = 1 before the first step and 0 after it.
    EXPECT_EQ(monitored, (std::vector<std::pair<std::size_t, double>>{{0, 1.0}, {1, 0.0}}));

    // The true-residual monitor sees ||r0|| and then ||A x - b||.
    monitored.clear();
    o.monitorTrueResidual = true;
    // The first solve left the solution in x; without the reset this one would start already
    // converged.
    x[0] = 0.0;
    la::SolverInfo out;
    la::cg(out, denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(out.reason, 1);
    EXPECT_EQ(monitored, (std::vector<std::pair<std::size_t, double>>{{0, 4.0}, {1, 0.0}}));
}

TEST(Gmres, OneByOneSystemUpdatesOnce) {
    const la::Matrix A(1, 1, {2.0});
    const std::vector<double> b{4.0};
    std::vector<double> x{0.0}, work(la::gmresWorkspaceSize(1, 3));
    std::vector<std::pair<std::size_t, double>> monitored;
    la::SolverOptions o;
    o.restart = 3;
    o.monitorTrueResidual = true;
    o.monitor = [&](std::size_t k, double v) { monitored.emplace_back(k, v); };
    const la::SolverInfo info =
        la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(x[0], 2.0); // the monitor's trial update is undone
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.iterations, 1u);
    EXPECT_EQ(info.residual, 0.0);
    // GMRES reports after a step and counts from 0, so a one-step solve gives one entry, where CG
    // above gives two.
    EXPECT_EQ(monitored, (std::vector<std::pair<std::size_t, double>>{{0, 0.0}}));
}

// The workspace may hold anything on entry, even with operators that add into
// their output: the solve matches one from a zeroed workspace bit for bit.
TEST(Gmres, IgnoresWhatTheWorkspaceHeld) {
    const la::Matrix A(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
    const la::Matrix D(3, 3, {0.25, 0, 0, 0, 0.5, 0, 0, 0, 0.5});
    const std::vector<double> b{1.0, -2.0, 0.5};
    la::SolverOptions o;
    o.restart = 2;
    o.rtol = 1e-12;
    const auto solve = [&](double fill) {
        // The fill is what the workspace holds on entry. NaN spreads through any sum it enters, so
        // using a stale entry would spoil the solution; 7 stands for ordinary leftovers.
        std::vector<double> x(3, 0.0), work(la::gmresWorkspaceSize(3, 2), fill);
        const la::SolverInfo info = la::gmres(denseOperator(A), denseOperator(D), la::vectorView(b), la::vectorView(x),
                                              la::vectorView(work), o);
        EXPECT_EQ(info.reason, 1) << fill;
        return x;
    };
    const std::vector<double> zeroed = solve(0.0);
    EXPECT_LT(trueResidual(A, b, zeroed), 1e-10);
    EXPECT_EQ(solve(std::numeric_limits<double>::quiet_NaN()), zeroed);
    EXPECT_EQ(solve(7.0), zeroed);
}

TEST(Solvers, ZeroRightHandSide) {
    const la::Matrix A(2, 2, {1, 0, 0, 1});
    const std::vector<double> b{0.0, -0.0};
    int operatorCalls = 0, preconditionerCalls = 0;
    const la::LinearOperator op = [&](CVec in, Vec out) {
        ++operatorCalls;
        denseOperator(A)(in, out);
    };
    const la::LinearOperator pc = [&](CVec in, Vec out) {
        ++preconditionerCalls;
        identity(in, out);
    };
    // A start vector other than zero shows that the solver writes the zero solution itself.
    std::vector<double> x{3, 4}, work(la::gmresWorkspaceSize(2, 2));
    la::SolverOptions o;
    o.restart = 2;
    la::SolverInfo info = la::gmres(op, pc, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(info.reason, 10);
    EXPECT_EQ(info.iterations, 0u);
    EXPECT_EQ(info.residual, 0.0);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    EXPECT_EQ(operatorCalls, 0);
    // GMRES applies the preconditioner once before it returns, while CG further down returns
    // without calling either operator.
    EXPECT_EQ(preconditionerCalls, 1);

    x = {3, 4};
    preconditionerCalls = 0;
    info = la::cg(op, pc, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(info.reason, 10);
    EXPECT_EQ(info.iterations, 0u);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    EXPECT_EQ(operatorCalls, 0);
    EXPECT_EQ(preconditionerCalls, 0);
}

// Only an exactly zero right-hand side is zero: the systems are linear, and a
// tiny one is solved like any other, to the solution of the unit right-hand
// side times its scale. The absolute tolerance scales with the right-hand
// side: the default 1e-15 would otherwise end a solve of size 1e-20 at once.
TEST(Solvers, TinyRightHandSideScalesTheSolution) {
    const la::Matrix A(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
    const std::vector<double> unit{1.0, -2.0, 0.5};
    la::SolverOptions o;
    o.restart = 3;
    o.rtol = 1e-12;
    const auto solve = [&](double scale, bool useGmres) {
        std::vector<double> b = unit;
        for (double& v : b) v *= scale;
        std::vector<double> x(3, 0.0), work(la::gmresWorkspaceSize(3, 3));
        const la::SolverInfo info =
            useGmres ? la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o)
                     : la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
        EXPECT_EQ(info.reason, 1) << scale;
        // Three unknowns take three steps at every scale, so the absolute tolerance does not cut
        // the tiny systems short.
        EXPECT_EQ(info.iterations, 3u) << scale;
        return x;
    };
    for (const bool useGmres : {true, false}) {
        const std::vector<double> one = solve(1.0, useGmres);
        // CG's inner products hold squares: its scales stop where they would underflow.
        for (const double scale : {1e-16, 1e-20, 1e-100, useGmres ? 1e-300 : 1e-150}) {
            const std::vector<double> x = solve(scale, useGmres);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(x[i] / scale, one[i], 1e-12 * std::abs(one[i])) << scale;
        }
    }
}

// Where atol decides, a system and its copy scaled by a power of two stop
// after the same steps with the same reason and the scaled solution.
TEST(Solvers, AbsoluteToleranceStopsAScaledCopyAlike) {
    const la::Matrix A(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
    la::SolverOptions o;
    o.restart = 3;
    // With rtol 0 a nonzero residual cannot meet the relative test, which leaves the decision to
    // atol.
    o.rtol = 0.0;
    o.atol = 0.5;
    for (const bool useGmres : {true, false}) {
        std::vector<la::SolverInfo> infos;
        std::vector<std::vector<double>> solutions;
        // A power of two changes just the exponent of a number, so both runs round alike and the
        // solutions can be compared for exact equality after the division. A factor such as 1e-20
        // would not allow that.
        for (const double scale : {1.0, std::ldexp(1.0, -70)}) {
            std::vector<double> b{1.0 * scale, -1.0 * scale, 0.5 * scale}; // norm 1.5
            std::vector<double> x(3, 0.0), work(la::gmresWorkspaceSize(3, 3));
            infos.push_back(useGmres ? la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x),
                                                 la::vectorView(work), o)
                                     : la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o,
                                              la::vectorView(work)));
            for (double& v : x) v /= scale;
            solutions.push_back(x);
        }
        EXPECT_EQ(infos[0].reason, 2) << useGmres;
        EXPECT_EQ(infos[1].reason, 2) << useGmres;
        EXPECT_EQ(infos[0].iterations, infos[1].iterations) << useGmres;
        EXPECT_EQ(solutions[0], solutions[1]) << useGmres;
    }
}

TEST(Solvers, NoStepsAllowed) {
    const la::Matrix A = cyclicShift(3);
    const std::vector<double> b{1, 0, 0};
    std::vector<double> x{5, 6, 7}, work(la::gmresWorkspaceSize(3, 2));
    std::vector<std::size_t> monitored;
    la::SolverOptions o;
    o.maxIter = 0;
    o.restart = 2;
    o.monitor = [&](std::size_t k, double) { monitored.push_back(k); };
    la::SolverInfo info = la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(info.reason, -1);
    EXPECT_EQ(info.iterations, 0u);
    // The residual reads 0 although nothing was solved, so a caller must look at the reason before
    // trusting the residual.
    EXPECT_EQ(info.residual, 0.0);
    EXPECT_EQ(x, (std::vector<double>{5, 6, 7}));
    EXPECT_TRUE(monitored.empty());
    info = la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(info.reason, -1);
    EXPECT_EQ(info.iterations, 0u);
    EXPECT_EQ(x, (std::vector<double>{5, 6, 7}));
    // CG reports its starting residual as step 0 before the step limit ends it; GMRES has no
    // finished step to report.
    EXPECT_EQ(monitored, std::vector<std::size_t>{0});
}

TEST(Gmres, StagnationEndsAtMaxIterAcrossCycles) {
    const la::Matrix A = cyclicShift(10);
    // From b = e_0 the operator maps the first k search directions into the span of e_1 to e_k,
    // which is orthogonal to b. With fewer than 10 steps no combination lowers the residual, so it
    // stays at 1 and a restart begins again from x = 0.
    std::vector<double> b(10, 0.0);
    b[0] = 1.0;
    struct Case {
        std::size_t maxIter, restart;
        double dtol;
        int reason;
    };
    // The step limit falls on the end of a cycle (4 steps, restart 2), inside a cycle (3 steps,
    // restart 2) and after five cycles of one step. The last case repeats the second with dtol 0:
    // the run is just as long, but the residual of 1 exceeds the limit, so the reason becomes -3.
    const Case cases[] = {{4, 2, 1e4, -1}, {3, 2, 1e4, -1}, {5, 1, 1e4, -1}, {3, 2, 0.0, -3}};
    for (const Case& c : cases) {
        std::vector<double> x(10, 0.0), work(la::gmresWorkspaceSize(10, c.restart));
        std::vector<std::size_t> monitored;
        la::SolverOptions o;
        o.maxIter = c.maxIter;
        o.restart = c.restart;
        o.dtol = c.dtol;
        o.monitor = [&](std::size_t k, double) { monitored.push_back(k); };
        const la::SolverInfo info =
            la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
        EXPECT_EQ(info.reason, c.reason) << c.maxIter << " " << c.restart;
        EXPECT_EQ(info.iterations, c.maxIter);
        EXPECT_DOUBLE_EQ(info.residual, 1.0);
        std::vector<std::size_t> expected(c.maxIter);
        for (std::size_t k = 0; k < c.maxIter; ++k) expected[k] = k; // counts on across cycles
        EXPECT_EQ(monitored, expected);
        std::ostringstream text;
        text << static_cast<la::StopReason>(info.reason);
        EXPECT_EQ(text.str(), c.reason == -1 ? "diverged (maxIter)" : "diverged (dTol)");
    }
}

TEST(Cg, GrowingResidualStopsAtOnce) {
    const la::Matrix A(2, 2, {1, 0, 0, 100});
    const std::vector<double> b{1, 1};
    std::vector<double> x(2, 0.0), work(6);
    la::SolverOptions o;
    // With dtol 0 a nonzero residual counts as divergence. The step length is 2 / 101, which turns
    // r = (1, 1) into (99 / 101, -99 / 101): the norm falls from about 1.41 to 1.39, yet the solve
    // ends with -3.
    o.dtol = 0.0;
    const la::SolverInfo info = la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(info.reason, -3);
    EXPECT_EQ(info.iterations, 1u);
}

TEST(Solvers, ExactInitialGuessConvergesWithoutSteps) {
    const la::Matrix A(2, 2, {2, 0, 0, 2});
    const std::vector<double> b{2, 4};
    // A * (1, 2) is exactly b, so the first residual is 0 and must be accepted at once; a CG step
    // from here would compute 0 / 0.
    std::vector<double> x{1, 2}, work(la::gmresWorkspaceSize(2, 2));
    la::SolverOptions o;
    o.restart = 2;
    la::SolverInfo info = la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.iterations, 0u);
    EXPECT_EQ(info.residual, 0.0);
    EXPECT_EQ(x, (std::vector<double>{1, 2}));
    info = la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.iterations, 0u);
    EXPECT_EQ(x, (std::vector<double>{1, 2}));
}

TEST(Solvers, SizesAndRestartAreChecked) {
    const la::Matrix A(2, 2, {1, 0, 0, 1});
    const std::vector<double> b{1, 1};
    std::vector<double> x(2), shortX(1), work(la::gmresWorkspaceSize(2, 3));
    la::SolverOptions o;
    o.restart = 3;
    const auto op = denseOperator(A);
    std::vector<double> small(la::gmresWorkspaceSize(2, 3) - 1);
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::gmres(op, identity, la::vectorView(b), la::vectorView(x), la::vectorView(small), o); }),
              "GMRES: workspace too small: 39 < 40");
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::gmres(op, identity, la::vectorView(b), la::vectorView(shortX), la::vectorView(work), o); }),
              "GMRES: solution vector has 1 entries, the right-hand side 2");
    o.restart = 0;
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::gmres(op, identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o); }),
              "GMRES: restart must be at least 1");
    // Two unknowns need 6 entries, so 5 is the largest size that is refused.
    std::vector<double> cgWork(5);
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::cg(op, identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(cgWork)); }),
              "CG: workspace too small: 5 < 6");
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::cg(op, identity, la::vectorView(b), la::vectorView(shortX), o, la::vectorView(work)); }),
              "CG: solution vector has 1 entries, the right-hand side 2");
    // An empty operator is found out by its first call, where std::function throws.
    EXPECT_THROW(la::cg({}, identity, la::vectorView(b), la::vectorView(x), o, la::vectorView(work)), std::bad_function_call);
}

TEST(Jacobi, DiagonalAndApplication) {
    sp::csr::ParMatrix<double> A(kalvo::worldCommunicator, 3, 3);
    // The off-diagonal entry (0, 2) must affect neither the diagonal nor the result, which is 1 /
    // 2, 2 / -4 and 3 / 0.5.
    const std::vector<sp::csr::Triplet> entries{{0, 0, 2.0}, {0, 2, 1.0}, {1, 1, -4.0}, {2, 2, 0.5}};
    A.assembleFromTriplets(entries);
    const std::vector<double> d = la::jacobiDiagonal(A);
    EXPECT_EQ(d, (std::vector<double>{2, -4, 0.5}));
    const std::vector<double> in{1, 2, 3};
    std::vector<double> out(3);
    la::applyJacobi(d, la::vectorView(in), la::vectorView(out));
    EXPECT_EQ(out, (std::vector<double>{0.5, -0.5, 6}));

    std::vector<double> two(2);
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::applyJacobi(d, la::vectorView(std::as_const(two)), la::vectorView(two)); }),
              "Jacobi diagonal has 3 entries, the input 2");
    // The input must match the diagonal exactly, so one that is too long is refused like the short
    // one above.
    const std::vector<double> four(4);
    std::vector<double> four2(4);
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::applyJacobi(d, la::vectorView(four), la::vectorView(four2)); }),
              "Jacobi diagonal has 3 entries, the input 4");
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::applyJacobi(d, la::vectorView(in), la::vectorView(two)); }),
              "Jacobi output has 2 entries, the input 3");

    // Both signs of zero compare equal to 0, and dividing by either would give infinities or NaN,
    // so the diagonal is refused when it is extracted, before it can be applied.
    for (double zero : {0.0, -0.0}) {
        sp::csr::ParMatrix<double> Z(kalvo::worldCommunicator, 2, 2);
        const std::vector<sp::csr::Triplet> z{{0, 0, 1.0}, {1, 1, zero}};
        Z.assembleFromTriplets(z);
        EXPECT_EQ(messageOf<std::runtime_error>([&] { la::jacobiDiagonal(Z); }), "Diagonal entry is zero");
    }
}

// 200 x 200 systems that need several restart cycles (GMRES) or many steps (CG).
class LargeSystems : public ::testing::Test {
protected:
    static constexpr std::size_t n = 200;

    void SetUp() override {
        Sequence s;
        b.resize(n);
        for (double& v : b) v = s.next();
    }

    std::vector<double> b;
};

TEST_F(LargeSystems, GmresNonsymmetricWithJacobiAndRestarts) {
    // Convection-diffusion-like band with varying diagonal and some far couplings.
    Sequence s;
    std::vector<sp::csr::Triplet> entries;
    la::Matrix dense(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        // Writes the entry to both forms, so that the solution can be checked with a dense product
        // that does not pass through the sparse matrix.
        auto put = [&](std::size_t j, double v) {
            entries.push_back({i, j, v});
            dense(i, j) = v;
        };
        if (i >= 1) put(i - 1, -1.6);
        // The diagonal is at least 3, while the other entries of a row add up to at most 1.6 + 0.4
        // + 0.3 = 2.3 in size. The matrix is thus strictly diagonally dominant, hence invertible,
        // and Jacobi meets no zero.
        put(i, 3.0 + 2.0 * std::abs(s.next()) + 0.05 * static_cast<double>(i));
        if (i + 1 < n) put(i + 1, -0.4);
        if (i + 17 < n) put(i + 17, 0.3 * s.next());
    }
    sp::csr::ParMatrix<double> A(kalvo::worldCommunicator, n, n);
    A.assembleFromTriplets(entries);
    const std::vector<double> d = la::jacobiDiagonal(A);
    const la::LinearOperator op = [&A](CVec in, Vec out) {
        // Wraps the solver's own memory instead of copying it. ParVec<double> takes a mutable
        // view, so the const of the input has to be cast away, and nothing may write to the
        // entries of x.
        sp::ParVec<double> x(kalvo::worldCommunicator, {const_cast<double*>(in.data), in.size, in.size, 1});
        sp::ParVec<double> y(kalvo::worldCommunicator, out);
        A.multAdd(x, y, 1.0);
    };
    const la::LinearOperator pc = [&d](CVec in, Vec out) { la::applyJacobi(d, in, out); };

    la::SolverOptions o;
    o.restart = 8;
    o.rtol = 1e-10;
    o.maxIter = 500;
    std::vector<double> x(n, 0.0), work(la::gmresWorkspaceSize(n, o.restart), 7.0);
    const la::SolverInfo info = la::gmres(op, pc, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(info.reason, 1);
    EXPECT_GT(info.iterations, o.restart); // restarted at least once
    // The stop test bounds the preconditioned residual estimate; the true residual
    // agrees with it up to rounding of the Arnoldi process.
    std::vector<double> mb(n);
    // The GMRES stop test works on preconditioned residuals, so its reference is the norm of the
    // preconditioned b and not of b itself.
    pc(la::vectorView(b), la::vectorView(mb));
    const double ref = la::norm2(0, la::vectorView(std::as_const(mb)));
    EXPECT_LT(info.residual, o.rtol * ref);
    // Undoing the preconditioner can enlarge the relative residual by the ratio of the largest to
    // the smallest diagonal entry, which is below 14.95 / 3, about 5. The factor of 20 leaves room
    // for rounding on top.
    EXPECT_LT(trueResidual(dense, b, x), 20.0 * o.rtol * la::norm2(0, la::vectorView(b)));
}

TEST_F(LargeSystems, CgSymmetricPositiveDefinite) {
    // Shifted 1-D Laplacian with a variable coefficient: SPD, condition number ~ 10^3.
    la::Matrix A(n, n);
    Sequence s;
    for (std::size_t i = 0; i < n; ++i) {
        // The diagonal exceeds 2, the largest sum of the neighbours' sizes, by at least 0.001,
        // which makes the symmetric matrix positive definite, as CG requires.
        A(i, i) = 2.001 + 0.5 * std::abs(s.next());
        if (i + 1 < n) A(i, i + 1) = A(i + 1, i) = -1.0;
    }
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = A(i, i);
    const la::LinearOperator pc = [&d](CVec in, Vec out) { la::applyJacobi(d, in, out); };
    la::SolverOptions o;
    o.rtol = 1e-10;
    std::vector<double> x(n, 0.0), work(la::cgWorkspaceSize(n), -3.0);
    const la::SolverInfo info = la::cg(denseOperator(A), pc, la::vectorView(b), la::vectorView(x), o, la::vectorView(work));
    EXPECT_EQ(info.reason, 1);
    EXPECT_GT(info.iterations, 20u);
    const double nb = la::norm2(0, la::vectorView(b));
    EXPECT_LT(info.residual, o.rtol * nb);
    // The recursively updated residual drifts from the true one by rounding only.
    EXPECT_LT(trueResidual(A, b, x), 10.0 * o.rtol * nb);
}

// Zero tolerances: a residual of exactly zero meets both (the cycle ends on
// it), so the solve ends with a tolerance reason and an untouched solution.
TEST(Gmres, ZeroTolerancesEndOnAnExactSolution) {
    const la::Matrix A(1, 1, {2.0});
    const std::vector<double> b{4.0};
    std::vector<double> x{0.0}, work(la::gmresWorkspaceSize(1, 3));
    la::SolverOptions o;
    o.restart = 3;
    o.rtol = 0.0;
    o.atol = 0.0;
    o.maxIter = 100;
    const la::SolverInfo info =
        la::gmres(denseOperator(A), identity, la::vectorView(b), la::vectorView(x), la::vectorView(work), o);
    EXPECT_EQ(x[0], 2.0);
    // A zero residual meets both tolerances, and the relative one is reported. The count of 1
    // shows that the solve did not run on towards its limit of 100 steps.
    EXPECT_EQ(info.reason, 1);
    EXPECT_EQ(info.iterations, 1u);
    EXPECT_EQ(info.residual, 0.0);

    std::vector<double> y{0.0}, cgWork(la::cgWorkspaceSize(1));
    const la::SolverInfo cgInfo =
        la::cg(denseOperator(A), identity, la::vectorView(b), la::vectorView(y), o, la::vectorView(cgWork));
    EXPECT_EQ(y[0], 2.0);
    EXPECT_EQ(cgInfo.reason, 1);
    EXPECT_EQ(cgInfo.iterations, 1u);
}
