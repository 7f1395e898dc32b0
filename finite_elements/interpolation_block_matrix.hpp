#pragma once
#include "linear_algebra/dense.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace kalvo::sfun {

// Local interpolation matrix of one hierarchical basis on one reference
// element. DOFs and functionals are grouped by the sub-entities that carry them
// (vertices, edges, the element); a group's functionals see only its own
// functions and those of lower-dimensional groups, so the matrix is block lower
// triangular with one block row per group, vertices first. Block row k holds
// codimension m - k.
//
// Each diagonal block is replaced by its QR pseudo-inverse in `finish`, so a
// diagonal block may have more rows than columns and is then solved in the
// least-squares sense. After `finish` the matrix is only read; `solve` may run
// on several threads at once.
class InterpolationBlockMatrix {
public:
    // Basis kind 0 H1 (vertices, edges, element), 1 HCurl (edges, element),
    // 2 HDiv (element), 3 L2 (element).
    explicit InterpolationBlockMatrix(int kind);

    InterpolationBlockMatrix(InterpolationBlockMatrix&&) noexcept = default;
    InterpolationBlockMatrix& operator=(InterpolationBlockMatrix&&) noexcept = default;

    // Stores a copy of the block of the functionals of codimension rowCodim
    // against the functions of codimension colCodim (rowCodim <= colCodim <= m).
    // An occupied slot is refused and keeps its block.
    void insert(std::uint64_t rowCodim, std::uint64_t colCodim, const linalg::DenseMatrix& block);

    // Forms the block offsets and the pseudo-inverses of the diagonal blocks
    // (which are released). Called once, after the last insert.
    void finish();

    // rhs: the values of all functionals in block-row order; sol receives the
    // DOFs in block-column order. Both sizes must match exactly.
    void solve(linalg::MatrixView<const double, -1, 1, 1> rhs, linalg::MatrixView<double, -1, 1, 1> sol) const;

    std::uint64_t topCodim() const { return m_; }
    std::uint64_t numBlockRows() const { return n_; }
    // n + 1 entries each after finish, empty before.
    const std::vector<std::uint64_t>& rowOffsets() const { return rowOffsets_; }
    const std::vector<std::uint64_t>& colOffsets() const { return colOffsets_; }
    // Block (i, j), i >= j, in block-row/column numbering; null when empty.
    const linalg::DenseMatrix* block(std::uint64_t i, std::uint64_t j) const;
    // Pseudo-inverse of block row k; null when that row has none.
    const linalg::QRPseudoInverse* pseudoInverse(std::uint64_t k) const;
    std::size_t numPseudoInverses() const { return pseudoInverses_.size(); }

private:
    std::size_t slot_(std::uint64_t i, std::uint64_t j) const { return i + j * (2 * n_ - j - 1) / 2; }

    std::uint64_t m_ = 0;
    std::uint64_t n_ = 0;
    std::vector<std::unique_ptr<linalg::DenseMatrix>> blocks_;
    std::vector<std::unique_ptr<linalg::QRPseudoInverse>> pseudoInverses_;
    std::vector<std::uint64_t> rowOffsets_;
    std::vector<std::uint64_t> colOffsets_;
};

} // namespace kalvo::sfun
