/*
 * Sets up what is needed to integrate single element pairs and hands back the raw blocks. The flat
 * elements become a mesh record and then a surface grid; the constructor builds from it the bases,
 * operators, geometry tables, basis caches and finally the integrator. After that, blocks() can be
 * called for any row and column element in any order, each call with its own workspace.
 */
#pragma once
// The state of the element-pair integration for a handful of flat elements: a
// surface grid, the integrator switch, the bases of one instance, the geometry
// tables and basis caches of the regular path, and one block at a time.
#include "bem/element_geometry_table.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/pair_integration.hpp"
#include "bem/pair_workspace.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/basis_cache.hpp"
#include "finite_elements/surface_grid.hpp"
#include "mesh/element_types.hpp"
#include "mesh/grid_data.hpp"
#include "tests/bem/singular_pair_harness.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace kalvo::test {

// A mesh record of flat elements, node IDs as the elements name them.
inline grid::GridData meshOf(const std::vector<FlatElement>& elements) {
    // Keyed by vertex ID, so corners shared by elements become one node: two squares with a common
    // edge give 6 nodes, not 8. If an ID comes with different coordinates, the last one wins.
    std::map<std::size_t, Vec3> nodes;
    for (const FlatElement& e : elements)
        for (std::size_t k = 0; k < e.ids.size(); ++k) nodes[e.ids[k]] = e.corners[k];
    grid::GridData data;
    data.numNodes = nodes.size();
    data.numElements = elements.size();
    // The map runs in ascending ID order, and IDs and coordinates are appended together, so entry
    // k of nodeIds belongs to coordinates 3k to 3k + 2.
    for (const auto& [id, p] : nodes) {
        data.nodeIds.push_back(id);
        data.coordinates.insert(data.coordinates.end(), p.begin(), p.end());
    }
    for (const FlatElement& e : elements) {
        data.elementTypes.push_back(e.ids.size() == 3 ? grid::ET::Tria3 : grid::ET::Quad4);
        data.elementTags.push_back(1);
        data.incidence.insert(data.incidence.end(), e.ids.begin(), e.ids.end());
        // The end of this element's IDs in the incidence list: a triangle followed by a square
        // appends 3, then 7.
        data.elementOffsets.push_back(data.incidence.size());
    }
    return data;
}

// Selects the operators and the row basis. Potential tests with h1, the other two with rowL2;
// SingleDouble adds GradXNX as a second operator, which is index 1 in blocks() and value().
enum class Instance { Potential, SingleLayer, SingleDouble };

// One instance over one grid (rows and columns on the same elements).
class PairInstance {
public:
    using View = grid::ElementGeometryView;

    // An h1 basis needs at least order 1, so row order 0 is raised to 1 there, while rowL2 keeps
    // it. Both are built, but only the one the instance selects enters the operators and the row
    // cache.
    PairInstance(const std::vector<FlatElement>& elements, Instance instance, std::uint64_t rowOrder = 0,
                 std::uint64_t columnOrder = 0, const bem::QuadratureSettings& settings = {})
        : grid(meshOf(elements), worldCommunicator), integratorSwitch(settings), h1(std::max<std::uint64_t>(rowOrder, 1)),
          rowL2(rowOrder), columnL2(columnOrder),
          rowTable(grid.topology->elements(), *grid.geometry, integratorSwitch.rules, rowFlags(instance)),
          columnTable(grid.topology->elements(), *grid.geometry, integratorSwitch.rules, View::POINTS) {
        const bem::BasisRef column = bem::makeBasisRef(columnL2);
        if (instance == Instance::Potential) {
            operators.push_back({bem::Function, bem::makeBasisRef(h1), column});
            // The cache must be filled from the same basis as the operator's row, and from the row
            // table's views, which are complete by now.
            rowCache.fill(grid.topology->elements(), h1, integratorSwitch.rules, rowTable.views());
        } else {
            operators.push_back({bem::Function, bem::makeBasisRef(rowL2), column});
            if (instance == Instance::SingleDouble) operators.push_back({bem::GradXNX, bem::makeBasisRef(rowL2), column});
            rowCache.fill(grid.topology->elements(), rowL2, integratorSwitch.rules, rowTable.views());
        }
        columnCache.fill(grid.topology->elements(), columnL2, integratorSwitch.rules, columnTable.views());
        // Stored in the order of the grid's elements, because blocks() takes records[r] together
        // with element(r).
        for (const topo::Entity<2>& e : grid.topology->elements()) records.push_back(grid.geometry->element(e));
        std::vector<std::int32_t> kinds;
        for (const auto& op : operators) kinds.push_back(op.kernelKind);
        const std::uint8_t flags = instance == Instance::Potential ? View::INTEGRATION_ELEMENTS : View::POINTS;
        // Comes last because its sizes depend on the tables and the operators. The point capacity
        // covers the largest pair: 4 row points and 9 column points need 36.
        integrator = std::make_unique<bem::PairIntegrator>(integratorSwitch.makePairIntegrator(
            kinds, flags, rowTable.maxNumPoints * columnTable.maxNumPoints, maxDofs(true), maxDofs(false)));
    }

