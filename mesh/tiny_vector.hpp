#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace kalvo::utility {

// A node set of at most CAPACITY IDs held inline, so lookups by node set
// allocate nothing. Slots beyond the count hold zero.
class TinyVector {
public:
    static constexpr std::size_t CAPACITY = 8;

    TinyVector() = default;
    TinyVector(const std::size_t* values, std::size_t n) {
        if (n > CAPACITY) throw std::runtime_error("TinyVector::CAPACITY exceeded");
        std::copy(values, values + n, values_.begin());
        count_ = n;
    }
    TinyVector(std::initializer_list<std::size_t> values) : TinyVector(values.begin(), values.size()) {}

    void push_back(std::size_t v) {
        if (count_ == CAPACITY) throw std::runtime_error("TinyVector::CAPACITY exceeded");
        values_[count_++] = v;
    }

    // A copy with the IDs in ascending order.
    TinyVector sorted() const {
        // Insertion sort: at most eight IDs.
        TinyVector s = *this;
        for (std::size_t i = 1; i < s.count_; ++i) {
            const std::size_t v = s.values_[i];
            std::size_t j = i;
            for (; j > 0 && s.values_[j - 1] > v; --j) s.values_[j] = s.values_[j - 1];
            s.values_[j] = v;
        }
        return s;
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::size_t* data() const { return values_.data(); }
    const std::size_t* begin() const { return values_.data(); }
    const std::size_t* end() const { return values_.data() + count_; }
    std::size_t operator[](std::size_t i) const { return values_[i]; }

    friend bool operator==(const TinyVector& a, const TinyVector& b) {
        return a.count_ == b.count_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::size_t count_ = 0;
    std::array<std::size_t, CAPACITY> values_{};
};

} // namespace kalvo::utility
