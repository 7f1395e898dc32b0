#pragma once
#include "finite_elements/dof_container.hpp"
#include "foundation/lists.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kalvo::fe {

// Inverted index of an element-wise DOF container: per DOF the elements
// (accepted by a predicate) whose DOF list holds it, ascending. Owned DOFs are
// listed in DOF order, the other DOFs that occur in `nonOwnedIds_` order. The
// container must start at element 0.
class SupportLists {
public:
    SupportLists(const DofContainer& elementDofs, const sparse::Partition& partition,
                 const std::function<bool(std::uint64_t)>& predicate);

    // The elements holding global DOF d; a DOF neither owned nor used locally is refused.
    std::vector<std::uint64_t> get(std::uint64_t d) const;

    sparse::Partition partition_;
    utility::Lists<std::uint64_t> owned_;
    std::vector<std::uint64_t> nonOwnedIds_;
    utility::Lists<std::uint64_t> nonOwned_;
};

// Per stored row of a compressed-row matrix between two spaces, how many
// columns it couples with inside and outside the owned column range: row DOF r
// couples with column DOF c when an element holding r is related to an
// element holding c (by default: is the same element).
class SparsityPattern {
public:
    using Relation = std::function<std::vector<std::uint64_t>(std::uint64_t)>;

    template <std::size_t Dim>
    SparsityPattern(const topo::Grid<Dim>& grid, const DofContainer& rowDofs, const DofContainer& colDofs,
                    const sparse::Partition& rowPartition, const sparse::Partition& colPartition,
                    const Relation& relation);
    // Every element couples with itself alone.
    template <std::size_t Dim>
    SparsityPattern(const topo::Grid<Dim>& grid, const DofContainer& rowDofs, const DofContainer& colDofs,
                    const sparse::Partition& rowPartition, const sparse::Partition& colPartition);

    std::uint64_t rowBegin = 0, rowEnd = 0;
    std::uint64_t colBegin = 0, colEnd = 0;
    std::vector<std::uint64_t> nonOwnedRows;
    std::vector<std::uint64_t> nonLocalCols;
    std::vector<std::uint64_t> ownedLocalCounts;
    std::vector<std::uint64_t> ownedNonLocalCounts;
    std::vector<std::uint64_t> nonOwnedLocalCounts;
    std::vector<std::uint64_t> nonOwnedNonLocalCounts;
};

extern template SparsityPattern::SparsityPattern(const topo::Grid<2>&, const DofContainer&, const DofContainer&,
                                                 const sparse::Partition&, const sparse::Partition&,
                                                 const Relation&);
extern template SparsityPattern::SparsityPattern(const topo::Grid<2>&, const DofContainer&, const DofContainer&,
                                                 const sparse::Partition&, const sparse::Partition&);

} // namespace kalvo::fe
