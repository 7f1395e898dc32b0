#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fmm/box.hpp"
#include "fmm/orthant.hpp"
#include "fmm/solid_harmonics.hpp"
#include "foundation/exception.hpp"
#include "foundation/morton_id.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/bounding_box.hpp"

// The dense matrices that couple a leaf's degrees of freedom to expansions:
// one regular matrix per leaf (about the leaf's centre, for P2M and L2P) and
// one singular matrix per pair of a leaf and a nearby finer or coarser box
// (about that box's centre, for P2L and M2P).
namespace kalvo::bem::fmm {

// Rows: coefficients (n, m) at n(n+1)/2 + m of degree p; columns: the leaf's
// degrees of freedom in the leaf's own order. Column-major.
struct LeafOperator {
    LeafOperator() = default;
    LeafOperator(std::uint64_t p, std::size_t columns)
        : degree(p), rows(halfStorageSize(p)), cols(columns), matrix(rows * cols, std::complex<double>(0.0)) {}

    std::uint64_t degree = 0;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::complex<double>> matrix;

    linalg::DynamicMatrixView<std::complex<double>> view() { return {matrix.data(), matrix.size(), rows, cols}; }
    linalg::DynamicMatrixView<const std::complex<double>> view() const {
        return {matrix.data(), matrix.size(), rows, cols};
    }
    std::complex<double>* column(std::size_t j) { return matrix.data() + j * rows; }
};

namespace detail_ {

// 64-bit FNV-1a of the eight bytes of a key, lowest byte first.
constexpr std::uint64_t fnv1a(std::uint64_t key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int b = 0; b < 8; ++b) {
        h ^= (key >> (8 * b)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace detail_

// (leaf key, box key) of a singular operator.
using LeafBoxPair = std::pair<std::uint64_t, std::uint64_t>;

struct LeafBoxPairHash {
    std::size_t operator()(const LeafBoxPair& k) const noexcept {
        const std::uint64_t a = detail_::fnv1a(k.first);
        const std::uint64_t b = detail_::fnv1a(k.second);
        return static_cast<std::size_t>(a ^ (a * 64 + b + a / 4 + 42470963641ull));
    }
};

// The leaf operators of one space and variant.
class LeafOperatorTables {
public:
    using RegularMap = std::unordered_map<std::uint64_t, LeafOperator>;
    using SingularMap = std::unordered_map<LeafBoxPair, LeafOperator, LeafBoxPairHash>;

    // Absent keys fail with the text every platform's map should give.
    const LeafOperator& regular(std::uint64_t leaf) const {
        const auto it = regular_.find(leaf);
        if (it == regular_.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
        return it->second;
    }
    const LeafOperator& singular(std::uint64_t leaf, std::uint64_t box) const {
        const auto it = singular_.find({leaf, box});
        if (it == singular_.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
        return it->second;
    }

    // Refuses a second regular operator of the leaf.
    void insertRegular(std::uint64_t leaf, LeafOperator op);
    // Refuses a second operator of the pair, or (keepExisting) keeps the first
    // and drops the new one.
    void insertSingular(std::uint64_t leaf, std::uint64_t box, LeafOperator op, bool keepExisting);

    const RegularMap& regularOperators() const { return regular_; }
    const SingularMap& singularOperators() const { return singular_; }
    // Largest column count of all operators held: sizes the passes' buffers.
    std::size_t maxColumns() const { return maxColumns_; }

private:
    RegularMap regular_;
    SingularMap singular_;
    std::size_t maxColumns_ = 0;
};

// Which operators a table set holds: all kinds, or the regular ones alone.
enum class LeafOperatorSet { all, regular };

// Physical centre of the cell of a key: lower corner + largest side * centre
// in the unit cube, the same scale on all three axes.
inline std::array<double, 3> boxCentre(std::uint64_t key, const geom::BoundingBox<3>& box) {
    const double e = box.maxExtent();
    const auto c = bits::MortonKey::center(key);
    return {box.min[0] + e * c[0], box.min[1] + e * c[1], box.min[2] + e * c[2]};
}

// Refuses an operator with a non-finite entry: a quadrature point (or source
// point) at or next to the expansion centre makes the singular harmonics
// blow up, and every later apply would return NaN.
void requireFiniteOperator(const LeafOperator& op, std::uint64_t leaf, std::uint64_t centreBox);

// Fills a table set over a tree: a regular operator for every non-halo leaf
// holding objects (about its own centre), then a singular operator for every
// such leaf and each box of its W list (about the box's centre), then for
// every non-halo box and each leaf of its X list (about the box's centre;
// a pair already made through the W list is kept).
//
// makeOperator(leafKey, centre, singular) -> LeafOperator. With
// LeafOperatorSet::regular only the first kind is made: for a caller that
// evaluates its singular operators as it needs them.
//
// The operators are made on the pool, each on its own, and inserted in the
// order above afterwards, so that the tables and the first refusal do not
// depend on the worker count.
template <class TreeT, class MakeOperator>
void fillLeafOperatorTables(LeafOperatorTables& tables, const TreeT& tree, const geom::BoundingBox<3>& box,
                            MakeOperator&& makeOperator, LeafOperatorSet set = LeafOperatorSet::all) {
    enum class Kind {
        regular, // about the leaf's own centre
        wList,   // about a box of the leaf's W list
        xList,   // about a box whose X list holds the leaf
    };
    struct Job {
        Kind kind = Kind::regular;
        std::uint64_t leaf = 0;
        std::uint64_t centreBox = 0;
    };
    std::vector<Job> jobs;
    const auto& leaves = tree.nonHaloLeafList();
    for (const std::size_t i : leaves) {
        const auto& leaf = tree.boxes[i];
        if (!(leaf.flags & kalvo::tree::objectsFlag)) continue;
        jobs.push_back({Kind::regular, leaf.key, leaf.key});
    }
    for (const std::size_t i : leaves) {
        const auto& leaf = tree.boxes[i];
        if (set == LeafOperatorSet::regular || !(leaf.flags & kalvo::tree::objectsFlag)) continue;
        for (const std::uint64_t w : leaf.getW()) jobs.push_back({Kind::wList, leaf.key, w});
    }
    // An X pair made already (through the W list, or earlier in an X list)
    // keeps its operator: the same one is not made again.
    std::unordered_set<LeafBoxPair, LeafBoxPairHash> made;
    for (const Job& job : jobs)
        if (job.kind == Kind::wList) made.emplace(job.leaf, job.centreBox);
    for (const auto& b : tree.boxes) {
        if (set == LeafOperatorSet::regular || (b.flags & kalvo::tree::haloFlag)) continue;
        for (const std::uint64_t e : b.getX())
            if (made.emplace(e, b.key).second) jobs.push_back({Kind::xList, e, b.key});
    }

    std::vector<LeafOperator> ops(jobs.size());
    const auto make = [&](const auto& range) {
        for (auto it = range.begin; it != range.end; ++it)
            ops[static_cast<std::size_t>(it - jobs.begin())] =
                makeOperator(it->leaf, boxCentre(it->centreBox, box), it->kind != Kind::regular);
    };
    // Work of one operator, the harmonics at every quadrature point of the
    // leaf's elements: measured 190,000 to 1,200,000 ns, degree 8, leaves of
    // 60 elements, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr thread::ItemCost operatorCost{500'000.0};
    thread::forEachRange(jobs.begin(), jobs.end(), operatorCost, make);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const Job& job = jobs[k];
        requireFiniteOperator(ops[k], job.leaf, job.centreBox);
        if (job.kind == Kind::regular)
            tables.insertRegular(job.leaf, std::move(ops[k]));
        else
            tables.insertSingular(job.leaf, job.centreBox, std::move(ops[k]), job.kind == Kind::xList);
    }
}

} // namespace kalvo::bem::fmm
