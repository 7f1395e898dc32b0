#pragma once
#include "bem/laplace_fund_sol.hpp"
#include "foundation/morton_id.hpp"
#include "fmm/translation.hpp"

#include <cstdint>
#include <functional>

namespace kalvo::bem::fmm {

template <class Kernel>
class FarfieldTransfer;

// The translations of the 3-D Laplace kernel with their rotation tables, and the
// rule that gives the expansion degree of a box from its Morton key.
template <>
class FarfieldTransfer<LaplaceFundSol<3>> {
public:
    using DegreeRule = std::function<std::uint64_t(bits::MortonID<unsigned long long>)>;

    // scale is the edge of the root cell (largest side of the tree's bounding box).
    FarfieldTransfer(LaplaceFundSol<3> const& kernel, std::uint64_t degree, double scale);
    FarfieldTransfer(FarfieldTransfer const&) = delete;
    FarfieldTransfer& operator=(FarfieldTransfer const&) = delete;

    RotationM2M const& m2m() const { return m2m_; }
    RotationM2L const& m2l() const { return m2l_; }
    RotationL2L const& l2l() const { return l2l_; }
    std::uint64_t degree(bits::MortonID<unsigned long long> key) const { return degreeRule_(key); }
    DegreeRule const& degreeRule() const { return degreeRule_; }

private:
    RotationM2M m2m_;
    RotationM2L m2l_;
    RotationL2L l2l_;
    DegreeRule degreeRule_;
};

} // namespace kalvo::bem::fmm
