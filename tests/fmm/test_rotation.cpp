/*
 * Tests the tables behind rotations of harmonic coefficient sets from the bottom up: angle keys,
 * exponentials, binomials, scale factors, small d matrices, and then the rotation table that
 * combines them. The lower layers are compared with factorial formulas evaluated here, and the
 * rotations with round trips and with the harmonics of a point on the z axis. Coefficient sets are
 * in half storage, orders 0 to n for each degree n, and are handed over as a single column. Most
 * rotation tests build their table from one shared list of directions, and a rotation by an angle
 * outside that list throws.
 */
#include "tests/support/exception_message.hpp"
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmm/rotation.hpp"
#include "fmm/solid_harmonics.hpp"

using kalvo::test::messageOf;

namespace {

using cplx = std::complex<double>;
using kalvo::bem::fmm::halfStorageIndex;
using kalvo::bem::fmm::halfStorageSize;
using kalvo::bem::fmm::RotationTable;

// Written with enough digits to read back as the double nearest to pi, so exact comparisons such
// as d.theta != pi work.
constexpr double pi = 3.141592653589793;

// Works in double because the references go up to 24!, while a 64-bit integer already overflows at
// 21!. For 0 and 1 the loop is empty and the result is 1.
double factorial(int n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    return f;
}

// d(n; m, m') = Wigner d^n_{m' m}(theta) by its closed sum.
double smallDReference(int n, int m, int mp, double theta) {
    // For theta above pi the cosine is negative; the powers below stay real because their
    // exponents are integers. At theta = 0 the sine is 0 and only the term with mp == m and k == 0
    // survives, as pow(0, 0) is 1, which gives the identity.
    double const c = std::cos(theta / 2), s = std::sin(theta / 2);
    double sum = 0.0;
    for (int k = 0; k <= 2 * n; ++k) {
        // Skips terms with a negative factorial argument, for which factorial() would return 1 and
        // add a false term. For n = 1, m = mp = 0 this leaves k = 0 and 1, and the sum is c^2 -
        // s^2 = cos(theta).
        if (n + m - k < 0 || mp - m + k < 0 || n - mp - k < 0) continue;
        double const sgn = ((mp - m + k) % 2 == 0) ? 1.0 : -1.0;
        sum += sgn * std::pow(c, 2 * n + m - mp - 2 * k) * std::pow(s, mp - m + 2 * k) /
               (factorial(n + m - k) * factorial(k) * factorial(mp - m + k) * factorial(n - mp - k));
    }
    return std::sqrt(factorial(n + mp) * factorial(n - mp) * factorial(n + m) * factorial(n - m)) * sum;
}

// A fixed seed makes each set the same on every run, so a failure can be reproduced.
std::vector<cplx> randomSet(std::uint64_t p, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> v(halfStorageSize(p));
    for (auto& x : v) x = {u(gen), u(gen)};
    // Order 0 of a real field is real.
    for (std::uint64_t n = 0; n <= p; ++n) v[halfStorageIndex(n, 0)].imag(0.0);
    return v;
}

// Passes the address of v's own storage, which lets a test give the same vector as input and
// output.
RotationTable::ConstColumn column(std::vector<cplx> const& v) { return {v.data(), v.size(), v.size(), 1}; }

// Runs over the length of a, so b must be at least as long.
double maxDiff(std::vector<cplx> const& a, std::vector<cplx> const& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(AngleKey, QuantisesTheCircle) {
    // The keys run from 0x8000 to 0xFFFF, which is 32767 steps for the full turn. Zero lies at
    // step 16383.5 and takes the lower key, 0x8000 + 16383 = 0xBFFF.
    EXPECT_EQ(kalvo::bem::fmm::angleKey(-pi), 0x8000);
    EXPECT_EQ(kalvo::bem::fmm::angleKey(0.0), 0xBFFF);
    EXPECT_EQ(kalvo::bem::fmm::angleKey(pi), 0xFFFF);
    // pi and -pi are the same direction but different keys.
    EXPECT_NE(kalvo::bem::fmm::angleKey(std::atan2(-0.0, -1.0)), kalvo::bem::fmm::angleKey(std::atan2(0.0, -1.0)));
}

TEST(ExpPhiTable, ValuesAndRange) {
    kalvo::bem::fmm::expPhiTable const e(3, 0.4);
    for (int m = -3; m <= 3; ++m) {
        EXPECT_NEAR(e.at(m).real(), std::cos(0.4 * m), 1e-15);
        EXPECT_NEAR(e.at(m).imag(), std::sin(0.4 * m), 1e-15);
    }
    // Both ends of the range are inclusive: the loop above reads orders -3 and 3, and the first
    // order beyond either end throws.
    EXPECT_EQ(messageOf([&] { e.at(4); }), "Index 4is outside of precomputed range +/-3");
    EXPECT_EQ(messageOf([&] { e.at(-4); }), "Index -4is outside of precomputed range +/-3");
}

TEST(SmallDCoefficients, BinomialsAndNormalisedRoots) {
    kalvo::bem::fmm::SmallDCoefficients const c(12);
    for (int n = 0; n <= 12; ++n)
        for (int k = 0; k <= n; ++k) {
            // This is the binomial coefficient of 2n over n - k. For n = 2, k = 1 it is 24 / (1 *
            // 6) = 4, and the normalised root is sqrt(4) / 4 = 0.5. The binomials grow to about
            // 2.7 million at n = 12 and are compared as ratios; the roots never exceed 1, so an
            // absolute tolerance serves.
            double const binom = factorial(2 * n) / (factorial(n - k) * factorial(n + k));
            EXPECT_NEAR(c.binomials()(n, k) / binom, 1.0, 1e-14) << n << " " << k;
            EXPECT_NEAR(c.b()(n, k), std::sqrt(binom) / std::pow(2.0, n), 1e-14) << n << " " << k;
        }
}

TEST(HarmonicScaleTable, FactorialRatiosWithAlternatingSign) {
    kalvo::bem::fmm::harmonicScaleTable const t(10);
    for (int n = 0; n <= 10; ++n)
        for (int l = 0; l <= n; ++l)
            for (int k = 0; k <= n; ++k) {
                // The remainder is compared with 0 because k - l can be negative, where an odd
                // difference gives -1 and not 1. For n = 1, l = 0, k = 1 the value is -sqrt(2).
                double const expected = (((k - l) % 2 == 0) ? 1.0 : -1.0) *
                                        std::sqrt(factorial(n + k) * factorial(n - k) / (factorial(n + l) * factorial(n - l)));
                EXPECT_NEAR(t(n, l, k) / expected, 1.0, 1e-13) << n << " " << l << " " << k;
            }
}

// Every branch of the angle reduction, its boundaries, and the exact angles 0 and pi.
TEST(SmallWignerD, AgreesWithTheClosedFormOnEveryBranch) {
    int const p = 12;
    // The angles cover all four quadrants, the quadrant boundaries, and points 1e-3 away from 0,
    // pi and 2 pi. 0.9553 and 2.1863 are the polar angles of cube diagonals and add up to pi.
    for (double theta : {1e-3, 0.3, 0.9553166181245093, pi / 2, 2.0, 2.186276035465284, pi - 1e-3, pi, pi + 0.5,
                         3 * pi / 2, 5.5, 2 * pi - 1e-3, 0.0}) {
        kalvo::bem::fmm::SmallWignerD const d(p, theta);
        for (int n = 0; n <= p; ++n)
            for (int m = 0; m <= n; ++m)
                for (int mp = -n; mp <= n; ++mp)
                    ASSERT_NEAR(d(n, m, mp), smallDReference(n, m, mp, theta), 1e-12)
                        << "theta " << theta << " d(" << n << "; " << m << ", " << mp << ")";
    }
}

TEST(SmallWignerD, ExactAxisAngles) {
    kalvo::bem::fmm::SmallWignerD const id(4, 0.0), flip(4, pi);
    for (int n = 0; n <= 4; ++n)
        for (int m = 0; m <= n; ++m)
            for (int mp = -n; mp <= n; ++mp) {
                EXPECT_EQ(id(n, m, mp), m == mp ? 1.0 : 0.0);
                // Exact equality is required here. Half-angle functions would not give it, since
                // cos(pi / 2) in double is about 6e-17 and not 0. For n = 1 the flip has -1 at m =
                // mp = 0 and +1 at m = 1, mp = -1.
                EXPECT_EQ(flip(n, m, mp), m == -mp ? (((n + mp) % 2 == 0) ? 1.0 : -1.0) : 0.0);
            }
}

TEST(SmallWignerD, RefusesAnglesOutsideTheCircle) {
    EXPECT_EQ(messageOf([] { kalvo::bem::fmm::SmallWignerD(3, -0.25); }),
              "SmallWignerD::initialize_(): Angle (th=-0.250000) is not in [0,2 Pi)");
    EXPECT_EQ(messageOf([] { kalvo::bem::fmm::SmallWignerD(3, 2 * pi); }),
              "SmallWignerD::initialize_(): Angle (th=6.283185) is not in [0,2 Pi)");
    // The valid range is (0, pi / 2], without tolerance: 0 and pi / 2 + 1e-9 are both refused,
    // while pi / 2 itself passes below.
    for (double theta : {0.0, -0.1, pi / 2 + 1e-9, 3.0})
        EXPECT_EQ(messageOf([&] { kalvo::bem::fmm::SmallDImpl(3, theta); }), "SmallDImpl()::theta is out of bounds") << theta;
    EXPECT_NO_THROW(kalvo::bem::fmm::SmallDImpl(3, pi / 2));
}

TEST(RotationTable, AddThetaAdjustsNegativeAndRefusesFullTurn) {
    RotationTable table(4, std::vector<std::array<double, 2>>{});
    EXPECT_EQ(messageOf([&] { table.addTheta(2 * pi, 1, 4); }), "Angle theta out or range [0,2 pi) : 6.283185");
    EXPECT_THROW(table.addTheta(7.0, 1, 4), std::domain_error);
    // A negative angle is taken one turn up: -0.5 stands for 2 pi - 0.5.
    table.addTheta(-0.5, 7, 4);
    // Both calls give the same angle, yet the count is 2, so entries are told apart by the second
    // argument and not by the angle. It also shows that the refused calls above added nothing.
    table.addTheta(2 * pi - 0.5, 8, 4);
    EXPECT_EQ(table.numTheta(), 2u);
}

// Angles in radians: theta from the positive z axis, phi around it from the x axis.
struct Direction {
    double theta, phi;
};

// The first two entries point in opposite directions along a cube diagonal, one entry has phi
// exactly pi, and the last two are the poles. A test that rotates by another angle has to add it
// here first.
std::vector<Direction> const directions = {
    {0.9553166181245093, 0.7853981633974483}, {2.186276035465284, -2.356194490192345}, {0.4, -1.0},
    {pi / 2, 2.5},                            {pi / 2, pi},                           {2.9, 0.1},
    {0.0, 0.0},                               {pi, 0.0},
};

RotationTable tableFor(std::uint64_t p) {
    std::vector<std::array<double, 2>> list;
    for (auto const& d : directions) list.push_back({d.theta, d.phi});
    return RotationTable(p, list);
}

// Forward then back returns the input, also when run in place; the mismatched pair
// (multipole forward, local back) does not. The scaling between the normalisations
// reaches sqrt(20!) ~ 1e9 at degree 10, so round trips of unit-sized entries keep
// about 1e-11 absolute accuracy.
TEST(RotationTable, RotatingBackReturnsTheInput) {
    std::uint64_t const p = 10;
    RotationTable const table = tableFor(p);
    std::vector<cplx> const x = randomSet(p, 11);
    for (auto const& d : directions) {
        std::vector<cplx> y(x.size()), z(x.size());
        // The output of the forward rotation is the input of the backward one, so these two calls
        // must stay in this order.
        table.rotateMultipole(d.theta, d.phi, column(x), y.data());
        table.rotateMultipoleBack(d.theta, d.phi, column(y), z.data());
        EXPECT_LT(maxDiff(z, x), 1e-11) << "A/B at theta " << d.theta;

        table.rotateLocal(d.theta, d.phi, column(x), y.data());
        table.rotateLocalBack(d.theta, d.phi, column(y), z.data());
        EXPECT_LT(maxDiff(z, x), 1e-11) << "C/D at theta " << d.theta;

        std::vector<cplx> w = x;
        // Source and destination are the same memory, so the rotation must not depend on entries
        // it has already overwritten.
        table.rotateMultipole(d.theta, d.phi, column(w), w.data());
        table.rotateMultipoleBack(d.theta, d.phi, column(w), w.data());
        EXPECT_LT(maxDiff(w, x), 1e-11) << "in place at theta " << d.theta;

        // At the poles the matrices couple order m only with m or -m, where the factorial ratio
        // between the normalisations is 1. The mismatched pair then also returns the input, and
        // the check would fail.
        if (d.theta != 0.0 && d.theta != pi) {
            table.rotateMultipole(d.theta, d.phi, column(x), y.data());
            table.rotateLocalBack(d.theta, d.phi, column(y), z.data());
            EXPECT_GT(maxDiff(z, x), 1e-3) << "A/D at theta " << d.theta;
        }
    }
}

// Rotating the harmonics of a point v with the angles of v gives those of |v| e_z,
// to rounding relative to the largest entry of each degree.
TEST(RotationTable, TurnsAPointOntoTheZAxis) {
    std::uint64_t const p = 9;
    RotationTable const table = tableFor(p);
    for (auto const& d : directions) {
        // A radius other than 1 makes a wrong power of r visible.
        double const r = 1.3;
        double const v[3] = {r * std::sin(d.theta) * std::cos(d.phi), r * std::sin(d.theta) * std::sin(d.phi), r * std::cos(d.theta)};
        std::vector<cplx> R(halfStorageSize(p)), S(halfStorageSize(p));
        kalvo::bem::fmm::regularHarmonics(p, 1, v, R.data());
        kalvo::bem::fmm::singularHarmonics(p, 1, v, S.data());
        // Copies are taken before the rotations overwrite R and S, because the tolerances below
        // depend on the unrotated sizes.
        std::vector<cplx> const R0 = R, S0 = S;
        table.rotateMultipole(d.theta, d.phi, column(R), R.data());
        table.rotateLocal(d.theta, d.phi, column(S), S.data());
        double factorialN = 1.0;
        for (int n = 0; n <= static_cast<int>(p); ++n) {
            // Keeps n! as a running product; degree 0 leaves it at 1.
            if (n > 0) factorialN *= n;
            double scaleR = 0.0, scaleS = 0.0;
            for (int m = 0; m <= n; ++m) {
                // Orders above 0 should come out as 0, so they have no size of their own to
                // measure an error against. The largest entry of the degree before the rotation
                // serves instead.
                scaleR = std::max(scaleR, std::abs(R0[halfStorageIndex(n, m)]));
                scaleS = std::max(scaleS, std::abs(S0[halfStorageIndex(n, m)]));
            }
            for (int m = 0; m <= n; ++m) {
                // On the z axis only order 0 remains. For n = 2 and r = 1.3 this is 1.69 / 2 =
                // 0.845 for R and 2 / 2.197, about 0.910, for S.
                cplx const expectR = m == 0 ? std::pow(r, n) / factorialN : 0.0;
                cplx const expectS = m == 0 ? factorialN / std::pow(r, n + 1) : 0.0;
                EXPECT_LT(std::abs(R[halfStorageIndex(n, m)] - expectR), 1e-13 * (scaleR + std::abs(expectR)))
                    << "theta " << d.theta << " phi " << d.phi << " R(" << n << "," << m << ")";
                EXPECT_LT(std::abs(S[halfStorageIndex(n, m)] - expectS), 1e-13 * (scaleS + std::abs(expectS)))
                    << "theta " << d.theta << " phi " << d.phi << " S(" << n << "," << m << ")";
            }
        }
    }
}

// The rotation about no angle at all leaves every stored entry as it is, order 0
// included, also when that entry is not real.
TEST(RotationTable, ZeroAnglesKeepEveryEntry) {
    std::uint64_t const p = 4;
    RotationTable const table = tableFor(p);
    std::vector<cplx> x(halfStorageSize(p));
    // All values are multiples of 1/8 and so exact in binary, which permits the exact comparison
    // below. The imaginary parts start at 0.5 and grow, so no order 0 entry is real.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = {0.25 * static_cast<double>(i) - 1.0, 0.5 + 0.125 * static_cast<double>(i)};
    using Rotate = void (RotationTable::*)(double, double, RotationTable::ConstColumn, cplx*) const;
    for (Rotate rotate : {&RotationTable::rotateMultipole, &RotationTable::rotateMultipoleBack, &RotationTable::rotateLocal,
                          &RotationTable::rotateLocalBack}) {
        std::vector<cplx> y(x.size());
        (table.*rotate)(0.0, 0.0, column(x), y.data());
        EXPECT_EQ(y, x);
    }
}

TEST(RotationTable, AxisAnglesUseIdentityAndFlip) {
    std::uint64_t const p = 5;
    RotationTable const table = tableFor(p);
    auto const& up = table.matrices('A', 0.0);
    auto const& down = table.matrices('D', pi);
    for (int n = 0; n <= 5; ++n)
        for (int m = 0; m <= n; ++m)
            for (int mp = -n; mp <= n; ++mp) {
                EXPECT_NEAR(std::abs(up(n, m, mp) - cplx(m == mp ? 1.0 : 0.0)), 0.0, 1e-15);
                // The exact-angle test above writes this sign with n + mp; for mp == -m the two
                // exponents differ by 2m and have the same parity.
                double const flip = m == -mp ? (((n + m) % 2 == 0) ? 1.0 : -1.0) : 0.0;
                EXPECT_NEAR(std::abs(down(n, m, mp) - flip), 0.0, 1e-15) << n << " " << m << " " << mp;
            }
}

TEST(RotationTable, RefusesUnknownAnglesWrongSizesAndTooHighDegrees) {
    RotationTable const table = tableFor(3);
    std::vector<cplx> const x = randomSet(3, 5);
    std::vector<cplx> y(x.size());
    // Both angles must be known: this query has only a registered phi, the next only a registered
    // theta.
    EXPECT_FALSE(table.isRegistered(0.5, 0.7853981633974483));
    EXPECT_FALSE(table.isRegistered(0.9553166181245093, 0.5));
    EXPECT_TRUE(table.isRegistered(0.9553166181245093, 0.7853981633974483));
    EXPECT_EQ(messageOf([&] { table.rotateMultipole(0.5, 0.0, column(x), y.data()); }), "invalid unordered_map<K, T> key");
    // An unknown phi is refused even when theta is 0.
    EXPECT_EQ(messageOf([&] { table.rotateLocalBack(0.0, 0.5, column(x), y.data()); }), "invalid unordered_map<K, T> key");
    EXPECT_THROW(table.rotateMultipole(0.5, 0.0, column(x), y.data()), std::out_of_range);

    std::vector<cplx> const big = randomSet(4, 5);
    std::vector<cplx> out(big.size());
    // The angles are registered, so only the size can fail: 15 entries mean degree 4, above the
    // table's 3.
    EXPECT_EQ(messageOf([&] { table.rotateMultipole(0.0, 0.0, column(big), out.data()); }), "Constructed with too low a degree");
    // 11 lies between 10 and 15, the sizes of degrees 3 and 4, and so belongs to no degree.
    std::vector<cplx> const odd(11);
    EXPECT_EQ(messageOf([&] { table.rotateLocal(0.0, 0.0, column(odd), out.data()); }), "Cannot convert storage size into degree");
    // A lower degree than the table's is fine.
    std::vector<cplx> const small = randomSet(2, 5);
    EXPECT_NO_THROW(table.rotateMultipole(0.4, -1.0, column(small), out.data()));
}

} // namespace
