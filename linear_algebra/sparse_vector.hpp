#pragma once
#include "foundation/exception.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::sparse {

// Sorted sparse vector of doubles: the ghost entries of a distributed vector.
// `ids` ascending (equal neighbours allowed), one value per ID.
class Vector {
public:
    std::vector<std::size_t> ids;
    std::vector<double> values;

    // Replaces the ID list; values that existed keep their positions, new ones are 0.
    void reserve(std::span<const std::size_t> newIds);

    // Applies op(stored value&, given value) to the stored entry of every given ID.
    // The given IDs must be ascending: the search never moves back.
    template <class Op>
    void updateValues(std::span<const std::size_t> givenIds, linalg::MatrixView<const double, -1, 1, 1> given,
                      Op&& op) {
        if (givenIds.size() > values.size()) {
            throw utility::Exception<std::runtime_error>(
                "Attempting to add too many new values to sparse vector - capacity exceeded: " +
                std::to_string(givenIds.size()) + ">" + std::to_string(values.size()));
        }
        auto cursor = ids.begin();
        for (std::size_t k = 0; k < givenIds.size(); ++k) {
            cursor = std::lower_bound(cursor, ids.end(), givenIds[k]);
            if (cursor == ids.end() || *cursor != givenIds[k]) {
                throw utility::Exception<std::runtime_error>("Failed to find Index " + std::to_string(givenIds[k]) +
                                                             " in sparse::Vector, did you call reserve() correctly? ");
            }
            op(values[static_cast<std::size_t>(cursor - ids.begin())], given.data[k]);
        }
    }

    // Value stored for an ID; kalvo::utility::Exception<std::domain_error> when absent.
    double at(std::size_t id) const;

    void setZero() { std::fill(values.begin(), values.end(), 0.0); }

    std::size_t size() const { return ids.size(); }
};

} // namespace kalvo::sparse
