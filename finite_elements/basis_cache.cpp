/*
 * Serves finished shape-value blocks and makes the checks that the fill template relies on. A
 * lookup goes from (order, kind) to a position in keys, takes the table at that position, and
 * finds the row through the element map that all tables share. Keys and tables must therefore stay
 * parallel, and filling must be over before lookups start.
 */
#include "finite_elements/basis_cache.hpp"

#include <fmt/format.h>

namespace kalvo::fe {

namespace detail_ {

void refuseOtherElementRange_(std::uint64_t element, std::uint64_t position) {
    throw std::runtime_error(fmt::format(
        "BasisCache serves one element range: element {} at position {} is not at that row of the cached range",
        element, position));
}

void refuseOtherElementCount_(std::uint64_t cached, std::uint64_t given) {
    throw std::runtime_error(fmt::format(
        "BasisCache serves one element range: {} elements are cached, the range holds {}", cached, given));
}

const grid::ElementGeometryView& cacheGeometryView_(std::span<const grid::ElementGeometryView> views,
                                                    std::uint64_t element, std::uint64_t numPoints,
                                                    bool integrationElements) {
    if (element >= views.size())
        throw std::out_of_range(
            fmt::format("BasisCache: no geometry view for element {} ({} views)", element, views.size()));
    const grid::ElementGeometryView& view = views[element];
    // Weighting reads one factor per rule point, so a view filled for another point count would
    // pair weights with the wrong points or run past its block.
    if (!(view.flags & grid::ElementGeometryView::FILLED) || view.numPoints != numPoints)
        throw std::runtime_error(fmt::format(
            "BasisCache: the geometry view of element {} does not hold the {} points of its rule", element,
            numPoints));
    if (integrationElements && !(view.flags & grid::ElementGeometryView::INTEGRATION_ELEMENTS))
        throw std::runtime_error(
            fmt::format("BasisCache: the geometry view of element {} holds no integration elements", element));
    return view;
}

} // namespace detail_

linalg::MatrixView<const double> BasisCache::get(int kind, std::uint64_t order, const topo::Entity<2>& element) const {
    const Key key{order, kind};
    const auto k = std::find(keys.begin(), keys.end(), key);
    if (k == keys.end())
        throw std::runtime_error("This basis type has not been cached: " + basisKindName(kind) + "/" +
                                 std::to_string(order));
    const utility::Lists<double>& table = *tables[static_cast<std::size_t>(k - keys.begin())];
    // An element outside the filled range has no entry here, and at() throws std::out_of_range.
    const std::uint64_t row = elementRow.at(element.index());
    if (row >= table.numRows()) throw std::out_of_range("Access beyond storage");
    const std::size_t length = table.sizes[row];
    // With 3 rule points and 6 DOFs the row holds 18 values: function i at point m is entry m + 3
    // * i.
    return {table.values.data() + table.offsets[row], length, length, 1};
}

} // namespace kalvo::fe
