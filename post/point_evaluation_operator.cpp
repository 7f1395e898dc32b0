/*
 * Evaluates two surface densities at the target points with a fast multipole method: the potential
 * channel gives one value per point, the field channel three gradient components. Each apply turns
 * the densities into expansions, passes them up, across and down the tree, evaluates them at the
 * target leaves and then handles nearby elements directly. Quadrature on X-list leaves is prepared
 * once, at construction. Input and output pairs hold field then potential, whereas expansion
 * columns hold potential then field, so indices swap where the two meet. The expansions and the
 * unresolved marks are shared between the steps and reset by every apply.
 */
#include "post/point_evaluation_operator.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fmm/fmm_passes.hpp"
#include "fmm/leaf_operator_builders.hpp"
#include "fmm/solid_harmonics.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "quadrature/rule_bundles.hpp"

namespace kalvo::bem::fmm {

namespace {

using Complex = std::complex<double>;
using kalvo::tree::haloFlag;
using Tree = PointEvaluationContext::TreeType;

// The check sits in addExpansion, so it guards every evaluation at target points, whether of a
// local expansion or of a multipole.
void requireDegree(std::uint64_t p) {
    if (p < 2) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
}

// Work of one harmonic and its gradient at one point, with its share of the
// products: measured 70 to 80 ns at degree 8 (bench/calibrate_item_costs.sh,
// Xeon @ 2.0 GHz).
constexpr double targetHarmonicNanoseconds = 80.0;

// Work of one X-list leaf's expansion about a box centre, both channels
// (measured 79,000 to 104,000 ns at degree 8), of its quadrature (127,000 to
// 145,000 ns) and of its charges (7,000 to 20,000 ns); leaves of 60 elements,
// fem 1, leafQuadratureOrder 8 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
constexpr double xLeafNanoseconds = 100'000.0;
constexpr double xLeafQuadratureNanoseconds = 150'000.0;
constexpr double xLeafChargeNanoseconds = 15'000.0;

// Refuses singular harmonics that are not finite, as a leaf operator would be.
void requireFiniteHarmonics(const std::vector<Complex>& harmonics, std::uint64_t leaf, std::uint64_t box) {
    // Singular harmonics grow without bound towards the centre, so a quadrature point there gives
    // an infinity or a NaN. Added to the box's local expansion, it would be carried down to the
    // targets below; throwing here still names the leaf and the box.
    for (const Complex& v : harmonics)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            throw utility::Exception<std::runtime_error>(
                "Leaf operator of leaf " + std::to_string(leaf) + " about the centre of box " + std::to_string(box) +
                " is not finite: a point of the leaf lies at or next to the expansion centre");
}

// Only orders m >= 0 are stored. Degree 2 thus has three terms with factors 1, 2 and 2, which
// together stand for its five orders.
double orderFactor(std::uint64_t m) { return m == 0 ? 1.0 : 2.0; }

// Target range of a leaf: {first target, count}.
ListBoxRange targetRange(const PointEvaluationContext& context, std::uint64_t leaf) {
    // Leaves without targets have no entry, so callers filter on targetsFlag first. A missing key
    // is an error, not an empty range.
    const auto it = context.targetRanges.find(leaf);
    if (it == context.targetRanges.end())
        throw std::runtime_error("Failed to find target range of leaf " + std::to_string(leaf));
    return it->second;
}

std::span<const double> targetPoints(const PointEvaluationContext& context, const ListBoxRange& r) {
    // A range {10, 4} covers the doubles 30 to 41, three per point.
    return std::span<const double>(context.targetCentres).subspan(3 * r.first, 3 * r.count);
}

// Adds the real part of k1 * buffer to the leaf's DOFs (point after point,
// `components` each): component c of point i takes entry c * n + i.
void addRealParts(const std::vector<Complex>& buffer, std::size_t n, std::size_t components,
                  std::span<const std::uint64_t> dofs, sparse::ParVec<double>& out) {
    // The two layouts differ: the buffer goes component by component, the DOFs point by point.
    // With two points and three components, component 1 of point 0 is read from buffer entry 2 and
    // added to the DOF listed at position 1.
    if (dofs.size() != components * n || buffer.size() != components * n) throw std::runtime_error("Sizes don't match");
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < components; ++c)
            out.addValue(dofs[components * i + c], (buffer[c * n + i] * k1).real());
}

using Harmonics = void (*)(std::uint64_t, std::size_t, double const*, Complex*);

// The expansion blocks each box uses: a multipole where it holds sources, a
// local expansion where it holds targets (most boxes of a large point set
// hold targets alone).
std::vector<unsigned char> expansionBlocks(const Tree& tree) {
    // A box that holds both kinds needs both blocks and one that holds neither needs none, so the
    // needs are combined as bits.
    std::vector<unsigned char> needs(tree.boxes.size(), 0);
    for (std::size_t i = 0; i < needs.size(); ++i) {
        if (tree.boxes[i].flags & Tree::sourcesFlag) needs[i] |= Expansions::multipoleBlock;
        if (tree.boxes[i].flags & Tree::targetsFlag) needs[i] |= Expansions::localBlock;
    }
    return needs;
}

// Adds to the buffer (component c of point i at c * n + i) an expansion of
// degree p about the centre, evaluated at the points: sum f conj(H) a for a
// local expansion (regular harmonics), sum f H conj(a) for a multipole
// (singular harmonics), f = 1 for m = 0 and 2 otherwise, so that the real
// part is the sum over m = -n..n. The harmonics are made point by point and
// dropped: kept for a whole leaf they would cost kilobytes per point.
void addExpansion(Harmonics harmonics, std::size_t components, bool regular, std::uint64_t p,
                  const std::array<double, 3>& centre, std::span<const double> points, const Complex* coefficients,
                  std::vector<Complex>& buffer, std::vector<Complex>& scratch) {
    requireDegree(p);
    const std::size_t n = points.size() / 3;
    const std::size_t H = halfStorageSize(p);
    if (buffer.size() != components * n) throw std::runtime_error("Sizes don't match");
    // The harmonics function writes component c from entry c * H on, so scratch must have room for
    // all components before the first point. It is reused from point to point and from call to
    // call.
    scratch.resize(components * H);
    // The constant term of a local expansion has no gradient.
    const std::size_t first = regular && components == 3 ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r[3] = {points[3 * i] - centre[0], points[3 * i + 1] - centre[1], points[3 * i + 2] - centre[2]};
        harmonics(p, 1, r, scratch.data());
        for (std::size_t c = 0; c < components; ++c) {
            const Complex* h = scratch.data() + c * H;
            Complex sum = 0.0;
            // k walks the packed coefficients degree by degree: (0, 0) is 0, (1, 0) is 1, (1, 1)
            // is 2, (2, 0) is 3, and degree 8 ends after 45 terms. It advances in the loop header,
            // so a term skipped by the test below still moves it on.
            for (std::uint64_t deg = 0, k = 0; deg <= p; ++deg)
                for (std::uint64_t m = 0; m <= deg; ++m, ++k) {
                    if (k < first) continue;
                    const Complex term = regular ? std::conj(h[k]) * coefficients[k] : h[k] * std::conj(coefficients[k]);
                    sum += orderFactor(m) * term;
                }
            // Adds instead of assigning, because a leaf sums its local expansion and the
            // multipoles of its W list in the same buffer.
            buffer[c * n + i] += sum;
        }
    }
}

} // namespace

