#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo::io::vtk {

// The VTK cell types this program writes.
inline constexpr std::uint8_t vertex = 1;
inline constexpr std::uint8_t pyramid = 14;
inline constexpr std::uint8_t lagrangePyramid = 27;
inline constexpr std::uint8_t lagrangeCurve = 68;
inline constexpr std::uint8_t lagrangeTriangle = 69;
inline constexpr std::uint8_t lagrangeQuadrilateral = 70;
inline constexpr std::uint8_t lagrangeTetrahedron = 71;
inline constexpr std::uint8_t lagrangeHexahedron = 72;
inline constexpr std::uint8_t lagrangeWedge = 73;

// VTK cell type of a reference shape (0 point ... 7 pyramid) with a node
// count: the Lagrange types for all shapes but the 5-node pyramid. Other
// shapes fail with "Unsupported RET".
std::uint8_t cellType(std::int8_t shape, std::uint64_t numNodes);

// For each VTK position, the element's own node number that goes there.
// Unknown types fail with "Cell type not supported", node counts without a
// known order with "Order not supported".
std::vector<std::size_t> nodeOrder(std::uint8_t cellType, std::uint64_t numNodes);

} // namespace kalvo::io::vtk
