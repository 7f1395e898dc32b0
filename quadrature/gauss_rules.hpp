#pragma once
#include <cstdint>

#include "quadrature/quadrature_rule_set.hpp"

namespace kalvo::quad {

// The n-point Gauss-Legendre rule on [a, b], points ascending, into x and w
// (n doubles each). Throws std::runtime_error when Newton's iteration for a
// root does not settle.
void gaussLegendre(double a, double b, std::uint64_t n, double* x, double* w);

// Gauss rules for the orders [a, b]: n = floor(a/2) + 1 ... floor(b/2) + 1
// points, order 2n - 1 each.
RuleCounts gaussPointCounts(std::uint64_t a, std::uint64_t b);

// Families for the orders [a, b]: line [0, 1], square [0, 1]^2, hexahedron
// [0, 1]^3 and the pyramid over [0, 1]^2 with apex (0, 0, 1).
QuadratureRuleSet<1> makeGaussRuleSet(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<2> makeSquareRuleSet(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<3> makeHexahedronRuleSet(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<3> makePyramidRuleSet(std::uint64_t a, std::uint64_t b);

namespace detail_ {
// Newton's iteration for root i (counted from the largest) of the Legendre
// polynomial of degree n; gives the root and P_n' there. At most maxIterations
// steps, then std::runtime_error.
void legendreRoot(std::uint64_t n, std::uint64_t i, unsigned maxIterations, double& root, double& derivative);
} // namespace detail_

} // namespace kalvo::quad
