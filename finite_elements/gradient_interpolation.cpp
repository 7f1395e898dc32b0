/*
 * Builds, for the square and the triangle, the dense matrix that turns H1 coefficients into the
 * HCurl coefficients of the gradient. The gradient of one H1 shape function at a time goes as a
 * field, with zero curl, to the HCurl DOF generator, which writes one matrix column. Order 0 is
 * refused before any basis is built.
 */
#include "finite_elements/gradient_interpolation.hpp"

#include "finite_elements/hierarchical_dof_generator.hpp"

#include <span>
#include <stdexcept>

namespace kalvo::fe {

namespace {

// Interpolates the reference gradient of every H1 function of the shape into
// HCurl; the curl of a gradient is 0.
template <std::uint8_t RT>
void fillShape(std::uint64_t p, std::uint64_t& rows, std::uint64_t& cols, std::vector<double>& entries) {
    const auto& generator = sfun::HCurlDofGenerator<RT>::getInstance(sfun::HCurlBasis<RT>(p), 2 * p + 1);
    const sfun::H1Basis<RT> h1(p);
    rows = generator.numDofs();
    cols = h1.numFunctions();
    entries.assign(rows * cols, 0.0);
    // Scratch for one point, overwritten at each call of column: d/dxi of all functions first,
    // then d/deta from index cols on.
    std::vector<double> gradients(2 * cols);
    for (std::size_t k = 0; k < cols; ++k) {
        const auto column = [&](std::span<const double> xi, std::span<double> result) {
            h1.derivatives({xi.data(), 2}, {gradients.data()});
            result[0] = gradients[k];
            result[1] = gradients[cols + k];
        };
        const auto curl = [](std::span<const double>, std::span<double> result) { result[0] = 0.0; };
        generator.generate(column, curl, linalg::vectorView(entries.data() + k * rows, rows));
    }
}

} // namespace

GradientInterpolationData makeGradientInterpolation(std::uint64_t p) {
    if (p == 0)
        throw std::runtime_error(
            "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces");
    GradientInterpolationData data;
    // At p = 2 the square matrix is 12 x 9 and the triangle matrix 8 x 6.
    fillShape<sfun::QUAD>(p, data.quadRows, data.quadCols, data.quadEntries);
    fillShape<sfun::TRIA>(p, data.triaRows, data.triaCols, data.triaEntries);
    return data;
}

} // namespace kalvo::fe
