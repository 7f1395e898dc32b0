#pragma once
// Integrates the single-layer kernel with constant densities over one touching
// element pair through the singular tables, the way the element-pair integration
// will: adjacency -> table rows -> element geometry at the paired points -> point
// pairs -> kernel values -> weighted sum.
#include "bem/adjacency.hpp"
#include "bem/kernel_values.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/point_pair_geometry.hpp"
#include "bem/singular_quadrature_tables.hpp"
#include "finite_elements/geometry.hpp"
#include "mesh/element_types.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

namespace kalvo::test {

using Vec3 = std::array<double, 3>;

// A flat element: global vertex numbers in local order and their coordinates.
struct FlatElement {
    std::vector<std::size_t> ids;
    std::vector<Vec3> corners;
};

// The element with its local numbering started at `rotation` and, when
// `reverse`, run backwards (the same element, another parametrisation).
inline FlatElement relabelled(const FlatElement& e, std::size_t rotation, bool reverse) {
    const std::size_t n = e.ids.size();
    FlatElement out;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t step = reverse ? (n - k) % n : k;
        const std::size_t i = (rotation + step) % n;
        out.ids.push_back(e.ids[i]);
        out.corners.push_back(e.corners[i]);
    }
    return out;
}

// Integral over Ex and Ey of G(x, y) = 1 / (4 pi |x - y|) through the singular tables.
inline double singleLayerOrder0(const bem::SingularQuadratureTables& tables, const FlatElement& ex,
                                const FlatElement& ey) {
    // Geometry of the two elements from mesh-style arrays.
    std::map<std::size_t, Vec3> nodes;
    for (const FlatElement* e : {&ex, &ey})
        for (std::size_t k = 0; k < e->ids.size(); ++k) nodes[e->ids[k]] = e->corners[k];
    std::vector<std::uint64_t> nodeIds, incidence, offsets{0}, types;
    std::vector<double> coordinates;
    for (const auto& [id, p] : nodes) {
        nodeIds.push_back(id);
        coordinates.insert(coordinates.end(), p.begin(), p.end());
    }
    for (const FlatElement* e : {&ex, &ey}) {
        incidence.insert(incidence.end(), e->ids.begin(), e->ids.end());
        offsets.push_back(incidence.size());
        types.push_back(e->ids.size() == 3 ? grid::ET::Tria3 : grid::ET::Quad4);
    }
    const grid::Geometry geometry(2, nodeIds.size(), incidence, offsets, types, nodeIds, coordinates, 3);
    const grid::ElementGeometry gx = geometry.element(ex.ids, 0);
    const grid::ElementGeometry gy = geometry.element(ey.ids, 1);

    std::vector<std::size_t> a = ex.ids, b = ey.ids, shared;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    const bem::Adjacency adjacency = bem::detectAdjacency(ex.ids, ey.ids, shared);
    if (adjacency.caseCode == 0) throw std::runtime_error("the harness integrates touching pairs only");

    const std::uint8_t typeX = grid::getReferenceElementType(gx), typeY = grid::getReferenceElementType(gy);
    const bem::PairRuleView rule = tables.rule(adjacency.caseCode, typeX, typeY, adjacency.localX, adjacency.localY,
                                               adjacency.sameOrientation);
    const std::size_t n = rule.weights.size();

    using View = grid::ElementGeometryView;
    const std::uint8_t flags = View::POINTS | View::INTEGRATION_ELEMENTS;
    std::vector<double> xStorage(4 * n), yStorage(4 * n);
    View xv{typeX, xStorage.data(), flags, n};
    View yv{typeY, yStorage.data(), flags, n};
    xv.update(gx, rule.xPoints.data());
    yv.update(gy, rule.yPoints.data());

    bem::PointPairGeometry pairs({n, 3 * n, 0, 0});
    bem::pointwiseDifferences(pairs, xv, yv);
    bem::KernelValues values({bem::Function}, n);
    bem::LaplaceFundSol<3>{}.evaluate(pairs, values);

    const double* G = values.block(bem::Function);
    const double* jx = xv.integrationElements();
    const double* jy = yv.integrationElements();
    double sum = 0.0;
    for (std::size_t p = 0; p < n; ++p) sum += rule.weights[p] * G[p] * jx[p] * jy[p];
    return sum;
}

} // namespace kalvo::test
