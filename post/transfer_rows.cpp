/*
 * Keeps two parallel arrays, sorted keys and their values, in step while entries arrive in any
 * order, then joins them into triplets.
 */
#include "post/transfer_rows.hpp"

#include <algorithm>
#include <iterator>

namespace kalvo::fe {

void TransferRows::insertSorted(std::uint64_t row, std::uint64_t col, double value) {
    const Key key{row, col};
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    // Taken before inserting, since that invalidates the iterator; the same index then serves both
    // arrays.
    const auto position = std::distance(keys.begin(), at);
    if (at != keys.end() && *at == key) {
        values[static_cast<std::size_t>(position)] = value;
        return;
    }
    keys.insert(at, key);
    values.insert(values.begin() + position, value);
}

std::vector<sparse::csr::Triplet> TransferRows::triplets() const {
    std::vector<sparse::csr::Triplet> entries;
    entries.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) entries.push_back({keys[k].row, keys[k].col, values[k]});
    return entries;
}

} // namespace kalvo::fe
