#pragma once
// Matrices that move values between two numberings of the same entities: the
// stored surface density into the evaluation's source layout, and per-point
// values between the input order of the points and the evaluation's targets.
#include "finite_elements/basis.hpp"
#include "finite_elements/dof_container.hpp"
#include "finite_elements/fe_space.hpp"
#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/csr_par_matrix.hpp"
#include "mesh/topology.hpp"
#include "post/point_cloud.hpp"
#include "post/transfer_rows.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalvo::fe {

// Index maps handed to the builders: the owner rank of an origin entity, and
// the destination position of a received entity ID.
using IndexMap = std::function<std::uint64_t(std::uint64_t)>;

// Owner of item i: entry first + i of the owner-rank list (the list must
// outlive the map); an index past the end throws std::out_of_range
// "invalid vector subscript".
IndexMap ownerMapOf(std::span<const int> owners, std::uint64_t first);

// Position of an ID in the given map (which must outlive the map); an ID the
// map does not hold throws std::out_of_range "invalid unordered_map<K, T> key".
IndexMap positionMapOf(const std::unordered_map<std::uint64_t, std::uint64_t>& positions);

// {offset, size} of the DOF block of sub-entity i of codimension codim of an
// element of reference type `type` in the element's DOF list, which holds the
// vertex blocks first, then the edge blocks, then the element's own block.
template <class B>
std::pair<std::uint64_t, std::uint64_t> subEntityDofBlock(const B& basis, std::uint64_t type, std::size_t codim,
                                                          std::size_t i);

using L2Space = FESpace<Basis<2, 3, 1>>;

// Matrix with one entry 1.0 per pair of matching DOFs: rows are the DOFs of
// `to` (on toGrid), columns those of `from` (on fromGrid). Origin element i is
// sent to the process owner(i) and lands on destination element position(i).
sparse::csr::ParMatrix<double> makeSurfaceTransferMatrix(const topo::Grid<2>& fromGrid, const topo::Grid<2>& toGrid,
                                                         const L2Space& from, const L2Space& to,
                                                         const IndexMap& owner, const IndexMap& position);

// The same for point layouts (one or three DOFs per point) over point
// topologies. A layout provides `elementDofs` (a DofContainer over the
// points), `numDofs` and its basis order (`order()`, or `order` of its
// `basis`).
template <class Layout>
sparse::csr::ParMatrix<double> makePointTransferMatrix(const grid::PointGridData& fromGrid,
                                                       const grid::PointGridData& toGrid, const Layout& from,
                                                       const Layout& to, const IndexMap& owner,
                                                       const IndexMap& position);

namespace detail_ {

template <class L>
std::uint64_t layoutOrder_(const L& layout) {
    if constexpr (requires { layout.order(); }) return layout.order();
    else if constexpr (requires { layout.basis->order; }) return layout.basis->order;
    else return layout.basis.order;
}

// What the common part of both builders needs to know of the two layouts.
struct TransferSides_ {
    Communicator comm = worldCommunicator;
    std::uint64_t fromDofs = 0;
    std::uint64_t toDofs = 0;
    std::uint64_t fromOrder = 0;
    std::uint64_t toOrder = 0;
    // Calls back (entity ID, its DOFs in the origin layout) for every origin
    // entity this process owns, in grid order.
    std::function<void(const std::function<void(std::uint64_t, std::span<const std::uint64_t>)>&)> forEachOrigin;
    // The DOFs of destination entity t.
    std::function<std::span<const std::uint64_t>(std::uint64_t)> destination;
    // Refuses a destination entity without sub-entity blocks (may be empty).
    std::function<void(std::uint64_t)> checkDestination;
    // The {offset, size} blocks of destination entity t, in the order they are walked.
    std::function<void(std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>&)> blocks;
};

sparse::csr::ParMatrix<double> buildTransfer_(const TransferSides_& sides, const IndexMap& owner,
                                              const IndexMap& position);

// Rank owning point i of a point topology: the lowest holder, or this process.
std::size_t pointOwner_(const grid::PointGridData& grid, std::size_t i);

} // namespace detail_

template <class B>
std::pair<std::uint64_t, std::uint64_t> subEntityDofBlock(const B& basis, std::uint64_t type, std::size_t codim,
                                                          std::size_t i) {
    const auto blockOf = [&](std::size_t c, std::size_t k) {
        const auto s = static_cast<std::size_t>(topo::getSubEntityType(type, c, k));
        return basis.dofsPerType[s] * basis.multiplicity[s];
    };
    std::uint64_t offset = 0;
    // Surface elements: vertices (codimension 2) first, then edges, then the element.
    for (std::size_t c = 2; c > codim; --c)
        for (std::size_t k = 0; k < topo::numSubEntities(type, c); ++k) offset += blockOf(c, k);
    for (std::size_t k = 0; k < i; ++k) offset += blockOf(codim, k);
    return {offset, blockOf(codim, i)};
}

template <class Layout>
sparse::csr::ParMatrix<double> makePointTransferMatrix(const grid::PointGridData& fromGrid,
                                                       const grid::PointGridData& /*toGrid*/, const Layout& from,
                                                       const Layout& to, const IndexMap& owner,
                                                       const IndexMap& position) {
    // The destination grid is named for symmetry with the origin but not
    // read: its points are addressed through their layout.
    if (!fromGrid.ownership) throw utility::Exception<std::runtime_error>("Ownerships has not been created yet");
    detail_::TransferSides_ sides;
    sides.comm = fromGrid.ownership->comm;
    sides.fromDofs = from.numDofs;
    sides.toDofs = to.numDofs;
    sides.fromOrder = detail_::layoutOrder_(from);
    sides.toOrder = detail_::layoutOrder_(to);
    sides.forEachOrigin = [&](const std::function<void(std::uint64_t, std::span<const std::uint64_t>)>& visit) {
        const std::size_t self = static_cast<std::size_t>(rank(fromGrid.ownership->comm));
        for (std::size_t i = 0; i < fromGrid.numVertices; ++i) {
            if (detail_::pointOwner_(fromGrid, i) != self) continue;
            visit(i, from.elementDofs.dofs(i));
        }
    };
    sides.destination = [&](std::uint64_t t) { return to.elementDofs.dofs(t); };
    // A point is its own only sub-entity: one block over all its DOFs.
    sides.blocks = [&](std::uint64_t t, std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
        out.assign(1, {0, to.elementDofs.dofs(t).size()});
    };
    return detail_::buildTransfer_(sides, owner, position);
}

} // namespace kalvo::fe

namespace kalvo::bem::fmm {

// Total DOFs of the point entities in [first, last) of a point layout (one
// providing `elementDofs`).
template <class It, class Layout>
std::uint64_t countEntityDofs(It first, It last, const Layout& layout) {
    std::uint64_t count = 0;
    for (It it = first; it != last; ++it) count += layout.elementDofs.dofs(it->index()).size();
    return count;
}

// Writes the DOFs of the point entities in [first, last) to out, entity after
// entity, each in local order; returns how many were written. A buffer too
// short for them is refused ("Provided storage too small").
template <class It, class Layout>
std::uint64_t gatherEntityDofs(It first, It last, const Layout& layout, std::span<std::uint64_t> out) {
    std::uint64_t written = 0;
    for (It it = first; it != last; ++it) {
        const auto dofs = layout.elementDofs.dofs(it->index());
        if (out.size() - written < dofs.size()) throw std::runtime_error("Provided storage too small");
        for (const std::uint64_t d : dofs) out[written++] = d;
    }
    return written;
}

} // namespace kalvo::bem::fmm
