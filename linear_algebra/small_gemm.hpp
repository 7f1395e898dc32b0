#pragma once
#include <cstddef>

namespace kalvo::linalg {

// C = alpha op(A) op(B) + beta C for column-major arrays (op 'N' or 'T'), with
// the arguments of dgemm, computed by plain loops. Safe to call from any number
// of threads at once, which the system's serial OpenBLAS is not: its dgemm takes
// work buffers from a pool without a lock, so concurrent calls can share a
// buffer and return wrong products. The element-pair products and the element
// geometry, which run on every pool worker at once, use this. beta = 0
// overwrites C without reading it; empty products only scale C.
void smallGemm(char transa, char transb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
               std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc);

} // namespace kalvo::linalg
