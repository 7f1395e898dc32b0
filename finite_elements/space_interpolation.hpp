#pragma once
#include "finite_elements/edge_orientation.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/surface_grid.hpp"
#include "finite_elements/unreachable.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kalvo::fe {

// ---------------------------------------------------------------------------
// Element functors: a grid function on one physical element, asked for at
// reference points by a DOF generator and pulled back to the reference element.

// The value of a scalar grid function at the reference point.
template <class F>
struct H1ValueFunctor {
    const F& f;
    const grid::ElementGeometry& element;

    void operator()(std::span<const double> xi, std::span<double> result) const {
        result[0] = f.evaluate(element, xi.first(2))(0, 0);
    }
};

// The reference gradient of a function whose physical gradient is the
// 3-vector grid function g: g . dx/dxi1 and g . dx/dxi2 (the chain rule through
// the element map).
template <class G>
struct H1DerivativeFunctor {
    const G& g;
    const grid::ElementGeometry& element;

    void operator()(std::span<const double> xi, std::span<double> result) const {
        std::array<double, 6> jacobian{};
        grid::ElementGeometryView view;
        view.referenceType = grid::getReferenceElementType(element);
        view.data = jacobian.data();
        view.flags = grid::ElementGeometryView::JACOBIANS;
        view.numPoints = 1;
        view.update(element, xi.data());
        const fun::PointValues c = g.evaluate(element, xi.first(2));
        for (std::size_t k = 0; k < 2; ++k) {
            double sum = 0.0;
            for (std::size_t d = 0; d < 3; ++d) sum += c(0, d) * jacobian[3 * k + d];
            result[k] = sum;
        }
    }
};

// The value of a scalar grid function times the integration element at the
// reference point: the L2 moments then are the physical integrals.
template <class F>
struct L2ValueFunctor {
    const F& f;
    const grid::ElementGeometry& element;

    void operator()(std::span<const double> xi, std::span<double> result) const {
        double mu = 0.0;
        grid::ElementGeometryView view;
        view.referenceType = grid::getReferenceElementType(element);
        view.data = &mu;
        view.flags = grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        view.numPoints = 1;
        view.update(element, xi.data());
        result[0] = f.evaluate(element, xi.first(2))(0, 0) * mu;
    }
};

namespace detail_ {

// Runs `step(element, buffer)` for every element under the execution policy,
// in chunks of consecutive elements, each element into its own slice of one
// array; then, on the calling thread and in element order, writes the slices
// of the elements whose step returned true into out. A DOF shared by several
// elements thus ends with the value of the last of them in element order,
// whatever the number of workers.
template <class Space, class Step>
void interpolateElements_(const Space& space, const topo::Grid<2>& topology, const Step& step,
                          sparse::ParVec<double>& out) {
    const std::size_t n = topology.numElements();
    std::vector<std::size_t> offsets(n + 1, 0);
    for (std::size_t e = 0; e < n; ++e) offsets[e + 1] = offsets[e] + space.elementDofs.dofs(e).size();
    std::vector<double> values(offsets[n], 0.0);
    std::vector<char> written(n, 0);
    const auto chunk = [&](const thread::Range<std::size_t>& r) {
        std::vector<double> buffer;
        for (std::size_t e = r.begin; e < r.end; ++e) {
            if (!step(topology.element(e), buffer)) continue;
            if (buffer.size() != offsets[e + 1] - offsets[e])
                throw std::runtime_error("Element values do not match the element's DOF run");
            std::copy(buffer.begin(), buffer.end(), values.begin() + static_cast<std::ptrdiff_t>(offsets[e]));
            written[e] = 1;
        }
    };
    // Work per element, its interpolation functionals on the element:
    // measured 1,400 to 5,200 ns, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr thread::ItemCost elementCost{3000.0};
    thread::forEachRange(std::size_t{0}, n, elementCost, chunk);
    for (std::size_t e = 0; e < n; ++e) {
        if (!written[e]) continue;
        const auto run = space.elementDofs.dofs(e);
        for (std::size_t i = 0; i < run.size(); ++i) out.setValue(run[i], values[offsets[e] + i]);
    }
}

} // namespace detail_

