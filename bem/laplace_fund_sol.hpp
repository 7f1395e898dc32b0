#pragma once
#include "linear_algebra/matrix_view.hpp"

#include <cstdint>
#include <string>

namespace kalvo::bem {

class PointPairGeometry;
class KernelValues;

// The quantities of the fundamental solution that can be requested, by fixed
// number: operator descriptions and kind lists name them by these values.
enum EvaluationKind : std::int32_t {
    Function = 0,       // G = 1 / (4 pi r)
    GradientX = 1,      // grad_x G, 3 values per pair
    GradXNX = 2,        // grad_x G . n_x
    GradientY = 3,      // grad_y G, 3 values per pair
    GradYNY = 4,        // grad_y G . n_y
    HessianX = 5,       // the 3 x 3 x-Hessian of G
    GradYNYGradX = 6,   // grad_x (grad_y G . n_y), 3 values per pair
    FunNXNY = 7,        // G (n_x . n_y)
};

// Exact name of a kind; any number outside 0..7 throws std::runtime_error
// "Cannot identify type of fundamental solution evaluation".
std::string evaluationKindName(std::int32_t kind);

// Values reserved per pair in the block of a kind (1, 3 or 9); refuses an
// unknown kind like evaluationKindName.
std::uint64_t evaluationKindWidth(std::int32_t kind);

// Nearest doubles to 1 / (4 pi) and 3 / (4 pi).
inline constexpr double k1 = 0.07957747154594767;
inline constexpr double k3 = 0.238732414637843;

// The three Laplace kernels on n pairs, written component-major into out
// (component c of pair i at c * n + i). distances is an n x 1 view, differences
// a 3 x n view (one column per pair); out must hold n * (1, 3 or 9) values, or
// std::runtime_error is thrown before anything is written. The post program's
// own pair buffers call them directly.
namespace laplace {

// out[i] = 1 / (4 pi r_i).
void value(linalg::MatrixView<const double> distances, linalg::MatrixView<double> out);
// out[k n + i] = -d_i,k / (4 pi r_i^3), negated when wrtY (the gradient with respect to y).
void gradient(linalg::MatrixView<const double> distances, linalg::MatrixView<const double> differences,
              linalg::MatrixView<double> out, bool wrtY = false);
// out[(3j + k) n + i] = 3 d_j d_k / (4 pi r^5) - delta_jk / (4 pi r^3).
void hessian(linalg::MatrixView<const double> distances, linalg::MatrixView<const double> differences,
             linalg::MatrixView<double> out);

} // namespace laplace

template <int Dim>
class LaplaceFundSol;

// Fundamental solution of the Laplace equation, G(x, y) = 1 / (4 pi |x - y|) in 3-D.
// Stateless: operators hold one and pass it by reference; the fast multipole code
// selects its translations by this type.
template <>
class LaplaceFundSol<3> {
public:
    // Fills the block of every kind of v, in list order, for the pairs of g, then
    // projects the normal kinds. Throws std::runtime_error, writing nothing, when
    // g holds more pairs than v has room for, or lacks a normal row that one of
    // v's kinds reads.
    void evaluate(const PointPairGeometry& g, KernelValues& v) const;
};

} // namespace kalvo::bem
