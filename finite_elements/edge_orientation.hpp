#pragma once
#include "foundation/bitset.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/entity.hpp"
#include "mesh/topology.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kalvo::fe {

// Sign flips of one edge's run of DOF values when the edge is reversed
// (orientation not positive); nothing for a positive orientation. H1 edge
// functions of odd polynomial index are odd in the edge parameter, which puts
// them at the odd positions of the run; HCurl edge functions carry the tangent
// and so flip at the even positions.
void flipOddOrientation(std::int16_t orientation, std::span<double> values);
void flipEvenOrientation(std::int16_t orientation, std::span<double> values);
// Reverses a run of 8-byte entries (nodal values along an edge, their DOF
// numbers) when the orientation is not positive.
void reverseDofOrder(std::int16_t orientation, std::span<std::uint64_t> values);
void reverseDofOrder(std::int16_t orientation, std::span<double> values);

// Per element, which of its local edges run against the grid's stored edge
// direction, and the signs of the edge DOFs under each reversal pattern.
//
// Element-local DOF order: the vertex DOFs (vertices x dofsPerVertex), then the
// edge DOFs edge by edge (edges x dofsPerEdge), then the element's own. Every
// operation below changes only the edge part of the data it is given, and
// refuses (before changing anything) a temporary element, an element without a
// flag byte, a node count other than 3 or 4, and data too small to hold the
// element's vertex and edge DOFs. With dofsPerEdge 0 all of them return at once.
class EdgeOrientation {
public:
    // How the sign tables are filled.
    enum class SignPattern { None, FlipOdd, FlipEven };

    EdgeOrientation() = default;

    // The record of a space of the given basis: H1 (1 per vertex, order - 1 per
    // edge, odd flips), HCurl (0, order, even flips), Lagrange (the nodal counts
    // of a vertex and an edge, no sign tables), L2 (nothing).
    template <class B>
        requires requires { B::kind; }
    EdgeOrientation(const topo::Grid<2>& grid, const B& basis);

    // The record for given counts; flags and signs stay empty when dofsPerEdge is 0.
    EdgeOrientation(const topo::Grid<2>& grid, std::size_t dofsPerVertex, std::size_t dofsPerEdge,
                    SignPattern pattern);

    // Edge DOF signs applied to the rows or columns of a column-major element
    // block (rows or columns in local DOF order), and to a local coefficient vector.
    void applyDofSignsToRows(const topo::Entity<2>& element, linalg::MatrixView<double> block) const;
    void applyDofSignsToColumns(const topo::Entity<2>& element, linalg::MatrixView<double> block) const;
    void applyDofSignsToColumns(const topo::Entity<2>& element,
                                linalg::MatrixView<std::complex<double>> block) const;
    void applyDofSignsToVector(const topo::Entity<2>& element, std::span<double> values) const;

    // Reverses the edge runs of every flagged edge: of a list of entries, and of
    // the columns of a matrix of basis values (one column per DOF).
    void reverseEdgeDofs(const topo::Entity<2>& element, std::span<std::uint64_t> entries) const;
    void reverseEdgeDofs(const topo::Entity<2>& element, std::span<double> entries) const;
    void reverseEdgeColumns(const topo::Entity<2>& element, linalg::MatrixView<double> values) const;
    // Multiplies the edge entries by the sign table of the element's flag byte.
    void applyEdgeSigns(const topo::Entity<2>& element, std::span<double> values) const;

    std::vector<utility::Bitset> flags;          // per element; bit l: local edge l reversed
    std::array<std::vector<double>, 16> signs;   // per pattern, 4 x dofsPerEdge signs
    std::size_t dofsPerVertex = 0;
    std::size_t dofsPerEdge = 0;

private:
    // Where an element's edge DOFs start, how many edges it has, its flag byte.
    struct Element_ {
        std::size_t base;
        std::size_t numEdges;
        std::uint8_t flags;
    };

    void build_(const topo::Grid<2>& grid, SignPattern pattern);
    Element_ locate_(const topo::Entity<2>& element) const;
    const std::vector<double>& signTable_(const Element_& element) const;
    std::size_t edgeDofsEnd_(const Element_& element) const { return element.base + element.numEdges * dofsPerEdge; }
};

static_assert(sizeof(utility::Bitset) == 1, "one flag byte per element");

template <class B>
    requires requires { B::kind; }
EdgeOrientation::EdgeOrientation(const topo::Grid<2>& grid, const B& basis) {
    SignPattern pattern = SignPattern::None;
    if constexpr (B::kind == 0) {
        dofsPerVertex = 1;
        dofsPerEdge = basis.order - 1;
        pattern = SignPattern::FlipOdd;
    } else if constexpr (B::kind == 1) {
        dofsPerVertex = 0;
        dofsPerEdge = basis.order;
        pattern = SignPattern::FlipEven;
    } else if constexpr (B::kind == 4) {
        dofsPerVertex = basis.functions.numFunctions(topo::QUAD, 0);
        dofsPerEdge = basis.functions.numFunctions(topo::QUAD, 1);
    }
    build_(grid, pattern);
}

} // namespace kalvo::fe
