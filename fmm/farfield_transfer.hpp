#pragma once
#include "bem/laplace_fund_sol.hpp"
#include "fmm/box.hpp"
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

namespace detail_ {

// Calls f(i) for every i in [first, last) on the pool, in about eight chunks
// per worker (serially when the range is short); returns when all ended.
template <class F>
void forLevelChunks(std::uint64_t first, std::uint64_t last, const F& f) {
    if (last <= first) return;
    const std::uint64_t count = last - first;
    if (count < 64) {
        for (std::uint64_t i = first; i < last; ++i) f(i);
        return;
    }
    const std::vector<thread::Range<std::size_t>> chunks = thread::makeChunks(first, last);
    thread::parallelFor(chunks.begin(), chunks.end(), [&f](thread::Range<std::size_t> const& r) {
        for (std::uint64_t i = r.begin; i < r.end; ++i) f(i);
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
    void m2mConversion(TreeT const& tree, std::size_t columns) const;

    // Every box's local expansion receives the multipoles of its V list, in
    // list order; one task per chunk of boxes, each writing only its own boxes.
    template <class TreeT>
    void m2lConversion(TreeT const& tree, geom::BoundingBox<3> box, std::size_t columns,
                       M2LThreads threads = M2LThreads::policy) const;

    // Downward pass: the locals of the parents of levels 1 to L-2 to their
    // active children, over the first `columns` columns.
    template <class TreeT>
    void l2lConversion(TreeT const& tree, std::size_t columns) const;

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
void FarfieldTransfer<LaplaceFundSol<3>>::m2mConversion(TreeT const& tree, std::size_t columns) const {
    using Key = bits::MortonID<unsigned long long>;
    const std::uint64_t L = tree.numLevels;
    if (L < 4) return;
    requireLevelBegins_(tree);
    for (std::uint64_t l = L - 2; l >= 2; --l) {
        (void)degreeRule_(Key(1ull << (3 * l)));
        // Every parent of the level writes only its own multipole: chunks of
        // parents run in parallel without changing any sum.
        detail_::forLevelChunks(tree.levelBegin[l], tree.levelBegin[l + 1], [&](std::uint64_t i) {
            auto const& parent = tree.boxes[i];
            if (parent.isLeaf()) return;
            std::array<ConstCoefficientView, 8> children{};
            bool any = false;
            for (unsigned j = 0; j < 8; ++j) {
                if (!parent.hasChild(j)) continue;
                auto const& child = tree.at(Key::child(parent.key, j));
                if (!(child.flags & kalvo::tree::objectsFlag)) continue;
                children[j] = detail_::firstColumns(child.multipole, columns);
                any = true;
            }
            if (any) m2m_.apply(l, children, detail_::firstColumns(parent.multipole, columns));
        });
    }
}

template <class TreeT>
void FarfieldTransfer<LaplaceFundSol<3>>::m2lConversion(TreeT const& tree, geom::BoundingBox<3> box,
                                                        std::size_t columns, M2LThreads threads) const {
    using BoxT = typename TreeT::box_type;
    double const e = box.maxExtent();
    auto const centre = [&](unsigned long long key) {
        auto const c = bits::MortonKey::center(key);
        return std::array<double, 3>{box.min[0] + e * c[0], box.min[1] + e * c[1], box.min[2] + e * c[2]};
    };
    using It = typename std::vector<BoxT>::const_iterator;
    // One task per chunk of consecutive boxes (a task per box costs more in the
    // pool than most boxes' translations); each box still sums its own V list
    // in list order, so the chunking does not change any result.
    auto const task = [&](thread::Range<It> const& chunk) {
        // RotationM2L rotates its whole output back, so it writes into a zeroed
        // temporary that is added afterwards, never into the live local view.
        std::vector<std::complex<double>> temporary;
        for (It it = chunk.begin; it != chunk.end; ++it) {
            BoxT const& target = *it;
            kalvo::fmm::checkEmptyList();
            auto const& V = target.getV();
            if (V.empty()) continue;
            auto const t = centre(target.key);
            CoefficientView const local = detail_::firstColumns(target.local, columns);
            temporary.resize(local.size);
            for (std::uint64_t const s : V) {
                BoxT const& source = tree.at(s);
                auto const c = centre(s);
                std::fill(temporary.begin(), temporary.end(), std::complex<double>(0.0));
                m2l_.apply(detail_::firstColumns(source.multipole, columns), {c[0] - t[0], c[1] - t[1], c[2] - t[2]},
                           CoefficientView{temporary.data(), temporary.size(), local.rows, local.cols});
                for (std::size_t k = 0; k < local.size; ++k) local.data[k] += temporary[k];
            }
        }
    };
    // About eight chunks per worker, so that boxes with long V lists even out.
    std::vector<thread::Range<It>> chunks;
    const std::size_t count = tree.boxes.size();
    const std::size_t size = std::max<std::size_t>(1, (count + 8 * thread::numThreads() - 1) / (8 * thread::numThreads()));
    for (std::size_t b = 0; b < count; b += size) {
        const auto first = tree.boxes.begin() + static_cast<std::ptrdiff_t>(b);
        chunks.push_back({first, first + static_cast<std::ptrdiff_t>(std::min(size, count - b)), chunks.size()});
    }
    if (threads == M2LThreads::pool)
        thread::internal_::parallelForTP(chunks.begin(), chunks.end(), task);
    else
        thread::parallelFor(chunks.begin(), chunks.end(), task);
}

template <class TreeT>
void FarfieldTransfer<LaplaceFundSol<3>>::l2lConversion(TreeT const& tree, std::size_t columns) const {
    using Key = bits::MortonID<unsigned long long>;
    const std::uint64_t L = tree.numLevels;
    if (L < 3) return;
    requireLevelBegins_(tree);
    for (std::uint64_t l = 1; l + 2 <= L; ++l) {
        (void)degreeRule_(Key(1ull << (3 * (l + 1))));
        // Every child has one parent, so each parent of the level writes only
        // its own children's locals: chunks of parents run in parallel.
        detail_::forLevelChunks(tree.levelBegin[l], tree.levelBegin[l + 1], [&](std::uint64_t i) {
            auto const& parent = tree.boxes[i];
            if (parent.isLeaf() || parent.local.empty()) return;
            std::array<CoefficientView, 8> children{};
            bool any = false;
            for (unsigned j = 0; j < 8; ++j) {
                if (!parent.hasChild(j)) continue;
                auto const& child = tree.at(Key::child(parent.key, j));
                if (!(child.flags & kalvo::tree::activeFlag)) continue;
                children[j] = detail_::firstColumns(child.local, columns);
                any = true;
            }
            if (any) l2l_.apply(l, detail_::firstColumns(parent.local, columns), children);
        });
    }
}

} // namespace kalvo::bem::fmm
