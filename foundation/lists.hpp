#pragma once
#include <cstddef>
#include <numeric>
#include <span>
#include <vector>

namespace kalvo::utility {

// A list of lists in three flat arrays: row sizes, the values back to back,
// and one offset per row (no closing entry).
template <class T>
class Lists {
public:
    Lists() = default;
    explicit Lists(const std::vector<std::size_t>& rowSizes) { resize(rowSizes); }

    std::span<T> row(std::size_t i) { return {values.data() + offsets[i], sizes[i]}; }
    std::span<const T> row(std::size_t i) const { return {values.data() + offsets[i], sizes[i]}; }

    std::size_t numRows() const { return sizes.size(); }

    void clear() {
        sizes.clear();
        values.clear();
        offsets.clear();
    }

    void resize(const std::vector<std::size_t>& rowSizes) {
        sizes = rowSizes;
        offsets.assign(sizes.size(), 0);
        for (std::size_t i = 1; i < sizes.size(); ++i) offsets[i] = offsets[i - 1] + sizes[i - 1];
        values.resize(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    }

    void assign(const std::vector<std::vector<T>>& rows) {
        clear();
        std::vector<std::size_t> rowSizes;
        rowSizes.reserve(rows.size());
        for (const auto& r : rows) rowSizes.push_back(r.size());
        resize(rowSizes);
        std::size_t k = 0;
        for (const auto& r : rows)
            for (const auto& v : r) values[k++] = v;
    }

    std::vector<std::size_t> sizes;
    std::vector<T> values;
    std::vector<std::size_t> offsets;
};

} // namespace kalvo::utility
