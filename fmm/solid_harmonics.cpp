/*
 * Evaluates regular and singular solid harmonics, and their Cartesian gradients, as one
 * half-storage column per point and component. Recurrences fill a column from the diagonal n = m
 * towards higher degrees. The gradients are combinations of neighbouring orders one degree lower
 * (regular) or one degree higher (singular), so those functions first evaluate the harmonics at
 * degree p - 1 or p + 1 and then read them through entry(). The caller provides output memory for
 * all columns.
 */
#include "fmm/solid_harmonics.hpp"

#include "foundation/exception.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kalvo::bem::fmm {

namespace {

using cplx = std::complex<double>;

// The loops run over signed orders so that degrees 0 and 1 need no special case.
void regularColumn(std::int64_t p, double x, double y, double z, cplx* R) {
    auto at = [R](std::int64_t n, std::int64_t m) -> cplx& { return R[n * (n + 1) / 2 + m]; };
    double const r2 = x * x + y * y + z * z;
    cplx const xy(x, y);
    at(0, 0) = 1.0;
    // The diagonal has to come first, then the entries just below it, because the general rule
    // reads two lower degrees of the same order.
    for (std::int64_t m = 1; m <= p; ++m) at(m, m) = xy * at(m - 1, m - 1) / static_cast<double>(2 * m);
    for (std::int64_t m = 0; m + 1 <= p; ++m) at(m + 1, m) = z * at(m, m);
    // Starting at n = m + 2 keeps n * n - m * m at 4 or more. On the z axis R(2, 0) = (3z * z -
    // z^2)/4 = z^2/2.
    for (std::int64_t m = 0; m + 2 <= p; ++m)
        for (std::int64_t n = m + 2; n <= p; ++n)
            at(n, m) = (static_cast<double>(2 * n - 1) * z * at(n - 1, m) - r2 * at(n - 2, m)) /
                       static_cast<double>(n * n - m * m);
}

void singularColumn(std::int64_t p, double x, double y, double z, cplx* S) {
    auto at = [S](std::int64_t n, std::int64_t m) -> cplx& { return S[n * (n + 1) / 2 + m]; };
    double const r2 = x * x + y * y + z * z;
    // The point must not be the expansion centre, where r2 is 0 and the column fills with
    // infinities and NaN.
    double const ir2 = 1.0 / r2;
    cplx const xy(x, y);
    at(0, 0) = 1.0 / std::sqrt(r2);
    for (std::int64_t m = 1; m <= p; ++m)
        at(m, m) = static_cast<double>(2 * m - 1) * xy * at(m - 1, m - 1) * ir2;
    for (std::int64_t m = 0; m + 1 <= p; ++m) at(m + 1, m) = static_cast<double>(2 * m + 1) * z * at(m, m) * ir2;
    // On the positive z axis S(1, 0) = 1/z^2, so S(2, 0) = (3z/z^2 - 1/z)/z^2 = 2/z^3.
    for (std::int64_t m = 0; m + 2 <= p; ++m)
        for (std::int64_t n = m + 2; n <= p; ++n)
            at(n, m) = (static_cast<double>(2 * n - 1) * z * at(n - 1, m) -
                        static_cast<double>((n - 1) * (n - 1) - m * m) * at(n - 2, m)) *
                       ir2;
}

// X(n, m) of a half-storage column of degree q, with X(n, -1) = -conj(X(n, 1)) and
// zero for orders beyond the degree (or beyond the column).
cplx entry(cplx const* X, std::int64_t q, std::int64_t n, std::int64_t m) {
    if (n < 0 || n > q) return 0.0;
    if (m > n) return 0.0;
    if (m >= 0) return X[n * (n + 1) / 2 + m];
    // The gradients ask for order m - 1 with m >= 0, so -1 is the lowest order they need. Degree 0
    // has no order 1 to mirror and gives zero.
    if (m == -1) return n >= 1 ? -std::conj(X[n * (n + 1) / 2 + 1]) : cplx(0.0);
    return 0.0;
}

} // namespace

