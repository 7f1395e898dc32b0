/*
 * Checks the dense wrappers over BLAS and LAPACK, from matrix-vector products up to inversion and
 * a QR-based pseudo-inverse, and ends with direct calls of two Fortran routines. Matrices are
 * stored column by column and reach the wrappers as views that refer to the caller's storage, so
 * results appear in the vectors and matrices behind them. Small integer data allows exact
 * comparison, whereas factorisations are compared within a tolerance. Size errors are matched by
 * their full text.
 */
#include "linear_algebra/blas_lapack.hpp"
#include "linear_algebra/dense.hpp"

#include "tests/linear_algebra/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <complex>
#include <stdexcept>
#include <vector>

namespace la = kalvo::linalg;
using kalvo::test::messageOf;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using C = std::complex<double>;

namespace {

// Row-major literal to column-major storage.
la::Matrix fromRows(std::size_t rows, std::size_t cols, std::vector<double> rowMajor) {
    // Going through m(i, j) leaves the storage order to the matrix. For 3 x 2 data the literal's
    // element 2 is entry (1, 0) and lands in values[1]. The literal must hold at least rows * cols
    // numbers, as its length is not checked.
    la::Matrix m(rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m(i, j) = rowMajor[i * cols + j];
    return m;
}

} // namespace

TEST(Gemv, ProductsWithAndWithoutTranspose) {
    // Integer data: every product and sum is exact.
    const la::Matrix A = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    std::vector<double> x2{1, -1}, y3{1, 1, 1};
    la::gemv(A.view(), la::vectorView(x2), la::vectorView(y3), la::Op::NoTrans, 2.0, 3.0);
    EXPECT_EQ(y3, (std::vector<double>{1, 1, 1})); // 2 * (-1) + 3 = 1 for every row
    std::vector<double> x3{1, 0, -1}, y2{7, 7};
    // A zero last factor discards the old 7s, so only the product remains: 1-5 = -4 and 2-6 = -4.
    la::gemv(A.view(), la::vectorView(x3), la::vectorView(y2), la::Op::Trans, 1.0, 0.0);
    EXPECT_EQ(y2, (std::vector<double>{-4, -4}));
}

TEST(Gemv, SizeChecksComeBeforeAnyWrite) {
    const la::Matrix A(3, 2);
    std::vector<double> x3(3), y3(3, 5.0), y2(2), x2(2);
    // The input message wins when both sizes are wrong.
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::gemv(A.view(), la::vectorView(x3), la::vectorView(y2)); }),
              "Dimension of input x wrong: x.size() = 3 != 2 = cols(op(A)) ");
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::gemv(A.view(), la::vectorView(x2), la::vectorView(y2)); }),
              "Dimension of output y wrong: y.size() = 2 != 3 = rows(op(A)) ");
    // Transposed 3 x 2: the input has 3 entries and the output 2.
    EXPECT_EQ(messageOf<RuntimeError>(
                  [&] { la::gemv(A.view(), la::vectorView(x2), la::vectorView(y2), la::Op::Trans); }),
              "Dimension of input x wrong: x.size() = 2 != 3 = cols(op(A)) ");
    EXPECT_EQ(messageOf<RuntimeError>(
                  [&] { la::gemv(A.view(), la::vectorView(x3), la::vectorView(y3), la::Op::Trans); }),
              "Dimension of output y wrong: y.size() = 3 != 2 = rows(op(A)) ");
    // y3 was the output of the last refused call. Its 5s are intact, so the sizes were compared
    // before y was scaled or written.
    EXPECT_EQ(y3, std::vector<double>(3, 5.0));
}

TEST(Gemv, EmptyInnerDimensionScalesOutput) {
    std::vector<double> y{3, 4};
    // A 2 x 0 matrix has no data at all. Reference BLAS returns at once when a dimension is zero
    // and leaves y as it was, so the wrapper itself has to apply the factor 0.
    la::MatrixView<const double> A{nullptr, 0, 2, 0};
    la::gemv(A, la::VectorView<const double>{}, la::vectorView(y), la::Op::NoTrans, 1.0, 0.0);
    EXPECT_EQ(y, (std::vector<double>{0, 0}));
}

