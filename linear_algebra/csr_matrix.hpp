/*
 * Stores a sparse matrix in compressed-row form and provides assembly, products with a vector,
 * merging of two patterns and slot-wise filtering. rowOffsets delimits each row's slots in the
 * parallel arrays colIds and values, and the other methods rest on the order that insertion keeps
 * inside those ranges. A matrix is laid out by allocate, filled through addValues or setValues,
 * which both run through insertValues_, and then read by the products, getDiagonal or row. Column
 * lookups are binary searches over the whole slot range of a row, which works because free slots
 * carry the largest possible ID.
 */
#pragma once
#include "foundation/exception.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvo::sparse::csr {

// Column ID of a slot that holds no entry; sorts after every real column.
inline constexpr std::size_t freeSlot = std::numeric_limits<std::size_t>::max();

namespace detail_ {

using RuntimeError = utility::Exception<std::runtime_error>;

inline void notAllocated() { throw RuntimeError("Matrix has not been allocated"); }

template <class T>
T conjugateIf(T v, bool conjugate) {
    // The branch is chosen at compile time because std::conj of a real number yields a
    // std::complex, which would not convert back to T.
    if constexpr (std::is_same_v<T, std::complex<double>>) {
        return conjugate ? std::conj(v) : v;
    } else {
        (void)conjugate;
        return v;
    }
}

// Compares the half-open byte ranges of two arrays, as integers because ordering unrelated
// pointers has no guaranteed result. Ranges that merely touch do not overlap: [100, 116) and [116,
// 132) give pb >= ea and so false.
template <class A, class B>
bool overlap(const A* a, std::size_t na, const B* b, std::size_t nb) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t ea = pa + na * sizeof(A);
    const std::uintptr_t eb = pb + nb * sizeof(B);
    return !(pa >= eb || pb >= ea);
}

} // namespace detail_

// Compressed-row matrix held by one process. Every row has a fixed number of
// slots laid out once by `allocate`; used slots come first with ascending column
// IDs, free slots (column ID `freeSlot`, value 0 until used) after them, so an
// insertion never reallocates.
template <class T = double>
class Matrix {
public:
    // Stays at the largest value until allocate sets it, so a product on a freshly constructed
    // matrix fails its size check.
    std::size_t numCols = std::numeric_limits<std::size_t>::max();
    // Upper bound on the slots of a row. matMultAdd sizes its scratch buffer from it, so it must
    // not fall below the longest row.
    std::size_t maxRowLength = 0;
    // Has one element more than there are rows; row i covers the slots from rowOffsets[i] up to,
    // but excluding, rowOffsets[i + 1].
    std::vector<std::size_t> rowOffsets{0};
    // Runs parallel to values: slot k of one belongs to slot k of the other, so both must be
    // shifted and resized together.
    std::vector<std::size_t> colIds;
    std::vector<T> values;

    Matrix() = default;
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    Matrix(Matrix&&) noexcept = default;
    Matrix& operator=(Matrix&&) noexcept = default;

    // A default-constructed or cleared matrix holds the single offset 0 and counts as allocated
    // with zero rows. The offsets are empty once they have been moved out, which is the state the
    // callers guard against before computing size() - 1.
    bool allocated() const { return !rowOffsets.empty(); }

    // Lays out capacities[i] slots for row i; meant for new or cleared matrices
    // (slots that already exist keep their contents).
    void allocate(std::span<const std::size_t> capacities, std::size_t columns) {
        numCols = columns;
        // Capacities {2, 0, 3} give the offsets {0, 2, 2, 5}: five slots in total, and an empty
        // row 1 whose two offsets coincide.
        rowOffsets.assign(capacities.size() + 1, 0);
        for (std::size_t i = 0; i < capacities.size(); ++i) {
            rowOffsets[i + 1] = rowOffsets[i] + capacities[i];
            // The maximum continues from its current value, which is why clear resets it to 0
            // before a new layout.
            maxRowLength = std::max(maxRowLength, capacities[i]);
        }
        // resize fills just the slots it appends, so a new matrix starts with free slots of value
        // 0 throughout.
        colIds.resize(rowOffsets.back(), freeSlot);
        values.resize(rowOffsets.back(), T(0));
    }

