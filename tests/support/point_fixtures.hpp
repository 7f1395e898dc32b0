#pragma once
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "settings/tree_options.hpp"

namespace kalvo::test {

// n points (x, y, z each) in random directions with radii uniform in [r0, r1].
inline std::vector<double> shellPoints(std::size_t n, double r0, double r1, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> r(r0, r1);
    std::vector<double> xyz;
    for (std::size_t i = 0; i < n; ++i) {
        double d[3] = {g(rng), g(rng), g(rng)};
        const double s = r(rng) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double v : d) xyz.push_back(v * s);
    }
    return xyz;
}

// Tree options with the given leaf size, the rest default.
inline tree::Options leafOptions(std::size_t leafSize) {
    tree::Options o;
    o.leafSize = leafSize;
    return o;
}

} // namespace kalvo::test
