#pragma once
#include "foundation/exception.hpp"
#include "linear_algebra/partition.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

namespace kalvo::sparse {

// Per owning member, the ghost IDs a member works with over a partition, and the
// owners' view of the same lists. With the one member only an empty ID list is
// accepted, and scatter/gather move no values: they only drive the scattered flag.
class ScatterPlan {
public:
    Partition partition;
    std::vector<std::size_t> recvCounts;
    std::vector<std::size_t> recvIds;
    std::vector<std::size_t> recvOffsets;
    std::size_t numGhost = 0;
    std::vector<std::size_t> sendCounts;
    std::vector<std::size_t> sendIds;
    std::vector<std::size_t> sendOffsets;

    ScatterPlan() = default;
    ScatterPlan(std::span<const std::size_t> ids, const Partition& p);

    // Owners' values to the ghost copies; refuses a vector that is already scattered.
    template <class Vec>
    void scatter(Vec& v) const {
        if (v.scattered) {
            throw utility::Exception<std::runtime_error>("ParVec is already scattered");
        }
        v.scattered = true;
    }

    // Ghost contributions back to their owners; the flag stays set.
    template <class Vec>
    void gather(Vec& v) const {
        if (!v.scattered) {
            throw utility::Exception<std::runtime_error>("ParVec has not been scattered");
        }
    }
};

template <class Vec>
void scatter(const ScatterPlan& plan, Vec& v) { plan.scatter(v); }
template <class Vec>
void gather(const ScatterPlan& plan, Vec& v) { plan.gather(v); }

} // namespace kalvo::sparse
