#include "linear_algebra/dense.hpp"
#include "linear_algebra/small_gemm.hpp"

#include "foundation/exception.hpp"
#include "foundation/platform.hpp"
#include "linear_algebra/blas_lapack.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <mutex>
#include <stdexcept>
#include <string>
#include <fmt/format.h>

#include <vector>

namespace kalvo::linalg {

using RuntimeError = utility::Exception<std::runtime_error>;

int blasInt(std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) {
        throw RuntimeError("Size " + std::to_string(n) + " exceeds the 32-bit integer range of BLAS/LAPACK");
    }
    return static_cast<int>(n);
}

namespace {

constexpr int one = 1;

// Per-thread sums of the non-transposed products, so y may alias nothing and
// no call allocates once the buffer has grown.
thread_local std::vector<double> accumulate_;
thread_local std::vector<Complex> complexAccumulate_;

// The system's serial OpenBLAS takes the work buffers of its LAPACK routines
// from a pool without a lock, so two threads factorising at once can corrupt
// each other's results. Factorisations are rare and small: they take turns.
std::mutex& lapackMutex_() {
    static std::mutex m;
    return m;
}

// Whether OpenBLAS holds its work buffer; guarded by lapackMutex_.
bool workspaceReserved_ = false;

std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (std::uint64_t{1} << 20) - 1) >> 20; }

std::string workspaceRefusal() {
    const std::uint64_t inUse = platform::addressSpaceInUse();
    const std::uint64_t limit = platform::addressSpaceLimit();
    std::string text = fmt::format("Not enough address space for the work buffer of the BLAS library: OpenBLAS "
                                   "maps {} MiB at the first factorisation, ",
                                   mebibytes(lapackWorkBufferBytes));
    if (limit == 0)
        return text + fmt::format("and the system refused a mapping of that size with {} MiB of address space in "
                                  "use; free memory and run it again",
                                  mebibytes(inUse));
    // What is in use, the buffer and a margin for the rest of the set-up.
    const std::uint64_t wanted = (mebibytes(inUse + lapackWorkBufferBytes) + 64 + 63) / 64 * 64;
    return text + fmt::format("with {} MiB of address space in use (limit {} MiB, ulimit -v {}); raise the limit to "
                              "at least {} MiB (ulimit -v {}) or remove it (ulimit -v unlimited)",
                              mebibytes(inUse), limit >> 20, limit >> 10, wanted, wanted << 10);
}

// Lets OpenBLAS map its work buffer, once, after checking that it can: its
// own allocator retries a failed mapping without end. The caller holds
// lapackMutex_, so no other factorisation asks for a second buffer meanwhile.
void reserveWorkspaceLocked() {
    if (workspaceReserved_) return;
    if (!platform::canMapAddressSpace(lapackWorkBufferBytes)) throw RuntimeError(workspaceRefusal());
    // A 1 x 1 triangular solve needs the buffer: OpenBLAS maps it now, into
    // the space just found free.
    const char upper = 'U';
    const char no = 'N';
    const double r = 1.0;
    double b = 1.0;
    int status = 0;
    dtrtrs_(&upper, &no, &no, &one, &one, &r, &one, &b, &one, &status, 1, 1, 1);
    workspaceReserved_ = true;
}

template <class T>
void checkGemvSizes(std::size_t xSize, std::size_t ySize, std::size_t opRows, std::size_t opCols) {
    if (xSize != opCols) {
        throw RuntimeError("Dimension of input x wrong: x.size() = " + std::to_string(xSize) +
                           " != " + std::to_string(opCols) + " = cols(op(A)) ");
    }
    if (ySize != opRows) {
        throw RuntimeError("Dimension of output y wrong: y.size() = " + std::to_string(ySize) +
                           " != " + std::to_string(opRows) + " = rows(op(A)) ");
    }
}

// With an empty operand BLAS returns without touching y; the product is then
// beta * y, which an output handed over uninitialised with beta 0 relies on.
template <class T>
void scaleOnly(T* y, std::size_t n, T beta) {
    for (std::size_t i = 0; i < n; ++i) y[i] = beta == T(0) ? T(0) : beta * y[i];
}

