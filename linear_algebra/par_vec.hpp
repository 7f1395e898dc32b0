#pragma once
#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/partition.hpp"
#include "linear_algebra/scatter_plan.hpp"
#include "linear_algebra/sparse_vector.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::sparse {

namespace detail_ {

// Every change of a stored value is one atomic exchange or one compare-and-swap
// addition, so concurrent single-entry updates from pool tasks all count.
inline void atomicSet(double& target, double v) {
    std::atomic_ref<double>(target).exchange(v, std::memory_order_seq_cst);
}

inline void atomicAdd(double& target, double v) {
    std::atomic_ref<double> ref(target);
    double old = ref.load(std::memory_order_seq_cst);
    while (!ref.compare_exchange_weak(old, old + v, std::memory_order_seq_cst)) {
    }
}

inline std::string indexRangeMessage(std::size_t i, std::size_t n) {
    return "Index " + std::to_string(i) + " is out of global range [0," + std::to_string(n) + ") ";
}

} // namespace detail_

// Distributed vector: owned entries in caller-owned storage lent as a column view
// (global index i at local position i - offsets[rank]), ghost entries in a sorted
// sparse vector, and the scattered flag that products and operators drive.
template <class T = double>
class ParVec {
public:
    Partition partition;
    linalg::MatrixView<T, -1, 1, 1> local;
    Vector ghosts;
    bool scattered = false;

    ParVec() = default;
    ParVec(Communicator comm, linalg::MatrixView<T, -1, 1, 1> ownedEntries)
        : partition(comm, ownedEntries.size), local(ownedEntries) {}

    std::size_t globalSize() const { return partition.globalSize(); }
    std::size_t ownedBegin() const { return partition.localBegin(); }
    std::size_t ownedEnd() const { return partition.localEnd(); }
    bool owns(std::size_t i) const { return i >= ownedBegin() && i < ownedEnd(); }

    T getValue(std::size_t i) const {
        const std::size_t n = globalSize();
        if (i >= n) {
            throw std::out_of_range("ParVec index " + std::to_string(i) + " is out of global range [0," +
                                    std::to_string(n) + ") ");
        }
        if (owns(i)) {
            return local.data[i - ownedBegin()];
        }
        try {
            return ghosts.at(i);
        } catch (const std::exception& e) {
            throw std::domain_error(std::string("ParVec remote index out of range: ") + e.what() +
                                    " Scatter the ParVec?");
        }
    }

    void setValue(std::size_t i, T v) {
        checkIndex_(i);
        if (owns(i)) {
            detail_::atomicSet(local.data[i - ownedBegin()], v);
            return;
        }
        ghosts.updateValues(std::span<const std::size_t>(&i, 1), linalg::MatrixView<const double, -1, 1, 1>{&v, 1, 1, 1},
                            detail_::atomicSet);
    }

    void addValue(std::size_t i, T v) {
        checkIndex_(i);
        if (owns(i)) {
            detail_::atomicAdd(local.data[i - ownedBegin()], v);
            return;
        }
        ghosts.updateValues(std::span<const std::size_t>(&i, 1), linalg::MatrixView<const double, -1, 1, 1>{&v, 1, 1, 1},
                            detail_::atomicAdd);
    }

    // Adds the k-th value to the entry of the k-th ID; owned entries and reserved
    // ghost entries alike. Ghost entries are updated first, so a missing ghost ID
    // leaves every owned entry untouched.
    void addValues(std::span<const std::size_t> ids, linalg::MatrixView<const double, -1, 1, 1> values) {
        if (ids.empty()) {
            return;
        }
        const std::size_t begin = ownedBegin();
        const std::size_t end = ownedEnd();
        // All owned (the common case, e.g. every product of a matrix): add pair by
        // pair in the given order without sorting or copying anything.
        const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
        if (*lowest >= begin && *highest < end) {
            if (values.size < ids.size()) {
                throw std::runtime_error("Sizes don't match");
            }
            for (std::size_t k = 0; k < ids.size(); ++k) {
                detail_::atomicAdd(local.data[ids[k] - begin], values.data[k]);
            }
            return;
        }
        std::vector<std::size_t> order(ids.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
        std::vector<std::size_t> sortedIds(ids.size());
        for (std::size_t k = 0; k < order.size(); ++k) sortedIds[k] = ids[order[k]];
        if (values.size != ids.size()) {
            throw std::runtime_error("Sizes don't match");
        }
        std::vector<double> sortedValues(ids.size());
        for (std::size_t k = 0; k < order.size(); ++k) sortedValues[k] = values.data[order[k]];

        const std::size_t lo = static_cast<std::size_t>(std::lower_bound(sortedIds.begin(), sortedIds.end(), begin) -
                                                        sortedIds.begin());
        const std::size_t hi =
            static_cast<std::size_t>(std::lower_bound(sortedIds.begin(), sortedIds.end(), end) - sortedIds.begin());
        if (lo == hi) {
            ghosts.updateValues(sortedIds, {sortedValues.data(), sortedValues.size(), sortedValues.size(), 1},
                                detail_::atomicAdd);
            return;
        }
        std::vector<std::size_t> ghostIds;
        std::vector<double> ghostValues;
        ghostIds.reserve(ids.size() - (hi - lo));
        ghostValues.reserve(ids.size() - (hi - lo));
        for (std::size_t k = 0; k < sortedIds.size(); ++k) {
            if (k < lo || k >= hi) {
                ghostIds.push_back(sortedIds[k]);
                ghostValues.push_back(sortedValues[k]);
            }
        }
        ghosts.updateValues(ghostIds, {ghostValues.data(), ghostValues.size(), ghostValues.size(), 1},
                            detail_::atomicAdd);
        for (std::size_t k = lo; k < hi; ++k) {
            detail_::atomicAdd(local.data[sortedIds[k] - begin], sortedValues[k]);
        }
    }

    // Writes the entry of the k-th ID into out[k].
    void getValues(std::span<const std::size_t> ids, linalg::MatrixView<T, -1, 1, 1> out) const {
        if (out.size != ids.size()) {
            throw utility::Exception<std::runtime_error>("Provided values array has wrong size");
        }
        const std::size_t n = globalSize();
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] >= n) {
                throw utility::Exception<std::runtime_error>(detail_::indexRangeMessage(ids[k], n));
            }
            out.data[k] = owns(ids[k]) ? local.data[ids[k] - ownedBegin()] : ghosts.at(ids[k]);
        }
    }

private:
    void checkIndex_(std::size_t i) const {
        const std::size_t n = globalSize();
        if (i >= n) {
            throw utility::Exception<std::runtime_error>(detail_::indexRangeMessage(i, n));
        }
    }
};

} // namespace kalvo::sparse
