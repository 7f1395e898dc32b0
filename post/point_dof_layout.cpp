/*
 * Numbers the DOFs of the evaluation points, with one DOF per point for scalars and three for
 * vectors.
 */
#include "post/point_dof_layout.hpp"

#include <vector>

namespace kalvo::fe {

PointDofLayout::PointDofLayout(const grid::PointCloudGrid& grid, std::uint64_t multiplicity, Communicator comm)
    : basis{multiplicity}, elementDofs(true, grid.numPoints(), multiplicity * grid.numPoints(), 0) {
    const std::size_t n = grid.numPoints();
    std::vector<std::uint64_t> ids(multiplicity);
    for (std::size_t i = 0; i < n; ++i) {
        // The point's node must be one of the grid's vertices.
        grid.vertex(grid.topology->vertexIds[i]);
        // With multiplicity 3, point 2 gets DOFs 6, 7 and 8.
        for (std::uint64_t c = 0; c < multiplicity; ++c) ids[c] = dof(i, c);
        // With multiplicity 0 there is nothing to enter, and ids is empty.
        if (multiplicity > 0) elementDofs.set(i, multiplicity, ids.data());
        numLocalDofs += multiplicity;
    }
    elementDofs.maxDofsPerEntity = n > 0 ? multiplicity : 0;
    // Local and owned counts agree because every point belongs to this process; the partition
    // needs the final count, so it comes last.
    numDofs = numLocalDofs;
    partition = sparse::Partition(comm, numDofs);
}

PointDofLayout makePointDofLayout(const grid::PointCloudGrid& grid, Communicator comm) { return {grid, 1, comm}; }
PointDofLayout makePointVectorDofLayout(const grid::PointCloudGrid& grid, Communicator comm) {
    return {grid, 3, comm};
}

} // namespace kalvo::fe
