/*
 * Keeps finished leaf operators under their leaf or (leaf, box) key, tracks the largest column
 * count, and tests entries for NaN and infinity. The inserts do not test entries themselves, so
 * fillLeafOperatorTables calls requireFiniteOperator before it moves each operator in.
 */
#include "fmm/leaf_operator.hpp"

#include <algorithm>

namespace kalvo::bem::fmm {

void LeafOperatorTables::insertRegular(std::uint64_t leaf, LeafOperator op) {
    const auto [it, inserted] = regular_.try_emplace(leaf, std::move(op));
    if (!inserted) throw utility::Exception<std::runtime_error>("Failed to insert regular operator");
    maxColumns_ = std::max(maxColumns_, it->second.cols);
}

void LeafOperatorTables::insertSingular(std::uint64_t leaf, std::uint64_t box, LeafOperator op, bool keepExisting) {
    const auto [it, inserted] = singular_.try_emplace({leaf, box}, std::move(op));
    if (!inserted && !keepExisting) throw utility::Exception<std::runtime_error>("Failed to insert singular operator");
    // When the pair exists and is kept, it->second is the first operator, so the dropped one's
    // columns do not count.
    maxColumns_ = std::max(maxColumns_, it->second.cols);
}

void requireFiniteOperator(const LeafOperator& op, std::uint64_t leaf, std::uint64_t centreBox) {
    const bool finite = std::all_of(op.matrix.begin(), op.matrix.end(), [](const std::complex<double>& v) {
        return std::isfinite(v.real()) && std::isfinite(v.imag());
    });
    if (finite) return;
    std::string what = "Leaf operator of leaf " + std::to_string(leaf);
    // Regular operators pass the leaf as centreBox, so only singular ones name a second box.
    if (centreBox != leaf) what += " about the centre of box " + std::to_string(centreBox);
    what += " is not finite: a point of the leaf lies at or next to the expansion centre";
    throw utility::Exception<std::runtime_error>(what);
}

} // namespace kalvo::bem::fmm
