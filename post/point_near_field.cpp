/*
 * Integrates a single-layer density over source elements directly and adds its potential and
 * gradient to the targets of one leaf. The record holds the rule points, weighted shape values,
 * sizes and centroids, so it must be complete before workers read it. A worker takes the elements
 * of a task in turn: it splits the targets into far and near, fills one element block of
 * kernel-times-shape sums, then multiplies that block by the density values. Far targets share the
 * regular rule, while a near target gets its own rule from recursive subdivision; both paths end
 * in evaluateDirect, which accumulates, so its callers clear the blocks first.
 */
#include "post/point_near_field.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "bem/laplace_fund_sol.hpp"
#include "bem/subdivision_integrator.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/element_types.hpp"
#include "mesh/reference_element.hpp"

namespace kalvo::bem::fmm {

namespace {

using View = grid::ElementGeometryView;

// The surface element types the near field integrates over.
void requireSurfaceType(std::uint64_t code) {
    using grid::ET;
    // Linear and higher-order triangles and quads pass; another type throws, both while the record
    // is built and again before a worker integrates the element.
    switch (code) {
    case ET::Tria3:
    case ET::Tria6:
    case ET::Tria10:
    case ET::Quad4:
    case ET::Quad8:
    case ET::Quad9:
    case ET::Quad16: return;
    default:
        throw std::runtime_error("kalvo::grid::detail_::applyToEets: must not reach this point (" +
                                 grid::elementTypeName(code) + ")");
    }
}

// Treats the array as a 3 x 1 matrix so that the batch mapping can be used for a single reference
// point.
std::array<double, 3> mapOne(const grid::ElementGeometry& element, const std::array<double, 2>& reference) {
    std::array<double, 3> x{};
    grid::mapPoints(element, reference, linalg::matrixView(x.data(), 3, 1));
    return x;
}

double distance(const double* a, const std::array<double, 3>& b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Shape is fixed at compile time, so element_ has to branch on the element's runtime shape to pick
// the matching instantiation.
template <int Shape>
fe::ShapeFunction shapeFunction(const DensitySpace& space) {
    return fe::ShapeFunList<2, 3>::BasisFunction_<Shape>::invoke(false, space.basis->functions);
}

} // namespace

// The geometry table is built from the rules member, which is declared before it and therefore
// already constructed. The grid and both spaces are held by reference or pointer and must outlive
// the record.
NearFieldRecord::NearFieldRecord(const grid::SurfaceGrid& sourceGrid, const DensitySpace& field,
                                 const DensitySpace& potential, const EvalQuadratureSettings& settings)
    : grid(sourceGrid), fieldSpace(&field), potentialSpace(&potential), rules(settings.order),
      geometry(sourceGrid.topology->elements(), *sourceGrid.geometry, rules, View::POINTS), order(settings.order),
      minRelDist(settings.minRelDist) {
    // Both spaces go into one cache; element_ fetches them again by the order of the space.
    basis.fill(grid.topology->elements(), *fieldSpace->basis, rules, geometry.views());
    basis.fill(grid.topology->elements(), *potentialSpace->basis, rules, geometry.views());
    const std::size_t numElements = grid.topology->numElements();
    sizes.resize(numElements);
    centroids.resize(numElements);
    for (std::size_t e = 0; e < numElements; ++e) {
        const topo::Entity<2> entity = grid.topology->element(e);
        const grid::ElementGeometry g = grid.geometry->element(entity);
        requireSurfaceType(g.type);
        const std::uint8_t shape = topo::surfaceShape(entity.nodeIds().size());
        // A length that scales with the element: a right triangle with unit legs has area 0.5 and
        // size 1, a unit square has size about 1.41.
        sizes[e] = std::sqrt(2.0 * grid::computeElementMeasure(g));
        // Sub-cell 1 is the whole element, so this is the same centre that the subdivision tests
        // at level 0.
        centroids[e] = mapOne(g, mapToSubCell(1, shape));
    }
    // Workers size their buffers once from these maxima, so they must cover triangles and quads
    // alike.
    for (const unsigned shape : {unsigned(topo::TRIA), unsigned(topo::QUAD)}) {
        maxFieldDofs = std::max(maxFieldDofs, fieldSpace->basis->numDofs(shape));
        maxPotentialDofs = std::max(maxPotentialDofs, potentialSpace->basis->numDofs(shape));
        maxRulePoints = std::max(maxRulePoints, rules.numPoints(shape));
    }
}

// Only the address of the rules is kept, so they must outlive the scratch.
NearFieldScratch::NearFieldScratch(const quad::SurfaceRules& r, double relDist)
    : rules(&r), order(r.order), minRelDist(relDist) {}

// Each level appends two bits to the ID, so the level follows from its bit width. ID 22 is 10110
// in binary, 5 bits wide, which gives (5 - 1) / 2 = 2. The ID must be at least 1, since the
// subtraction wraps for 0.
std::uint64_t subCellLevel(std::uint64_t id) { return (static_cast<std::uint64_t>(std::bit_width(id)) - 1) / 2; }

void quadraturePointsByLevel(NearFieldScratch& scratch, const std::array<double, 3>& x,
                             const grid::ElementGeometry& element, std::uint8_t type, double h, std::uint64_t id) {
    const std::uint64_t level = subCellLevel(id);
    const std::array<double, 3> centre = mapOne(element, mapToSubCell(id, type));
    // The cell size halves with each level, so the same distance counts as relatively farther in a
    // smaller cell. With h = 1 at level 2 the size is 0.25, and a centre 0.5 away has relative
    // distance 2.
    const double relative = distance(x.data(), centre) / (h * std::ldexp(1.0, -static_cast<int>(level)));
    if (relative > scratch.minRelDist || level >= scratch.depthLimit) {
        // Reaching the depth limit alone does not set the mark; the cell must also still be too
        // close. One such cell marks the whole rule, as the flag is cleared only when a new rule
        // starts.
        if (relative <= scratch.minRelDist) scratch.unresolved = true;
        scratch.cells.push_back(id);
        return;
    }
    // The children of cell 5 are 20 to 23. They replace their parent, which is not pushed itself,
    // so the accepted cells cover the element without overlap.
    for (std::uint64_t k = 0; k < 4; ++k) quadraturePointsByLevel(scratch, x, element, type, h, 4 * id + k);
}

// Builds the rule in two passes: the recursion first collects cell IDs, then the base rule is
// copied into each cell. Results of the previous target are overwritten, so they must be used
// before the next call.
void surfaceQuadraturePoints(NearFieldScratch& scratch, const std::array<double, 3>& x,
                             const grid::ElementGeometry& element, double h) {
    scratch.initialized = false;
    scratch.unresolved = false;
    scratch.cells.clear();
    const std::uint8_t type = grid::getReferenceElementType(element);
    const quad::QuadratureInterface<2> rule = scratch.rules->rule(type);
    quadraturePointsByLevel(scratch, x, element, type, h, 1);
    const std::size_t n = rule.numPoints;
    // Every accepted cell contributes n points. If one of four children is split again, 3 + 4 = 7
    // cells remain, and a 6-point rule gives 42 weights and 84 coordinates.
    scratch.points.resize(2 * n * scratch.cells.size());
    scratch.weights.resize(n * scratch.cells.size());
    std::size_t k = 0;
    // Accepted cells are taken latest first.
    for (auto it = scratch.cells.rbegin(); it != scratch.cells.rend(); ++it) {
        const SubCellMap map(*it, type);
        // The determinant scales the weights to the cell's share of the reference element: a cell
        // with a quarter of the area uses 0.25 times each weight. The factor is constant because
        // the map is affine.
        const double det = map.det();
        for (std::size_t q = 0; q < n; ++q, ++k) {
            const double u = rule.points[2 * q], v = rule.points[2 * q + 1];
            scratch.points[2 * k] = map.A[0] * u + map.A[2] * v + map.b[0];
            scratch.points[2 * k + 1] = map.A[1] * u + map.A[3] * v + map.b[1];
            scratch.weights[k] = det * rule.weights[q];
        }
    }
    // Set last, so that element_ can tell a finished rule from one that was abandoned halfway.
    scratch.initialized = true;
}

// Each pair needs three difference components, and the kernel is asked for the two blocks that
// evaluateDirect reads, value and gradient.
EvaluationResultBuffer::EvaluationResultBuffer(std::uint64_t capacity)
    : pairs({capacity, 3 * capacity, 0, 0}), kernel({Function, GradientX}, capacity) {}

// The shape values must already contain the quadrature weights, because no weight is applied here.
void evaluateDirect(std::span<const double> targets, std::span<const double> sourcePoints,
                    linalg::MatrixView<const double> potentialShapes, linalg::MatrixView<const double> fieldShapes,
                    EvaluationResultBuffer& buffer, std::span<double> potentialBlock, std::span<double> fieldBlock) {
    const std::size_t m = targets.size() / 3;
    const std::size_t Q = sourcePoints.size() / 3;
    const std::size_t dp = potentialShapes.cols, df = fieldShapes.cols;
    if (potentialShapes.rows != Q || fieldShapes.rows != Q)
        throw std::runtime_error("Shape values of " + std::to_string(potentialShapes.rows) + " and " +
                                 std::to_string(fieldShapes.rows) + " points for " + std::to_string(Q) +
                                 " source points");
    if (potentialBlock.size() < m * dp || fieldBlock.size() < 3 * m * df)
        throw std::runtime_error("Real block is corrupt");
    if (m == 0 || Q == 0) return;
    PointPairGeometry& g = buffer.pairs;
    // Dividing instead of multiplying keeps the test free of overflow, and the return above rules
    // out m = 0. With capacity 100 and 30 targets the quotient is 3, so 4 source points are
    // refused.
    if (Q > g.capacity() / m)
        throw std::runtime_error("Point pairs hold room for " + std::to_string(g.capacity()) + " pairs, asked for " +
                                 std::to_string(m) + " x " + std::to_string(Q));
    g.numPairs = m * Q;
    double* d = g.differences();
    double* r = g.distances();
    for (std::size_t q = 0; q < Q; ++q)
        for (std::size_t i = 0; i < m; ++i) {
            // Targets run fastest, which makes the pair arrays m x Q column-major matrices as the
            // products below expect. With m = 3, target 1 and source 2 land at 7.
            const std::size_t p = q * m + i;
            // Target minus source fixes the sign of the gradient with respect to the target.
            for (int a = 0; a < 3; ++a) d[3 * p + a] = targets[3 * i + a] - sourcePoints[3 * q + a];
            r[p] = std::sqrt(d[3 * p] * d[3 * p] + d[3 * p + 1] * d[3 * p + 1] + d[3 * p + 2] * d[3 * p + 2]);
        }
    LaplaceFundSol<3>().evaluate(g, buffer.kernel);
    const double* k0 = buffer.kernel.block(Function);
    // Adds (m x Q) times (Q x dp) to the m x dp block, summing over the source points in one
    // product.
    linalg::gemm({k0, m * Q, m, Q}, potentialShapes, {potentialBlock.data(), m * dp, m, dp}, 1.0, 1.0);
    const double* k1 = buffer.kernel.block(GradientX);
    // Gradient components lie m * Q apart in the kernel and m * df apart in the result, so each
    // one is its own product.
    for (std::size_t c = 0; c < 3; ++c)
        linalg::gemm({k1 + c * m * Q, m * Q, m, Q}, fieldShapes, {fieldBlock.data() + c * m * df, m * df, m, df}, 1.0,
                     1.0);
}

// Element blocks are sized for the largest DOF count, and smaller elements use the front part. The
// sub blocks keep room for at least one row, since a near target is evaluated alone. With 100
// targets the 1024 sub-cells decide the pair capacity, with 2000 targets the target count does.
NearFieldWorker::NearFieldWorker(const NearFieldRecord& record, std::size_t numTargets)
    : record_(record), n_(numTargets), scratch_(record.rules, record.minRelDist),
      // A near target meets the refined rule of up to 4^depth sub-cells, the far
      // ones the regular rule together.
      buffer_(std::max<std::uint64_t>(n_, std::uint64_t{1} << (2 * nearFieldDepthLimit)) * record.maxRulePoints),
      potentialBlock_(n_ * record.maxPotentialDofs), fieldBlock_(3 * n_ * record.maxFieldDofs),
      subPotential_(std::max<std::size_t>(n_, 1) * record.maxPotentialDofs),
      subField_(3 * std::max<std::size_t>(n_, 1) * record.maxFieldDofs) {}

void NearFieldWorker::operator()(const NearFieldTask& task, std::uint64_t first, std::uint64_t end) {
    // The sizes must match exactly because n_ is the row stride of the element blocks.
    if (task.record != &record_ || task.targets.size() != 3 * n_ || task.potential.size() != n_ ||
        task.field.size() != 3 * n_)
        throw std::runtime_error("Real block is corrupt");
    // The range counts from the box's first element: with elements.first = 40, the range [2, 5)
    // covers elements 42 to 44.
    if (end < first || end > task.elements.count) throw std::out_of_range("Cannot increment beyond end");
    task_ = &task;
    for (std::uint64_t k = first; k < end; ++k) element_(task.elements.first + k);
}

void NearFieldWorker::element_(std::uint64_t e) {
    const NearFieldRecord& record = record_;
    const NearFieldTask& task = *task_;
    const topo::Entity<2> entity = record.grid.topology->element(e);
    const std::uint64_t index = entity.index();
    const grid::ElementGeometry geometry = record.grid.geometry->element(entity);
    requireSurfaceType(geometry.type);
    const std::uint8_t shape = topo::surfaceShape(entity.nodeIds().size());
    const double h = record.sizes[index];
    const std::array<double, 3>& centre = record.centroids[index];
    const std::uint64_t dp = record.potentialSpace->basis->numDofs(shape);
    const std::uint64_t df = record.fieldSpace->basis->numDofs(shape);
    const View& view = record.geometry.at(index);
    const std::size_t np = view.numPoints;
    const std::span<const double> regularPoints(view.points(), 3 * np);
    const auto wp = record.basis.get(3, record.potentialSpace->order(), entity);
    const auto wf = record.basis.get(3, record.fieldSpace->order(), entity);
    const linalg::MatrixView<const double> potentialShapes{wp.data, np * dp, np, dp};
    const linalg::MatrixView<const double> fieldShapes{wf.data, np * df, np, df};
    if (wp.size != np * dp || wf.size != np * df) throw std::runtime_error("Real block is corrupt");

    const std::span<double> potentialBlock(potentialBlock_.data(), n_ * dp);
    const std::span<double> fieldBlock(fieldBlock_.data(), 3 * n_ * df);
    // The blocks still hold the previous element's values, and evaluateDirect adds to them.
    std::fill(potentialBlock.begin(), potentialBlock.end(), 0.0);
    std::fill(fieldBlock.begin(), fieldBlock.end(), 0.0);

    // Far: relative distance to the centroid at least minRelDist (NaN is near).
    subTargets_.clear();
    subIndices_.clear();
    std::vector<std::size_t>& near = nearIndices_;
    near.clear();
    for (std::size_t i = 0; i < n_; ++i) {
        // With h = 0.1 and minRelDist = 2, a target 0.25 away has ratio 2.5 and is far, one 0.15
        // away has 1.5 and is near. The subdivision starts with the same ratio, so a near target
        // is split at least once.
        const double relative = distance(task.targets.data() + 3 * i, centre) / h;
        if (relative >= record.minRelDist) {
            subIndices_.push_back(i);
            subTargets_.insert(subTargets_.end(), task.targets.begin() + 3 * i, task.targets.begin() + 3 * i + 3);
        } else {
            near.push_back(i);
        }
    }

    // Copies row s of an m-row block pair into row i of the element block.
    const auto copyRow = [&](std::size_t m, std::size_t s, std::size_t i) {
        // Source and destination have different row strides. With n_ = 5, m = 2, df = 3, s = 1, i
        // = 4, c = 1 and j = 2, the field entry moves from 6 + 1 + 4 = 11 to 15 + 4 + 10 = 29.
        for (std::size_t j = 0; j < dp; ++j) potentialBlock[i + j * n_] = subPotential_[s + j * m];
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t j = 0; j < df; ++j)
                fieldBlock[c * n_ * df + i + j * n_] = subField_[c * m * df + s + j * m];
    };

