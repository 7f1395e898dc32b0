#pragma once
#include "bem/leaf_dofs.hpp"
#include "bem/pair_workspace.hpp"
#include "finite_elements/edge_orientation.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/entity.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kalvo::bem::fmm {

// Adds an n_r x n_c element block (column-major, the first n_r n_c values of
// `block`) into `target` at rows rowRun and columns columnRun, every entry by an
// atomic compare-and-swap addition, since the integration tasks of one box pair
// add into the same box-pair block at the same time. A block shorter than
// n_r n_c throws std::runtime_error "Real block is corrupt"; a position outside
// the target throws std::out_of_range; in both cases nothing is added.
void addElementBlock(DofRun rowRun, DofRun columnRun, std::span<const double> block,
                     linalg::MatrixView<double, -1, -1, 1> target);

template <std::size_t Dim, int Variant, class... Ops>
class Assembler;

// Adds element blocks of the operators Ops (OperatorTraits) into the box-pair
// blocks of one pair of leaf boxes at the elements' DOF positions, found in the
// row and column leaf DOF maps of each operator. For an H1 row space (the
// potential) the element block's rows get the DOF orientation signs of the row
// space first. Holds only pointers; everything it points to must outlive it.
template <class... Ops>
class Assembler<2, 0, Ops...> {
public:
    static constexpr std::size_t N = sizeof...(Ops);
    using Blocks = std::array<linalg::MatrixView<double, -1, -1, 1>, N>;
    using Mask = std::array<std::uint8_t, N>;

    Assembler(std::array<const fe::EdgeOrientation*, N> rowSigns, std::array<const fe::EdgeOrientation*, N> columnSigns,
              std::uint64_t rowBox, std::uint64_t columnBox, std::array<const LeafDofs*, N> rowLeafDofs,
              std::array<const LeafDofs*, N> columnLeafDofs)
        : rowOrientation(rowSigns), columnOrientation(columnSigns), rowKey(rowBox), columnKey(columnBox),
          rowDofs(rowLeafDofs), columnDofs(columnLeafDofs) {}

    // Runs of an element in operator j's row map (row box) and column map (column box).
    DofRun rowRun(std::size_t j, const topo::Entity<2>& element) const {
        return rowDofs.at(j)->run(rowKey, element.index());
    }
    DofRun columnRun(std::size_t j, const topo::Entity<2>& element) const {
        return columnDofs.at(j)->run(columnKey, element.index());
    }

    // Row j of W at (rowRun, columnRun) into block j; the signs of Ex on the rows
    // for an H1 row space, applied to W in place.
    void addBlock(const topo::Entity<2>& ex, DofRun rowRun, DofRun columnRun, PairWorkspace& W, const Blocks& blocks,
                  std::size_t j = 0) const {
        if (j >= N || j >= W.blocks.numRows()) throw std::runtime_error("Real block is corrupt");
        const std::span<double> block = W.blocks.row(j);
        if (block.size() < rowRun.count * columnRun.count) throw std::runtime_error("Real block is corrupt");
        if (rowIsH1_(j))
            rowOrientation[j]->applyDofSignsToRows(
                ex, linalg::matrixView(block.data(), rowRun.count, columnRun.count));
        addElementBlock(rowRun, columnRun, block, blocks[j]);
    }

    // Main addition of every operator whose mask byte is set: rows from Ex in the
    // row box, columns from Ey in the column box.
    void addBlock(const topo::Entity<2>& ex, const topo::Entity<2>& ey, const Mask& mask, PairWorkspace& W,
                  const Blocks& blocks) const {
        for (std::size_t j = 0; j < N; ++j)
            if (mask[j]) addBlock(ex, rowRun(j, ex), columnRun(j, ey), W, blocks, j);
    }

    // Transposed addition (WT holds the transposed element blocks): rows from Ey
    // in the column box, columns from Ex in the row box; no signs (only the
    // single-layer operator, with L2 spaces, is ever added transposed).
    void addBlockTransposed(const topo::Entity<2>& ex, const topo::Entity<2>& ey, const Mask& mask,
                            PairWorkspace& WT, const Blocks& blocks) const {
        for (std::size_t j = 0; j < N; ++j)
            if (mask[j]) {
                if (j >= WT.blocks.numRows()) throw std::runtime_error("Real block is corrupt");
                addElementBlock(columnRun(j, ey), rowRun(j, ex), WT.blocks.row(j), blocks[j]);
            }
    }

    std::array<const fe::EdgeOrientation*, N> rowOrientation;
    std::array<const fe::EdgeOrientation*, N> columnOrientation;
    std::uint64_t rowKey;
    std::uint64_t columnKey;
    std::array<const LeafDofs*, N> rowDofs;
    std::array<const LeafDofs*, N> columnDofs;

private:
    static constexpr bool rowIsH1_(std::size_t j) {
        constexpr std::array<bool, N> h1{(Ops::testBasisKind == 0)...};
        return h1[j];
    }
};

} // namespace kalvo::bem::fmm
