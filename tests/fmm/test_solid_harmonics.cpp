/*
 * Tests regular and singular solid harmonics against hand-computed values on the axes and against
 * closed forms, and their gradients against finite differences of the same functions, so the
 * gradient test relies on the value tests. It then checks how storage sizes convert into degrees
 * and how the triangular views map index pairs to positions. For several points in one call, the
 * sets follow each other as columns of halfStorageSize(p) entries, and gradients use three columns
 * per point, for x, y and z.
 */
#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fmm/solid_harmonics.hpp"
#include "fmm/triangular_view.hpp"

namespace {

using cplx = std::complex<double>;
using kalvo::bem::fmm::halfStorageIndex;
using kalvo::bem::fmm::halfStorageSize;

// The largest argument used here is n + m = 20, and 20! is still exact in double.
double factorial(int n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    return f;
}

// Closed forms from the associated Legendre functions (the standard library's have no
// Condon-Shortley phase, like the harmonics).
cplx regularReference(int n, int m, std::array<double, 3> const& x) {
    // The point must not be the origin, because the cosine x[2] / r below would be undefined
    // there.
    double const r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    double const phi = std::atan2(x[1], x[0]);
    // std::assoc_legendre takes unsigned degree and order, so this works only for 0 <= m <= n. At
    // (1, 0, 0) with n = m = 1 the Legendre value is 1, and dividing by 2! gives 0.5.
    return std::pow(r, n) * std::assoc_legendre(n, m, x[2] / r) * std::polar(1.0, m * phi) / factorial(n + m);
}

cplx singularReference(int n, int m, std::array<double, 3> const& x) {
    double const r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    double const phi = std::atan2(x[1], x[0]);
    // Compared with the regular form, the factorial is (n - m)! and multiplies, and the radius
    // divides with power n + 1.
    return factorial(n - m) * std::assoc_legendre(n, m, x[2] / r) * std::polar(1.0, m * phi) / std::pow(r, n + 1);
}

TEST(SolidHarmonics, DegreeTwoOnTheXAxis) {
    double const pt[3] = {1.0, 0.0, 0.0};
    std::vector<cplx> R(6), S(6);
    kalvo::bem::fmm::regularHarmonics(2, 1, pt, R.data());
    kalvo::bem::fmm::singularHarmonics(2, 1, pt, S.data());
    struct Case {
        // Points to the set under test and also decides whether a failure message says R or S.
        std::vector<cplx> const* values;
        int n, m;
        double expected;
    };
    // At r = 1 and cosine 0 the Legendre value for (2, 0) is -1/2, so R is -0.5 / 2! = -0.25 and S
    // is 2! * -0.5 = -1. For (2, 2) it is 3, so R is 3 / 4! = 0.125 and S is 3.
    for (Case const& c : std::vector<Case>{{&R, 1, 1, 0.5}, {&R, 2, 2, 0.125}, {&R, 2, 0, -0.25}, {&R, 0, 0, 1.0},
                                           {&S, 0, 0, 1.0}, {&S, 1, 1, 1.0}, {&S, 2, 2, 3.0}, {&S, 2, 0, -1.0}}) {
        cplx const v = (*c.values)[halfStorageIndex(c.n, c.m)];
        EXPECT_DOUBLE_EQ(v.real(), c.expected) << (c.values == &R ? "R(" : "S(") << c.n << ", " << c.m << ")";
        EXPECT_DOUBLE_EQ(v.imag(), 0.0);
    }
}

TEST(SolidHarmonics, OnThePositiveZAxis) {
    std::uint64_t const p = 7;
    double const z = 0.7;
    double const pt[3] = {0.0, 0.0, z};
    std::vector<cplx> R(halfStorageSize(p)), S(halfStorageSize(p));
    kalvo::bem::fmm::regularHarmonics(p, 1, pt, R.data());
    kalvo::bem::fmm::singularHarmonics(p, 1, pt, S.data());
    for (int n = 0; n <= static_cast<int>(p); ++n) {
        EXPECT_NEAR(R[halfStorageIndex(n, 0)].real(), std::pow(z, n) / factorial(n), 1e-15);
        // Compared as a ratio because these values grow to about 8.7e4 at degree 7, while the
        // regular ones above stay at or below 1 and take an absolute tolerance.
        EXPECT_NEAR(S[halfStorageIndex(n, 0)].real() / (factorial(n) / std::pow(z, n + 1)), 1.0, 1e-14);
        for (int m = 1; m <= n; ++m) {
            // With x = y = 0 the entries of order above 0 must be exactly zero, not merely small.
            EXPECT_EQ(R[halfStorageIndex(n, m)], cplx(0.0)) << n << " " << m;
            EXPECT_EQ(S[halfStorageIndex(n, m)], cplx(0.0)) << n << " " << m;
        }
    }
}

// Every degree (including 0 and 1, whose recurrences are partly empty), several points
// per call, each column checked against the closed form.
TEST(SolidHarmonics, AgreeWithClosedFormsAtEveryDegree) {
    std::vector<std::array<double, 3>> const pts = {{0.3, -0.4, 0.5}, {-1.2, 0.7, -0.2}, {0.05, 0.9, 1.3}};
    for (std::uint64_t p = 0; p <= 10; ++p) {
        std::size_t const rows = halfStorageSize(p);
        std::vector<cplx> R(rows * pts.size()), S(rows * pts.size());
        // The coordinates are read as one contiguous run x, y, z, x, y, z and so on, starting at
        // the first point.
        kalvo::bem::fmm::regularHarmonics(p, pts.size(), pts.front().data(), R.data());
        kalvo::bem::fmm::singularHarmonics(p, pts.size(), pts.front().data(), S.data());
        for (std::size_t k = 0; k < pts.size(); ++k)
            for (int n = 0; n <= static_cast<int>(p); ++n)
                for (int m = 0; m <= n; ++m) {
                    cplx const r = regularReference(n, m, pts[k]);
                    cplx const s = singularReference(n, m, pts[k]);
                    // The bound is absolute for small reference values and becomes relative for
                    // large ones. Entries of point k start at k * rows.
                    EXPECT_LT(std::abs(R[k * rows + halfStorageIndex(n, m)] - r), 1e-13 * (1.0 + std::abs(r)))
                        << "p=" << p << " point " << k << " R(" << n << "," << m << ")";
                    EXPECT_LT(std::abs(S[k * rows + halfStorageIndex(n, m)] - s), 1e-13 * (1.0 + std::abs(s)))
                        << "p=" << p << " point " << k << " S(" << n << "," << m << ")";
                }
    }
}

// Five-point central differences with step h = 1e-3 err by about h^4 times fifth
// derivatives (below 1e-9 relative here) plus rounding of about 1e-13 / h.
TEST(SolidHarmonics, GradientsAgreeWithCentralDifferences) {
    std::uint64_t const p = 6;
    std::size_t const rows = halfStorageSize(p);
    std::vector<std::array<double, 3>> const pts = {{0.3, -0.4, 0.5}, {-1.1, 0.6, -0.2}};
    std::vector<cplx> gR(3 * rows * pts.size()), gS(3 * rows * pts.size());
    kalvo::bem::fmm::regularHarmonicsGradient(p, pts.size(), pts.front().data(), gR.data());
    kalvo::bem::fmm::singularHarmonicsGradient(p, pts.size(), pts.front().data(), gS.data());
    double const h = 1e-3;
    // Takes the point by value and the function to differentiate as an argument, so the same
    // stencil serves both kinds of harmonics and returns the derivative of a whole column.
    auto difference = [&](auto evaluate, std::array<double, 3> x, int axis) {
        std::vector<cplx> d(rows, 0.0), v(rows);
        // The pairs are the offset in steps and its weight, and the sum is divided by 12h. For the
        // function x itself the weighted offsets are -2 + 8 + 8 - 2 = 12, which gives slope 1.
        for (auto [step, weight] : std::vector<std::pair<double, double>>{{-2, 1}, {-1, -8}, {1, 8}, {2, -1}}) {
            // Each offset starts from a fresh copy, so the displacements do not add up.
            auto y = x;
            y[axis] += step * h;
            evaluate(p, 1, y.data(), v.data());
            for (std::size_t i = 0; i < rows; ++i) d[i] += weight * v[i] / (12 * h);
        }
        return d;
    };
    for (std::size_t k = 0; k < pts.size(); ++k)
        for (int axis = 0; axis < 3; ++axis) {
            auto const dR = difference(kalvo::bem::fmm::regularHarmonics, pts[k], axis);
            auto const dS = difference(kalvo::bem::fmm::singularHarmonics, pts[k], axis);
            for (std::size_t i = 0; i < rows; ++i) {
                // There are 28 rows at degree 6, so the z derivative of the second point is column
                // 3 * 1 + 2 = 5 and starts at entry 140.
                cplx const aR = gR[(3 * k + axis) * rows + i];
                cplx const aS = gS[(3 * k + axis) * rows + i];
                EXPECT_LT(std::abs(aR - dR[i]), 1e-8 * (1.0 + std::abs(dR[i]))) << "point " << k << " axis " << axis << " R entry " << i;
                EXPECT_LT(std::abs(aS - dS[i]), 1e-8 * (1.0 + std::abs(dS[i]))) << "point " << k << " axis " << axis << " S entry " << i;
            }
        }
    // The constant R(0, 0) has no gradient.
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(gR[axis * rows], cplx(0.0));
}

TEST(SolidHarmonics, GradientsRefuseTooLowDegrees) {
    // Sized for degree 3, the highest one used in this test, so every call can share it.
    std::vector<cplx> out(3 * halfStorageSize(3));
    double const pt[3] = {1.0, 2.0, 3.0};
    // The regular gradient refuses degrees 0 to 2 and accepts 3 below, whereas the singular one
    // refuses 0 and accepts 1. Both throw the same text.
    for (std::uint64_t p : {0u, 1u, 2u}) {
        try {
            kalvo::bem::fmm::regularHarmonicsGradient(p, 1, pt, out.data());
            // Reached only when the call returns without throwing; otherwise a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "regular gradient accepted p = " << p;
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Expansion degree must be >= 2");
        }
    }
    try {
        kalvo::bem::fmm::singularHarmonicsGradient(0, 1, pt, out.data());
        ADD_FAILURE() << "singular gradient accepted p = 0";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Expansion degree must be >= 2");
    }
    EXPECT_NO_THROW(kalvo::bem::fmm::regularHarmonicsGradient(3, 1, pt, out.data()));
    EXPECT_NO_THROW(kalvo::bem::fmm::singularHarmonicsGradient(1, 1, pt, out.data()));
}

TEST(StorageDegree, ConvertsExactSizesAndRefusesOthers) {
    struct Case {
        bool full;
        std::size_t size;
        long long degree; // -1: refused
    };
    // Half storage of degree p has (p + 1)(p + 2) / 2 entries and full storage (p + 1)^2, so
    // degree 10 needs 66 or 121. The refused sizes include direct neighbours of valid ones, such
    // as 15 and 17 around 16. Size 0 is refused in both schemes, since degree 0 already has one
    // entry.
    std::vector<Case> const cases = {
        {false, 1, 0}, {false, 3, 1}, {false, 6, 2}, {false, 10, 3}, {false, 66, 10}, {false, 11, -1},
        {false, 2, -1}, {false, 0, -1}, {true, 1, 0}, {true, 4, 1}, {true, 16, 3}, {true, 121, 10},
        {true, 15, -1}, {true, 17, -1}, {true, 0, -1},
    };
    for (Case const& c : cases) {
        // Wrapped in a lambda so that the conversion runs inside the try block when it is expected
        // to throw.
        auto convert = [&] { return c.full ? kalvo::linalg::fullStorageDegree(c.size) : kalvo::linalg::halfStorageDegree(c.size); };
        // The sign is tested before the cast, because -1 would turn into a huge unsigned degree.
        if (c.degree >= 0) {
            EXPECT_EQ(convert(), static_cast<std::uint64_t>(c.degree)) << (c.full ? "full " : "half ") << c.size;
        } else {
            try {
                convert();
                ADD_FAILURE() << (c.full ? "full " : "half ") << c.size << " accepted";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Cannot convert storage size into degree");
            }
        }
    }
}

TEST(TriangularView, IndexSchemes) {
    std::vector<double> buf(16);
    // Each element holds its own position, so a value read through a view is the index the view
    // computed.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<double>(i);
    // The 4 counts the degrees 0 to 3, hence degree() is 3. Degree n has n + 1 entries in half
    // storage and 2n + 1 in full storage, which adds up to 10 and 16.
    kalvo::linalg::TriangularView<double, 0> const half(buf.data(), 4);
    kalvo::linalg::TriangularView<double, 1> const lower(buf.data(), 4);
    kalvo::linalg::TriangularView<double, 2> const full(buf.data(), 4);
    EXPECT_EQ(half.size(), 10u);
    EXPECT_EQ(lower.size(), 10u);
    EXPECT_EQ(full.size(), 16u);
    EXPECT_EQ(half.degree(), 3u);
    struct Case {
        int kind, n, m;
        double index;
    };
    // Half storage places (n, m) at n(n + 1) / 2 + m, so (2, 1) is 3 + 1 = 4. In the lower
    // triangle column 1 starts at 4, so (3, 1) is 4 + 2 = 6. Full storage uses n^2 + n + m, so (2,
    // -2) is 4 + 2 - 2 = 4.
    for (Case const& c : std::vector<Case>{{0, 0, 0, 0}, {0, 2, 1, 4}, {0, 3, 3, 9},
                                           // column k of the lower triangle holds rows k..3
                                           {1, 0, 0, 0}, {1, 3, 0, 3}, {1, 1, 1, 4}, {1, 3, 1, 6}, {1, 2, 2, 7}, {1, 3, 3, 9},
                                           {2, 0, 0, 0}, {2, 1, -1, 1}, {2, 2, -2, 4}, {2, 3, 3, 15}}) {
        // Only the selected view is evaluated, so the negative orders in the table reach the full
        // scheme alone.
        double const v = c.kind == 0 ? half(c.n, c.m) : c.kind == 1 ? lower(c.n, c.m) : full(c.n, c.m);
        EXPECT_EQ(v, c.index) << "kind " << c.kind << " (" << c.n << ", " << c.m << ")";
    }
}

} // namespace
