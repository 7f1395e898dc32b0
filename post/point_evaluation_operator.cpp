#include "post/point_evaluation_operator.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fmm/fmm_passes.hpp"
#include "fmm/leaf_operator_builders.hpp"
#include "fmm/solid_harmonics.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/dense.hpp"

namespace kalvo::bem::fmm {

namespace {

using Complex = std::complex<double>;
using kalvo::tree::haloFlag;
using Tree = PointEvaluationContext::TreeType;

void requireDegree(std::uint64_t p) {
    if (p < 2) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
}

std::vector<double> relativePoints(const std::array<double, 3>& centre, std::span<const double> points) {
    std::vector<double> r(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) r[i] = points[i] - centre[i % 3];
    return r;
}

double orderFactor(std::uint64_t m) { return m == 0 ? 1.0 : 2.0; }

// rows x H from harmonics laid out as `perPoint` columns of H per point:
// entry (block * n + i, k) = f(k) * (conj) column (perPoint * i + block).
TargetOperator fromColumns(std::uint64_t p, std::size_t n, std::size_t perPoint, const std::vector<Complex>& columns,
                           bool conjugate) {
    const std::size_t H = halfStorageSize(p);
    TargetOperator op{p, perPoint * n, H, std::vector<Complex>(perPoint * n * H)};
    for (std::uint64_t deg = 0; deg <= p; ++deg)
        for (std::uint64_t m = 0; m <= deg; ++m) {
            const std::size_t k = halfStorageIndex(deg, m);
            const double f = orderFactor(m);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t b = 0; b < perPoint; ++b) {
                    const Complex v = columns[(perPoint * i + b) * H + k];
                    op.matrix[b * n + i + k * op.rows] = f * (conjugate ? std::conj(v) : v);
                }
        }
    return op;
}

// Target range of a leaf: {first target, count}.
ListBoxRange targetRange(const PointEvaluationContext& context, std::uint64_t leaf) {
    const auto it = context.targetRanges.find(leaf);
    if (it == context.targetRanges.end())
        throw std::runtime_error("Failed to find target range of leaf " + std::to_string(leaf));
    return it->second;
}

std::span<const double> targetPoints(const PointEvaluationContext& context, const ListBoxRange& r) {
    return std::span<const double>(context.targetCentres).subspan(3 * r.first, 3 * r.count);
}

template <class Make>
TargetOperatorTables makeTargetTables(const PointEvaluationContext& context, std::uint64_t degree, Make&& regular,
                                      Make&& singular) {
    requireDegree(degree);
    TargetOperatorTables tables;
    const Tree& tree = context.tree;
    const geom::BoundingBox<3>& box = context.boundingBox();
    for (const std::size_t i : tree.nonHaloLeafList()) {
        const auto& leaf = tree.boxes[i];
        if (!(leaf.flags & Tree::targetsFlag)) continue;
        const ListBoxRange r = targetRange(context, leaf.key);
        if (!tables.regularOperators.try_emplace(leaf.key, regular(degree, boxCentre(leaf.key, box), targetPoints(context, r))).second)
            throw utility::Exception<std::runtime_error>("Failed to insert regular operator");
        tables.maxTargets = std::max<std::size_t>(tables.maxTargets, r.count);
    }
    for (const std::size_t i : tree.nonHaloLeafList()) {
        const auto& leaf = tree.boxes[i];
        if (!(leaf.flags & Tree::targetsFlag)) continue;
        const ListBoxRange r = targetRange(context, leaf.key);
        for (const std::uint64_t w : leaf.getW()) {
            TargetOperator op = singular(degree, boxCentre(w, box), targetPoints(context, r));
            if (!tables.singularOperators.try_emplace({leaf.key.id(), w}, std::move(op)).second)
                throw utility::Exception<std::runtime_error>("Failed to insert singular operator");
        }
    }
    return tables;
}

// Adds the real part of k1 * buffer to the leaf's DOFs (point after point,
// `components` each): component c of point i takes entry c * n + i.
void addRealParts(const std::vector<Complex>& buffer, std::size_t n, std::size_t components,
                  std::span<const std::uint64_t> dofs, sparse::ParVec<double>& out) {
    if (dofs.size() != components * n || buffer.size() != components * n) throw std::runtime_error("Sizes don't match");
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < components; ++c)
            out.addValue(dofs[components * i + c], (buffer[c * n + i] * k1).real());
}

