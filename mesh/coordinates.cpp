/*
 * Builds the map from node ID to position and the point array it indexes, either from plain node
 * lists or from a point cloud record. Both constructors check the dimension and the list lengths
 * first, then fill map and points in one pass, so a position in the map always refers to an
 * existing point. A cloud needs a second, local map, because its points are stored in element
 * order while its coordinates are in node order.
 */
#include "mesh/coordinates.hpp"

#include <stdexcept>
#include <string>

namespace kalvo::grid {

Coordinates::Coordinates(std::uint64_t n, std::span<const std::uint64_t> ids, std::span<const double> coords,
                         std::int32_t dim) {
    // This test also rules out zero and negative values before the unsigned cast and the division
    // below.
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
        // The stride is d, but three values are kept: with dim 4, node 1 reads coords[4] to
        // coords[6] and coords[7] is skipped.
        for (std::uint64_t k = 0; k < 3; ++k) points[i][k] = coords[i * d + k];
    }
}

Coordinates::Coordinates(const GridData& cloud) {
    const std::uint64_t n = cloud.numNodes;
    const std::uint64_t numElements = cloud.numElements;
    if (cloud.dim < 3) throw std::runtime_error("Input coordinate dimension too small");
    const std::uint64_t d = cloud.dim;
    // The lists must cover the announced counts before anything is sized by them.
    if (cloud.nodeIds.size() < n || cloud.coordinates.size() / d < n || cloud.elementTypes.size() < numElements ||
        cloud.elementOffsets.size() <= numElements)
        throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Point cloud lists are shorter than " +
                                 std::to_string(numElements) + " elements of " + std::to_string(n) + " nodes");
    // Sized by nodes, not elements: 3 nodes with 2 elements leave points[2] at zero, with no ID
    // mapped to it.
    points.assign(n, std::array<double, 3>{0.0, 0.0, 0.0});

    std::unordered_map<std::uint64_t, std::uint64_t> nodeIndex;
    nodeIndex.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) nodeIndex[cloud.nodeIds[i]] = i;

    indexOf.reserve(numElements);
    for (std::uint64_t j = 0; j < numElements; ++j) {
        if (cloud.elementTypes[j] != 0) throw std::runtime_error("Constructor only allowed for point clouds");
        // The offset is compared with the incidence length before it is used to read the element's
        // node.
        const std::uint64_t at = cloud.elementOffsets[j];
        if (at >= cloud.incidence.size())
            throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Element " + std::to_string(j) +
                                     " has no node");
        const std::uint64_t id = cloud.incidence[at];
        const auto node = nodeIndex.find(id);
        if (node == nodeIndex.end())
            throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Node '" + std::to_string(id) +
                                     "' not found");
        // The ID maps to element j, while node->second is the row of its coordinates; the two
        // differ when elements list nodes in another order.
        if (!indexOf.emplace(id, j).second)
            throw std::runtime_error("kalvo::grid::Coordinates::Coordinates():Node '" + std::to_string(id) +
                                     "' seems to be a duplicate!");
        // Distinct nodes per element: j stays below the node count.
        for (std::uint64_t k = 0; k < 3; ++k) points[j][k] = cloud.coordinates[node->second * d + k];
    }
}

} // namespace kalvo::grid