void checkAxpySizes(std::size_t x, std::size_t y) {
    if (x != y) {
        throw RuntimeError("Vectors have different sizes: size(X) = " + std::to_string(x) + " != " + std::to_string(y) +
                           " size(Y) ");
    }
}

} // namespace

void gemv(MatrixView<const double, -1, -1, 1> A, MatrixView<const double, -1, 1, 1> x, MatrixView<double, -1, 1, 1> y,
          Op op, double alpha, double beta) {
    const bool plain = op == Op::NoTrans;
    checkGemvSizes<double>(x.size, y.size, plain ? A.rows : A.cols, plain ? A.cols : A.rows);
    const int m = blasInt(A.rows);
    const int n = blasInt(A.cols);
    if (m == 0 || n == 0) {
        scaleOnly(y.data, y.size, beta);
        return;
    }
    // Plain loops, not dgemv: pool workers call this at once, and the system's
    // serial OpenBLAS takes work buffers from a pool without a lock (see smallGemm).
    const std::size_t rows = A.rows, cols = A.cols;
    if (plain) {
        accumulate_.assign(rows, 0.0);
        for (std::size_t j = 0; j < cols; ++j) {
            const double xj = x.data[j];
            const double* column = A.data + j * rows;
            for (std::size_t i = 0; i < rows; ++i) accumulate_[i] += column[i] * xj;
        }
        for (std::size_t i = 0; i < rows; ++i)
            y.data[i] = beta == 0.0 ? alpha * accumulate_[i] : alpha * accumulate_[i] + beta * y.data[i];
    } else {
        for (std::size_t j = 0; j < cols; ++j) {
            const double* column = A.data + j * rows;
            double sum = 0.0;
            for (std::size_t i = 0; i < rows; ++i) sum += column[i] * x.data[i];
            y.data[j] = beta == 0.0 ? alpha * sum : alpha * sum + beta * y.data[j];
        }
    }
}

void gemv(MatrixView<const Complex, -1, -1, 1> A, MatrixView<const Complex, -1, 1, 1> x,
          MatrixView<Complex, -1, 1, 1> y, Op op, Complex alpha, Complex beta) {
    const bool plain = op == Op::NoTrans;
    checkGemvSizes<Complex>(x.size, y.size, plain ? A.rows : A.cols, plain ? A.cols : A.rows);
    const int m = blasInt(A.rows);
    const int n = blasInt(A.cols);
    if (m == 0 || n == 0) {
        scaleOnly(y.data, y.size, beta);
        return;
    }
    // Plain loops, not zgemv, for the same reason as the real product.
    const std::size_t rows = A.rows, cols = A.cols;
    if (plain) {
        complexAccumulate_.assign(rows, Complex(0.0));
        for (std::size_t j = 0; j < cols; ++j) {
            const Complex xj = x.data[j];
            const Complex* column = A.data + j * rows;
            for (std::size_t i = 0; i < rows; ++i) complexAccumulate_[i] += column[i] * xj;
        }
        for (std::size_t i = 0; i < rows; ++i)
            y.data[i] = beta == Complex(0.0) ? alpha * complexAccumulate_[i]
                                             : alpha * complexAccumulate_[i] + beta * y.data[i];
    } else {
        for (std::size_t j = 0; j < cols; ++j) {
            const Complex* column = A.data + j * rows;
            Complex sum(0.0);
            for (std::size_t i = 0; i < rows; ++i) sum += std::conj(column[i]) * x.data[i];
            y.data[j] = beta == Complex(0.0) ? alpha * sum : alpha * sum + beta * y.data[j];
        }
    }
}

void axpy(MatrixView<double, -1, 1, 1> y, double alpha, MatrixView<const double, -1, 1, 1> x) {
    checkAxpySizes(x.size, y.size);
    const int n = blasInt(y.size);
    daxpy_(&n, &alpha, x.data, &one, y.data, &one);
}

