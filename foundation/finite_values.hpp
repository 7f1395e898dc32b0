#pragma once
// The one check that values are finite. A NaN or an infinity comes from an
// overflow, a lost solve or a damaged file, and would only spread through
// everything computed from it; each caller names its quantity and the
// position of the value in its own words.
#include "foundation/exception.hpp"

#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalvo::utility {

// What to do about a value that overflowed: "values or <coordinates> too
// large or too small for double precision cause this: scale the voltages,
// charges or mesh units<scaledAlso>".
std::string scaleAdvice(std::string_view coordinates = "mesh coordinates", std::string_view scaledAlso = "");

// Throws Exception<std::runtime_error> with the message refusal(value, index)
// for the first of `values` that is NaN or infinite.
template <class Refusal>
void requireFinite(std::span<const double> values, Refusal&& refusal) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) throw Exception<std::runtime_error>(refusal(values[i], i));
}

} // namespace kalvo::utility