// orders holds the potential order first and the field order second, the reverse of the vectors
// given to apply. The context cannot be copied and is referred to, so it must outlive the
// operator. Both channels share one set of expansions with two columns.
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
      expansions(expansionBlocks(ctx.tree), halfStorageSize(fmmSettings.degree), 2),
      fieldSourceTables(makeLeafOperatorTables(settings, LeafHarmonics::plain, ctx.tree, ctx.sourceRanges,
                                               ctx.sourceGrid, fieldSpace, fieldSourceDofs, ctx.boundingBox(),
                                               LeafOperatorSet::regular)),
      potentialSourceTables(makeLeafOperatorTables(settings, LeafHarmonics::plain, ctx.tree, ctx.sourceRanges,
                                                   ctx.sourceGrid, potentialSpace, potentialSourceDofs,
                                                   ctx.boundingBox(), LeafOperatorSet::regular)),
      transfer(LaplaceFundSol<3>(), settings.degree, ctx.boundingBox().maxExtent()),
      nearField(ctx.sourceGrid, fieldSpace, potentialSpace, quadrature) {
    // Uses both spaces, both DOF maps and the settings, so these must be initialised by now.
    makeXLeaves_();
    for (const auto& [key, range] : ctx.sourceRanges) {
        if (!(ctx.tree.at(PointEvaluationContext::Key(key)).flags & Tree::sourcesFlag)) continue;
        // The largest DOF count of a source leaf in each channel sizes the near-field buffers, so
        // that a task allocates them once and not per U leaf. Leaves with 31, 45 and 38 DOFs give
        // 45.
        maxPotentialBoxDofs = std::max(maxPotentialBoxDofs, countDofs(potentialSourceDofs, range));
        maxFieldBoxDofs = std::max(maxFieldBoxDofs, countDofs(fieldSourceDofs, range));
    }
}

