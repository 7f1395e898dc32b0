#pragma once
#include <cstdint>
#include <vector>

namespace kalvo::fe {

// Local matrices of the surface gradient from the hierarchical H1 space of
// order p into the hierarchical HCurl space of order p, per reference shape:
// column k holds the HCurl coefficients of the reference gradient of H1 shape
// function k. Rows in HCurl DOF order, columns in H1 DOF order, column-major.
struct GradientInterpolationData {
    std::uint64_t quadRows = 0; // 2p(p+1)
    std::uint64_t quadCols = 0; // (p+1)^2
    std::vector<double> quadEntries;
    std::uint64_t triaRows = 0; // p(p+2)
    std::uint64_t triaCols = 0; // 3p + (p-1)(p-2)/2
    std::vector<double> triaEntries;
};

// Order 0 is refused with the order message of the H1 basis.
GradientInterpolationData makeGradientInterpolation(std::uint64_t p);

} // namespace kalvo::fe
