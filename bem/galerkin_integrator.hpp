#pragma once
#include "bem/element_extents.hpp"
#include "bem/element_geometry_table.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/operator_traits.hpp"
#include "bem/pair_integration.hpp"
#include "bem/pair_integrator.hpp"
#include "bem/pair_workspace.hpp"
#include "bem/singular_shape_cache.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/basis_cache.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/topology.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace kalvo::bem {

template <class Traits, class Kernel, class... Ops>
class GalerkinIntegrator;

// The near-field blocks of one pair of leaf boxes for the operators Ops
// (OperatorTraits): the potential (OperatorTraits<0, 0, 3>: H1 rows, L2
// columns), the single layer (OperatorTraits<0, 3, 3>) or the single layer with
// the adjoint double layer (OperatorTraits<0, 3, 3>, OperatorTraits<2, 3, 3>).
// Rows belong to the test space and the test element Ex, columns to the trial
// space (always L2) and the trial element Ey.
//
// Construction evaluates, once for the whole near-field generation, the
// geometry of every element at the regular rule points and the weighted basis
// values there; `apply` only reads them and may run on any number of threads.
template <class... Ops>
class GalerkinIntegrator<grid::GridTraits<2, 3>, LaplaceFundSol<3>, Ops...> {
public:
    static constexpr std::size_t N = sizeof...(Ops);
    using Grid = grid::SurfaceGrid;
    using ElementIterator = topo::Grid<2>::ElementIterator;
    using Blocks = std::array<linalg::MatrixView<double, -1, -1, 1>, N>;
    template <class Op>
    using RowBasis = fe::Basis<2, Op::testBasisKind, 1>;
    template <class Op>
    using ColumnBasis = fe::Basis<2, 3, 1>;
    using RowBases = std::tuple<const RowBasis<Ops>&...>;
    using ColumnBases = std::tuple<const ColumnBasis<Ops>&...>;

    // The grids and bases are borrowed and must outlive the integrator. The
    // column geometry records are kept apart only when the column grid is
    // another object than the row grid.
    GalerkinIntegrator(const Grid& rows, const Grid& columns, RowBases rowBasisList, ColumnBases columnBasisList,
                       const SurfaceIntegratorSwitch& integratorSwitch)
        : rowGrid(rows), columnGrid(columns), rowBases(rowBasisList), columnBases(columnBasisList),
          rowTable(rows.topology->elements(), *rows.geometry, integratorSwitch.rules, rowTableFlags()),
          columnTable(columns.topology->elements(), *columns.geometry, integratorSwitch.rules,
                      grid::ElementGeometryView::POINTS) {
        for (const topo::Entity<2>& e : rows.topology->elements()) rowGeometry.push_back(rows.geometry->element(e));
        if (&rows != &columns)
            for (const topo::Entity<2>& e : columns.topology->elements())
                columnGeometry.push_back(columns.geometry->element(e));
        std::apply([&](const auto&... b) { (rowCache.fill(rows.topology->elements(), b, integratorSwitch.rules,
                                                          rowTable.views()),
                                            ...); },
                   rowBases);
        std::apply([&](const auto&... b) { (columnCache.fill(columns.topology->elements(), b, integratorSwitch.rules,
                                                             columnTable.views()),
                                            ...); },
                   columnBases);
        makeOperators_(std::make_index_sequence<N>{});
        // Gradients only where a view at paired points needs Jacobians. The
        // cache (some 30 rows, about 2 MB for the default singular orders)
        // pays from a few elements on: each element has about a dozen
        // touching partners, and each such pair would evaluate two rows.
        constexpr bool gradients = ((Ops::kernelKind != Function) || ...) || ((Ops::testBasisKind == 0) || ...);
        singularShapes = SingularShapeCache(integratorSwitch.tables, integratorSwitch.settings,
                                            {rowGeometry, columnGeometry}, gradients);
        rowExtents = ElementExtents(rowGeometry);
        if (!columnGeometry.empty()) columnExtents = ElementExtents(columnGeometry);
    }