TEST(Gemv, ComplexAppliesConjugateTransposeForTransAndConjTrans) {
    // A = [[i, 1], [2, -i]] column-major.
    std::vector<C> a{C(0, 1), C(2, 0), C(1, 0), C(0, -1)};
    la::MatrixView<const C> A{a.data(), 4, 2, 2};
    std::vector<C> x{C(1, 0), C(0, 1)};
    // Both operations must give the same result, because for complex data Trans conjugates too. A
    // plain transpose would give [3i, 2] here instead of [i, 0].
    for (la::Op op : {la::Op::Trans, la::Op::ConjTrans}) {
        std::vector<C> y(2, C(9, 9));
        la::gemv(A, la::vectorView(std::as_const(x)), la::vectorView(y), op, C(1, 0), C(0, 0));
        // A^H = [[-i, 2], [1, i]]; A^H x = [-i + 2i, 1 + i*i] = [i, 0]
        EXPECT_EQ(y[0], C(0, 1));
        EXPECT_EQ(y[1], C(0, 0));
    }
    std::vector<C> y(2);
    la::gemv(A, la::vectorView(std::as_const(x)), la::vectorView(y));
    EXPECT_EQ(y[0], C(0, 2)); // i + i
    EXPECT_EQ(y[1], C(3, 0)); // 2 + 1
}

// An x that ends right before an inaccessible page: the library's complex
// kernels read past the end of x, so the product must not hand them x itself.
TEST(Gemv, ComplexInputEndingAtAPageBoundary) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped in one piece so that they are neighbours. Once the second is made
    // inaccessible, any access at or past its start ends the program with a fault.
    void* block = mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    char* second = static_cast<char*>(block) + page;
    ASSERT_EQ(mprotect(second, static_cast<std::size_t>(page), PROT_NONE), 0);
    for (const std::size_t rows : {6u, 21u}) {
        for (const std::size_t cols : {1u, 3u, 11u, 13u}) {
            // The last element ends exactly where the forbidden page begins. Counting back whole
            // elements from a page start also keeps x aligned for C.
            C* x = reinterpret_cast<C*>(second) - cols;
            for (std::size_t j = 0; j < cols; ++j) x[j] = C(1.0 + j, -0.5 * j);
            std::vector<C> a(rows * cols);
            for (std::size_t k = 0; k < a.size(); ++k) a[k] = C(std::cos(k), std::sin(0.3 * k));
            for (la::Op op : {la::Op::NoTrans, la::Op::ConjTrans}) {
                const bool plain = op == la::Op::NoTrans;
                // The shape is swapped for ConjTrans, so op(A) is rows x cols in both cases and
                // the same x and y lengths fit. The storage a is merely read with another column
                // length.
                la::MatrixView<const C> A{a.data(), a.size(), plain ? rows : cols, plain ? cols : rows};
                std::vector<C> y(rows, C(0, 0));
                la::gemv(A, {x, cols, cols, 1}, la::vectorView(y), op, C(1, 0), C(0, 0));
                for (std::size_t i = 0; i < rows; ++i) {
                    C expected = 0.0;
                    // The reference sum follows the view's column length: entry (i, j) is at i + j
                    // * rows when plain, and the conjugated entry (j, i) is at j + i * cols
                    // otherwise.
                    for (std::size_t j = 0; j < cols; ++j)
                        expected += (plain ? a[i + j * rows] : std::conj(a[j + i * cols])) * x[j];
                    // The two sums may round in a different order, so the bound grows with the
                    // expected value and the added 1 keeps it usable near zero.
                    EXPECT_NEAR(std::abs(y[i] - expected), 0.0, 1e-12 * (1.0 + std::abs(expected)));
                }
            }
        }
    }
    // x points into this mapping, so it may only be released after the last product.
    munmap(block, 2 * static_cast<std::size_t>(page));
}

