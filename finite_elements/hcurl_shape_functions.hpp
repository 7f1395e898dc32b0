#pragma once
#include "finite_elements/shape_function_types.hpp"

#include <cstddef>
#include <cstdint>

namespace kalvo::sfun::P1 {

// HCurl-conforming (tangentially continuous) hierarchical vector functions of
// order p >= 1 on the reference triangle (RT = TRIA) and the unit square
// (RT = QUAD): p functions per edge, whose tangential component along their own
// edge is P_i of the edge parameter and vanishes along the other edges, and face
// functions without tangential component on any edge.
//
// The value forms write an x block and a y block, the curl forms one block of
// dv_y/dx - dv_x/dy; functions outside, points inside; each returns the doubles
// written per block.
template <std::uint8_t RT>
class JacobiGenerator {
    static_assert(RT == TRIA || RT == QUAD, "HCurl functions exist on the triangle and the square");

public:
    explicit JacobiGenerator(std::uint64_t order) : order_(order) {}

    std::uint64_t order() const { return order_; }

    std::size_t numEdgeFunctions() const { return order_; }
    std::size_t numFaceFunctions() const { return (RT == TRIA ? 1 : 2) * order_ * (order_ >= 1 ? order_ - 1 : 0); }
    std::size_t numFunctions() const { return (RT == TRIA ? 3 : 4) * numEdgeFunctions() + numFaceFunctions(); }

    // Edge e: p functions, Legendre index 0..p-1.
    std::size_t edge_(std::size_t e, Points points, double* outX, double* outY) const;
    std::size_t edge_(std::size_t e, Points points, double* curl) const;

    // Face functions (from p = 2), two per index pair.
    std::size_t face_(Points points, double* outX, double* outY) const;
    std::size_t face_(Points points, double* curl) const;

private:
    std::uint64_t order_;
};

// The name under which the HCurl generator is given to the basis-function
// template; the element's generator is JacobiGenerator of that element type.
struct P1_Kind1_JacobiGenerator {};

extern template class JacobiGenerator<TRIA>;
extern template class JacobiGenerator<QUAD>;

} // namespace kalvo::sfun::P1
