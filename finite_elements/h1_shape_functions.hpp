#pragma once
#include "finite_elements/shape_function_types.hpp"

#include <cstddef>
#include <cstdint>

namespace kalvo::sfun::P0 {

// H1-conforming hierarchical functions of order p >= 1 on the reference
// triangle (0,0), (1,0), (1,1) and the unit square: vertex functions, edge
// functions from integrated Legendre polynomials (simplex-scaled on the
// triangle) and face bubbles, each with its gradient. Edge functions vanish on
// every other edge and face functions on the whole boundary, so continuity
// between elements needs only shared vertex values and edge coefficients.
//
// Each operation exists in a value form (one block) and a gradient form (a d/dx
// block and a d/dy block), loops over functions outside and points inside, and
// returns the doubles written per block. RT is the reference type (TRIA, QUAD).
class LegendreGenerator {
public:
    explicit LegendreGenerator(std::uint64_t order) : order_(order) {}

    std::uint64_t order() const { return order_; }

    std::size_t numEdgeFunctions() const { return order_ >= 2 ? order_ - 1 : 0; }
    template <std::uint8_t RT>
    std::size_t numFaceFunctions() const;
    template <std::uint8_t RT>
    std::size_t numFunctions() const;

    // Vertex v: the barycentric coordinate or the bilinear function of v.
    template <std::uint8_t RT>
    std::size_t evalNode_(std::size_t v, Points points, double* out) const;
    template <std::uint8_t RT>
    std::size_t evalNode_(std::size_t v, Points points, double* dx, double* dy) const;

    // Edge e: p - 1 functions, polynomial index 2..p.
    template <std::uint8_t RT>
    std::size_t evalEdge_(std::size_t e, Points points, double* out) const;
    template <std::uint8_t RT>
    std::size_t evalEdge_(std::size_t e, Points points, double* dx, double* dy) const;

    // Face bubbles (triangle from p = 3, square from p = 2).
    template <std::uint8_t RT>
    std::size_t evalFace_(Points points, double* out) const;
    template <std::uint8_t RT>
    std::size_t evalFace_(Points points, double* dx, double* dy) const;

private:
    std::uint64_t order_;
};

} // namespace kalvo::sfun::P0