TEST(Axpy, UpdatesAndRefusesDifferentSizes) {
    std::vector<double> y{1, 2, 3}, x{1, 1, 1};
    // The vector being updated comes first, unlike the argument order of the BLAS routine: y
    // becomes y + 2x.
    la::axpy(la::vectorView(y), 2.0, la::vectorView(std::as_const(x)));
    EXPECT_EQ(y, (std::vector<double>{3, 4, 5}));
    std::vector<double> y4(4);
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::axpy(la::vectorView(y4), 2.0, la::vectorView(std::as_const(x))); }),
              "Vectors have different sizes: size(X) = 3 != 4 size(Y) ");
    std::vector<C> cy{C(1, 0)}, cx{C(0, 1)};
    // The factor is used without conjugation: i * i = -1 cancels the 1 already in y.
    la::axpy(la::vectorView(cy), C(0, 1), la::vectorView(std::as_const(cx)));
    EXPECT_EQ(cy[0], C(0, 0));
    std::vector<C> cy2(2);
    EXPECT_EQ(messageOf<RuntimeError>(
                  [&] { la::axpy(la::vectorView(cy2), C(1, 0), la::vectorView(std::as_const(cx))); }),
              "Vectors have different sizes: size(X) = 1 != 2 size(Y) ");
}

TEST(Scal, ScalesRealAndComplex) {
    std::vector<double> x{1, -2};
    la::scal(la::vectorView(x), -3.0);
    EXPECT_EQ(x, (std::vector<double>{-3, 6}));
    std::vector<C> z{C(1, 1)};
    // (1 + i) * i = i - 1, so the real and the imaginary part both depend on both input parts.
    la::scal(la::vectorView(z), C(0, 1));
    EXPECT_EQ(z[0], C(-1, 1));
}

TEST(Gemm, ProductAgainstHandComputedAndChecks) {
    const la::Matrix A = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const la::Matrix B = fromRows(3, 2, {1, 0, 0, 1, 1, 1});
    la::Matrix Cm = fromRows(2, 2, {1, 1, 1, 1});
    // Computes A B + 2 C: the product is (4, 5; 10, 11), and twice the ones in C brings it to (6,
    // 7; 12, 13).
    la::gemm(A.view(), B.view(), Cm.view(), 1.0, 2.0);
    EXPECT_EQ(Cm.values, fromRows(2, 2, {6, 7, 12, 13}).values);

    struct Case {
        std::size_t ar, ac, br, bc, cr, cc;
        const char* message;
    };
    // The first three cases each break one size rule. The last breaks all three and is reported as
    // a row-size error, which shows that this check comes first.
    const Case cases[] = {
        {2, 3, 4, 5, 2, 5, "Matrices op(A) and op(B) don't match: cols(op(A)) = 3 != 4"},
        {2, 3, 3, 5, 3, 5, "Matrix C and op(A) don't have the right row-size: 3 != 2"},
        {2, 3, 3, 5, 2, 4, "Matrix C and op(B) don't have the right col-size: 4 != 5"},
        {2, 3, 4, 5, 3, 4, "Matrix C and op(A) don't have the right row-size: 3 != 2"},
    };
    for (const Case& c : cases) {
        la::Matrix a(c.ar, c.ac), b(c.br, c.bc), out(c.cr, c.cc);
        EXPECT_EQ(messageOf<RuntimeError>([&] { la::gemm(a.view(), b.view(), out.view()); }), c.message);
    }
}

TEST(Gemm, ComplexPlainArrays) {
    // A 1 x 2, B 2 x 1: C = A B = i * i + 1 * 2 = 1
    std::vector<C> a{C(0, 1), C(1, 0)}, b{C(0, 1), C(2, 0)}, c{C(7, 7)};
    // The plain-array form takes the two sizes of C and then the shared inner size, here 2. The
    // old content 7 + 7i must not enter the result.
    la::gemm(1, 1, 2, a.data(), b.data(), c.data());
    EXPECT_EQ(c[0], C(1, 0));
}

