#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bem/laplace_fund_sol.hpp"
#include "bem/leaf_dof_record.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/operator_traits.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/fmm_passes.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/leaf_operator_builders.hpp"
#include "fmm/nearfield.hpp"
#include "fmm/solid_harmonics.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "linear_algebra/block_sparse_matrix.hpp"
#include "linear_algebra/par_matrix_base.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/scatter_plan.hpp"
#include "settings/bem_settings.hpp"

// Galerkin boundary operators of the 3-D Laplace kernel applied by the fast
// multipole method: an exactly integrated near field (one dense block per leaf)
// plus the far field through the expansions of the shared tree.
//
// Vectors: an apply marks x scattered while it runs (and unmarks it at the
// end, with zero ghost values), and leaves y in the scattered state. Other
// products refuse an already scattered input (csr::ParMatrix::multAdd does),
// so callers wrap their storage in fresh ParVec objects for every product
// instead of passing an operator's output on as the next input.
//
// Each operator owns its expansion coefficients and only reads the tree
// context, so several operators can share one context. An operator is used
// from one thread at a time.
namespace kalvo::bem::fmm {

// One product: mode 0 computes y += alpha A x, mode 1 y += alpha A^T x.
struct ApplyArgs {
    std::int32_t mode = 0;
    sparse::ParVec<double>* x = nullptr; // not owned
    sparse::ParVec<double>* y = nullptr; // not owned; accumulated into
    double alpha = 1.0;
};

namespace detail_ {

// An operator's own multipole and local coefficients of every box of the tree,
// by box index: c columns of (p + 1)(p + 2) / 2 values each, allocated once;
// the columns of operator k start at offset(k).
class ExpansionStorage {
public:
    ExpansionStorage(std::size_t boxes, std::uint64_t degree, const std::vector<std::size_t>& columnList);

    void zero() { expansions_.zero(); }
    Expansions& expansions() { return expansions_; }
    const Expansions& expansions() const { return expansions_; }

    std::size_t columns() const { return expansions_.columns(); }
    std::size_t expansionSize() const { return expansions_.rows(); }
    std::size_t offset(std::size_t k) const { return offsets_.at(k); }
    std::size_t bytes() const { return expansions_.values().size() * sizeof(std::complex<double>); }

private:
    std::vector<std::size_t> offsets_;
    Expansions expansions_;
};

// The table set and leaf-DOF map of one side of a pass.
struct PassSide {
    const LeafOperatorTables* tables = nullptr;
    const LeafDofs* dofs = nullptr;
};

// One operator applied in a sweep: its near field and plans, the sides of P2M
// (source) and L2P (target), and its coefficient column.
struct OperatorPass {
    const sparse::cbr::ParMatrix<double>* matrix = nullptr;
    const sparse::ScatterPlan* columnGhosts = nullptr; // column-space ghost DOFs (x of mode 0)
    const sparse::ScatterPlan* rowGhosts = nullptr;    // row-space ghost DOFs (x of mode 1)
    const sparse::ScatterPlan* nonLocalColumns = nullptr;
    PassSide source;
    PassSide target;
    std::size_t column = 0;
};

// Refuses unequal row and column orders of an L2 x L2 operator, whose far field
// uses one table set on both sides.
void requireEqualOrders(const char* what, std::span<const std::size_t> orders);

void requireOperands(const ApplyArgs* a);
void checkMode(std::int32_t mode);
void scatterStep(const ApplyArgs& a, const OperatorPass& pass);
void nearFieldStep(const ApplyArgs& a, const OperatorPass& pass);
void finishStep(const ApplyArgs& a, const OperatorPass& pass);

// Sizes the per-operator near-field matrices and creates them empty.
template <std::size_t N>
void makeEmptyMatrices(std::array<std::unique_ptr<sparse::cbr::ParMatrix<double>>, N>& matrices, Communicator comm,
                       const std::array<std::pair<std::size_t, std::size_t>, N>& sizes) {
    for (std::size_t k = 0; k < N; ++k)
        matrices[k] = std::make_unique<sparse::cbr::ParMatrix<double>>(comm, sizes[k].first, sizes[k].second);
}

// Everything the three operators have in common: records, near field, far-field
// machinery, coefficient storage, scatter plans and the apply sweep.
template <class RowRecordT, class ColumnRecordT, std::size_t NumTables>
class OperatorBase {
public:
    static constexpr std::size_t N = RowRecordT::numOperators;
    using Matrix = sparse::cbr::ParMatrix<double>;

    OperatorBase(const OperatorBase&) = delete;
    OperatorBase& operator=(const OperatorBase&) = delete;

