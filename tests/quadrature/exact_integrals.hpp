#pragma once
#include <cmath>
#include <cstddef>

// Closed-form integrals of monomials over the reference shapes, and the rule
// sums that should reproduce them.
namespace kalvo::quad::test {

inline double factorial(unsigned n) {
    double f = 1.0;
    for (unsigned i = 2; i <= n; ++i) f *= i;
    return f;
}

// x^a over [0, 1].
inline double lineMonomial(unsigned a) { return 1.0 / (a + 1); }

// x^a y^b over the triangle 0 <= y <= x <= 1.
inline double triangleMonomial(unsigned a, unsigned b) { return 1.0 / ((b + 1.0) * (a + b + 2.0)); }

// x^a y^b over the unit triangle x, y >= 0, x + y <= 1.
inline double unitTriangleMonomial(unsigned a, unsigned b) { return factorial(a) * factorial(b) / factorial(a + b + 2); }

// x^a y^b z^c over the tetrahedron x, y, z >= 0, x + y + z <= 1.
inline double tetrahedronMonomial(unsigned a, unsigned b, unsigned c) {
    return factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + 3);
}

// x^a y^b z^c over the pyramid 0 <= z <= 1, 0 <= x, y <= 1 - z.
inline double pyramidMonomial(unsigned a, unsigned b, unsigned c) {
    return factorial(c) * factorial(a + b + 2) / factorial(a + b + c + 3) / ((a + 1.0) * (b + 1.0));
}

// Sum of w_q * prod_d p_qd^e_d over a rule of dimension D.
template <std::size_t D>
double ruleMonomial(std::size_t n, const double* points, const double* weights, const unsigned (&e)[D]) {
    double s = 0.0;
    for (std::size_t q = 0; q < n; ++q) {
        double v = weights[q];
        for (std::size_t d = 0; d < D; ++d) v *= std::pow(points[q * D + d], static_cast<int>(e[d]));
        s += v;
    }
    return s;
}

} // namespace kalvo::quad::test
