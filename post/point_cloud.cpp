/*
 * Turns bare coordinates into a mesh record of one-node elements, and builds the vertex tables of
 * such a point cloud. The record's incidence and tag lists have one entry per point, the form in
 * which the PointGridData constructor takes its IDs and tags.
 */
#include "post/point_cloud.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace kalvo::grid {

GridData makePointCloudData(std::span<const double> coordinates, std::span<const std::uint64_t> nodeIds) {
    // The division drops an incomplete last triple: 7 numbers give 2 points, and 6 of them are
    // copied below.
    const std::size_t n = coordinates.size() / 3;
    if (!nodeIds.empty() && nodeIds.size() != n)
        throw std::runtime_error("makePointCloudData: " + std::to_string(nodeIds.size()) + " node IDs for " +
                                 std::to_string(n) + " points");
    GridData cloud;
    cloud.dim = 3;
    cloud.numElements = n;
    cloud.numNodes = n;
    cloud.coordinates.assign(coordinates.begin(), coordinates.begin() + static_cast<std::ptrdiff_t>(3 * n));
    if (nodeIds.empty()) {
        cloud.nodeIds.resize(n);
        std::iota(cloud.nodeIds.begin(), cloud.nodeIds.end(), std::uint64_t{0});
    } else {
        cloud.nodeIds.assign(nodeIds.begin(), nodeIds.end());
    }
    cloud.elementTypes.assign(n, 0);
    cloud.elementOffsets.resize(n + 1);
    // Offsets 0, 1, ..., n give element i the single incidence entry i, which is why the incidence
    // list can equal the node IDs.
    std::iota(cloud.elementOffsets.begin(), cloud.elementOffsets.end(), std::uint64_t{0});
    cloud.incidence = cloud.nodeIds;
    cloud.elementTags.assign(n, 1);
    return cloud;
}

PointGridData::PointGridData(std::size_t n, std::span<const std::uint64_t> ids, std::span<const std::uint64_t> tagList)
    : numVertices(n) {
    if (ids.size() < n || tagList.size() < n)
        throw std::runtime_error("PointGridData: lists are shorter than " + std::to_string(n) + " points");
    vertexIds.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n));
    vertexIndex.reserve(n);
    // Assignment overwrites, so IDs {5, 8, 5} leave 5 at position 2.
    for (std::size_t i = 0; i < n; ++i) vertexIndex[vertexIds[i]] = i;
    tags.assign(tagList.begin(), tagList.begin() + static_cast<std::ptrdiff_t>(n));
    distinctTags = tags;
    // std::unique drops equal neighbours only, hence the sort: {3, 1, 3} becomes {1, 3}.
    std::sort(distinctTags.begin(), distinctTags.end());
    distinctTags.erase(std::unique(distinctTags.begin(), distinctTags.end()), distinctTags.end());
}

} // namespace kalvo::grid