    // The trial (charge-density) space: the column record's first space.
    const typename ColumnRecordT::Space& columnSpace() const { return columnRecord_.space(0); }
    const typename RowRecordT::Space& rowSpace(std::size_t k = 0) const { return rowRecord_.space(k); }
    const sparse::ParMatrixBase<double>& nearFieldMatrix(std::size_t k = 0) const { return *matrices_.at(k); }
    const Matrix& nearField(std::size_t k = 0) const { return *matrices_.at(k); }
    const RowRecordT& rowRecord() const { return rowRecord_; }
    const ColumnRecordT& columnRecord() const { return columnRecord_; }
    const LeafOperatorTables& tables(std::size_t k) const { return tables_.at(k); }
    const ExpansionStorage& expansions() const { return storage_; }

    // Time of the phases of the last apply (seconds), for the benchmark; the
    // P2L of the X lists runs inside the M2L pass and counts to it.
    struct PhaseTimes {
        double nearField = 0, p2m = 0, m2m = 0, m2l = 0, l2l = 0, l2p = 0;
    };
    const PhaseTimes& lastPhaseTimes() const { return times_; }

protected:
    template <class RowOrders, class ColumnOrders, class MakeTables>
    OperatorBase(const TreeContext& context, RowOrders rowOrders, ColumnOrders columnOrders, const Settings& settings,
                 const QuadratureSettings& quadrature, Communicator comm, MakeTables&& makeTables,
                 const std::vector<std::size_t>& columnList)
        : comm_(comm), context_(context), rowRecord_(rowOrders, context.grid, context.listBoxes, comm),
          columnRecord_(columnOrders, context.grid, context.listBoxes, comm), settings_(settings),
          quadrature_(quadrature), tables_(makeTables(context, rowRecord_, columnRecord_, settings_)),
          transfer_(kernel_, settings.degree, context.points.box.maxExtent()),
          storage_(context.tree.boxes.size(), settings.degree, columnList) {
        std::array<std::pair<std::size_t, std::size_t>, N> sizes;
        for (std::size_t k = 0; k < N; ++k) sizes[k] = {rowRecord_.space(k).numDofs, columnRecord_.space(k).numDofs};
        makeEmptyMatrices(matrices_, comm_, sizes);
    }

    ~OperatorBase() = default;

    // The pass of operator k over the given sides (which follow from the mode).
    OperatorPass pass_(std::size_t k, PassSide source, PassSide target, std::size_t column) const {
        return {matrices_[k].get(), plans_.columnSpace[k].get(), plans_.rowSpace[k].get(),
                plans_.matrixColumns[k].get(), source, target, column};
    }

    // One sweep: entry e of `args` is applied with byMode[e][mode]; `columns`
    // expansion columns are translated.
    template <std::size_t K>
    void sweep_(const std::array<ApplyArgs*, K>& args, const std::array<std::array<OperatorPass, 2>, K>& byMode,
                std::size_t columns);

    Communicator comm_;
    const TreeContext& context_;
    LaplaceFundSol<3> kernel_;
    RowRecordT rowRecord_;
    ColumnRecordT columnRecord_;
    Settings settings_;
    QuadratureSettings quadrature_;
    std::array<std::unique_ptr<Matrix>, N> matrices_;
    std::array<LeafOperatorTables, NumTables> tables_;
    FarfieldTransfer<LaplaceFundSol<3>> transfer_;
    ExpansionStorage storage_;
    NearfieldScatterPlans<N> plans_;
    PhaseTimes times_;
};

// The P2L of a box's X list for every entry of a sweep, run by the M2L pass
// just before the box's own translations: each column still receives its P2L
// before its M2L, and the X lists need no loop of their own.
template <std::size_t K>
struct XListPrelude {
    const std::array<ApplyArgs*, K>& args;
    const std::array<const OperatorPass*, K>& passes;
    const TreeContext& context;
    Expansions& expansions;

