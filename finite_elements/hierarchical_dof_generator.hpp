#pragma once
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/interpolation_block_matrix.hpp"
#include "finite_elements/interpolation_functionals.hpp"
#include "finite_elements/l2_shape_functions.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/entity.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kalvo::sfun {

// Key of a cached generator: {order p, rule order q of the right-hand side}.
using DofGeneratorKey = std::array<std::uint64_t, 2>;

struct DofGeneratorKeyHash {
    std::size_t operator()(const DofGeneratorKey& key) const {
        const std::array<std::size_t, 2> words{key[0], key[1]};
        return topo::hashNodeSet(words.data(), words.size());
    }
};

// Rule order of the right-hand side when the caller gives none.
inline constexpr std::uint64_t defaultDofGeneratorParameter = 10;

namespace detail_ {

// The functionals a generator applies to a function, one per block row, built
// with the rule order q; a group without DOFs at the order has none.
template <class Kind, std::uint8_t RT>
struct DofFunctionals_;

template <std::uint8_t RT>
struct DofFunctionals_<P0::LegendreGenerator, RT> {
    DofFunctionals_(const H1Basis<RT>& basis, std::uint64_t q) {
        if (h1HasEdgeDofs<RT>(basis.order())) edges.emplace(basis, q);
        if (h1HasFaceDofs<RT>(basis.order())) face.emplace(basis, q);
    }
    VertexEvaluation<RT> vertices;
    std::optional<EdgeMoments<RT, H1Basis<RT>>> edges;
    std::optional<FaceGradientMoments<RT>> face;
};

template <std::uint8_t RT>
struct DofFunctionals_<P1::P1_Kind1_JacobiGenerator, RT> {
    DofFunctionals_(const HCurlBasis<RT>& basis, std::uint64_t q) : edges(basis, q) {
        if (hcurlHasFaceDofs(basis.order())) face.emplace(basis, q, q + 1);
    }
    EdgeMoments<RT, HCurlBasis<RT>> edges;
    std::optional<FaceCurlGradientMoments<RT>> face;
};

template <std::uint8_t RT>
struct DofFunctionals_<L2::L2LegendreGenerator, RT> {
    DofFunctionals_(const L2Basis<RT>& basis, std::uint64_t q) : face(basis, q) {}
    FaceValueMoments<RT> face;
};

template <class Kind>
constexpr int basisKindOf_() {
    if constexpr (std::is_same_v<Kind, P0::LegendreGenerator>) return 0;
    else if constexpr (std::is_same_v<Kind, P1::P1_Kind1_JacobiGenerator>) return 1;
    else return 3;
}

} // namespace detail_

template <class Kind, std::uint8_t RT>
class HierarchicalDofGeneratorStorage;

// Projection-based interpolation into one hierarchical space kind (Kind: the
// H1, HCurl or L2 generator of the shape functions) of one order on one
// reference element (RT). Turns a function given by functors on the reference
// element into the element's coefficients, in DOF order: vertex functions,
// edge functions edge by edge, face functions. Everything that does not depend
// on the function (blocks, pseudo-inverses, rules, test tables) is built once;
// `generate` only reads the generator and may run on many threads at once.
//
// Functors: void(std::span<const double> xi, std::span<double> result), xi the
// two reference coordinates.
//   H1:    value -> 1 number (the value), derivative -> 2 (the reference gradient)
//   HCurl: value -> 2 numbers (reference components), derivative -> 1 (the curl)
//   L2:    value -> 1 number; no derivative
template <class Kind, std::uint8_t RT>
class HierarchicalDofGenerator {
public:
    using BasisFunction = HierarchicalBasisFunction<RT, Kind>;
    using Functionals = detail_::DofFunctionals_<Kind, RT>;
    using Storage = HierarchicalDofGeneratorStorage<Kind, RT>;
    static constexpr int kind = detail_::basisKindOf_<Kind>();
    static constexpr std::uint8_t referenceType = RT;

    // Builds the blocks (rule orders 2p and 2p + 1), factorises them and builds
    // the functionals with rule order q.
    HierarchicalDofGenerator(const BasisFunction& basis, std::uint64_t q);

    // The cached generator of key {p, q} (q = 10 when absent), built on first use.
    static const HierarchicalDofGenerator& getInstance(const BasisFunction& basis,
                                                       std::optional<std::uint64_t> q = std::nullopt);

    // Coefficients of one element.
    std::size_t numDofs() const { return blockMatrix.colOffsets().back(); }
    // Right-hand-side rows beyond the DOFs (the gradient rows of the HCurl face).
    std::size_t numExtraRows() const { return blockMatrix.rowOffsets().back() - numDofs(); }