void axpy(MatrixView<Complex, -1, 1, 1> y, Complex alpha, MatrixView<const Complex, -1, 1, 1> x) {
    checkAxpySizes(x.size, y.size);
    const int n = blasInt(y.size);
    zaxpy_(&n, &alpha, x.data, &one, y.data, &one);
}

void scal(MatrixView<double, -1, 1, 1> x, double alpha) {
    const int n = blasInt(x.size);
    dscal_(&n, &alpha, x.data, &one);
}

void scal(MatrixView<Complex, -1, 1, 1> x, Complex alpha) {
    const int n = blasInt(x.size);
    zscal_(&n, &alpha, x.data, &one);
}

void gemm(MatrixView<const double, -1, -1, 1> A, MatrixView<const double, -1, -1, 1> B,
          MatrixView<double, -1, -1, 1> C, double alpha, double beta) {
    if (C.rows != A.rows) {
        throw RuntimeError("Matrix C and op(A) don't have the right row-size: " + std::to_string(C.rows) +
                           " != " + std::to_string(A.rows));
    }
    if (C.cols != B.cols) {
        throw RuntimeError("Matrix C and op(B) don't have the right col-size: " + std::to_string(C.cols) +
                           " != " + std::to_string(B.cols));
    }
    if (A.cols != B.rows) {
        throw RuntimeError("Matrices op(A) and op(B) don't match: cols(op(A)) = " + std::to_string(A.cols) +
                           " != " + std::to_string(B.rows));
    }
    if (C.rows == 0 || C.cols == 0) {
        return;
    }
    if (A.cols == 0) {
        scaleOnly(C.data, C.size, beta);
        return;
    }
    // Plain loops, not dgemm: the shape functions and singular maps call this
    // on every pool worker at once, which the system's serial OpenBLAS does not
    // survive (see smallGemm).
    smallGemm('N', 'N', C.rows, C.cols, A.cols, alpha, A.data, C.rows, B.data, A.cols, beta, C.data, C.rows);
}

void gemm(std::size_t m, std::size_t n, std::size_t k, const Complex* A, const Complex* B, Complex* C) {
    const int mm = blasInt(m);
    const int nn = blasInt(n);
    const int kk = blasInt(k);
    if (mm == 0 || nn == 0) {
        return;
    }
    if (kk == 0) {
        std::fill(C, C + m * n, Complex(0.0));
        return;
    }
    // Plain loops, not zgemm: called from every pool worker at once (see gemv).
    std::fill(C, C + m * n, Complex(0.0));
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t l = 0; l < k; ++l) {
            const Complex b = B[l + j * k];
            const Complex* column = A + l * m;
            Complex* target = C + j * m;
            for (std::size_t i = 0; i < m; ++i) target[i] += column[i] * b;
        }
}

double dot(MatrixView<const double, -1, 1, 1> x, MatrixView<const double, -1, 1, 1> y) {
    if (x.size != y.size) {
        throw RuntimeError("Sizes don't match");
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size; ++i) sum += x.data[i] * y.data[i];
    return sum;
}

double norm2(Communicator comm, MatrixView<const double, -1, 1, 1> x) {
    const int n = blasInt(x.size);
    const double local = n == 0 ? 0.0 : dnrm2_(&n, x.data, &one);
    if (kalvo::size(comm) == 1) {
        // The one member holds the whole vector. Squaring the local norm would
        // overflow beyond 1e154 and underflow below 1e-154, which the scaled
        // DNRM2 just avoided.
        return local;
    }
    // The squares of the members' local norms would be summed here.
    double squared = local * local;
    return std::sqrt(squared);
}

void reserveLapackWorkspace() {
    const std::lock_guard<std::mutex> lock(lapackMutex_());
    reserveWorkspaceLocked();
}

