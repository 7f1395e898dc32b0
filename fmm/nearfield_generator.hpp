#pragma once
#include "bem/assembler.hpp"
#include "bem/galerkin_integrator.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/leaf_dof_record.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/list_box_map.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/surface_grid.hpp"
#include "fmm/nearfield_assembler.hpp"
#include "fmm/tree_partition.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace kalvo::bem::fmm {

static_assert(std::is_same_v<std::size_t, std::uint64_t>, "DOF IDs are gathered as 64-bit and stored as size_t");

namespace detail_ {
// Refuses a row box that the partition does not give to this process first:
// kalvo::utility::Exception<std::runtime_error> naming the box, its owners and
// the own rank.
void requireOwnedRowBox_(const kalvo::tree::Partition& partition, int rank, std::uint64_t key);
} // namespace detail_

template <class Traits, class Kernel, class... Ops>
class NearfieldGenerator;

// What the near-field assembly needs to know of one operator: the DOF counts and
// IDs of a (row box, column box) pair and its integrated blocks. The row side
// holds the test spaces (one per operator), the column side the trial spaces.
// Holds only pointers and references: everything it names must outlive it.
template <class... Ops>
class NearfieldGenerator<grid::GridTraits<2, 3>, LaplaceFundSol<3>, Ops...> {
public:
    static constexpr std::size_t N = sizeof...(Ops);
    static constexpr int rowBasisKind = std::tuple_element_t<0, std::tuple<Ops...>>::testBasisKind;
    static_assert(((Ops::testBasisKind == rowBasisKind) && ...), "the operators of one near field share their test basis kind");

    using Integrator = GalerkinIntegrator<grid::GridTraits<2, 3>, LaplaceFundSol<3>, Ops...>;
    using RowRecord = LeafDofRecord<fe::Basis<2, rowBasisKind, 1>, N>;
    using ColumnRecord = LeafDofRecord<fe::Basis<2, 3, 1>, N>;
    using Blocks = std::array<linalg::MatrixView<double, -1, -1, 1>, N>;
    using Ids = std::array<std::span<std::size_t>, N>;

    NearfieldGenerator(const kalvo::tree::Partition& treePartition, int ownRank, const Integrator& pairIntegrator,
                       const ListBoxMap& boxes, const grid::SurfaceGrid& surfaceGrid, const RowRecord& rowRecord,
                       const ColumnRecord& columnRecord)
        : partition(&treePartition), rank(ownRank), integrator(&pairIntegrator), listBoxes(boxes), grid(surfaceGrid),
          rows(&rowRecord), columns(&columnRecord) {}

    // DOF counts of the row box (row spaces) and the column box (column spaces).
    kalvo::fmm::BoxPairDofs<N> countDofs(std::uint64_t rowKey, std::uint64_t columnKey) const {
        detail_::requireOwnedRowBox_(*partition, rank, rowKey);
        const ListBoxRange rowRange = LeafElements::find(listBoxes, rowKey);
        const ListBoxRange columnRange = LeafElements::find(listBoxes, columnKey);
        kalvo::fmm::BoxPairDofs<N> d;
        for (std::size_t j = 0; j < N; ++j) {
            d.rows[j] = fmm::countDofs(rows->leafDofs(j), rowRange);
            d.columns[j] = fmm::countDofs(columns->leafDofs(j), columnRange);
        }
        return d;
    }

    // The DOF IDs of the row box into rowIds[j] and of the column box into
    // columnIds[j] (each exactly as long as the box's count); unless idsOnly,
    // the pair's blocks integrated into `blocks` (which must be zero).
    template <class SwitchT>
    void integrateBoxPair(const LaplaceFundSol<3>& kernel, const SwitchT& integratorSwitch, std::uint64_t rowKey,
                          std::uint64_t columnKey, const Blocks& blocks, const Ids& rowIds, const Ids& columnIds,
                          bool idsOnly) const {
        const auto owners = partition->check(rowKey);
        if (owners.empty() || owners.front() != rank)
            throw std::runtime_error("NearfieldGenerator: Row box cannot be a halo");
        const ListBoxRange rowRange = LeafElements::find(listBoxes, rowKey);
        const ListBoxRange columnRange = LeafElements::find(listBoxes, columnKey);
        for (std::size_t j = 0; j < N; ++j) {
            gatherDofs(rows->leafDofs(j), rowRange, rowIds[j]);
            gatherDofs(columns->leafDofs(j), columnRange, columnIds[j]);
        }
        if (idsOnly) return;

        std::array<const fe::EdgeOrientation*, N> rowSigns, columnSigns;
        std::array<const LeafDofs*, N> rowDofs, columnDofs;
        for (std::size_t j = 0; j < N; ++j) {
            rowSigns[j] = &rows->space(j).orientation;
            columnSigns[j] = &columns->space(j).orientation;
            rowDofs[j] = &rows->leafDofs(j);
            columnDofs[j] = &columns->leafDofs(j);
        }
        const Assembler<2, 0, Ops...> assembler(rowSigns, columnSigns, rowKey, columnKey, rowDofs, columnDofs);
        const auto rowElements = LeafElements::range(listBoxes, rowKey, *grid.topology);
        const auto columnElements = LeafElements::range(listBoxes, columnKey, *grid.topology);
        integrator->apply(rowElements.begin(), rowElements.end(), columnElements.begin(), columnElements.end(), kernel,
                          assembler, integratorSwitch, blocks, false);
    }

    const kalvo::tree::Partition* partition;
    int rank;
    const Integrator* integrator;
    const ListBoxMap& listBoxes;
    const grid::SurfaceGrid& grid;
    const RowRecord* rows;
    const ColumnRecord* columns;
};

// The DOF counts of a box pair, per operator (see NearfieldGenerator::countDofs).
template <class... Ops>
kalvo::fmm::BoxPairDofs<sizeof...(Ops)>
countBoxPairDofs(const NearfieldGenerator<grid::GridTraits<2, 3>, LaplaceFundSol<3>, Ops...>& generator,
                 std::uint64_t rowKey, std::uint64_t columnKey) {
    return generator.countDofs(rowKey, columnKey);
}

} // namespace kalvo::bem::fmm
