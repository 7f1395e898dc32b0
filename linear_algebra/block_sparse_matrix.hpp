#pragma once
#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/block_pattern.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_matrix_base.hpp"
#include "linear_algebra/par_vec.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kalvo::sparse::cbr {

// One dense block: views into the matrix's lists, owning nothing. Entry (i, j) of
// `matrix` belongs to row ID rowIds[i] and column ID colIds[j].
struct Block {
    std::span<const std::size_t> rowIds;
    std::span<const std::size_t> colIds;
    linalg::MatrixView<double, -1, -1, 1> matrix;
};

// Block-sparse distributed matrix (the near field of the multipole operators):
// one zero-initialised dense column-major block per pattern entry, all values in
// one contiguous array, filled concurrently by compare-and-swap additions.
template <class T = double>
class ParMatrix : public ParMatrixBase<T> {
    static_assert(std::is_same_v<T, double>, "block products run on real BLAS");

public:
    using Base = ParMatrixBase<T>;

    utility::Lists<std::size_t> rowIds;
    utility::Lists<std::size_t> colIds;
    // Uninitialised on resize: allocate() zeroes it on the pool.
    utility::Lists<T, utility::UninitialisedAllocator<T>> values;
    std::vector<Block> blocks;

    ParMatrix(Communicator comm, std::size_t localRows, std::size_t localCols) : Base(comm, localRows, localCols) {}
    // The block views point into the lists; a copy would point into the original.
    ParMatrix(const ParMatrix&) = delete;
    ParMatrix& operator=(const ParMatrix&) = delete;
    ~ParMatrix() override = default;

    void allocate(const BlockPattern& pattern) {
        std::vector<std::size_t> rowSizes, colSizes, valueSizes;
        rowSizes.reserve(pattern.size());
        colSizes.reserve(pattern.size());
        valueSizes.reserve(pattern.size());
        for (const auto& e : pattern) {
            rowSizes.push_back(e.rows.size());
            colSizes.push_back(e.cols.size());
            valueSizes.push_back(e.rows.size() * e.cols.size());
        }
        rowIds.clear();
        colIds.clear();
        values.clear();
        rowIds.resize(rowSizes);
        colIds.resize(colSizes);
        // The (near-field sized) values are zeroed in chunks on the pool: their
        // first touch, page faults included, is then shared by the workers.
        values.resize(valueSizes);
        zeroValues_();
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            std::copy(pattern[k].rows.begin(), pattern[k].rows.end(), rowIds.row(k).begin());
            std::copy(pattern[k].cols.begin(), pattern[k].cols.end(), colIds.row(k).begin());
        }

