/*
 * Precomputes the size and centre of each geometry record in parallel, then answers look-ups by
 * the record's address. A record outside the list is computed on the spot with the same functions,
 * so both routes agree.
 */
#include "bem/element_extents.hpp"

#include "bem/pair_integrator.hpp"
#include "bem/subdivision_integrator.hpp"

#include <functional>

namespace kalvo::bem {

ElementExtents::ElementExtents(std::span<const grid::ElementGeometry> records)
    : records_(records), sizes_(records.size(), 0.0), centres_(records.size()) {
    // Each element writes its own entries.
    thread::forEachRange(std::size_t{0}, records.size(), elementCost, [&](const thread::Range<std::size_t>& range) {
        for (std::size_t k = range.begin; k < range.end; ++k) {
            sizes_[k] = elementSize(records[k]);
            centres_[k] = subCellCentre(records[k], 1);
        }
    });
}

std::optional<std::size_t> ElementExtents::position_(const grid::ElementGeometry& g) const {
    // std::less orders pointers into different objects too.
    const std::less<const grid::ElementGeometry*> before;
    // For a default-constructed object the range is empty, so one of the two tests holds for every
    // address and the caller computes the value.
    if (before(&g, records_.data()) || !before(&g, records_.data() + records_.size())) return std::nullopt;
    // Pointer subtraction is defined only within one array, which the range test has just
    // established.
    return static_cast<std::size_t>(&g - records_.data());
}

double ElementExtents::size(const grid::ElementGeometry& g) const {
    const std::optional<std::size_t> k = position_(g);
    return k ? sizes_[*k] : elementSize(g);
}

std::array<double, 3> ElementExtents::centre(const grid::ElementGeometry& g) const {
    const std::optional<std::size_t> k = position_(g);
    return k ? centres_[*k] : subCellCentre(g, 1);
}

} // namespace kalvo::bem