    GalerkinIntegrator(const GalerkinIntegrator&) = delete;
    GalerkinIntegrator& operator=(const GalerkinIntegrator&) = delete;

    // What the row geometry table holds: points; unit normals for a kernel that
    // reads the normal at x; integration elements for H1 rows.
    static constexpr std::uint8_t rowTableFlags() {
        std::uint8_t flags = grid::ElementGeometryView::POINTS;
        if (((Ops::kernelKind == GradXNX || Ops::kernelKind == FunNXNY) || ...)) flags |= grid::ElementGeometryView::NORMALS;
        if (((Ops::testBasisKind == 0) || ...)) flags |= grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        return flags;
    }

    // Integrates every pair of a row element of [rowBegin, rowEnd) and a column
    // element of [columnBegin, columnEnd) and adds the element blocks through the
    // assembler into the N box-pair blocks, one task per column element (pool
    // tasks under execution policy 2, in order under 0). When both ranges are
    // the same, the single-layer operator is integrated for r >= c only and its
    // transposed blocks fill the rest; each element's block with itself is made
    // symmetric, so that the whole block is.
    // The trailing flag belongs to the documented interface; nothing here
    // depends on it.
    template <class AssemblerT, class SwitchT>
    void apply(ElementIterator rowBegin, ElementIterator rowEnd, ElementIterator columnBegin,
               ElementIterator columnEnd, const LaplaceFundSol<3>& kernel, const AssemblerT& assembler,
               SwitchT& integratorSwitch, Blocks blocks, bool /*unread*/) const {
        const bool equalRanges = rowBegin == columnBegin && rowEnd == columnEnd;
        std::array<bool, N> symmetric{};
        std::array<std::uint8_t, N> transposeMask{};
        bool allSymmetric = true, anySymmetric = false;
        for (std::size_t j = 0; j < N; ++j) {
            // V is symmetric only between one space and itself.
            symmetric[j] = equalRanges && singleLayer_[j] && operators[j].row.sameBasis(operators[j].column);
            transposeMask[j] = symmetric[j] ? 1 : 0;
            allSymmetric = allSymmetric && symmetric[j];
            anySymmetric = anySymmetric || symmetric[j];
        }
        const std::vector<std::uint64_t> rowCounts = maxDofs_(true), columnCounts = maxDofs_(false);
        const std::uint64_t maxRow = *std::max_element(rowCounts.begin(), rowCounts.end());
        const std::uint64_t maxColumn = *std::max_element(columnCounts.begin(), columnCounts.end());
        const bool sameGrid = columnGeometry.empty();
        const RegularPathState regular{kernel,   operators,   rowTable.views(), columnTable.views(),
                                       rowCache, columnCache, &rowExtents,
                                       sameGrid ? &rowExtents : &columnExtents};
        const PointPairState paired{kernel, operators, &singularShapes};

        const TaskShape_ shape{integratorSwitch.settings, rowTable.maxNumPoints * columnTable.maxNumPoints,
                               integratorSwitch.tables.maxNumPoints(), maxRow, maxColumn, rowCounts, columnCounts};
        const auto columnTask = [&](const topo::Entity<2>& ey) {
            const ScratchClaim_ claim(*this, shape, integratorSwitch);
            PairIntegrator& integrator = *(*claim).integrator;
            PairWorkspace& W = *(*claim).W;
            PairWorkspace& WT = *(*claim).WT;
            const std::size_t c = ey.index();
            for (ElementIterator it = rowBegin; it != rowEnd; ++it) {
                const topo::Entity<2>& ex = *it;
                const std::size_t r = ex.index();
                if (allSymmetric && r < c) continue;
                const grid::ElementGeometry& gx = rowGeometry.at(r);
                const grid::ElementGeometry& gy = columnGeometry.empty() ? rowGeometry.at(c) : columnGeometry.at(c);
                W.zero();
                integratePair(integratorSwitch, ex, ey, gx, gy, regular, paired, integrator, W);
                std::array<fmm::DofRun, N> rowRuns, columnRuns;
                for (std::size_t j = 0; j < N; ++j) {
                    rowRuns[j] = assembler.rowRun(j, ex);
                    columnRuns[j] = assembler.columnRun(j, ey);
                }
                // The block of an element with itself, made symmetric for the
                // single layer: its quadrature is not, and the rest of the
                // matrix is symmetric by construction.
                if (r == c)
                    for (std::size_t j = 0; j < N; ++j)
                        if (symmetric[j]) symmetrize_(j, rowRuns[j].count, columnRuns[j].count, W);
                WT.zero();
                if (r > c)
                    for (std::size_t j = 0; j < N; ++j)
                        if (symmetric[j]) transpose_(j, rowRuns[j].count, columnRuns[j].count, W, WT);
                for (std::size_t j = 0; j < N; ++j)
                    if (!symmetric[j] || r >= c) assembler.addBlock(ex, rowRuns[j], columnRuns[j], W, blocks, j);
                if (r > c && anySymmetric) assembler.addBlockTransposed(ex, ey, transposeMask, WT, blocks);
            }
        };

        thread::parallelFor(columnBegin, columnEnd, columnTask);
    }

