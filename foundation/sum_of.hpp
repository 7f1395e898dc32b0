#pragma once
#include <cstdint>

namespace kalvo::utility {

// Sum of a range of unsigned 64-bit values (row sizes, counts).
template <class Range>
std::uint64_t sumOf(const Range& values) {
    std::uint64_t sum = 0;
    for (const auto v : values) sum += static_cast<std::uint64_t>(v);
    return sum;
}

} // namespace kalvo::utility
