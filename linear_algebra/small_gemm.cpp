/*
 * Computes a scaled matrix product one column of C at a time, scaling the column by beta before
 * adding the product, with a loop order that reads A down its columns whether or not it is
 * transposed. C must not overlap A or B, since its columns are written while both are still being
 * read.
 */
#include "linear_algebra/small_gemm.hpp"

#include "foundation/exception.hpp"

#include <stdexcept>

namespace kalvo::linalg {

void smallGemm(char transa, char transb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
               std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
    const auto valid = [](char t) { return t == 'N' || t == 'T'; };
    if (!valid(transa) || !valid(transb))
        throw utility::Exception<std::runtime_error>("smallGemm: op must be 'N' or 'T'");
    const bool ta = transa == 'T', tb = transb == 'T';
    for (std::size_t j = 0; j < n; ++j) {
        double* cj = c + j * ldc;
        // Assigned rather than multiplied, because 0 times a NaN or infinity left in C would be
        // NaN.
        if (beta == 0.0) {
            for (std::size_t i = 0; i < m; ++i) cj[i] = 0.0;
        } else if (beta != 1.0) {
            for (std::size_t i = 0; i < m; ++i) cj[i] *= beta;
        }
        if (!ta) {
            // Columns of A scaled by op(B)(l, j), added up.
            for (std::size_t l = 0; l < k; ++l) {
                // With ldb = 4, l = 2 and j = 1 this reads b[9] for a transposed B and b[6]
                // otherwise.
                const double blj = alpha * (tb ? b[j + l * ldb] : b[l + j * ldb]);
                const double* al = a + l * lda;
                for (std::size_t i = 0; i < m; ++i) cj[i] += al[i] * blj;
            }
        } else {
            // Rows of op(A) are columns of A: one dot product per entry.
            for (std::size_t i = 0; i < m; ++i) {
                const double* ai = a + i * lda;
                double s = 0.0;
                if (tb)
                    for (std::size_t l = 0; l < k; ++l) s += ai[l] * b[j + l * ldb];
                else
                    for (std::size_t l = 0; l < k; ++l) s += ai[l] * b[l + j * ldb];
                cj[i] += alpha * s;
            }
        }
    }
}

} // namespace kalvo::linalg
