#pragma once
#include <cstdint>
#include <span>

#include "quadrature/quadrature_rule_set.hpp"

namespace kalvo::quad {

// Reference shapes: triangle 0 <= y <= x <= 1; prism {x, y >= 0, x + y <= 1}
// x [0, 1]; tetrahedron x, y, z >= 0, x + y + z <= 1.

// The tabulated families (triangle orders 1 to 19, tetrahedron orders 1 to 15),
// loaded and checked once, on first use; the library also forces that at
// start-up, so a broken table stops the program before main.
const QuadratureRuleSet<2>& triangleFamily();
const QuadratureRuleSet<3>& tetrahedronFamily();

// Load and check the literal tables (what the two families above hold).
QuadratureRuleSet<2> initTriangleRules();
QuadratureRuleSet<3> initTetrahedronRules();

RuleCounts triangleFamilyCounts(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<2> makeTriangleRuleSet(std::uint64_t a, std::uint64_t b);

RuleCounts prismPointCounts(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<3> makePrismRuleSet(std::uint64_t a, std::uint64_t b);

RuleCounts tetrahedronFamilyCounts(std::uint64_t a, std::uint64_t b);
QuadratureRuleSet<3> makeTetrahedronRuleSet(std::uint64_t a, std::uint64_t b);

namespace detail_ {
// Table loaders over a given block of records (four doubles each, laid out by
// the tabulated counts); they throw std::runtime_error on a failed check.
QuadratureRuleSet<2> loadTriangleTable(std::span<const double> records);
QuadratureRuleSet<3> loadTetrahedronTable(std::span<const double> records);
} // namespace detail_

} // namespace kalvo::quad
