#pragma once
#include <algorithm>
#include <complex>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "linear_algebra/matrix_view.hpp"

namespace kalvo::bem::fmm {

// The multipole and local coefficients of every box of one tree, by box index
// (the box's position in the tree): box i's expansion is a rows x columns
// column-major block. Each operator owns its own, so the tree it reads stays
// const and several operators can share one tree.
class Expansions {
public:
    using View = linalg::MatrixView<std::complex<double>>;
    using ConstView = linalg::MatrixView<const std::complex<double>>;

    Expansions() = default;
    // All coefficients zero.
    Expansions(std::size_t boxes, std::size_t rows, std::size_t columns)
        : boxes_(boxes), rows_(rows), columns_(columns), values_(2 * boxes * rows * columns) {}

    View multipole(std::size_t box) { return {values_.data() + offset_(box, 0), blockSize_(), rows_, columns_}; }
    View local(std::size_t box) { return {values_.data() + offset_(box, 1), blockSize_(), rows_, columns_}; }
    ConstView multipole(std::size_t box) const {
        return {values_.data() + offset_(box, 0), blockSize_(), rows_, columns_};
    }
    ConstView local(std::size_t box) const { return {values_.data() + offset_(box, 1), blockSize_(), rows_, columns_}; }

    void zero() { std::fill(values_.begin(), values_.end(), std::complex<double>(0.0)); }

    std::size_t numBoxes() const { return boxes_; }
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    // Every multipole, then every local coefficient.
    std::span<const std::complex<double>> values() const { return values_; }

private:
    std::size_t blockSize_() const { return rows_ * columns_; }
    // Where the multipole (half 0) or the local block (half 1) of a box starts.
    std::size_t offset_(std::size_t box, std::size_t half) const {
        if (box >= boxes_) throw std::out_of_range("Access beyond storage");
        return (half * boxes_ + box) * blockSize_();
    }

    std::size_t boxes_ = 0;
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::vector<std::complex<double>> values_;
};

} // namespace kalvo::bem::fmm
