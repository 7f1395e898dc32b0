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
constexpr double zeroThreshold = 10.0 * eps;

constexpr std::array<const char*, 7> solverNames{"UMFPACK", "CHOLMOD", "CG", "GMRES", "MINRES", "BICGStab",
                                                 "BoomerAMG"};

using Vec = MatrixView<double, -1, 1, 1>;
using CVec = MatrixView<const double, -1, 1, 1>;

double norm(CVec v) { return norm2(worldCommunicator, v); }

void fillZero(Vec v) { std::fill(v.data, v.data + v.size, 0.0); }

void copy(CVec from, Vec to) { std::copy(from.data, from.data + from.size, to.data); }

// Stop test after a step: the first condition that holds decides.
int stopTest(double res, double ref, std::size_t steps, const SolverOptions& o) {
    if (res < ref * o.rtol) return static_cast<int>(StopReason::RelativeTolerance);
    if (res < o.atol) return static_cast<int>(StopReason::AbsoluteTolerance);
    if (res >= ref * o.dtol) return static_cast<int>(StopReason::DivergedDtol);
    if (steps >= o.maxIter) return static_cast<int>(StopReason::MaxIterations);
    return static_cast<int>(StopReason::Continuing);
}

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

SolverInfo gmres(const LinearOperator& A, const LinearOperator& M, CVec b, Vec x, Vec workspace,
                 const SolverOptions& options) {
    const std::size_t n = b.size;
    const std::size_t m = options.restart;
    if (m == 0) {
        throw RuntimeError("GMRES: restart must be at least 1");
    }
    checkSystemSizes("GMRES", n, x.size, workspace.size, gmresWorkspaceSize(n, m));

    // Workspace: cs, sn, g, y (m + 1 each), H ((m + 1) x m, row-major), t0, t1, v_0 .. v_m.
    double* const cs = workspace.data;
    double* const sn = cs + (m + 1);
    double* const g = sn + (m + 1);
    double* const y = g + (m + 1);
    double* const H = y + (m + 1);
    auto h = [H, m](std::size_t i, std::size_t j) -> double& { return H[i * m + j]; };
    const Vec t0{H + (m + 1) * m, n, n, 1};
    const Vec t1{t0.data + n, n, n, 1};
    auto v = [&](std::size_t i) { return Vec{t1.data + n * (i + 1), n, n, 1}; };

    SolverInfo info{-1, 0, 0.0};
    M(b, t0);
    double ref = norm(t0);
    fillZero(t0);
    const double nb = norm(b);
    if (std::abs(nb) < zeroThreshold) {
        fillZero(x);
        return {static_cast<int>(StopReason::ZeroRhs), 0, 0.0};
    }
    if (ref < zeroThreshold) ref = nb;
    std::size_t steps = 0;
    if (options.maxIter == 0) return {-1, 0, 0.0};

    // x += sum of y[l] v_l for l = 0..k after solving the triangular system H y = g.
    auto update = [&](std::size_t k) {
        y[k] = g[k] * (1.0 / h(k, k));
        for (std::size_t i = k; i-- > 0;) {
            double s = g[i];
            for (std::size_t l = i + 1; l <= k; ++l) s -= h(i, l) * y[l];
            y[i] = s / h(i, i);
        }
        for (std::size_t l = 0; l <= k; ++l) {
            const Vec vl = v(l);
            for (std::size_t r = 0; r < n; ++r) x.data[r] = x.data[r] + y[l] * vl.data[r];
        }
    };

    double res = 0.0;
    while (true) {
        fillZero(workspace);
        A(x, t0);
        axpy(t0, -1.0, b);
        scal(t0, -1.0);
        M(t0, t1);
        const double beta = norm(t1);
        if (beta == 0.0) {
            // The iterate solves the system exactly: nothing to divide by, nothing to add.
            info = {static_cast<int>(StopReason::RelativeTolerance), steps, 0.0};
            return info;
        }
        copy(t1, v(0));
        scal(v(0), 1.0 / beta);
        g[0] = beta;

        std::size_t k = 0;
        for (std::size_t j = 0;; ++j) {
            fillZero(t0);
            A(v(j), t0);
            const Vec w = v(j + 1);
            M(t0, w);
            const double w0 = norm(w);
            for (std::size_t i = 0; i <= j; ++i) {
                const double hij = dot(v(i), w);
                h(i, j) = hij;
                const Vec vi = v(i);
                for (std::size_t r = 0; r < n; ++r) w.data[r] = w.data[r] - hij * vi.data[r];
            }
            double hn = norm(w);
            h(j + 1, j) = hn;
            if (std::abs((0.001 * hn + w0) - w0) < eps) {
                for (std::size_t i = 0; i <= j; ++i) {
                    const double hij = dot(w, v(i));
                    h(i, j) = h(i, j) + hij;
                    const Vec vi = v(i);
                    for (std::size_t r = 0; r < n; ++r) w.data[r] = w.data[r] - hij * vi.data[r];
                }
                hn = norm(w);
                h(j + 1, j) = hn;
            }
            if (std::abs(hn) > eps) {
                const double inv = 1.0 / hn;
                for (std::size_t r = 0; r < n; ++r) w.data[r] = w.data[r] * inv;
            }
            for (std::size_t i = 0; i < j; ++i) {
                const double a = h(i, j), c = h(i + 1, j);
                h(i, j) = cs[i] * a - sn[i] * c;
                h(i + 1, j) = sn[i] * a + cs[i] * c;
            }
            const double h1 = h(j, j), h2 = h(j + 1, j);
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
            cs[j] = c;
            sn[j] = -s;
            h(j, j) = c * h1 + s * h2;
            h(j + 1, j) = 0.0;
            const double gj = g[j];
            g[j] = c * gj + s * g[j + 1];
            g[j + 1] = c * g[j + 1] - s * gj;
            res = std::abs(g[j + 1]);

            if (options.monitor) {
                if (options.monitorTrueResidual) {
                    copy(x, t0);
                    update(j);
                    const double trueRes = trueResidual(A, b, x);
                    copy(t0, x);
                    options.monitor(steps, trueRes);
                } else {
                    options.monitor(steps, res / ref);
                }
            }
            ++steps;
            const int reason = stopTest(res, ref, steps, options);
            info = {reason, steps, res};
            if (reason != 0 || j + 1 == m) {
                k = j;
                break;
            }
        }
        update(k);
        if (res <= ref * options.rtol || res <= options.atol || steps >= options.maxIter) break;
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

    const double nb = norm(b);
    if (std::abs(nb) < zeroThreshold) {
        fillZero(x);
        return {static_cast<int>(StopReason::ZeroRhs), 0, 0.0};
    }
    M(b, r);
    const double mb = norm(r);
    fillZero(r);
    if (norm(x) > zeroThreshold) {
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
        const int reason = stopTest(res, nb, k, options);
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
