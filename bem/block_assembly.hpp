#pragma once
#include "linear_algebra/matrix_view.hpp"

#include <cstdint>
#include <functional>

namespace kalvo::bem {

class PairWorkspace;

// Computes one element block from A (weighted row basis values, one row per
// point), C (column basis values, one row per point), K (kernel values), T
// (scratch, d_x x n_y, zero on entry) and writes B (the element block, zero on
// entry) scaled by alpha.
using BlockCallback = std::function<void(linalg::MatrixView<const double, -1, -1, 1>,
                                         linalg::MatrixView<const double, -1, -1, 1>,
                                         linalg::MatrixView<const double, -1, -1, 1>,
                                         linalg::MatrixView<double, -1, -1, 1>, linalg::MatrixView<double, -1, -1, 1>,
                                         double)>;

// Element block of operator j into row j of W's blocks: d_x = |A| / n_x row and
// d_y = |C| / n_y column functions; K holds n_x n_y kernel values (x index
// fastest), or in the paired layout one value per point pair (n_x = n_y). The
// first d_x d_y values of row j are set to 0.0 and then written by the callback
// as a d_x x d_y column-major block. A row j shorter than d_x d_y throws
// std::runtime_error "Real block is corrupt"; a kernel view shorter than the
// layout needs is refused too. Nothing happens for an empty point list. The
// callback's intermediate product lives in W.productScratch.
void accumulateBlock(std::uint64_t j, bool paired, std::uint64_t nx, std::uint64_t ny,
                     linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                     linalg::MatrixView<const double, -1, -1, 1> K, PairWorkspace& W, const BlockCallback& callback);

// Tensor rule: T = A^T K, then B += alpha T C, so that
// B(k, l) = sum over i, m of A(i, k) K(i, m) C(m, l) (two products).
void regularBlockGemm(linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                      linalg::MatrixView<const double, -1, -1, 1> K, linalg::MatrixView<double, -1, -1, 1> T,
                      linalg::MatrixView<double, -1, -1, 1> B, double alpha);

// Paired points: T(k, p) = K_p A(p, k), then B += alpha T C, so that
// B(k, l) = alpha sum over p of K_p A(p, k) C(p, l).
void pointPairBlockGemm(linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                        linalg::MatrixView<const double, -1, -1, 1> K, linalg::MatrixView<double, -1, -1, 1> T,
                        linalg::MatrixView<double, -1, -1, 1> B, double alpha);

} // namespace kalvo::bem
