#pragma once
#include "fmm/orthant.hpp"
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/block_pattern.hpp"
#include "linear_algebra/block_sparse_matrix.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::fmm {

// DOF counts of one (row box, column box) pair, per operator: the row box's DOFs
// in the operator's row space and the column box's DOFs in its column space.
template <std::size_t N>
struct BoxPairDofs {
    std::array<std::uint64_t, N> rows{};
    std::array<std::uint64_t, N> columns{};
};

template <std::size_t N, int Variant>
class NearfieldAssembler;

// Fills the N near-field matrices of an operator (one dense block per leaf with a
// U list: rows its DOFs, columns those of all its U boxes) from two callables:
//   count(rowKey, columnKey) -> BoxPairDofs<N>
//   integrate(rowKey, columnKey, blocks, rowIds, columnIds, idsOnly)
// which writes the DOF IDs of the two boxes into rowIds[j] and columnIds[j]
// and, unless idsOnly, integrates the box-pair blocks[j] (zeroed on entry).
//
// A pair of distinct boxes of a symmetric operator is integrated once, from the
// box with the smaller key, and its transposed block is added for the other
// box, provided each box is in the other's U list and the U box is not a halo
// box; every other pair is integrated from its row box. A key that occurs twice
// in one U list is taken once.
template <std::size_t N>
class NearfieldAssembler<N, 0> {
public:
    using Matrix = sparse::cbr::ParMatrix<double>;
    using Matrices = std::array<std::unique_ptr<Matrix>, N>;
    using Blocks = std::array<linalg::MatrixView<double, -1, -1, 1>, N>;
    using Ids = std::array<std::span<std::size_t>, N>;

