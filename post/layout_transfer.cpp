/*
 * Builds sparse matrices that carry values from one DOF numbering to another, with an entry 1.0
 * where a destination DOF matches an origin DOF. A builder describes its two layouts through the
 * callbacks of a TransferSides_ record, and buildTransfer_ does the common work: it packs the
 * owned origin entities into records, looks up where each one lands and pairs the DOFs by local
 * index. The callbacks refer to the builder's own arguments, so a record must not outlive the call
 * that filled it.
 */
#include "post/layout_transfer.hpp"

#include "linear_algebra/partition.hpp"

#include <algorithm>
#include <string>

namespace kalvo::fe {

IndexMap ownerMapOf(std::span<const int> owners, std::uint64_t first) {
    return [owners, first](std::uint64_t i) -> std::uint64_t {
        // Testing first on its own keeps the unsigned difference owners.size() - first from
        // wrapping round. With 6 owners and first = 4, i = 0 and 1 read entries 4 and 5, and i = 2
        // throws.
        if (first > owners.size() || i >= owners.size() - first) throw std::out_of_range("invalid vector subscript");
        return static_cast<std::uint64_t>(owners[first + i]);
    };
}

IndexMap positionMapOf(const std::unordered_map<std::uint64_t, std::uint64_t>& positions) {
    return [&positions](std::uint64_t id) -> std::uint64_t {
        const auto it = positions.find(id);
        if (it == positions.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
        return it->second;
    };
}

sparse::csr::ParMatrix<double> makeSurfaceTransferMatrix(const topo::Grid<2>& fromGrid, const topo::Grid<2>& toGrid,
                                                         const L2Space& from, const L2Space& to,
                                                         const IndexMap& owner, const IndexMap& position) {
    if (!fromGrid.ownership) throw utility::Exception<std::runtime_error>("Ownerships has not been created yet");
    detail_::TransferSides_ sides;
    sides.comm = fromGrid.ownership->comm;
    sides.fromDofs = from.numDofs;
    sides.toDofs = to.numDofs;
    sides.fromOrder = from.order();
    sides.toOrder = to.order();
    sides.forEachOrigin = [&](const std::function<void(std::uint64_t, std::span<const std::uint64_t>)>& visit) {
        const std::size_t self = static_cast<std::size_t>(rank(fromGrid.ownership->comm));
        for (const topo::Entity<2>& element : fromGrid.elements()) {
            const std::size_t id = element.index();
            // An element known to several processes is packed by its owner alone, which gives one
            // record and not one per process.
            if (fromGrid.owner(0, id) != self) continue;
            visit(id, from.elementDofs.dofs(id));
        }
    };
    sides.destination = [&](std::uint64_t t) { return to.elementDofs.dofs(t); };
    sides.checkDestination = [&](std::uint64_t t) {
        if (t >= toGrid.numElements()) throw std::out_of_range("Destination element out of range");
        // Only elements of 3 or 4 corners have sub-entity blocks.
        (void)toGrid.element(t).type();
    };
    sides.blocks = [&](std::uint64_t t, std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
        const topo::Entity<2> element = toGrid.element(t);
        const std::uint64_t type = element.type();
        out.clear();
        // The element itself, then its edges, then its vertices.
        out.push_back(subEntityDofBlock(*to.basis, type, 0, 0));
        // count is the number of corners, which for a triangle or quadrilateral is also its number
        // of edges, so it bounds both loops. A triangle with one DOF per vertex and none elsewhere
        // gives {3, 0} for the element and for each edge, then {0, 1}, {1, 1} and {2, 1}.
        for (std::size_t k = 0; k < element.count; ++k) out.push_back(subEntityDofBlock(*to.basis, type, 1, k));
        for (std::size_t k = 0; k < element.count; ++k) out.push_back(subEntityDofBlock(*to.basis, type, 2, k));
    };
    return detail_::buildTransfer_(sides, owner, position);
}

namespace detail_ {

std::size_t pointOwner_(const grid::PointGridData& grid, std::size_t i) {
    // Starting from this process's own rank means an item without holders counts as owned here.
    // With own rank 2 and holders 1 and 3 the result is 1.
    std::size_t lowest = static_cast<std::size_t>(rank(grid.ownership ? grid.ownership->comm : worldCommunicator));
    if (!grid.ownership) return lowest;
    const auto& holders = grid.ownership->holders[0];
    const auto it = holders.find(i);
    if (it != holders.end())
        for (const std::size_t r : it->second) lowest = std::min(lowest, r);
    return lowest;
}

sparse::csr::ParMatrix<double> buildTransfer_(const TransferSides_& sides, const IndexMap& owner,
                                              const IndexMap& position) {
    sparse::csr::ParMatrix<double> matrix(sparse::Partition(sides.comm, sides.toDofs),
                                          sparse::Partition(sides.comm, sides.fromDofs));
    if (sides.fromOrder != sides.toOrder) throw std::runtime_error("FE degrees don't match as they have to");

    // Records [ID, n, d1 ... dn] per receiving process.
    const auto members = static_cast<std::size_t>(size(sides.comm));
    std::vector<std::vector<std::uint64_t>> sendLists(members);
    sides.forEachOrigin([&](std::uint64_t id, std::span<const std::uint64_t> dofs) {
        const std::uint64_t target = owner(id);
        // An owner outside the communicator grows the list, which the size check refuses.
        if (target >= sendLists.size()) sendLists.resize(target + 1);
        auto& list = sendLists[target];
        list.push_back(id);
        list.push_back(dofs.size());
        list.insert(list.end(), dofs.begin(), dofs.end());
    });
    // Passes for a communicator of one process whose owners are all 0; the list packed above then
    // serves as the received one, with no exchange.
    if (sendLists.size() != 1) throw std::runtime_error("To-be-sent list does not have the right size");
    const std::vector<std::uint64_t>& received = sendLists[static_cast<std::size_t>(rank(sides.comm))];

    // Every record is checked in arrival order; the entries are then recorded
    // in order of their destination entity, which leaves the same entries and
    // appends them at the end of the sorted list as a rule.
    struct Arrival {
        std::uint64_t target;
        std::size_t at; // position of n in the received list
    };
    std::vector<Arrival> arrivals;
    for (std::size_t p = 0; p < received.size();) {
        const std::uint64_t id = received[p];
        // A record takes 2 + n numbers: {7, 3, 10, 11, 12} is entity 7 with DOFs 10, 11 and 12,
        // and the next record starts 5 further on. An entity without DOFs still writes n = 0, so
        // this read stays inside the list.
        const std::uint64_t n = received[p + 1];
        const std::uint64_t t = position(id);
        if (sides.destination(t).size() != n) throw std::runtime_error("From/To element have different number of DOFs");
        if (sides.checkDestination) sides.checkDestination(t);
        arrivals.push_back({t, p + 1});
        p += 2 + n;
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.target < b.target; });

    const std::uint64_t rowBegin = matrix.firstOwnedRow();
    const std::uint64_t rowEnd = rowBegin + matrix.ownedRowCount();
    TransferRows rows;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    for (const Arrival& a : arrivals) {
        const std::uint64_t n = received[a.at];
        const std::uint64_t* d = received.data() + a.at + 1;
        const auto e = sides.destination(a.target);
        sides.blocks(a.target, blocks);
        for (const auto& [offset, count] : blocks) {
            // The destination has n DOFs as well, as checked on arrival, so this test bounds both
            // e[k] and d[k]. Without it d[k] could run into the next record.
            if (offset + count > n) throw std::runtime_error("DOF block beyond the element's DOFs");
            // Destination DOF e[k] is the row and origin DOF d[k] the column; rows outside this
            // process's range are left out.
            for (std::uint64_t k = offset; k < offset + count; ++k)
                if (e[k] >= rowBegin && e[k] < rowEnd) rows.insertSorted(e[k], d[k], 1.0);
        }
    }
    matrix.assembleFromTriplets(rows.triplets());
    return matrix;
}

} // namespace detail_

} // namespace kalvo::fe
