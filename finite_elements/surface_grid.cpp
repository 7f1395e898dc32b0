/*
 * Builds a surface grid from a mesh record: the geometry takes the record's arrays whole, while
 * the topology takes just the two-dimensional elements, cut down to their corners. buildGrid makes
 * both in local pointers and moves them into the grid only after the steps that can fail.
 */
#include "finite_elements/surface_grid.hpp"

#include "mesh/element_types.hpp"

#include <algorithm>
#include <utility>

namespace kalvo::grid {

Grid<GridTraits<2, 3>>::Grid(const GridData& data, Communicator comm) { buildGrid(*this, data, comm); }

SurfaceLists extractSurfaceLists(const GridData& data) {
    // The smaller of the two counts bounds both passes, so elementTypes is not read past its end.
    const std::uint64_t numElements = std::min<std::uint64_t>(data.numElements, data.elementTypes.size());
    std::uint64_t count = 0;
    std::uint64_t numCorners = 0;
    for (std::uint64_t e = 0; e < numElements; ++e) {
        if (elementDimension(data.elementTypes[e]) != 2) continue;
        ++count;
        numCorners += numElementNodes(linearElementType(data.elementTypes[e]));
    }
    SurfaceLists lists;
    lists.offsets.assign(count + 1, 0);
    lists.corners.assign(numCorners, 0);
    lists.tags.assign(count, 0);
    std::uint64_t s = 0;
    for (std::uint64_t e = 0; e < numElements; ++e) {
        if (elementDimension(data.elementTypes[e]) != 2) continue;
        const std::uint64_t k = numElementNodes(linearElementType(data.elementTypes[e]));
        // Only the first k nodes are copied, so an element's corners must precede its higher-order
        // nodes. A triangle followed by a quadrilateral gives the offsets 0, 3, 7.
        const auto first = data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e]);
        std::copy(first, first + static_cast<std::ptrdiff_t>(k),
                  lists.corners.begin() + static_cast<std::ptrdiff_t>(lists.offsets[s]));
        lists.offsets[s + 1] = lists.offsets[s] + k;
        lists.tags[s] = data.elementTags[e];
        ++s;
    }
    return lists;
}

void buildGrid(SurfaceGrid& grid, const GridData& data, Communicator comm) {
    // Declared in this order so that a failure releases the topology first.
    auto geometry = std::make_unique<Geometry>(data.numElements, data.numNodes, data.incidence, data.elementOffsets,
                                               data.elementTypes, data.nodeIds, data.coordinates, data.dim);
    std::unique_ptr<topo::Grid<2>> topology;
    {
        const SurfaceLists lists = extractSurfaceLists(data);
        topology = std::make_unique<topo::Grid<2>>(lists.offsets.size() - 1, lists.corners, lists.offsets, lists.tags);
        topology->createOwnerships(comm);
        topology->synchronizeEdgeOrientation();
        topology->gatherTags();
    }
    // The old topology goes before the geometry it belongs to is replaced. None of these three
    // steps throws, so the grid never ends up half updated.
    grid.topology.reset();
    grid.geometry = std::move(geometry);
    grid.topology = std::move(topology);
}

} // namespace kalvo::grid
