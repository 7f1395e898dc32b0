/*
 * Builds the offset table of a partition and finds the owner of a global index by binary search in
 * it.
 */
#include "linear_algebra/partition.hpp"

#include "foundation/exception.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>

namespace kalvo::sparse {

Partition::Partition(Communicator communicator, std::size_t localSize)
    : offsets{0, localSize}, comm(communicator) {}

int Partition::owner(std::size_t i) const {
    // The first offset above i ends the owning range; offsets {0, 3, 3, 5} and i = 3 give position
    // 3, so member 2, passing over the empty member 1.
    auto it = std::upper_bound(offsets.begin(), offsets.end(), i);
    if (it != offsets.end()) {
        return static_cast<int>(it - offsets.begin()) - 1;
    }
    std::string list;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        list += k == 0 ? fmt::format("{}", offsets[k]) : fmt::format(", {}", offsets[k]);
    }
    throw utility::Exception<std::logic_error>(fmt::format("Partition: index {} outside partition: [{}]", i, list));
}

} // namespace kalvo::sparse
