/*
 * Solves a block lower triangular system by forward substitution, using a pseudo-inverse for each
 * diagonal block. Blocks arrive through `insert` under codimension pairs and are kept in a packed
 * array indexed by block row and column. `finish` then turns the diagonal ones into
 * pseudo-inverses and records where each group starts in the vectors; `solve` needs both, so the
 * order is construct, insert, finish, solve. A null entry stands for an absent block: off the
 * diagonal it couples nothing, on the diagonal it ends the solve.
 */
#include "finite_elements/interpolation_block_matrix.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace kalvo::sfun {

namespace {

// Kinds 0, 1 and 2 give 3, 2 and 1 block rows. Kind 3 needs its own case because 3 - kind would be
// 0, and n_ - 1 in the constructor would then wrap around.
std::uint64_t blockRows(int kind) {
    if (kind == 3) return 1;
    if (kind >= 0 && kind <= 2) return static_cast<std::uint64_t>(3 - kind);
    throw std::runtime_error("kalvo::sfun::InterpolationBlockMatrix: no interpolation for basis kind " +
                             std::to_string(kind));
}

} // namespace

InterpolationBlockMatrix::InterpolationBlockMatrix(int kind) : n_(blockRows(kind)) {
    m_ = n_ - 1;
    // Lower triangle with its diagonal, packed column by column: for n_ = 3 the slots hold (0,0),
    // (1,0), (2,0), (1,1), (2,1), (2,2).
    blocks_.resize(n_ * (n_ + 1) / 2);
}

void InterpolationBlockMatrix::insert(std::uint64_t rowCodim, std::uint64_t colCodim,
                                      const linalg::DenseMatrix& block) {
    // A pair outside the lower triangle would address another block's slot.
    if (rowCodim > colCodim || colCodim > m_)
        throw std::runtime_error("kalvo::sfun::InterpolationBlockMatrix::insert:Invalid codimensions (" +
                                 std::to_string(rowCodim) + "," + std::to_string(colCodim) + ")");
    // Codimensions fall as block rows rise, hence the subtractions: with m_ = 2 the pair (1, 2),
    // edges against vertices, becomes block (1, 0) in slot 1.
    auto& target = blocks_[slot_(m_ - rowCodim, m_ - colCodim)];
    if (target) throw std::runtime_error("kalvo::sfun::InterpolationBlockMatrix::insert:Matrix block already exists!");
    target = std::make_unique<linalg::DenseMatrix>(block);
}

const linalg::DenseMatrix* InterpolationBlockMatrix::block(std::uint64_t i, std::uint64_t j) const {
    if (j > i || i >= n_) return nullptr;
    return blocks_[slot_(i, j)].get();
}

const linalg::QRPseudoInverse* InterpolationBlockMatrix::pseudoInverse(std::uint64_t k) const {
    return k < pseudoInverses_.size() ? pseudoInverses_[k].get() : nullptr;
}

void InterpolationBlockMatrix::finish() {
    rowOffsets_.assign(n_ + 1, 0);
    colOffsets_.assign(n_ + 1, 0);
    // The sizes must be read before the next loop releases the diagonal blocks. An absent one gets
    // zero width, so its group takes no entries in rhs or sol.
    for (std::uint64_t k = 0; k < n_; ++k) {
        const auto& diagonal = blocks_[slot_(k, k)];
        rowOffsets_[k + 1] = rowOffsets_[k] + (diagonal ? diagonal->rows : 0);
        colOffsets_[k + 1] = colOffsets_[k] + (diagonal ? diagonal->cols : 0);
    }

    for (std::uint64_t k = 0; k < n_; ++k) {
        auto& diagonal = blocks_[slot_(k, k)];
        try {
            if (diagonal) {
                pseudoInverses_.push_back(std::make_unique<linalg::QRPseudoInverse>(diagonal->view()));
                diagonal.reset();
            } else {
                // The null placeholder keeps the list index equal to the block row.
                pseudoInverses_.push_back(nullptr);
            }
        } catch (const std::exception& e) {
            std::cerr << "(EE) InterpolationBlockMatrix::finish: Issue for row = " << k << ", rowCodim = " << m_ - k
                      << std::endl;
            std::cerr << "(EE)  " << e.what() << std::endl;
            // The caller gets the text; a plain std::exception could not carry it.
            throw std::runtime_error(e.what());
        } catch (...) {
            std::cerr << "(EE) InterpolationBlockMatrix::finish:: An unknown exception occured!\n" << std::flush;
            // Going on would leave the pseudo-inverse list one short, and every
            // later solve would take the wrong row's inverse.
            throw;
        }
    }
}

void InterpolationBlockMatrix::solve(linalg::MatrixView<const double, -1, 1, 1> rhs,
                                     linalg::MatrixView<double, -1, 1, 1> sol) const {
    if (rowOffsets_.size() != n_ + 1)
        throw std::runtime_error("InterpolationBlockMatrix::solve:finish() has not been called!");
    if (rhs.size != rowOffsets_.back()) throw std::runtime_error("InterpolationBlockMatrix::solve:Rhs is insufficient!");
    if (sol.size != colOffsets_.back()) throw std::runtime_error("InterpolationBlockMatrix::solve:Sol is insufficient!");

    for (std::uint64_t i = 0; i < n_; ++i) {
        const auto& inverse = pseudoInverses_.at(i);
        // Blocks from `insertInterpolationBlocks` leave only trailing groups empty: H1 of order 1
        // has just the vertex row, so the solve ends after it.
        if (!inverse) return;
        const linalg::Matrix& P = inverse->matrix();
        const std::size_t rowBegin = rowOffsets_[i];
        const std::size_t numRows = rowOffsets_[i + 1] - rowBegin;
        // A working copy, since rhs is read-only. The inner loop subtracts block (i, j) times the
        // part of sol already solved for group j, which is final because rows run top down.
        std::vector<double> r(rhs.data + rowBegin, rhs.data + rowBegin + numRows);
        const auto rView = linalg::vectorView(r);
        for (std::uint64_t j = 0; j < i; ++j) {
            const auto& B = blocks_.at(slot_(i, j));
            // An absent block left of the diagonal couples nothing.
            if (!B) continue;
            const std::size_t colBegin = colOffsets_[j];
            const std::size_t numCols = colOffsets_[j + 1] - colBegin;
            linalg::gemv(B->view(), linalg::vectorView<const double>(sol.data + colBegin, numCols), rView,
                         linalg::Op::NoTrans, -1.0, 1.0);
        }
        const std::size_t colBegin = colOffsets_[i];
        const std::size_t numCols = colOffsets_[i + 1] - colBegin;
        linalg::gemv(P.view(), linalg::vectorView<const double>(r.data(), r.size()),
                     linalg::vectorView(sol.data + colBegin, numCols), linalg::Op::NoTrans, 1.0, 0.0);
    }
}

} // namespace kalvo::sfun
