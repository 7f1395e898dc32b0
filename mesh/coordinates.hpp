#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace kalvo::grid {

// Node store keyed by node ID: the first three coordinates of every node.
struct Coordinates {
    Coordinates() = default;
    // n nodes with their IDs and n x dim coordinates; dim below 3 and repeated
    // IDs are refused.
    Coordinates(std::uint64_t n, std::span<const std::uint64_t> ids, std::span<const double> coords,
                std::int32_t dim);

    // The point of a node ID; an unknown ID throws std::out_of_range.
    const std::array<double, 3>& point(std::uint64_t id) const { return points[indexOf.at(id)]; }

    std::unordered_map<std::uint64_t, std::uint64_t> indexOf;
    std::vector<std::array<double, 3>> points;
};

} // namespace kalvo::grid
