/*
 * Finds an element's stored geometry view by its grid index and checks that an element's vertex
 * count and geometry agree on its shape.
 */
#include "bem/element_geometry_table.hpp"

namespace kalvo::bem {

const grid::ElementGeometryView& ElementGeometryTable::at(std::uint64_t index) const {
    const auto it = entryOf.find(index);
    if (it == entryOf.end())
        throw std::out_of_range("Element " + std::to_string(index) + " has no entry in the geometry table");
    // The map gives a row number, not the grid index: a table built over elements 5, 6, 7 keeps
    // them at 0, 1, 2.
    return entries[it->second];
}

namespace detail_ {

std::uint8_t surfaceType_(const topo::Entity<2>& element, const grid::ElementGeometry& geometry) {
    const std::uint8_t type = element.type(); // refuses other vertex counts
    if (grid::getReferenceElementType(geometry) != type)
        throw std::runtime_error("Reference element is not a surface element");
    return type;
}

} // namespace detail_

} // namespace kalvo::bem
