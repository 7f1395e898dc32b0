#pragma once
#include "foundation/lists.hpp"

#include <cstdint>
#include <vector>

namespace kalvo::bem {

// The element blocks of one integration task: row j of `blocks` holds the
// element block of operator j as a column-major r_j x c_j matrix. The second
// blocks have the same shape when asked for and are empty otherwise; the NaN
// check reads them too.
class PairWorkspace {
public:
    // Row and column counts per operator; lists of different lengths throw
    // std::runtime_error "Sizes must match".
    PairWorkspace(const std::vector<std::uint64_t>& rowCounts, const std::vector<std::uint64_t>& columnCounts,
                  bool secondSet);

    // Sets every value of both block sets to 0.0.
    void zero();

    utility::Lists<double> blocks;
    utility::Lists<double> secondBlocks;
    // The intermediate product of accumulateBlock (test functions x points),
    // grown to the largest one of the pairs integrated into this workspace.
    // It lives and dies with the workspace: in the near-field generation,
    // with the task scratch that the GalerkinIntegrator keeps until it is
    // destroyed.
    std::vector<double> productScratch;
};

} // namespace kalvo::bem