void regularHarmonics(std::uint64_t p, std::size_t N, double const* points, cplx* out) {
    std::size_t const rows = halfStorageSize(p);
    for (std::size_t k = 0; k < N; ++k)
        regularColumn(static_cast<std::int64_t>(p), points[3 * k], points[3 * k + 1], points[3 * k + 2],
                      out + k * rows);
}

void singularHarmonics(std::uint64_t p, std::size_t N, double const* points, cplx* out) {
    std::size_t const rows = halfStorageSize(p);
    for (std::size_t k = 0; k < N; ++k)
        singularColumn(static_cast<std::int64_t>(p), points[3 * k], points[3 * k + 1], points[3 * k + 2],
                       out + k * rows);
}

void regularHarmonicsGradient(std::uint64_t p, std::size_t N, double const* points, cplx* out) {
    // The inner harmonics have degree p-1, which must be at least 2.
    if (p < 3) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
    auto const q = static_cast<std::int64_t>(p - 1);
    std::size_t const inner = halfStorageSize(p - 1);
    std::size_t const rows = halfStorageSize(p);
    std::vector<cplx> R(N * inner);
    regularHarmonics(p - 1, N, points, R.data());
    cplx const I(0.0, 1.0);
    for (std::size_t k = 0; k < N; ++k) {
        cplx const* Rk = R.data() + k * inner;
        // Each point takes three columns in the order x, y, z. For p = 3 a column has 10 entries,
        // so point 1 has dx at 30, dy at 40 and dz at 50.
        cplx* dx = out + 3 * k * rows;
        cplx* dy = dx + rows;
        cplx* dz = dy + rows;
        for (std::int64_t n = 0; n <= static_cast<std::int64_t>(p); ++n)
            for (std::int64_t m = 0; m <= n; ++m) {
                std::size_t const i = static_cast<std::size_t>(n * (n + 1) / 2 + m);
                // For R(2, 0) = (2z^2 - x^2 - y^2)/4, lo is -conj(R(1, 1)) = -(x - iy)/2 and hi is
                // (x + iy)/2, so dx = -x/2. At n = 0 the lower degree is -1 and all three
                // derivatives are zero.
                cplx const lo = entry(Rk, q, n - 1, m - 1);
                cplx const hi = entry(Rk, q, n - 1, m + 1);
                dx[i] = 0.5 * (lo - hi);
                dy[i] = 0.5 * I * (lo + hi);
                dz[i] = entry(Rk, q, n - 1, m);
            }
    }
}

void singularHarmonicsGradient(std::uint64_t p, std::size_t N, double const* points, cplx* out) {
    // The outer harmonics have degree p+1, which must be at least 2.
    if (p < 1) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
    // Differentiating raises the degree here, and n + 1 <= p + 1 = q, so entry() does not cut off
    // the top degree.
    auto const q = static_cast<std::int64_t>(p + 1);
    std::size_t const outer = halfStorageSize(p + 1);
    std::size_t const rows = halfStorageSize(p);
    std::vector<cplx> S(N * outer);
    singularHarmonics(p + 1, N, points, S.data());
    cplx const I(0.0, 1.0);
    for (std::size_t k = 0; k < N; ++k) {
        cplx const* Sk = S.data() + k * outer;
        cplx* dx = out + 3 * k * rows;
        cplx* dy = dx + rows;
        cplx* dz = dy + rows;
        for (std::int64_t n = 0; n <= static_cast<std::int64_t>(p); ++n)
            for (std::int64_t m = 0; m <= n; ++m) {
                std::size_t const i = static_cast<std::size_t>(n * (n + 1) / 2 + m);
                // For S(0, 0) = 1/r, lo is -(x - iy)/r^3 and hi is (x + iy)/r^3, so dx = -x/r^3.
                // The z derivative carries a minus sign, unlike the regular case: dz = -S(1, 0) =
                // -z/r^3.
                cplx const lo = entry(Sk, q, n + 1, m - 1);
                cplx const hi = entry(Sk, q, n + 1, m + 1);
                dx[i] = 0.5 * (lo - hi);
                dy[i] = 0.5 * I * (lo + hi);
                dz[i] = -entry(Sk, q, n + 1, m);
            }
    }
}

} // namespace kalvo::bem::fmm
