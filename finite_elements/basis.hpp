#pragma once
#include "finite_elements/h1_shape_functions.hpp"
#include "finite_elements/unreachable.hpp"
#include "finite_elements/hcurl_shape_functions.hpp"
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/l2_shape_functions.hpp"
#include "finite_elements/lagrange_basis.hpp"
#include "mesh/reference_element.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

namespace kalvo::fe {

// Basis kinds: 0 H1, 1 HCurl, 2 HDiv, 3 L2, 4 Lagrange, 5 Point; HDiv and
// Point exist by name only.

// "H1", "HCurl", "HDiv", "L2", "Lagrange" or "Point"; any other kind is refused
// with "Cannot identify basis type".
std::string basisKindName(int kind);

namespace detail_ {

template <class G>
using HierarchicalPair_ = std::tuple<sfun::HierarchicalBasisFunction<sfun::TRIA, G>,
                                     sfun::HierarchicalBasisFunction<sfun::QUAD, G>>;

// Shape data of a kind and its degrees of freedom per entity type (p = order).
template <int K>
struct BasisKindTraits_;

template <>
struct BasisKindTraits_<0> {
    using Functions = HierarchicalPair_<sfun::P0::LegendreGenerator>;
    static std::uint64_t dofs(const Functions&, std::uint64_t p, std::uint64_t t) {
        switch (t) {
        case topo::POINT: return 1;
        case topo::SEGMENT: return p - 1;
        case topo::TRIA: return (p - 1) * (p - 2) / 2;
        case topo::QUAD: return (p - 1) * (p - 1);
        default: return 0;
        }
    }
};

template <>
struct BasisKindTraits_<1> {
    using Functions = HierarchicalPair_<sfun::P1::P1_Kind1_JacobiGenerator>;
    static std::uint64_t dofs(const Functions&, std::uint64_t p, std::uint64_t t) {
        switch (t) {
        case topo::SEGMENT: return p;
        case topo::TRIA: return p * (p - 1);
        case topo::QUAD: return 2 * p * (p - 1);
        default: return 0;
        }
    }
};

template <>
struct BasisKindTraits_<3> {
    using Functions = HierarchicalPair_<sfun::L2::L2LegendreGenerator>;
    static std::uint64_t dofs(const Functions&, std::uint64_t p, std::uint64_t t) {
        switch (t) {
        case topo::TRIA: return (p + 1) * (p + 2) / 2;
        case topo::QUAD: return (p + 1) * (p + 1);
        default: return 0;
        }
    }
};

template <>
struct BasisKindTraits_<4> {
    using Functions = sfun::LagrangePair;
    static std::uint64_t dofs(const Functions& pair, std::uint64_t, std::uint64_t t) { return pair.numFunctions(t); }
};

} // namespace detail_

// What one kind of finite-element space of one order puts on the grid: the
// scalar DOFs per entity type, their component count, and the shape functions
// on triangles and quadrilaterals. Immutable once built.
template <int D, int K, int C>
class Basis;

template <int K, int C>
class Basis<2, K, C> {
    static_assert(K == 0 || K == 1 || K == 3 || K == 4, "no basis of this kind exists");
    static_assert(C >= 1, "a basis has at least one component");
    using Traits_ = detail_::BasisKindTraits_<K>;

public:
    using Functions = typename Traits_::Functions;
    static constexpr int dim = 2;
    static constexpr int kind = K;
    static constexpr int components = C;

    std::uint64_t order;
    // Indexed by reference element type 0 point .. 7 pyramid.
    std::array<std::uint64_t, 8> dofsPerType;
    std::array<std::uint64_t, 8> multiplicity;
    // Hierarchical kinds: (triangle, quadrilateral) basis functions; Lagrange:
    // the pair of nodal bases.
    Functions functions;

    explicit Basis(std::uint64_t p) : order(p), dofsPerType{}, multiplicity(ones_()), functions(makeFunctions_(p)) {
        setMultiplicity(C);
        for (std::uint64_t t = 0; t < 8; ++t) dofsPerType[t] = Traits_::dofs(functions, order, t);
    }

    void setMultiplicity(std::uint64_t c) { multiplicity.fill(c); }

    // DOFs of one element of reference type `type` (2 triangle, 3 quadrilateral),
    // every component counted: over the element and all its edges and vertices.
    std::uint64_t numDofs(std::uint64_t type) const {
        if (type != topo::TRIA && type != topo::QUAD) kalvo::fe::detail_::mustNotReach_();
        std::uint64_t count = 0;
        for (std::size_t codim = 0; codim <= 2; ++codim) {
            const std::size_t subEntities = topo::numSubEntities(type, codim);
            for (std::size_t i = 0; i < subEntities; ++i) {
                const auto s = static_cast<std::size_t>(topo::getSubEntityType(type, codim, i));
                count += dofsPerType[s] * multiplicity[s];
            }
        }
        return count;
    }

private:
    static std::array<std::uint64_t, 8> ones_() {
        std::array<std::uint64_t, 8> a;
        a.fill(1);
        return a;
    }
    static Functions makeFunctions_(std::uint64_t p) {
        if constexpr (K == 4) return Functions(p);
        else return Functions(p, p);
    }
};

} // namespace kalvo::fe
