#pragma once
// Closed forms of the double integral of 1 / |x - y| over pairs of flat pieces
// of one plane.
#include <cmath>

namespace kalvo::test {

// A fourth antiderivative of 1 / sqrt(u^2 + v^2): d^2/du^2 d^2/dv^2 F = 1 / r.
// F(u, v) = u^2 v / 2 asinh(v / |u|) + u v^2 / 2 asinh(u / |v|) - r^3 / 6, even in
// both arguments (terms linear in u or in v are dropped; the corner sums below
// cancel them), continuous, 0 on the axes apart from -r^3 / 6.
inline double rectanglePotentialAntiderivative(double u, double v) {
    u = std::fabs(u);
    v = std::fabs(v);
    const double r = std::hypot(u, v);
    double f = -r * r * r / 6.0;
    if (u > 0.0 && v > 0.0) f += 0.5 * u * u * v * std::asinh(v / u) + 0.5 * u * v * v * std::asinh(u / v);
    return f;
}

// Integral over x in [a1, a2] x [b1, b2] and y in [c1, c2] x [d1, d2] of 1 / |x - y|:
// in each direction the double integral of g(x - y) is the second difference
// G(a2 - c1) - G(a1 - c1) - G(a2 - c2) + G(a1 - c2) of a second antiderivative G,
// and the two directions combine into sixteen corner terms of F. Holds for
// overlapping, touching and separate rectangles alike.
inline double rectanglePairIntegral(double a1, double a2, double b1, double b2, double c1, double c2, double d1,
                                    double d2) {
    const double du[4] = {a2 - c1, a1 - c1, a2 - c2, a1 - c2};
    const double dv[4] = {b2 - d1, b1 - d1, b2 - d2, b1 - d2};
    const double sign[4] = {1.0, -1.0, -1.0, 1.0};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) sum += sign[i] * sign[j] * rectanglePotentialAntiderivative(du[i], dv[j]);
    return sum;
}

// Integral over x and y in one triangle with sides a, b, c and area A of 1 / |x - y|:
// (4 A^2 / 3) sum over the sides of (1/a) ln(((a + b)^2 - c^2) / (b^2 - (a - c)^2)),
// (a, b, c) running cyclically. The integral is homogeneous of degree 3 in the
// lengths; differentiating it under a dilation about a vertex gives
// 3 I = 2 h_a times the integral of the triangle's own potential along the
// opposite side, and repeating the step reduces that to elementary integrals.
// The unit-square halves also satisfy 2 I(half) + 2 I(half, other half) = I(square).
inline double triangleSelfIntegral(double a, double b, double c) {
    const double s = 0.5 * (a + b + c);
    const double area2 = s * (s - a) * (s - b) * (s - c); // A^2
    auto term = [](double p, double q, double r) {
        return std::log(((p + q) * (p + q) - r * r) / (q * q - (p - r) * (p - r))) / p;
    };
    return 4.0 * area2 / 3.0 * (term(a, b, c) + term(b, c, a) + term(c, a, b));
}

// The double integral of 1/|x - y| over two parallel coaxial unit squares at
// distance d. Reduced by the convolution of the two unit intervals to
// 4 int_0^1 int_0^1 (1 - u)(1 - v) / r du dv, r = sqrt(u^2 + v^2 + d^2), and
// split into int 1/r, int u/r (twice, = int v/r) and int uv/r, each in closed form.
inline double coaxialSquaresIntegral(double d) {
    const double d2 = d * d;
    const double r1 = std::sqrt(1 + d2), r2 = std::sqrt(2 + d2);
    const double one = 2 * std::log(1 + r2) - std::log(1 + d2) - d * std::atan(1 / (d * r2));
    const double u = 0.5 * (r2 + (1 + d2) * std::log(1 + r2) - (1 + d2) * std::log(r1)) -
                     0.5 * (r1 + d2 * std::log(1 + r1) - d2 * std::log(d));
    const double uv = (std::pow(2 + d2, 1.5) - 2 * std::pow(1 + d2, 1.5) + d2 * d) / 3;
    return 4 * (one - 2 * u + uv);
}

} // namespace kalvo::test
