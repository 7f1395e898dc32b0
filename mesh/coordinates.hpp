#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "mesh/grid_data.hpp"

namespace kalvo::grid {

// Node store keyed by node ID: the first three coordinates of every node.
struct Coordinates {
    Coordinates() = default;
    // n nodes with their IDs and n x dim coordinates; dim below 3 and repeated
    // IDs are refused.
    Coordinates(std::uint64_t n, std::span<const std::uint64_t> ids, std::span<const double> coords,
                std::int32_t dim);
    // A point cloud (point elements of one node each): entry j is the node of
    // element j, and every node ID maps to its element. Other element types,
    // repeated nodes and records whose lists do not cover their counts are refused.
    explicit Coordinates(const GridData& cloud);

    // The point of a node ID; an unknown ID throws std::out_of_range.
    const std::array<double, 3>& point(std::uint64_t id) const { return points[indexOf.at(id)]; }

    std::unordered_map<std::uint64_t, std::uint64_t> indexOf;
    std::vector<std::array<double, 3>> points;
};

} // namespace kalvo::grid
