#pragma once
#include <complex>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace kalvo::linalg {

// Non-owning, contiguous, column-major view: element (i, j) is data[i + j * rows].
// Built in place as an aggregate, {data, size, rows, cols}, with no checks; the
// leading dimension is always `rows`. Rows/Cols are -1 for a run-time size.
template <class T, int Rows = -1, int Cols = -1, int Layout = 1>
struct MatrixView {
    static_assert(Layout == 1, "only column-major views exist");

    T* data = nullptr;
    std::size_t size = 0;
    std::size_t rows = 0;
    std::size_t cols = 0;

    T& operator()(std::size_t i, std::size_t j) const { return data[i + j * rows]; }
    T& operator[](std::size_t i) const { return data[i]; }
    T* begin() const { return data; }
    T* end() const { return data + size; }
    bool empty() const { return size == 0; }

    // A view converts to the same view with const elements and/or to a shape with
    // fewer compile-time constraints (a column vector is also a matrix).
    template <class U, int R2, int C2>
        requires((std::is_same_v<U, T> || std::is_same_v<U, const T>) && (R2 == -1 || R2 == Rows) &&
                 (C2 == -1 || C2 == Cols) && !(std::is_same_v<U, T> && R2 == Rows && C2 == Cols))
    operator MatrixView<U, R2, C2, Layout>() const {
        return {data, size, rows, cols};
    }
};

template <class T, int R, int C, int L>
std::size_t size(const MatrixView<T, R, C, L>& v) { return v.size; }
template <class T, int R, int C, int L>
std::size_t rows(const MatrixView<T, R, C, L>& v) { return v.rows; }
template <class T, int R, int C, int L>
std::size_t cols(const MatrixView<T, R, C, L>& v) { return v.cols; }

// The two shapes in use.
template <class T>
using DynamicMatrixView = MatrixView<T, -1, -1, 1>;
template <class T>
using VectorView = MatrixView<T, -1, 1, 1>;

// Column vector view over n values.
template <class T>
VectorView<T> vectorView(T* data, std::size_t n) { return {data, n, n, 1}; }
template <class T>
VectorView<T> vectorView(std::vector<T>& v) { return {v.data(), v.size(), v.size(), 1}; }
template <class T>
VectorView<const T> vectorView(const std::vector<T>& v) { return {v.data(), v.size(), v.size(), 1}; }
// Matrix view over rows * cols values.
template <class T>
DynamicMatrixView<T> matrixView(T* data, std::size_t rows, std::size_t cols) {
    return {data, rows * cols, rows, cols};
}

// Operation applied to a matrix argument; the letter is what BLAS receives.
enum class Op : int { NoTrans = 0, Trans = 1, ConjTrans = 2 };

inline char letter(Op op) {
    switch (op) {
    case Op::NoTrans: return 'N';
    case Op::Trans: return 'T';
    default: return 'C';
    }
}

// Owned dense column-major matrix of double: element (i, j) at values[i + j * rows].
struct Matrix {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c) : values(r * c, 0.0), rows(r), cols(c) {}
    Matrix(std::size_t r, std::size_t c, std::vector<double> v) : values(std::move(v)), rows(r), cols(c) {}
    // The same in field order.
    Matrix(std::vector<double> v, std::size_t r, std::size_t c) : values(std::move(v)), rows(r), cols(c) {}

    double& operator()(std::size_t i, std::size_t j) { return values[i + j * rows]; }
    double operator()(std::size_t i, std::size_t j) const { return values[i + j * rows]; }

    DynamicMatrixView<double> view() { return {values.data(), values.size(), rows, cols}; }
    DynamicMatrixView<const double> view() const { return {values.data(), values.size(), rows, cols}; }
};

// The same owned matrix under the name its finite-element users know.
using DenseMatrix = Matrix;

} // namespace kalvo::linalg