    // Applies op(stored, block(i, j)) to the entry (rows[i], cols[j]); a column new
    // to the row takes a free slot and receives the block value unchanged.
    template <class Op>
    void insertValues_(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                       linalg::MatrixView<const T, -1, -1, 1> block, Op&& op) {
        // Entries are applied one at a time, so a throw for a later row or column leaves the
        // earlier ones in place.
        if (!allocated()) detail_::notAllocated();
        const std::size_t nRows = rowOffsets.size() - 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t r = rows[i];
            if (r >= nRows) {
                throw detail_::RuntimeError("Row out of range: " + std::to_string(r));
            }
            const std::size_t first = rowOffsets[r];
            const std::size_t last = rowOffsets[r + 1];
            // A cheap early limit that counts all slots of the row, used ones included. Whether a
            // new column still fits is decided per column further down.
            if (cols.size() > last - first) {
                throw detail_::RuntimeError("Trying to add more values than anticipated: " +
                                            std::to_string(cols.size()) + " > " + std::to_string(last - first));
            }
            for (std::size_t j = 0; j < cols.size(); ++j) {
                const std::size_t c = cols[j];
                // The block is read column by column: with block.rows = 2, the element i = 1, j =
                // 2 is data[5].
                const T& v = block.data[i + j * block.rows];
                auto idBegin = colIds.begin() + static_cast<std::ptrdiff_t>(first);
                auto idEnd = colIds.begin() + static_cast<std::ptrdiff_t>(last);
                // k is an absolute slot index: either the slot holding c or the place where c has
                // to go to keep the IDs ascending.
                const std::size_t k = static_cast<std::size_t>(std::lower_bound(idBegin, idEnd, c) - colIds.begin());
                if (k < last && colIds[k] == c) {
                    op(values[k], v);
                    continue;
                }
                // Free slots gather at the end of the row, so its last slot alone tells whether
                // there is room. The first == last test comes before it because an empty row has
                // no last slot to read.
                if (first == last || colIds[last - 1] != freeSlot) {
                    throw detail_::RuntimeError("Failed to find column ID: " + std::to_string(c));
                }
                // Shifts the larger IDs one slot to the right, overwriting the free last slot.
                // Inserting 3 into {1, 4, free, free} gives k = first + 1 and ends as {1, 3, 4,
                // free}. The ranges overlap towards the right, hence move_backward.
                std::move_backward(colIds.begin() + static_cast<std::ptrdiff_t>(k),
                                   colIds.begin() + static_cast<std::ptrdiff_t>(last - 1), idEnd);
                std::move_backward(values.begin() + static_cast<std::ptrdiff_t>(k),
                                   values.begin() + static_cast<std::ptrdiff_t>(last - 1),
                                   values.begin() + static_cast<std::ptrdiff_t>(last));
                colIds[k] = c;
                values[k] = v;
            }
        }
    }

    void addValues(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                   linalg::MatrixView<const T, -1, -1, 1> block) {
        insertValues_(rows, cols, block, [](T& stored, const T& v) { stored += v; });
    }

    void setValues(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                   linalg::MatrixView<const T, -1, -1, 1> block) {
        insertValues_(rows, cols, block, [](T& stored, const T& v) { stored = v; });
    }

    std::size_t numRows() const {
        if (!allocated()) detail_::notAllocated();
        return rowOffsets.size() - 1;
    }

    // Capacity of every row, free slots included.
    void rowSizes(std::span<std::size_t> out) const {
        if (!allocated()) detail_::notAllocated();
        if (out.size() != rowOffsets.size() - 1) {
            throw detail_::RuntimeError("Wrong size of input array");
        }
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = rowOffsets[i + 1] - rowOffsets[i];
    }

    // Column IDs and values of all slots of row i, aliasing the storage.
    std::pair<std::span<const std::size_t>, linalg::MatrixView<T, -1, 1, 1>> row(std::size_t i) {
        // Writing through the returned view changes the matrix. Free slots are part of the result,
        // so callers stop at freeSlot or take the count from rowEntries. The spans hold until the
        // storage is replaced, for example by clear or removeIf.
        if (!allocated()) detail_::notAllocated();
        if (i >= rowOffsets.size() - 1) {
            throw detail_::RuntimeError("Row ID too large: " + std::to_string(i));
        }
        const std::size_t first = rowOffsets[i];
        const std::size_t n = rowOffsets[i + 1] - first;
        return {std::span<const std::size_t>(colIds.data() + first, n), {values.data() + first, n, n, 1}};
    }
    std::pair<std::span<const std::size_t>, linalg::MatrixView<const T, -1, 1, 1>> row(std::size_t i) const {
        // The cast reuses the checks of the non-const overload, which writes nothing; the values
        // are narrowed to const T on return.
        auto [ids, vals] = const_cast<Matrix*>(this)->row(i);
        return {ids, vals};
    }

    // Number of used slots of row i.
    std::size_t rowEntries(std::size_t i) const {
        // Counting can stop at the first free slot because no used slot follows one.
        std::size_t n = rowOffsets[i];
        while (n < rowOffsets[i + 1] && colIds[n] != freeSlot) ++n;
        return n - rowOffsets[i];
    }

    // out += alpha * A * in
    void matMultAdd(linalg::MatrixView<const T, -1, 1, 1> in, linalg::MatrixView<T, -1, 1, 1> out, T alpha) const {
        // With shared memory, a row's result could overwrite input that later rows still have to
        // read.
        if (detail_::overlap(in.data, in.size, out.data, out.size)) {
            throw detail_::RuntimeError("In- and output vectors must not overlap");
        }
        if (numCols != in.size) {
            throw detail_::RuntimeError("Input vector has wrong size: size(in)=" + std::to_string(in.size) +
                                        " !=  numCols=" + std::to_string(numCols));
        }
        if (!allocated()) detail_::notAllocated();
        const std::size_t nRows = rowOffsets.size() - 1;
        if (out.size != nRows) {
            throw detail_::RuntimeError("Output vector has wrong size: size(out)=" + std::to_string(out.size) +
                                        " != numRows=" + std::to_string(nRows));
        }
        // Each row first gathers the input values it needs into this buffer, then forms the dot
        // product over two contiguous ranges.
        std::vector<T> scratch(maxRowLength);
        for (std::size_t i = 0; i < nRows; ++i) {
            std::size_t used = 0;
            for (std::size_t k = rowOffsets[i]; k < rowOffsets[i + 1] && colIds[k] != freeSlot; ++k) {
                scratch[used++] = in.data[colIds[k]];
            }
            T sum = T(0);
            // scratch[k] pairs with the k-th slot of the row because gathering started at the
            // row's first slot and skipped none.
            for (std::size_t k = 0; k < used; ++k) sum = sum + scratch[k] * values[rowOffsets[i] + k];
            out.data[i] = sum * alpha + out.data[i];
        }
    }

    // out += alpha * A^T * in (A^H for complex values with conjugate set)
    void matMultTransAdd(linalg::MatrixView<const T, -1, 1, 1> in, linalg::MatrixView<T, -1, 1, 1> out, T alpha,
                         bool conjugate = false) const {
        if (detail_::overlap(in.data, in.size, out.data, out.size)) {
            throw detail_::RuntimeError("In- and output vectors must not overlap");
        }
        if (numCols != out.size) {
            throw detail_::RuntimeError("Output vector has wrong size: size(out)=" + std::to_string(out.size) +
                                        " !=  numCols=" + std::to_string(numCols));
        }
        if (!allocated()) detail_::notAllocated();
        const std::size_t nRows = rowOffsets.size() - 1;
        if (in.size != nRows) {
            throw detail_::RuntimeError("Input vector has wrong size: size(in)=" + std::to_string(in.size) +
                                        " != numRows=" + std::to_string(nRows));
        }
        for (std::size_t i = 0; i < nRows; ++i) {
            // Row i of A is column i of the transpose, so its entries are scattered into out. With
            // alpha = 2, in[i] = 3 and a stored 5 in column 4, out[4] grows by 30. Conjugation
            // touches the stored values, not alpha or in.
            const T scaled = alpha * in.data[i];
            for (std::size_t k = rowOffsets[i]; k < rowOffsets[i + 1] && colIds[k] != freeSlot; ++k) {
                out.data[colIds[k]] = scaled * detail_::conjugateIf(values[k], conjugate) + out.data[colIds[k]];
            }
        }
    }

    // out[i] = entry (i, i), 0 where the row does not hold column i.
    void getDiagonal(linalg::MatrixView<T, -1, 1, 1> out) const {
        if (!allocated()) detail_::notAllocated();
        const std::size_t nRows = rowOffsets.size() - 1;
        // A longer out is accepted; elements from nRows on are left as they are.
        if (out.size < nRows) {
            throw detail_::RuntimeError("Provided storage too small");
        }
        for (std::size_t i = 0; i < nRows; ++i) {
            auto first = colIds.begin() + static_cast<std::ptrdiff_t>(rowOffsets[i]);
            auto last = colIds.begin() + static_cast<std::ptrdiff_t>(rowOffsets[i + 1]);
            // The diagonal column may be absent, in which case the search ends on a larger ID, a
            // free slot or the end of the row.
            auto it = std::lower_bound(first, last, i);
            out.data[i] = (it != last && *it == i) ? values[static_cast<std::size_t>(it - colIds.begin())] : T(0);
        }
    }

    void clear() {
        numCols = 0;
        maxRowLength = 0;
        // One remaining offset keeps allocated() true, so a cleared matrix behaves as one with
        // zero rows.
        rowOffsets.assign(1, 0);
        // Swapping with a temporary releases the memory, which vector::clear would keep as
        // capacity.
        std::vector<std::size_t>().swap(colIds);
        std::vector<T>().swap(values);
    }

    // C := alpha * A + beta * B over the union of the two patterns; C new or cleared.
    static void add(T alpha, const Matrix& A, T beta, const Matrix& B, Matrix& C) {
        if (!A.allocated() || !B.allocated()) detail_::notAllocated();
        if (A.rowOffsets.size() != B.rowOffsets.size()) {
            throw detail_::RuntimeError("Number of rows are not equal");
        }
        if (A.numCols != B.numCols) {
            throw detail_::RuntimeError("Number of columns are not equal");
        }
        const std::size_t nRows = A.rowOffsets.size() - 1;
        std::vector<std::vector<std::size_t>> merged(nRows);
        std::vector<std::size_t> capacities(nRows);
        for (std::size_t i = 0; i < nRows; ++i) {
            auto [a, av] = A.row(i);
            auto [b, bv] = B.row(i);
            // Free slots take part in the union, which keeps a repeated ID as often as the input
            // with more copies has it. {1, free} and {1, 3} merge to {1, 3, free}, so C gets three
            // slots and spare room survives the merge.
            std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged[i]));
            capacities[i] = merged[i].size();
        }
        C.allocate(capacities, A.numCols);
        std::vector<T> rowValues;
        for (std::size_t i = 0; i < nRows; ++i) {
            rowValues.assign(merged[i].size(), T(0));
            for (std::size_t k = 0; k < merged[i].size(); ++k) {
                T v = T(0);
                // A merged free slot looks up the value of a free slot here, normally 0, or
                // nothing if the operand's row has none.
                if (auto found = A.find_(i, merged[i][k])) v = v + alpha * *found;
                if (auto found = B.find_(i, merged[i][k])) v = v + beta * *found;
                rowValues[k] = v;
            }
            const std::size_t r = i;
            // merged[i] is ascending and exactly as long as the row, so real columns are placed
            // left to right and the free IDs match slots that are still free.
            C.addValues(std::span<const std::size_t>(&r, 1), merged[i],
                        {rowValues.data(), rowValues.size(), 1, rowValues.size()});
        }
    }

    // Walks every slot in storage order, free ones included.
    class EntryIterator {
    public:
        struct Entry {
            std::size_t row;
            std::size_t col;
            // Points into the matrix's values, so it dangles as soon as that vector is
            // reallocated.
            T* value;
        };

        // The slot count is taken once, here; after a change of layout new iterators are needed.
        EntryIterator(Matrix& m, std::size_t position) : matrix_(&m), total_(m.colIds.size()) { seek_(position); }

        // Empty at the end position, so test against endEntries before using the content.
        const std::optional<Entry>& operator*() const { return entry_; }
        const Entry* operator->() const { return &*entry_; }
        EntryIterator& operator++() {
            seek_(position_ + 1);
            return *this;
        }
        // Compares positions alone, which is meaningful for two iterators over the same matrix.
        bool operator==(const EntryIterator& o) const { return position_ == o.position_; }
        std::size_t position() const { return position_; }

    private:
        void seek_(std::size_t position) {
            entry_.reset();
            // Clamping keeps an increment at the end on the end.
            position_ = std::min(position, total_);
            if (position_ == total_) return;
            // The last row whose first slot is at or before the position skips empty rows.
            auto it = std::upper_bound(matrix_->rowOffsets.begin(), matrix_->rowOffsets.end(), position_);
            // With offsets {0, 2, 2, 5} and position 2, upper_bound stops at index 3, giving row 2
            // and not the empty row 1.
            row_ = static_cast<std::size_t>(it - matrix_->rowOffsets.begin()) - 1;
            entry_ = Entry{row_, matrix_->colIds[position_], &matrix_->values[position_]};
        }

        Matrix* matrix_;
        std::size_t position_ = 0;
        std::size_t row_ = 0;
        std::size_t total_;
        std::optional<Entry> entry_;
    };

    EntryIterator beginEntries() { return EntryIterator(*this, 0); }
    EntryIterator endEntries() { return EntryIterator(*this, colIds.size()); }

    // Removes every slot for which pred(row, column ID, value) holds and compacts the
    // storage; returns the number of removed slots.
    std::size_t removeIf(const std::function<bool(std::size_t, std::size_t, T)>& pred) {
        const std::size_t nRows = rowOffsets.size() - 1;
        std::vector<std::size_t> kept(nRows, 0);
        std::vector<std::size_t> newIds;
        std::vector<T> newValues;
        newIds.reserve(colIds.size());
        newValues.reserve(values.size());
        std::size_t removed = 0;
        // Survivors are collected in new arrays while the old ones are read, so an exception from
        // pred leaves the matrix unchanged.
        for (auto it = beginEntries(), end = endEntries(); !(it == end); ++it) {
            // pred also sees free slots, with column freeSlot. Keeping them preserves spare room;
            // dropping them means a later insertion of a new column into that row can throw.
            if (pred(it->row, it->col, *it->value)) {
                ++removed;
                continue;
            }
            ++kept[it->row];
            newIds.push_back(it->col);
            newValues.push_back(*it->value);
        }
        rowOffsets.assign(nRows + 1, 0);
        // Recomputed from the kept counts, since rows can only have become shorter.
        maxRowLength = 0;
        for (std::size_t i = 0; i < nRows; ++i) {
            rowOffsets[i + 1] = rowOffsets[i] + kept[i];
            maxRowLength = std::max(maxRowLength, kept[i]);
        }
        colIds = std::move(newIds);
        values = std::move(newValues);
        return removed;
    }

    // Stored value of (row i, column c), if the row holds c (c = freeSlot finds a free slot).
    std::optional<T> find_(std::size_t i, std::size_t c) const {
        // Returns a copy, so changing the result does not touch the matrix. An empty row gives
        // first == last and therefore nullopt.
        auto first = colIds.begin() + static_cast<std::ptrdiff_t>(rowOffsets[i]);
        auto last = colIds.begin() + static_cast<std::ptrdiff_t>(rowOffsets[i + 1]);
        auto it = std::lower_bound(first, last, c);
        if (it == last || *it != c) return std::nullopt;
        return values[static_cast<std::size_t>(it - colIds.begin())];
    }
};

} // namespace kalvo::sparse::csr
