#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "mesh/grid_data.hpp"
#include "mesh/topology.hpp"

namespace kalvo::grid {

// The evaluation points as a mesh record of point elements: element i is
// point i with the single node of ID i (or nodeIds[i] when IDs are given),
// type code 0 and tag 1. The point count is coordinates.size() / 3.
GridData makePointCloudData(std::span<const double> coordinates, std::span<const std::uint64_t> nodeIds);

// Topology of a point cloud: one vertex per point element.
struct PointGridData {
    // The first n vertex IDs and tags are taken; shorter lists are refused.
    PointGridData(std::size_t n, std::span<const std::uint64_t> vertexIds, std::span<const std::uint64_t> tags);

    std::vector<std::uint64_t> vertexIds;
    std::size_t numVertices = 0;
    std::unordered_map<std::uint64_t, std::size_t> vertexIndex; // a repeated ID maps to its last position
    std::vector<std::uint64_t> tags;
    std::vector<std::uint64_t> distinctTags; // ascending
    std::unique_ptr<topo::Ownerships> ownership; // created later by the point grid
};

} // namespace kalvo::grid
