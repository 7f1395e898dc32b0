/*
 * Checks column-major views over caller storage and the matrix that owns its values: element
 * access, conversions between view types, and empty views. Views are given as data, size, rows and
 * columns, and a write through one reaches the vector behind it.
 */
#include "linear_algebra/matrix_view.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace la = kalvo::linalg;

namespace {

double sumOf(la::MatrixView<const double> m) {
    double s = 0;
    for (double v : m) s += v;
    return s;
}

} // namespace

TEST(MatrixView, ColumnMajorAccessAndAccessors) {
    std::vector<double> v{1, 2, 3, 4, 5, 6};
    // Element (i, j) sits at i + j * rows, so (1, 2) reads v[1 + 2 * 2] = v[5] = 6.
    la::MatrixView<double, -1, -1, 1> m{v.data(), 6, 2, 3};
    EXPECT_EQ(m(1, 2), 6.0);
    EXPECT_EQ(m(0, 1), 3.0);
    EXPECT_EQ(la::size(m), 6u);
    EXPECT_EQ(la::rows(m), 2u);
    EXPECT_EQ(la::cols(m), 3u);
    m(1, 0) = 9;
    EXPECT_EQ(v[1], 9.0);
}

TEST(MatrixView, ConvertsToConstAndFromVectorToMatrixShape) {
    std::vector<double> v{1, 2, 3};
    la::MatrixView<double, -1, 1, 1> x{v.data(), 3, 3, 1};
    la::MatrixView<const double, -1, 1, 1> cx = x;
    EXPECT_EQ(cx.data, v.data());
    EXPECT_EQ(sumOf(x), 6.0);
    // Conversions that would drop const, fix a run-time shape to a column or change the scalar
    // type must be impossible at compile time.
    static_assert(!std::is_convertible_v<la::MatrixView<const double>, la::MatrixView<double>>);
    static_assert(!std::is_convertible_v<la::MatrixView<double>, la::MatrixView<double, -1, 1, 1>>);
    static_assert(!std::is_convertible_v<la::MatrixView<double>, la::MatrixView<const std::complex<double>>>);
}

TEST(MatrixView, EmptyViewIsValid) {
    la::MatrixView<double> e;
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.begin(), e.end());
    std::vector<double> v(4);
    la::MatrixView<double> z{v.data(), 0, 0, 4};
    EXPECT_TRUE(z.empty());
}

TEST(Matrix, OwnsZeroFilledColumnMajorStorage) {
    la::DenseMatrix a(2, 3);
    EXPECT_EQ(a.values, std::vector<double>(6, 0.0));
    a(1, 2) = 5;
    EXPECT_EQ(a.values[5], 5.0);
    auto view = a.view();
    EXPECT_EQ(view.rows, 2u);
    EXPECT_EQ(view.cols, 3u);
    EXPECT_EQ(view(1, 2), 5.0);
    la::Matrix copy = a;
    EXPECT_EQ(copy.values, a.values);
    // The values run down the columns of a 3 x 2 matrix: (2, 1) is entry 2 + 1 * 3 = 5, which
    // holds 6.
    const la::Matrix fieldOrder({1, 2, 3, 4, 5, 6}, 3, 2);
    EXPECT_EQ(fieldOrder(2, 1), 6.0);
    EXPECT_EQ(fieldOrder.rows, 3u);
    EXPECT_EQ(la::letter(la::Op::NoTrans), 'N');
    EXPECT_EQ(la::letter(la::Op::Trans), 'T');
    EXPECT_EQ(la::letter(la::Op::ConjTrans), 'C');
    EXPECT_EQ(static_cast<int>(la::Op::ConjTrans), 2);
}
