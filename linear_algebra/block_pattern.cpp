/*
 * Keeps the pattern's entries sorted by key on every add, which the binary search relies on.
 */
#include "linear_algebra/block_pattern.hpp"

#include <algorithm>

namespace kalvo::sparse::cbr {

namespace {

std::vector<std::size_t> sortedUnique(std::vector<std::size_t> ids) {
    std::sort(ids.begin(), ids.end());
    // std::unique drops only adjacent repeats, hence the sort first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

void BlockPattern::add(std::size_t key, std::span<const std::size_t> rows, std::span<const std::size_t> cols) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::size_t k) { return e.key < k; });
    if (it == entries.end() || it->key != key) {
        // Key 5 added to keys 3 and 8 lands between them.
        entries.insert(it, Entry{key, sortedUnique({rows.begin(), rows.end()}), sortedUnique({cols.begin(), cols.end()})});
        return;
    }
    it->cols.insert(it->cols.end(), cols.begin(), cols.end());
    // Stored 2, 7 with added 7, 4 becomes 2, 4, 7.
    it->cols = sortedUnique(std::move(it->cols));
}

} // namespace kalvo::sparse::cbr
