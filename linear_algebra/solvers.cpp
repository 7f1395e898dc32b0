#include "linear_algebra/solvers.hpp"

#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kalvo::linalg {

namespace {

using RuntimeError = utility::Exception<std::runtime_error>;

constexpr double eps = 2.220446049250313e-16;

constexpr std::array<const char*, 7> solverNames{"UMFPACK", "CHOLMOD", "CG", "GMRES", "MINRES", "BICGStab",
                                                 "BoomerAMG"};

using Vec = MatrixView<double, -1, 1, 1>;
using CVec = MatrixView<const double, -1, 1, 1>;

double norm(CVec v) { return norm2(worldCommunicator, v); }

void fillZero(Vec v) { std::fill(v.data, v.data + v.size, 0.0); }

void copy(CVec from, Vec to) { std::copy(from.data, from.data + from.size, to.data); }

// Stop test after a step: the first condition that holds decides. atol is the
// options' atol on the right-hand side's scale (atolOf). A residual of exactly
// zero has met any tolerance, zero ones included: a step beyond it would
// divide by the zero it leaves (GMRES ends its cycle on it anyway).
int stopTest(double res, double ref, std::size_t steps, const SolverOptions& o, double atol) {
    if (res < ref * o.rtol || res == 0.0) return static_cast<int>(StopReason::RelativeTolerance);
    if (res < atol) return static_cast<int>(StopReason::AbsoluteTolerance);
    if (res >= ref * o.dtol) return static_cast<int>(StopReason::DivergedDtol);
    if (steps >= o.maxIter) return static_cast<int>(StopReason::MaxIterations);
    return static_cast<int>(StopReason::Continuing);
}

// The absolute tolerance as it applies to a right-hand side of norm nb: atol
// times the power of two at or below nb, that is atol for the system scaled
// by a power of two to a norm from 1 to 2. The systems are linear: scaling
// every load by a factor scales the solution by it, and the solve stops after
// the same steps (a power of two scales every rounding exactly), whatever the
// units of the loads.
double atolOf(const SolverOptions& o, double nb) { return std::ldexp(o.atol, std::ilogb(nb)); }

// ||A x - b|| in a fresh vector, for a monitor that wants the true residual.
double trueResidual(const LinearOperator& A, CVec b, CVec x) {
    std::vector<double> r(b.size, 0.0);
    Vec rv{r.data(), r.size(), r.size(), 1};
    A(x, rv);
    axpy(rv, -1.0, b);
    return norm(rv);
}

void checkSystemSizes(const char* solver, std::size_t n, std::size_t xSize, std::size_t workspace,
                      std::size_t needed) {
    if (xSize != n) {
        throw RuntimeError(std::string(solver) + ": solution vector has " + std::to_string(xSize) +
                           " entries, the right-hand side " + std::to_string(n));
    }
    if (workspace < needed) {
        throw RuntimeError(std::string(solver) + ": workspace too small: " + std::to_string(workspace) + " < " +
                           std::to_string(needed));
    }
}

} // namespace

std::string toString(SolverType type) {
    const int code = static_cast<int>(type);
    if (code < 0 || code >= static_cast<int>(solverNames.size())) {
        throw RuntimeError("Cannot identify solver type");
    }
    return solverNames[static_cast<std::size_t>(code)];
}

SolverType solverTypeFromString(const std::string& name) {
    for (std::size_t k = 0; k < solverNames.size(); ++k) {
        if (name == solverNames[k]) return static_cast<SolverType>(k);
    }
    throw RuntimeError("Cannot identify solver from: " + name);
}

std::string toString(StopReason reason) {
    switch (reason) {
    case StopReason::Continuing: return "continuing";
    case StopReason::RelativeTolerance: return "relative tolerance";
    case StopReason::AbsoluteTolerance: return "absolut tolerance";
    case StopReason::IncrementTolerance: return "nonlinear increment tolerance";
    case StopReason::ZeroRhs: return "zero RHS";
    case StopReason::DirectSolve: return "direct solve";
    case StopReason::MaxIterations: return "diverged (maxIter)";
    case StopReason::IndefinitePreconditioner: return "indefinite PC";
    case StopReason::DivergedDtol: return "diverged (dTol)";
    }
    return "Not identified";
}

std::ostream& operator<<(std::ostream& out, StopReason reason) { return out << toString(reason); }

SolverOptions defaultOptions(std::size_t, SolverMonitor monitor) {
    SolverOptions options;
    options.restart = options.maxIter / 4 + 125;
    if (monitor) options.monitor = std::move(monitor);
    return options;
}

