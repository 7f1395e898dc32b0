/*
 * Stores DOF numbers in one flat array and lets the base layout say where each entity's run starts
 * and how long it is. Grid entity numbers are first shifted by firstEntity to local ones. With
 * offsets addressing, the counts must be registered and finalized before runs are written or read;
 * set checks this through ready, while dofs relies on the caller.
 */
#include "finite_elements/dof_container.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kalvo::fe {

DofContainer::DofContainer(bool compressed, std::uint64_t entities, std::uint64_t numTotalDofs, std::uint64_t first)
    : DofDataLayout(entities, numTotalDofs, compressed), dofIds(numTotalDofs, 0), numEntities(entities),
      firstEntity(first) {}

DofContainer::DofContainer(DofContainer&& other) noexcept
    : DofDataLayout(std::move(other)), dofIds(std::exchange(other.dofIds, {})), numEntities(other.numEntities),
      firstEntity(other.firstEntity), maxDofsPerEntity(other.maxDofsPerEntity) {}

DofContainer& DofContainer::operator=(DofContainer&& other) noexcept {
    if (this != &other) {
        DofDataLayout::operator=(std::move(other));
        dofIds = std::exchange(other.dofIds, {});
        numEntities = other.numEntities;
        firstEntity = other.firstEntity;
        maxDofsPerEntity = other.maxDofsPerEntity;
    }
    return *this;
}

DofContainer::~DofContainer() = default;

void DofContainer::set(std::uint64_t e, std::uint64_t n, const std::uint64_t* ids) {
    if (!ready) throw std::runtime_error("DofContainer not finalized or no entities registered");
    // An entity outside the range has no offset to read: the offsets table ends
    // with the closing entry of the last entity.
    const std::uint64_t local = e - firstEntity;
    // Below firstEntity the unsigned difference wraps to a huge number, so e itself is compared
    // first.
    if (e < firstEntity || local > numEntities) throw std::runtime_error("DofContainer too small");
    const std::uint64_t start = offsetOf(local);
    // Written as a subtraction because start + n could wrap. With 10 numbers stored and start 8, n
    // = 3 exceeds the 2 places left and throws.
    if (start > dofIds.size() || n > dofIds.size() - start) throw std::runtime_error("DofContainer too small");
    if (n > 0) std::copy_n(ids, n, dofIds.begin() + static_cast<std::ptrdiff_t>(start));
}

std::span<const std::uint64_t> DofContainer::dofs(std::uint64_t e) const {
    const std::uint64_t local = e - firstEntity;
    if (e < firstEntity || local >= numEntities) throw std::out_of_range("DofContainer::dofs: entity out of range");
    const std::uint64_t n = countOf(local);
    const std::uint64_t start = offsetOf(local);
    if (start > dofIds.size() || n > dofIds.size() - start)
        throw std::out_of_range("DofContainer::dofs: entity out of range");
    return {dofIds.data() + start, n};
}

std::vector<std::uint64_t> DofContainer::uniqueDofs() const {
    // Sorts a copy, since the stored order is what ties numbers to entities. {4, 2, 4} gives {2,
    // 4}; invalidDof, if present, counts as one value and comes last.
    std::vector<std::uint64_t> unique = dofIds;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    return unique;
}

std::uint64_t DofContainer::numUniqueDofs() const { return uniqueDofs().size(); }

} // namespace kalvo::fe
