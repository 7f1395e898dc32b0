#pragma once
// Reductions of the surface fields to the numbers of the result report:
// per-geom integrals, their per-part combinations, and field extrema.
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/reference_element.hpp"
#include "mesh/topology.hpp"
#include "problem/problem_registry.hpp"
#include "quadrature/rule_bundles.hpp"
#include "settings/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace selvane {

namespace detail_ {

[[noreturn]] void missingGeomId_(std::uint64_t id);
// Position of id in the ascending list, by bisection; absent: "Failed to find geom ID: " + id.
std::size_t geomPosition_(const std::vector<std::uint64_t>& ids, std::uint64_t id);

} // namespace detail_

// The integral of a field of C components (1 or 3) over the elements of each
// geom ID. The field is held by reference; the geom IDs must be ascending and
// distinct.
template <class F, std::size_t C>
class GeomIntegral {
    static_assert(C == 1 || C == 3, "scalar or three-component fields");

public:
    GeomIntegral(const F& f, std::vector<std::uint64_t> ids)
        : field(&f), geomIds(std::move(ids)), results(C * geomIds.size(), 0.0) {
        // The lookups search the list by bisection.
        for (std::size_t k = 1; k < geomIds.size(); ++k)
            if (geomIds[k - 1] >= geomIds[k])
                throw std::runtime_error("Geom IDs have to be sorted ascending and distinct");
    }

    // Adds the integral of the field over every (owned) element, by the rule of
    // the given order, to the entries of its geom ID. Order 0 is refused.
    void integrate(const kalvo::grid::SurfaceGrid& grid, std::uint64_t order);

    // The C result entries of a geom ID.
    kalvo::linalg::MatrixView<double> valueOf(std::uint64_t geomId) {
        const std::size_t k = detail_::geomPosition_(geomIds, geomId);
        return {results.data() + C * k, C, C, 1};
    }
    kalvo::linalg::MatrixView<const double> valueOf(std::uint64_t geomId) const {
        const std::size_t k = detail_::geomPosition_(geomIds, geomId);
        return {results.data() + C * k, C, C, 1};
    }

    const F* field;
    std::vector<std::uint64_t> geomIds;
    std::vector<double> results;
};

// {minimum, maximum} of a scalar grid function at the nodes of the first-order
// Lagrange space of the grid; {+max double, -max double} without elements.
template <class F>
std::pair<double, double> fieldRange(const F& f, const kalvo::grid::SurfaceGrid& grid, kalvo::Communicator comm);

// {minimum, maximum} of the Euclidean norm of a three-component grid function
// at the reference barycentre of every element.
template <class F>
std::pair<double, double> fieldMaxNorm(const F& f, const kalvo::grid::SurfaceGrid& grid, kalvo::Communicator comm);

// ---------------------------------------------------------------- per part

// Whether the part is a conductor: an electrode or a floating conductor.
bool isConductorPart(const kalvo::conf::ESProblem& problem, std::size_t partId);

// Average voltage of a part: the sum of its geoms' potential integrals over
// the sum of their areas (the integrals of the constant 1).
template <class P, class A>
double averageVoltage(const GeomIntegral<P, 1>& potential, const GeomIntegral<A, 1>& area,
                      const std::vector<std::uint64_t>& partGeoms) {
    double integral = 0.0, measure = 0.0;
    for (const std::uint64_t g : partGeoms) {
        integral += potential.valueOf(g)[0];
        measure += area.valueOf(g)[0];
    }
    return integral / measure;
}

// Sign with which a geom's force counts for a part. A conductor takes the force
// on its surface as it is, and a dielectric touching a conductor's geom takes it
// negated, whichever way the normals point (the force density is the same for
// both normal directions). Elsewhere a part on the plus side of the geom
// (orientation -1) takes it negated, one on the minus side or on both sides as it is.
double forceSign(const ProblemRegistry& registry, std::uint64_t geomId, std::size_t partId, bool partIsConductor);

// Total force on a part: the sum over its geoms of forceSign times the geom's
// force integral; a geom missing from the force integral fails with
// "Failed to find geom ID: " + the ID.
template <class F>
std::array<double, 3> partForce(const ProblemRegistry& registry, const GeomIntegral<F, 3>& force,
                                const std::vector<std::uint64_t>& partGeoms, std::size_t partId,
                                bool partIsConductor) {
    std::array<double, 3> total{0.0, 0.0, 0.0};
    for (const std::uint64_t g : partGeoms) {
        const double s = forceSign(registry, g, partId, partIsConductor);
        const auto v = force.valueOf(g);
        for (std::size_t j = 0; j < 3; ++j) total[j] += s * v[j];
    }
    return total;
}

// Total charge of a part: the sum over its geoms of (out-side charge integral -
// in-side charge integral).
template <class F, class G>
double totalCharge(const GeomIntegral<F, 1>& outside, const GeomIntegral<G, 1>& inside,
                   const std::vector<std::uint64_t>& partGeoms) {
    double q = 0.0;
    for (const std::uint64_t g : partGeoms) q += outside.valueOf(g)[0] - inside.valueOf(g)[0];
    return q;
}

// ---------------------------------------------------------------------------

