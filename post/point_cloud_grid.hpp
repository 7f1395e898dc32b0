#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/communicator.hpp"
#include "mesh/coordinates.hpp"
#include "mesh/grid_data.hpp"
#include "post/point_cloud.hpp"

namespace kalvo::grid {

// The evaluation points as a grid of 0-dimensional elements: point i is
// element i and vertex i, with its single node. Owns its coordinates and its
// topology record; every point is owned by this process.
class PointCloudGrid {
public:
    // From a point-cloud record; an element of other than one node throws
    // "0-dim can only have 1 node".
    PointCloudGrid(const GridData& cloud, Communicator comm);

    PointCloudGrid(PointCloudGrid&&) noexcept = default;
    PointCloudGrid& operator=(PointCloudGrid&&) noexcept = default;

    std::size_t numPoints() const { return topology->numVertices; }
    const std::array<double, 3>& point(std::size_t i) const { return coordinates->points.at(i); }

    // Vertex index of a node ID; an unknown ID throws
    // "Failed to find vertex ID (dim=0, entity dim=0)".
    std::size_t vertex(std::uint64_t nodeId) const;

    Communicator comm;
    std::unique_ptr<Coordinates> coordinates;
    std::unique_ptr<PointGridData> topology;
};

} // namespace kalvo::grid
