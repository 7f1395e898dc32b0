#pragma once
#include "finite_elements/geometry.hpp"
#include "foundation/parallel_for.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kalvo::bem {

// The size sqrt(2 area) and the centre (subCellCentre of cell 1) of every
// element of a list of geometry records, made once for the admissibility test
// of every pair of a near-field generation and read concurrently afterwards.
// The values belong to the records they were made from: a look-up with any
// other record (of another grid, or of a list made anew) computes them from
// that record instead of reading those of another element.
class ElementExtents {
public:
    // Work per element, a measure quadrature and one mapped point: measured
    // 1,800 to 3,800 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    static constexpr thread::ItemCost elementCost{2500.0};

    ElementExtents() = default;
    // The records must stay in place while the extents are read.
    explicit ElementExtents(std::span<const grid::ElementGeometry> records);

    double size(const grid::ElementGeometry& g) const;
    std::array<double, 3> centre(const grid::ElementGeometry& g) const;

private:
    // The position of g in the records, or none when g is not one of them.
    std::optional<std::size_t> position_(const grid::ElementGeometry& g) const;

    std::span<const grid::ElementGeometry> records_;
    std::vector<double> sizes_;
    std::vector<std::array<double, 3>> centres_;
};

} // namespace kalvo::bem
