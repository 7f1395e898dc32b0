/*
 * Evaluates the eight quadratic shape functions on the quadrilateral that belong to its corners
 * and edge midpoints. The constructor finds each function's monomial coefficients by inverting the
 * matrix of monomials at the nodes; values and gradients then evaluate the monomials, or their
 * derivatives, at the given points and combine them with those coefficients. The order of the
 * exponent pairs numbers the monomials throughout, so the stored coefficients are valid only for
 * that order.
 */
#include "finite_elements/monomial_basis.hpp"

#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kalvo::sfun {

namespace {

// Corners and edge midpoints of the quadratic node set, without its centre.
LagrangeNodes<QUAD> serendipityNodes() {
    // Keeps the first 16 numbers, eight points of two coordinates, which relies on the full set
    // listing its centre last.
    LagrangeNodes<QUAD> full(2);
    std::vector<double> coords(full.coordinates.begin(), full.coordinates.begin() + 16);
    return LagrangeNodes<QUAD>(2, std::move(coords));
}

// x^i y^j for i, j <= 2 whose exponents of 2 and more add up to at most 2:
// every monomial of degree 2 in each variable except x^2 y^2.
MonomialExponents serendipityExponents() {
    MonomialExponents e;
    for (std::uint64_t i = 0; i <= 2; ++i)
        for (std::uint64_t j = 0; j <= 2; ++j) {
            // Exponents 0 and 1 count as nothing: x y^2 has a sum of 2 and stays, x^2 y^2 has 4
            // and drops out, which leaves eight pairs.
            const std::uint64_t high = (i >= 2 ? i : 0) + (j >= 2 ? j : 0);
            if (high <= 2) e.pairs.push_back({i, j});
        }
    return e;
}

// std::pow returns 1 for exponent 0 even at x = 0, so the constant monomial is right at points on
// an axis.
double power(double x, std::uint64_t e) { return std::pow(x, static_cast<double>(e)); }

} // namespace

MonomialBasis::MonomialBasis() : nodes(serendipityNodes()), exponents(serendipityExponents()) {
    // The matrix below is square only if there are as many monomials as functions.
    if (exponents.size() != numFunctions) {
        throw utility::Exception<std::runtime_error>("Failed to construct right number of monomials: " +
                                                     std::to_string(exponents.size()) + " != " +
                                                     std::to_string(numFunctions));
    }
    const std::size_t n = numFunctions;
    // Row l is a node and column m a monomial.
    std::vector<double> v(n * n);
    for (std::size_t l = 0; l < n; ++l)
        for (std::size_t m = 0; m < n; ++m)
            v[l + n * m] = power(nodes.coordinates[2 * l], exponents.pairs[m][0]) *
                           power(nodes.coordinates[2 * l + 1], exponents.pairs[m][1]);
    // After the inversion in place, column k holds the coefficients of the function that is 1 at
    // node k and 0 at the other nodes.
    linalg::invert(linalg::MatrixView<double>{v.data(), v.size(), n, n});

    coefficientStorage.assign(n * n, 0.0);
    // Stored transposed, with the function as row and the monomial as column.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t m = 0; m < n; ++m) coefficientStorage[k + n * m] = v[m + n * k];
}

void MonomialBasis::values(Points points, linalg::MatrixView<double> out) const {
    const std::size_t n = points.numPoints();
    std::vector<double> mono(n * numFunctions);
    for (std::size_t m = 0; m < numFunctions; ++m)
        for (std::size_t j = 0; j < n; ++j)
            mono[j + n * m] = power(points(j, 0), exponents.pairs[m][0]) * power(points(j, 1), exponents.pairs[m][1]);
    std::fill(out.data, out.data + out.size, 0.0);
    detail_::combineCoefficients(coefficients(), mono.data(), n, out.data, out.rows);
}

// Writes all x derivatives and then all y derivatives, so out must hold 2 * block numbers: 80 for
// 5 points.
void MonomialBasis::gradients(Points points, linalg::MatrixView<double> out) const {
    const std::size_t n = points.numPoints();
    const std::size_t block = n * numFunctions;
    std::vector<double> dx(block), dy(block);
    for (std::size_t m = 0; m < numFunctions; ++m) {
        const std::uint64_t i = exponents.pairs[m][0];
        const std::uint64_t j = exponents.pairs[m][1];
        for (std::size_t k = 0; k < n; ++k) {
            const double x = points(k, 0);
            const double y = points(k, 1);
            // The exponents are unsigned, so i - 1 would wrap around at 0; that case is set to 0
            // directly. For x^2 y at (0.5, 3) the pair is 3 and 0.25.
            dx[k + n * m] = i == 0 ? 0.0 : static_cast<double>(i) * power(x, i - 1) * power(y, j);
            dy[k + n * m] = j == 0 ? 0.0 : power(x, i) * (static_cast<double>(j) * power(y, j - 1));
        }
    }
    std::fill(out.data, out.data + 2 * block, 0.0);
    detail_::combineCoefficients(coefficients(), dx.data(), n, out.data, n);
    detail_::combineCoefficients(coefficients(), dy.data(), n, out.data + block, n);
}

} // namespace kalvo::sfun
