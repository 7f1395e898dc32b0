/*
 * Inverts an element-wise DOF table into per-DOF element lists and uses them to count the distinct
 * columns of each matrix row. SupportLists sizes its lists in a first pass over the elements and
 * fills them in a second one. The SparsityPattern constructor builds such lists for the row DOFs,
 * then goes from a row to its elements, on to the related elements and to their column DOFs, drops
 * repeats and splits the rest by the owned column range. Rows outside the owned range are counted
 * the same way, in the order of the non-owned IDs.
 */
#include "finite_elements/sparsity_pattern.hpp"

#include "foundation/exception.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace kalvo::fe {

namespace {

using RuntimeError = utility::Exception<std::runtime_error>;

// Marks a list slot that has not been written yet; no element index may take this value.
constexpr std::uint64_t unfilled = std::numeric_limits<std::uint64_t>::max();

// Sorts every list and refuses one that still holds an unfilled slot. The
// unfilled value sorts last, so the first such slot is found by a lower-bound
// search; any position counts, also 0 (a list that was never filled at all).
void sortAndCheck(utility::Lists<std::uint64_t>& lists, const char* which,
                  const std::function<std::uint64_t(std::size_t)>& dofOf) {
    for (std::size_t r = 0; r < lists.numRows(); ++r) {
        auto row = lists.row(r);
        std::sort(row.begin(), row.end());
        const auto it = std::lower_bound(row.begin(), row.end(), unfilled);
        if (it != row.end()) {
            const auto position = static_cast<std::size_t>(it - row.begin());
            throw RuntimeError(fmt::format("Support list of {} DoFs holds an invalid index for DoF {}: owned_[{}][{}] = {}",
                                           which, dofOf(r), r, position, *it));
        }
    }
}

} // namespace

// Both passes must get the same answers from the predicate, since the first fixes the length of
// every list and the second has to fill it exactly. nonOwnedIds_ keeps the order of uniqueDofs(),
// which must be ascending for the binary searches here and in get(). A DOF without an accepted
// element gets an empty list.
SupportLists::SupportLists(const DofContainer& elementDofs, const sparse::Partition& partition,
                           const std::function<bool(std::uint64_t)>& predicate)
    : partition_(partition) {
    const std::uint64_t b = partition_.offsets.at(0);
    const std::uint64_t e = partition_.offsets.at(1);

    for (const std::uint64_t d : elementDofs.uniqueDofs())
        if (d < b || d >= e) nonOwnedIds_.push_back(d);

    // With the owned range [10, 14) and non-owned IDs {3, 20}, DOF 12 maps to owned slot 2 and DOF
    // 20 to non-owned slot 1. The search result is not compared with d, so d must be one of the
    // container's own DOFs.
    const auto slotOf = [&](std::uint64_t d) -> std::pair<bool, std::size_t> {
        if (d >= b && d < e) return {true, d - b};
        const auto it = std::lower_bound(nonOwnedIds_.begin(), nonOwnedIds_.end(), d);
        return {false, static_cast<std::size_t>(it - nonOwnedIds_.begin())};
    };

    std::vector<std::size_t> ownedCounts(e - b, 0);
    std::vector<std::size_t> nonOwnedCounts(nonOwnedIds_.size(), 0);
    for (std::uint64_t j = 0; j < elementDofs.numEntities; ++j) {
        if (!predicate(j)) continue;
        for (const std::uint64_t d : elementDofs.dofs(j)) {
            const auto [owned, slot] = slotOf(d);
            ++(owned ? ownedCounts : nonOwnedCounts)[slot];
        }
    }

    owned_ = utility::Lists<std::uint64_t>(ownedCounts);
    nonOwned_ = utility::Lists<std::uint64_t>(nonOwnedCounts);
    std::fill(owned_.values.begin(), owned_.values.end(), unfilled);
    std::fill(nonOwned_.values.begin(), nonOwned_.values.end(), unfilled);

    for (std::uint64_t j = 0; j < elementDofs.numEntities; ++j) {
        if (!predicate(j)) continue;
        for (const std::uint64_t d : elementDofs.dofs(j)) {
            const auto [owned, slot] = slotOf(d);
            auto row = (owned ? owned_ : nonOwned_).row(slot);
            // Elements come in ascending order, so a list fills from the front. A DOF that occurs
            // twice in one element's run was counted twice and stores that element twice.
            const auto free = std::find(row.begin(), row.end(), unfilled);
            if (free == row.end()) throw RuntimeError("List for element already full");
            *free = j;
        }
    }

    sortAndCheck(owned_, "owned", [b](std::size_t r) { return b + r; });
    sortAndCheck(nonOwned_, "nonOwned", [this](std::size_t r) { return nonOwnedIds_[r]; });
}

