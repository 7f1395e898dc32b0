#pragma once
#include "foundation/lists.hpp"

#include <cstdint>

namespace kalvo::bem {

// One singular quadrature table of N paired reference points: point rows of 2N
// values (point p at 2p, 2p + 1), the last row the N weights.
struct SingularTable {
    utility::Lists<double> rows;
    std::uint64_t numPoints = 0;
};

} // namespace kalvo::bem
