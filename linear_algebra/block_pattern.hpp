#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace kalvo::sparse::cbr {

// Which row groups meet which columns: entries in ascending key order, each with
// ascending, duplicate-free row and column IDs.
class BlockPattern {
public:
    struct Entry {
        std::size_t key;
        std::vector<std::size_t> rows;
        std::vector<std::size_t> cols;
    };

    std::vector<Entry> entries;

    // Records that row group `key` meets the given columns. A group's rows are
    // those of its first add; later adds with the same key contribute columns only.
    void add(std::size_t key, std::span<const std::size_t> rows, std::span<const std::size_t> cols);
    // The same operation under the name the near-field code uses.
    void insert(std::size_t key, std::span<const std::size_t> rows, std::span<const std::size_t> cols) {
        add(key, rows, cols);
    }

    std::size_t size() const { return entries.size(); }
    const Entry& operator[](std::size_t k) const { return entries[k]; }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
};

} // namespace kalvo::sparse::cbr
