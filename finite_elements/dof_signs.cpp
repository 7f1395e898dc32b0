// Edge DOF signs applied to element blocks and local coefficient vectors, just
// before they meet global numbering: local shape functions run along each
// element's own edge direction, global DOFs along the grid's.
#include "finite_elements/edge_orientation.hpp"

#include "linear_algebra/blas_lapack.hpp"

#include <stdexcept>

namespace kalvo::fe {

namespace {

[[noreturn]] void storageTooSmall_() { throw std::runtime_error("Provided storage too small"); }

// The block must be addressable as rows x cols and hold `needed` rows (or columns).
template <class T>
void requireBlock_(const linalg::MatrixView<T>& block, std::size_t lines, std::size_t needed) {
    // Dividing size by cols avoids a product rows x cols that could overflow. The quotient rounds
    // down, so size 11 with 3 columns admits at most 3 rows and refuses 4. The test on cols keeps
    // a block without columns away from the division.
    if (block.cols != 0 && block.rows > block.size / block.cols) storageTooSmall_();
    if (lines < needed) storageTooSmall_();
}

} // namespace

// A row of a column-major block is not contiguous: its entries lie block.rows apart. Each edge row
// is therefore scaled with count cols and stride rows, starting at row base + i.
void EdgeOrientation::applyDofSignsToRows(const topo::Entity<2>& element, linalg::MatrixView<double> block) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    const std::vector<double> sign = signTable_(el);
    // Must come before the first scaling, since BLAS checks no bounds and a later throw would
    // leave the block half changed.
    requireBlock_(block, block.rows, edgeDofsEnd_(el));
    const int n = linalg::blasInt(block.cols);
    const int inc = linalg::blasInt(block.rows);
    for (std::size_t i = 0; i < el.numEdges * dofsPerEdge; ++i) dscal_(&n, &sign[i], block.data + el.base + i, &inc);
}

void EdgeOrientation::applyDofSignsToColumns(const topo::Entity<2>& element, linalg::MatrixView<double> block) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    const std::vector<double> sign = signTable_(el);
    requireBlock_(block, block.cols, edgeDofsEnd_(el));
    const int n = linalg::blasInt(block.rows);
    const int one = 1;
    // With 3 vertex DOFs, 2 DOFs per edge and 10 rows, i = 1 is column 4 and starts at entry 40.
    for (std::size_t i = 0; i < el.numEdges * dofsPerEdge; ++i)
        dscal_(&n, &sign[i], block.data + (el.base + i) * block.rows, &one);
}

void EdgeOrientation::applyDofSignsToColumns(const topo::Entity<2>& element,
                                             linalg::MatrixView<std::complex<double>> block) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    const std::vector<double> sign = signTable_(el);
    requireBlock_(block, block.cols, edgeDofsEnd_(el));
    const int n = linalg::blasInt(block.rows);
    const int one = 1;
    for (std::size_t i = 0; i < el.numEdges * dofsPerEdge; ++i) {
        // zscal takes a complex factor, so the real sign gets a zero imaginary part.
        const std::complex<double> alpha(sign[i], 0.0);
        zscal_(&n, &alpha, block.data + (el.base + i) * block.rows, &one);
    }
}

void EdgeOrientation::applyDofSignsToVector(const topo::Entity<2>& element, std::span<double> values) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    const std::vector<double> sign = signTable_(el);
    // Entries past the edge part are allowed and stay as they are.
    if (values.size() < edgeDofsEnd_(el)) storageTooSmall_();
    for (std::size_t i = 0; i < el.numEdges * dofsPerEdge; ++i) values[el.base + i] *= sign[i];
}

} // namespace kalvo::fe
