/*
 * Implements the ID lookups of the sparse vector, whose binary searches rely on the order checked
 * here.
 */
#include "linear_algebra/sparse_vector.hpp"

namespace kalvo::sparse {

void Vector::reserve(std::span<const std::size_t> newIds) {
    if (std::is_sorted(newIds.begin(), newIds.end()) == false) {
        throw utility::Exception<std::runtime_error>("IDs have to be sorted");
    }
    ids.assign(newIds.begin(), newIds.end());
    values.resize(ids.size(), 0.0);
}

double Vector::at(std::size_t id) const {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    // The search yields the first ID not below the one asked: among 2, 5, 9, ID 6 lands on 9.
    if (it == ids.end() || *it != id) {
        throw utility::Exception<std::domain_error>("Vector index cannot be found: " + std::to_string(id));
    }
    return values[static_cast<std::size_t>(it - ids.begin())];
}

} // namespace kalvo::sparse
