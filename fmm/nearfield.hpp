#pragma once
#include "bem/galerkin_integrator.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "fmm/nearfield_assembler.hpp"
#include "fmm/nearfield_generator.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/block_sparse_matrix.hpp"
#include "linear_algebra/scatter_plan.hpp"
#include "settings/bem_settings.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace kalvo::bem::fmm {

// The four scatter plans of each of an operator's N near-field matrices, in the
// operator's order: the matrix's non-local rows, the column space's ghost DOFs,
// the row space's ghost DOFs, the matrix's non-local columns. Absent until a
// near-field generation has completed.
template <std::size_t N>
struct NearfieldScatterPlans {
    using Plans = std::array<std::unique_ptr<sparse::ScatterPlan>, N>;

    Plans matrixRows;
    Plans columnSpace;
    Plans rowSpace;
    Plans matrixColumns;

    void reset() {
        for (Plans* plans : {&matrixRows, &columnSpace, &rowSpace, &matrixColumns})
            for (auto& plan : *plans) plan.reset();
    }

    // The operators' check before an apply: the column-space plan of operator 0
    // exists only after a completed near-field generation.
    void requireGenerated() const {
        if (!columnSpace[0])
            throw utility::Exception<std::runtime_error>(
                "ParVec communicator not available! Have you called generateNearField() already? ");
    }
};

// Per operator j: a new plan of the column space's ghost DOFs, of matrix j's
// non-local rows, of the row space's ghost DOFs and of matrix j's non-local
// columns, each replacing (and freeing) the one in its slot.
template <class RowRecord, class ColumnRecord, std::size_t N>
void makeScatterPlans(const RowRecord& rows, const ColumnRecord& columns,
                      const std::array<std::unique_ptr<sparse::cbr::ParMatrix<double>>, N>& matrices,
                      NearfieldScatterPlans<N>& plans) {
    for (std::size_t j = 0; j < N; ++j) {
        if (!matrices[j])
            throw utility::Exception<std::runtime_error>("makeScatterPlans: near-field matrix " + std::to_string(j) +
                                                         " has not been created");
        const auto& columnSpace = columns.space(j);
        const auto& rowSpace = rows.space(j);
        const sparse::cbr::ParMatrix<double>& matrix = *matrices[j];
        plans.columnSpace[j] = std::make_unique<sparse::ScatterPlan>(columnSpace.ghosts(), columnSpace.partition);
        plans.matrixRows[j] = std::make_unique<sparse::ScatterPlan>(matrix.nonLocalRows, matrix.rowPartition);
        plans.rowSpace[j] = std::make_unique<sparse::ScatterPlan>(rowSpace.ghosts(), rowSpace.partition);
        plans.matrixColumns[j] = std::make_unique<sparse::ScatterPlan>(matrix.nonLocalCols, matrix.colPartition);
    }
}

// The near field of an operator: every (leaf, U box) pair of the context's tree
// integrated by element-pair quadrature into the N matrices (created empty by
// the caller, rows = row space DOFs, columns = column space DOFs), then the
// scatter plans. The row record holds the test spaces of the operators Ops, the
// column record the trial spaces; symmetric[j] says that operator j may fill
// half of its pairs by transposition.
//
// The plans are dropped first and made only when everything else succeeded: a
// generation that fails (in any step, on any box task) leaves the operator
// without plans, so its apply refuses. Its matrices are then partly filled.
template <class... Ops, class RowRecord, class ColumnRecord>
void generateNearField(const TreeContext& context, const RowRecord& rows, const ColumnRecord& columns,
                       const QuadratureSettings& quadrature, const LaplaceFundSol<3>& kernel,
                       std::array<std::unique_ptr<sparse::cbr::ParMatrix<double>>, sizeof...(Ops)>& matrices,
                       std::array<bool, sizeof...(Ops)> symmetric, NearfieldScatterPlans<sizeof...(Ops)>& plans) {
    constexpr std::size_t N = sizeof...(Ops);
    using Generator = NearfieldGenerator<grid::GridTraits<2, 3>, LaplaceFundSol<3>, Ops...>;
    using Integrator = typename Generator::Integrator;
    plans.reset();

    const SurfaceIntegratorSwitch integratorSwitch(quadrature);
    const auto rowBases = [&]<std::size_t... J>(std::index_sequence<J...>) {
        return typename Integrator::RowBases(*rows.space(J).basis...);
    }(std::make_index_sequence<N>{});
    const auto columnBases = [&]<std::size_t... J>(std::index_sequence<J...>) {
        return typename Integrator::ColumnBases(*columns.space(J).basis...);
    }(std::make_index_sequence<N>{});
    const Integrator integrator(context.grid, context.grid, rowBases, columnBases, integratorSwitch);

    const Generator generator(context.tree.partition, 0, integrator, context.listBoxes, context.grid, rows, columns);
    const auto count = [&generator](std::uint64_t rowKey, std::uint64_t columnKey) {
        return countBoxPairDofs(generator, rowKey, columnKey);
    };
    const auto integrate = [&generator, &kernel, &integratorSwitch](
                               std::uint64_t rowKey, std::uint64_t columnKey, const typename Generator::Blocks& blocks,
                               const typename Generator::Ids& rowIds, const typename Generator::Ids& columnIds,
                               bool idsOnly) {
        generator.integrateBoxPair(kernel, integratorSwitch, rowKey, columnKey, blocks, rowIds, columnIds, idsOnly);
    };
    kalvo::fmm::NearfieldAssembler<N, 0>::apply(context.tree, count, integrate, matrices, symmetric);
    makeScatterPlans(rows, columns, matrices, plans);
}

} // namespace kalvo::bem::fmm