    // Static, since the constructor calls it in the initialiser list before the object is
    // complete. GradXNX is the reason for the normals of SingleDouble.
    static std::uint8_t rowFlags(Instance instance) {
        if (instance == Instance::Potential) return View::POINTS | View::INTEGRATION_ELEMENTS;
        if (instance == Instance::SingleDouble) return View::POINTS | View::NORMALS;
        return View::POINTS;
    }

    // Largest count over all operators and both element shapes (slot 0 triangle, slot 1
    // quadrilateral), so that one integrator fits mixed grids: slots of 3 and 4 give 4.
    std::uint64_t maxDofs(bool rows) const {
        std::uint64_t m = 0;
        for (const auto& op : operators) {
            const bem::BasisRef& b = rows ? op.row : op.column;
            m = std::max({m, b.numDofs[0], b.numDofs[1]});
        }
        return m;
    }

    bem::RegularPathState regular() const {
        return {kernel, operators, rowTable.views(), columnTable.views(), rowCache, columnCache};
    }
    // Reads singularShapes at each call, so a cache set after construction takes effect from the
    // next block on.
    bem::PointPairState paired() const { return {kernel, operators, singularShapes}; }

    // The blocks of (row element r, column element c), one list per operator,
    // each d_x d_y values column-major.
    std::vector<std::vector<double>> blocks(std::size_t r, std::size_t c) {
        const topo::Entity<2> ex = grid.topology->element(r), ey = grid.topology->element(c);
        std::vector<std::uint64_t> rows, cols;
        for (const auto& op : operators) {
            rows.push_back(op.row.numDofs[ex.type() == topo::TRIA ? 0 : 1]);
            cols.push_back(op.column.numDofs[ey.type() == topo::TRIA ? 0 : 1]);
        }
        // A new workspace per call, shaped for these two element types, so nothing is carried over
        // from an earlier pair.
        bem::PairWorkspace W(rows, cols, false);
        bem::integratePair(integratorSwitch, ex, ey, records[r], records[c], regular(), paired(), *integrator, W);
        std::vector<std::vector<double>> out;
        for (std::size_t j = 0; j < operators.size(); ++j) {
            // Copied out, because the workspace ends with this call.
            const auto row = W.blocks.row(j);
            out.emplace_back(row.begin(), row.end());
        }
        return out;
    }
    // First entry of block j; with L2 rows and both orders 0 that is the whole block. The pair is
    // integrated anew on each call, and an operator index out of range throws.
    double value(std::size_t r, std::size_t c, std::size_t j = 0) { return blocks(r, c).at(j).at(0); }

    // Members are initialised in this order, not in that of the constructor's list: the tables
    // read the grid and the switch's rules, so both must stay declared above them.
    grid::SurfaceGrid grid;
    bem::SurfaceIntegratorSwitch integratorSwitch;
    fe::Basis<2, 0, 1> h1;
    fe::Basis<2, 3, 1> rowL2;
    fe::Basis<2, 3, 1> columnL2;
    bem::LaplaceFundSol<3> kernel;
    std::vector<bem::PairOperator> operators;
    bem::ElementGeometryTable rowTable;
    bem::ElementGeometryTable columnTable;
    fe::BasisCache rowCache;
    fe::BasisCache columnCache;
    std::vector<grid::ElementGeometry> records;
    std::unique_ptr<bem::PairIntegrator> integrator;
    // Shape values of the touching pairs' rules, when set.
    const bem::SingularShapeCache* singularShapes = nullptr;
};

} // namespace kalvo::test
