#pragma once
#include <cstdint>

#include "quadrature/quadrature_rule_set.hpp"

namespace kalvo::quad {

// The families of one order for a group of shapes. Each bundle is built for a
// single order (order 0 is refused) and is read-only afterwards.

struct LineRules {
    explicit LineRules(std::uint64_t k);

    QuadratureRuleSet<1> gauss;
    std::uint64_t minOrder;
    std::uint64_t maxOrder;
    std::uint64_t order;
};

struct SurfaceRules {
    explicit SurfaceRules(std::uint64_t k);

    // By reference shape code: 2 triangle, 3 quadrilateral; anything else
    // throws std::runtime_error "Reference element is not a surface element".
    const QuadratureRuleSet<2>& family(unsigned shape) const;
    QuadratureInterface<2> rule(unsigned shape) const { return family(shape).getRule(order); }
    const double* points(unsigned shape) const { return rule(shape).points; }
    const double* weights(unsigned shape) const { return rule(shape).weights; }
    std::uint64_t numPoints(unsigned shape) const { return rule(shape).numPoints; }

    QuadratureRuleSet<2> triangle;
    QuadratureRuleSet<2> square;
    std::uint64_t minOrder;
    std::uint64_t maxOrder;
    std::uint64_t order;
};

struct VolumeRules {
    explicit VolumeRules(std::uint64_t k);

    QuadratureRuleSet<3> tetrahedron;
    QuadratureRuleSet<3> hexahedron;
    QuadratureRuleSet<3> prism;
    QuadratureRuleSet<3> pyramid;
    std::uint64_t minOrder;
    std::uint64_t maxOrder;
    std::uint64_t order;
};

} // namespace kalvo::quad
