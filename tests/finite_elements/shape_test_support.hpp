#pragma once
#include "finite_elements/hierarchical_basis.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// Helpers shared by the shape-function tests: point lists, whole-element
// evaluation into vectors and fourth-order central differences.
namespace shape_test {

using kalvo::sfun::Points;

inline Points span(const std::vector<double>& p) { return {p.data(), p.size()}; }

inline kalvo::sfun::Output view(std::vector<double>& v) { return {v.data(), v.size(), v.size(), 1}; }

// Points strictly inside the reference triangle (0 < y < x < 1) or square.
inline std::vector<double> randomInteriorPoints(std::uint8_t rt, std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.03, 0.97);
    std::vector<double> pts;
    while (pts.size() < 2 * count) {
        double x = u(gen);
        double y = u(gen);
        if (rt == kalvo::sfun::TRIA) {
            if (y > x) std::swap(x, y);
            if (x - y < 0.02) continue;
        }
        pts.push_back(x);
        pts.push_back(y);
    }
    return pts;
}

// Points (1 - t) a + t b on the segment from a to b for the given parameters.
inline std::vector<double> segmentPoints(std::array<double, 2> a, std::array<double, 2> b, const std::vector<double>& t) {
    std::vector<double> pts;
    for (double s : t) {
        pts.push_back((1 - s) * a[0] + s * b[0]);
        pts.push_back((1 - s) * a[1] + s * b[1]);
    }
    return pts;
}

// Values of all functions of a basis: blocks = 1 (scalar) or 2 (vector).
template <class Basis>
std::vector<double> evalValues(const Basis& b, const std::vector<double>& pts, std::size_t blocks) {
    std::vector<double> out(blocks * b.numFunctions() * (pts.size() / 2));
    b.values(span(pts), view(out));
    return out;
}

template <class Basis>
std::vector<double> evalDerivatives(const Basis& b, const std::vector<double>& pts, std::size_t blocks) {
    std::vector<double> out(blocks * b.numFunctions() * (pts.size() / 2));
    b.derivatives(span(pts), view(out));
    return out;
}

// d/dx and d/dy of every entry of the value output, by the fourth-order central
// difference with step h (exact up to rounding for degree <= 4; for the
// degree <= 7 polynomials here the truncation error stays below 1e-8).
template <class Basis>
std::array<std::vector<double>, 2> finiteDifferences(const Basis& b, const std::vector<double>& pts,
                                                     std::size_t blocks, double h = 1e-3) {
    std::array<std::vector<double>, 2> result;
    const std::array<double, 4> shift{2 * h, h, -h, -2 * h};
    const std::array<double, 4> weight{-1.0, 8.0, -8.0, 1.0};
    for (std::size_t d = 0; d < 2; ++d) {
        std::vector<double> acc(blocks * b.numFunctions() * (pts.size() / 2), 0.0);
        for (std::size_t s = 0; s < 4; ++s) {
            std::vector<double> moved = pts;
            for (std::size_t k = d; k < moved.size(); k += 2) moved[k] += shift[s];
            const auto v = evalValues(b, moved, blocks);
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight[s] * v[i];
        }
        for (double& a : acc) a /= 12 * h;
        result[d] = std::move(acc);
    }
    return result;
}

} // namespace shape_test
