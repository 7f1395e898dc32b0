/*
 * Builds the matrix that takes H1 coefficients to the HCurl coefficients of the gradient.
 * Construction runs in a fixed order: compare the orders, allocate from the sparsity pattern,
 * write one signed reference block per owned element, discard tiny entries, then assemble. The
 * reference blocks, one for triangles and one for quadrilaterals, are computed once from the H1
 * order; elements of one shape differ only in their DOF numbers and orientation signs.
 */
#include "finite_elements/combinatorial_gradient.hpp"

#include "finite_elements/sparsity_pattern.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::fe {

namespace {

// Runs inside the base-class initializer, so mismatched orders are refused before the matrix is
// allocated.
CombinatorialGradient<double, 2>::Matrix checkedAndAllocated(const topo::Grid<2>& grid,
                                                             const CombinatorialGradient<double, 2>::HCurlSpace& hcurl,
                                                             const CombinatorialGradient<double, 2>::H1Space& h1,
                                                             Communicator comm) {
    // The local gradient blocks are sized by the H1 order; an HCurl space of
    // another order would have element runs of other lengths than the blocks.
    if (hcurl.order() != h1.order())
        throw std::runtime_error("CombinatorialGradient: HCurl order " + std::to_string(hcurl.order()) +
                                 " differs from H1 order " + std::to_string(h1.order()));
    return CombinatorialGradient<double, 2>::makeMatrix(grid, hcurl, h1, comm);
}

} // namespace

CombinatorialGradient<double, 2>::CombinatorialGradient(const topo::Grid<2>& grid, const HCurlSpace& hcurl,
                                                        const H1Space& h1, Communicator comm)
    : Matrix(checkedAndAllocated(grid, hcurl, h1, comm)) {
    {
        // The inner scope frees the reference blocks before the matrix is trimmed and assembled.
        const GradientInterpolationData data = makeGradientInterpolation(h1.order());
        fill(data, grid, grid.elements(), hcurl, h1, *this);
    }
    dropNonLocalRows_();
    // The comparison is strict in magnitude: -5e-11 goes, 1e-10 itself stays. All four blocks get
    // the same test, ahead of the final assembly.
    const auto small = [](std::size_t, std::size_t, double value) { return negligible(value); };
    block1.removeIf(small);
    block0.removeIf(small);
    block2.removeIf(small);
    block3.removeIf(small);
    assemble(true);
}

CombinatorialGradient<double, 2>::Matrix CombinatorialGradient<double, 2>::makeMatrix(const topo::Grid<2>& grid,
                                                                                      const HCurlSpace& hcurl,
                                                                                      const H1Space& h1,
                                                                                      Communicator comm) {
    Matrix matrix(comm, hcurl.numDofs, h1.numDofs);
    // Must come from the same DOF tables that fill reads, or fill would write to positions without
    // storage.
    const SparsityPattern pattern(grid, hcurl.elementDofs, h1.elementDofs, hcurl.partition, h1.partition);
    matrix.allocate(pattern.nonOwnedRows, pattern.nonLocalCols, pattern.ownedLocalCounts, pattern.ownedNonLocalCounts,
                    pattern.nonOwnedLocalCounts, pattern.nonOwnedNonLocalCounts);
    return matrix;
}

void CombinatorialGradient<double, 2>::fill(const GradientInterpolationData& data, const topo::Grid<2>& grid,
                                            const ElementRange& elements, const HCurlSpace& hcurl, const H1Space& h1,
                                            Matrix& matrix) {
    std::vector<double> buffer(std::max(data.quadRows * data.quadCols, data.triaRows * data.triaCols));
    // Without ownership data the rank stays 0 and no element is skipped.
    const std::size_t self = grid.ownership ? static_cast<std::size_t>(rank(grid.ownership->comm)) : 0;
    for (const topo::Entity<2>& element : elements) {
        const std::size_t e = element.index();
        if (grid.ownership && grid.owner(0, e) != self) continue;
        const auto rows = hcurl.elementDofs.dofs(e);
        const auto cols = h1.elementDofs.dofs(e);

        const bool quad = element.type() == topo::QUAD; // refuses other than 3 or 4 corners
        const std::uint64_t blockRows = quad ? data.quadRows : data.triaRows;
        const std::uint64_t blockCols = quad ? data.quadCols : data.triaCols;
        const std::vector<double>& entries = quad ? data.quadEntries : data.triaEntries;
        // For order 2 a triangle has 3 * 2 + 2 = 8 HCurl and 3 + 3 = 6 H1 DOFs, so its block needs
        // 48 entries; a quadrilateral has 12 and 9, hence 108.
        if (rows.size() != blockRows || cols.size() != blockCols || entries.size() != blockRows * blockCols)
            throw std::runtime_error("CombinatorialGradient::fill: element " + std::to_string(e) + " has " +
                                     std::to_string(rows.size()) + " x " + std::to_string(cols.size()) +
                                     " DOFs, the local gradient block is " + std::to_string(blockRows) + " x " +
                                     std::to_string(blockCols));

        std::fill(buffer.begin(), buffer.end(), 0.0);
        // The signs are applied in place, so every element must start from a fresh copy of the
        // reference entries.
        std::copy(entries.begin(), entries.end(), buffer.begin());
        const linalg::MatrixView<double> block{buffer.data(), rows.size() * cols.size(), rows.size(), cols.size()};
        // Entry (i, j) ends up multiplied by the sign of row i and that of column j, so two flips
        // cancel.
        hcurl.orientation.applyDofSignsToRows(element, block);
        h1.orientation.applyDofSignsToColumns(element, block);
        matrix.setValues(rows, cols, block);
    }
}

} // namespace kalvo::fe