std::size_t gmresWorkspaceSize(std::size_t n, std::size_t restart) {
    return (restart + 1) * (restart + 4) + n * (restart + 3);
}

std::size_t cgWorkspaceSize(std::size_t n) { return 3 * n; }

namespace {

// The caller's GMRES workspace, laid out as cs, sn, g, y (m + 1 each), the
// Hessenberg matrix H ((m + 1) x m, row-major), t0, t1 (n each) and the basis
// vectors v_0 .. v_m (n each).
struct GmresSpace {
    Vec all;
    std::size_t n;
    std::size_t m;
    double* cs;
    double* sn;
    double* g;
    double* y;
    double* H;
    Vec t0;
    Vec t1;

    GmresSpace(Vec workspace, std::size_t n_, std::size_t m_)
        : all(workspace), n(n_), m(m_), cs(workspace.data), sn(cs + (m + 1)), g(sn + (m + 1)), y(g + (m + 1)),
          H(y + (m + 1)), t0{H + (m + 1) * m, n, n, 1}, t1{t0.data + n, n, n, 1} {}

    double& h(std::size_t i, std::size_t j) const { return H[i * m + j]; }
    Vec v(std::size_t i) const { return Vec{t1.data + n * (i + 1), n, n, 1}; }
};

// Starts a cycle from a zeroed workspace: v_0 = M(b - A x) / beta and
// g = (beta, 0, ...). Returns beta, the preconditioned residual norm. The
// basis vectors past v_0 are zeroed by the steps that first use them, so that
// the pages of a restart length the solve never reaches are not touched.
double startCycle(const LinearOperator& A, const LinearOperator& M, CVec b, CVec x, const GmresSpace& w) {
    fillZero(Vec{w.all.data, static_cast<std::size_t>(w.v(1).data - w.all.data),
                 static_cast<std::size_t>(w.v(1).data - w.all.data), 1});
    A(x, w.t0);
    axpy(w.t0, -1.0, b);
    scal(w.t0, -1.0);
    M(w.t0, w.t1);
    const double beta = norm(w.t1);
    if (beta == 0.0) return beta;
    copy(w.t1, w.v(0));
    scal(w.v(0), 1.0 / beta);
    w.g[0] = beta;
    return beta;
}

// One Gram-Schmidt pass of the new vector against v_0 .. v_j, adding the
// projections to column j of H (which the first pass starts from zero).
void orthogonalise(const GmresSpace& w, std::size_t j, bool firstPass) {
    const Vec vNew = w.v(j + 1);
    for (std::size_t i = 0; i <= j; ++i) {
        const double hij = firstPass ? dot(w.v(i), vNew) : dot(vNew, w.v(i));
        w.h(i, j) = firstPass ? hij : w.h(i, j) + hij;
        const Vec vi = w.v(i);
        for (std::size_t r = 0; r < w.n; ++r) vNew.data[r] = vNew.data[r] - hij * vi.data[r];
    }
}

// Arnoldi step j: v_{j+1} from M A v_j, orthogonal to the basis by modified
// Gram-Schmidt and normalised; column j of H holds the projections and the
// norm that was divided out.
void arnoldiStep(const LinearOperator& A, const LinearOperator& M, const GmresSpace& w, std::size_t j) {
    fillZero(w.t0);
    A(w.v(j), w.t0);
    const Vec vNew = w.v(j + 1);
    fillZero(vNew);
    M(w.t0, vNew);
    const double w0 = norm(vNew);
    orthogonalise(w, j, true);
    double hn = norm(vNew);
    w.h(j + 1, j) = hn;
    // Re-orthogonalisation: 0.001 hn vanishes against w0 when the first pass
    // removed almost all of the vector, i.e. the new vector lay almost in the
    // span of the basis. What is left is then mostly rounding error and no
    // longer orthogonal to the basis, so one more pass cleans it up.
    if (std::abs((0.001 * hn + w0) - w0) < eps) {
        orthogonalise(w, j, false);
        hn = norm(vNew);
        w.h(j + 1, j) = hn;
    }
    if (std::abs(hn) > eps) {
        const double inv = 1.0 / hn;
        for (std::size_t r = 0; r < w.n; ++r) vNew.data[r] = vNew.data[r] * inv;
    }
}

// Brings column j of H to triangular form: the rotations of the earlier
// columns, then a new Givens rotation that zeroes H(j + 1, j), also applied to
// g. Returns |g[j + 1]|, the residual norm of the least-squares solution.
double rotateColumn(const GmresSpace& w, std::size_t j) {
    for (std::size_t i = 0; i < j; ++i) {
        const double a = w.h(i, j), c = w.h(i + 1, j);
        w.h(i, j) = w.cs[i] * a - w.sn[i] * c;
        w.h(i + 1, j) = w.sn[i] * a + w.cs[i] * c;
    }
    const double h1 = w.h(j, j), h2 = w.h(j + 1, j);
    double c, s;
    if (std::abs(h2) < eps) {
        c = std::copysign(1.0, h1);
        s = 0.0;
    } else if (std::abs(h1) < eps) {
        c = 0.0;
        s = std::copysign(1.0, h2);
    } else if (std::abs(h2) > std::abs(h1)) {
        const double tau = h1 / h2;
        s = std::copysign(1.0, h2) / std::sqrt(1.0 + tau * tau);
        c = s * tau;
    } else {
        const double tau = h2 / h1;
        c = std::copysign(1.0, h1) / std::sqrt(1.0 + tau * tau);
        s = c * tau;
    }
    w.cs[j] = c;
    w.sn[j] = -s;
    w.h(j, j) = c * h1 + s * h2;
    w.h(j + 1, j) = 0.0;
    const double gj = w.g[j];
    w.g[j] = c * gj + s * w.g[j + 1];
    w.g[j + 1] = c * w.g[j + 1] - s * gj;
    return std::abs(w.g[j + 1]);
}

// x += sum of y[l] v_l for l = 0..k after solving the triangular system H y = g.
void updateSolution(const GmresSpace& w, std::size_t k, Vec x) {
    w.y[k] = w.g[k] * (1.0 / w.h(k, k));
    for (std::size_t i = k; i-- > 0;) {
        double s = w.g[i];
        for (std::size_t l = i + 1; l <= k; ++l) s -= w.h(i, l) * w.y[l];
        w.y[i] = s / w.h(i, i);
    }
    for (std::size_t l = 0; l <= k; ++l) {
        const Vec vl = w.v(l);
        for (std::size_t r = 0; r < w.n; ++r) x.data[r] = x.data[r] + w.y[l] * vl.data[r];
    }
}

// The monitor after step j: the estimate relative to ref, or the true residual
// of the iterate that an update now would give (x is restored afterwards).
void monitorStep(const LinearOperator& A, CVec b, Vec x, const GmresSpace& w, std::size_t j, std::size_t steps,
                 double res, double ref, const SolverOptions& options) {
    if (!options.monitor) return;
    if (options.monitorTrueResidual) {
        copy(x, w.t0);
        updateSolution(w, j, x);
        const double trueRes = trueResidual(A, b, x);
        copy(w.t0, x);
        options.monitor(steps, trueRes);
    } else {
        options.monitor(steps, res / ref);
    }
}

} // namespace

