/*
 * Evaluates a kernel proportional to 1/r and its first and second derivatives for a batch of point
 * pairs. Each requested kind is mapped to one of three raw formulas, written into that kind's
 * block with one run of n values per component. Kinds that involve normals get only their raw part
 * here, and the closing applyNormals call finishes them, so it has to come after the loop.
 */
#include "bem/laplace_fund_sol.hpp"

#include "bem/kernel_values.hpp"
#include "bem/point_pair_geometry.hpp"

#include <stdexcept>

namespace kalvo::bem {

namespace {

[[noreturn]] void unknownKind() {
    throw std::runtime_error("Cannot identify type of fundamental solution evaluation");
}

// A larger block is accepted, since the formulas write just the leading values they need.
void checkRoom(linalg::MatrixView<double> out, std::uint64_t needed) {
    if (out.size < needed)
        throw std::runtime_error("Kernel block holds " + std::to_string(out.size) + " values, " +
                                 std::to_string(needed) + " needed");
}

} // namespace

std::string evaluationKindName(std::int32_t kind) {
    switch (kind) {
    case Function: return "Function";
    case GradientX: return "GradientX";
    case GradXNX: return "<GradX,NX>";
    case GradientY: return "GradientY";
    case GradYNY: return "<GradY,NY>";
    case HessianX: return "HessianX";
    case GradYNYGradX: return "<GradY,NY>,x";
    case FunNXNY: return "Fun<NX,NY>";
    default: unknownKind();
    }
}

// Counts raw components per pair, not final ones: the normal kinds need room for the full gradient
// (3) or Hessian (9) before projection leaves 1 or 3.
std::uint64_t evaluationKindWidth(std::int32_t kind) {
    switch (kind) {
    case Function:
    case FunNXNY: return 1;
    case GradientX:
    case GradXNX:
    case GradientY:
    case GradYNY: return 3;
    case HessianX:
    case GradYNYGradX: return 9;
    default: unknownKind();
    }
}

namespace laplace {

// Distances must be non-zero, because the division is done without a test; the same holds for the
// derivatives below.
void value(linalg::MatrixView<const double> distances, linalg::MatrixView<double> out) {
    const std::uint64_t n = distances.size;
    checkRoom(out, n);
    const double* r = distances.data;
    double* v = out.data;
    for (std::uint64_t i = 0; i < n; ++i) v[i] = k1 / r[i];
}

void gradient(linalg::MatrixView<const double> distances, linalg::MatrixView<const double> differences,
              linalg::MatrixView<double> out, bool wrtY) {
    const std::uint64_t n = distances.size;
    if (differences.size < 3 * n) throw std::runtime_error("Kernel needs three differences per distance");
    checkRoom(out, 3 * n);
    const double* r = distances.data;
    const double* d = differences.data;
    double* v = out.data;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = 1.0 / r[i];
        // This is -k1 / r^3, which the difference vector then scales. For r = 2 and d = (2, 0, 0),
        // g is -k1 / 8 and the first component is -k1 / 4.
        const double g = ((t * (-k1)) * t) * t;
        for (std::uint64_t k = 0; k < 3; ++k) v[k * n + i] = g * d[3 * i + k];
    }
    // The kernel depends on x - y alone, so the gradient in y is the negated gradient in x.
    if (wrtY)
        for (std::uint64_t i = 0; i < 3 * n; ++i) v[i] = -v[i];
}

void hessian(linalg::MatrixView<const double> distances, linalg::MatrixView<const double> differences,
             linalg::MatrixView<double> out) {
    const std::uint64_t n = distances.size;
    if (differences.size < 3 * n) throw std::runtime_error("Kernel needs three differences per distance");
    checkRoom(out, 9 * n);
    const double* r = distances.data;
    const double* d = differences.data;
    double* v = out.data;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = 1.0 / r[i];
        const double t3 = t * t * t;
        // The entries are k3 d_j d_k / r^5, less k1 / r^3 on the diagonal. For r = 2 and d = (2,
        // 0, 0), entry (0,0) is k3 / 8 - k1 / 8 and entry (1,1) is -k1 / 8.
        const double a = t3 * (t * t) * k3;
        const double b = t3 * (-k1);
        for (std::uint64_t j = 0; j < 3; ++j)
            for (std::uint64_t k = 0; k < 3; ++k)
                v[(3 * j + k) * n + i] = a * d[3 * i + j] * d[3 * i + k] + (j == k ? b : 0.0);
    }
}

} // namespace laplace

void LaplaceFundSol<3>::evaluate(const PointPairGeometry& g, KernelValues& v) const {
    v.checkFits(g); // before any block is written
    const std::uint64_t n = g.numPairs;
    // The views span the current n pairs, not the capacity, so component c of pair i sits at c * n
    // + i, the same packing applyNormals reads.
    const linalg::MatrixView<const double> distances{g.distances(), n, n, 1};
    const linalg::MatrixView<const double> differences{g.differences(), 3 * n, 3, n};
    for (const std::int32_t kind : v.kinds) {
        const std::uint64_t w = evaluationKindWidth(kind);
        const linalg::MatrixView<double> out{v.block(kind), n * w, n * w, 1};
        switch (kind) {
        case Function:
        case FunNXNY: laplace::value(distances, out); break;
        case GradientX:
        case GradXNX:
        // <GradY,NY> takes the gradient in x on purpose: applyNormals brings in the minus sign,
        // and passing true here would negate it twice.
        case GradYNY: laplace::gradient(distances, differences, out, false); break;
        case GradientY: laplace::gradient(distances, differences, out, true); break;
        case HessianX:
        case GradYNYGradX: laplace::hessian(distances, differences, out); break;
        default: unknownKind();
        }
    }
    v.applyNormals(g);
}

} // namespace kalvo::bem
