#pragma once
#include "foundation/communicator.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace kalvo::geom {

template <std::size_t D>
class BoundingBox;

// Axis-aligned box of 3-D points; built from all its points at once and reduced
// over the communicator before it may be queried.
template <>
class BoundingBox<3> {
public:
    BoundingBox() = default;
    // Points as x y z after one another (a trailing partial point is ignored).
    explicit BoundingBox(std::span<const double> points, Communicator comm = worldCommunicator);

    // Combines the extremes over all members of the communicator.
    void reduce(Communicator comm);

    // Largest side; 1.0 for fewer than two points. Refused before the reduction.
    double maxExtent() const;

    bool reduced = false;
    std::uint64_t count = 0;
    std::array<double, 3> max{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::lowest()};
    std::array<double, 3> min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max()};
};

} // namespace kalvo::geom