SolverInfo gmres(const LinearOperator& A, const LinearOperator& M, CVec b, Vec x, Vec workspace,
                 const SolverOptions& options) {
    const std::size_t n = b.size;
    const std::size_t m = options.restart;
    if (m == 0) {
        throw RuntimeError("GMRES: restart must be at least 1");
    }
    checkSystemSizes("GMRES", n, x.size, workspace.size, gmresWorkspaceSize(n, m));
    const GmresSpace w(workspace, n, m);

    // The reference for the relative tolerance: ||M b||, or ||b|| when M b vanishes.
    // Only an exactly zero b (or M b) counts as zero: the systems are linear, so
    // a right-hand side of 1e-20 has the solution of 1 scaled by 1e-20, and
    // the relative tolerance treats both alike.
    SolverInfo info{-1, 0, 0.0};
    fillZero(w.t0);
    M(b, w.t0);
    double ref = norm(w.t0);
    fillZero(w.t0);
    const double nb = norm(b);
    if (nb == 0.0) {
        fillZero(x);
        return {static_cast<int>(StopReason::ZeroRhs), 0, 0.0};
    }
    if (ref == 0.0) ref = nb;
    const double atol = atolOf(options, nb);
    std::size_t steps = 0;
    if (options.maxIter == 0) return {-1, 0, 0.0};

    while (true) {
        if (startCycle(A, M, b, x, w) == 0.0) {
            // The iterate solves the system exactly: nothing to divide by, nothing to add.
            return {static_cast<int>(StopReason::RelativeTolerance), steps, 0.0};
        }
        double res = 0.0;
        std::size_t k = 0;
        for (std::size_t j = 0;; ++j) {
            arnoldiStep(A, M, w, j);
            res = rotateColumn(w, j);
            monitorStep(A, b, x, w, j, steps, res, ref, options);
            ++steps;
            const int reason = stopTest(res, ref, steps, options, atol);
            info = {reason, steps, res};
            if (reason != 0 || j + 1 == m) {
                k = j;
                break;
            }
        }
        updateSolution(w, k, x);
        // Any stop reason ends the cycle, but only convergence or the step limit
        // ends the solve. GMRES minimises the residual over its Krylov space, so
        // a cycle never leaves x worse than it found it: a residual above
        // dtol * ref is no sign that the iteration runs away (a poor initial
        // guess alone can start it there), and the next cycle goes on from the
        // improved x. CG has no such safeguard: its residual is not minimised
        // and a growing one means the recurrence itself is failing (an operator
        // that is not symmetric positive definite), so CG stops at once.
        if (res <= ref * options.rtol || res <= atol || steps >= options.maxIter) break;
    }
    return info;
}