// Null pointers are refused first because the size checks dereference them. Inputs are compared by
// global size with their space, outputs by local size with their point layout.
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

// Evaluates both channels in one sweep. The outputs are not cleared here, and the leaf passes add
// to what they hold. Although const, the call rewrites the expansions and the unresolved marks, so
// two calls on one operator must not overlap.
void PointEvaluationOperator::apply(const std::array<const Vector*, 2>& inputs,
                                    const std::array<Vector*, 2>& outputs) const {
    requireVectors_(inputs, outputs);
    // One entry per target, cleared so that marks of an earlier call do not linger. applyNearField
    // hands each leaf its slice.
    unresolved_.assign(context.numTargets(), 0);
    expansions.zero();
    // Fills the multipoles of the source leaves and adds the X-list contributions to local
    // expansions. Both must be in place before the transfers: the first feed the upward pass, the
    // second are passed down by the last one.
    applyLeafOperators(inputs);
    const Tree& tree = context.tree;
    // The order is fixed by what each pass reads: M2L needs the multipoles of all levels, and L2L
    // needs local expansions that are already complete at the parent.
    transfer.m2mConversion(tree, expansions, 2);
    transfer.m2lConversion(tree, expansions, context.boundingBox(), 2, M2LThreads::pool);
    transfer.l2lConversion(tree, expansions, 2);
    // Comes after all three transfers, since a target leaf reads its finished local expansion as
    // well as the multipoles of its W boxes.
    applyLeafPasses(outputs);
    applyNearField(inputs, outputs);
}

void PointEvaluationOperator::applyLeafOperators(const std::array<const Vector*, 2>& inputs) const {
    const Tree& tree = context.tree;
    // The potential density, inputs[1], goes to expansion column 0, and the field density,
    // inputs[0], to column 1. applyLeafPasses reads the columns by the same convention.
    p2mLeaves(potentialSourceTables, tree, expansions, context.sourceGrid, context.sourceRanges, potentialSourceDofs, 0,
              1, *inputs[1]);
    p2mLeaves(fieldSourceTables, tree, expansions, context.sourceGrid, context.sourceRanges, fieldSourceDofs, 1, 1,
              *inputs[0]);
    applyXLists_(inputs);
}