    // Writes the coefficients of the function into `out`, which must hold
    // exactly numDofs() values.
    template <class Value, class Derivative>
    void generate(Value&& value, Derivative&& derivative, linalg::MatrixView<double, -1, 1, 1> out) const;
    template <class Value>
        requires(kind == 3)
    void generate(Value&& value, linalg::MatrixView<double, -1, 1, 1> out) const {
        generate(value, [](std::span<const double>, std::span<double>) {}, out);
    }

    BasisFunction basisFunction;
    std::uint64_t parameter;
    InterpolationBlockMatrix blockMatrix;
    std::unique_ptr<Functionals> functionals;
};

// Process-wide cache of the generators of one type, keyed {p, q}. Generators
// stay until program exit, so references handed out remain valid.
template <class Kind, std::uint8_t RT>
class HierarchicalDofGeneratorStorage {
public:
    using Generator = HierarchicalDofGenerator<Kind, RT>;

    static DofGeneratorKey key(const typename Generator::BasisFunction& basis, std::optional<std::uint64_t> q) {
        return {basis.order(), q.value_or(defaultDofGeneratorParameter)};
    }

    const Generator* find(const DofGeneratorKey& k) const {
        const auto it = generators.find(k);
        return it == generators.end() ? nullptr : it->second.get();
    }

    // Builds the generator of the key and stores it; a key already present is
    // refused and the stored generator stays.
    void insert(const typename Generator::BasisFunction& basis, std::optional<std::uint64_t> q) {
        const DofGeneratorKey k = key(basis, q);
        auto generator = std::make_unique<Generator>(basis, k[1]);
        if (!generators.emplace(k, std::move(generator)).second)
            throw std::runtime_error("sfun::HierarchicalDofGeneratorStorage::insert:Unable to insert data for key (" +
                                     std::to_string(k[0]) + "," + std::to_string(k[1]) + ")");
    }

    std::unordered_map<DofGeneratorKey, std::unique_ptr<Generator>, DofGeneratorKeyHash> generators;
};

template <class Kind, std::uint8_t RT>
const HierarchicalDofGenerator<Kind, RT>&
HierarchicalDofGenerator<Kind, RT>::getInstance(const BasisFunction& basis, std::optional<std::uint64_t> q) {
    static Storage storage;
    // Build-and-insert under one lock, so a first use from several threads
    // cannot build a key twice.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    const DofGeneratorKey k = Storage::key(basis, q);
    if (const auto* found = storage.find(k)) return *found;
    storage.insert(basis, q);
    if (const auto* found = storage.find(k)) return *found;
    throw std::runtime_error("HierarchicalDofGenerator::getInstance::Data not found!");
}

template <class Kind, std::uint8_t RT>
template <class Value, class Derivative>
void HierarchicalDofGenerator<Kind, RT>::generate(Value&& value, Derivative&& derivative,
                                                  linalg::MatrixView<double, -1, 1, 1> out) const {
    // The right-hand side is sized from `out`; a shorter `out` would let the
    // functionals write past it.
    if (out.size < numDofs()) throw std::runtime_error("InterpolationBlockMatrix::solve:Sol is insufficient!");
    std::vector<double> rhs(out.size + numExtraRows(), 0.0);
    const auto& offsets = blockMatrix.rowOffsets();
    const Functionals& f = *functionals;
    if constexpr (kind == 0) {
        f.vertices.apply(value, rhs.data() + offsets[0]);
        if (f.edges) f.edges->apply(derivative, rhs.data() + offsets[1]);
        if (f.face) f.face->apply(derivative, rhs.data() + offsets[2]);
    } else if constexpr (kind == 1) {
        f.edges.apply(value, rhs.data() + offsets[0]);
        if (f.face) f.face->apply(value, derivative, rhs.data() + offsets[1]);
    } else {
        (void)derivative;
        f.face.apply(value, rhs.data() + offsets[0]);
    }
    blockMatrix.solve(linalg::vectorView<const double>(rhs.data(), rhs.size()), out);
}

template <std::uint8_t RT>
using H1DofGenerator = HierarchicalDofGenerator<P0::LegendreGenerator, RT>;
template <std::uint8_t RT>
using HCurlDofGenerator = HierarchicalDofGenerator<P1::P1_Kind1_JacobiGenerator, RT>;
template <std::uint8_t RT>
using L2DofGenerator = HierarchicalDofGenerator<L2::L2LegendreGenerator, RT>;

extern template class HierarchicalDofGenerator<P0::LegendreGenerator, TRIA>;
extern template class HierarchicalDofGenerator<P0::LegendreGenerator, QUAD>;
extern template class HierarchicalDofGenerator<P1::P1_Kind1_JacobiGenerator, TRIA>;
extern template class HierarchicalDofGenerator<P1::P1_Kind1_JacobiGenerator, QUAD>;
extern template class HierarchicalDofGenerator<L2::L2LegendreGenerator, TRIA>;
extern template class HierarchicalDofGenerator<L2::L2LegendreGenerator, QUAD>;

} // namespace kalvo::sfun
