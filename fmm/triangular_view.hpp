#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

namespace kalvo::linalg {

// Degree p whose half triangular storage ((p+1)(p+2)/2 entries, orders m >= 0)
// has s entries; any other size is refused.
std::uint64_t halfStorageDegree(std::size_t s);
// Degree p whose full triangular storage ((p+1)^2 entries, orders -n..n) has s entries.
std::uint64_t fullStorageDegree(std::size_t s);

// Index schemes of a triangular array of degree p:
//   0: rows n = 0..p holding m = 0..n, entry (n, m) at n(n+1)/2 + m;
//   1: lower triangle stored column by column, column k holding rows n = k..p;
//   2: rows n = 0..p holding m = -n..n, entry (n, m) at n^2 + n + m.
template <int Kind>
struct TriangularIndex;

template <>
struct TriangularIndex<0> {
    static constexpr std::size_t entries(std::size_t dim) { return dim * (dim + 1) / 2; }
    static constexpr std::size_t at(std::size_t, std::int64_t n, std::int64_t m) {
        return static_cast<std::size_t>(n * (n + 1) / 2 + m);
    }
};

template <>
struct TriangularIndex<1> {
    static constexpr std::size_t entries(std::size_t dim) { return dim * (dim + 1) / 2; }
    // Column k starts after the dim, dim-1, ..., dim-k+1 entries of the columns before it.
    static constexpr std::size_t at(std::size_t dim, std::int64_t n, std::int64_t k) {
        auto const d = static_cast<std::int64_t>(dim);
        return static_cast<std::size_t>(k * d - k * (k - 1) / 2 + (n - k));
    }
};

template <>
struct TriangularIndex<2> {
    static constexpr std::size_t entries(std::size_t dim) { return dim * dim; }
    static constexpr std::size_t at(std::size_t, std::int64_t n, std::int64_t m) {
        return static_cast<std::size_t>(n * n + n + m);
    }
};

// Non-owning view over a triangular array; dim is the degree plus one.
template <class T, int Kind>
class TriangularView {
public:
    TriangularView() = default;
    TriangularView(T* data, std::size_t dim) : dim_(dim), size_(TriangularIndex<Kind>::entries(dim)), data_(data) {}
    virtual ~TriangularView() = default;
    TriangularView(TriangularView const&) = default;
    TriangularView& operator=(TriangularView const&) = default;

    std::size_t dim() const { return dim_; }
    std::size_t degree() const { return dim_ - 1; }
    std::size_t size() const { return size_; }
    T* data() const { return data_; }

    static std::size_t index(std::size_t dim, std::int64_t n, std::int64_t m) {
        return TriangularIndex<Kind>::at(dim, n, m);
    }
    T& operator()(std::int64_t n, std::int64_t m) const { return data_[index(dim_, n, m)]; }

private:
    std::size_t dim_ = 0;
    std::size_t size_ = 0;
    T* data_ = nullptr;
};

} // namespace kalvo::linalg