template <class F, std::size_t C>
void GeomIntegral<F, C>::integrate(const kalvo::grid::SurfaceGrid& grid, std::uint64_t order) {
    const kalvo::quad::SurfaceRules rules(order); // refuses order 0
    const kalvo::topo::Grid<2>& topology = *grid.topology;
    const std::size_t self =
        topology.ownership ? static_cast<std::size_t>(kalvo::rank(topology.ownership->comm)) : 0;
    const std::size_t n = topology.numElements();
    // The element integrals are computed on the pool, each into its own slot;
    // they are summed afterwards on this thread in element order, so that the
    // sums do not depend on the number of workers.
    constexpr std::size_t skipped = std::numeric_limits<std::size_t>::max();
    std::vector<double> elementIntegrals(C * n, 0.0);
    std::vector<std::size_t> positions(n, skipped);
    const auto chunk = [&](const kalvo::thread::Range<std::size_t>& r) {
        std::vector<double> J;
        for (std::size_t e = r.begin; e < r.end; ++e) {
            if (topology.ownership && topology.owner(0, e) != self) continue;
            const kalvo::topo::Entity<2> element = topology.element(e);
            (void)element.type(); // "2-dim can only have 3 or 4 nodes"
            const kalvo::grid::ElementGeometry g = grid.geometry->element(element);
            const std::uint8_t type = kalvo::grid::getReferenceElementType(g);
            const auto rule = rules.rule(type); // "Reference element is not a surface element"
            const std::size_t m = rule.numPoints;
            const std::span<const double> points(rule.points, 2 * m);

            J.assign(m, 0.0);
            kalvo::grid::ElementGeometryView view;
            view.referenceType = type;
            view.data = J.data();
            view.flags = kalvo::grid::ElementGeometryView::INTEGRATION_ELEMENTS;
            view.numPoints = m;
            view.update(g, rule.points);

            const kalvo::fun::PointValues v = field->evaluate(g, points);
            double* elementIntegral = elementIntegrals.data() + C * e;
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < C; ++j) elementIntegral[j] += rule.weights[i] * J[i] * v(i, j);
            positions[e] = detail_::geomPosition_(geomIds, topology.tags.at(e));
        }
    };
    // Work per element, the integrand at every quadrature point: measured
    // 4,200 to 8,400 ns, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr kalvo::thread::ItemCost elementCost{7000.0};
    kalvo::thread::forEachRange(std::size_t{0}, n, elementCost, chunk);
    for (std::size_t e = 0; e < n; ++e) {
        if (positions[e] == skipped) continue;
        for (std::size_t j = 0; j < C; ++j) results[C * positions[e] + j] += elementIntegrals[C * e + j];
    }
    // One process: the results are complete as computed.
}

template <class F>
std::pair<double, double> fieldRange(const F& f, const kalvo::grid::SurfaceGrid& grid, kalvo::Communicator comm) {
    double lowest = std::numeric_limits<double>::max();
    double highest = -std::numeric_limits<double>::max();
    if (grid.topology->numElements() == 0) return {lowest, highest};
    // Only the scalar space of the first-order output spaces is needed.
    const kalvo::fe::FESpace<kalvo::fe::Basis<2, 4, 1>> scalar(1, *grid.topology, comm);
    std::vector<double> values(scalar.numDofs, 0.0);
    kalvo::sparse::ParVec<double> nodal(comm, kalvo::linalg::vectorView(values));
    scalar.interpolate(grid, f, nodal);
    for (const double v : values) {
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    return {lowest, highest};
}

template <class F>
std::pair<double, double> fieldMaxNorm(const F& f, const kalvo::grid::SurfaceGrid& grid, kalvo::Communicator comm) {
    static_assert(F::components == 3, "the norm of a three-component field");
    double lowest = std::numeric_limits<double>::max();
    double highest = -std::numeric_limits<double>::max();
    const kalvo::topo::Grid<2>& topology = *grid.topology;
    const kalvo::sparse::Partition elements(comm, topology.numElements());
    std::vector<double> norms(elements.localSize(), 0.0);
    kalvo::sparse::ParVec<double> out(comm, kalvo::linalg::vectorView(norms));
    if (out.local.size != elements.localSize()) throw std::runtime_error("Output ParVec has the wrong size");
    // Every element writes only its own entry, so the chunks run in parallel.
    const auto chunk = [&](const kalvo::thread::Range<std::size_t>& r) {
        for (std::size_t e = r.begin; e < r.end; ++e) {
            const kalvo::grid::ElementGeometry g = grid.geometry->element(topology.element(e));
            const std::vector<double> centre = kalvo::topo::getCentroid(kalvo::grid::getReferenceElementType(g));
            const kalvo::fun::PointValues v = f.evaluate(g, std::span<const double>(centre.data(), 2));
            const double norm = std::sqrt(v(0, 0) * v(0, 0) + v(0, 1) * v(0, 1) + v(0, 2) * v(0, 2));
            out.setValue(elements.localBegin() + e, norm);
        }
    };
    // Work per element, the field at its sample points: measured 1,400 to
    // 3,300 ns, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr kalvo::thread::ItemCost elementCost{2500.0};
    kalvo::thread::forEachRange(std::size_t{0}, topology.numElements(), elementCost, chunk);
    for (const double v : norms) {
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    return {lowest, highest};
}

} // namespace selvane
