/*
 * Tests a bounding box first for size, then for distance from the origin, and words the first
 * bound it breaks.
 */
#include "mesh/resolvable_extent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kalvo::geom {

std::string extentProblem(const BoundingBox<3>& box) {
    // Without this exit a single point, of extent 0, would be refused below.
    if (box.count < 2) return {};
    double extent = 0.0;
    double offset = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        extent = std::max(extent, box.max[k] - box.min[k]);
        offset = std::max({offset, std::abs(box.max[k]), std::abs(box.min[k])});
    }
    // Two coincident points, also of extent 0, do fail here.
    if (!(extent >= minResolvableExtent && extent <= maxResolvableExtent))
        return fmt::format("span {:.3g} (the largest side of their bounding box); results are computed for extents "
                           "from {:.0e} to {:.0e}: give the coordinates in other units",
                           extent, minResolvableExtent, maxResolvableExtent);
    // The limit scales with the extent: 1e-3 allows offsets up to about 2.1e6.
    if (offset > maxOffsetInExtents * extent)
        return fmt::format("span {:.3g} at {:.3g} from the origin, more than 2^31 times their extent: coordinates "
                           "so far out cannot resolve their details; move them nearer to the origin",
                           extent, offset);
    return {};
}

} // namespace kalvo::geom
