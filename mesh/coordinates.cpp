#include "mesh/coordinates.hpp"

#include <stdexcept>
#include <string>

namespace kalvo::grid {

Coordinates::Coordinates(std::uint64_t n, std::span<const std::uint64_t> ids, std::span<const double> coords,
                         std::int32_t dim) {
    if (dim < 3) throw std::runtime_error("Input coordinate dimension too small");
    const auto d = static_cast<std::uint64_t>(dim);
    // Checked before anything is sized by n, so a wrong count cannot cause a huge allocation.
    if (ids.size() < n || coords.size() / d < n)
        throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Node lists are shorter than " +
                                 std::to_string(n) + " nodes");
    points.assign(n, std::array<double, 3>{0.0, 0.0, 0.0});
    indexOf.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!indexOf.emplace(ids[i], i).second)
            throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Node '" + std::to_string(ids[i]) +
                                     "' seems to be a duplicate!");
        for (std::uint64_t k = 0; k < 3; ++k) points[i][k] = coords[i * d + k];
    }
}

} // namespace kalvo::grid
