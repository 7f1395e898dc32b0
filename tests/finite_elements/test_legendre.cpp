/*
 * Checks the Legendre, Jacobi, integrated Legendre and scaled integrated Legendre evaluators,
 * which return values and, except for Jacobi, derivatives as well. Expected results come from
 * three sources: closed forms for low orders, identities that link the families to each other, and
 * a finite difference helper for derivatives that have no formula here. Exact comparisons are kept
 * for cases where both sides must follow the same arithmetic; elsewhere the tolerance usually
 * grows with the size of the result.
 */
#include "finite_elements/legendre.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvo::math::IntegratedLegendreP;
using kalvo::math::JacobiP;
using kalvo::math::LegendreP;
using kalvo::math::ScaledIntegratedLegendreP;

// Sample arguments inside and outside [-1, 1].
const std::vector<double> kArgs = {-1.3, -1.0, -0.77, -0.5, -0.123, 0.0, 0.31, 0.5, 0.9, 1.0, 1.7};

// Fourth-order central difference: exact for polynomials of degree <= 4; for the
// degrees used here (<= 12, |x| <= 1.4) truncation and rounding stay below 1e-10.
double derivative(const std::function<double(double)>& f, double x, double h = 2e-4) {
    // For f(x) = x the sum is -4h + 16h = 12h, so the quotient is 1, as it should be.
    return (-f(x + 2 * h) + 8 * f(x + h) - 8 * f(x - h) + f(x - 2 * h)) / (12 * h);
}

