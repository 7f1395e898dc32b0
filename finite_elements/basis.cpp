/*
 * Maps a basis kind number, 0 to 5, to its printable name and throws for any other number.
 */
#include "finite_elements/basis.hpp"

#include <stdexcept>

namespace kalvo::fe {

std::string basisKindName(int kind) {
    switch (kind) {
    case 0: return "H1";
    case 1: return "HCurl";
    case 2: return "HDiv";
    case 3: return "L2";
    case 4: return "Lagrange";
    case 5: return "Point";
    default: throw std::runtime_error("Cannot identify basis type");
    }
}

} // namespace kalvo::fe