TEST(DotAndNorm, ValuesAndEmptyViews) {
    std::vector<double> x{1, 2, 3}, y{4, -5, 6};
    EXPECT_EQ(la::dot(la::vectorView(std::as_const(x)), la::vectorView(std::as_const(y))), 12.0);
    // Two default views have size 0; they match, and the empty sum is 0.
    EXPECT_EQ(la::dot({}, {}), 0.0);
    std::vector<double> two{1, 2};
    EXPECT_EQ(messageOf<RuntimeError>([&] { la::dot(la::vectorView(std::as_const(x)), la::vectorView(std::as_const(two))); }),
              "Sizes don't match");
    std::vector<double> v{3, 4};
    EXPECT_DOUBLE_EQ(la::norm2(kalvo::worldCommunicator, la::vectorView(std::as_const(v))), 5.0);
    EXPECT_EQ(la::norm2(kalvo::worldCommunicator, {}), 0.0);
    // Far beyond the range where the square of the norm is representable.
    struct Case {
        std::vector<double> x;
        double norm;
    };
    // Squaring 3e200 would overflow a double and squaring 3e-200 would vanish to zero, so the norm
    // has to be formed with scaling. A naive root of the sum of squares returns infinity or 0
    // here.
    const Case extremes[] = {{{3e200, 4e200}, 5e200}, {{3e-200, 4e-200}, 5e-200}, {{-1e300}, 1e300}};
    for (const Case& c : extremes) {
        // The tolerance is relative to the norm, as a fixed one would be meaningless across 400
        // orders of magnitude.
        EXPECT_NEAR(la::norm2(kalvo::worldCommunicator, la::vectorView(c.x)), c.norm, 1e-15 * c.norm) << c.norm;
    }
}

TEST(Invert, InverseAndFailures) {
    // Unimodular matrix with an integer inverse; LU with pivoting reproduces it to rounding.
    la::Matrix A = fromRows(3, 3, {1, 2, 0, 0, 1, 0, 2, 5, 1});
    const la::Matrix expected = fromRows(3, 3, {1, -2, 0, 0, 1, 0, -2, -1, 1});
    // The inverse replaces the content of A, so the original matrix is gone after this call.
    la::invert(A.view());
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(A.values[k], expected.values[k], 1e-14);

    la::Matrix rect(2, 3);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::invert(rect.view()); }), "Matrix is not square!");
    // Second pivot vanishes exactly: rows swap, then 2 - 0.5 * 4 = 0.
    la::Matrix singular = fromRows(2, 2, {1, 2, 2, 4});
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::invert(singular.view()); }), "LU decomposition failed with: 2");
    la::Matrix zero(3, 3);
    // The number in the message is LAPACK's one-based position of the first zero pivot, so a zero
    // matrix already fails at 1.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::invert(zero.view()); }), "LU decomposition failed with: 1");
    la::invert(la::MatrixView<double>{}); // empty: nothing to do
}

TEST(BlasInt, RefusesSizesBeyond32Bits) {
    // This is 2^31 - 1, the largest size that still passes.
    EXPECT_EQ(la::blasInt(2147483647u), 2147483647);
    EXPECT_EQ(messageOf<RuntimeError>([] { la::blasInt(std::size_t{1} << 32); }),
              "Size 4294967296 exceeds the 32-bit integer range of BLAS/LAPACK");
    // A view claiming more rows than fit is refused before BLAS sees a narrowed value.
    std::vector<double> x(1), y(1);
    // Narrowed to 32 bits, 2^32 + 1 would become 1 and look like a valid size. The output view
    // claims the same number of rows, so the size comparison alone would not stop the call.
    la::MatrixView<const double> huge{x.data(), 0, (std::size_t{1} << 32) + 1, 1};
    la::MatrixView<double, -1, 1, 1> bigY{y.data(), (std::size_t{1} << 32) + 1, (std::size_t{1} << 32) + 1, 1};
    EXPECT_THROW(la::gemv(huge, la::vectorView(std::as_const(x)), bigY), RuntimeError);
    // After narrowing this would look like a 1 x 1 matrix, so the test also guards against judging
    // squareness on narrowed values.
    la::MatrixView<double> notSquare{x.data(), 0, (std::size_t{1} << 32) + 1, 1};
    EXPECT_THROW(la::invert(notSquare), RuntimeError);
}

