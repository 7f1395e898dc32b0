#pragma once
// Declarations of the standard Fortran BLAS and LAPACK routines the library calls.
// Every argument is passed by reference; integers are 32-bit (LP64 interface).
// Character arguments carry a hidden length argument appended after the visible
// ones (gfortran calling convention); callers pass 1 for each.
#include <complex>
#include <cstddef>

extern "C" {

void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void zscal_(const int* n, const std::complex<double>* alpha, std::complex<double>* x, const int* incx);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
void zaxpy_(const int* n, const std::complex<double>* alpha, const std::complex<double>* x, const int* incx,
            std::complex<double>* y, const int* incy);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t transLen);
void zgemv_(const char* trans, const int* m, const int* n, const std::complex<double>* alpha,
            const std::complex<double>* a, const int* lda, const std::complex<double>* x, const int* incx,
            const std::complex<double>* beta, std::complex<double>* y, const int* incy, std::size_t transLen);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transaLen, std::size_t transbLen);
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta, std::complex<double>* c,
            const int* ldc, std::size_t transaLen, std::size_t transbLen);

void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs, const double* a,
             const int* lda, double* b, const int* ldb, int* info, std::size_t uploLen, std::size_t transLen,
             std::size_t diagLen);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);

} // extern "C"

namespace kalvo::linalg {

// A size handed to BLAS/LAPACK as a 32-bit integer; a value that does not fit is
// refused with kalvo::utility::Exception<std::runtime_error> instead of being narrowed.
int blasInt(std::size_t n);

} // namespace kalvo::linalg
