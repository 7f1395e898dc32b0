/*
 * Puts the caller's two phrases into one fixed clause; scaledAlso follows "units" directly, so it
 * brings its own separator.
 */
#include "foundation/finite_values.hpp"

#include <fmt/format.h>

namespace kalvo::utility {

std::string scaleAdvice(std::string_view coordinates, std::string_view scaledAlso) {
    return fmt::format("values or {} too large or too small for double precision cause this: scale the voltages, "
                       "charges or mesh units{}",
                       coordinates, scaledAlso);
}

} // namespace kalvo::utility
