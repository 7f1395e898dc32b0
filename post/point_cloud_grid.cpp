/*
 * Wraps a point-cloud record as a grid that owns its coordinates and topology, and finds vertices
 * by node ID. The record is checked before either part is built from it.
 */
#include "post/point_cloud_grid.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "foundation/exception.hpp"
#include "mesh/topology.hpp"

namespace kalvo::grid {

namespace {

// Every element of a point cloud is a point of one node.
const GridData& pointElements(const GridData& cloud) {
    const std::size_t n = static_cast<std::size_t>(cloud.numElements);
    // The size test keeps e + 1 inside the offset list.
    if (cloud.elementOffsets.size() == n + 1)
        for (std::size_t e = 0; e < n; ++e)
            if (cloud.elementOffsets[e + 1] - cloud.elementOffsets[e] != 1)
                throw std::runtime_error("0-dim can only have 1 node");
    return cloud;
}

} // namespace

PointCloudGrid::PointCloudGrid(const GridData& cloud, Communicator communicator)
    : comm(communicator), coordinates(std::make_unique<Coordinates>(pointElements(cloud))) {
    const std::size_t n = static_cast<std::size_t>(cloud.numElements);
    // With one node per element, incidence entry i is the node ID of point i, so the list can
    // serve as the vertex IDs.
    topology = std::make_unique<PointGridData>(n, cloud.incidence, cloud.elementTags);
    // makePointTransferMatrix refuses an origin grid without this record and takes its
    // communicator from here.
    topology->ownership = std::make_unique<topo::Ownerships>();
    topology->ownership->comm = comm;
}

std::size_t PointCloudGrid::vertex(std::uint64_t nodeId) const {
    const auto it = topology->vertexIndex.find(nodeId);
    if (it == topology->vertexIndex.end())
        throw utility::Exception<std::runtime_error>(
            fmt::format("Failed to find vertex {} (dim={}, entity dim={})", nodeId, 0, 0));
    return it->second;
}

} // namespace kalvo::grid
