#pragma once
#include "linear_algebra/csr_par_matrix.hpp"

#include <compare>
#include <cstdint>
#include <vector>

namespace kalvo::fe {

// Entries of a matrix gathered before assembly: (row, column) keys sorted by
// row and then by column, each present once, with their values in step.
class TransferRows {
public:
    struct Key {
        std::uint64_t row = 0;
        std::uint64_t col = 0;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // Adds the entry (row, col, value); a key already present takes the new value.
    void insertSorted(std::uint64_t row, std::uint64_t col, double value);

    std::size_t size() const { return keys.size(); }
    // The entries in key order, as the matrix assembly reads them.
    std::vector<sparse::csr::Triplet> triplets() const;

    std::vector<Key> keys;
    std::vector<double> values;
};

} // namespace kalvo::fe
