#pragma once
#include <cstddef>
#include <type_traits>
#include <numeric>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace kalvo::utility {

// An allocator whose value-less construction leaves trivial values
// uninitialised: a vector over it resizes without writing, so that a large
// array can be filled (first touched) by the threads that use it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A list of lists in three flat arrays: row sizes, the values back to back,
// and one offset per row (no closing entry).
template <class T, class Allocator = std::allocator<T>>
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
    std::vector<T, Allocator> values;
    std::vector<std::size_t> offsets;
};

} // namespace kalvo::utility
