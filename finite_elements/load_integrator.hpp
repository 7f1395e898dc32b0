#pragma once
#include "finite_elements/geometry.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/surface_grid.hpp"
#include "finite_elements/unreachable.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/topology.hpp"
#include "quadrature/quadrature_rule_set.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::grid {

// Adds to out[q] the quadrature of g times test function q of the density
// basis B over one element: out[q] += ((v_i S_q(i)) w_i) J_i with S_q the
// shape values divided by the integration element J_i, so the J_i cancel up to
// rounding. out must hold the element's DOF count of B.
template <class B, class G>
void integrateAgainstTestBasis(const B& basis, const G& g, const ElementGeometry& element,
                               std::span<const double> points, std::span<const double> weights,
                               linalg::MatrixView<double> out) {
    const std::size_t m = weights.size();
    std::vector<double> J(m, 0.0);
    ElementGeometryView view;
    view.referenceType = getReferenceElementType(element);
    view.data = J.data();
    view.flags = ElementGeometryView::INTEGRATION_ELEMENTS;
    view.numPoints = m;
    view.update(element, points.data());

    const std::uint8_t type = view.referenceType;
    if (type != topo::TRIA && type != topo::QUAD) fe::detail_::mustNotReach_();
    const std::size_t k = basis.numDofs(type);
    if (out.size < k) throw std::runtime_error("Provided storage too small");
    std::vector<double> S(k * m, 0.0);
    const sfun::Points at{points.data(), 2 * m};
    if (type == topo::TRIA) std::get<0>(basis.functions).values(at, {S.data()});
    else std::get<1>(basis.functions).values(at, {S.data()});
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t q = 0; q < k; ++q) S[i + m * q] *= 1.0 / J[i];

    const fun::PointValues v = g.evaluate(element, points.first(2 * m));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t q = 0; q < k; ++q) out.data[q] += ((v(i, 0) * S[i + m * q]) * weights[i]) * J[i];
}

// Load vector of a grid function g against the test functions of an L2
// (density) basis B, element by element with the solver's surface rules.
template <class B, class G>
class LoadIntegrator {
public:
    LoadIntegrator(const SurfaceGrid& grid, const quad::QuadratureRuleSet<2>& triangle,
                   const quad::QuadratureRuleSet<2>& square, std::size_t order, const B& basis, const G& g)
        : grid_(&grid), triangle_(&triangle), square_(&square), order_(order), basis_(&basis), g_(&g) {}

    // Adds the load vector of every element of [begin, end) at the element's
    // DOF numbers of `space` into out. The space must have the integrator's
    // element DOF counts.
    template <class Space>
    void assemble(const topo::Grid<2>& topology, topo::Grid<2>::ElementIterator begin,
                  topo::Grid<2>::ElementIterator end, const Space& space, sparse::ParVec<double>& out) const {
        const std::size_t kMax = std::max(basis_->numDofs(topo::TRIA), basis_->numDofs(topo::QUAD));
        std::vector<double> buffer(kMax, 0.0);
        const std::size_t self = topology.ownership ? static_cast<std::size_t>(rank(topology.ownership->comm)) : 0;
        for (auto it = begin; it != end; ++it) {
            const topo::Entity<2>& element = *it;
            const std::size_t e = element.index();
            if (topology.ownership && topology.owner(0, e) != self) continue;
            const auto run = space.elementDofs.dofs(e);
            // The buffer and the element's values come from the integrator's
            // basis; a run of another length would be read past or left short.
            const std::size_t k = basis_->numDofs(element.type());
            if (run.size() != k)
                throw std::runtime_error("LoadIntegrator::assemble: the space has " + std::to_string(run.size()) +
                                         " DOFs on element " + std::to_string(e) + ", the basis " +
                                         std::to_string(k));
            std::fill(buffer.begin(), buffer.end(), 0.0);
            const linalg::MatrixView<double> view{buffer.data(), k, k, 1};
            integrateElement(element, view);
            out.addValues(run, {buffer.data(), k, k, 1});
        }
    }

    // Overwrites out with the element's load vector.
    void integrateElement(const topo::Entity<2>& element, linalg::MatrixView<double> out) const {
        const topo::RET type = element.type(); // 3 or 4 corners
        const std::size_t e = element.index();
        (void)e;
        const ElementGeometry g = grid_->geometry->element(element);
        std::fill(out.data, out.data + out.size, 0.0);
        const quad::QuadratureRuleSet<2>& rules = type == topo::TRIA ? *triangle_ : *square_;
        const auto rule = rules.getRule(order_);
        integrateAgainstTestBasis(*basis_, *g_, g, std::span<const double>(rule.points, 2 * rule.numPoints),
                                  std::span<const double>(rule.weights, rule.numPoints), out);
    }

private:
    const SurfaceGrid* grid_;
    const quad::QuadratureRuleSet<2>* triangle_;
    const quad::QuadratureRuleSet<2>* square_;
    std::size_t order_;
    const B* basis_;
    const G* g_;
};

} // namespace kalvo::grid
