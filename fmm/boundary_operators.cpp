/*
 * Supplies the building blocks of the apply sweep and the three operators that feed it. Each
 * constructor builds the leaf tables for its spaces, and generateNearField must then fill the
 * matrices and scatter plans before an apply can run. An apply only describes its passes, one per
 * mode, and hands them to sweep_ in the base class. The sweep scatters x, adds the near field to
 * y, carries x through the expansions of the tree back into y, and finally resets x.
 */
#include "fmm/boundary_operators.hpp"

#include <algorithm>
#include <chrono>

namespace kalvo::bem::fmm {

namespace detail_ {

namespace {

// The initializer list needs the total width before the constructor body computes the offsets. A
// list of {1, 1} gives 2 columns, and an empty list gives 0.
std::size_t columnsOf(const std::vector<std::size_t>& columnList) {
    std::size_t total = 0;
    for (const std::size_t c : columnList) total += c;
    return total;
}

} // namespace

ExpansionStorage::ExpansionStorage(std::size_t boxes, std::uint64_t degree, const std::vector<std::size_t>& columnList)
    : expansions_(boxes, halfStorageSize(degree), columnsOf(columnList)) {
    // Running sum of the preceding entries: {1, 1} yields offsets 0 and 1, so the operators'
    // columns lie side by side without overlap.
    std::size_t offset = 0;
    for (const std::size_t c : columnList) {
        offsets_.push_back(offset);
        offset += c;
    }
}

// Comparing neighbours is enough because equality is transitive; an empty or single-entry list
// passes. For orders 1, 1, 2, 1 the search stops at the second entry, and the message still lists
// all four.
void requireEqualOrders(const char* what, std::span<const std::size_t> orders) {
    if (std::adjacent_find(orders.begin(), orders.end(), std::not_equal_to<>()) == orders.end()) return;
    std::string list;
    for (const std::size_t o : orders) list += (list.empty() ? "" : ", ") + std::to_string(o);
    throw utility::Exception<std::invalid_argument>(std::string(what) +
                                                    ": row and column orders must be equal, since one leaf "
                                                    "operator table set serves both sides (orders given: " +
                                                    list + ")");
}

void requireOperands(const ApplyArgs* a) {
    if (a == nullptr || a->x == nullptr || a->y == nullptr)
        throw utility::Exception<std::invalid_argument>("Apply needs an operand record with an input and an output vector");
}

// sweep_ uses the mode as an index into a two-entry array, so it must be checked before a pass is
// selected.
void checkMode(std::int32_t mode) {
    if (mode != 0 && mode != 1) throw std::runtime_error("Cannot handle this case");
}

void scatterStep(const ApplyArgs& a, const OperatorPass& pass) {
    checkMode(a.mode);
    // The ghost part of y follows the output space: the non-local rows for A, the non-local
    // columns for the transpose.
    a.y->ghosts.reserve(a.mode == 0 ? pass.matrix->nonLocalRows : pass.matrix->nonLocalCols);
    // Two entries of a sweep may share one x. The first entry's scatter marks it, and the second
    // then reuses the ghost values.
    if (!a.x->scattered) sparse::scatter(a.mode == 0 ? *pass.columnGhosts : *pass.rowGhosts, *a.x);
}

void nearFieldStep(const ApplyArgs& a, const OperatorPass& pass) {
    if (a.mode == 0)
        pass.matrix->multAdd(*a.x, *a.y, a.alpha);
    else
        pass.matrix->multTransAdd(*a.x, *a.y, a.alpha);
    // finishStep tests this flag in mode 0, so the near field has to run before it.
    a.y->scattered = true;
}

// Runs only after every entry has finished its near field and far field: clearing the ghosts of a
// shared x any earlier would take them from the other entry.
void finishStep(const ApplyArgs& a, const OperatorPass& pass) {
    a.x->ghosts.setZero();
    a.x->scattered = false;
    if (a.mode == 0) {
        if (!a.y->scattered) throw utility::Exception<std::runtime_error>("ParVec has not been scattered");
    } else {
        // The transposed product also adds into ghost columns of y, so the gather has to follow
        // both the near field and L2P.
        sparse::gather(*pass.nonLocalColumns, *a.y);
    }
}

// The steady clock never runs backwards, which keeps the unsigned difference in secondsSince from
// wrapping.
std::uint64_t nowNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Subtracts as integers before converting, so no nanoseconds are lost to rounding of a large clock
// value. A difference of 2500000 gives 0.0025 s.
double secondsSince(std::uint64_t startNanoseconds) {
    return 1e-9 * static_cast<double>(nowNanoseconds() - startNanoseconds);
}

} // namespace detail_

// ---- single layer ----

SingleLayerOperator::SingleLayerOperator(const TreeContext& context, std::size_t rowOrder, std::size_t columnOrder,
                                         const Settings& settings, const QuadratureSettings& quadrature,
                                         Communicator comm)
    : OperatorBase(
          context,
          (detail_::requireEqualOrders("SingleLayerOperator", std::array<std::size_t, 2>{rowOrder, columnOrder}),
           rowOrder),
          columnOrder, settings, quadrature, comm,
          [](const TreeContext& ctx, const L2LeafDofRecord&, const L2LeafDofRecord& columns, const Settings& s) {
              // Built from the column space alone but read by both sides in apply, hence the order
              // check, which runs while the base arguments are evaluated and so throws before any
              // record is built.
              return std::array<LeafOperatorTables, 1>{makeLeafOperatorTables(s, LeafHarmonics::plain, ctx.tree,
                                                                               ctx.listBoxes, ctx.grid, columns.space(),
                                                                               columns.leafDofs(), ctx.points.box)};
          },
          {1}) {}

// Until this has run, the matrices are the empty ones from the base constructor, and sweep_ stops
// at its requireGenerated check.
void SingleLayerOperator::generateNearField() {
    fmm::generateNearField<OperatorTraits<0, 3, 3>>(context_, rowRecord_, columnRecord_, quadrature_, kernel_, matrices_,
                                                    {true}, plans_);
}

void SingleLayerOperator::apply(std::array<ApplyArgs*, 1> args) {
    const detail_::PassSide rows{&tables_[0], &rowRecord_.leafDofs()}, columns{&tables_[0], &columnRecord_.leafDofs()};
    // The first pass is mode 0, from columns to rows; the second is the transpose, whose x lives
    // in the row space, so source and target swap.
    sweep_<1>(args, {{{pass_(0, columns, rows, 0), pass_(0, rows, columns, 0)}}}, 1);
}

// ---- potential evaluation ----

PotentialEvaluationOperator::PotentialEvaluationOperator(const TreeContext& context, std::size_t h1Order,
                                                         std::size_t l2Order, const Settings& settings,
                                                         const QuadratureSettings& quadrature, Communicator comm)
    : OperatorBase(
          context, h1Order, l2Order, settings, quadrature, comm,
          [](const TreeContext& ctx, const H1LeafDofRecord& rows, const L2LeafDofRecord& columns, const Settings& s) {
              // The H1 set first, then the L2 set.
              LeafOperatorTables h1 = makeLeafOperatorTables(s, LeafHarmonics::plain, ctx.tree, ctx.listBoxes, ctx.grid,
                                                             rows.space(), rows.leafDofs(), ctx.points.box);
              LeafOperatorTables l2 = makeLeafOperatorTables(s, LeafHarmonics::plain, ctx.tree, ctx.listBoxes, ctx.grid,
                                                             columns.space(), columns.leafDofs(), ctx.points.box);
              // apply relies on these positions. With a table set for each side, the H1 and L2
              // orders may differ, so no order check is needed here.
              return std::array<LeafOperatorTables, 2>{std::move(h1), std::move(l2)};
          },
          {1}) {}

void PotentialEvaluationOperator::generateNearField() {
    fmm::generateNearField<OperatorTraits<0, 0, 3>>(context_, rowRecord_, columnRecord_, quadrature_, kernel_, matrices_,
                                                    {false}, plans_);
}

void PotentialEvaluationOperator::apply(std::array<ApplyArgs*, 1> args) {
    const detail_::PassSide h1{&tables_[0], &rowRecord_.leafDofs()}, l2{&tables_[1], &columnRecord_.leafDofs()};
    sweep_<1>(args, {{{pass_(0, l2, h1, 0), pass_(0, h1, l2, 0)}}}, 1);
}

// ---- single and adjoint double layer ----

SingleDoubleLayerOperator::SingleDoubleLayerOperator(const TreeContext& context, std::array<std::size_t, 2> rowOrders,
                                                     std::array<std::size_t, 2> columnOrders, const Settings& settings,
                                                     const QuadratureSettings& quadrature, Communicator comm)
    : OperatorBase(
          context,
          (detail_::requireEqualOrders("SingleDoubleLayerOperator",
                                       std::array<std::size_t, 4>{rowOrders[0], rowOrders[1], columnOrders[0],
                                                                  columnOrders[1]}),
           rowOrders),
          columnOrders, settings, quadrature, comm,
          [](const TreeContext& ctx, const L2PairLeafDofRecord& rows, const L2PairLeafDofRecord& columns,
             const Settings& s) {
              // The normal-derivative set on the K' row space, then the plain set on the V column space.
              LeafOperatorTables normal =
                  makeLeafOperatorTables(s, LeafHarmonics::normalDerivative, ctx.tree, ctx.listBoxes, ctx.grid,
                                         rows.space(1), rows.leafDofs(1), ctx.points.box);
              LeafOperatorTables plain = makeLeafOperatorTables(s, LeafHarmonics::plain, ctx.tree, ctx.listBoxes,
                                                                ctx.grid, columns.space(0), columns.leafDofs(0),
                                                                ctx.points.box);
              // The table order is the reverse of the operator order: V is operator 0 but reads
              // set 1, while set 0 serves the row side of K'.
              return std::array<LeafOperatorTables, 2>{std::move(normal), std::move(plain)};
          },
          {1, 1}) {}

// The order of the traits fixes the operator index, 0 for V and 1 for K', which passesV_ and
// passesK_ hand to pass_.
void SingleDoubleLayerOperator::generateNearField() {
    fmm::generateNearField<OperatorTraits<0, 3, 3>, OperatorTraits<2, 3, 3>>(
        context_, rowRecord_, columnRecord_, quadrature_, kernel_, matrices_, {true, false}, plans_);
}

std::array<detail_::OperatorPass, 2> SingleDoubleLayerOperator::passesV_(std::size_t column) const {
    // The plain set was built on the column space, yet it also serves V's row side; this holds
    // only because all orders are equal.
    const detail_::PassSide rowV{&tables_[1], &rowRecord_.leafDofs(0)}, columnV{&tables_[1], &columnRecord_.leafDofs(0)};
    return {pass_(0, columnV, rowV, column), pass_(0, rowV, columnV, column)};
}

std::array<detail_::OperatorPass, 2> SingleDoubleLayerOperator::passesK_(std::size_t column) const {
    // The far field of K' reads the V column space's expansions (same order).
    const detail_::PassSide rowK{&tables_[0], &rowRecord_.leafDofs(1)}, columnV{&tables_[1], &columnRecord_.leafDofs(0)};
    // In mode 0 the plain set forms the expansions and the normal-derivative set evaluates them;
    // mode 1 exchanges the two.
    return {pass_(1, columnV, rowK, column), pass_(1, rowK, columnV, column)};
}

void SingleDoubleLayerOperator::applyV(std::array<ApplyArgs*, 1> args) { sweep_<1>(args, {passesV_(0)}, 1); }

// Alone in its sweep, K' uses coefficient column 0, since just one column is translated; column 1
// is for the block sweep.
void SingleDoubleLayerOperator::applyK(std::array<ApplyArgs*, 1> args) { sweep_<1>(args, {passesK_(0)}, 1); }

// Both operators share one pass over the tree with two translated columns, instead of the two
// passes that applyV and applyK would take. The arguments are swapped so that each record meets
// its own passes; the two modes are chosen independently.
void SingleDoubleLayerOperator::applyBlock(std::array<ApplyArgs*, 2> args) {
    // V (entry [1], column 0) runs first, then K' (entry [0], column 1).
    sweep_<2>({args[1], args[0]}, {passesV_(0), passesK_(1)}, 2);
}

} // namespace kalvo::bem::fmm
