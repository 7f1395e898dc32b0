#pragma once
#include <cstdint>
#include <vector>

namespace kalvo::grid {

// The mesh as read: nodes in file order, elements as type, tag and a run of
// node IDs in `incidence` between consecutive `elementOffsets`.
struct GridData {
    std::uint64_t dim = 3;
    std::uint64_t numElements = 0;
    std::uint64_t numNodes = 0;
    std::vector<double> coordinates;           // numNodes x dim, node by node
    std::vector<std::uint64_t> nodeIds;        // numNodes
    std::vector<std::uint64_t> elementTypes;   // numElements codes
    std::vector<std::uint64_t> elementOffsets{0}; // numElements + 1, running sums
    std::vector<std::uint64_t> incidence;      // node IDs of all elements
    std::vector<std::uint64_t> elementTags;    // numElements region tags
};

// Fails with a message naming the first inconsistency between the counts, the
// vector sizes, the offsets and the node counts of the element types.
void checkConsistent(const GridData& data);

// Reverses the orientation of every element in place: corners in reverse
// order, edge and interior nodes moved along, so that each element covers the
// same surface with the opposite normal. Handles the triangle and
// quadrilateral types; any other type fails before anything is changed.
void reverseElementOrientation(GridData& data);

// Appends the nodes and elements of another record of the same dimension; its
// node IDs are shifted past the largest ID already present, so IDs stay unique
// (and ascending when both lists are).
void appendMesh(GridData& data, const GridData& other);

} // namespace kalvo::grid