// Stores, for each distinct leaf named in an X list, its quadrature points and per channel a
// sparse table of weighted basis values. Neither depends on the densities, so applyXLists_ only
// has to multiply by the current values. A leaf named by several boxes is prepared once.
void PointEvaluationOperator::makeXLeaves_() {
    std::vector<std::uint64_t> keys;
    for (const auto& b : context.tree.boxes) {
        if (b.flags & haloFlag) continue;
        keys.insert(keys.end(), b.getX().begin(), b.getX().end());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Sized before the parallel loop, so that each worker fills only the entries of its own range
    // and no entry moves meanwhile.
    xLeaves_.resize(keys.size());
    const quad::SurfaceRules rules(settings.leafQuadratureOrder);
    const std::array<const DensitySpace*, 2> spaces{&potentialSpace, &fieldSpace};
    const std::array<const LeafDofs*, 2> dofs{&potentialSourceDofs, &fieldSourceDofs};
    thread::forEachRange(std::size_t{0}, keys.size(), thread::ItemCost{xLeafQuadratureNanoseconds},
                         [&](const thread::Range<std::size_t>& r) {
                             for (std::size_t k = r.begin; k < r.end; ++k) {
                                 XLeafQuadrature& leaf = xLeaves_[k];
                                 leaf.key = keys[k];
                                 const ListBoxRange elements = LeafElements::find(context.sourceRanges, leaf.key);
                                 for (std::size_t c = 0; c < 2; ++c) {
                                     XLeafQuadrature::Weights& w = leaf.weights[c];
                                     // Row q of the table spans rowStart[q] to rowStart[q + 1].
                                     // The leading 0 lets the first row follow that rule too: two
                                     // points with three basis functions each give 0, 3, 6.
                                     w.rowStart.assign(1, 0);
                                     std::vector<double> points;
                                     forLeafElementQuadrature(
                                         context.sourceGrid, *spaces[c], elements, dofs[c]->find(leaf.key), rules,
                                         false,
                                         [&](std::size_t n, const double* x, const double*, const double* basis,
                                             std::size_t count, std::span<const std::uint64_t> positions) {
                                             points.insert(points.end(), x, x + 3 * n);
                                             for (std::size_t q = 0; q < n; ++q) {
                                                 for (std::size_t j = 0; j < count; ++j) {
                                                     // Basis values come function by function, n points
                                                     // each, and are stored here point by point. With n =
                                                     // 4, function 2 at point 1 is read from entry 9.
                                                     w.values.push_back(basis[q + j * n]);
                                                     w.positions.push_back(positions[j]);
                                                 }
                                                 w.rowStart.push_back(w.values.size());
                                             }
                                         });
                                     // Only one set of points is kept, because applyXLists_
                                     // computes the harmonics once and uses them for both
                                     // channels. The comparison is exact, so both spaces must
                                     // yield the same points in the same order.
                                     if (c == 0)
                                         leaf.points = std::move(points);
                                     else if (points != leaf.points)
                                         throw std::logic_error("The channels' quadrature points differ");
                                 }
                             }
                         });
    // Filled after the parallel loop by a single thread, since inserting into the map from several
    // workers would be a data race.
    for (std::size_t k = 0; k < keys.size(); ++k) xLeafIndex_.emplace(keys[k], k);
}

// Works in two phases: first the charges at the quadrature points of each X leaf, then the
// expansion of these charges about each box that names the leaf. The first phase must be finished
// before the second starts, as several boxes may read the same charges.
void PointEvaluationOperator::applyXLists_(const std::array<const Vector*, 2>& inputs) const {
    if (xLeaves_.empty()) return;
    const Tree& tree = context.tree;
    const geom::BoundingBox<3>& box = context.boundingBox();
    const std::uint64_t p = settings.degree;
    const std::size_t rows = halfStorageSize(p);
    // The sources' charges at the quadrature points of every X-list leaf, once
    // per leaf: weighted basis values times the density.
    std::vector<std::vector<double>> charges(xLeaves_.size());
    const std::array<const LeafDofs*, 2> dofs{&potentialSourceDofs, &fieldSourceDofs};
    // Reordered to potential then field, so that index c means the same channel in the densities,
    // the DOF maps, the stored weights and the expansion columns.
    const std::array<const Vector*, 2> densities{inputs[1], inputs[0]};
    thread::forEachRange(std::size_t{0}, xLeaves_.size(), thread::ItemCost{xLeafChargeNanoseconds},
                         [&](const thread::Range<std::size_t>& r) {
                             std::vector<Complex> values;
                             std::vector<std::size_t> ids;
                             for (std::size_t k = r.begin; k < r.end; ++k) {
                                 const XLeafQuadrature& leaf = xLeaves_[k];
                                 const std::size_t n = leaf.points.size() / 3;
                                 // Channel c takes entries c * n to c * n + n - 1. For 5 points
                                 // the potential charges are 0 to 4 and the field charges 5 to 9.
                                 charges[k].assign(2 * n, 0.0);
                                 for (std::size_t c = 0; c < 2; ++c) {
                                     leafMultipoleSource(context.sourceGrid, context.sourceRanges, *dofs[c], leaf.key,
                                                         *densities[c], ids, values);
                                     const XLeafQuadrature::Weights& w = leaf.weights[c];
                                     for (std::size_t q = 0; q < n; ++q) {
                                         double sum = 0.0;
                                         // With rowStart 0, 3, 6, point 1 sums entries 3, 4 and 5.
                                         // The stored positions index the leaf's gathered values,
                                         // not global DOFs, and at() throws if one lies outside
                                         // them.
                                         for (std::size_t e = w.rowStart[q]; e < w.rowStart[q + 1]; ++e)
                                             sum += w.values[e] * values.at(w.positions[e]).real();
                                         charges[k][c * n + q] = sum;
                                     }
                                 }
                             }
                         });
    // Each box then adds the expansions of its X leaves' charges about its
    // centre to its own local expansion, in list order.
    const auto task = [&](const thread::Range<std::size_t>& range) {
        std::vector<Complex> harmonics;
        for (std::size_t b = range.begin; b < range.end; ++b) {
            const auto& target = tree.boxes[b];
            if (target.getX().empty()) continue;
            const std::array<double, 3> centre = boxCentre(target.key, box);
            // A box belongs to one task only, so its local expansion is written without a lock.
            const auto local = expansions.local(b);
            for (const std::uint64_t e : target.getX()) {
                const std::size_t k = xLeafIndex_.at(e);
                const XLeafQuadrature& leaf = xLeaves_[k];
                const std::size_t n = leaf.points.size() / 3;
                // One column of rows entries per quadrature point; the buffer is reused for the
                // next X leaf.
                harmonics.assign(rows * n, Complex(0.0));
                detail_::leafHarmonicsColumns(p, true, centre, n, leaf.points.data(), nullptr, harmonics.data());
                requireFiniteHarmonics(harmonics, e, target.key);
                // Both channels use the harmonics just computed, which depend on the points and
                // the centre but not on the density.
                for (std::size_t c = 0; c < 2; ++c) {
                    Complex* out = local.data + c * local.rows;
                    const double* q = charges[k].data() + c * n;
                    for (std::size_t j = 0; j < n; ++j) {
                        const Complex* h = harmonics.data() + j * rows;
                        // Each charge scales its point's column of harmonics. The sum is added to
                        // what the local expansion already holds, so several X leaves accumulate.
                        for (std::size_t i = 0; i < rows; ++i) out[i] += h[i] * q[j];
                    }
                }
            }
        }
    };
    // Splits the boxes by the length of their X lists and not by their number, because boxes with
    // an empty list cost next to nothing. A box with three X leaves is rated at 300,000 ns.
    thread::forEachRange(thread::makeRangesByCost(std::size_t{0}, tree.boxes.size(),
                                                  [&](std::size_t n) {
                                                      return thread::ItemCost{
                                                          xLeafNanoseconds *
                                                          static_cast<double>(tree.boxes[n].getX().size())};
                                                  }),
                         task);
}

// Evaluates the far field at the targets: for each leaf and channel, the leaf's local expansion
// and the multipoles of its W boxes are summed in a buffer, whose real parts then go to the
// output.
void PointEvaluationOperator::applyLeafPasses(const std::array<Vector*, 2>& outputs) const {
    const Tree& tree = context.tree;
    const geom::BoundingBox<3>& box = context.boundingBox();
    struct Pass {
        Harmonics regular;
        Harmonics singular;
        const LeafDofs& dofs;
        std::size_t column;
        std::size_t components;
        Vector& out;
    };
    // The potential pass reads column 0 with plain harmonics and writes one value per point to
    // outputs[1]. The field pass reads column 1 with gradient harmonics and writes three to
    // outputs[0].
    const Pass passes[2] = {{regularHarmonics, singularHarmonics, targetScalarDofs, 0, 1, *outputs[1]},
                            {regularHarmonicsGradient, singularHarmonicsGradient, targetVectorDofs, 1, 3, *outputs[0]}};
    std::vector<std::size_t> leaves;
    for (const std::size_t i : tree.nonHaloLeafList())
        if (tree.boxes[i].flags & Tree::targetsFlag) leaves.push_back(i);
    const std::uint64_t p = settings.degree;
    // The harmonics at a leaf's points are made as the leaf is evaluated and
    // dropped after it: kept for every leaf, they took kilobytes per point.
    // Each leaf writes only its own points' entries, in a fixed order, so the
    // result does not depend on the workers.
    const auto leafTask = [&](const thread::Range<std::size_t>& range) {
        std::vector<Complex> buffer, scratch;
        std::vector<std::uint64_t> dofs;
        for (std::size_t n = range.begin; n < range.end; ++n) {
            const std::size_t i = leaves[n];
            const auto& leaf = tree.boxes[i];
            const ListBoxRange r = targetRange(context, leaf.key);
            const std::span<const double> points = targetPoints(context, r);
            for (const Pass& pass : passes) {
                // Reset for every pass, since addExpansion only adds and the number of components
                // changes from 1 to 3.
                buffer.assign(pass.components * r.count, Complex(0.0));
                const auto local = expansions.local(i);
                addExpansion(pass.regular, pass.components, true, p, boxCentre(leaf.key, box), points,
                             local.data + pass.column * local.rows, buffer, scratch);
                // Multipoles of W boxes are evaluated directly at the points, with singular
                // harmonics about the centre of the W box instead of the leaf's.
                for (const std::uint64_t w : leaf.getW()) {
                    const auto source = expansions.multipole(tree.index(PointEvaluationContext::Key(w)));
                    addExpansion(pass.singular, pass.components, false, p, boxCentre(w, box), points,
                                 source.data + pass.column * source.rows, buffer, scratch);
                }
                // The DOF list must have components * r.count entries; addRealParts throws if the
                // layout and the buffer disagree.
                dofs.resize(countDofs(pass.dofs, r));
                gatherDofs(pass.dofs, r, dofs);
                addRealParts(buffer, r.count, pass.components, dofs, pass.out);
            }
        }
    };
    // Work of a leaf: its points times the expansions evaluated there.
    const auto cost = [&](std::size_t n) {
        const auto& leaf = tree.boxes[leaves[n]];
        const double points = static_cast<double>(targetRange(context, leaf.key).count);
        // The 1 stands for the local expansion, which is evaluated even when the W list is empty.
        // With 45 stored terms, 100 points and three W boxes this gives 80 * 45 * 100 * 4 =
        // 1,440,000 ns.
        return thread::ItemCost{targetHarmonicNanoseconds * static_cast<double>(halfStorageSize(p)) * points *
                                static_cast<double>(1 + leaf.getW().size())};
    };
    thread::forEachRange(thread::makeRangesByCost(std::size_t{0}, leaves.size(), cost), leafTask);
}

// Handles the source leaves in each target leaf's U list directly, element by element, without
// expansions. The density values of a source leaf are gathered first and then handed to the worker
// together with the slices of the outputs that belong to the target leaf.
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
        // Sized for the largest source leaf, so the same four buffers serve every leaf in the U
        // list. They belong to the task, so workers do not share them.
        std::vector<std::uint64_t> potentialIds(maxPotentialBoxDofs), fieldIds(maxFieldBoxDofs);
        std::vector<double> potentialValues(maxPotentialBoxDofs), fieldValues(maxFieldBoxDofs);
        NearFieldWorker worker(nearField, r.count);
        for (const std::uint64_t c : leaf.getU()) {
            const ListBoxRange elements = LeafElements::find(context.sourceRanges, c);
            const std::uint64_t np = countDofs(potentialSourceDofs, elements);
            const std::uint64_t nf = countDofs(fieldSourceDofs, elements);
            gatherDofs(potentialSourceDofs, elements, potentialIds);
            gatherDofs(fieldSourceDofs, elements, fieldIds);
            // Only the first np and nf entries are renewed; the rest may still hold values of the
            // previous source leaf.
            for (std::size_t k = 0; k < np; ++k) potentialValues[k] = inputs[1]->getValue(potentialIds[k]);
            for (std::size_t k = 0; k < nf; ++k) fieldValues[k] = inputs[0]->getValue(fieldIds[k]);
            NearFieldTask task;
            task.record = &nearField;
            task.boxKey = c;
            task.elements = elements;
            task.fieldDofs = &fieldSourceDofs;
            task.potentialDofs = &potentialSourceDofs;
            // Cut to the current leaf's count, which keeps leftovers at the end of the buffers out
            // of the task.
            task.fieldValues = {fieldValues.data(), nf};
            task.potentialValues = {potentialValues.data(), np};
            task.targets = targetPoints(context, r);
            // Output entries are addressed by target position and not through the DOF maps, so the
            // point layouts must number local entries in target order. The range {10, 4} gives
            // potential entries 10 to 13 and field entries 30 to 41.
            task.potential = {potential.local.data + r.first, r.count};
            task.field = {field.local.data + 3 * r.first, 3 * r.count};
            task.unresolved = {unresolved_.data() + r.first, r.count};
            // Covers all elements of the source leaf in one call. It has to be done with the task
            // before the next U leaf, whose values overwrite the buffers that the task points to.
            worker(task, 0, elements.count);
        }
    };
    // The leaves' target ranges do not overlap, so the tasks write to separate parts of the
    // outputs and of the unresolved marks and need no lock.
    thread::internal_::parallelForTP(leaves.begin(), leaves.end(), leafTask);
}

} // namespace kalvo::bem::fmm
