#include "fmm/triangular_view.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kalvo::linalg {

namespace {

// floor(t) when t is an integer to machine precision, else a refusal.
std::uint64_t exactRoot(double t) {
    double const f = std::floor(t);
    if (std::abs(t - f) > std::numeric_limits<double>::epsilon())
        throw std::runtime_error("Cannot convert storage size into degree");
    return static_cast<std::uint64_t>(f);
}

} // namespace

std::uint64_t halfStorageDegree(std::size_t s) {
    // An empty set has no degree; without this the subtraction below would wrap.
    if (s == 0) throw std::runtime_error("Cannot convert storage size into degree");
    return (exactRoot(std::sqrt(8.0 * static_cast<double>(s) + 1.0)) - 3) / 2;
}

std::uint64_t fullStorageDegree(std::size_t s) {
    if (s == 0) throw std::runtime_error("Cannot convert storage size into degree");
    return exactRoot(std::sqrt(static_cast<double>(s))) - 1;
}

} // namespace kalvo::linalg
