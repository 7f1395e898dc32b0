#pragma once
#include <cstddef>
#include <cstdint>

#include "finite_elements/dof_container.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/partition.hpp"
#include "post/point_cloud_grid.hpp"

namespace kalvo::fe {

// The basis of the point elements: kind 5 ("Point"), `multiplicity` DOFs per point.
struct PointBasis {
    static constexpr int kind = 5;
    std::uint64_t multiplicity = 1;
    std::uint64_t order = 0;
};

// The DOFs of the evaluation points: `multiplicity` consecutive DOFs per point
// in point-grid order, so component c of point i is DOF multiplicity * i + c.
// Every point is owned by this process.
class PointDofLayout {
public:
    // Each point's node ID must be known to the grid's node map (its
    // "Failed to find vertex" otherwise).
    PointDofLayout(const grid::PointCloudGrid& grid, std::uint64_t multiplicity, Communicator comm);

    std::uint64_t dof(std::size_t point, std::size_t component = 0) const {
        return basis.multiplicity * point + component;
    }

    PointBasis basis;
    DofContainer elementDofs;
    std::uint64_t numLocalDofs = 0;
    std::uint64_t numDofs = 0; // owned
    sparse::Partition partition;
};

PointDofLayout makePointDofLayout(const grid::PointCloudGrid& grid, Communicator comm);
PointDofLayout makePointVectorDofLayout(const grid::PointCloudGrid& grid, Communicator comm);

// The vector layout first, then the scalar one.
struct PointDofLayoutPair {
    PointDofLayout vector;
    PointDofLayout scalar;
};

} // namespace kalvo::fe
