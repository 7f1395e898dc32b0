/*
 * Splits a global sparse matrix by who owns the row and who owns the column, and offers assembly,
 * products and the diagonal on the four resulting blocks. Entries come in with global indices and
 * insertValues_ sorts them into the blocks. Those for non-local rows wait in blocks 2 and 3 until
 * assemble takes them through exchangeNonLocalRows_ and merges what arrives into blocks 0 and 1.
 * The order of calls is allocate, then setValues or addValues, then assemble; assembleFromTriplets
 * runs the whole sequence. The assembled flag tells the products and getDiagonal whether blocks 2
 * and 3 still have to be counted.
 */
#pragma once
#include "foundation/exception.hpp"
#include "linear_algebra/csr_matrix.hpp"
#include "linear_algebra/par_matrix_base.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kalvo::sparse::csr {

// One (row, column, value) entry for assembly from a sorted list of entries.
struct Triplet {
    // The member order matters: assembleFromTriplets unpacks its elements by structured binding as
    // row, column, value, with global indices.
    std::size_t row;
    std::size_t col;
    double value;
};

// Distributed compressed-row matrix in four local blocks:
// block0 owned rows x owned columns (local indices), block1 owned rows x non-local
// columns (positions in nonLocalCols), block2 non-local rows x owned columns,
// block3 non-local rows x non-local columns.
template <class T = double>
class ParMatrix : public ParMatrixBase<T> {
public:
    using Base = ParMatrixBase<T>;
    using Base::colPartition;
    using Base::colPlan;
    using Base::nonLocalCols;
    using Base::nonLocalRows;
    using Base::rowPartition;
    using Base::rowPlan;

    Matrix<T> block0;
    Matrix<T> block1;
    Matrix<T> block2;
    Matrix<T> block3;
    // While false, the products include blocks 2 and 3. Insertions do not reset it, so values put
    // into non-local rows after an assembly take effect with the next assemble.
    bool assembled = false;

    ParMatrix(const Partition& rows, const Partition& cols) : Base(rows, cols) {
        // One exchange serves both rows and columns, so ranks have to mean the same in the two
        // partitions.
        if (cols.comm != rows.comm) {
            throw detail_::RuntimeError("Using different communicators not supported");
        }
    }
    // Builds both partitions on the same communicator from the local sizes and leaves the check to
    // the other constructor.
    ParMatrix(Communicator comm, std::size_t localRows, std::size_t localCols)
        : ParMatrix(Partition(comm, localRows), Partition(comm, localCols)) {}

    // The blocks can be moved but not copied, and the same holds for the whole matrix.
    ParMatrix(ParMatrix&&) = default;
    ParMatrix& operator=(ParMatrix&&) = default;
    ~ParMatrix() override = default;

    void allocate(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                  std::span<const std::size_t> capacities0, std::span<const std::size_t> capacities1,
                  std::span<const std::size_t> capacities2, std::span<const std::size_t> capacities3) {
        // Has to come first: the widths of blocks 1 and 3 are read from nonLocalCols below.
        this->setNonLocal_(rows, cols);
        const std::size_t ownedCols = this->ownedColCount();
        // capacities0 and capacities1 have one element per owned row, capacities2 and capacities3
        // one per non-local row.
        block0.allocate(capacities0, ownedCols);
        block1.allocate(capacities1, nonLocalCols.size());
        block2.allocate(capacities2, ownedCols);
        block3.allocate(capacities3, nonLocalCols.size());
    }

    void setValues(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                   linalg::MatrixView<const T, -1, -1, 1> block) {
        // Indices are global. One outside the owned range must be listed in nonLocalRows or
        // nonLocalCols, otherwise the insertion throws.
        insertValues_(rows, cols, block, [](T& stored, const T& v) { stored = v; });
    }

    void addValues(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                   linalg::MatrixView<const T, -1, -1, 1> block) {
        insertValues_(rows, cols, block, [](T& stored, const T& v) { stored += v; });
    }

