#pragma once
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bem/leaf_dofs.hpp"
#include "bem/list_box_map.hpp"
#include "fmm/box.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/orthant.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"

// The two leaf passes of an FMM apply: P2M (with the P2L of the X lists) turns
// the values of each leaf into expansions, L2P (with the M2P of the W lists)
// evaluates expansions at the leaf's degrees of freedom. The three passes in
// between are members of FarfieldTransfer.
//
// A leaf's degrees of freedom come from the leaf-DOF map through an overload
//   gatherLeafDofIds(grid, listBoxes, dofMap, leafKey, std::vector<std::size_t>& ids)
// found next to the map's type: their global indices, element by element in
// the leaf's own order, which is the column order of the leaf operators.
namespace kalvo::bem::fmm {

namespace detail_ {

template <class T>
linalg::VectorView<T> coefficientColumn(linalg::MatrixView<T> v, std::size_t j) {
    if (j >= v.cols)
        throw utility::Exception<std::runtime_error>("Coefficient view holds " + std::to_string(v.cols) +
                                                     " columns, column " + std::to_string(j) + " requested");
    return {v.data + j * v.rows, v.rows, v.rows, 1};
}

// Work of one leaf operator's product per column (degree of freedom): the
// P2M and L2P passes measured 200 to 430 ns (bench/calibrate_item_costs.sh,
// Xeon @ 2.0 GHz; degree 8, leaves of 60 elements).
inline constexpr double leafColumnNanoseconds = 350.0;

// The product of a leaf operator with one coefficient column, added into the
// column (P2M and P2L).
inline void addLeafProduct(const LeafOperator& P, const std::vector<std::complex<double>>& values,
                           linalg::MatrixView<std::complex<double>> target, std::size_t b, std::size_t c) {
    for (std::size_t j = b; j < b + c; ++j)
        linalg::gemv(P.view(), linalg::vectorView<const std::complex<double>>(values.data(), values.size()),
                     coefficientColumn(target, j), linalg::Op::NoTrans, 1.0, 1.0);
}

} // namespace detail_

// The global DOFs of a leaf of a space's leaf-DOF map: their count, then the
// numbers, element by element over the leaf's element range.
template <class GridT>
void gatherLeafDofIds(const GridT&, const ListBoxMap& listBoxes, const LeafDofs& dofs, std::uint64_t leaf,
                      std::vector<std::size_t>& ids) {
    const ListBoxRange elements = LeafElements::find(listBoxes, leaf);
    // Kept per thread: this runs for every leaf of every apply.
    thread_local std::vector<std::uint64_t> numbers;
    numbers.resize(countDofs(dofs, elements));
    gatherDofs(dofs, elements, numbers);
    ids.assign(numbers.begin(), numbers.end());
}

// The input values of a leaf: its global DOF indices into ids and x at those
// indices, as complex numbers with imaginary part 0, into values.
template <class GridT, class DofMapT>
void leafMultipoleSource(const GridT& grid, const ListBoxMap& listBoxes, const DofMapT& dofs, std::uint64_t leaf,
                         const sparse::ParVec<double>& x, std::vector<std::size_t>& ids,
                         std::vector<std::complex<double>>& values) {
    gatherLeafDofIds(grid, listBoxes, dofs, leaf, ids);
    values.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) values[k] = std::complex<double>(x.getValue(ids[k]), 0.0);
}

// a += P^H (weighted coefficient column): the m > 0 terms doubled (so the real
// part of the half sum is the full sum over m = -n..n) and the kernel factor
// 1/(4 pi) that the translations leave out.
void localToElement(const LeafOperator& P, ConstCoefficientView coefficients, std::span<std::complex<double>> a);

// P2M into column b..b+c-1 of every leaf's multipole holding objects; chunks
// of leaves by their operators' columns.
template <class TreeT, class GridT, class DofMapT>
void p2mLeaves(const LeafOperatorTables& tables, const TreeT& tree, Expansions& expansions, const GridT& grid,
               const ListBoxMap& listBoxes, const DofMapT& dofs, std::size_t b, std::size_t c,
               const sparse::ParVec<double>& x) {
    // Every leaf writes only its own multipole, so the chunks run in parallel
    // without changing any sum.
    const std::vector<std::size_t>& leaves = tree.nonHaloLeafList();
    const auto cost = [&](std::size_t n) {
        const auto& leaf = tree.boxes[leaves[n]];
        if (!(leaf.flags & kalvo::tree::objectsFlag)) return thread::ItemCost{0.0};
        return thread::ItemCost{detail_::leafColumnNanoseconds * static_cast<double>(c) *
                                static_cast<double>(tables.regular(leaf.key).cols)};
    };
    thread::forEachRange(thread::makeRangesByCost(std::size_t{0}, leaves.size(), cost),
                         [&](const thread::Range<std::size_t>& r) {
                             std::vector<std::complex<double>> values;
                             std::vector<std::size_t> ids;
                             values.reserve(tables.maxColumns());
                             ids.reserve(tables.maxColumns());
                             for (std::size_t n = r.begin; n < r.end; ++n) {
                                 const auto& leaf = tree.boxes[leaves[n]];
                                 if (!(leaf.flags & kalvo::tree::objectsFlag)) continue;
                                 leafMultipoleSource(grid, listBoxes, dofs, leaf.key, x, ids, values);
                                 detail_::addLeafProduct(tables.regular(leaf.key), values,
                                                         expansions.multipole(leaves[n]), b, c);
                             }
                         });
}

