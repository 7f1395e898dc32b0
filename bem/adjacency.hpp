#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kalvo::bem {

// How a test element Ex touches a trial element Ey, and where the shared vertex
// or edge sits in their local numbering.
struct Adjacency {
    // Shared edge only: it runs from the same vertex to the same vertex in both.
    bool sameOrientation = false;
    // Common vertex: its local index in Ey. Common edge: the row offset of the
    // edge tables, the edge index j of Ey when both run alike, else E_y - 1 - j.
    std::uint64_t localY = 0;
    // Common vertex or edge: its local index in Ex.
    std::uint64_t localX = 0;
    // 0 no contact, 1 common vertex, 2 common edge, 3 the same element.
    std::int32_t caseCode = 0;
};

// Classifies a pair from the global vertex numbers of Ex and Ey (local order,
// 3 or 4 each) and the ascending list of the numbers they share.
//
// A pair counts as the same element only when both vertex lists agree entry by
// entry: any other pair in which one element's vertices are all shared (a
// duplicated or flipped element) is refused with a
// kalvo::utility::Exception<std::runtime_error> that names both lists, since no
// singular rule fits two parametrisations of one surface piece.
// Other failures: "VA case: failed to find common ID", "Failed to find edge in Ex",
// "Failed to find edge in Ey", "Found non-equal edges" (all
// kalvo::utility::Exception<std::runtime_error>), "2-dim can only have 3 or 4 nodes"
// and, for any other number of shared vertices, "Must not reach this point"
// (std::runtime_error).
Adjacency detectAdjacency(std::span<const std::size_t> x, std::span<const std::size_t> y,
                          std::span<const std::size_t> shared);

} // namespace kalvo::bem