SolverInfo cg(const LinearOperator& A, const LinearOperator& M, CVec b, Vec x, const SolverOptions& options,
              Vec workspace) {
    const std::size_t n = b.size;
    checkSystemSizes("CG", n, x.size, workspace.size, cgWorkspaceSize(n));
    // The step limit must agree on every process of the world. The smallest and
    // largest value over the processes would be reduced here; one process holds both.
    const std::size_t lowestMaxIter = options.maxIter, highestMaxIter = options.maxIter;
    if (lowestMaxIter != highestMaxIter) {
        throw RuntimeError("Max iter is not the same across processes: I am " + std::to_string(rank(worldCommunicator)) +
                           ", my value " + std::to_string(options.maxIter));
    }

    const Vec r{workspace.data, n, n, 1};
    const Vec p{workspace.data + n, n, n, 1};
    const Vec z{workspace.data + 2 * n, n, n, 1};
    fillZero(workspace);
    SolverInfo info{-1, 0, 0.0};

    // As in GMRES: only an exactly zero b is a zero right-hand side.
    const double nb = norm(b);
    if (nb == 0.0) {
        fillZero(x);
        return {static_cast<int>(StopReason::ZeroRhs), 0, 0.0};
    }
    M(b, r);
    const double mb = norm(r);
    fillZero(r);
    if (norm(x) > 0.0) {
        A(x, r);
        scal(r, -1.0);
        axpy(r, 1.0, b);
    } else {
        copy(b, r);
    }
    M(r, z);
    if (options.monitor) {
        options.monitor(0, options.monitorTrueResidual ? norm(r) : norm(z) / mb);
    }
    copy(z, p);
    double rho = dot(z, r);
    if (options.maxIter == 0) return {-1, 0, 0.0};
    if (norm(r) == 0.0) {
        // The initial guess solves the system exactly; a step would divide 0 by 0.
        return {static_cast<int>(StopReason::RelativeTolerance), 0, 0.0};
    }

    for (std::size_t k = 1;; ++k) {
        fillZero(z);
        A(p, z);
        const double alpha = rho / dot(p, z);
        axpy(x, alpha, p);
        axpy(r, -alpha, z);
        const double res = norm(r);
        if (options.monitor) {
            options.monitor(k, options.monitorTrueResidual ? trueResidual(A, b, x) : res / mb);
        }
        const int reason = stopTest(res, nb, k, options, atolOf(options, nb));
        info = {reason, k, res};
        if (reason != 0) return info;
        M(r, z);
        const double rhoNew = dot(r, z);
        const double beta = rhoNew / rho;
        rho = rhoNew;
        for (std::size_t i = 0; i < n; ++i) p.data[i] = beta * p.data[i];
        axpy(p, 1.0, z);
    }
}

std::vector<double> jacobiDiagonal(const sparse::ParMatrixBase<double>& A) {
    const std::size_t me = static_cast<std::size_t>(rank(A.rowPartition.comm));
    const std::size_t n = A.rowPartition.offsets.at(me + 1) - A.rowPartition.offsets.at(me);
    std::vector<double> d(n, 0.0);
    A.getDiagonal(vectorView(d));
    for (double value : d) {
        if (value == 0.0) throw std::runtime_error("Diagonal entry is zero");
    }
    return d;
}

void applyJacobi(const std::vector<double>& d, CVec input, Vec output) {
    // Both sizes are checked: a short diagonal or output would be read or written past its end.
    if (d.size() != input.size) {
        throw RuntimeError("Jacobi diagonal has " + std::to_string(d.size()) + " entries, the input " +
                           std::to_string(input.size));
    }
    if (output.size != input.size) {
        throw RuntimeError("Jacobi output has " + std::to_string(output.size) + " entries, the input " +
                           std::to_string(input.size));
    }
    for (std::size_t i = 0; i < input.size; ++i) output.data[i] = input.data[i] / d[i];
}

} // namespace kalvo::linalg
