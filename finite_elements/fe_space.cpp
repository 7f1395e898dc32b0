/*
 * Counts DOF slots per codimension, builds the output spaces and instantiates the FESpace variants
 * declared extern in the header.
 */
#include "finite_elements/fe_space.hpp"

namespace kalvo::fe {

namespace {
std::uint64_t entriesOf(const std::unique_ptr<DofContainer>& c) { return c ? c->dofIds.size() : 0; }
} // namespace

std::uint64_t numDofsCodim2(const DofContainers& containers) { return entriesOf(containers[2]); }
std::uint64_t numDofsCodim1(const DofContainers& containers) { return entriesOf(containers[1]); }
std::uint64_t numDofsCodim0(const DofContainers& containers) { return entriesOf(containers[0]); }
std::uint64_t numDofsOf(const DofContainers& containers) {
    return numDofsCodim2(containers) + numDofsCodim1(containers) + numDofsCodim0(containers);
}

// The element-wise constants get order 0 whatever order is requested for the two Lagrange spaces.
OutputSpaces::OutputSpaces(std::uint64_t order, const topo::Grid<2>& grid, Communicator comm)
    : scalar(order, grid, comm), vector(order, grid, comm), cells(0, grid, comm) {
    std::uint64_t count = 0;
    for (auto it = grid.elements().begin(), end = grid.elements().end(); it != end; ++it) ++count;
    // The partition and numElements must hold the same count, so both come from this one walk over
    // the elements.
    elementPartition = sparse::Partition(comm, count);
    numElements = count;
}

// Each extern template declaration in the header needs its definition here, or uses of that
// variant may fail to link.
template class FESpace<Basis<2, 0, 1>>;
template class FESpace<Basis<2, 1, 1>>;
template class FESpace<Basis<2, 3, 1>>;
template class FESpace<Basis<2, 4, 1>>;
template class FESpace<Basis<2, 4, 3>>;

} // namespace kalvo::fe