    // The per-pair entry of the column task. The integration itself is the
    // free bem::integratePair (pair_integration.hpp): compiled once instead of
    // in every instance, and callable by the tests without an integrator.
    static void integratePair(const SurfaceIntegratorSwitch& integratorSwitch, const topo::Entity<2>& ex,
                              const topo::Entity<2>& ey, const grid::ElementGeometry& gx,
                              const grid::ElementGeometry& gy, const RegularPathState& regular,
                              const PointPairState& paired, PairIntegrator& integrator, PairWorkspace& W) {
        bem::integratePair(integratorSwitch, ex, ey, gx, gy, regular, paired, integrator, W);
    }

    const Grid& rowGrid;
    const Grid& columnGrid;
    RowBases rowBases;
    ColumnBases columnBases;
    ElementGeometryTable rowTable;
    ElementGeometryTable columnTable;
    fe::BasisCache rowCache;
    fe::BasisCache columnCache;
    std::vector<grid::ElementGeometry> rowGeometry;
    std::vector<grid::ElementGeometry> columnGeometry; // empty when the column grid is the row grid
    // The operators with their bases as the pair integration reads them.
    std::vector<PairOperator> operators;
    // The geometry's shape values at the singular rules' points.
    SingularShapeCache singularShapes;
    // Element sizes and centres for the admissibility test of every pair.
    ElementExtents rowExtents;
    ElementExtents columnExtents; // empty when the column grid is the row grid

private:
    // What the buffers of a column task are sized for.
    struct TaskShape_ {
        QuadratureSettings settings;
        std::uint64_t regularPairs = 0;
        std::uint64_t pointPairs = 0;
        std::uint64_t maxRow = 0;
        std::uint64_t maxColumn = 0;
        std::vector<std::uint64_t> rowCounts;
        std::vector<std::uint64_t> columnCounts;

        // Every field, the settings as a whole: a field added later takes part too.
        bool operator==(const TaskShape_&) const = default;
    };

    // The pair integrator and the two workspaces of one column task. Building
    // them per task (they hold the largest singular rule) cost more than the
    // integration; the integrator keeps the idle ones, at most one per thread
    // that ran its tasks at once, until it is destroyed at the end of the
    // near-field generation.
    struct TaskScratch_ {
        TaskShape_ shape;
        std::unique_ptr<PairIntegrator> integrator;
        std::unique_ptr<PairWorkspace> W;
        std::unique_ptr<PairWorkspace> WT;
    };

