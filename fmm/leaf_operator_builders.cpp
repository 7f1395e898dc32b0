/*
 * Computes one element's share of a leaf operator in two steps. leafHarmonicsColumns evaluates the
 * harmonics, or their normal derivatives, into one column per quadrature point. addElementBlock
 * then multiplies them by the weighted basis, which sums over the points, and adds the result to
 * the leaf's columns.
 */
#include "fmm/leaf_operator_builders.hpp"

namespace kalvo::bem::fmm::detail_ {

void leafHarmonicsColumns(std::uint64_t p, bool singular, const std::array<double, 3>& centre, std::size_t n,
                          const double* points, const double* normals, std::complex<double>* out) {
    std::vector<double> relative(3 * n);
    for (std::size_t q = 0; q < n; ++q)
        for (int a = 0; a < 3; ++a) relative[3 * q + a] = points[3 * q + a] - centre[a];
    const std::size_t rows = halfStorageSize(p);
    if (!normals) {
        if (singular)
            singularHarmonics(p, n, relative.data(), out);
        else
            regularHarmonics(p, n, relative.data(), out);
        return;
    }
    std::vector<std::complex<double>> gradient(3 * rows * n);
    if (singular)
        singularHarmonicsGradient(p, n, relative.data(), gradient.data());
    else
        regularHarmonicsGradient(p, n, relative.data(), gradient.data());
    for (std::size_t q = 0; q < n; ++q) {
        // Each point holds 3 * rows values: all x derivatives, then y, then z. With 6 rows, point
        // 1 starts at 18 and its y part at 24.
        const std::complex<double>* g = gradient.data() + 3 * rows * q;
        const std::complex<double> nx(normals[3 * q]), ny(normals[3 * q + 1]), nz(normals[3 * q + 2]);
        std::complex<double>* column = out + rows * q;
        for (std::size_t i = 0; i < rows; ++i) column[i] = g[i] * nx + g[rows + i] * ny + g[2 * rows + i] * nz;
    }
}

void addElementBlock(LeafOperator& op, std::size_t n, const std::complex<double>* harmonics,
                     const double* weightedBasis, std::size_t dofs, std::span<const std::uint64_t> positions) {
    if (positions.size() != dofs) throw std::runtime_error("Sizes don't match");
    // Widened to complex with zero imaginary parts to match the harmonics in the product.
    std::vector<std::complex<double>> basis(weightedBasis, weightedBasis + n * dofs);
    std::vector<std::complex<double>> block(op.rows * dofs);
    linalg::gemm(op.rows, dofs, n, harmonics, basis.data(), block.data());
    for (std::size_t j = 0; j < dofs; ++j) {
        // column() does no bounds check, so a position equal to cols would already write past the
        // matrix.
        if (positions[j] >= op.cols) throw std::out_of_range("Access beyond storage");
        std::complex<double>* target = op.column(positions[j]);
        const std::complex<double>* source = block.data() + j * op.rows;
        // Adds rather than assigns, because elements sharing a degree of freedom write to the same
        // column.
        for (std::size_t i = 0; i < op.rows; ++i) target[i] += source[i];
    }
}

} // namespace kalvo::bem::fmm::detail_
