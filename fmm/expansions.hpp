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

    // Blocks only where they are used: a multipole for box i where
    // needs[i] & multipoleBlock, a local block where needs[i] & localBlock.
    // The others are empty views (no rows); a pass that reads or writes one
    // is refused by the shape checks of the translations.
    static constexpr unsigned char multipoleBlock = 1;
    static constexpr unsigned char localBlock = 2;
    Expansions(std::span<const unsigned char> needs, std::size_t rows, std::size_t columns)
        : boxes_(needs.size()), rows_(rows), columns_(columns), slots_(2 * needs.size(), noSlot) {
        std::size_t used = 0;
        for (std::size_t half = 0; half < 2; ++half)
            for (std::size_t box = 0; box < boxes_; ++box)
                if (needs[box] & (half == 0 ? multipoleBlock : localBlock)) slots_[half * boxes_ + box] = used++;
        values_.resize(used * blockSize_());
    }

    View multipole(std::size_t box) { return view_(box, 0); }
    View local(std::size_t box) { return view_(box, 1); }
    ConstView multipole(std::size_t box) const { return view_(box, 0); }
    ConstView local(std::size_t box) const { return view_(box, 1); }

    void zero() { std::fill(values_.begin(), values_.end(), std::complex<double>(0.0)); }

    std::size_t numBoxes() const { return boxes_; }
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    // Every multipole kept, then every local block kept.
    std::span<const std::complex<double>> values() const { return values_; }

private:
    static constexpr std::size_t noSlot = ~std::size_t{0};

    std::size_t blockSize_() const { return rows_ * columns_; }
    // Where the multipole (half 0) or the local block (half 1) of a box
    // starts, or noSlot for a block that is not kept.
    std::size_t offset_(std::size_t box, std::size_t half) const {
        if (box >= boxes_) throw std::out_of_range("Access beyond storage");
        if (slots_.empty()) return (half * boxes_ + box) * blockSize_();
        const std::size_t slot = slots_[half * boxes_ + box];
        return slot == noSlot ? noSlot : slot * blockSize_();
    }
    View view_(std::size_t box, std::size_t half) {
        const std::size_t at = offset_(box, half);
        if (at == noSlot) return {nullptr, 0, 0, 0};
        return {values_.data() + at, blockSize_(), rows_, columns_};
    }
    ConstView view_(std::size_t box, std::size_t half) const {
        const std::size_t at = offset_(box, half);
        if (at == noSlot) return {nullptr, 0, 0, 0};
        return {values_.data() + at, blockSize_(), rows_, columns_};
    }

    std::size_t boxes_ = 0;
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    // With blocks only where they are used: the slot of each block, multipoles first.
    std::vector<std::size_t> slots_;
    std::vector<std::complex<double>> values_;
};

} // namespace kalvo::bem::fmm
