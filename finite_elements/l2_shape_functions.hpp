#pragma once
#include "finite_elements/h1_shape_functions.hpp"
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/shape_function_types.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace kalvo::sfun::L2 {

// Element-interior basis of the discontinuous space on the reference triangle
// (RT = TRIA) or the unit square (RT = QUAD); every function belongs to the
// face and the order may be 0. The first function is the constant 1/area; all
// others have zero mean over the element, so the element mean of a density is
// carried by one coefficient alone. For p >= 1 the functions are the H1
// functions of order p with the vertex functions recombined into the constant
// and mean-free combinations, and every edge and face function shifted by its
// mean. Values only; there are no derivatives.
class L2LegendreGenerator {
public:
    L2LegendreGenerator(std::uint64_t order, std::uint8_t referenceType);

    std::uint64_t order() const { return order_; }
    std::uint8_t referenceType() const { return referenceType_; }
    // (p+1)(p+2)/2 on the triangle, (p+1)^2 on the square.
    std::size_t numFunctions() const;
    // Entry k >= 1: mean of H1 function k over the element; entry 0 is 0.
    // Empty for order 0.
    const std::vector<double>& means() const { return means_; }

    // Values of all F functions at the n points in one function-major block;
    // returns F n.
    std::size_t values(Points points, Output out) const;

    // Turns the H1 values of order p (F blocks of n values) in `out` into the
    // L2 values in place. Nothing for order 0.
    void removeMeans_(double* out, std::size_t n) const;

private:
    std::size_t numVertices_() const { return referenceType_ == TRIA ? 3 : 4; }
    std::size_t h1Values_(Points points, double* out) const;

    std::uint64_t order_;
    std::uint8_t referenceType_;
    P0::LegendreGenerator h1_;
    std::vector<double> means_;
};

} // namespace kalvo::sfun::L2

namespace kalvo::sfun {

namespace detail_ {
// The element-wise constants make an L2 basis of order 0.
template <>
struct AllowsOrderZero_<L2::L2LegendreGenerator> : std::true_type {};
} // namespace detail_

template <std::uint8_t RT>
using L2Basis = HierarchicalBasisFunction<RT, L2::L2LegendreGenerator>;

// Whole-element values in the per-sub-entity pointer shape (the index is
// ignored: every L2 function belongs to the face).
template <std::uint8_t RT>
std::size_t l2Values(const L2Basis<RT>& b, std::size_t, Points points, Output out) {
    return b.generator().values(points, out);
}

} // namespace kalvo::sfun
