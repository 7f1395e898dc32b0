#pragma once
#include "bem/laplace_fund_sol.hpp"
#include "fmm/box.hpp"
#include "fmm/expansions.hpp"
#include "fmm/orthant.hpp"
#include "fmm/translation.hpp"
#include "foundation/exception.hpp"
#include "foundation/morton_id.hpp"
#include "foundation/parallel_for.hpp"
#include "mesh/bounding_box.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::bem::fmm {

template <class Kernel>
class FarfieldTransfer;

// How the multipole-to-local pass runs: as the execution policy says, or on
// the thread pool whatever the policy (the point evaluation asks for that).
enum class M2LThreads { policy, pool };

// Box indices of the children of a box by child slot.
using ChildIndices = std::array<std::size_t, 8>;
inline constexpr std::size_t noChild = ~std::size_t{0};

namespace detail_ {

// Work of one parent's M2M or L2L translations: measured 4,700 to 16,000 ns
// at degree 8, and up to 50,000 ns on a sphere of 2,048 elements
// (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
inline constexpr thread::ItemCost parentCost{15'000.0};
// Work of one M2L translation of one column, with the box's share of its X
// list: measured 2,000 to 2,600 ns at degree 8 in the solves of 16,000 and
// 2 x 4,000 elements, 5,900 ns in one of 2,048 (bench/calibrate_item_costs.sh,
// Xeon @ 2.0 GHz). The point evaluation rotates its translations exactly
// for each direction, six to eight times the work; its one M2L pass still gets
// the most chunks the pool takes.
inline constexpr double m2lNanoseconds = 2'000.0;

// What the M2L pass runs for a box before its own translations, and its cost.
struct NoPrelude {
    void operator()(std::size_t, std::vector<std::complex<double>>&, std::vector<std::size_t>&) const {}
    thread::ItemCost cost(std::size_t) const { return {0.0}; }
};

// Calls f(i) for every i in [first, last) in chunks (see thread::makeRanges);
// returns when all ended.
template <class F>
void forLevelChunks(std::uint64_t first, std::uint64_t last, const F& f) {
    if (last <= first) return;
    thread::forEachRange(std::size_t{first}, std::size_t{last}, parentCost, [&f](thread::Range<std::size_t> const& r) {
        for (std::uint64_t i = r.begin; i < r.end; ++i) f(i);
    });
}

// For every parent of level l (chunks of parents on the pool) with at least
// one child that carries the flag: f(parent index, the index of each such
// child by child slot, noChild in the other slots).
template <class TreeT, class F>
void forParentsOfLevel(TreeT const& tree, std::uint64_t l, unsigned flag, F const& f) {
    using Key = bits::MortonID<unsigned long long>;
    forLevelChunks(tree.levelBegin[l], tree.levelBegin[l + 1], [&](std::uint64_t i) {
        auto const& parent = tree.boxes[i];
        if (parent.isLeaf()) return;
        ChildIndices slots;
        slots.fill(noChild);
        bool any = false;
        for (unsigned j = 0; j < 8; ++j) {
            if (!parent.hasChild(j)) continue;
            std::size_t const child = tree.index(Key::child(parent.key, j));
            if (!(tree.boxes[child].flags & flag)) continue;
            slots[j] = child;
            any = true;
        }
        if (any) f(static_cast<std::size_t>(i), slots);
    });
}

// The first c columns of a coefficient view (column-major, so contiguous);
// more columns than the view holds are refused instead of read past.
inline CoefficientView firstColumns(linalg::MatrixView<std::complex<double>> v, std::size_t c) {
    if (c > v.cols)
        throw utility::Exception<std::runtime_error>("Coefficient view holds " + std::to_string(v.cols) +
                                                     " columns, " + std::to_string(c) + " requested");
    return {v.data, v.rows * c, v.rows, c};
}

} // namespace detail_

// The translations of the 3-D Laplace kernel with their rotation tables, the
// rule that gives the expansion degree of a box from its Morton key, and the
// three middle passes of an FMM apply over a tree.
template <>
class FarfieldTransfer<LaplaceFundSol<3>> {
public:
    using DegreeRule = std::function<std::uint64_t(bits::MortonID<unsigned long long>)>;

    // scale is the edge of the root cell (largest side of the tree's bounding box).
    FarfieldTransfer(LaplaceFundSol<3> const& kernel, std::uint64_t degree, double scale);
    FarfieldTransfer(FarfieldTransfer const&) = delete;
    FarfieldTransfer& operator=(FarfieldTransfer const&) = delete;

    RotationM2M const& m2m() const { return m2m_; }
    RotationM2L const& m2l() const { return m2l_; }
    RotationL2L const& l2l() const { return l2l_; }
    std::uint64_t degree(bits::MortonID<unsigned long long> key) const { return degreeRule_(key); }
    DegreeRule const& degreeRule() const { return degreeRule_; }

    // Upward pass: the multipoles of the parents of levels L-2 down to 2 from
    // their children that hold objects, over the first `columns` columns.
    template <class TreeT>
    void m2mConversion(TreeT const& tree, Expansions& expansions, std::size_t columns) const;

    // Every box's local expansion receives the multipoles of its V list, in
    // list order; one task per chunk of boxes, each writing only its own boxes.
    template <class TreeT>
    void m2lConversion(TreeT const& tree, Expansions& expansions, geom::BoundingBox<3> box, std::size_t columns,
                       M2LThreads threads = M2LThreads::policy) const {
        m2lConversion(tree, expansions, box, columns, detail_::NoPrelude{}, threads);
    }