template <class B>
template <class G, class F>
void FESpace<B>::interpolate(const G& grid, const F& f, sparse::ParVec<double>& out) const {
    static_assert(B::kind == 4, "nodal interpolation is for Lagrange spaces");
    constexpr std::size_t C = static_cast<std::size_t>(B::components);
    if (out.local.size != numDofs) {
        if constexpr (C == 1) throw std::runtime_error("Output ParVec has the wrong size (Scalar)");
        else throw std::runtime_error("Output ParVec has the wrong size (Vector dim=" + std::to_string(C) + ")");
    }
    // One value per component at every node: any other pairing would write a
    // node's values over its neighbours' slots.
    if (F::components != C) throw std::runtime_error("You should most likely not call this routine");
    out.ghosts.reserve(ghostDofs);

    const auto step = [&](const topo::Entity<2>& element, std::vector<double>& buffer) {
        const std::size_t e = element.index();
        const std::size_t n = elementDofs.dofs(e).size();
        const grid::ElementGeometry geometry = grid.geometry->element(element);
        buffer.assign(n, 0.0);
        const std::uint8_t type = grid::getReferenceElementType(geometry);
        const std::vector<double>& nodes = interpolator->pointsOf(type).valuePoints;
        const std::size_t numNodes = nodes.size() / 2;
        if (numNodes * C != n) throw std::runtime_error("Element DOF run does not match the nodes of its basis");
        for (std::size_t k = 0; k < numNodes; ++k) {
            const fun::PointValues v = f.evaluate(geometry, std::span<const double>(nodes.data() + 2 * k, 2));
            for (std::size_t j = 0; j < C; ++j) buffer[C * k + j] = v(0, j);
        }
        // Edge nodes from the element's direction into the grid's.
        const std::size_t corners = element.type() == topo::TRIA ? 3 : 4; // refuses other counts
        const std::size_t perEdge = orientation.dofsPerEdge;
        if (perEdge == 0) return true;
        const utility::Bitset flags = orientation.flags.at(e);
        const std::size_t base = corners * orientation.dofsPerVertex;
        for (std::size_t i = 0; i < corners; ++i) {
            if (!flags.test(i)) continue;
            const std::size_t first = base + i * perEdge;
            for (std::size_t a = first, b = first + perEdge - 1; a < b; ++a, --b)
                for (std::size_t j = 0; j < C; ++j) std::swap(buffer[C * a + j], buffer[C * b + j]);
        }
        return true;
    };
    detail_::interpolateElements_(*this, *grid.topology, step, out);
}

template <class B>
template <class G, class F, class H>
void FESpace<B>::interpolate(const G& grid, const F& f, const H& g, sparse::ParVec<double>& out) const {
    static_assert(B::kind == 3, "this interpolation is for L2 spaces");
    (void)g;
    out.ghosts.reserve(ghostDofs);
    const auto step = [&](const topo::Entity<2>& element, std::vector<double>& buffer) {
        const std::size_t e = element.index();
        const std::size_t n = elementDofs.dofs(e).size();
        const grid::ElementGeometry geometry = grid.geometry->element(element);
        buffer.assign(n, 0.0);
        const L2ValueFunctor<F> value{f, geometry};
        const auto local = linalg::vectorView(buffer);
        const std::uint8_t type = grid::getReferenceElementType(geometry);
        if (type == topo::TRIA) interpolator->tria().generate(value, local);
        else if (type == topo::QUAD) interpolator->quad().generate(value, local);
        else detail_::mustNotReach_();
        return true;
    };
    detail_::interpolateElements_(*this, *grid.topology, step, out);
}

template <class B>
template <class G, class F, class H, class P>
void FESpace<B>::interpolateConditionally(const G& grid, const F& f, const H& g, sparse::ParVec<double>& out,
                                          P predicate) const {
    static_assert(B::kind == 0, "conditional interpolation is for H1 spaces");
    out.ghosts.reserve(ghostDofs);
    std::fill(out.local.begin(), out.local.end(), 0.0);
    const auto step = [&](const topo::Entity<2>& element, std::vector<double>& buffer) {
        if (!predicate(element)) return false;
        const std::size_t e = element.index();
        const std::size_t n = elementDofs.dofs(e).size();
        const grid::ElementGeometry geometry = grid.geometry->element(element);
        buffer.assign(n, 0.0);
        const H1ValueFunctor<F> value{f, geometry};
        const H1DerivativeFunctor<H> derivative{g, geometry};
        const auto local = linalg::vectorView(buffer);
        const std::uint8_t type = grid::getReferenceElementType(geometry);
        if (type == topo::TRIA) interpolator->tria().generate(value, derivative, local);
        else if (type == topo::QUAD) interpolator->quad().generate(value, derivative, local);
        else detail_::mustNotReach_();
        orientation.applyDofSignsToVector(element, buffer);
        return true;
    };
    detail_::interpolateElements_(*this, *grid.topology, step, out);
}

} // namespace kalvo::fe