    void operator()(std::size_t n, std::vector<std::complex<double>>& values, std::vector<std::size_t>& ids) const {
        if (context.tree.boxes[n].getX().empty()) return;
        for (std::size_t e = 0; e < K; ++e) {
            const OperatorPass& p = *passes[e];
            p2lOfBox(*p.source.tables, context.tree, expansions, context.grid, context.listBoxes, *p.source.dofs,
                     p.column, 1, *args[e]->x, n, values, ids);
        }
    }
    thread::ItemCost cost(std::size_t n) const {
        if (context.tree.boxes[n].getX().empty()) return {0.0};
        double total = 0.0;
        for (std::size_t e = 0; e < K; ++e) total += p2lCost(*passes[e]->source.tables, context.tree, 1, n).nanoseconds;
        return {total};
    }
};

double secondsSince(std::uint64_t startNanoseconds);
std::uint64_t nowNanoseconds();

template <class RowRecordT, class ColumnRecordT, std::size_t NumTables>
template <std::size_t K>
void OperatorBase<RowRecordT, ColumnRecordT, NumTables>::sweep_(
    const std::array<ApplyArgs*, K>& args, const std::array<std::array<OperatorPass, 2>, K>& byMode,
    std::size_t columns) {
    plans_.requireGenerated();
    for (const ApplyArgs* a : args) requireOperands(a);
    storage_.zero();
    // Every mode is checked before any vector is touched.
    for (const ApplyArgs* a : args) checkMode(a->mode);
    std::array<const OperatorPass*, K> passes;
    for (std::size_t e = 0; e < K; ++e) passes[e] = &byMode[e][static_cast<std::size_t>(args[e]->mode)];

    const auto& tree = context_.tree;
    Expansions& expansions = storage_.expansions();
    times_ = {};
    std::uint64_t t = nowNanoseconds();
    for (std::size_t e = 0; e < K; ++e) scatterStep(*args[e], *passes[e]);
    for (std::size_t e = 0; e < K; ++e) nearFieldStep(*args[e], *passes[e]);
    times_.nearField = secondsSince(t);
    t = nowNanoseconds();
    for (std::size_t e = 0; e < K; ++e) {
        const OperatorPass& p = *passes[e];
        p2mLeaves(*p.source.tables, tree, expansions, context_.grid, context_.listBoxes, *p.source.dofs, p.column, 1,
                  *args[e]->x);
    }
    times_.p2m = secondsSince(t);
    t = nowNanoseconds();
    transfer_.m2mConversion(tree, expansions, columns);
    times_.m2m = secondsSince(t);
    t = nowNanoseconds();
    transfer_.m2lConversion(tree, expansions, context_.points.box, columns, XListPrelude<K>{args, passes, context_, expansions});
    times_.m2l = secondsSince(t);
    t = nowNanoseconds();
    transfer_.l2lConversion(tree, expansions, columns);
    times_.l2l = secondsSince(t);
    t = nowNanoseconds();
    for (std::size_t e = 0; e < K; ++e) {
        const OperatorPass& p = *passes[e];
        l2p(*p.target.tables, tree, expansions, context_.grid, context_.listBoxes, *p.target.dofs, p.column, 1, args[e]->alpha,
            *args[e]->y);
    }
    times_.l2p = secondsSince(t);
    for (std::size_t e = 0; e < K; ++e) finishStep(*args[e], *passes[e]);
}

} // namespace detail_

// The single-layer operator V between two L2 spaces of the same order.
class SingleLayerOperator : public detail_::OperatorBase<L2LeafDofRecord, L2LeafDofRecord, 1> {
public:
    SingleLayerOperator(const TreeContext& context, std::size_t rowOrder, std::size_t columnOrder,
                        const Settings& settings, const QuadratureSettings& quadrature, Communicator comm);

    // Integrates the near field and makes the scatter plans; once, before any apply.
    void generateNearField();
    void apply(std::array<ApplyArgs*, 1> args);
};

// V tested with an H1 space: maps an L2 charge density to the H1 load vector
// of its surface potential.
class PotentialEvaluationOperator : public detail_::OperatorBase<H1LeafDofRecord, L2LeafDofRecord, 2> {
public:
    PotentialEvaluationOperator(const TreeContext& context, std::size_t h1Order, std::size_t l2Order,
                                const Settings& settings, const QuadratureSettings& quadrature, Communicator comm);

    void generateNearField();
    void apply(std::array<ApplyArgs*, 1> args);
};

// V (operator 0) and the adjoint double layer K' (operator 1) on L2 spaces,
// held together so that both run in one sweep; K' transposed (mode 1) is the
// double-layer operator K. Orders are {V space, K' space}, all equal.
class SingleDoubleLayerOperator : public detail_::OperatorBase<L2PairLeafDofRecord, L2PairLeafDofRecord, 2> {
public:
    SingleDoubleLayerOperator(const TreeContext& context, std::array<std::size_t, 2> rowOrders,
                              std::array<std::size_t, 2> columnOrders, const Settings& settings,
                              const QuadratureSettings& quadrature, Communicator comm);

    void generateNearField();
    void applyV(std::array<ApplyArgs*, 1> args);
    void applyK(std::array<ApplyArgs*, 1> args);
    // Entry [0] gets K', entry [1] gets V, in one sweep; both may share one x.
    void applyBlock(std::array<ApplyArgs*, 2> args);

private:
    std::array<detail_::OperatorPass, 2> passesV_(std::size_t column) const;
    std::array<detail_::OperatorPass, 2> passesK_(std::size_t column) const;
};

} // namespace kalvo::bem::fmm
