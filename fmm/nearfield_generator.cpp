/*
 * Refuses a row box unless this process heads the partition's owner list for it; an empty list is
 * refused as well and reported as "no process".
 */
#include "fmm/nearfield_generator.hpp"

#include "foundation/exception.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace kalvo::bem::fmm::detail_ {

void requireOwnedRowBox_(const kalvo::tree::Partition& partition, int rank, std::uint64_t key) {
    const std::vector<int> owners = partition.check(key);
    // Being a later owner in the list is not enough.
    if (!owners.empty() && owners.front() == rank) return;
    const std::string holders = owners.empty() ? std::string("no process") : fmt::format("process {}", fmt::join(owners, " "));
    throw utility::Exception<std::runtime_error>(
        fmt::format("NearfieldGenerator: row box {} belongs to {}, not to this process (rank {})", key, holders, rank));
}

} // namespace kalvo::bem::fmm::detail_
