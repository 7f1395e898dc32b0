#pragma once
#include "finite_elements/dof_container.hpp"
#include "foundation/communicator.hpp"
#include "mesh/topology.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kalvo::fe {

// The DOF containers of a numbering, by codimension: 0 faces (elements),
// 1 edges, 2 vertices; null where that dimension carries no DOFs.
using DofContainers = std::array<std::unique_ptr<DofContainer>, 3>;

namespace detail_ {

// What the numbering needs of a basis: scalar DOFs times components per
// reference type (0 point, 1 segment, 2 triangle, 3 quadrilateral) and the
// larger element DOF count of the triangle and the quadrilateral.
struct EntityDofCounts_ {
    std::array<std::uint64_t, 4> perType{};
    std::uint64_t maxElementDofs = 0;
};

template <class B>
EntityDofCounts_ entityDofCounts_(const B& basis) {
    EntityDofCounts_ counts;
    for (std::size_t t = 0; t < counts.perType.size(); ++t)
        counts.perType[t] = basis.dofsPerType[t] * basis.multiplicity[t];
    counts.maxElementDofs = std::max(basis.numDofs(topo::TRIA), basis.numDofs(topo::QUAD));
    return counts;
}

// Counting and building behind DofData, the same for every basis.
struct DofCounts_ {
    std::array<std::uint64_t, 3> owned{};
    std::array<std::uint64_t, 3> total{};
    std::array<bool, 3> has{};
};
DofCounts_ countDofs_(const topo::Grid<2>& grid, const EntityDofCounts_& counts, Communicator comm);
void buildContainers_(const topo::Grid<2>& grid, const EntityDofCounts_& counts, Communicator comm,
                      const DofCounts_& dofCounts, std::uint64_t firstDof, DofContainers& containers);

[[noreturn]] void notInitialized_(std::size_t codim, bool isConst);

} // namespace detail_

// Numbering of the DOFs of one space: which grid entities carry DOFs and which
// global numbers they get. Vertices are numbered first, then edges, then
// faces; each entity's DOFs form one contiguous run, entities in grid order.
// DOFs of entities another process owns get invalidDof and are not counted as owned.
template <class B>
class DofData {
public:
    DofData(const topo::Grid<2>& g, const B& b, Communicator c) : grid(g), basis(&b), comm(c) { countDofs(); }

    // Counts the DOF slots and owned DOFs per entity dimension.
    void countDofs() {
        const detail_::DofCounts_ counted = detail_::countDofs_(grid, detail_::entityDofCounts_(*basis), comm);
        ownedCount = counted.owned;
        totalCount = counted.total;
        hasDofs = counted.has;
    }

    // Replaces the three containers by freshly numbered ones (vertices, edges,
    // faces in this order); on failure all three are released.
    void build(DofContainers& containers) const {
        detail_::buildContainers_(grid, detail_::entityDofCounts_(*basis), comm, {ownedCount, totalCount, hasDofs},
                                  firstDof, containers);
    }

    // DOFs owned by this process.
    std::uint64_t numDofsTotal() const { return ownedCount[0] + ownedCount[1] + ownedCount[2]; }

    // The container of codimension C; refused while it is null.
    template <std::size_t C>
    static DofContainer& get(DofContainers& containers) {
        static_assert(C < 3, "codimensions are 0, 1 and 2");
        if (!containers[C]) detail_::notInitialized_(C, false);
        return *containers[C];
    }
    template <std::size_t C>
    static const DofContainer& get(const DofContainers& containers) {
        static_assert(C < 3, "codimensions are 0, 1 and 2");
        if (!containers[C]) detail_::notInitialized_(C, true);
        return *containers[C];
    }

    const topo::Grid<2>& grid;
    const B* basis;
    Communicator comm;
    std::uint64_t firstDof = 0;
    std::array<std::uint64_t, 3> ownedCount{}; // by entity dimension: 0 vertices, 1 edges, 2 faces
    std::array<std::uint64_t, 3> totalCount{};
    std::array<bool, 3> hasDofs{};
};

// The element-wise DOF lists of a space: per element the runs of its vertices
// (local vertex order), of its edges (local edge order) and its own run.
void fillDofContainer(DofContainer& target, const topo::Grid<2>& grid, const DofContainers& containers);

} // namespace kalvo::fe
