/*
 * Sets up the Laplace translations with one degree for all boxes.
 */
#include "fmm/farfield_transfer.hpp"

namespace kalvo::bem::fmm {

// M2L takes no scale: each apply gets the actual displacement, not a level.
FarfieldTransfer<LaplaceFundSol<3>>::FarfieldTransfer(LaplaceFundSol<3> const&, std::uint64_t degree, double scale)
    : m2m_(degree, scale), m2l_(degree), l2l_(degree, scale), degreeRule_([degree](bits::MortonID<unsigned long long>) { return degree; }) {}

} // namespace kalvo::bem::fmm