    // Without near targets the rows are already in task order, so the result goes straight into
    // the element block.
    if (near.empty()) {
        evaluateDirect(task.targets, regularPoints, potentialShapes, fieldShapes, buffer_, potentialBlock,
                       fieldBlock);
    } else {
        const std::size_t m = subIndices_.size();
        if (m > 0) {
            std::fill(subPotential_.begin(), subPotential_.begin() + static_cast<std::ptrdiff_t>(m * dp), 0.0);
            std::fill(subField_.begin(), subField_.begin() + static_cast<std::ptrdiff_t>(3 * m * df), 0.0);
            evaluateDirect(subTargets_, regularPoints, potentialShapes, fieldShapes, buffer_,
                           {subPotential_.data(), m * dp}, {subField_.data(), 3 * m * df});
            for (std::size_t s = 0; s < m; ++s) copyRow(m, s, subIndices_[s]);
        }
        // The refined points differ from target to target, so the cached shape values do not apply
        // and the functions are evaluated afresh.
        const fe::ShapeFunction potentialFunctions = shape == topo::TRIA
                                                         ? shapeFunction<topo::TRIA>(*record.potentialSpace)
                                                         : shapeFunction<topo::QUAD>(*record.potentialSpace);
        const fe::ShapeFunction fieldFunctions = shape == topo::TRIA ? shapeFunction<topo::TRIA>(*record.fieldSpace)
                                                                     : shapeFunction<topo::QUAD>(*record.fieldSpace);
        for (const std::size_t i : near) {
            const std::array<double, 3> x{task.targets[3 * i], task.targets[3 * i + 1], task.targets[3 * i + 2]};
            surfaceQuadraturePoints(scratch_, x, geometry, h);
            if (!scratch_.initialized)
                throw std::runtime_error("Recursive subdivision quadrature used but not initialized");
            // Marks are only set, so a target stays marked whatever later elements find. A task
            // may leave the span empty.
            if (scratch_.unresolved && !task.unresolved.empty()) task.unresolved[i] = 1;
            const std::size_t Q = scratch_.weights.size();
            composedPositions_.assign(3 * Q, 0.0);
            grid::mapPoints(geometry, scratch_.points, linalg::matrixView(composedPositions_.data(), 3, Q));
            composedPotential_.assign(Q * dp, 0.0);
            composedField_.assign(Q * df, 0.0);
            potentialFunctions(sfun::Points{scratch_.points.data(), 2 * Q},
                               linalg::matrixView(composedPotential_.data(), Q, dp));
            fieldFunctions(sfun::Points{scratch_.points.data(), 2 * Q}, linalg::matrixView(composedField_.data(), Q, df));
            // The cached values carry their weights already; here they have to be multiplied in by
            // hand to meet evaluateDirect's precondition.
            for (std::size_t q = 0; q < Q; ++q) {
                for (std::size_t j = 0; j < dp; ++j) composedPotential_[q + j * Q] *= scratch_.weights[q];
                for (std::size_t j = 0; j < df; ++j) composedField_[q + j * Q] *= scratch_.weights[q];
            }
            std::fill(subPotential_.begin(), subPotential_.begin() + static_cast<std::ptrdiff_t>(dp), 0.0);
            std::fill(subField_.begin(), subField_.begin() + static_cast<std::ptrdiff_t>(3 * df), 0.0);
            // One target against at most 1024 times the largest rule's points, which is what the
            // worker's pair buffer was sized for.
            evaluateDirect(std::span<const double>(x), composedPositions_, {composedPotential_.data(), Q * dp, Q, dp},
                           {composedField_.data(), Q * df, Q, df}, buffer_, {subPotential_.data(), dp},
                           {subField_.data(), 3 * df});
            copyRow(1, 0, i);
        }
    }
    addElementBlock_(index);
}

// Contracts the element block with the density. The runs give, for each local basis function, the
// position of its coefficient in the box's values.
void NearFieldWorker::addElementBlock_(std::uint64_t e) {
    const NearFieldRecord& record = record_;
    const NearFieldTask& task = *task_;
    const DofRun potentialRun = task.potentialDofs->run(task.boxKey, e);
    const DofRun fieldRun = task.fieldDofs->run(task.boxKey, e);
    if (potentialBlock_.size() < n_ * potentialRun.count || fieldBlock_.size() < 3 * n_ * fieldRun.count)
        throw std::runtime_error("Real block is corrupt");
    const std::uint8_t shape = topo::surfaceShape(record.grid.topology->element(e).nodeIds().size());
    // Block columns follow the basis numbering and the run length serves as the stride below, so a
    // differing count would pair coefficients with the wrong columns.
    if (potentialRun.count != record.potentialSpace->basis->numDofs(shape) ||
        fieldRun.count != record.fieldSpace->basis->numDofs(shape))
        throw std::runtime_error("Real block is corrupt");
    for (std::size_t i = 0; i < n_; ++i)
        for (std::size_t j = 0; j < potentialRun.count; ++j) {
            const double value = task.potentialValues[potentialRun.positions[j]];
            // The addition is atomic so that workers on other elements can add to the same target
            // at the same time.
            sparse::detail_::atomicAdd(task.potential[i], value * potentialBlock_[i + j * n_]);
        }
    const std::size_t df = fieldRun.count;
    for (std::size_t i = 0; i < n_; ++i)
        for (std::size_t j = 0; j < df; ++j) {
            const double value = task.fieldValues[fieldRun.positions[j]];
            // Switches from one block per component to x y z per target: with n_ = 5 and df = 3,
            // block entry 29 (c = 1, i = 4, j = 2) goes to field entry 13.
            for (std::size_t c = 0; c < 3; ++c)
                sparse::detail_::atomicAdd(task.field[3 * i + c], value * fieldBlock_[c * n_ * df + i + j * n_]);
        }
}

} // namespace kalvo::bem::fmm