    // The same, with prelude(box index, complex scratch, index scratch) run
    // for each box just before its V list in the same task (prelude.cost(box)
    // states its work): a pass that adds to the locals before the M2L, such as
    // the P2L of the X lists, then needs no loop of its own. Chunks of boxes by
    // their work.
    template <class TreeT, class Prelude>
    void m2lConversion(TreeT const& tree, Expansions& expansions, geom::BoundingBox<3> box, std::size_t columns,
                       Prelude const& prelude, M2LThreads threads = M2LThreads::policy) const;

    // Downward pass: the locals of the parents of levels 1 to L-2 to their
    // active children, over the first `columns` columns.
    template <class TreeT>
    void l2lConversion(TreeT const& tree, Expansions& expansions, std::size_t columns) const;

private:
    template <class TreeT>
    static void requireLevelBegins_(TreeT const& tree) {
        if (!tree.hasLevelBegins) throw utility::Exception<std::runtime_error>("Level begins have not been created");
    }

    RotationM2M m2m_;
    RotationM2L m2l_;
    RotationL2L l2l_;
    DegreeRule degreeRule_;
};

template <class TreeT>
void FarfieldTransfer<LaplaceFundSol<3>>::m2mConversion(TreeT const& tree, Expansions& expansions,
                                                        std::size_t columns) const {
    const std::uint64_t L = tree.numLevels;
    if (L < 4) return;
    requireLevelBegins_(tree);
    for (std::uint64_t l = L - 2; l >= 2; --l) {
        // Every parent of the level writes only its own multipole: chunks of
        // parents run in parallel without changing any sum.
        detail_::forParentsOfLevel(tree, l, kalvo::tree::objectsFlag, [&](std::size_t i, ChildIndices const& slots) {
            std::array<ConstCoefficientView, 8> children{};
            for (unsigned j = 0; j < 8; ++j)
                if (slots[j] != noChild) children[j] = detail_::firstColumns(expansions.multipole(slots[j]), columns);
            m2m_.apply(l, children, detail_::firstColumns(expansions.multipole(i), columns));
        });
    }
}

template <class TreeT, class Prelude>
void FarfieldTransfer<LaplaceFundSol<3>>::m2lConversion(TreeT const& tree, Expansions& expansions,
                                                        geom::BoundingBox<3> box, std::size_t columns,
                                                        Prelude const& prelude, M2LThreads threads) const {
    double const e = box.maxExtent();
    auto const centre = [&](unsigned long long key) {
        auto const c = bits::MortonKey::center(key);
        return std::array<double, 3>{box.min[0] + e * c[0], box.min[1] + e * c[1], box.min[2] + e * c[2]};
    };
    // One task per chunk of consecutive boxes (a task per box costs more in the
    // pool than most boxes' translations); each box still sums its own V list
    // in list order, so the chunking does not change any result.
    auto const task = [&](thread::Range<std::size_t> const& chunk) {
        // RotationM2L rotates its whole output back, so it writes into a zeroed
        // temporary that is added afterwards, never into the live local view.
        std::vector<std::complex<double>> temporary, values;
        std::vector<std::size_t> ids;
        for (std::size_t n = chunk.begin; n != chunk.end; ++n) {
            prelude(n, values, ids);
            auto const& target = tree.boxes[n];
            auto const& V = target.getV();
            if (V.empty()) continue;
            auto const t = centre(target.key);
            CoefficientView const local = detail_::firstColumns(expansions.local(n), columns);
            temporary.resize(local.size);
            for (std::uint64_t const s : V) {
                std::size_t const source = tree.index(s);
                auto const c = centre(s);
                std::fill(temporary.begin(), temporary.end(), std::complex<double>(0.0));
                m2l_.apply(detail_::firstColumns(expansions.multipole(source), columns),
                           {c[0] - t[0], c[1] - t[1], c[2] - t[2]},
                           CoefficientView{temporary.data(), temporary.size(), local.rows, local.cols});
                for (std::size_t k = 0; k < local.size; ++k) local.data[k] += temporary[k];
            }
        }
    };
    std::vector<thread::Range<std::size_t>> const chunks =
        thread::makeRangesByCost(std::size_t{0}, tree.boxes.size(), [&](std::size_t n) {
            double const translations = static_cast<double>(tree.boxes[n].getV().size() * columns);
            return thread::ItemCost{detail_::m2lNanoseconds * translations + prelude.cost(n).nanoseconds};
        });
    if (threads == M2LThreads::pool) {
        const thread::loop_timing::Timer timer(chunks.size());
        thread::internal_::parallelForTP(chunks.begin(), chunks.end(), task);
    } else
        thread::forEachRange(chunks, task);
}

template <class TreeT>
void FarfieldTransfer<LaplaceFundSol<3>>::l2lConversion(TreeT const& tree, Expansions& expansions,
                                                        std::size_t columns) const {
    const std::uint64_t L = tree.numLevels;
    if (L < 3) return;
    requireLevelBegins_(tree);
    for (std::uint64_t l = 1; l + 2 <= L; ++l) {
        // Every child has one parent, so each parent of the level writes only
        // its own children's locals: chunks of parents run in parallel.
        detail_::forParentsOfLevel(tree, l, kalvo::tree::activeFlag, [&](std::size_t i, ChildIndices const& slots) {
            if (expansions.local(i).empty()) return;
            std::array<CoefficientView, 8> children{};
            for (unsigned j = 0; j < 8; ++j)
                if (slots[j] != noChild) children[j] = detail_::firstColumns(expansions.local(slots[j]), columns);
            l2l_.apply(l, detail_::firstColumns(expansions.local(i), columns), children);
        });
    }
}

} // namespace kalvo::bem::fmm
