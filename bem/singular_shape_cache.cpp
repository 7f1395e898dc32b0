#include "bem/singular_shape_cache.hpp"

#include <algorithm>

namespace kalvo::bem {

SingularShapeCache::SingularShapeCache(const SingularQuadratureTables& integratorTables,
                                       const QuadratureSettings& settings,
                                       std::initializer_list<std::span<const grid::ElementGeometry>> elementLists,
                                       bool withGradients)
    : tables_(&integratorTables), singularXi_(settings.singularXi), singularEta_(settings.singularEta) {
    std::vector<const grid::ElementGeometry*> kinds;
    for (const std::span<const grid::ElementGeometry> elements : elementLists)
        for (const grid::ElementGeometry& g : elements)
            if (g.shapeValues &&
                std::none_of(kinds.begin(), kinds.end(), [&](const auto* k) { return k->type == g.type; }))
                kinds.push_back(&g);
    for (const grid::ElementGeometry* g : kinds) {
        const std::uint8_t type = grid::getReferenceElementType(*g);
        const std::size_t m = g->nodes.size();
        for (std::size_t t = 0; t < 10; ++t) {
            const SingularTable& table = integratorTables.table(t);
            const std::size_t n = table.numPoints;
            // Every row but the last (the weights) holds points.
            for (std::size_t r = 0; r + 1 < table.rows.numRows(); ++r) {
                if (SingularQuadratureTables::rowType(t, r) != type || n == 0) continue;
                Entry e;
                e.type = g->type;
                e.table = t;
                e.row = r;
                const std::span<const double> points = table.rows.row(r).first(2 * n);
                e.values.resize(n * m);
                g->shapeValues(points, linalg::matrixView(e.values.data(), n, m));
                if (withGradients && g->shapeGradients) {
                    e.gradients.resize(2 * n * m);
                    g->shapeGradients(points, linalg::matrixView(e.gradients.data(), n, 2 * m));
                }
                entries_.push_back(std::move(e));
            }
        }
    }
}

SingularShapeCache::Shapes SingularShapeCache::find(const SingularQuadratureTables& integratorTables,
                                                    const QuadratureSettings& settings,
                                                    const grid::ElementGeometry& element, std::size_t table,
                                                    std::size_t row) const {
    if (&integratorTables != tables_ || settings.singularXi != singularXi_ || settings.singularEta != singularEta_)
        return {};
    for (const Entry& e : entries_)
        if (e.type == element.type && e.table == table && e.row == row)
            return {e.values.data(), e.gradients.empty() ? nullptr : e.gradients.data()};
    return {};
}

} // namespace kalvo::bem
