/*
 * Checks mesh records and changes them in place: it can flip element orientation or join a second
 * record onto the first. Both operations run checkConsistent first, so their loops can index the
 * offset and incidence tables without further bounds checks. The incidence holds node IDs rather
 * than positions, which is why appending has to shift the IDs there by the same amount as in the
 * node list.
 */
#include "mesh/grid_data.hpp"

#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"

#include <algorithm>
#include <string>

namespace kalvo::grid {

namespace {

using Error = utility::Exception<std::runtime_error>;

void expectSize_(const char* what, std::size_t size, std::uint64_t expected) {
    if (size != expected)
        throw Error(std::string("Mesh record: ") + what + " has " + std::to_string(size) + " entries, expected " +
                    std::to_string(expected));
}

// New position i of an element's node list takes the node at old position
// permutation[i]. Mirroring the reference element across its diagonal through
// corner 0 keeps corner 0, swaps the other corners and runs every edge the
// other way.
const std::vector<std::size_t>& reversal_(std::uint64_t type) {
    // In each table the corners come first, then the edge nodes, then the interior ones. For six
    // nodes the new first edge runs from corner 0 to old corner 2, so it takes old node 5, and the
    // last edge takes old node 3. Each table is its own inverse, so reversing twice restores the
    // element.
    static const std::vector<std::size_t> tria3{0, 2, 1};
    static const std::vector<std::size_t> tria6{0, 2, 1, 5, 4, 3};
    static const std::vector<std::size_t> tria10{0, 2, 1, 8, 7, 6, 5, 4, 3, 9};
    static const std::vector<std::size_t> quad4{0, 3, 2, 1};
    static const std::vector<std::size_t> quad8{0, 3, 2, 1, 7, 6, 5, 4};
    static const std::vector<std::size_t> quad9{0, 3, 2, 1, 7, 6, 5, 4, 8};
    static const std::vector<std::size_t> quad16{0, 3, 2, 1, 11, 10, 9, 8, 7, 6, 5, 4, 12, 15, 14, 13};
    switch (type) {
    case ET::Tria3: return tria3;
    case ET::Tria6: return tria6;
    case ET::Tria10: return tria10;
    case ET::Quad4: return quad4;
    case ET::Quad8: return quad8;
    case ET::Quad9: return quad9;
    case ET::Quad16: return quad16;
    default:
        throw Error("Cannot reverse the orientation of an element of type " + elementTypeName(type));
    }
}

} // namespace

void checkConsistent(const GridData& data) {
    expectSize_("coordinates", data.coordinates.size(), data.numNodes * data.dim);
    expectSize_("nodeIds", data.nodeIds.size(), data.numNodes);
    expectSize_("elementTypes", data.elementTypes.size(), data.numElements);
    expectSize_("elementTags", data.elementTags.size(), data.numElements);
    // One entry more than there are elements, so the vector is not empty and both the first and
    // the last offset can be read below.
    expectSize_("elementOffsets", data.elementOffsets.size(), data.numElements + 1);
    if (data.elementOffsets[0] != 0) throw Error("Mesh record: elementOffsets does not start at 0");
    for (std::size_t e = 0; e < data.numElements; ++e) {
        const std::uint64_t count = numElementNodes(data.elementTypes[e]);
        if (data.elementOffsets[e + 1] < data.elementOffsets[e] ||
            data.elementOffsets[e + 1] - data.elementOffsets[e] != count)
            throw Error("Mesh record: element " + std::to_string(e) + " (" + elementTypeName(data.elementTypes[e]) +
                        ") does not have " + std::to_string(count) + " nodes in elementOffsets");
    }
    // The offsets are now known to start at 0 and grow by each type's node count, so the last one
    // is the total number of node IDs.
    expectSize_("incidence", data.incidence.size(), data.elementOffsets.back());
}

void reverseElementOrientation(GridData& data) {
    checkConsistent(data);
    // This pass only looks the types up, so that an unsupported type throws before any node has
    // moved.
    for (const std::uint64_t type : data.elementTypes) reversal_(type);
    std::vector<std::uint64_t> old;
    for (std::size_t e = 0; e < data.numElements; ++e) {
        const auto& permutation = reversal_(data.elementTypes[e]);
        auto* nodes = data.incidence.data() + data.elementOffsets[e];
        // The run is copied first because the loop overwrites nodes it still has to read: 10, 11,
        // 12 of a three-node triangle becomes 10, 12, 11.
        old.assign(nodes, nodes + permutation.size());
        for (std::size_t i = 0; i < permutation.size(); ++i) nodes[i] = old[permutation[i]];
    }
}

void appendMesh(GridData& data, const GridData& other) {
    checkConsistent(data);
    checkConsistent(other);
    // The dimensions have to agree only when both records hold nodes; an empty target takes over
    // the other's dimension.
    if (data.numNodes > 0 && other.numNodes > 0 && data.dim != other.dim)
        throw Error("Cannot append a mesh of dimension " + std::to_string(other.dim) + " to one of dimension " +
                    std::to_string(data.dim));
    if (data.numNodes == 0) data.dim = other.dim;
    // With IDs 1, 2, 5 present the shift is 5, so appended IDs 1 and 2 become 6 and 7. An empty
    // target shifts by 0.
    const std::uint64_t shift =
        data.nodeIds.empty() ? 0 : *std::max_element(data.nodeIds.begin(), data.nodeIds.end());
    for (const std::uint64_t id : other.nodeIds) {
        if (id > UINT64_MAX - shift) throw Error("Cannot append a mesh: node IDs would exceed 64 bits");
        data.nodeIds.push_back(id + shift);
    }
    data.coordinates.insert(data.coordinates.end(), other.coordinates.begin(), other.coordinates.end());
    const std::uint64_t base = data.elementOffsets.back();
    // Starts at 1 because the other record's leading 0 coincides with the base already stored:
    // offsets 0, 3 joined with 0, 3, 7 give 0, 3, 6, 10.
    for (std::size_t e = 1; e < other.elementOffsets.size(); ++e) data.elementOffsets.push_back(base + other.elementOffsets[e]);
    for (const std::uint64_t id : other.incidence) data.incidence.push_back(id + shift);
    data.elementTypes.insert(data.elementTypes.end(), other.elementTypes.begin(), other.elementTypes.end());
    data.elementTags.insert(data.elementTags.end(), other.elementTags.begin(), other.elementTags.end());
    data.numNodes += other.numNodes;
    data.numElements += other.numElements;
}

} // namespace kalvo::grid
