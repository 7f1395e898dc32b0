#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

namespace kalvo::test {

// |a - reference| / |reference| in the Euclidean norm.
inline double relativeError(const std::vector<double>& a, const std::vector<double>& reference) {
    double d = 0.0, r = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d += (a[i] - reference[i]) * (a[i] - reference[i]);
        r += reference[i] * reference[i];
    }
    return std::sqrt(d / r);
}

} // namespace kalvo::test
