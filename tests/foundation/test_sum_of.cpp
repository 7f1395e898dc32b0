/*
 * Checks that summing unsigned values gives 0 for an empty range and carries past 32 bits, so
 * 4294967295 + 1 is 2^32.
 */
#include "foundation/sum_of.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

TEST(SumOf, AddsUnsignedValuesOfAnyRange) {
    EXPECT_EQ(kalvo::utility::sumOf(std::vector<std::uint64_t>{}), 0u);
    EXPECT_EQ(kalvo::utility::sumOf(std::vector<std::uint64_t>{3, 0, 4}), 7u);
    const std::array<std::uint64_t, 2> big{std::numeric_limits<std::uint32_t>::max(), 1};
    EXPECT_EQ(kalvo::utility::sumOf(big), std::uint64_t{1} << 32); // no 32-bit wrap
}
