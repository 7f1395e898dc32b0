/*
 * Allocates the element blocks of a task from the row and column counts of its operators, and
 * clears them for reuse.
 */
#include "bem/pair_workspace.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kalvo::bem {

namespace {

std::vector<std::size_t> blockSizes(const std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& cols) {
    if (rows.size() != cols.size()) throw std::runtime_error("Sizes must match");
    std::vector<std::size_t> sizes(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // Dividing detects an overflow without causing one, and the test for zero columns keeps
        // the division defined; a 4 x 0 block gets size 0.
        if (cols[j] != 0 && rows[j] > std::numeric_limits<std::size_t>::max() / cols[j])
            throw std::runtime_error("Element block too large");
        sizes[j] = rows[j] * cols[j];
    }
    return sizes;
}

} // namespace

// blocks is declared before secondBlocks, so its sizes can shape the second set. Without that set
// the rows still exist, with length 0.
PairWorkspace::PairWorkspace(const std::vector<std::uint64_t>& rowCounts,
                             const std::vector<std::uint64_t>& columnCounts, bool secondSet)
    : blocks(blockSizes(rowCounts, columnCounts)),
      secondBlocks(secondSet ? blocks.sizes : std::vector<std::size_t>(rowCounts.size(), 0)) {}

void PairWorkspace::zero() {
    std::fill(blocks.values.begin(), blocks.values.end(), 0.0);
    std::fill(secondBlocks.values.begin(), secondBlocks.values.end(), 0.0);
}

} // namespace kalvo::bem