// P2L of the X-list leaves of box n into column b..b+c-1 of its local
// expansion, in list order; values and ids are scratch.
template <class TreeT, class GridT, class DofMapT>
void p2lOfBox(const LeafOperatorTables& tables, const TreeT& tree, Expansions& expansions, const GridT& grid,
              const ListBoxMap& listBoxes, const DofMapT& dofs, std::size_t b, std::size_t c,
              const sparse::ParVec<double>& x, std::size_t n, std::vector<std::complex<double>>& values,
              std::vector<std::size_t>& ids) {
    const auto& box = tree.boxes[n];
    for (const std::uint64_t e : box.getX()) {
        leafMultipoleSource(grid, listBoxes, dofs, e, x, ids, values);
        detail_::addLeafProduct(tables.singular(e, box.key), values, expansions.local(n), b, c);
    }
}

// Work of p2lOfBox for box n: its X leaves at the tables' widest
// operator (cheap to state, as it is asked for every box of every apply).
template <class TreeT>
thread::ItemCost p2lCost(const LeafOperatorTables& tables, const TreeT& tree, std::size_t c, std::size_t n) {
    return {detail_::leafColumnNanoseconds * static_cast<double>(c) * static_cast<double>(tables.maxColumns()) *
            static_cast<double>(tree.boxes[n].getX().size())};
}

// P2M into column b..b+c-1 of every leaf's multipole holding objects, then
// P2L of every X-list leaf into the local expansion of the box naming it.
template <class TreeT, class GridT, class DofMapT>
void p2m(const LeafOperatorTables& tables, const TreeT& tree, Expansions& expansions, const GridT& grid,
         const ListBoxMap& listBoxes, const DofMapT& dofs, std::size_t b, std::size_t c,
         const sparse::ParVec<double>& x) {
    p2mLeaves(tables, tree, expansions, grid, listBoxes, dofs, b, c, x);
    // Every box writes only its own local expansion.
    thread::forEachRange(
        thread::makeRangesByCost(std::size_t{0}, tree.boxes.size(),
                                 [&](std::size_t n) { return p2lCost(tables, tree, c, n); }),
        [&](const thread::Range<std::size_t>& r) {
            std::vector<std::complex<double>> values;
            std::vector<std::size_t> ids;
            for (std::size_t n = r.begin; n < r.end; ++n)
                p2lOfBox(tables, tree, expansions, grid, listBoxes, dofs, b, c, x, n, values, ids);
        });
}

// L2P of every active non-halo leaf, plus the M2P of the boxes of its W list,
// from column b..b+c-1; y[i] += alpha * (real part), added in leaf order.
template <class TreeT, class GridT, class DofMapT>
void l2p(const LeafOperatorTables& tables, const TreeT& tree, const Expansions& expansions, const GridT& grid,
         const ListBoxMap& listBoxes, const DofMapT& dofs, std::size_t b, std::size_t c, double alpha,
         sparse::ParVec<double>& y) {
    // The leaves' values are computed in parallel, chunk by chunk, and added to
    // y afterwards in leaf order: leaves may share DOFs, and the order of the
    // additions must not depend on the number of workers.
    struct ChunkValues {
        std::vector<std::size_t> ids;
        std::vector<double> values;
    };
    const std::vector<std::size_t>& leaves = tree.nonHaloLeafList();
    // Chunks by the leaves' work: the regular operator and those of the W list.
    const auto cost = [&](std::size_t n) {
        const auto& leaf = tree.boxes[leaves[n]];
        if (!(leaf.flags & kalvo::tree::activeFlag)) return thread::ItemCost{0.0};
        const double columns = static_cast<double>(tables.regular(leaf.key).cols);
        return thread::ItemCost{detail_::leafColumnNanoseconds * static_cast<double>(c) * columns *
                                static_cast<double>(1 + leaf.getW().size())};
    };
    const std::vector<thread::Range<std::size_t>> ranges =
        thread::makeRangesByCost(std::size_t{0}, leaves.size(), cost);
    std::vector<ChunkValues> results(ranges.size()); // one slot per chunk
    thread::forEachRange(ranges, [&](const thread::Range<std::size_t>& r) {
        ChunkValues& out = results[r.index];
        std::vector<std::complex<double>> accumulator;
        std::vector<std::size_t> ids;
        accumulator.reserve(tables.maxColumns());
        ids.reserve(tables.maxColumns());
        for (std::size_t n = r.begin; n < r.end; ++n) {
            const auto& leaf = tree.boxes[leaves[n]];
            if (!(leaf.flags & kalvo::tree::activeFlag)) continue;
            const LeafOperator& P = tables.regular(leaf.key);
            for (std::size_t j = b; j < b + c; ++j) {
                accumulator.assign(P.cols, std::complex<double>(0.0));
                localToElement(P, detail_::coefficientColumn(expansions.local(leaves[n]), j), accumulator);
                for (const std::uint64_t w : leaf.getW())
                    localToElement(tables.singular(leaf.key, w),
                                   detail_::coefficientColumn(expansions.multipole(tree.index(w)), j), accumulator);
                gatherLeafDofIds(grid, listBoxes, dofs, leaf.key, ids);
                if (ids.size() != accumulator.size()) throw std::runtime_error("Sizes don't match");
                for (std::size_t k = 0; k < ids.size(); ++k) {
                    out.ids.push_back(ids[k]);
                    out.values.push_back(alpha * accumulator[k].real());
                }
            }
        }
    });
    for (const ChunkValues& out : results)
        for (std::size_t k = 0; k < out.ids.size(); ++k) y.addValue(out.ids[k], out.values[k]);
}

} // namespace kalvo::bem::fmm
