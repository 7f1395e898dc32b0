#pragma once
#include "finite_elements/lagrange_basis.hpp"
#include "finite_elements/shape_function_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo::sfun {

// Exponents of a list of monomials: (x, y) pairs for two-dimensional and
// (x, y, z) triples for three-dimensional ones.
struct MonomialExponents {
    std::vector<std::array<std::uint64_t, 2>> pairs;
    std::vector<std::array<std::uint64_t, 3>> triples;

    std::size_t size() const { return pairs.size() + triples.size(); }
};

// Nodal basis of the eight-node quadrilateral (corners and edge midpoints, no
// centre node), which the equispaced Lagrange bases do not cover: the
// quadratic serendipity space 1, y, y^2, x, xy, xy^2, x^2, x^2y, made nodal by
// inverting its values at the eight nodes once. Immutable; evaluation may run
// on several threads at once.
class MonomialBasis {
public:
    LagrangeNodes<QUAD> nodes;
    MonomialExponents exponents;
    std::uint64_t numFunctions = 8;
    std::vector<double> coefficientStorage; // 8 x 8, column-major

    MonomialBasis();

    // 8 x 8 view over `coefficientStorage`, entry (k, m): coefficient of
    // monomial m in nodal function k.
    linalg::MatrixView<const double> coefficients() const {
        return detail_::squareView(coefficientStorage, numFunctions);
    }

    // Zeroes the whole output view, then writes nodal function k at point j at
    // j + R k, R = out.rows.
    void values(Points points, linalg::MatrixView<double> out) const;
    // Two blocks of 8 n doubles, d/dx then d/dy; function k at point j at j + n k.
    void gradients(Points points, linalg::MatrixView<double> out) const;
};

} // namespace kalvo::sfun
