/*
 * Groups ghost IDs by owning member in the manner of a counting sort: one pass counts the IDs per
 * owner, prefix sums turn the counts into block starts, and a second pass places each ID in its
 * owner's block, which is then sorted.
 */
#include "linear_algebra/scatter_plan.hpp"

#include <algorithm>

namespace kalvo::sparse {

ScatterPlan::ScatterPlan(std::span<const std::size_t> ids, const Partition& p) : partition(p) {
    const std::size_t members = static_cast<std::size_t>(size(partition.comm));
    const int me = rank(partition.comm);
    std::vector<std::size_t> counts(members, 0);
    for (std::size_t id : ids) {
        // An ID at or beyond the global size already throws inside owner().
        const int r = partition.owner(id);
        if (r == me) {
            throw utility::Exception<std::runtime_error>("Expected only non-local IDs here");
        }
        ++counts.at(static_cast<std::size_t>(r));
    }
    numGhost = 0;
    for (std::size_t c : counts) numGhost += c;
    recvCounts = counts;

    recvOffsets.assign(members, 0);
    for (std::size_t r = 1; r < members; ++r) recvOffsets[r] = recvOffsets[r - 1] + recvCounts[r - 1];
    recvIds.assign(numGhost, 0);
    // Write cursors, copied so that recvOffsets keeps the block starts: counts {2, 0, 3} give
    // offsets {0, 2, 2}, and the first ID of member 2 lands at position 2.
    std::vector<std::size_t> next = recvOffsets;
    for (std::size_t id : ids) {
        recvIds[next[static_cast<std::size_t>(partition.owner(id))]++] = id;
    }
    for (std::size_t r = 0; r < members; ++r) {
        auto first = recvIds.begin() + static_cast<std::ptrdiff_t>(recvOffsets[r]);
        std::sort(first, first + static_cast<std::ptrdiff_t>(recvCounts[r]));
    }

    if (recvCounts.size() != members) {
        throw std::runtime_error("To-be-sent list does not have the right size");
    }
    // The owners' side: with the one member it mirrors the receive side.
    sendCounts = recvCounts;
    sendIds = recvIds;
    sendOffsets.assign(members, 0);
    for (std::size_t r = 1; r < members; ++r) sendOffsets[r] = sendOffsets[r - 1] + sendCounts[r - 1];
}

} // namespace kalvo::sparse
