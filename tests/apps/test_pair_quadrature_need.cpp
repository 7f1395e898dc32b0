// The advice of a system solve that did not converge because the element-pair
// quadrature is too low for the order of the charge density.
#include "apps/selvane/calculation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using selvane::detail_::pairQuadratureNeed;
using selvane::detail_::quadratureShortfall;

// fem.order, then bem.quad.regular, singularXi and singularEta.
struct Quadrature {
    std::uint64_t order, regular, xi, eta;
};

TEST(PairQuadratureNeed, MeasuredOrdersOfTheExampleSphere) {
    struct Case {
        std::uint64_t order, regular, singular;
    };
    // Order 2 converges with 3 and 6, not with 5 and 5; order 3 with 5 and 8,
    // not with 5 and 7; order 4 with 7 and 10, not with 9 and 8 or 7 and 9.
    for (const Case& c : {Case{0, 1, 2}, Case{1, 1, 4}, Case{2, 3, 6}, Case{3, 5, 8}, Case{4, 7, 10}}) {
        EXPECT_EQ(pairQuadratureNeed(c.order).regular, c.regular) << c.order;
        EXPECT_EQ(pairQuadratureNeed(c.order).singular, c.singular) << c.order;
    }
}

TEST(PairQuadratureNeed, ShortfallNamesEveryKeyBelowItsNeed) {
    struct Case {
        Quadrature quadrature;
        std::string advice;
    };
    const std::vector<Case> cases{
        // The example settings suffice up to order 3.
        {Quadrature{0, 5, 8, 8}, ""},
        {Quadrature{3, 5, 8, 8}, ""},
        {Quadrature{4, 7, 10, 12}, ""},
        {Quadrature{4, 5, 8, 8},
         "the element-pair quadrature is too low for esProblem.fem.order 4: raise esProblem.bem.quad.regular from 5 "
         "to 7, esProblem.bem.quad.singularXi from 8 to 10 and esProblem.bem.quad.singularEta from 8 to 10"},
        {Quadrature{3, 5, 7, 8},
         "the element-pair quadrature is too low for esProblem.fem.order 3: raise esProblem.bem.quad.singularXi "
         "from 7 to 8"},
        {Quadrature{2, 2, 6, 5},
         "the element-pair quadrature is too low for esProblem.fem.order 2: raise esProblem.bem.quad.regular from 2 "
         "to 3 and esProblem.bem.quad.singularEta from 5 to 6"},
    };
    for (const Case& c : cases) {
        kalvo::conf::ESProblem settings;
        settings.fem.order = c.quadrature.order;
        settings.bem.quad.regular = c.quadrature.regular;
        settings.bem.quad.singularXi = c.quadrature.xi;
        settings.bem.quad.singularEta = c.quadrature.eta;
        EXPECT_EQ(quadratureShortfall(settings), c.advice) << c.advice;
    }
}

} // namespace