// buffer += op * column (or * conj(column)).
void multiplyAdd(const TargetOperator& op, const Complex* column, bool conjugate, std::vector<Complex>& buffer) {
    if (buffer.size() != op.rows) throw std::runtime_error("Sizes don't match");
    std::vector<Complex> x(column, column + op.cols);
    if (conjugate)
        for (Complex& v : x) v = std::conj(v);
    linalg::gemv({op.matrix.data(), op.matrix.size(), op.rows, op.cols}, {x.data(), x.size(), x.size(), 1},
                 {buffer.data(), buffer.size(), buffer.size(), 1}, linalg::Op::NoTrans, 1.0, 1.0);
}

using Harmonics = void (*)(std::uint64_t, std::size_t, double const*, Complex*);

// The operator of the harmonics of degree p about the centre at the points,
// `components` values per point (regular or singular as `regular` says).
TargetOperator targetOperator(Harmonics harmonics, std::size_t components, bool regular, std::uint64_t p,
                              const std::array<double, 3>& centre, std::span<const double> points) {
    requireDegree(p);
    const std::size_t n = points.size() / 3;
    std::vector<Complex> columns(components * n * halfStorageSize(p));
    const std::vector<double> r = relativePoints(centre, points);
    harmonics(p, n, r.data(), columns.data());
    return fromColumns(p, n, components, columns, regular);
}

} // namespace

TargetOperator targetHarmonicsA(std::uint64_t p, const std::array<double, 3>& centre, std::span<const double> points) {
    return targetOperator(regularHarmonics, 1, true, p, centre, points);
}

TargetOperator targetHarmonicsB(std::uint64_t p, const std::array<double, 3>& centre, std::span<const double> points) {
    return targetOperator(singularHarmonics, 1, false, p, centre, points);
}

TargetOperator targetHarmonicsGradientA(std::uint64_t p, const std::array<double, 3>& centre,
                                        std::span<const double> points) {
    TargetOperator op = targetOperator(regularHarmonicsGradient, 3, true, p, centre, points);
    // The constant term has no gradient.
    for (std::size_t i = 0; i < op.rows; ++i) op.matrix[i] = 0.0;
    return op;
}

TargetOperator targetHarmonicsGradientB(std::uint64_t p, const std::array<double, 3>& centre,
                                        std::span<const double> points) {
    return targetOperator(singularHarmonicsGradient, 3, false, p, centre, points);
}

