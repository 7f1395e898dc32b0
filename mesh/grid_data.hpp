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

} // namespace kalvo::grid
