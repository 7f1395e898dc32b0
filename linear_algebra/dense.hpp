#pragma once
#include "foundation/communicator.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kalvo::linalg {

using Complex = std::complex<double>;

// y := alpha * op(A) * x + beta * y.
void gemv(MatrixView<const double, -1, -1, 1> A, MatrixView<const double, -1, 1, 1> x, MatrixView<double, -1, 1, 1> y,
          Op op = Op::NoTrans, double alpha = 1.0, double beta = 0.0);
// Complex form: op is A itself for NoTrans and its conjugate transpose otherwise.
void gemv(MatrixView<const Complex, -1, -1, 1> A, MatrixView<const Complex, -1, 1, 1> x,
          MatrixView<Complex, -1, 1, 1> y, Op op = Op::NoTrans, Complex alpha = 1.0, Complex beta = 0.0);

// y := y + alpha * x.
void axpy(MatrixView<double, -1, 1, 1> y, double alpha, MatrixView<const double, -1, 1, 1> x);
void axpy(MatrixView<Complex, -1, 1, 1> y, Complex alpha, MatrixView<const Complex, -1, 1, 1> x);

// x := alpha * x.
void scal(MatrixView<double, -1, 1, 1> x, double alpha);
void scal(MatrixView<Complex, -1, 1, 1> x, Complex alpha);

// C := alpha * A * B + beta * C.
void gemm(MatrixView<const double, -1, -1, 1> A, MatrixView<const double, -1, -1, 1> B,
          MatrixView<double, -1, -1, 1> C, double alpha = 1.0, double beta = 0.0);
// C := A * B on plain column-major arrays: A m x k, B k x n, C m x n; no checks.
void gemm(std::size_t m, std::size_t n, std::size_t k, const Complex* A, const Complex* B, Complex* C);

// Sum of x[i] * y[i] in index order, local entries only.
double dot(MatrixView<const double, -1, 1, 1> x, MatrixView<const double, -1, 1, 1> y);

// Euclidean norm of a distributed vector, local part x, over the communicator.
double norm2(Communicator comm, MatrixView<const double, -1, 1, 1> x);

// The work buffer that the system's OpenBLAS maps the first time a
// factorisation needs one, and keeps until the process ends: 128 MiB of
// address space, of which only the pages it uses become memory.
inline constexpr std::uint64_t lapackWorkBufferBytes = std::uint64_t{128} << 20;

// Makes OpenBLAS map its work buffer now. When the address space cannot hold
// it, OpenBLAS would retry the mapping for ever; this checks first and throws
// kalvo::utility::Exception<std::runtime_error> saying how much is wanted and
// what to change. Done once per process (later calls return at once); every
// factorisation below calls it. A program calls it before its worker threads
// start, so that no other allocation comes between the check and the mapping.
void reserveLapackWorkspace();

// Replaces the square matrix A by its inverse (LU with partial pivoting).
void invert(MatrixView<double, -1, -1, 1> A);

// Thin QR factorisation A = Q * R of an M x N matrix with M >= N.
class ThinQRDecomposition {
public:
    std::unique_ptr<Matrix> Q; // M x N orthonormal factor
    std::unique_ptr<Matrix> R; // N x N upper triangular factor

    ThinQRDecomposition() = default;
    explicit ThinQRDecomposition(MatrixView<const double, -1, -1, 1> A) { compute_(A); }

    void compute_(MatrixView<const double, -1, -1, 1> A);
};

// P = R^-1 * Q^T (N x M) of an M x N matrix of full column rank: the least-squares
// solution operator, the exact inverse for a square matrix.
class QRPseudoInverse {
public:
    std::unique_ptr<Matrix> P;

    explicit QRPseudoInverse(MatrixView<const double, -1, -1, 1> A);

    const Matrix& matrix() const { return *P; }
};

} // namespace kalvo::linalg
