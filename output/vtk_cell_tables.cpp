/*
 * Maps element shapes to VTK cell types and gives the node order for each type. The type returned
 * by cellType is what nodeOrder switches on, and both throw on a value they do not know.
 */
#include "output/vtk_cell_tables.hpp"

#include <numeric>
#include <stdexcept>

namespace kalvo::io::vtk {

std::uint8_t cellType(std::int8_t shape, std::uint64_t numNodes) {
    switch (shape) {
    case 0: return vertex;
    case 1: return lagrangeCurve;
    case 2: return lagrangeTriangle;
    case 3: return lagrangeQuadrilateral;
    case 4: return lagrangeTetrahedron;
    case 5: return lagrangeHexahedron;
    case 6: return lagrangeWedge;
    // The only shape whose type depends on the node count: 5 nodes give the plain pyramid, other
    // counts the Lagrange one.
    case 7: return numNodes == 5 ? pyramid : lagrangePyramid;
    default: throw std::runtime_error("Unsupported RET");
    }
}

// Starts from the identity and changes only the entries that differ.
std::vector<std::size_t> nodeOrder(std::uint8_t cellType, std::uint64_t numNodes) {
    std::vector<std::size_t> order(numNodes);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto unsupported = [] { return std::runtime_error("Order not supported"); };
    switch (cellType) {
    case vertex:
    case pyramid:
    case lagrangeCurve:
    case lagrangeTriangle: return order;
    case lagrangePyramid:
        if (numNodes != 14 && numNodes != 30) throw unsupported();
        // The result is shorter than numNodes: only entries 0 to 12 remain, so callers must go by
        // its size.
        order.resize(13);
        return order;
    case lagrangeQuadrilateral:
        if (numNodes == 4 || numNodes == 9) return order;
        // Swaps the pairs 8 and 9, 10 and 11, 14 and 15.
        if (numNodes == 16) return {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 11, 10, 12, 13, 15, 14};
        throw unsupported();
    case lagrangeTetrahedron:
        if (numNodes == 4) return order;
        // Entries 5, 6 and 7 are rotated to 7, 5, 6; the others stay.
        if (numNodes == 10) return {0, 1, 2, 3, 4, 7, 5, 6, 8, 9};
        // 20-node tetrahedra are never written.
        throw unsupported();
    case lagrangeHexahedron:
        if (numNodes == 8) return order;
        // 27- and 64-node hexahedra are never written.
        throw unsupported();
    case lagrangeWedge:
        if (numNodes == 6) return order;
        if (numNodes == 18) {
            order[16] = 17;
            order[17] = 16;
            return order;
        }
        // 40-node prisms are never written.
        throw unsupported();
    default: throw std::runtime_error("Cell type not supported");
    }
}

} // namespace kalvo::io::vtk
