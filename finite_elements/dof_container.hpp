#pragma once
#include "finite_elements/dof_data_layout.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kalvo::fe {

// DOF number of a DOF that another process owns.
inline constexpr std::uint64_t invalidDof = std::numeric_limits<std::uint64_t>::max();

// Global DOF numbers of a contiguous range of grid entities of one kind, one
// run per entity, stored back to back. Grid entity e is local entity
// e - firstEntity of the layout.
class DofContainer : public DofDataLayout {
public:
    DofContainer(bool compressed, std::uint64_t numEntities, std::uint64_t numTotalDofs, std::uint64_t firstEntity);
    DofContainer(DofContainer&& other) noexcept;
    DofContainer& operator=(DofContainer&& other) noexcept;
    ~DofContainer() override;

    // Copies n DOF numbers to the run of grid entity e. Refused before the
    // layout is ready and when the run would not fit; then nothing changes.
    void set(std::uint64_t e, std::uint64_t n, const std::uint64_t* ids);

    // The run of grid entity e; std::out_of_range when it lies outside the array.
    std::span<const std::uint64_t> dofs(std::uint64_t e) const;

    // Distinct DOF numbers, ascending.
    std::vector<std::uint64_t> uniqueDofs() const;
    std::uint64_t numUniqueDofs() const;

    std::vector<std::uint64_t> dofIds;
    std::uint64_t numEntities = 0;
    std::uint64_t firstEntity = 0;
    std::uint64_t maxDofsPerEntity = 0;
};

} // namespace kalvo::fe
