/*
 * Numbers the DOFs of each tree box locally and hands out the matching element ranges and global
 * DOF numbers. The constructor walks a box's elements in index order and gives their DOFs
 * consecutive positions. countDofs and gatherDofs walk the same order over the space's own
 * container, so entry p of a box's gathered list is the DOF at position p. Both sides must keep
 * that order.
 */
#include "bem/leaf_dofs.hpp"

#include <stdexcept>

namespace kalvo::bem::fmm {

namespace {

template <class Map>
std::string keyList(const Map& map) {
    std::string keys;
    for (const auto& entry : map) keys += std::to_string(entry.first) + " ";
    return keys;
}

} // namespace

LeafDofs::LeafDofs(const fe::DofContainer& dofs, const ListBoxMap& boxes) : elementDofs(&dofs) {
    for (const auto& [key, box] : boxes) {
        fe::DofContainer leaf(false, box.count, 0, box.first);
        std::vector<std::uint64_t> counts(box.count);
        std::uint64_t total = 0;
        // Counting pass: the container is finalized and dofIds sized from the total before any
        // position is stored. setCount takes the index within the box, while dofs and set take the
        // grid element index.
        for (std::uint64_t i = 0; i < box.count; ++i) {
            counts[i] = dofs.dofs(box.first + i).size();
            leaf.setCount(i, counts[i]);
            leaf.maxDofsPerEntity = std::max(leaf.maxDofsPerEntity, counts[i]);
            total += counts[i];
        }
        leaf.finalize();
        leaf.dofIds.resize(total);
        std::vector<std::uint64_t> positions;
        std::uint64_t running = 0;
        for (std::uint64_t i = 0; i < box.count; ++i) {
            positions.resize(counts[i]);
            // With counts 3 and 4, the first element gets positions 0 to 2 and the second 3 to 6;
            // running ends at 7, the total.
            for (std::uint64_t k = 0; k < counts[i]; ++k) positions[k] = running + k;
            if (counts[i] > 0) leaf.set(box.first + i, counts[i], positions.data());
            running += counts[i];
        }
        if (!leaves.emplace(key, std::move(leaf)).second)
            throw std::logic_error("LeafDofs could not create dof container for leaf " + std::to_string(key));
    }
}

const ListBoxMap& LeafDofs::checkedBoxes_(std::uint64_t numElements, const ListBoxMap& boxes) {
    // Runs while the delegating constructor's argument is made, so a bad box throws before any
    // container is built. Subtracting instead of adding avoids wrap-around: with 10 elements,
    // first 8 and count 3 give 3 > 2 and throw, while first 10 and count 0 pass.
    for (const auto& [key, box] : boxes)
        if (box.first > numElements || box.count > numElements - box.first)
            throw std::out_of_range("Cannot increment beyond end");
    return boxes;
}

const fe::DofContainer& LeafDofs::find(std::uint64_t key) const {
    const auto it = leaves.find(key);
    if (it == leaves.end())
        throw std::runtime_error("LeafDofs box " + std::to_string(key) + " not found: " + keyList(leaves));
    return it->second;
}

// The element is given by its grid index, not its index within the box. The result only points at
// the positions, so it must not outlive the map.
DofRun LeafDofs::run(std::uint64_t key, std::uint64_t element) const {
    const auto ids = find(key).dofs(element);
    return {ids.data(), ids.size()};
}

ListBoxRange LeafElements::find(const ListBoxMap& boxes, std::uint64_t key) {
    const auto it = boxes.find(key);
    if (it == boxes.end())
        throw std::runtime_error("LeafElements box " + std::to_string(key) + " not found: " + keyList(boxes));
    return it->second;
}

topo::EntityRange<topo::Grid<2>::ElementIterator> LeafElements::range(const ListBoxMap& boxes, std::uint64_t key,
                                                                      const topo::Grid<2>& grid) {
    const ListBoxRange box = find(boxes, key);
    auto begin = grid.elements().begin();
    begin += static_cast<std::ptrdiff_t>(box.first);
    // The end is stepped from the moved begin, so a count of 0 gives an empty range.
    auto end = begin;
    end += static_cast<std::ptrdiff_t>(box.count);
    return {begin, end};
}

namespace detail_ {

void refuseShortOutput_(std::size_t size, std::uint64_t needed) {
    throw std::runtime_error("gatherDofs: the output holds " + std::to_string(size) + " entries, the elements have " +
                             std::to_string(needed) + " DOFs");
}

std::uint64_t elementDofCount_(const LeafDofs& dofs, std::uint64_t element) {
    return dofs.elementDofs->dofs(element).size();
}

} // namespace detail_

std::uint64_t countDofs(const LeafDofs& dofs, const ListBoxRange& elements) {
    std::uint64_t total = 0;
    for (std::uint64_t e = elements.first; e < elements.first + elements.count; ++e)
        total += detail_::elementDofCount_(dofs, e);
    return total;
}

void gatherDofs(const LeafDofs& dofs, const ListBoxRange& elements, std::span<std::uint64_t> out) {
    const std::uint64_t needed = countDofs(dofs, elements);
    if (out.size() < needed) detail_::refuseShortOutput_(out.size(), needed);
    std::size_t k = 0;
    for (std::uint64_t e = elements.first; e < elements.first + elements.count; ++e) {
        const auto ids = dofs.elementDofs->dofs(e);
        std::copy(ids.begin(), ids.end(), out.begin() + static_cast<std::ptrdiff_t>(k));
        k += ids.size();
    }
}

} // namespace kalvo::bem::fmm
