/*
 * Chooses a quadrature route for a pair of surface elements and adds the resulting operator blocks
 * to a workspace. Touching and close pairs differ only in where their points come from: both pass
 * through integratePairedRule, which fills views, differences and kernel values in an integrator's
 * buffers and ends in integratePointPairs. Distant pairs go through integrateRegular, which reads
 * geometry and basis values tabulated beforehand. The buffers are overwritten from pair to pair,
 * so an integrator and its workspace can serve one pair at a time.
 */
#include "bem/pair_integration.hpp"

#include "bem/adjacency.hpp"
#include "bem/block_assembly.hpp"
#include "finite_elements/unreachable.hpp"
#include "foundation/exception.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kalvo::bem {

namespace {

using View = grid::ElementGeometryView;

// Shapes of the point-pair evaluation: 0 triangle, 1 quadrilateral.
std::size_t shapeSlot(std::uint8_t type) {
    // The slot indexes the numDofs and values arrays of an operator's bases, which must be filled
    // in this same order.
    if (type == topo::TRIA) return 0;
    if (type == topo::QUAD) return 1;
    fe::detail_::mustNotReach_();
}

// The table is indexed by grid element index, so it must cover the whole numbering in use and not
// just the elements of one box.
const View& geometryAt(std::span<const View> table, std::size_t index, const char* side) {
    if (index >= table.size())
        throw std::out_of_range(std::string("No regular geometry of ") + side + " element " + std::to_string(index));
    return table[index];
}

// Steps shared by touching and subdivided pairs: the two views at the paired
// points in the buffers of `owner`, their differences, the kernel over them and
// the blocks.
// A view from cached shapes when they hold what its flags need.
void fillView(View& view, const grid::ElementGeometry& g, std::span<const double> points,
              const SingularShapeCache::Shapes& shapes) {
    constexpr std::uint8_t fromJacobians = View::NORMALS | View::JACOBIANS | View::INTEGRATION_ELEMENTS;
    // Normals, Jacobians and integration elements are derived from the shape gradients, so a view
    // asking for one of them needs cached gradients too. A view that asks for none of the three is
    // content with cached values alone. Empty shapes lead to evaluation at the points.
    if (shapes.values && (shapes.gradients || !(view.flags & fromJacobians)))
        view.updateFromShapes(g, shapes.values, shapes.gradients);
    else
        view.update(g, points.data());
}

void integratePairedRule(const PointPairState& paired, PairIntegrator& owner, const grid::ElementGeometry& gx,
                         const grid::ElementGeometry& gy, std::uint8_t typeX, std::uint8_t typeY,
                         std::span<const double> xPoints, std::span<const double> yPoints,
                         std::span<const double> weights, PairWorkspace& W,
                         const SingularShapeCache::Shapes& xShapes = {},
                         const SingularShapeCache::Shapes& yShapes = {}) {
    const std::uint64_t n = weights.size();
    // The views are written into buffers sized for the integrator's capacity.
    if (n > owner.pointPairCapacity())
        throw std::runtime_error("Pair integrator holds room for " + std::to_string(owner.pointPairCapacity()) +
                                 " point pairs, the rule has " + std::to_string(n));
    // The views keep their data in the owner's two geometry buffers, row side in 0 and column side
    // in 1. The next pair overwrites them, so no view may be kept past this call.
    View xv{typeX, owner.geometryBuffers[0].data(), owner.rowViewFlags, n};
    View yv{typeY, owner.geometryBuffers[1].data(), owner.columnViewFlags, n};
    fillView(xv, gx, xPoints, xShapes);
    fillView(yv, gy, yPoints, yShapes);
    // The order is fixed: the kernel reads the point-pair geometry made here, and the blocks read
    // the kernel values made after it.
    pointwiseDifferences(owner.pointPairGeometry, xv, yv);
    paired.kernel.evaluate(owner.pointPairGeometry, owner.pointPairValues);
    integratePointPairs(paired, typeX, typeY, xv, yv, owner.basisBuffers, xPoints, yPoints, weights,
                        owner.pointPairValues, W);
}

// The size of an element from the extents, or computed when there are none.
double sizeOf(const ElementExtents* extents, const grid::ElementGeometry& g) {
    return extents ? extents->size(g) : elementSize(g);
}

// The centre of an element from the extents, or computed when there are none.
std::array<double, 3> centreOf(const ElementExtents* extents, const grid::ElementGeometry& g) {
    return extents ? extents->centre(g) : subCellCentre(g, 1);
}

// An empty vector counts as finite, so a workspace without second blocks passes the check.
bool allFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

std::string formatIdList(std::span<const std::size_t> ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

void integratePair(const SurfaceIntegratorSwitch& integratorSwitch, const topo::Entity<2>& ex,
                   const topo::Entity<2>& ey, const grid::ElementGeometry& gx, const grid::ElementGeometry& gy,
                   const RegularPathState& regular, const PointPairState& paired, PairIntegrator& integrator,
                   PairWorkspace& W) {
    // Shared vertices are tested before the distance because 1/r is singular on such pairs, and
    // neither of the other two rules is meant for that.
    const std::vector<std::size_t> shared = topo::commonVertices(ex, ey);
    if (!shared.empty()) {
        const Adjacency adjacency = detectAdjacency(ex.nodeIds(), ey.nodeIds(), shared);
        const std::uint8_t typeY = topo::surfaceShape(ey.count);
        const std::uint8_t typeX = topo::surfaceShape(ex.count);
        // The rows follow from the adjacency case, both shapes, the local places of the shared
        // vertices and the orientation. Point p of the x row belongs with point p of the y row, so
        // both rows must come from the same call.
        const PairRuleRows rows = integratorSwitch.tables.ruleRows(adjacency.caseCode, typeX, typeY, adjacency.localX,
                                                                   adjacency.localY, adjacency.sameOrientation);
        const PairRuleView rule = integratorSwitch.tables.rule(rows);
        SingularShapeCache::Shapes xShapes, yShapes;
        // Without a cache both shapes stay empty, and fillView evaluates the shape functions at
        // the rule points instead.
        if (paired.singularShapes) {
            const SingularShapeCache& cache = *paired.singularShapes;
            xShapes = cache.find(integratorSwitch.tables, integratorSwitch.settings, gx, rows.table, rows.xRow);
            yShapes = cache.find(integratorSwitch.tables, integratorSwitch.settings, gy, rows.table, rows.yRow);
        }
        integratePairedRule(paired, integrator, gx, gy, typeX, typeY, rule.xPoints, rule.yPoints, rule.weights, W,
                            xShapes, yShapes);
    } else if (integrator.isAdmissible(centreOf(regular.rowExtents, gx), centreOf(regular.columnExtents, gy),
                                       sizeOf(regular.rowExtents, gx), sizeOf(regular.columnExtents, gy))) {
        integrateRegular(regular, ex, ey, integrator.regularGeometry, integrator.regularValues, W);
    } else {
        SubdivisionIntegrator& subdivision = integrator.subdivision;
        // The rule is built anew for this pair, so the points and weights read below hold only
        // until the next build. For the same reason there is no table row to look up and no cached
        // shapes are passed.
        subdivision.build(gx, gy, sizeOf(regular.rowExtents, gx), sizeOf(regular.columnExtents, gy));
        if (!subdivision.isBuilt()) throw std::runtime_error("Recursive subdivision quadrature used but not initialized");
        // The composite rule can be far larger than the task's buffers.
        PairIntegrator& composite = integrator.compositeIntegrator(subdivision.numPoints());
        integratePairedRule(paired, composite, gx, gy, grid::getReferenceElementType(gx),
                            grid::getReferenceElementType(gy), subdivision.xPoints(), subdivision.yPoints(),
                            subdivision.weights(), W);
    }

    // One check serves all three routes. A subdivided pair shares no vertex, so its message says
    // "Regular" as well.
    if (!allFinite(W.blocks.values) || !allFinite(W.secondBlocks.values))
        throw utility::Exception<std::runtime_error>((shared.empty() ? "Regular" : "Singular") +
                                                     std::string(" integration of Ex = ") +
                                                     formatIdList(ex.nodeIds()) + " and Ey = " +
                                                     formatIdList(ey.nodeIds()) + " has NaN or Inf values --> aborting");
}

void integrateRegular(const RegularPathState& regular, const topo::Entity<2>& ex, const topo::Entity<2>& ey,
                      PointPairGeometry& geometry, KernelValues& values, PairWorkspace& W) {
    const std::size_t r = ex.index();
    const std::size_t c = ey.index();
    const View& xv = geometryAt(regular.rowGeometry, r, "row");
    const View& yv = geometryAt(regular.columnGeometry, c, "column");
    // Every x point is paired with every y point, and the kernel is evaluated once for all
    // operators. The blocks are then viewed as nx x ny matrices stored by columns, so x must run
    // fastest: with nx = 3, x point 2 and y point 1 form pair 2 + 1 * 3 = 5.
    pairDifferences(geometry, xv, yv);
    regular.kernel.evaluate(geometry, values);
    const std::uint64_t nx = xv.numPoints, ny = yv.numPoints;
    for (std::size_t j = 0; j < regular.operators.size(); ++j) {
        const PairOperator& op = regular.operators[j];
        // The quadrature weights are already contained in A and C, so the kernel values enter the
        // product unweighted.
        const auto A = regular.rowCache.get(op.row.kind, op.row.order, ex);
        const auto C = regular.columnCache.get(op.column.kind, op.column.order, ey);
        const double* K = values.block(op.kernelKind);
        accumulateBlock(j, false, nx, ny, A, C, linalg::matrixView(K, nx, ny), W, regularBlockGemm);
    }
}

void integratePointPairs(const PointPairState& paired, std::uint8_t typeX, std::uint8_t typeY,
                         const grid::ElementGeometryView& xView, const grid::ElementGeometryView& /*yView*/,
                         PairBuffers& basisBuffers, std::span<const double> xPoints, std::span<const double> yPoints,
                         std::span<const double> weights, const KernelValues& values, PairWorkspace& W) {
    const std::size_t n = weights.size();
    const std::size_t sx = shapeSlot(typeX);
    const std::size_t sy = shapeSlot(typeY);
    std::vector<double>& bx = basisBuffers[0];
    std::vector<double>& by = basisBuffers[1];
    std::vector<double>& wx = basisBuffers[2];
    std::vector<double>& wy = basisBuffers[3];
    // Names the operator whose basis values are in the buffers now. It starts as null in each call
    // because the points change with the pair.
    const PairOperator* previous = nullptr;
    for (std::size_t j = 0; j < paired.operators.size(); ++j) {
        const PairOperator& op = paired.operators[j];
        const std::uint64_t dx = op.row.numDofs[sx];
        const std::uint64_t dy = op.column.numDofs[sy];
        // The operators of an instance usually share their bases: evaluate once.
        if (!previous || !previous->row.sameBasis(op.row) || !previous->column.sameBasis(op.column)) {
            // All four buffers are checked before the first write: 100 points and 3 row DOFs need
            // 300 values in both bx and wx.
            if (n * dx > bx.size() || n * dx > wx.size() || n * dy > by.size() || n * dy > wy.size())
                throw std::runtime_error("Basis buffers hold too few values for " + std::to_string(n) +
                                         " points and " + std::to_string(dx) + " x " + std::to_string(dy) + " DOFs");
            op.row.values[sx](sfun::Points{xPoints.data(), 2 * n}, linalg::matrixView(bx.data(), n, dx));
            op.column.values[sy](sfun::Points{yPoints.data(), 2 * n}, linalg::matrixView(by.data(), n, dy));
            // The point weight sits on the row values, with the integration
            // element of Ex for an H1 row basis; the column values stay as they are.
            const double* jx = op.row.kind == 0 ? xView.integrationElements() : nullptr;
            // Values are stored by DOF, point index fastest: with n = 4, DOF 1 at point 3 sits at
            // 3 + 1 * 4 = 7. A weight of 0.25 and an integration element of 2 scale it by 0.5. An
            // H1 row therefore needs a view made with integration elements, since a null jx means
            // the bare weight.
            for (std::size_t p = 0; p < n; ++p) {
                const double factor = jx ? weights[p] * jx[p] : weights[p];
                for (std::size_t k = 0; k < dx; ++k) wx[p + k * n] = bx[p + k * n] * factor;
            }
            // The weight must enter each pair once and already sits in wx, so the column side is
            // copied with the L2 factor 1.
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t l = 0; l < dy; ++l) wy[p + l * n] = by[p + l * n] * 1.0;
            // Set only after the buffers are filled, so a following operator with the same two
            // bases can reuse wx and wy even if its kernel kind differs.
            previous = &op;
        }
        const double* K = values.block(op.kernelKind);
        // The kernel is an n x 1 column here, not a matrix, because x point p meets only y point
        // p. Each block entry is the sum over p of wx(p, k) K(p) wy(p, l).
        accumulateBlock(j, true, n, n, linalg::matrixView<const double>(wx.data(), n, dx),
                        linalg::matrixView<const double>(wy.data(), n, dy), linalg::matrixView(K, n, 1), W,
                        pointPairBlockGemm);
    }
}

} // namespace kalvo::bem
