/*
 * Forms the element block of one pair as the product of row basis values, kernel values and column
 * basis values. accumulateBlock checks the sizes, shapes the flat inputs into matrices, clears the
 * scratch and target, and hands them to a callback. The two product routines have the callback's
 * signature, one for kernel values at every combination of points and one for values at matched
 * points.
 */
#include "bem/block_assembly.hpp"

#include "bem/pair_workspace.hpp"
#include "linear_algebra/small_gemm.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace kalvo::bem {

namespace {

// C = alpha op(A) op(B) + beta C. The products run on every pool worker at
// once, so they do not go through the system's BLAS (see smallGemm).
void dgemm(char transa, char transb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
           std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
    linalg::smallGemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

} // namespace

void accumulateBlock(std::uint64_t j, bool paired, std::uint64_t nx, std::uint64_t ny,
                     linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                     linalg::MatrixView<const double, -1, -1, 1> K, PairWorkspace& W, const BlockCallback& callback) {
    if (nx == 0 || ny == 0) return; // no points: the block stays as the caller set it
    // The function counts follow from the sizes: 12 values at 4 points mean 3 functions. Returning
    // early on empty point lists keeps these divisions defined.
    const std::uint64_t dx = A.size / nx;
    const std::uint64_t dy = C.size / ny;
    // Paired points have one kernel value each, so K becomes a single column of nx values instead
    // of an nx by ny matrix.
    const std::uint64_t g = paired ? 1 : ny;
    if (paired && nx != ny) throw std::runtime_error("Paired points need equal point counts");
    if (K.size < nx * g) throw std::runtime_error("Kernel values shorter than the point pairs");
    const linalg::MatrixView<const double, -1, -1, 1> a{A.data, nx * dx, nx, dx};
    const linalg::MatrixView<const double, -1, -1, 1> c{C.data, ny * dy, ny, dy};
    const linalg::MatrixView<const double, -1, -1, 1> k{K.data, nx * g, nx, g};
    // Every pair of every task passes here: the workspace keeps the scratch.
    std::vector<double>& scratch = W.productScratch;
    // The scratch only grows, so later pairs reuse it; its tail may hold old values, hence only
    // the first dx * ny are cleared and viewed. The view is made after the resize, which can move
    // the storage. A workspace must not serve two tasks at once.
    if (scratch.size() < dx * ny) scratch.resize(dx * ny);
    std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(dx * ny), 0.0);
    const linalg::MatrixView<double, -1, -1, 1> t{scratch.data(), dx * ny, dx, ny};

    // The row number is tested first because the size look-up after it is valid only for an
    // existing row.
    if (j >= W.blocks.numRows() || W.blocks.sizes[j] < dx * dy) throw std::runtime_error("Real block is corrupt");
    double* block = W.blocks.values.data() + W.blocks.offsets[j];
    std::fill(block, block + dx * dy, 0.0);
    callback(a, c, k, t, linalg::MatrixView<double, -1, -1, 1>{block, dx * dy, dx, dy}, 1.0);
}

// The first product has beta 0 and overwrites T, while the second has beta 1 and adds to B, so B
// must hold valid values on entry. With 4 x points, 3 y points, 3 row functions and 1 column
// function, T is 3 by 3 and B is 3 by 1.
void regularBlockGemm(linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                      linalg::MatrixView<const double, -1, -1, 1> K, linalg::MatrixView<double, -1, -1, 1> T,
                      linalg::MatrixView<double, -1, -1, 1> B, double alpha) {
    // T = A^T K.
    dgemm('T', 'N', A.cols, K.cols, A.rows, 1.0, A.data, A.rows, K.data, K.rows, 0.0, T.data, T.rows);
    // B = B + alpha T C.
    dgemm('N', 'N', T.rows, C.cols, T.cols, alpha, T.data, T.rows, C.data, C.rows, 1.0, B.data, B.rows);
}

void pointPairBlockGemm(linalg::MatrixView<const double, -1, -1, 1> A, linalg::MatrixView<const double, -1, -1, 1> C,
                        linalg::MatrixView<const double, -1, -1, 1> K, linalg::MatrixView<double, -1, -1, 1> T,
                        linalg::MatrixView<double, -1, -1, 1> B, double alpha) {
    // Each point scales its own row of A into a column of T: a kernel value of 2 with basis values
    // 1 and 3 gives the column (2, 6). T therefore needs as many columns as K has values.
    for (std::size_t p = 0; p < K.size; ++p)
        for (std::size_t k = 0; k < A.cols; ++k) T(k, p) = K.data[p] * A(p, k);
    dgemm('N', 'N', T.rows, C.cols, T.cols, alpha, T.data, T.rows, C.data, C.rows, 1.0, B.data, B.rows);
}

} // namespace kalvo::bem
