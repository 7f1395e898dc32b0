/*
 * Builds surface topologies from plain corner lists and compares two mesh records field by field,
 * going on after a mismatch so that one run shows each differing field.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "mesh/grid_data.hpp"
#include "mesh/topology.hpp"

namespace kalvo::test {

// A surface topology from corner lists; tags 1, 2, 3, ... unless given.
inline topo::Grid<2> makeGrid(const std::vector<std::vector<std::size_t>>& elements,
                              std::vector<std::size_t> tags = {}) {
    // Element i owns the corners from offsets[i] up to, but not including, offsets[i + 1]: {{1, 2,
    // 3}, {3, 2, 4, 5}} gives the offsets 0, 3, 7.
    std::vector<std::size_t> corners, offsets{0};
    for (const auto& e : elements) {
        corners.insert(corners.end(), e.begin(), e.end());
        offsets.push_back(corners.size());
    }
    if (tags.empty())
        for (std::size_t i = 0; i < elements.size(); ++i) tags.push_back(i + 1);
    return topo::Grid<2>(elements.size(), corners, offsets, tags);
}

inline void expectSameRecord(const grid::GridData& a, const grid::GridData& b) {
    EXPECT_EQ(a.dim, b.dim);
    EXPECT_EQ(a.numElements, b.numElements);
    EXPECT_EQ(a.numNodes, b.numNodes);
    // Compared exactly, without a tolerance.
    EXPECT_EQ(a.coordinates, b.coordinates);
    EXPECT_EQ(a.nodeIds, b.nodeIds);
    EXPECT_EQ(a.elementTypes, b.elementTypes);
    EXPECT_EQ(a.elementOffsets, b.elementOffsets);
    EXPECT_EQ(a.incidence, b.incidence);
    EXPECT_EQ(a.elementTags, b.elementTags);
}

} // namespace kalvo::test