        const std::size_t rowBegin = this->firstOwnedRow(), rowEnd = rowBegin + this->ownedRowCount();
        const std::size_t colBegin = this->firstOwnedCol(), colEnd = colBegin + this->ownedColCount();
        std::vector<std::size_t> otherRows, otherCols;
        for (std::size_t g : rowIds.values)
            if (g < rowBegin || g >= rowEnd) otherRows.push_back(g);
        for (std::size_t g : colIds.values)
            if (g < colBegin || g >= colEnd) otherCols.push_back(g);
        for (auto* list : {&otherRows, &otherCols}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        this->setNonLocal_(otherRows, otherCols);

        blocks.clear();
        blocks.reserve(pattern.size());
        rowIndex_.clear();
        rowIndex_.reserve(rowIds.values.size());
        maxRows_ = 0;
        maxCols_ = 0;
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            const std::size_t r = rowSizes[k], c = colSizes[k];
            blocks.push_back(Block{rowIds.row(k), colIds.row(k), {values.row(k).data(), r * c, r, c}});
            for (std::size_t g : rowIds.row(k)) rowIndex_.emplace_back(g, k);
            maxRows_ = std::max(maxRows_, r);
            maxCols_ = std::max(maxCols_, c);
        }
        // Ordered by row ID, then block: the blocks holding a row in ascending order.
        std::sort(rowIndex_.begin(), rowIndex_.end());
        rowGroups_ = disjointGroups_(rowIds);
        colGroups_ = disjointGroups_(colIds);
    }

    // Adds block(i, j) to the stored entry of (rows[i], cols[j]) in the one block that
    // holds all given rows (the columns decide between several). Safe to call
    // concurrently: every entry changes by one compare-and-swap addition.
    void addBlock(std::span<const std::size_t> rows, std::span<const std::size_t> cols,
                  linalg::MatrixView<const T, -1, -1, 1> block) {
        thread_local std::vector<std::size_t> wanted;
        thread_local std::vector<std::size_t> candidates;
        thread_local std::vector<std::size_t> colPositions;
        sortedUnique_(rows, wanted);
        candidates.clear();
        if (!wanted.empty()) {
            // Every block holding all given rows holds the first one.
            auto range = std::equal_range(rowIndex_.begin(), rowIndex_.end(), std::make_pair(wanted.front(), std::size_t{0}),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = range.first; it != range.second; ++it) {
                const Block& b = blocks[it->second];
                if (std::includes(b.rowIds.begin(), b.rowIds.end(), wanted.begin(), wanted.end())) {
                    candidates.push_back(it->second);
                }
            }
        }
        if (candidates.empty()) {
            throw utility::Exception<std::runtime_error>("Failed to find rows that match");
        }
        std::size_t chosen = candidates.front();
        if (candidates.size() > 1) {
            sortedUnique_(cols, wanted);
            bool found = false;
            for (std::size_t k : candidates) {
                const Block& b = blocks[k];
                if (!wanted.empty() && std::includes(b.colIds.begin(), b.colIds.end(), wanted.begin(), wanted.end())) {
                    chosen = k;
                    found = true;
                    break;
                }
            }
            if (!found) {
                throw utility::Exception<std::runtime_error>("Failed to find block");
            }
        }

        const Block& b = blocks[chosen];
        colPositions.resize(cols.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto pr = std::lower_bound(b.rowIds.begin(), b.rowIds.end(), rows[i]);
            if (pr == b.rowIds.end() || *pr != rows[i]) {
                throw utility::Exception<std::runtime_error>("Failed to find row ID");
            }
            const std::size_t p = static_cast<std::size_t>(pr - b.rowIds.begin());
            for (std::size_t j = 0; j < cols.size(); ++j) {
                // Column positions are looked up with the first row and reused.
                if (i == 0) {
                    auto pc = std::lower_bound(b.colIds.begin(), b.colIds.end(), cols[j]);
                    if (pc == b.colIds.end() || *pc != cols[j]) {
                        throw utility::Exception<std::runtime_error>("Failed to find col ID");
                    }
                    colPositions[j] = static_cast<std::size_t>(pc - b.colIds.begin());
                }
                detail_::atomicAdd(b.matrix.data[p + colPositions[j] * b.matrix.rows], block.data[i + j * block.rows]);
            }
        }
    }

    // y += alpha * A * x, one matrix-vector product per block.
    void multAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override { product_(x, y, alpha, false); }
    // y += alpha * A^T * x
    void multTransAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override { product_(x, y, alpha, true); }
    void multHermAdd(ParVec<T>& x, ParVec<T>& y, T alpha) const override { product_(x, y, alpha, true); }

    // Sum over the blocks of their entries whose row ID equals their column ID.
    void getDiagonal(linalg::MatrixView<T, -1, 1, 1> d) const override {
        if (d.size != this->ownedRowCount()) {
            throw utility::Exception<std::runtime_error>("Sizes don't match");
        }
        std::fill(d.data, d.data + d.size, T(0));
        ParVec<T> diagonal(this->rowPartition.comm, d);
        diagonal.ghosts.reserve(this->nonLocalRows);
        for (const Block& b : blocks) {
            for (std::size_t p = 0; p < b.rowIds.size(); ++p) {
                const std::size_t g = b.rowIds[p];
                auto it = std::lower_bound(b.colIds.begin(), b.colIds.end(), g);
                if (it != b.colIds.end() && *it == g) {
                    diagonal.addValue(g, b.matrix(p, static_cast<std::size_t>(it - b.colIds.begin())));
                }
            }
        }
    }

