#pragma once
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_matrix_base.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvo::linalg {

// Solver kinds with the names used in settings files; only CG and GMRES run.
enum class SolverType : int { UMFPACK = 0, CHOLMOD = 1, CG = 2, GMRES = 3, MINRES = 4, BICGStab = 5, BoomerAMG = 6 };

std::string toString(SolverType type);
SolverType solverTypeFromString(const std::string& name);

enum class StopReason : int {
    Continuing = 0,
    RelativeTolerance = 1,
    AbsoluteTolerance = 2,
    IncrementTolerance = 3,
    ZeroRhs = 10,
    DirectSolve = 20,
    MaxIterations = -1,
    IndefinitePreconditioner = -2,
    DivergedDtol = -3,
};

std::string toString(StopReason reason);
std::ostream& operator<<(std::ostream& out, StopReason reason);

// Maps an input vector to an output vector: (input, output).
using LinearOperator = std::function<void(MatrixView<const double, -1, 1, 1>, MatrixView<double, -1, 1, 1>)>;
// Called once per step with (iteration, value).
using SolverMonitor = std::function<void(std::size_t, double)>;

struct SolverOptions {
    SolverType type = SolverType::CG;
    std::size_t maxIter = 1000;
    std::size_t restart = 50;
    double rtol = 1e-4;
    double atol = 1e-15;
    double incrementTol = 1e-6;
    double dtol = 1e4;
    SolverMonitor monitor = [](std::size_t, double) {};
    bool monitorTrueResidual = false;
};

struct SolverInfo {
    int reason = -1;
    std::size_t iterations = 0;
    double residual = 0.0;
};

// Default options with restart = maxIter / 4 + 125; the size argument does not
// influence the result.
SolverOptions defaultOptions(std::size_t size, SolverMonitor monitor);

// Doubles of GMRES workspace for n unknowns and restart m: (m + 1)(m + 4) + n(m + 3).
std::size_t gmresWorkspaceSize(std::size_t n, std::size_t restart);
// Doubles of CG workspace for n unknowns: 3n.
std::size_t cgWorkspaceSize(std::size_t n);

// Restarted GMRES(m), left preconditioned. x holds the initial guess and receives
// the solution; the workspace holds at least gmresWorkspaceSize(n, restart) doubles.
// Its content on entry does not matter: GMRES zeroes each part before it reads
// it (A and M may add into their output), and zeroes a basis vector only when a
// step first uses it, so a restart length that is never reached takes no pages.
SolverInfo gmres(const LinearOperator& A, const LinearOperator& M, MatrixView<const double, -1, 1, 1> b,
                 MatrixView<double, -1, 1, 1> x, MatrixView<double, -1, 1, 1> workspace, const SolverOptions& options);
inline void gmres(SolverInfo& info, const LinearOperator& A, const LinearOperator& M,
                  MatrixView<const double, -1, 1, 1> b, MatrixView<double, -1, 1, 1> x,
                  MatrixView<double, -1, 1, 1> workspace, const SolverOptions& options) {
    info = gmres(A, M, b, x, workspace, options);
}

// Preconditioned conjugate gradients; the workspace holds at least 3n doubles.
SolverInfo cg(const LinearOperator& A, const LinearOperator& M, MatrixView<const double, -1, 1, 1> b,
              MatrixView<double, -1, 1, 1> x, const SolverOptions& options, MatrixView<double, -1, 1, 1> workspace);
inline void cg(SolverInfo& info, const LinearOperator& A, const LinearOperator& M,
               MatrixView<const double, -1, 1, 1> b, MatrixView<double, -1, 1, 1> x, const SolverOptions& options,
               MatrixView<double, -1, 1, 1> workspace) {
    info = cg(A, M, b, x, options, workspace);
}

// Diagonal of the owned rows; an entry equal to +0 or -0 throws.
std::vector<double> jacobiDiagonal(const sparse::ParMatrixBase<double>& A);
// output[i] = input[i] / d[i].
void applyJacobi(const std::vector<double>& d, MatrixView<const double, -1, 1, 1> input,
                 MatrixView<double, -1, 1, 1> output);

} // namespace kalvo::linalg