    // Allocates, fills and assembles the matrix from entries sorted by row and then
    // by column; each element is read as (row, column, value). Repeated keys add up.
    template <class Range>
    void assembleFromTriplets(const Range& entries) {
        // The entries are traversed three times: to find the non-local indices, to count slots and
        // to insert. The range must therefore allow repeated iteration.
        const std::size_t rowBegin = this->firstOwnedRow(), rowEnd = rowBegin + this->ownedRowCount();
        const std::size_t colBegin = this->firstOwnedCol(), colEnd = colBegin + this->ownedColCount();
        std::vector<std::size_t> rows, cols;
        bool first = true;
        std::size_t lastRow = 0, lastCol = 0;
        for (const auto& e : entries) {
            const auto& [r, c, v] = e;
            (void)v;
            // Equal keys pass this test. The order is needed because the counting pass recognises
            // a repeated key by comparing it with its predecessor only.
            if (!first && (r < lastRow || (r == lastRow && c < lastCol))) {
                throw detail_::RuntimeError("Entries have to be sorted by row and column");
            }
            first = false;
            lastRow = r;
            lastCol = c;
            if (r < rowBegin || r >= rowEnd) rows.push_back(r);
            if (c < colBegin || c >= colEnd) cols.push_back(c);
        }
        // Sorting and removing repeats makes the lists fit for the binary searches by which
        // positions are found later.
        auto distinct = [](std::vector<std::size_t>& v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        distinct(rows);
        distinct(cols);
        std::vector<std::size_t> cap0(rowEnd - rowBegin, 0), cap1(rowEnd - rowBegin, 0);
        std::vector<std::size_t> cap2(rows.size(), 0), cap3(rows.size(), 0);
        bool havePrevious = false;
        std::size_t prevRow = 0, prevCol = 0;
        for (const auto& e : entries) {
            const auto& [r, c, v] = e;
            (void)v;
            // A repeated key shares one slot, so it is counted once: (0, 1), (0, 1), (0, 3) need
            // two slots in row 0.
            if (havePrevious && r == prevRow && c == prevCol) continue;
            havePrevious = true;
            prevRow = r;
            prevCol = c;
            const bool ownedRow = r >= rowBegin && r < rowEnd;
            const bool ownedCol = c >= colBegin && c < colEnd;
            // Owned rows count from the start of the owned range, others by their place in the
            // sorted list. With owned rows [0, 4) and rows {6, 9}, row 9 gets position 1.
            const std::size_t pos = ownedRow ? r - rowBegin : position_(rows, r);
            if (ownedRow) {
                // The capacities come out exact, so each later insertion finds its slot and no
                // spare room remains.
                ++(ownedCol ? cap0 : cap1)[pos];
            } else {
                ++(ownedCol ? cap2 : cap3)[pos];
            }
        }
        allocate(rows, cols, cap0, cap1, cap2, cap3);
        for (const auto& e : entries) {
            const auto& [r, c, v] = e;
            // Named copies of type std::size_t are needed because the spans below take their
            // addresses and the entry type may use another integer type.
            const std::size_t row = r, col = c;
            const T value = static_cast<T>(v);
            // Repeated keys accumulate here, in the slot that was counted once for them.
            addValues(std::span<const std::size_t>(&row, 1), std::span<const std::size_t>(&col, 1),
                      {&value, 1, 1, 1});
        }
        assemble();
    }

    // Brings the non-local rows' entries to their owners and merges what arrives.
    // The flag is accepted for callers that pass it; there is one assembly path.
    void assemble(bool = true) {
        // Everything that arrives is read before any block changes, because the exchange takes its
        // data from blocks 2 and 3.
        Exchange_ in = exchangeNonLocalRows_();
        const std::string rankText = std::to_string(rank(rowPartition.comm));
        // The first assembly may extend the pattern and so rebuilds blocks 0 and 1. Later ones
        // keep the list of non-local columns and add into the existing blocks.
        if (!assembled) {
            Matrix<T> merged0;
            // The result goes to a new matrix since add expects an empty target; spare slots of
            // block0 carry over through the union.
            Matrix<T>::add(T(1), block0, T(1), in.recv0, merged0);
            block0 = std::move(merged0);

            std::vector<std::size_t> newCols;
            // Both inputs must be ascending. Columns {7} arriving on top of {5, 9} give {5, 7, 9}.
            std::set_union(in.recvColIds.begin(), in.recvColIds.end(), nonLocalCols.begin(), nonLocalCols.end(),
                           std::back_inserter(newCols));
            newCols.erase(std::unique(newCols.begin(), newCols.end()), newCols.end());
            // Rewrites a block's columns from positions in sourceCols to positions in newCols.
            // When {5, 9} becomes {5, 7, 9}, global column 9 moves from position 1 to 2. Both
            // operands need this common numbering before they can be added.
            auto remap = [&](Matrix<T>& source, const std::vector<std::size_t>& sourceCols) {
                // Copies the capacities and not the used counts, so spare slots are kept.
                std::vector<std::size_t> caps(source.numRows());
                source.rowSizes(caps);
                Matrix<T> target;
                target.allocate(caps, newCols.size());
                for (std::size_t i = 0; i < caps.size(); ++i) {
                    auto [ids, vals] = source.row(i);
                    for (std::size_t k = 0; k < ids.size() && ids[k] != freeSlot; ++k) {
                        const std::size_t global = sourceCols.at(ids[k]);
                        auto it = std::lower_bound(newCols.begin(), newCols.end(), global);
                        if (it == newCols.end() || *it != global) {
                            throw detail_::RuntimeError(rankText + ": Failed to find column id J=" +
                                                        std::to_string(global));
                        }
                        const std::size_t col = static_cast<std::size_t>(it - newCols.begin());
                        // The target starts out free, so each column is new to its row and the
                        // value is stored as it is.
                        target.addValues(std::span<const std::size_t>(&i, 1), std::span<const std::size_t>(&col, 1),
                                         {&vals.data[k], 1, 1, 1});
                    }
                }
                return target;
            };
            Matrix<T> C = remap(block1, nonLocalCols);
            Matrix<T> F = remap(in.recv1, in.recvColIds);
            Matrix<T> merged1;
            Matrix<T>::add(T(1), C, T(1), F, merged1);
            block1 = std::move(merged1);
            // Replaced after both remap calls, because the first one still translates through the
            // old list.
            nonLocalCols = std::move(newCols);
            // Built from the lists as they now stand; colPlan in particular has to follow the new
            // column list.
            rowPlan = ScatterPlan(nonLocalRows, rowPartition);
            colPlan = ScatterPlan(nonLocalCols, colPartition);
        } else {
            const std::size_t nRows = block0.numRows();
            for (std::size_t v = 0; v < nRows && v < in.recv0.numRows(); ++v) {
                auto [ids, vals] = in.recv0.row(v);
                const std::size_t used = in.recv0.rowEntries(v);
                // recv0 already uses local owned columns, so its rows can be added directly. A
                // column that block0 lacks needs a free slot in that row, or the call throws.
                block0.addValues(std::span<const std::size_t>(&v, 1), ids.first(used),
                                 {vals.data, used, 1, used});
            }
            for (std::size_t v = 0; v < block1.numRows() && v < in.recv1.numRows(); ++v) {
                auto [ids, vals] = in.recv1.row(v);
                const std::size_t used = in.recv1.rowEntries(v);
                std::vector<std::size_t> cols(used);
                for (std::size_t k = 0; k < used; ++k) {
                    // recv1 numbers its columns by recvColIds, so each goes through its global ID
                    // to a position in nonLocalCols. With the list now fixed, an unknown column is
                    // an error.
                    const std::size_t global = in.recvColIds[ids[k]];
                    auto it = std::lower_bound(nonLocalCols.begin(), nonLocalCols.end(), global);
                    if (it == nonLocalCols.end() || *it != global) {
                        throw detail_::RuntimeError(rankText + ": Faild to find column id c=" + std::to_string(global));
                    }
                    cols[k] = static_cast<std::size_t>(it - nonLocalCols.begin());
                }
                block1.addValues(std::span<const std::size_t>(&v, 1), cols, {vals.data, used, 1, used});
            }
        }
        // The values have been handed over, so they are zeroed; otherwise the next assemble would
        // deliver them a second time. The column IDs stay, which keeps the slots ready for new
        // contributions.
        std::fill(block2.values.begin(), block2.values.end(), T(0));
        std::fill(block3.values.begin(), block3.values.end(), T(0));
        if (!block1.allocated() || !block3.allocated()) detail_::notAllocated();
        // The merged column list contains the old one, so block 1 is expected to be at least as
        // wide as block 3.
        if (block1.numCols < block3.numCols) {
            throw detail_::RuntimeError("What happened here? ");
        }
        block3.numCols = block1.numCols;
        assembled = true;
    }

    // Forgets the non-local rows: empties blocks 2 and 3 and the non-local row list.
    void dropNonLocalRows_() {
        // clear leaves a matrix with zero rows that still counts as allocated, matching the
        // emptied nonLocalRows below.
        block2.clear();
        if (!block0.allocated()) detail_::notAllocated();
        // clear also set the width to 0. It is restored because the products compare it with the
        // vector lengths even when there are no rows.
        block2.numCols = block0.numCols;
        block3.clear();
        if (!block1.allocated()) detail_::notAllocated();
        block3.numCols = block1.numCols;
        nonLocalRows.clear();
        rowPlan = ScatterPlan(nonLocalRows, rowPartition);
        // Sends the next assemble down the path that rebuilds the pattern, and makes the products
        // visit the emptied blocks again at no cost.
        assembled = false;
    }

    void multAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override {
        // The flag marks x as in use for the duration of the product, so a vector that is already
        // scattered is refused.
        if (x.scattered) {
            throw utility::Exception<std::runtime_error>("ParVec is already scattered");
        }
        x.scattered = true;
        block0.matMultAdd(x.local, y.local, alpha);
        // Reads the ghost values of x, which must have one element per entry of nonLocalCols in
        // the same order; another length makes matMultAdd throw.
        block1.matMultAdd(ghostView_(x), y.local, alpha);
        if (!assembled) {
            // Rows owned elsewhere have no place in y.local, so their results are collected here,
            // one per entry of nonLocalRows.
            std::vector<T> rowResults(nonLocalRows.size(), T(0));
            linalg::MatrixView<T, -1, 1, 1> list{rowResults.data(), rowResults.size(), rowResults.size(), 1};
            block2.matMultAdd(x.local, list, alpha);
            block3.matMultAdd(ghostView_(x), list, alpha);
            y.ghosts.reserve(nonLocalRows);
            // The results are passed on under their global row IDs, and the flag below marks y as
            // carrying such contributions.
            for (std::size_t k = 0; k < nonLocalRows.size(); ++k) y.addValue(nonLocalRows[k], rowResults[k]);
            y.scattered = true;
        }
        // Resetting comes last, since the products above still read the ghosts of x.
        x.ghosts.setZero();
        x.scattered = false;
    }

    void multTransAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override { transposedProduct_(x, y, alpha, false); }
    void multHermAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override { transposedProduct_(x, y, alpha, true); }

    void getDiagonal(linalg::MatrixView<T, -1, 1, 1> out) const override {
        block0.getDiagonal(out);
        // assemble has merged the arriving entries into blocks 0 and 1 and zeroed blocks 2 and 3,
        // so block 0 supplies the diagonal.
        if (assembled) return;
        std::vector<T> diag3(nonLocalRows.size(), T(0));
        block3.getDiagonal({diag3.data(), diag3.size(), diag3.size(), 1});
        // Each (non-local row, value) pair goes to the row's owner.
        const std::size_t members = static_cast<std::size_t>(size(rowPartition.comm));
        // ids and vals are parallel per owner: the k-th value belongs to the k-th row ID.
        std::vector<std::vector<std::size_t>> ids(members);
        std::vector<std::vector<T>> vals(members);
        for (std::size_t k = 0; k < nonLocalRows.size(); ++k) {
            const std::size_t owner = static_cast<std::size_t>(rowPartition.owner(nonLocalRows[k]));
            ids[owner].push_back(nonLocalRows[k]);
            vals[owner].push_back(diag3[k]);
        }
        if (ids.size() != members) throw std::runtime_error("To-be-sent list does not have the right size");
        if (vals.size() != members) throw std::runtime_error("To-be-sent list does not have the right size");
        // With the one member, what arrives is what this member addressed to itself.
        const std::size_t me = static_cast<std::size_t>(rank(rowPartition.comm));
        const std::size_t begin = this->firstOwnedRow(), end = begin + this->ownedRowCount();
        for (std::size_t k = 0; k < ids[me].size(); ++k) {
            const std::size_t r = ids[me][k];
            if (r < begin || r >= end) {
                throw detail_::RuntimeError("Index out of my range: " + std::to_string(r));
            }
            // Added on top of what block0 wrote, after turning the global row into an offset from
            // the first owned row.
            out.data[r - begin] += vals[me][k];
        }
    }

private:
    // What arrives for the owned rows. recv0 uses local owned columns, while the columns of recv1
    // are positions in recvColIds, which is ascending and free of repeats.
    struct Exchange_ {
        Matrix<T> recv0;
        Matrix<T> recv1;
        std::vector<std::size_t> recvColIds;
    };

    // Gives the insertion point when id is missing, so callers must pass an id that the sorted
    // list contains.
    static std::size_t position_(const std::vector<std::size_t>& sorted, std::size_t id) {
        return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
    }

    // A one-column view onto the ghost storage without a copy; it is valid as long as that vector
    // is not reallocated.
    static linalg::MatrixView<const T, -1, 1, 1> ghostView_(const ParVec<T>& v) {
        return {v.ghosts.values.data(), v.ghosts.values.size(), v.ghosts.values.size(), 1};
    }
    static linalg::MatrixView<T, -1, 1, 1> ghostView_(ParVec<T>& v) {
        return {v.ghosts.values.data(), v.ghosts.values.size(), v.ghosts.values.size(), 1};
    }

    template <class Op>
    void insertValues_(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                       linalg::MatrixView<const T, -1, -1, 1> block, Op op) {
        const std::size_t rowBegin = this->firstOwnedRow(), rowEnd = rowBegin + this->ownedRowCount();
        const std::size_t colBegin = this->firstOwnedCol(), colEnd = colBegin + this->ownedColCount();
        // Position of each given row/column within its class, and which class.
        std::vector<std::size_t> ownedRows, ownedRowAt, otherRows, otherRowAt;
        // Each kept row gets an index in its block and, in parallel, its place in the input. With
        // owned rows [0, 4) and nonLocalRows {6, 9}, the input {9, 2} gives ownedRows {2} at {1}
        // and otherRows {1} at {0}.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] >= rowBegin && rows[i] < rowEnd) {
                ownedRows.push_back(rows[i] - rowBegin);
                ownedRowAt.push_back(i);
            } else {
                auto it = std::lower_bound(nonLocalRows.begin(), nonLocalRows.end(), rows[i]);
                // All indices are resolved before the first block is touched, so an unknown row or
                // column leaves the matrix unchanged.
                if (it == nonLocalRows.end() || *it != rows[i]) {
                    throw detail_::RuntimeError("Failed to find non-local row: " + std::to_string(rows[i]));
                }
                otherRows.push_back(static_cast<std::size_t>(it - nonLocalRows.begin()));
                otherRowAt.push_back(i);
            }
        }
        std::vector<std::size_t> ownedCols, ownedColAt, otherCols, otherColAt;
        for (std::size_t j = 0; j < cols.size(); ++j) {
            if (cols[j] >= colBegin && cols[j] < colEnd) {
                ownedCols.push_back(cols[j] - colBegin);
                ownedColAt.push_back(j);
            } else {
                auto it = std::lower_bound(nonLocalCols.begin(), nonLocalCols.end(), cols[j]);
                if (it == nonLocalCols.end() || *it != cols[j]) {
                    throw detail_::RuntimeError("Failed to find non-local col: " + std::to_string(cols[j]));
                }
                otherCols.push_back(static_cast<std::size_t>(it - nonLocalCols.begin()));
                otherColAt.push_back(j);
            }
        }
        // Shared by the four cuts below. Each cut overwrites it, so a returned view must be used
        // up before the next cut; the separate statements ensure that.
        std::vector<T> sub;
        // Gathers the elements at the given input places into a dense block stored column by
        // column, the layout Matrix::insertValues_ reads.
        auto cut = [&](const std::vector<std::size_t>& rowAt, const std::vector<std::size_t>& colAt) {
            sub.assign(rowAt.size() * colAt.size(), T(0));
            for (std::size_t j = 0; j < colAt.size(); ++j)
                for (std::size_t i = 0; i < rowAt.size(); ++i)
                    sub[i + j * rowAt.size()] = block.data[rowAt[i] + colAt[j] * block.rows];
            return linalg::MatrixView<const T, -1, -1, 1>{sub.data(), sub.size(), rowAt.size(), colAt.size()};
        };
        // A class without rows or columns yields an empty cut, and the call then inserts nothing.
        block0.insertValues_(ownedRows, ownedCols, cut(ownedRowAt, ownedColAt), op);
        block1.insertValues_(ownedRows, otherCols, cut(ownedRowAt, otherColAt), op);
        block2.insertValues_(otherRows, ownedCols, cut(otherRowAt, ownedColAt), op);
        block3.insertValues_(otherRows, otherCols, cut(otherRowAt, otherColAt), op);
    }

    void transposedProduct_(ParVec<T>& x, ParVec<T>& y, T alpha, bool conjugate) const {
        // In the transposed product the columns are the output, so results for columns owned
        // elsewhere gather here, one per entry of nonLocalCols.
        std::vector<T> colResults(nonLocalCols.size(), T(0));
        linalg::MatrixView<T, -1, 1, 1> list{colResults.data(), colResults.size(), colResults.size(), 1};
        block0.matMultTransAdd(x.local, y.local, alpha, conjugate);
        block1.matMultTransAdd(x.local, list, alpha, conjugate);
        // The ghosts of x matter just in this case. They stand for non-local rows here, so their
        // number must match nonLocalRows, whereas multAdd expects one per non-local column.
        if (!assembled) {
            if (x.scattered) {
                throw utility::Exception<std::runtime_error>("ParVec is already scattered");
            }
            x.scattered = true;
            block2.matMultTransAdd(ghostView_(x), y.local, alpha, conjugate);
            block3.matMultTransAdd(ghostView_(x), list, alpha, conjugate);
            x.ghosts.setZero();
            x.scattered = false;
        }
        y.ghosts.reserve(nonLocalCols);
        // Done for assembled matrices too, because block1 contributes to non-local columns in
        // either case.
        for (std::size_t k = 0; k < nonLocalCols.size(); ++k) y.addValue(nonLocalCols[k], colResults[k]);
        y.scattered = true;
    }

    // The exchange of non-local rows. Each member gets an index stream (row count,
    // then per row: global row ID, entry count, global column IDs) and a value
    // stream; with the one member only what it addressed to itself arrives.
    Exchange_ exchangeNonLocalRows_() {
        const std::size_t members = static_cast<std::size_t>(size(rowPartition.comm));
        const std::size_t me = static_cast<std::size_t>(rank(rowPartition.comm));
        // Each index stream starts with its row count, 0 at first. Row 8 with columns 3 and 12
        // makes it {1, 8, 2, 3, 12}, with two values in the value stream.
        std::vector<std::vector<std::size_t>> indexStreams(members, std::vector<std::size_t>{0});
        std::vector<std::vector<T>> valueStreams(members);
        for (std::size_t k = 0; k < nonLocalRows.size(); ++k) {
            const std::size_t owner = static_cast<std::size_t>(rowPartition.owner(nonLocalRows[k]));
            auto& idx = indexStreams[owner];
            auto& val = valueStreams[owner];
            ++idx[0];
            idx.push_back(nonLocalRows[k]);
            // The entry count precedes the columns, so it has to be known before either block is
            // written out. Free slots are left out.
            const std::size_t n2 = block2.rowEntries(k), n3 = block3.rowEntries(k);
            idx.push_back(n2 + n3);
            auto [ids2, vals2] = block2.row(k);
            for (std::size_t e = 0; e < n2; ++e) {
                // Owned columns are stored relative to the first owned column and are shifted back
                // to global IDs, since a position means nothing to another member.
                idx.push_back(this->firstOwnedCol() + ids2[e]);
                val.push_back(vals2.data[e]);
            }
            auto [ids3, vals3] = block3.row(k);
            for (std::size_t e = 0; e < n3; ++e) {
                // Block 3 stores positions in nonLocalCols, so the list itself supplies the global
                // ID.
                idx.push_back(nonLocalCols[ids3[e]]);
                val.push_back(vals3.data[e]);
            }
        }
        if (indexStreams.size() != members) throw std::runtime_error("To-be-sent list does not have the right size");
        if (valueStreams.size() != members) throw std::runtime_error("To-be-sent list does not have the right size");

        const std::vector<std::size_t>& idx = indexStreams[me];
        const std::vector<T>& val = valueStreams[me];
        struct Arrival {
            std::size_t row, col;
            T value;
        };
        std::vector<Arrival> arrivals;
        std::vector<std::size_t> arrivingRows;
        // p skips the leading row count. It advances over IDs and counts, q over values, so both
        // must be consumed in the order in which the streams were written.
        std::size_t p = 1, q = 0;
        for (std::size_t r = 0; r < idx[0]; ++r) {
            const std::size_t row = idx[p++];
            const std::size_t n = idx[p++];
            arrivingRows.push_back(row);
            for (std::size_t e = 0; e < n; ++e) arrivals.push_back({row, idx[p++], val[q++]});
        }
        std::sort(arrivingRows.begin(), arrivingRows.end());
        arrivingRows.erase(std::unique(arrivingRows.begin(), arrivingRows.end()), arrivingRows.end());
        const std::size_t rowBegin = this->firstOwnedRow(), rowEnd = rowBegin + this->ownedRowCount();
        const std::size_t colBegin = this->firstOwnedCol(), colEnd = colBegin + this->ownedColCount();
        // After sorting, checking the first and last row covers all of them; an empty list has
        // neither.
        if (!arrivingRows.empty()) {
            if (arrivingRows.front() < rowBegin) {
                throw detail_::RuntimeError("Received too low a row ID: " + std::to_string(arrivingRows.front()) +
                                            " < " + std::to_string(rowBegin));
            }
            if (arrivingRows.back() >= rowEnd) {
                throw detail_::RuntimeError("Received too high a row ID: " + std::to_string(arrivingRows.back()) +
                                            " >= " + std::to_string(rowEnd));
            }
        }
        for (const Arrival& a : arrivals) {
            if (a.row < rowBegin || a.row >= rowEnd) {
                throw detail_::RuntimeError("Received row ID is not in my range: " + std::to_string(a.row));
            }
        }
        const std::size_t ownedRows = rowEnd - rowBegin;
        // Columns per owned row, still global, split by whether this member owns them. They are
        // gathered first because allocate needs final capacities.
        std::vector<std::vector<std::size_t>> owned(ownedRows), other(ownedRows);
        for (const Arrival& a : arrivals) {
            const bool ownedCol = a.col >= colBegin && a.col < colEnd;
            (ownedCol ? owned : other)[a.row - rowBegin].push_back(a.col);
        }
        Exchange_ result;
        std::vector<std::size_t> caps0(ownedRows), caps1(ownedRows);
        for (std::size_t i = 0; i < ownedRows; ++i) {
            // Several arrivals may name the same row and column; they share one slot, so repeats
            // are removed before counting.
            for (auto* list : {&owned[i], &other[i]}) {
                std::sort(list->begin(), list->end());
                list->erase(std::unique(list->begin(), list->end()), list->end());
            }
            caps0[i] = owned[i].size();
            caps1[i] = other[i].size();
            result.recvColIds.insert(result.recvColIds.end(), other[i].begin(), other[i].end());
        }
        // The per-row lists were appended one after another, so the joint list needs its own
        // sorting to serve as numbering for recv1.
        std::sort(result.recvColIds.begin(), result.recvColIds.end());
        result.recvColIds.erase(std::unique(result.recvColIds.begin(), result.recvColIds.end()),
                                result.recvColIds.end());
        result.recv0.allocate(caps0, ownedCols_());
        result.recv1.allocate(caps1, result.recvColIds.size());
        // Inserting entry by entry lets addValues sum the arrivals that fall on the same row and
        // column.
        for (const Arrival& a : arrivals) {
            const std::size_t r = a.row - rowBegin;
            if (a.col >= colBegin && a.col < colEnd) {
                const std::size_t c = a.col - colBegin;
                result.recv0.addValues(std::span<const std::size_t>(&r, 1), std::span<const std::size_t>(&c, 1),
                                       {&a.value, 1, 1, 1});
            } else {
                // Columns outside the owned range are stored by their position in recvColIds: with
                // {5, 12}, global column 12 becomes 1.
                auto it = std::lower_bound(result.recvColIds.begin(), result.recvColIds.end(), a.col);
                if (it == result.recvColIds.end() || *it != a.col) {
                    throw detail_::RuntimeError(std::to_string(me) + ": Failed to find column id: " +
                                                std::to_string(a.col));
                }
                const std::size_t c = static_cast<std::size_t>(it - result.recvColIds.begin());
                result.recv1.addValues(std::span<const std::size_t>(&r, 1), std::span<const std::size_t>(&c, 1),
                                       {&a.value, 1, 1, 1});
            }
        }
        return result;
    }

    std::size_t ownedCols_() const { return this->ownedColCount(); }
};

} // namespace kalvo::sparse::csr
