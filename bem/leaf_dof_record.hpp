#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bem/leaf_dofs.hpp"
#include "bem/list_box_map.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"

namespace kalvo::bem::fmm {

// An operator side's finite-element space(s) with their leaf-DOF maps: one
// space and map (H1 with B = Basis<2, 0, 1>, L2 with B = Basis<2, 3, 1>), or
// one L2 space and map per operator of a pair (N = 2: 0 = V, 1 = K').
//
// Each map points into its space's element DOF container, so the spaces live
// behind pointers: moving the record leaves them where they are and the maps
// stay valid. The maps are released before the spaces.
template <class B, std::size_t N = 1>
class LeafDofRecord {
    static_assert(N == 1 || N == 2, "a record holds one space or the two spaces of an operator pair");
    static_assert(N == 1 || B::kind == 3, "the operator pair works on L2 spaces");

public:
    using Space = fe::FESpace<B>;

    // One space of the order on the grid's topology, then its map over the list-box map.
    LeafDofRecord(std::size_t order, const grid::SurfaceGrid& grid, const ListBoxMap& listBoxes, Communicator comm)
        requires(N == 1)
        : LeafDofRecord(std::array<std::size_t, 1>{order}, grid, listBoxes, comm, 0) {}

    // One space per operator (orders[k] for operator k), then one map per space.
    LeafDofRecord(std::array<std::size_t, 2> orders, const grid::SurfaceGrid& grid, const ListBoxMap& listBoxes,
                  Communicator comm)
        requires(N == 2)
        : LeafDofRecord(orders, grid, listBoxes, comm, 0) {}

    LeafDofRecord(LeafDofRecord&&) noexcept = default;
    LeafDofRecord& operator=(LeafDofRecord&&) noexcept = default;
    LeafDofRecord(const LeafDofRecord&) = delete;
    LeafDofRecord& operator=(const LeafDofRecord&) = delete;

    static constexpr std::size_t numOperators = N;

    const Space& space(std::size_t k = 0) const { return *spaces_.at(k); }
    const LeafDofs& leafDofs(std::size_t k = 0) const { return maps_.at(k); }

private:
    LeafDofRecord(const std::array<std::size_t, N>& orders, const grid::SurfaceGrid& grid, const ListBoxMap& listBoxes,
                  Communicator comm, int) {
        for (const std::size_t order : orders) spaces_.push_back(std::make_unique<Space>(order, *grid.topology, comm));
        // A map that fails leaves the spaces to the members' destructors.
        maps_.reserve(N);
        for (const auto& space : spaces_) maps_.emplace_back(space->elementDofs, *grid.topology, listBoxes);
    }

    // Declared in this order so that the maps are released first.
    std::vector<std::unique_ptr<Space>> spaces_;
    std::vector<LeafDofs> maps_;
};

using H1LeafDofRecord = LeafDofRecord<fe::Basis<2, 0, 1>>;
using L2LeafDofRecord = LeafDofRecord<fe::Basis<2, 3, 1>>;
using L2PairLeafDofRecord = LeafDofRecord<fe::Basis<2, 3, 1>, 2>;

} // namespace kalvo::bem::fmm
