#pragma once
#include "finite_elements/h1_shape_functions.hpp"
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/shape_function_types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo::sfun {

// Equispaced nodes of order p on the reference triangle (RT = TRIA, corners
// (0,0), (1,0), (1,1)) or the unit square (RT = QUAD): the corners, then the
// p - 1 nodes of every edge from its first corner on, edge by edge, then the
// interior nodes. This is the node order of the mesh's higher-order elements
// and the order of the Lagrange degrees of freedom.
template <std::uint8_t RT>
struct LagrangeNodes {
    static_assert(RT == TRIA || RT == QUAD, "nodal bases exist on the triangle and the square");

    std::uint64_t order = 0;
    std::vector<double> coordinates; // x, y per node
    std::uint64_t numNodes = 0;

    explicit LagrangeNodes(std::uint64_t p);
    // A node set of another composition (e.g. without interior nodes), given
    // node after node.
    LagrangeNodes(std::uint64_t p, std::vector<double> coords);

    // The nodes as a point span over `coordinates`; built on each call, so a
    // copy or a moved-to node set always reads its own storage.
    geom::detail_::CoordinateSpan_<2, 1> nodes() const { return {coordinates.data(), coordinates.size()}; }
};

namespace detail_ {

// N x N column-major view over a nodal basis's coefficients (empty when the
// storage does not hold N x N values, as after a move).
linalg::MatrixView<const double> squareView(const std::vector<double>& storage, std::uint64_t n);

// The nodal functions from the functions they are combined of: for the nodal
// functions k and the n points j, out[j + stride k] += sum over m of
// coefficients(k, m) f[j + n m], the sum running over m in increasing order.
void combineCoefficients(linalg::MatrixView<const double> coefficients, const double* f, std::size_t n, double* out,
                         std::size_t stride);

} // namespace detail_

// Interior nodes of order p alone, in the order of the node set; refused for
// orders without interior nodes (triangle p < 3, square p < 2).
template <std::uint8_t RT>
std::vector<double> lagrangeInteriorNodes(std::uint64_t p);

// Nodal basis of order p >= 1: function k is 1 at node k and 0 at the others.
// Built from the H1 hierarchical basis of the same order by inverting its
// values at the nodes once; evaluation is the hierarchical evaluation times the
// coefficient matrix. Immutable; `values` and `gradients` may run on several
// threads at once.
template <std::uint8_t RT>
class LagrangeBasis {
public:
    LagrangeNodes<RT> nodes;
    HierarchicalBasisFunction<RT, P0::LegendreGenerator> hierarchical;
    std::uint64_t numFunctions;
    std::vector<double> coefficientStorage; // N x N, column-major

    explicit LagrangeBasis(std::uint64_t p);

    std::uint64_t order() const { return nodes.order; }

    // N x N view over `coefficientStorage`, entry (k, m): coefficient of
    // hierarchical function m in nodal function k.
    linalg::MatrixView<const double> coefficients() const {
        return detail_::squareView(coefficientStorage, numFunctions);
    }

    // Zeroes the whole output view, then writes nodal function k at point j at
    // j + R k, R = out.rows (R >= n, room for N columns).
    void values(Points points, linalg::MatrixView<double> out) const;
    // Two blocks of n N doubles, d/dx then d/dy; derivative of function k at
    // point j at j + n k of its block.
    void gradients(Points points, linalg::MatrixView<double> out) const;
};

// The triangle and square nodal bases of one order, as held by a Lagrange
// basis description; orders 1 to 3.
class LagrangePair {
public:
    LagrangeBasis<QUAD> quad;
    LagrangeBasis<TRIA> tria;

    explicit LagrangePair(std::uint64_t p);

    std::uint64_t order() const { return quad.order(); }

    // Functions attached to one entity of reference type t (0 point .. 7 pyramid).
    std::uint64_t numFunctions(std::uint64_t t) const;
    // Functions attached to one sub-entity of dimension d of an element of
    // reference type t (2 triangle, 3 quadrilateral).
    std::uint64_t numFunctions(std::uint64_t t, std::uint64_t d) const;
};

} // namespace kalvo::sfun
