#pragma once
#include "finite_elements/geometry.hpp"
#include "foundation/lists.hpp"
#include "foundation/parallel_for.hpp"
#include "mesh/entity.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvo::bem {

// The geometry of a range of surface elements at the points of the regular
// surface rules of their shapes, evaluated once for a whole near-field
// generation: one ElementGeometryView per element over its own row of the
// storage, with the blocks the flags ask for (points always; unit normals,
// Jacobians, integration elements on request). Read concurrently afterwards.
//
// Built over the elements of a grid from element 0 on, `views()` is indexed by
// grid element index, which is how the basis value cache and the regular path
// of the pair integration read it; `at` finds an element of any range.
class ElementGeometryTable {
public:
    // Work per element of making its geometry record (it allocates its
    // nodes), measured 330 to 600 ns, and of filling its row, measured 900 to
    // 2,400 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    static constexpr thread::ItemCost recordCost{400.0};
    static constexpr thread::ItemCost rowCost{1500.0};

    // An element with other than 3 or 4 vertices throws std::runtime_error
    // "2-dim can only have 3 or 4 nodes"; one whose geometry is not a surface
    // shape "Reference element is not a surface element".
    template <class ElementRange>
    ElementGeometryTable(const ElementRange& elements, const grid::Geometry& geometry, const quad::SurfaceRules& rules,
                         std::uint8_t flags);

    // The views point into the storage, which a move keeps in place.
    ElementGeometryTable(ElementGeometryTable&&) noexcept = default;
    ElementGeometryTable& operator=(ElementGeometryTable&&) noexcept = default;
    ElementGeometryTable(const ElementGeometryTable&) = delete;
    ElementGeometryTable& operator=(const ElementGeometryTable&) = delete;

    // View of grid element `index`; std::out_of_range for an element outside the table.
    const grid::ElementGeometryView& at(std::uint64_t index) const;

    std::span<const grid::ElementGeometryView> views() const { return entries; }

    // Uninitialised on allocation: each row is zeroed by the (pool) task that fills it.
    utility::Lists<double, utility::UninitialisedAllocator<double>> storage;
    std::vector<grid::ElementGeometryView> entries;
    std::unordered_map<std::uint64_t, std::uint64_t> entryOf;
    std::uint64_t maxNumPoints = 0;
};

namespace detail_ {

// Reference type of an element from its vertex count, checked against its geometry.
std::uint8_t surfaceType_(const topo::Entity<2>& element, const grid::ElementGeometry& geometry);

} // namespace detail_

template <class ElementRange>
ElementGeometryTable::ElementGeometryTable(const ElementRange& elements, const grid::Geometry& geometry,
                                           const quad::SurfaceRules& rules, std::uint8_t flags) {
    using View = grid::ElementGeometryView;
    flags = static_cast<std::uint8_t>((flags | View::POINTS) & ~View::FILLED);
    const std::size_t perPoint = View::doublesPerPoint(flags);
    // The element records, made on the pool (each allocates its nodes).
    std::vector<topo::Entity<2>> list(elements.begin(), elements.end());
    std::vector<grid::ElementGeometry> records(list.size());
    {
        const auto chunk = [&](const auto& range) {
            for (auto it = range.begin; it != range.end; ++it)
                records[static_cast<std::size_t>(it - list.begin())] = geometry.element(*it);
        };
        thread::forEachRange(list.begin(), list.end(), recordCost, chunk);
    }
    std::vector<std::size_t> rowSizes;
    std::vector<std::uint8_t> types;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const topo::Entity<2>& e = list[k];
        const std::uint8_t type = detail_::surfaceType_(e, records[k]);
        const std::uint64_t n = rules.numPoints(type);
        const std::uint64_t index = e.index();
        if (!entryOf.emplace(index, rowSizes.size()).second)
            throw std::runtime_error("Element " + std::to_string(index) + " appears twice in a geometry table");
        types.push_back(type);
        rowSizes.push_back(n * perPoint);
        maxNumPoints = std::max(maxNumPoints, n);
    }
    storage.resize(rowSizes);
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t type = types[i];
        entries.push_back(View{type, storage.row(i).data(), flags, rules.numPoints(type)});
    }
    // Each view fills its own row: on the pool, in chunks.
    const auto fill = [&](const auto& range) {
        for (auto it = range.begin; it != range.end; ++it) {
            const std::size_t i = static_cast<std::size_t>(it - entries.begin());
            const auto row = storage.row(i);
            std::fill(row.begin(), row.end(), 0.0);
            it->update(records[i], rules.points(types[i]));
        }
    };
    thread::forEachRange(entries.begin(), entries.end(), rowCost, fill);
}

} // namespace kalvo::bem