// Multiplies before dividing, so each intermediate result is itself a binomial coefficient and
// thus whole: for (5, 2) the steps are 4 and then 4 * 5 / 2 = 10. k must not exceed n, since n - k
// is unsigned.
double binomial(unsigned n, unsigned k) {
    double r = 1.0;
    for (unsigned i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Closed forms of P_0 .. P_6 and their derivatives.
double legendreClosed(unsigned n, double x) {
    const double x2 = x * x;
    switch (n) {
    case 0: return 1;
    case 1: return x;
    case 2: return (3 * x2 - 1) / 2;
    case 3: return (5 * x2 - 3) * x / 2;
    case 4: return (35 * x2 * x2 - 30 * x2 + 3) / 8;
    case 5: return (63 * x2 * x2 - 70 * x2 + 15) * x / 8;
    // Catches n = 6 and anything larger, so callers have to stay at or below 6.
    default: return (231 * x2 * x2 * x2 - 315 * x2 * x2 + 105 * x2 - 5) / 16;
    }
}
double legendreClosedDerivative(unsigned n, double x) {
    const double x2 = x * x;
    // The cases are the term-by-term derivatives of the closed forms above and share their limit
    // of n = 6.
    switch (n) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3 * x;
    case 3: return (15 * x2 - 3) / 2;
    case 4: return (140 * x2 - 60) * x / 8;
    case 5: return (315 * x2 * x2 - 210 * x2 + 15) / 8;
    default: return (1386 * x2 * x2 - 1260 * x2 + 210) * x / 16;
    }
}

TEST(LegendreP, MatchesClosedFormsWithDerivatives) {
    for (unsigned n = 0; n <= 6; ++n)
        for (double x : kArgs) {
            const auto [p, dp] = LegendreP{}(n, x);
            // The tolerance is absolute near zero and relative for large values, which the
            // arguments outside [-1, 1] produce.
            EXPECT_NEAR(p, legendreClosed(n, x), 1e-13 * (1 + std::abs(p))) << "n=" << n << " x=" << x;
            EXPECT_NEAR(dp, legendreClosedDerivative(n, x), 1e-12 * (1 + std::abs(dp))) << "n=" << n << " x=" << x;
        }
}

TEST(LegendreP, LowOrdersAreExact) {
    for (double x : kArgs) {
        EXPECT_EQ(LegendreP{}(0, x), std::make_pair(1.0, 0.0));
        EXPECT_EQ(LegendreP{}(1, x), std::make_pair(x, 1.0));
        // Exact equality depends on the order of operations, so the product with 0.5 is written
        // out instead of a division by 2.
        EXPECT_EQ(LegendreP{}(2, x), std::make_pair((3 * x * x - 1) * 0.5, 3 * x));
    }
}

TEST(LegendreP, EndpointValuesAtHighOrder) {
    // P_n(1) = 1, P_n(-1) = (-1)^n, P_n'(1) = n(n+1)/2.
    for (unsigned n = 0; n <= 30; ++n) {
        const auto [p1, dp1] = LegendreP{}(n, 1.0);
        const auto [pm1, dpm1] = LegendreP{}(n, -1.0);
        EXPECT_NEAR(p1, 1.0, 1e-13);
        EXPECT_NEAR(pm1, n % 2 ? -1.0 : 1.0, 1e-13);
        // The tolerance grows with n^2 like the derivative itself, which reaches 465 at n = 30. At
        // n = 0 it is zero, so the derivative must be exactly 0.
        EXPECT_NEAR(dp1, n * (n + 1) / 2.0, 1e-11 * n * n);
    }
}

TEST(JacobiP, LowOrders) {
    for (unsigned a : {0u, 1u, 2u, 5u})
        for (unsigned b : {0u, 1u, 2u, 3u})
            for (double x : kArgs) {
                EXPECT_EQ(JacobiP{}(0, a, b, x), 1.0);
                // With a = b = 0 this reduces to 1 + (x - 1) = x, the Legendre polynomial of
                // degree 1.
                EXPECT_DOUBLE_EQ(JacobiP{}(1, a, b, x), (a + 1) + (a + b + 2) * (x - 1) / 2);
            }
}

TEST(JacobiP, WithZeroParametersIsLegendre) {
    for (unsigned n = 0; n <= 12; ++n)
        for (double x : kArgs) {
            // Takes just the value, because JacobiP returns no derivative to compare with.
            const double p = LegendreP{}(n, x).first;
            EXPECT_NEAR(JacobiP{}(n, 0, 0, x), p, 1e-13 * (1 + std::abs(p))) << n << " " << x;
        }
}

TEST(JacobiP, KnownValues) {
    // P_2^(1,1) = (15x^2 - 3)/4, P_1^(2,2) = 3x, P_2^(1,0) = (5x^2 + 2x - 1)/2 from the
    // explicit sum, and P_{n-1}^(1,1) = 2/(n+1) P_n'.
    for (double x : kArgs) {
        EXPECT_NEAR(JacobiP{}(2, 1, 1, x), (15 * x * x - 3) / 4, 1e-13 * (1 + x * x));
        EXPECT_NEAR(JacobiP{}(1, 2, 2, x), 3 * x, 1e-14);
        EXPECT_NEAR(JacobiP{}(2, 1, 0, x), (5 * x * x + 2 * x - 1) / 2, 1e-13 * (1 + x * x));
        for (unsigned n = 1; n <= 6; ++n)
            EXPECT_NEAR(JacobiP{}(n - 1, 1, 1, x), 2.0 / (n + 1) * legendreClosedDerivative(n, x),
                        1e-12 * (1 + std::abs(JacobiP{}(n - 1, 1, 1, x))));
    }
}

TEST(JacobiP, EndpointsAndSymmetry) {
    for (unsigned a = 0; a <= 3; ++a)
        for (unsigned b = 0; b <= 3; ++b)
            for (unsigned n = 0; n <= 10; ++n) {
                // At x = 1 the value is binomial(n + a, n), independent of b; for n = 3 and a = 2
                // it is 10. The tolerance is purely relative because this number is never zero.
                EXPECT_NEAR(JacobiP{}(n, a, b, 1.0), binomial(n + a, n), 1e-12 * binomial(n + a, n));
                // P_n^(a,b)(-x) = (-1)^n P_n^(b,a)(x).
                for (double x : kArgs) {
                    const double lhs = JacobiP{}(n, a, b, -x);
                    // Reflection swaps the two parameters and flips the sign for odd n.
                    const double rhs = (n % 2 ? -1.0 : 1.0) * JacobiP{}(n, b, a, x);
                    EXPECT_NEAR(lhs, rhs, 1e-12 * (1 + std::abs(rhs)));
                }
            }
}

TEST(JacobiP, DerivativeRuleUsedByTheShapeFunctions) {
    // d/dx P_n^(a,b) = (n+a+b+1)/2 P_{n-1}^(a+1,b+1).
    for (unsigned a = 0; a <= 2; ++a)
        for (unsigned b = 0; b <= 2; ++b)
            for (unsigned n = 1; n <= 7; ++n)
                for (double x : {-0.9, -0.3, 0.2, 0.75}) {
                    // JacobiP gives values only, so its derivative has to come from differences,
                    // which also explains the wider tolerance below.
                    const double fd = derivative([&](double y) { return JacobiP{}(n, a, b, y); }, x);
                    // Differentiation lowers the degree by one and raises both parameters by one.
                    // For n = 1 and a = b = 0 it gives 2 * 0.5 * 1 = 1, the slope of x. The loop
                    // starts at n = 1 so that n - 1 does not wrap around.
                    const double rule = (n + a + b + 1) * 0.5 * JacobiP{}(n - 1, a + 1, b + 1, x);
                    EXPECT_NEAR(fd, rule, 1e-8 * (1 + std::abs(rule))) << n << " " << a << " " << b << " " << x;
                }
}

TEST(IntegratedLegendreP, LowOrderClosedForms) {
    for (double x : kArgs) {
        const auto [l2, d2] = IntegratedLegendreP{}(2, x);
        EXPECT_NEAR(l2, (x * x - 1) / 2, 1e-15 * (1 + x * x));
        // The derivative of L_2 is P_1 = x and is expected without rounding.
        EXPECT_EQ(d2, x);
        const auto [l3, d3] = IntegratedLegendreP{}(3, x);
        EXPECT_NEAR(l3, (x * x * x - x) / 2, 1e-15 * (1 + std::abs(x * x * x)));
        EXPECT_NEAR(d3, (3 * x * x - 1) / 2, 1e-15 * (1 + x * x));
        // L_4 = (5x^4 - 6x^2 + 1)/8.
        const auto [l4, d4] = IntegratedLegendreP{}(4, x);
        EXPECT_NEAR(l4, (5 * x * x * x * x - 6 * x * x + 1) / 8, 1e-14 * (1 + x * x * x * x));
        EXPECT_NEAR(d4, legendreClosed(3, x), 1e-14 * (1 + std::abs(x * x * x)));
    }
}

TEST(IntegratedLegendreP, IsTheIntegralOfTheNextLowerLegendre) {
    for (unsigned n = 2; n <= 12; ++n) {
        // L_n vanishes at both ends for n >= 2, which is why edge functions built from it are zero
        // at the vertices.
        EXPECT_NEAR(IntegratedLegendreP{}(n, 1.0).first, 0.0, 1e-14);
        EXPECT_NEAR(IntegratedLegendreP{}(n, -1.0).first, 0.0, 1e-14);
        for (double x : {-0.8, -0.25, 0.0, 0.4, 0.95}) {
            const auto [l, dl] = IntegratedLegendreP{}(n, x);
            // The derivative must be exactly the Legendre value of degree n - 1; the difference
            // below confirms independently that it belongs to the returned value.
            EXPECT_EQ(dl, LegendreP{}(n - 1, x).first);
            const double fd = derivative([&](double y) { return IntegratedLegendreP{}(n, y).first; }, x);
            EXPECT_NEAR(fd, dl, 1e-9 * (1 + std::abs(dl)));
            // Parity of L_n is that of n.
            EXPECT_NEAR(IntegratedLegendreP{}(n, -x).first, (n % 2 ? -1.0 : 1.0) * l, 1e-14);
        }
    }
}

TEST(ScaledIntegratedLegendreP, OrderTwo) {
    for (double x : kArgs)
        for (double t : {0.0, 0.3, 1.0, 1.5}) {
            const auto [l, lx, lt] = ScaledIntegratedLegendreP{}(2, x, t);
            // The scaled form is homogeneous in x and t, so (x^2 - t^2) / 2 stays defined at t =
            // 0.
            EXPECT_NEAR(l, (x * x - t * t) / 2, 1e-15 * (1 + x * x + t * t));
            EXPECT_EQ(lx, x);
            EXPECT_EQ(lt, -t);
        }
}

TEST(ScaledIntegratedLegendreP, ReducesToUnscaledAtUnitScale) {
    for (unsigned n = 2; n <= 15; ++n)
        for (double x : kArgs) {
            const auto [l, lx, lt] = ScaledIntegratedLegendreP{}(n, x, 1.0);
            const auto [u, du] = IntegratedLegendreP{}(n, x);
            // With t = 1 each scale factor is 1, so value and x derivative have to match the
            // unscaled evaluator bit for bit.
            EXPECT_EQ(l, u);
            EXPECT_EQ(lx, du);
            // The t derivative at unit scale is -P_{n-2}(x); for n = 2 that is -1, in agreement
            // with -t.
            EXPECT_EQ(lt, -LegendreP{}(n - 2, x).first);
        }
}

TEST(ScaledIntegratedLegendreP, ScalingVanishingAndPartialDerivatives) {
    for (unsigned n = 2; n <= 9; ++n)
        for (double t : {0.0, 0.25, 0.6, 1.0, 1.4}) {
            // The zeros of the unscaled function at -1 and 1 move to -t and t.
            EXPECT_NEAR(std::get<0>(ScaledIntegratedLegendreP{}(n, t, t)), 0.0, 1e-14);
            EXPECT_NEAR(std::get<0>(ScaledIntegratedLegendreP{}(n, -t, t)), 0.0, 1e-14);
            for (double x : {-0.5, -0.1, 0.2, 0.45}) {
                const auto [l, lx, lt] = ScaledIntegratedLegendreP{}(n, x, t);
                // The reference formula divides by t, so t = 0 is left to the other checks.
                if (t > 0) {
                    // The definition is t^n L_n(x / t). With n = 2 and t = 0.6 it gives 0.36 *
                    // (x^2 / 0.36 - 1) / 2 = (x^2 - 0.36) / 2.
                    const double expected = std::pow(t, n) * IntegratedLegendreP{}(n, x / t).first;
                    EXPECT_NEAR(l, expected, 1e-12 * (1 + std::abs(expected)));
                }
                const double fdx = derivative([&](double y) { return std::get<0>(ScaledIntegratedLegendreP{}(n, y, t)); }, x);
                // Varies t while x stays fixed. At t = 0 the stencil also visits slightly negative
                // scales, which a polynomial in t allows.
                const double fdt = derivative([&](double y) { return std::get<0>(ScaledIntegratedLegendreP{}(n, x, y)); }, t);
                EXPECT_NEAR(lx, fdx, 1e-9) << n << " " << x << " " << t;
                EXPECT_NEAR(lt, fdt, 1e-9) << n << " " << x << " " << t;
            }
        }
}

TEST(IntegratedLegendre, OrdersBelowTwoAreRefused) {
    for (std::uint64_t n : {0u, 1u}) {
        try {
            IntegratedLegendreP{}(n, 0.5);
            // Reached only if the call returned normally; FAIL then leaves the test at once. An
            // exception of an unrelated type is not caught here and fails the test as well.
            FAIL() << "no exception for n=" << n;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "kalvo::math::IntegratedLegendreP::operator():Not be used for order < 2!");
        }
        try {
            ScaledIntegratedLegendreP{}(n, 0.5, 1.0);
            FAIL() << "no exception for n=" << n;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "kalvo::math::ScaledIntegratedLegendreP::operator():Not be used for order < 2!");
        }
    }
}

} // namespace
