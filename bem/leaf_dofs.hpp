#pragma once
#include "bem/list_box_map.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/dof_container.hpp"
#include "mesh/entity.hpp"
#include "mesh/topology.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// The maps between the boxes of the tree and the degrees of freedom of a space:
// the element range of a box, the global DOF numbers of a box's elements, and
// the position of every element's DOFs in its box's own DOF list. They work on
// element index ranges, so any grid whose elements are numbered like the list-box
// map (the surface grid, the post program's point grid) can use them.
namespace kalvo::bem::fmm {

// One DOF run: where an element's DOFs sit in its box's DOF list (or any list
// of positions) and how many there are.
struct DofRun {
    const std::uint64_t* positions = nullptr;
    std::uint64_t count = 0;
};

// Per box of a list-box map, the positions of its elements' DOFs inside the
// box's DOF list, which is the concatenation of its elements' DOFs in element
// order: per box a DOF container with one entity per element (entity index =
// element index - first). Built once, read concurrently afterwards.
class LeafDofs {
public:
    // elementDofs: the element DOF container of the space (element e -> its
    // global DOF numbers); kept by pointer, so it must outlive the map.
    LeafDofs(const fe::DofContainer& elementDofs, const ListBoxMap& boxes);

    // The same, checking that every box lies inside the grid's elements
    // (std::out_of_range "Cannot increment beyond end" otherwise).
    template <class GridT>
    LeafDofs(const fe::DofContainer& elementDofs, const GridT& grid, const ListBoxMap& boxes)
        : LeafDofs(elementDofs, checkedBoxes_(grid.numElements(), boxes)) {}

    // The container of a box; a key not in the map throws std::runtime_error
    // "LeafDofs box <key> not found: " followed by every stored key and a blank.
    const fe::DofContainer& find(std::uint64_t key) const;

    // The run of grid element `element` in the box `key`.
    DofRun run(std::uint64_t key, std::uint64_t element) const;

    const fe::DofContainer* elementDofs;
    std::unordered_map<std::uint64_t, fe::DofContainer> leaves;

private:
    static const ListBoxMap& checkedBoxes_(std::uint64_t numElements, const ListBoxMap& boxes);
};

// The element range of a box, over the list-box map.
struct LeafElements {
    // {first, count} of a box; a missing key throws std::runtime_error
    // "LeafElements box <key> not found: " followed by every stored key and a blank.
    static ListBoxRange find(const ListBoxMap& boxes, std::uint64_t key);

    // The grid's elements first .. first + count - 1 as an iterator range.
    static topo::EntityRange<topo::Grid<2>::ElementIterator> range(const ListBoxMap& boxes, std::uint64_t key,
                                                                   const topo::Grid<2>& grid);
};

namespace detail_ {
[[noreturn]] void refuseShortOutput_(std::size_t size, std::uint64_t needed);
std::uint64_t elementDofCount_(const LeafDofs& dofs, std::uint64_t element);
} // namespace detail_

// Number of DOFs of the elements of a range (of element entities, or a
// ListBoxRange of element indices), from the space's element DOF container.
template <class ElementRange>
std::uint64_t countDofs(const LeafDofs& dofs, const ElementRange& elements) {
    std::uint64_t total = 0;
    for (const topo::Entity<2>& e : elements) total += detail_::elementDofCount_(dofs, e.index());
    return total;
}
std::uint64_t countDofs(const LeafDofs& dofs, const ListBoxRange& elements);

// The global DOF numbers of the range's elements, element after element in range
// order, each in its container order, into `out`; an output shorter than
// countDofs throws std::runtime_error before anything is written.
template <class ElementRange>
void gatherDofs(const LeafDofs& dofs, const ElementRange& elements, std::span<std::uint64_t> out) {
    const std::uint64_t needed = countDofs(dofs, elements);
    if (out.size() < needed) detail_::refuseShortOutput_(out.size(), needed);
    std::size_t k = 0;
    for (const topo::Entity<2>& e : elements) {
        const auto ids = dofs.elementDofs->dofs(e.index());
        std::copy(ids.begin(), ids.end(), out.begin() + static_cast<std::ptrdiff_t>(k));
        k += ids.size();
    }
}
void gatherDofs(const LeafDofs& dofs, const ListBoxRange& elements, std::span<std::uint64_t> out);

// One entry: the larger of the basis' element DOF counts on the triangle and
// the quadrilateral.
template <int K, int C>
std::vector<std::uint64_t> maxElementDofs(const fe::Basis<2, K, C>& basis) {
    return {std::max(basis.numDofs(topo::TRIA), basis.numDofs(topo::QUAD))};
}

// Two entries, one such count per basis of an operator pair.
template <int K0, int C0, int K1, int C1>
std::vector<std::uint64_t> maxDofsPerEntity(const fe::Basis<2, K0, C0>& first, const fe::Basis<2, K1, C1>& second) {
    return {maxElementDofs(first)[0], maxElementDofs(second)[0]};
}

} // namespace kalvo::bem::fmm
