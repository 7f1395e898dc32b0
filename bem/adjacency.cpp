/*
 * Sorts a pair of surface elements by the number of global vertices they share and, for a common
 * vertex or edge, finds its place in each element's local numbering. The count picks the branch;
 * the edge branch searches both elements with the same helper and compares the directions in which
 * they run along the edge. Input that fits no branch ends in an exception.
 */
#include "bem/adjacency.hpp"

#include "foundation/exception.hpp"
#include "mesh/reference_element.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kalvo::bem {

namespace {

using Error = utility::Exception<std::runtime_error>;

std::string listText(std::span<const std::size_t> ids) {
    std::string s = "(";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
    return s + ")";
}

// Index of the first edge of an element that joins a and b (either direction),
// with its start and end as global numbers.
bool findEdge(std::span<const std::size_t> ids, std::size_t a, std::size_t b, std::uint64_t& index,
              std::size_t& start, std::size_t& end) {
    const topo::RET type = topo::surfaceShape(ids.size());
    const std::size_t numEdges = topo::numSubEntities(type, 1);
    for (std::size_t i = 0; i < numEdges; ++i) {
        const auto nodes = topo::getSubEntityNodes(type, 1, i);
        // `nodes` holds local vertex numbers; `ids` turns them into global ones, which are the
        // only numbers comparable between two elements.
        const std::size_t h = ids[nodes[0]], l = ids[nodes[1]];
        if ((h == a && l == b) || (h == b && l == a)) {
            index = i;
            start = h;
            end = l;
            return true;
        }
    }
    return false;
}

} // namespace

Adjacency detectAdjacency(std::span<const std::size_t> x, std::span<const std::size_t> y,
                          std::span<const std::size_t> shared) {
    const std::size_t s = shared.size();
    if (s == 0) return {false, 0, 0, 0};

    // All vertices of one element are shared: the same element, or an overlap
    // that no table can integrate.
    if (s == x.size() || s == y.size()) {
        // The comparison covers order and length: (1, 2, 3) against (2, 3, 1) throws although the
        // vertices agree, and so does a triangle whose three vertices all belong to a
        // quadrilateral.
        if (std::equal(x.begin(), x.end(), y.begin(), y.end())) return {false, 0, 0, 3};
        throw Error("Overlapping elements with different vertex lists (a duplicated or flipped element?): Ex " +
                    listText(x) + ", Ey " + listText(y));
    }

    if (s == 1) {
        const auto ix = std::find(x.begin(), x.end(), shared[0]);
        const auto iy = std::find(y.begin(), y.end(), shared[0]);
        if (ix == x.end() || iy == y.end()) throw Error("VA case: failed to find common ID");
        return {false, static_cast<std::uint64_t>(iy - y.begin()), static_cast<std::uint64_t>(ix - x.begin()), 1};
    }

    if (s == 2) {
        topo::surfaceShape(x.size()); // refused like y's count
        const topo::RET typeY = topo::surfaceShape(y.size());
        const std::size_t a = shared[0], b = shared[1];
        std::uint64_t i = 0, j = 0;
        std::size_t h = 0, l = 0, B = 0, C = 0;
        if (!findEdge(x, a, b, i, h, l)) throw Error("Failed to find edge in Ex");
        if (!findEdge(y, a, b, j, B, C)) throw Error("Failed to find edge in Ey");
        if (B == h && C == l) return {true, j, i, 2};
        // Opposite directions count Ey's edges from the end: for a triangle with 3 edges, j = 0
        // gives 2 and j = 2 gives 0.
        if (C == h && B == l) return {false, topo::numSubEntities(typeY, 1) - 1 - j, i, 2};
        throw Error("Found non-equal edges");
    }

    // Two quadrilaterals with three common vertices end here, since 3 is neither a full match nor
    // a vertex or edge case.
    throw std::runtime_error("Must not reach this point");
}

} // namespace kalvo::bem
