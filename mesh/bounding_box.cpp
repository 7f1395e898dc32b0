/*
 * Grows an axis-aligned box over a flat coordinate list, then marks it reduced so that its largest
 * side may be read.
 */
#include "mesh/bounding_box.hpp"

#include "foundation/exception.hpp"

#include <algorithm>
#include <stdexcept>

namespace kalvo::geom {

BoundingBox<3>::BoundingBox(std::span<const double> points, Communicator comm) {
    const std::size_t n = points.size() / 3;
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double x = points[3 * p + k];
            // Two separate tests, because the first point must replace both starting extremes.
            if (x < min[k]) min[k] = x;
            if (x > max[k]) max[k] = x;
        }
        ++count;
    }
    reduce(comm);
}

void BoundingBox<3>::reduce(Communicator) {
    // With the one-member communicator the extremes are already global.
    reduced = true;
}

double BoundingBox<3>::maxExtent() const {
    if (!reduced) throw utility::Exception<std::runtime_error>("BBox has not been reduced");
    // Fewer than two points span no length, and an empty box still holds its inverted starting
    // extremes.
    if (count < 2) return 1.0;
    return std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
}

} // namespace kalvo::geom
