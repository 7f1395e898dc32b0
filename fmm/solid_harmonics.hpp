#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

// Solid harmonics of the Laplace far field, without the Condon-Shortley phase:
//   R(n, m) = r^n P(n, m)(cos theta) e^(i m phi) / (n+m)!
//   S(n, m) = (n-m)! P(n, m)(cos theta) e^(i m phi) / r^(n+1)
// Each point gives one column of (p+1)(p+2)/2 values in half storage, entry
// (n, m) at n(n+1)/2 + m, 0 <= m <= n; negative orders follow from
// X(n, -m) = (-1)^m conj(X(n, m)). Points are (x, y, z) triples relative to the
// expansion centre.
namespace kalvo::bem::fmm {

constexpr std::size_t halfStorageSize(std::uint64_t p) { return (p + 1) * (p + 2) / 2; }
constexpr std::size_t halfStorageIndex(std::uint64_t n, std::uint64_t m) { return n * (n + 1) / 2 + m; }

// N columns of R(n, m), n <= p, one per point.
void regularHarmonics(std::uint64_t p, std::size_t N, double const* points, std::complex<double>* out);
// N columns of S(n, m), n <= p, one per point; not defined at r = 0.
void singularHarmonics(std::uint64_t p, std::size_t N, double const* points, std::complex<double>* out);
// Per point three columns: d/dx, d/dy, d/dz of R(n, m), n <= p. Needs p >= 3.
void regularHarmonicsGradient(std::uint64_t p, std::size_t N, double const* points, std::complex<double>* out);
// Per point three columns: d/dx, d/dy, d/dz of S(n, m), n <= p. Needs p >= 1.
void singularHarmonicsGradient(std::uint64_t p, std::size_t N, double const* points, std::complex<double>* out);

} // namespace kalvo::bem::fmm