const TargetOperator& TargetOperatorTables::regular(std::uint64_t leaf) const {
    const auto it = regularOperators.find(leaf);
    if (it == regularOperators.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return it->second;
}

const TargetOperator& TargetOperatorTables::singular(std::uint64_t leaf, std::uint64_t box) const {
    const auto it = singularOperators.find({leaf, box});
    if (it == singularOperators.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return it->second;
}

TargetOperatorTables makeTargetPotentialOperators(const PointEvaluationContext& context, std::uint64_t degree) {
    return makeTargetTables(context, degree, targetHarmonicsA, targetHarmonicsB);
}

TargetOperatorTables makeTargetGradientOperators(const PointEvaluationContext& context, std::uint64_t degree) {
    return makeTargetTables(context, degree, targetHarmonicsGradientA, targetHarmonicsGradientB);
}

PointEvaluationOperator::PointEvaluationOperator(const PointEvaluationContext& ctx, std::array<std::uint64_t, 2> orders,
                                                 const Settings& fmmSettings, const EvalQuadratureSettings& quadrature,
                                                 Communicator communicator)
    : comm(communicator), context(ctx), fieldSpace(orders[1], *ctx.sourceGrid.topology, comm),
      potentialSpace(orders[0], *ctx.sourceGrid.topology, comm),
      // Each channel's map on its own space.
      fieldSourceDofs(fieldSpace.elementDofs, *ctx.sourceGrid.topology, ctx.sourceRanges),
      potentialSourceDofs(potentialSpace.elementDofs, *ctx.sourceGrid.topology, ctx.sourceRanges),
      pointLayouts{fe::makePointVectorDofLayout(ctx.targetGrid, comm), fe::makePointDofLayout(ctx.targetGrid, comm)},
      targetVectorDofs(pointLayouts.vector.elementDofs, ctx.targetRanges),
      targetScalarDofs(pointLayouts.scalar.elementDofs, ctx.targetRanges),
      settings(fmmSettings),
      expansions(ctx.tree.boxes.size(), halfStorageSize(fmmSettings.degree), 2),
      fieldSourceTables(makeLeafOperatorTables(settings, LeafHarmonics::plain, ctx.tree, ctx.sourceRanges,
                                               ctx.sourceGrid, fieldSpace, fieldSourceDofs, ctx.boundingBox())),
      potentialSourceTables(makeLeafOperatorTables(settings, LeafHarmonics::plain, ctx.tree, ctx.sourceRanges,
                                                   ctx.sourceGrid, potentialSpace, potentialSourceDofs,
                                                   ctx.boundingBox())),
      transfer(LaplaceFundSol<3>(), settings.degree, ctx.boundingBox().maxExtent()),
      targetGradientTables(makeTargetGradientOperators(ctx, settings.degree)),
      targetPotentialTables(makeTargetPotentialOperators(ctx, settings.degree)),
      nearField(ctx.sourceGrid, fieldSpace, potentialSpace, quadrature) {
    for (const auto& [key, range] : ctx.sourceRanges) {
        if (!(ctx.tree.at(PointEvaluationContext::Key(key)).flags & Tree::sourcesFlag)) continue;
        maxPotentialBoxDofs = std::max(maxPotentialBoxDofs, countDofs(potentialSourceDofs, range));
        maxFieldBoxDofs = std::max(maxFieldBoxDofs, countDofs(fieldSourceDofs, range));
    }
}

void PointEvaluationOperator::requireVectors_(const std::array<const Vector*, 2>& inputs,
                                              const std::array<Vector*, 2>& outputs) const {
    if (!inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        throw std::invalid_argument("PointEvaluationOperator::apply: missing vector");
    const auto refuse = [](const char* what, std::size_t size, std::size_t expected) {
        throw std::runtime_error(std::string("PointEvaluationOperator::apply: ") + what + " holds " +
                                 std::to_string(size) + " entries, expected " + std::to_string(expected));
    };
    if (inputs[0]->globalSize() != fieldSpace.numDofs)
        refuse("field-channel density", inputs[0]->globalSize(), fieldSpace.numDofs);
    if (inputs[1]->globalSize() != potentialSpace.numDofs)
        refuse("potential-channel density", inputs[1]->globalSize(), potentialSpace.numDofs);
    if (outputs[0]->local.size != pointLayouts.vector.numDofs)
        refuse("field output", outputs[0]->local.size, pointLayouts.vector.numDofs);
    if (outputs[1]->local.size != pointLayouts.scalar.numDofs)
        refuse("potential output", outputs[1]->local.size, pointLayouts.scalar.numDofs);
}

void PointEvaluationOperator::apply(const std::array<const Vector*, 2>& inputs,
                                    const std::array<Vector*, 2>& outputs) const {
    requireVectors_(inputs, outputs);
    expansions.zero();
    applyLeafOperators(inputs);
    const Tree& tree = context.tree;
    transfer.m2mConversion(tree, expansions, 2);
    transfer.m2lConversion(tree, expansions, context.boundingBox(), 2, M2LThreads::pool);
    transfer.l2lConversion(tree, expansions, 2);
    applyLeafPasses(outputs);
    applyNearField(inputs, outputs);
}

void PointEvaluationOperator::applyLeafOperators(const std::array<const Vector*, 2>& inputs) const {
    const Tree& tree = context.tree;
    p2m(potentialSourceTables, tree, expansions, context.sourceGrid, context.sourceRanges, potentialSourceDofs, 0, 1,
        *inputs[1]);
    p2m(fieldSourceTables, tree, expansions, context.sourceGrid, context.sourceRanges, fieldSourceDofs, 1, 1,
        *inputs[0]);
}

void PointEvaluationOperator::applyLeafPasses(const std::array<Vector*, 2>& outputs) const {
    const Tree& tree = context.tree;
    struct Pass {
        const TargetOperatorTables& tables;
        const LeafDofs& dofs;
        std::size_t column;
        std::size_t components;
        Vector& out;
    };
    const Pass passes[2] = {{targetPotentialTables, targetScalarDofs, 0, 1, *outputs[1]},
                            {targetGradientTables, targetVectorDofs, 1, 3, *outputs[0]}};
    std::vector<Complex> buffer;
    std::vector<std::uint64_t> dofs;
    for (const Pass& pass : passes) {
        for (const std::size_t i : tree.nonHaloLeafList()) {
            const auto& leaf = tree.boxes[i];
            if (!(leaf.flags & Tree::targetsFlag)) continue;
            const ListBoxRange r = targetRange(context, leaf.key);
            buffer.assign(pass.components * r.count, Complex(0.0));
            const auto local = expansions.local(i);
            multiplyAdd(pass.tables.regular(leaf.key), local.data + pass.column * local.rows, false, buffer);
            for (const std::uint64_t w : leaf.getW()) {
                const auto source = expansions.multipole(tree.index(PointEvaluationContext::Key(w)));
                multiplyAdd(pass.tables.singular(leaf.key, w), source.data + pass.column * source.rows, true, buffer);
            }
            dofs.resize(countDofs(pass.dofs, r));
            gatherDofs(pass.dofs, r, dofs);
            addRealParts(buffer, r.count, pass.components, dofs, pass.out);
        }
    }
}

void PointEvaluationOperator::applyNearField(const std::array<const Vector*, 2>& inputs,
                                             const std::array<Vector*, 2>& outputs) const {
    const Tree& tree = context.tree;
    std::vector<std::size_t> leaves;
    for (const std::size_t i : tree.nonHaloLeafList())
        if (tree.boxes[i].flags & Tree::targetsFlag) leaves.push_back(i);
    Vector& field = *outputs[0];
    Vector& potential = *outputs[1];
    // One task per target leaf: it alone writes the leaf's output entries, in
    // U-list and element order, so the result does not depend on the workers.
    const auto leafTask = [&](std::size_t i) {
        const auto& leaf = tree.boxes[i];
        const ListBoxRange r = targetRange(context, leaf.key);
        std::vector<std::uint64_t> potentialIds(maxPotentialBoxDofs), fieldIds(maxFieldBoxDofs);
        std::vector<double> potentialValues(maxPotentialBoxDofs), fieldValues(maxFieldBoxDofs);
        NearFieldWorker worker(nearField, r.count);
        for (const std::uint64_t c : leaf.getU()) {
            const ListBoxRange elements = LeafElements::find(context.sourceRanges, c);
            const std::uint64_t np = countDofs(potentialSourceDofs, elements);
            const std::uint64_t nf = countDofs(fieldSourceDofs, elements);
            gatherDofs(potentialSourceDofs, elements, potentialIds);
            gatherDofs(fieldSourceDofs, elements, fieldIds);
            for (std::size_t k = 0; k < np; ++k) potentialValues[k] = inputs[1]->getValue(potentialIds[k]);
            for (std::size_t k = 0; k < nf; ++k) fieldValues[k] = inputs[0]->getValue(fieldIds[k]);
            NearFieldTask task;
            task.record = &nearField;
            task.boxKey = c;
            task.elements = elements;
            task.fieldDofs = &fieldSourceDofs;
            task.potentialDofs = &potentialSourceDofs;
            task.fieldValues = {fieldValues.data(), nf};
            task.potentialValues = {potentialValues.data(), np};
            task.targets = targetPoints(context, r);
            task.potential = {potential.local.data + r.first, r.count};
            task.field = {field.local.data + 3 * r.first, 3 * r.count};
            worker(task, 0, elements.count);
        }
    };
    thread::internal_::parallelForTP(leaves.begin(), leaves.end(), leafTask);
}

} // namespace kalvo::bem::fmm
