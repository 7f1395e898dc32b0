#pragma once
#include "finite_elements/basis.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "foundation/lists.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/entity.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalvo::fe {

// Per element, the values of all basis functions of one basis at the points of
// one surface rule (the triangle or the square rule of a fixed order, by the
// element's shape), already weighted for integration: entry (m, i) of an
// element's block is phi_i(x_m) times the rule weight w_m, and for an H1 basis
// (kind 0) also times the integration element of the element's geometry at x_m;
// an L2 basis (kind 3) carries the rule weight only. Blocks are column-major,
// one row per rule point and one column per element DOF.
//
// A cache serves one element range: every basis it holds was filled over the
// same elements, which share one element -> row map. Filling a further basis
// over other elements is refused. The rule pair is fixed for the cache too; the
// keys name only (order, kind).
//
// Filled once before integration starts; lookups are const, take no lock and may
// run on any number of threads, but never concurrently with a fill.
class BasisCache {
public:
    using Key = std::pair<std::uint64_t, int>; // {basis order, basis kind}

    // The element's block of the basis (kind, order) as one column of n u values
    // (n rule points, u element DOFs). The view stays valid while the cache lives.
    linalg::MatrixView<const double> get(int kind, std::uint64_t order, const topo::Entity<2>& element) const;

    // Caches an H1 (kind 0) or L2 (kind 3) basis for the elements of `elements`
    // (a range of element entities). `views[e]` is the geometry of grid element e
    // at the points of its shape's rule in `rules`; kind 0 needs its integration
    // elements, kind 3 does not read it. Nothing happens when (order, kind) is
    // cached already. A refused fill leaves the cache as it was.
    template <class ElementRange, int K, int C>
    void fill(const ElementRange& elements, const Basis<2, K, C>& basis, const quad::SurfaceRules& rules,
              std::span<const grid::ElementGeometryView> views);

    std::unordered_map<std::uint64_t, std::uint64_t> elementRow;
    std::vector<Key> keys;
    std::vector<std::unique_ptr<utility::Lists<double>>> tables;
    std::vector<std::uint64_t> maxDofs;

private:
    bool has_(const Key& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
};

namespace detail_ {

[[noreturn]] void refuseOtherElementRange_(std::uint64_t element, std::uint64_t position);
[[noreturn]] void refuseOtherElementCount_(std::uint64_t cached, std::uint64_t given);

// The element's view, checked to hold what the cache reads: the rule's point
// count and, for weighting by the integration element, that block.
const grid::ElementGeometryView& cacheGeometryView_(std::span<const grid::ElementGeometryView> views,
                                                    std::uint64_t element, std::uint64_t numPoints,
                                                    bool integrationElements);

} // namespace detail_

template <class ElementRange, int K, int C>
void BasisCache::fill(const ElementRange& elements, const Basis<2, K, C>& basis, const quad::SurfaceRules& rules,
                      std::span<const grid::ElementGeometryView> views) {
    static_assert(K == 0 || K == 3, "the cache holds H1 (kind 0) and L2 (kind 3) bases");
    static_assert(C == 1, "the cache holds scalar bases");
    const Key key{basis.order, K};
    if (has_(key)) return;

    const quad::QuadratureInterface<2> rule[2] = {rules.rule(topo::TRIA), rules.rule(topo::QUAD)};
    const auto ruleOf = [&](topo::RET type) -> const quad::QuadratureInterface<2>& {
        return rule[type == topo::TRIA ? 0 : 1];
    };

    // First pass: row lengths and the element -> row map, built aside so that a
    // refusal leaves the cache unchanged.
    std::vector<std::size_t> rowLengths;
    std::unordered_map<std::uint64_t, std::uint64_t> rows;
    std::uint64_t largest = 0;
    for (const topo::Entity<2>& e : elements) {
        const topo::RET type = e.type();
        const std::uint64_t index = e.index();
        const std::uint64_t position = rowLengths.size();
        const std::uint64_t dofs = basis.numDofs(type);
        rowLengths.push_back(ruleOf(type).numPoints * dofs);
        rows[index] = position;
        largest = std::max(largest, dofs);
    }
    if (!keys.empty()) {
        // Every cached table is laid out by the one element -> row map.
        for (const auto& [index, position] : rows) {
            const auto it = elementRow.find(index);
            if (it == elementRow.end() || it->second != position) detail_::refuseOtherElementRange_(index, position);
        }
        if (rows.size() != elementRow.size()) detail_::refuseOtherElementCount_(elementRow.size(), rows.size());
    }

    auto table = std::make_unique<utility::Lists<double>>(rowLengths);
    const ShapeFunction evaluate[2] = {ShapeFunList<2, K>::template BasisFunction_<topo::TRIA>::invoke(false, basis.functions),
                                       ShapeFunList<2, K>::template BasisFunction_<topo::QUAD>::invoke(false, basis.functions)};

    // Second pass: weighted values, row by row.
    std::uint64_t position = 0;
    for (const topo::Entity<2>& e : elements) {
        const topo::RET type = e.type();
        const quad::QuadratureInterface<2>& r = ruleOf(type);
        const std::size_t n = r.numPoints;
        const std::span<double> row = table->row(position++);
        const std::size_t dofs = n == 0 ? 0 : row.size() / n;
        evaluate[type == topo::TRIA ? 0 : 1](sfun::Points{r.points, 2 * n}, linalg::matrixView(row.data(), n, dofs));
        const double* jacobianWeights = nullptr;
        if constexpr (K == 0) {
            jacobianWeights = detail_::cacheGeometryView_(views, e.index(), n, true).integrationElements();
        }
        for (std::size_t m = 0; m < n; ++m) {
            const double factor = jacobianWeights ? r.weights[m] * jacobianWeights[m] : r.weights[m];
            for (std::size_t i = 0; i < dofs; ++i) row[m + i * n] *= factor;
        }
    }

    // Commit: nothing below can fail but the appends, which are reserved first.
    keys.reserve(keys.size() + 1);
    tables.reserve(tables.size() + 1);
    maxDofs.reserve(maxDofs.size() + 1);
    if (keys.empty()) elementRow = std::move(rows);
    tables.push_back(std::move(table));
    maxDofs.push_back(largest);
    keys.push_back(key);
}

} // namespace kalvo::fe
