#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kalvo::utility {

// Eight flags in one byte; flag i is bit i, least significant first.
class Bitset {
public:
    Bitset() = default;
    explicit Bitset(std::uint8_t byte) : bits_(byte) {}

    void set(std::size_t i) {
        if (i >= 8) throw std::out_of_range("Bitset::set");
        bits_ = static_cast<std::uint8_t>(bits_ | (1u << i));
    }
    bool test(std::size_t i) const {
        if (i >= 8) throw std::out_of_range("Bitset::test");
        return (bits_ >> i) & 1u;
    }
    std::uint8_t value() const { return bits_; }

private:
    std::uint8_t bits_ = 0;
};

} // namespace kalvo::utility
