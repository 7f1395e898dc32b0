/*
 * Bundles the rule families of lines, surfaces and volumes for one requested order k, which must
 * be at least 1.
 */
#include "quadrature/rule_bundles.hpp"

#include <stdexcept>

#include "quadrature/gauss_rules.hpp"
#include "quadrature/simplex_rules.hpp"

namespace kalvo::quad {

namespace {
// Called from the constructor bodies, so it runs after the member families have been built.
void refuseOrderZero(std::uint64_t k) {
    if (k == 0) throw std::runtime_error("0-th order not allowed");
}
} // namespace

LineRules::LineRules(std::uint64_t k) : gauss(makeGaussRuleSet(k, k)), minOrder(k), maxOrder(k), order(k) {
    refuseOrderZero(k);
}

SurfaceRules::SurfaceRules(std::uint64_t k)
    : triangle(makeTriangleRuleSet(k, k)), square(makeSquareRuleSet(k, k)), minOrder(k), maxOrder(k), order(k) {
    refuseOrderZero(k);
}

// The reference points into this bundle and is valid only as long as it lives; shapes other than 2
// and 3 throw.
const QuadratureRuleSet<2>& SurfaceRules::family(unsigned shape) const {
    if (shape == 2) return triangle;
    if (shape == 3) return square;
    throw std::runtime_error("Reference element is not a surface element");
}

VolumeRules::VolumeRules(std::uint64_t k)
    : tetrahedron(makeTetrahedronRuleSet(k, k)), hexahedron(makeHexahedronRuleSet(k, k)), prism(makePrismRuleSet(k, k)),
      pyramid(makePyramidRuleSet(k, k)), minOrder(k), maxOrder(k), order(k) {
    refuseOrderZero(k);
}

} // namespace kalvo::quad
