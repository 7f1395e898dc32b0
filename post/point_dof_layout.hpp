#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "finite_elements/basis.hpp"
#include "finite_elements/dof_container.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/reference_element.hpp"
#include "post/point_cloud_grid.hpp"

namespace kalvo::fe {

// The basis of the point elements: kind 5 ("Point"), `multiplicity` DOFs per point.
struct PointBasis {
    static constexpr int kind = 5;
    std::uint64_t multiplicity = 1;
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

// The block of one sub-entity in an element's DOF list: {offset, size}. The
// DOFs of an element run over its vertices (codimension 2), then edges (1),
// then the element (0), each sub-entity contributing (DOFs per entity of its
// type) x (multiplicity of its type).
template <int K, int C>
std::pair<std::uint64_t, std::uint64_t> numElementDofsSurface(const Basis<2, K, C>& basis, std::uint64_t type,
                                                              std::size_t codim, std::size_t index) {
    std::uint64_t offset = 0;
    for (std::size_t c = 2 + 1; c-- > 0;) {
        const std::size_t count = topo::numSubEntities(type, c);
        for (std::size_t i = 0; i < count; ++i) {
            const auto s = static_cast<std::size_t>(topo::getSubEntityType(type, c, i));
            const std::uint64_t size = basis.dofsPerType[s] * basis.multiplicity[s];
            if (c == codim && i == index) return {offset, size};
            offset += size;
        }
    }
    throw std::out_of_range("No sub-entity " + std::to_string(index) + " of codimension " + std::to_string(codim));
}

// A point element has only itself (codimension 0, index 0): {0, multiplicity}.
std::pair<std::uint64_t, std::uint64_t> numElementDofsPoint(const PointBasis& basis, std::size_t codim,
                                                            std::size_t index);

} // namespace kalvo::fe