std::vector<std::uint64_t> SupportLists::get(std::uint64_t d) const {
    const std::uint64_t b = partition_.offsets.at(0);
    const std::uint64_t e = partition_.offsets.at(1);
    if (d >= b && d < e) {
        const auto row = owned_.row(d - b);
        return {row.begin(), row.end()};
    }
    const auto it = std::lower_bound(nonOwnedIds_.begin(), nonOwnedIds_.end(), d);
    // The search lands on the first ID not below d: 7 in {3, 20} finds 20, and only the comparison
    // refuses it.
    if (it == nonOwnedIds_.end() || *it != d) throw RuntimeError("Failed to find non-owned ID: " + std::to_string(d));
    const auto row = nonOwned_.row(static_cast<std::size_t>(it - nonOwnedIds_.begin()));
    return {row.begin(), row.end()};
}

template <std::size_t Dim>
SparsityPattern::SparsityPattern(const topo::Grid<Dim>& grid, const DofContainer& rowDofs,
                                 const DofContainer& colDofs, const sparse::Partition& rowPartition,
                                 const sparse::Partition& colPartition, const Relation& relation) {
    rowBegin = rowPartition.offsets.at(0);
    rowEnd = rowPartition.offsets.at(1);
    colBegin = colPartition.offsets.at(0);
    colEnd = colPartition.offsets.at(1);

    // Without an ownership record every element counts; with one, an element adds to the rows on
    // its owner rank alone.
    const auto ownedElement = [&grid](std::uint64_t j) {
        if (!grid.ownership) return true;
        return grid.owner(0, j) == static_cast<std::size_t>(rank(grid.ownership->comm));
    };
    const SupportLists support(rowDofs, rowPartition, ownedElement);
    nonOwnedRows = support.nonOwnedIds_;

    std::set<std::uint64_t> nonLocal;
    std::vector<std::uint64_t> columns;
    // If r lies in two elements with column runs {0, 1, 2} and {1, 2, 7} and the columns [0, 4)
    // are owned, the merged list {0, 1, 2, 7} gives local = 3 and other = 1. Related elements are
    // not filtered by ownership, so colDofs must cover whatever the relation returns.
    const auto countRow = [&](std::uint64_t r, std::uint64_t& local, std::uint64_t& other) {
        columns.clear();
        columns.reserve(colDofs.maxDofsPerEntity);
        for (const std::uint64_t s : support.get(r))
            for (const std::uint64_t m : relation(s)) {
                const auto run = colDofs.dofs(m);
                columns.insert(columns.end(), run.begin(), run.end());
            }
        // std::unique drops only neighbouring repeats, so the sort has to come first.
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        local = 0;
        other = 0;
        for (const std::uint64_t c : columns) {
            if (c >= colBegin && c < colEnd) {
                ++local;
            } else {
                ++other;
                nonLocal.insert(c);
            }
        }
    };

    ownedLocalCounts.assign(rowEnd - rowBegin, 0);
    ownedNonLocalCounts.assign(rowEnd - rowBegin, 0);
    for (std::uint64_t r = rowBegin; r < rowEnd; ++r)
        countRow(r, ownedLocalCounts[r - rowBegin], ownedNonLocalCounts[r - rowBegin]);

    nonOwnedLocalCounts.assign(nonOwnedRows.size(), unfilled);
    nonOwnedNonLocalCounts.assign(nonOwnedRows.size(), unfilled);
    for (std::size_t k = 0; k < nonOwnedRows.size(); ++k)
        countRow(nonOwnedRows[k], nonOwnedLocalCounts[k], nonOwnedNonLocalCounts[k]);

    // The set has gathered the outside columns of owned and non-owned rows alike, each once and in
    // ascending order.
    nonLocalCols.assign(nonLocal.begin(), nonLocal.end());
}

template <std::size_t Dim>
SparsityPattern::SparsityPattern(const topo::Grid<Dim>& grid, const DofContainer& rowDofs,
                                 const DofContainer& colDofs, const sparse::Partition& rowPartition,
                                 const sparse::Partition& colPartition)
    : SparsityPattern(grid, rowDofs, colDofs, rowPartition, colPartition,
                      [](std::uint64_t e) { return std::vector<std::uint64_t>{e}; }) {}

// The template bodies live in this source file, so another grid dimension needs its own
// instantiation here.
template SparsityPattern::SparsityPattern(const topo::Grid<2>&, const DofContainer&, const DofContainer&,
                                          const sparse::Partition&, const sparse::Partition&, const Relation&);
template SparsityPattern::SparsityPattern(const topo::Grid<2>&, const DofContainer&, const DofContainer&,
                                          const sparse::Partition&, const sparse::Partition&);

} // namespace kalvo::fe
