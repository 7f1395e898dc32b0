/*
 * Evaluates the shape functions of each geometry type once at the point rows of the singular
 * tables and hands out pointers to the results. The constructor works in three passes: it picks
 * one representative element per type, lists an entry for each fitting row, then fills the entries
 * in parallel. The list must be complete before the filling starts, since the tasks refer to
 * entries by position. Afterwards find compares the tables, the orders and the entry keys without
 * changing anything, and returned pointers refer to storage owned by the cache.
 */
#include "bem/singular_shape_cache.hpp"

#include "foundation/parallel_for.hpp"

#include <algorithm>

namespace kalvo::bem {

SingularShapeCache::SingularShapeCache(const SingularQuadratureTables& integratorTables,
                                       const QuadratureSettings& settings,
                                       std::initializer_list<std::span<const grid::ElementGeometry>> elementLists,
                                       bool withGradients)
    : tables_(&integratorTables), singularXi_(settings.singularXi), singularEta_(settings.singularEta) {
    // The first element of a type that has a shapeValues function stands for the whole type. These
    // pointers into the caller's lists are used during construction only; an entry keeps just the
    // type.
    std::vector<const grid::ElementGeometry*> kinds;
    for (const std::span<const grid::ElementGeometry> elements : elementLists)
        for (const grid::ElementGeometry& g : elements)
            if (g.shapeValues &&
                std::none_of(kinds.begin(), kinds.end(), [&](const auto* k) { return k->type == g.type; }))
                kinds.push_back(&g);
    // Runs parallel to entries_: both lists grow together, so the same index leads to an entry and
    // its geometry.
    std::vector<const grid::ElementGeometry*> owners; // the element type of each entry
    for (const grid::ElementGeometry* g : kinds) {
        const std::uint8_t type = grid::getReferenceElementType(*g);
        // With the row layout of ruleRows and no empty table, a triangular type gets 32 entries: 2
        // coincident, 18 edge and 12 vertex rows.
        for (std::size_t t = 0; t < 10; ++t) {
            const SingularTable& table = integratorTables.table(t);
            // Every row but the last (the weights) holds points.
            for (std::size_t r = 0; r + 1 < table.rows.numRows(); ++r) {
                if (SingularQuadratureTables::rowType(t, r) != type || table.numPoints == 0) continue;
                Entry e;
                e.type = g->type;
                e.table = t;
                e.row = r;
                entries_.push_back(std::move(e));
                owners.push_back(g);
            }
        }
    }
    // The rows are independent: evaluated in chunks on the pool.
    const auto fill = [&](Entry& e) {
        // The position is recovered from the address, so the argument must be an element of
        // entries_ itself; a copy would give a meaningless index.
        const grid::ElementGeometry& g = *owners[static_cast<std::size_t>(&e - entries_.data())];
        const SingularTable& table = integratorTables.table(e.table);
        const std::size_t n = table.numPoints, m = g.nodes.size();
        const std::span<const double> points = table.rows.row(e.row).first(2 * n);
        e.values.resize(n * m);
        g.shapeValues(points, linalg::matrixView(e.values.data(), n, m));
        // Gradients stay empty when they were not asked for or the type has no function for them.
        // find reports both cases as a null pointer.
        if (withGradients && g.shapeGradients) {
            e.gradients.resize(2 * n * m);
            g.shapeGradients(points, linalg::matrixView(e.gradients.data(), n, 2 * m));
        }
    };
    // Each task resizes and writes the buffers of its own entries and reads the shared tables, so
    // no lock is needed.
    thread::forEachRange(std::size_t{0}, entries_.size(), rowCost, [&](const thread::Range<std::size_t>& range) {
        for (std::size_t k = range.begin; k < range.end; ++k) fill(entries_[k]);
    });
}

SingularShapeCache::Shapes SingularShapeCache::find(const SingularQuadratureTables& integratorTables,
                                                    const QuadratureSettings& settings,
                                                    const grid::ElementGeometry& element, std::size_t table,
                                                    std::size_t row) const {
    // Tables are compared by address, not by content, so an equal but separate set of tables finds
    // nothing. A default-constructed cache holds a null pointer and therefore misses on each call.
    if (&integratorTables != tables_ || settings.singularXi != singularXi_ || settings.singularEta != singularEta_)
        return {};
    for (const Entry& e : entries_)
        if (e.type == element.type && e.table == table && e.row == row)
            return {e.values.data(), e.gradients.empty() ? nullptr : e.gradients.data()};
    return {};
}

} // namespace kalvo::bem