    // Sizing, patterns and allocation on the calling thread, then one task per
    // box with a U list under the execution policy (0 in tree order, 1 refused,
    // 2 on the pool). A failing task leaves the matrices partly filled; the
    // failure is rethrown once every task has ended.
    template <class TreeT, class Count, class Integrate>
    static void apply(const TreeT& tree, const Count& count, const Integrate& integrate, Matrices& matrices,
                      std::array<bool, N> symmetric) {
        for (std::size_t j = 0; j < N; ++j)
            if (!matrices[j])
                throw utility::Exception<std::runtime_error>("NearfieldAssembler: near-field matrix " +
                                                             std::to_string(j) + " has not been created");

        // Boxes with a U list, in tree order, and each one's U list without repeats.
        std::vector<std::size_t> owners;
        std::vector<std::vector<std::uint64_t>> lists;
        for (std::size_t i = 0; i < tree.boxes.size(); ++i) {
            const auto& U = tree.boxes[i].getU();
            if (U.empty()) continue;
            owners.push_back(i);
            std::vector<std::uint64_t> keys;
            keys.reserve(U.size());
            for (const std::uint64_t f : U)
                if (std::find(keys.begin(), keys.end(), f) == keys.end()) keys.push_back(f);
            lists.push_back(std::move(keys));
        }

        // 1. Sizing: the largest row-box and column-box DOF counts per operator.
        std::vector<std::size_t> maxRows(N, 0), maxColumns(N, 0);
        for (std::size_t b = 0; b < owners.size(); ++b) {
            const std::uint64_t kc = tree.boxes[owners[b]].key.id();
            for (const std::uint64_t f : lists[b]) {
                const BoxPairDofs<N> d = count(kc, f);
                for (std::size_t j = 0; j < N; ++j) {
                    maxRows[j] = std::max<std::size_t>(maxRows[j], d.rows[j]);
                    maxColumns[j] = std::max<std::size_t>(maxColumns[j], d.columns[j]);
                }
            }
        }

        // 2. Patterns from the DOF IDs of every pair, then allocation.
        {
            std::array<sparse::cbr::BlockPattern, N> patterns;
            utility::Lists<std::size_t> rowBuffer(maxRows), columnBuffer(maxColumns);
            for (std::size_t b = 0; b < owners.size(); ++b) {
                const std::uint64_t kc = tree.boxes[owners[b]].key.id();
                for (const std::uint64_t f : lists[b]) {
                    const BoxPairDofs<N> d = checkedCount_(count, kc, f, maxRows, maxColumns);
                    Ids rows, columns;
                    for (std::size_t j = 0; j < N; ++j) {
                        rows[j] = rowBuffer.row(j).first(d.rows[j]);
                        columns[j] = columnBuffer.row(j).first(d.columns[j]);
                    }
                    integrate(kc, f, Blocks{}, rows, columns, true);
                    for (std::size_t j = 0; j < N; ++j) patterns[j].insert(kc, rows[j], columns[j]);
                }
            }
            for (std::size_t j = 0; j < N; ++j) matrices[j]->allocate(patterns[j]);
        }

        // 3. Assembly, one task per box.
        bool allSymmetric = true, anySymmetric = false;
        for (const bool s : symmetric) {
            allSymmetric = allSymmetric && s;
            anySymmetric = anySymmetric || s;
        }
        std::vector<std::size_t> blockSizes(N);
        for (std::size_t j = 0; j < N; ++j) blockSizes[j] = maxRows[j] * maxColumns[j];

        std::vector<std::size_t> tasks(owners.size());
        for (std::size_t b = 0; b < tasks.size(); ++b) tasks[b] = b;
        const auto boxTask = [&](std::size_t b) {
            const std::uint64_t kc = tree.boxes[owners[b]].key.id();
            utility::Lists<double> blockBuffer(blockSizes);
            utility::Lists<std::size_t> rowBuffer(maxRows), columnBuffer(maxColumns);
            std::vector<double> transposed;
            for (const std::uint64_t f : lists[b]) {
                const bool halo = (tree.at(f).flags & tree::haloFlag) != 0;
                // Integrated from the smaller key and added transposed to the other box.
                const bool mirrored = !halo && f != kc && mutual_(tree, kc, f);
                if (allSymmetric && mirrored && f < kc) continue;
                std::fill(blockBuffer.values.begin(), blockBuffer.values.end(), 0.0);
                const BoxPairDofs<N> d = checkedCount_(count, kc, f, maxRows, maxColumns);
                Blocks blocks;
                Ids rows, columns;
                for (std::size_t j = 0; j < N; ++j) {
                    const std::size_t r = d.rows[j], s = d.columns[j];
                    blocks[j] = linalg::MatrixView<double, -1, -1, 1>{blockBuffer.row(j).data(), r * s, r, s};
                    rows[j] = rowBuffer.row(j).first(r);
                    columns[j] = columnBuffer.row(j).first(s);
                }
                integrate(kc, f, blocks, rows, columns, false);
                for (std::size_t j = 0; j < N; ++j) {
                    if (symmetric[j] && mirrored && f < kc) continue;
                    add_(*matrices[j], rows[j], columns[j], blocks[j].data);
                }
                if (mirrored && kc < f && anySymmetric) {
                    std::size_t largest = 0;
                    for (std::size_t j = 0; j < N; ++j) largest = std::max(largest, blocks[j].size);
                    transposed.resize(largest);
                    for (std::size_t j = 0; j < N; ++j) {
                        if (!symmetric[j]) continue;
                        const std::size_t r = blocks[j].rows, s = blocks[j].cols;
                        for (std::size_t c = 0; c < s; ++c)
                            for (std::size_t i = 0; i < r; ++i) transposed[c + i * s] = blocks[j].data[i + c * r];
                        add_(*matrices[j], columns[j], rows[j], transposed.data());
                    }
                }
            }
        };

        thread::parallelFor(tasks.begin(), tasks.end(), boxTask);
    }

private:
    // The counts of a pair, refused when they exceed the sizes found in the
    // sizing phase (the buffers are sized by them).
    template <class Count>
    static BoxPairDofs<N> checkedCount_(const Count& count, std::uint64_t kc, std::uint64_t f,
                                        const std::vector<std::size_t>& maxRows,
                                        const std::vector<std::size_t>& maxColumns) {
        const BoxPairDofs<N> d = count(kc, f);
        for (std::size_t j = 0; j < N; ++j)
            if (d.rows[j] > maxRows[j] || d.columns[j] > maxColumns[j])
                throw std::out_of_range("Access beyond storage");
        return d;
    }

    // Each box is in the other's U list.
    template <class TreeT>
    static bool mutual_(const TreeT& tree, std::uint64_t kc, std::uint64_t f) {
        const auto& other = tree.at(f).getU();
        return std::find(other.begin(), other.end(), kc) != other.end();
    }

    // An r x s block (column-major) at (rows, columns); empty blocks add nothing.
    static void add_(Matrix& matrix, std::span<const std::size_t> rows, std::span<const std::size_t> columns,
                     const double* values) {
        if (rows.empty() || columns.empty()) return;
        matrix.addBlock(rows, columns,
                        linalg::MatrixView<const double, -1, -1, 1>{values, rows.size() * columns.size(), rows.size(),
                                                                    columns.size()});
    }
};

} // namespace kalvo::fmm