    // A scratch taken from the idle ones (or made) for the length of a task.
    class ScratchClaim_ {
    public:
        template <class SwitchT>
        ScratchClaim_(const GalerkinIntegrator& owner, const TaskShape_& s, const SwitchT& integratorSwitch)
            : owner_(owner) {
            {
                const std::lock_guard<std::mutex> lock(owner_.scratchMutex_);
                if (!owner_.idleScratch_.empty()) {
                    scratch_ = std::move(owner_.idleScratch_.back());
                    owner_.idleScratch_.pop_back();
                }
            }
            if (!scratch_ || !(scratch_->shape == s)) {
                scratch_ = std::make_unique<TaskScratch_>();
                scratch_->integrator = std::make_unique<PairIntegrator>(
                    integratorSwitch.template makePairIntegrator<Ops...>(s.regularPairs, s.maxRow, s.maxColumn));
                scratch_->W = std::make_unique<PairWorkspace>(s.rowCounts, s.columnCounts, false);
                scratch_->WT = std::make_unique<PairWorkspace>(s.columnCounts, s.rowCounts, false);
                scratch_->shape = s;
            }
        }
        ~ScratchClaim_() {
            try {
                const std::lock_guard<std::mutex> lock(owner_.scratchMutex_);
                owner_.idleScratch_.push_back(std::move(scratch_));
            } catch (...) {
                // Without room to keep it the scratch is freed; the next task makes one.
            }
        }
        ScratchClaim_(const ScratchClaim_&) = delete;
        ScratchClaim_& operator=(const ScratchClaim_&) = delete;

        TaskScratch_& operator*() const { return *scratch_; }

    private:
        const GalerkinIntegrator& owner_;
        std::unique_ptr<TaskScratch_> scratch_;
    };

    mutable std::mutex scratchMutex_;
    mutable std::vector<std::unique_ptr<TaskScratch_>> idleScratch_;

    static constexpr std::array<bool, N> singleLayer_{(Ops::kernelKind == Function && Ops::testBasisKind == 3)...};

    template <std::size_t... J>
    void makeOperators_(std::index_sequence<J...>) {
        (operators.push_back(PairOperator{Ops::kernelKind, makeBasisRef(std::get<J>(rowBases)),
                                          makeBasisRef(std::get<J>(columnBases))}),
         ...);
    }

    // Largest element DOF count per operator, of the row or the column bases.
    std::vector<std::uint64_t> maxDofs_(bool rows) const {
        std::vector<std::uint64_t> counts;
        for (const PairOperator& op : operators) {
            const BasisRef& b = rows ? op.row : op.column;
            counts.push_back(std::max(b.numDofs[0], b.numDofs[1]));
        }
        return counts;
    }

    // W_j = (W_j + W_j^T) / 2 for a square n x n element block.
    static void symmetrize_(std::size_t j, std::uint64_t nr, std::uint64_t nc, PairWorkspace& W) {
        const auto block = W.blocks.row(j);
        if (nr != nc || block.size() < nr * nc) throw std::runtime_error("Real block is corrupt");
        for (std::uint64_t k = 0; k < nc; ++k)
            for (std::uint64_t i = k + 1; i < nr; ++i) {
                const double mean = 0.5 * (block[i + k * nr] + block[k + i * nr]);
                block[i + k * nr] = mean;
                block[k + i * nr] = mean;
            }
    }

    // WT_j = W_j^T for an n_r x n_c element block.
    static void transpose_(std::size_t j, std::uint64_t nr, std::uint64_t nc, const PairWorkspace& W, PairWorkspace& WT) {
        const auto from = W.blocks.row(j);
        const auto to = WT.blocks.row(j);
        if (from.size() < nr * nc || to.size() < nr * nc) throw std::runtime_error("Real block is corrupt");
        for (std::uint64_t k = 0; k < nc; ++k)
            for (std::uint64_t i = 0; i < nr; ++i) to[k + i * nc] = from[i + k * nr];
    }
};

} // namespace kalvo::bem
