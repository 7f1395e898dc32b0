/*
 * Formats an unsigned 64-bit integer as decimal text through std::to_string.
 */
#pragma once
#include <cstdint>
#include <string>

namespace kalvo::utility {

inline std::string toString(std::uint64_t value) { return std::to_string(value); }

} // namespace kalvo::utility
