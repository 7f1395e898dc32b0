#pragma once
#include <array>
#include <cstdint>

// The literal rule tables of the triangle and the tetrahedron. They are written
// by tools/make_simplex_rule_tables.py and are constant-initialised, so they can
// be read from any static initialiser.
namespace kalvo::quad::detail_ {

inline constexpr std::size_t numTriangleRules = 13;
inline constexpr std::array<std::uint64_t, numTriangleRules> triangleTableOrders{1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 17, 19};
inline constexpr std::array<std::uint64_t, numTriangleRules> triangleTableCounts{1, 3, 6, 7, 12, 16, 19, 25, 33, 37, 42, 61, 73};
inline constexpr std::size_t numTriangleRecords = 335;

inline constexpr std::size_t numTetrahedronRules = 15;
inline constexpr std::array<std::uint64_t, numTetrahedronRules> tetrahedronTableOrders{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr std::array<std::uint64_t, numTetrahedronRules> tetrahedronTableCounts{1, 4, 6, 11, 14, 23, 31, 44, 57, 74, 95, 122, 146, 177, 214};
inline constexpr std::size_t numTetrahedronRecords = 1019;

// Records (w, l1, l2, l3): weight normalised to total 1 and barycentric
// coordinates with respect to the vertices (1, 0), (1, 1), (0, 0).
extern const double triangleRuleTable[numTriangleRecords][4];

// Records (x, y, z, w) on the unit tetrahedron, weights summing to 1/6 per rule.
extern const double tetrahedronRuleTable[numTetrahedronRecords][4];

} // namespace kalvo::quad::detail_