void invert(MatrixView<double, -1, -1, 1> A) {
    const int rows = blasInt(A.rows);
    const int cols = blasInt(A.cols);
    if (rows != cols) {
        throw std::runtime_error("Matrix is not square!");
    }
    const int n = rows;
    if (n == 0) {
        return; // the inverse of the empty matrix is empty
    }
    std::vector<int> pivots(static_cast<std::size_t>(n), 0);
    int status = 0;
    const std::lock_guard<std::mutex> lock(lapackMutex_());
    reserveWorkspaceLocked();
    dgetrf_(&n, &n, A.data, &n, pivots.data(), &status);
    if (status != 0) {
        throw std::runtime_error("LU decomposition failed with: " + std::to_string(status));
    }
    std::vector<double> work(static_cast<std::size_t>(n), 0.0);
    dgetri_(&n, A.data, &n, pivots.data(), work.data(), &n, &status);
    if (status != 0) {
        throw std::runtime_error("Inverse computation failed with: " + std::to_string(status));
    }
}

void ThinQRDecomposition::compute_(MatrixView<const double, -1, -1, 1> A) {
    Q = std::make_unique<Matrix>(A.rows, A.cols, std::vector<double>(A.data, A.data + A.rows * A.cols));
    const int M = blasInt(A.rows);
    const int N = blasInt(A.cols);
    if (M < N) {
        throw std::runtime_error("kalvo::linalg::ThinQRDecomposition::compute_: !(M >= N)");
    }
    const int lda = std::max(1, M);
    std::vector<double> tau(static_cast<std::size_t>(std::min(M, N)), 0.0);
    std::vector<double> work(1, 0.0);
    int lwork = -1;
    int status = 0;
    const std::lock_guard<std::mutex> lock(lapackMutex_());
    reserveWorkspaceLocked();
    dgeqrf_(&M, &N, Q->values.data(), &lda, tau.data(), work.data(), &lwork, &status);
    if (status != 0) {
        throw std::runtime_error("kalvo::linalg::ThinQRDecomposition::compute_:geqrf-lwork");
    }
    lwork = std::max(1, static_cast<int>(work[0]));
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    dgeqrf_(&M, &N, Q->values.data(), &lda, tau.data(), work.data(), &lwork, &status);
    if (status != 0) {
        throw std::runtime_error("kalvo::linalg::ThinQRDecomposition::compute_:geqrf");
    }

    R = std::make_unique<Matrix>(A.cols, A.cols);
    for (std::size_t i = 0; i < A.cols; ++i) {
        for (std::size_t j = 0; j <= i; ++j) (*R)(j, i) = (*Q)(j, i);
    }

    double query = 0.0;
    lwork = -1;
    dorgqr_(&M, &N, &N, Q->values.data(), &lda, tau.data(), &query, &lwork, &status);
    if (status != 0) {
        throw std::runtime_error("kalvo::linalg::ThinQRDecomposition::compute_:orgqr-lwork");
    }
    lwork = std::max(1, static_cast<int>(query));
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    dorgqr_(&M, &N, &N, Q->values.data(), &lda, tau.data(), work.data(), &lwork, &status);
    if (status != 0) {
        throw std::runtime_error("kalvo::linalg::ThinQRDecomposition::compute_:orgqr");
    }
}

QRPseudoInverse::QRPseudoInverse(MatrixView<const double, -1, -1, 1> A) {
    ThinQRDecomposition qr(A);
    const std::size_t M = A.rows;
    const std::size_t N = A.cols;
    auto result = std::make_unique<Matrix>(N, M);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < M; ++j) (*result)(i, j) = (*qr.Q)(j, i);
    }
    const int n = blasInt(N);
    const int m = blasInt(M);
    const int ld = std::max(1, n);
    int status = 0;
    if (n > 0 && m > 0) {
        const char upper = 'U';
        const char no = 'N';
        const std::lock_guard<std::mutex> lock(lapackMutex_());
        reserveWorkspaceLocked();
        dtrtrs_(&upper, &no, &no, &n, &m, qr.R->values.data(), &ld, result->values.data(), &ld, &status, 1, 1, 1);
    }
    if (status != 0) {
        throw std::runtime_error("kalvo::linalg::QRPseudoInverse::c'tor::trtrs");
    }
    P = std::move(result);
}

} // namespace kalvo::linalg