private:
    // Work of zeroing one value the first time, its page touched then:
    // measured 7.5 to 10.2 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    static constexpr thread::ItemCost zeroCost{8.0};
    // Work of one entry of a block in a product: measured 1.9 to 2.7 ns on
    // near-field blocks of leaves of 60 elements (bench/calibrate_item_costs.sh,
    // Xeon @ 2.0 GHz).
    static constexpr double entryNanoseconds = 2.5;

    // The work of the products of blocks first..last-1.
    thread::ItemCost productCost_(std::size_t first, std::size_t last) const {
        std::size_t entries = 0;
        for (std::size_t k = first; k < last; ++k) entries += blocks[k].matrix.size;
        return {entryNanoseconds * static_cast<double>(entries)};
    }

    void zeroValues_() {
        std::vector<T, utility::UninitialisedAllocator<T>>& all = values.values;
        thread::forEachRange(std::size_t{0}, all.size(), zeroCost, [&all](const thread::Range<std::size_t>& c) {
            std::fill(all.begin() + static_cast<std::ptrdiff_t>(c.begin), all.begin() + static_cast<std::ptrdiff_t>(c.end), T(0));
        });
    }

    static void sortedUnique_(std::span<const std::size_t> ids, std::vector<std::size_t>& out) {
        out.assign(ids.begin(), ids.end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    // Where runs of consecutive blocks begin such that every ID of the lists
    // lies in the blocks of one run only (the first entry 0, the last the
    // block count). The near field keeps the blocks of one target leaf
    // together, and distinct leaves hold distinct DOFs of a density: each run
    // then adds to its own entries of the product.
    static std::vector<std::size_t> disjointGroups_(const utility::Lists<std::size_t>& ids) {
        const std::size_t n = ids.numRows();
        std::vector<std::size_t> cuts{0};
        if (n == 0) return cuts;
        const std::size_t span = ids.values.empty() ? 0 : *std::max_element(ids.values.begin(), ids.values.end()) + 1;
        std::vector<std::size_t> lastBlock(span, 0);
        for (std::size_t k = 0; k < n; ++k)
            for (const std::size_t g : ids.row(k)) lastBlock[g] = k;
        std::size_t reach = 0; // the last block holding an ID of the blocks so far
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0 && reach < k) cuts.push_back(k);
            for (const std::size_t g : ids.row(k)) reach = std::max(reach, lastBlock[g]);
        }
        cuts.push_back(n);
        return cuts;
    }

    // Runs of blocks whose output entries no other run touches, gathered into
    // chunks of about equal work (the blocks' entries); empty when the blocks
    // do not fall into such runs (or rows live on other processes).
    std::vector<thread::Range<std::size_t>> disjointChunks_(bool transposed) const {
        const std::vector<std::size_t>& cuts = transposed ? colGroups_ : rowGroups_;
        std::vector<thread::Range<std::size_t>> chunks;
        const bool local = (transposed ? this->nonLocalCols : this->nonLocalRows).empty();
        if (!local || cuts.size() < 3) return chunks;
        const auto groups = thread::makeRangesByCost(std::size_t{0}, cuts.size() - 1,
                                                     [&](std::size_t g) { return productCost_(cuts[g], cuts[g + 1]); });
        for (const thread::Range<std::size_t>& r : groups) chunks.push_back({cuts[r.begin], cuts[r.end], r.index});
        return chunks;
    }

    void product_(ParVec<T>& x, ParVec<T>& y, T alpha, bool transposed) const {
        // Runs of blocks with outputs of their own: each chunk of runs adds its
        // blocks' products to y itself, in block order, so every entry of y
        // still receives its additions in block order, whatever the workers.
        if (const std::vector<thread::Range<std::size_t>> chunks = disjointChunks_(transposed); !chunks.empty()) {
            thread::forEachRange(chunks, [&](const thread::Range<std::size_t>& chunk) {
                thread_local std::vector<T> inBuffer, outBuffer;
                const std::size_t longest = std::max(maxRows_, maxCols_);
                if (inBuffer.size() < longest) inBuffer.resize(longest);
                if (outBuffer.size() < longest) outBuffer.resize(longest);
                for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
                    const Block& b = blocks[k];
                    const std::span<const std::size_t> inIds = transposed ? b.rowIds : b.colIds;
                    const std::span<const std::size_t> outIds = transposed ? b.colIds : b.rowIds;
                    linalg::MatrixView<T, -1, 1, 1> in{inBuffer.data(), inIds.size(), inIds.size(), 1};
                    linalg::MatrixView<T, -1, 1, 1> out{outBuffer.data(), outIds.size(), outIds.size(), 1};
                    std::fill(out.data, out.data + out.size, T(0));
                    x.getValues(inIds, in);
                    linalg::gemv(b.matrix, in, out, transposed ? linalg::Op::Trans : linalg::Op::NoTrans, alpha, 1.0);
                    y.addValues(outIds, {out.data, out.size, out.size, 1});
                }
            });
            return;
        }
        // The blocks' products run in parallel, each into its own slice of one
        // buffer; they are added to y afterwards in block order, as blocks share
        // rows and the order of the additions must not depend on the workers.
        const utility::Lists<std::size_t>& outIds = transposed ? colIds : rowIds;
        std::vector<T> products(outIds.values.size(), T(0));
        const auto product = [&](const thread::Range<std::size_t>& chunk) {
            // Input scratch sized by the largest block, kept per thread so that
            // repeated products (every solver step) allocate little.
            thread_local std::vector<T> inBuffer;
            if (inBuffer.size() < std::max(maxRows_, maxCols_)) inBuffer.resize(std::max(maxRows_, maxCols_));
            for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
                const Block& b = blocks[k];
                const std::size_t r = b.rowIds.size(), c = b.colIds.size();
                T* out = products.data() + outIds.offsets[k];
                if (!transposed) {
                    linalg::MatrixView<T, -1, 1, 1> colView{inBuffer.data(), c, c, 1};
                    x.getValues(b.colIds, colView);
                    linalg::gemv(b.matrix, colView, linalg::MatrixView<T, -1, 1, 1>{out, r, r, 1},
                                 linalg::Op::NoTrans, alpha, 1.0);
                } else {
                    linalg::MatrixView<T, -1, 1, 1> rowView{inBuffer.data(), r, r, 1};
                    x.getValues(b.rowIds, rowView);
                    linalg::gemv(b.matrix, rowView, linalg::MatrixView<T, -1, 1, 1>{out, c, c, 1},
                                 linalg::Op::Trans, alpha, 1.0);
                }
            }
        };
        thread::forEachRange(
            thread::makeRangesByCost(std::size_t{0}, blocks.size(), [&](std::size_t k) { return productCost_(k, k + 1); }),
            product);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const std::span<const std::size_t> ids = transposed ? blocks[k].colIds : blocks[k].rowIds;
            y.addValues(ids, {products.data() + outIds.offsets[k], ids.size(), ids.size(), 1});
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>> rowIndex_; // (row ID, block), sorted
    std::vector<std::size_t> rowGroups_{0};                      // see disjointGroups_
    std::vector<std::size_t> colGroups_{0};
    std::size_t maxRows_ = 0;
    std::size_t maxCols_ = 0;
};

} // namespace kalvo::sparse::cbr