TEST(QR, ThinFactorsAndPseudoInverse) {
    const la::Matrix A = fromRows(4, 2, {1, 0, 1, 1, 1, 2, 1, 3});
    la::ThinQRDecomposition qr(A.view());
    ASSERT_EQ(qr.Q->rows, 4u);
    ASSERT_EQ(qr.R->rows, 2u);
    // The entry below the diagonal must be an exact zero, because the gemm call below reads R as a
    // full matrix.
    EXPECT_EQ((*qr.R)(1, 0), 0.0);
    la::Matrix QR(4, 2);
    la::gemm(qr.Q->view(), qr.R->view(), QR.view());
    // The product is compared, not the factors, since the signs of a column of Q and the matching
    // row of R may flip together.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(QR.values[k], A.values[k], 1e-14);

    // Left inverse: P A = I for a tall matrix of full column rank.
    la::QRPseudoInverse pinv(A.view());
    ASSERT_EQ(pinv.P->rows, 2u);
    ASSERT_EQ(pinv.P->cols, 4u);
    la::Matrix PA(2, 2);
    // The pseudo-inverse is 2 x 4, so multiplying it from the left gives the 2 x 2 identity; in
    // the other order the product would only be a projection.
    la::gemm(pinv.matrix().view(), A.view(), PA.view());
    EXPECT_NEAR(PA(0, 0), 1.0, 1e-14);
    EXPECT_NEAR(PA(1, 1), 1.0, 1e-14);
    EXPECT_NEAR(PA(0, 1), 0.0, 1e-14);
    EXPECT_NEAR(PA(1, 0), 0.0, 1e-14);
    // Least squares of the line fit through (0,1),(1,3),(2,5),(3,7): intercept 1, slope 2.
    std::vector<double> b{1, 3, 5, 7}, coef(2);
    // The columns of A are 1 and t, so coef holds the intercept and the slope. The four points lie
    // exactly on 1 + 2t, and the fit must return those numbers up to rounding.
    la::gemv(pinv.matrix().view(), la::vectorView(std::as_const(b)), la::vectorView(coef));
    EXPECT_NEAR(coef[0], 1.0, 1e-13);
    EXPECT_NEAR(coef[1], 2.0, 1e-13);

    // Square orthogonal matrix: the pseudo-inverse is the transpose.
    const double s = std::sqrt(0.5);
    const la::Matrix rot = fromRows(2, 2, {s, -s, s, s});
    la::QRPseudoInverse rotInv(rot.view());
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(rotInv.matrix()(i, j), rot(j, i), 1e-15);
}

TEST(QR, Failures) {
    const la::Matrix wide(2, 3);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::ThinQRDecomposition qr(wide.view()); }),
              "kalvo::linalg::ThinQRDecomposition::compute_: !(M >= N)");
    // The pseudo-inverse reports the error of the decomposition it is built on, so it shares the
    // condition that there are at least as many rows as columns.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::QRPseudoInverse p(wide.view()); }),
              "kalvo::linalg::ThinQRDecomposition::compute_: !(M >= N)");
    // Rank-deficient: R has an exactly zero diagonal entry.
    const la::Matrix deficient = fromRows(3, 2, {1, 0, 1, 0, 1, 0});
    // The factorisation itself accepts the zero column. The failure appears only in the triangular
    // solve with R, which cannot divide by a zero diagonal entry.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { la::QRPseudoInverse p(deficient.view()); }),
              "kalvo::linalg::QRPseudoInverse::c'tor::trtrs");
}

TEST(RawRoutines, DeclaredWithHiddenLengthsAndUnitStrides) {
    // dscal with a row stride, as element code scales one row of a column-major block.
    std::vector<double> m{1, 2, 3, 4, 5, 6}; // 2 x 3
    const int n = 3, inc = 2;
    const double alpha = 10;
    // Starting at element 1 and stepping by 2 visits elements 1, 3 and 5, which form the second
    // row. Fortran routines take every argument by address, hence the named constants.
    dscal_(&n, &alpha, m.data() + 1, &inc);
    EXPECT_EQ(m, (std::vector<double>{1, 20, 3, 40, 5, 60}));
    std::vector<double> a{1, 2}, b{3, 4};
    const int two = 2, one = 1;
    // Both vectors are changed: a receives {3, 4} while b receives the former content of a.
    dswap_(&two, a.data(), &one, b.data(), &one);
    EXPECT_EQ(a, (std::vector<double>{3, 4}));
}
