#include "bem/assembler.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace kalvo::bem::fmm {

void addElementBlock(DofRun rowRun, DofRun columnRun, std::span<const double> block,
                     linalg::MatrixView<double, -1, -1, 1> target) {
    const std::uint64_t nr = rowRun.count, nc = columnRun.count;
    if (block.size() < nr * nc) throw std::runtime_error("Real block is corrupt");
    // Runs and blocks come from the same leaf maps; a position outside the block
    // would write into foreign memory, so it is refused before anything is added.
    for (std::uint64_t r = 0; r < nr; ++r)
        if (rowRun.positions[r] >= target.rows)
            throw std::out_of_range("Row position " + std::to_string(rowRun.positions[r]) + " outside a block of " +
                                    std::to_string(target.rows) + " rows");
    for (std::uint64_t c = 0; c < nc; ++c)
        if (columnRun.positions[c] >= target.cols)
            throw std::out_of_range("Column position " + std::to_string(columnRun.positions[c]) +
                                    " outside a block of " + std::to_string(target.cols) + " columns");
    for (std::uint64_t c = 0; c < nc; ++c)
        for (std::uint64_t r = 0; r < nr; ++r) {
            std::atomic_ref<double> entry(target.data[target.rows * columnRun.positions[c] + rowRun.positions[r]]);
            const double value = block[r + c * nr];
            double seen = entry.load(std::memory_order_relaxed);
            while (!entry.compare_exchange_weak(seen, seen + value, std::memory_order_relaxed)) {
            }
        }
}

} // namespace kalvo::bem::fmm
