/*
 * Turns half-storage coefficient columns through the angles theta and phi, and back. The matrices
 * are built in layers: binomials start a recurrence for angles up to pi/2, symmetries extend it to
 * the full circle, and addTheta_ multiplies the result by ratios of normalisations. A rotation
 * then finds its phase table and its matrices by angle key and works degree by degree. Angles have
 * to be registered before a rotation uses them, since an absent key throws. Rotating leaves the
 * table unchanged; only the constructors and the add functions write to it.
 */
#include "fmm/rotation.hpp"

#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kalvo::bem::fmm {

namespace {

using cplx = std::complex<double>;

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double eps = 2.220446049250313e-16;

// Negative odd k gives -1 too, because k % 2 is then -1 and not 0.
double sign(std::int64_t k) { return (k % 2 == 0) ? 1.0 : -1.0; }

// Degree n follows the n(n + 1)/2 entries of the lower degrees, so (2, 1) is at 3 + 1 = 4. Holds
// for 0 <= m <= n only.
std::size_t half(std::int64_t n, std::int64_t m) { return static_cast<std::size_t>(n * (n + 1) / 2 + m); }

// The reference stays valid while other keys are added, because an unordered_map does not move its
// elements, but assigning the same key again overwrites the object it refers to.
template <class Map>
auto const& lookup(Map const& map, std::uint16_t key) {
    auto it = map.find(key);
    if (it == map.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return it->second;
}

// Scratch of n values, on the stack up to N (the rotations run for every
// translation, the usual degrees fit) and on the heap above.
template <class T, std::size_t N>
class Scratch {
public:
    // large_ stays empty for n <= N, and data() takes that as the sign to use small_. The pointer
    // from data() ends with this object.
    explicit Scratch(std::size_t n) : large_(n > N ? n : 0) {}
    T* data() { return large_.empty() ? small_.data() : large_.data(); }

private:
    std::array<T, N> small_;
    std::vector<T> large_;
};

// y = M x for one degree of a rotation; y is overwritten. The matrices are
// stored complex but hold real numbers (Wigner d entries times real scales,
// see addTheta), so each term takes the real part only: two products instead
// of four, and a loop the compiler can vectorise. The sums run in the order of
// the general product: column by column into a zeroed accumulator.
void matVec(linalg::DynamicMatrixView<cplx const> M, cplx const* x, cplx* y) {
    // Column j begins at M.data + j * rows, so the view must have no gaps between columns, as
    // DegreeMatrices lays it out. Real and imaginary sums alternate at 2i and 2i + 1. Up to 64
    // rows fit on the stack, which is degree 63 with half rows.
    const std::size_t rows = M.rows, cols = M.cols;
    Scratch<double, 2 * 64> scratch(2 * rows);
    double* const accumulator = scratch.data();
    // Scratch does not clear its stack array of doubles and the loops below only add, so the sums
    // need this zero start.
    std::fill_n(accumulator, 2 * rows, 0.0);
    for (std::size_t j = 0; j < cols; ++j) {
        const double re = x[j].real(), im = x[j].imag();
        const cplx* column = M.data + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            const double a = column[i].real();
            accumulator[2 * i] += a * re;
            accumulator[2 * i + 1] += a * im;
        }
    }
    for (std::size_t i = 0; i < rows; ++i) y[i] = cplx(accumulator[2 * i], accumulator[2 * i + 1]);
}

} // namespace

std::uint16_t angleKey(double a) {
    // The floor puts angles within a step of 2 pi / 32767, about 0.00019 rad, under one key. For a
    // = pi/2 the fraction is 0.75, 0.75 * 32767 = 24575.25, the step is 24575 (0x5FFF) and the key
    // 0xDFFF.
    auto const steps = static_cast<std::int64_t>(std::floor((a + pi) / twoPi * 32767.0));
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(steps) | 0x8000u);
}

// ---------------------------------------------------------------------------

expPhiTable::expPhiTable(std::uint64_t degree, double phi) : degree_(degree), values_(2 * degree + 1) {
    auto const p = static_cast<std::int64_t>(degree);
    // Each value comes from its own angle m * phi and not from a running product, so rounding does
    // not build up with m.
    for (std::int64_t m = -p; m <= p; ++m) values_[static_cast<std::size_t>(m + p)] = std::polar(1.0, static_cast<double>(m) * phi);
}

cplx expPhiTable::at(std::int64_t m) const {
    auto const p = static_cast<std::int64_t>(degree_);
    // Checked while m is still signed: below -p the shifted index would wrap to a huge unsigned
    // number.
    if (std::abs(m) > p)
        throw std::runtime_error("Index " + std::to_string(m) + "is outside of precomputed range +/-" + std::to_string(degree_));
    return values_[static_cast<std::size_t>(m + p)];
}

// ---------------------------------------------------------------------------

template <class T>
DegreeMatrices<T>::DegreeMatrices(std::uint64_t degree, bool fullRows, bool fullCols)
    : degree_(degree), fullRows_(fullRows), fullCols_(fullCols) {
    // The sizes come first so that the buffer has its final length before views_ takes pointers
    // into it; a later resize could move the values. With half rows and full columns, degree 2
    // takes 3 * 5 = 15 values.
    std::vector<std::size_t> sizes(degree + 1);
    for (std::uint64_t n = 0; n <= degree; ++n) {
        std::size_t const r = fullRows ? 2 * n + 1 : n + 1;
        std::size_t const c = fullCols ? 2 * n + 1 : n + 1;
        sizes[n] = r * c;
    }
    storage_.resize(sizes);
    views_.resize(degree + 1);
    for (std::uint64_t n = 0; n <= degree; ++n) {
        std::size_t const r = fullRows ? 2 * n + 1 : n + 1;
        std::size_t const c = fullCols ? 2 * n + 1 : n + 1;
        views_[n] = View{storage_.values.data() + storage_.offsets[n], r * c, r, c};
    }
}

// The constructor is defined in this source file, so another element type needs a line here to
// link.
template class DegreeMatrices<double>;
template class DegreeMatrices<cplx>;

// ---------------------------------------------------------------------------

SmallDCoefficients::SmallDCoefficients(std::uint64_t degree)
    : degree_(degree), binomials_((degree + 1) * (degree + 2) / 2), b_(binomials_.size()) {
    std::size_t const dim = degree + 1;
    // The dimension given to index() must be the one that binomials() and b() give to their views,
    // degree + 1, or writing and reading would use different places.
    auto at = [dim](std::vector<double>& v, std::int64_t n, std::int64_t k) -> double& {
        return v[linalg::TriangularView<double, 1>::index(dim, n, k)];
    };
    auto const p = static_cast<std::int64_t>(degree);
    double central = 1.0; // binom(2n, n)
    double twoPowN = 1.0;
    for (std::int64_t n = 0; n <= p; ++n) {
        if (n > 0) {
            // Steps from binom(2n - 2, n - 1) to binom(2n, n): for n = 2 the factor is 2 * 3 / 2 =
            // 3 and 2 becomes 6. The row then runs 6, 6 * 2 / 3 = 4, 4 * 1 / 4 = 1, and b(2, k) is
            // sqrt(6)/4, 1/2, 1/4. Working with ratios avoids factorials, which overflow a double
            // beyond 170!.
            central *= 2.0 * static_cast<double>(2 * n - 1) / static_cast<double>(n);
            twoPowN *= 2.0;
        }
        at(binomials_, n, 0) = central;
        for (std::int64_t k = 0; k < n; ++k)
            at(binomials_, n, k + 1) = at(binomials_, n, k) * static_cast<double>(n - k) / static_cast<double>(n + k + 1);
        for (std::int64_t k = 0; k <= n; ++k) at(b_, n, k) = std::sqrt(at(binomials_, n, k)) / twoPowN;
    }
}

// ---------------------------------------------------------------------------

SmallDImpl::SmallDImpl(std::uint64_t degree, double theta) : d_(degree, false, true) {
    // The negated condition refuses NaN as well. Within the bounds the cosine is not negative, so
    // 1 + c is at least 1 and u = tan(theta/2) stays in (0, 1].
    if (!(theta > 0.0 && theta <= pi / 2)) throw std::runtime_error("SmallDImpl()::theta is out of bounds");
    SmallDCoefficients const coeff(degree);
    auto const b = coeff.b();
    double const c = std::cos(theta);
    double const s = std::sin(theta);
    double const u = s / (1.0 + c);
    auto const p = static_cast<std::int64_t>(degree);
    auto& d = d_;

    // Last column m' = n.
    for (std::int64_t n = 0; n <= p; ++n) {
        // Closed form that starts the recurrences. For n = 1 it gives d(1, 1, 1) = (1 + c)/2 and
        // d(1, 0, 1) = -s/sqrt(2).
        for (std::int64_t m = 0; m <= n; ++m)
            d(n, m, n) = sign(n + m) * b(n, m) * std::pow(1.0 + c, static_cast<double>(m)) *
                         std::pow(s, static_cast<double>(n - m));
    }
    for (std::int64_t n = 1; n <= p; ++n) {
        // nn - mp(mp - 1) equals (n + mp)(n - mp + 1), which is at least 2n for mp in -n + 1..n,
        // so no root below is zero. An entry needs its right neighbour and the one under that
        // neighbour, hence the order: row n first, then upwards. For n = 1: d(1, 1, 0) =
        // s/sqrt(2), d(1, 1, -1) = (1 - c)/2, then d(1, 0, 0) = (1 + c)/2 - (1 - c)/2 = c.
        double const nn = static_cast<double>(n * (n + 1));
        // Last row m = n, leftwards.
        for (std::int64_t mp = n; mp >= -n + 1; --mp)
            d(n, n, mp - 1) = static_cast<double>(n + mp) * u * d(n, n, mp) / std::sqrt(nn - static_cast<double>(mp * (mp - 1)));
        // Remaining rows, upwards, each leftwards.
        for (std::int64_t l = n - 1; l >= 0; --l)
            for (std::int64_t mp = n; mp >= -n + 1; --mp)
                d(n, l, mp - 1) = (std::sqrt(nn - static_cast<double>(l * (l + 1))) * d(n, l + 1, mp) +
                                   static_cast<double>(l + mp) * u * d(n, l, mp)) /
                                  std::sqrt(nn - static_cast<double>(mp * (mp - 1)));
    }
}

// ---------------------------------------------------------------------------

SmallWignerD::SmallWignerD(std::uint64_t degree, double theta) : degree_(degree), theta_(theta), d_(degree, false, true) {
    initialize_();
}

void SmallWignerD::initialize_() {
    auto const p = static_cast<std::int64_t>(degree_);
    double const th = theta_;
    // Copies value(m, +-m') of a reduced angle with a sign per entry.
    auto reduce = [&](double reduced, bool flipColumn, auto signOf) {
        // Only rows m >= 0 exist, so the symmetries used here flip the column at most; column -mp
        // is present for every mp because the columns are full.
        SmallDImpl const impl(degree_, reduced);
        auto const& v = impl.values();
        for (std::int64_t n = 0; n <= p; ++n)
            for (std::int64_t m = 0; m <= n; ++m)
                for (std::int64_t mp = -n; mp <= n; ++mp) d_(n, m, mp) = signOf(n, m, mp) * v(n, m, flipColumn ? -mp : mp);
    };
    // The ranges leave out 0 and pi, where the reduced angle would be 0 and SmallDImpl would
    // throw. The angles pi/2 and 3 pi/2 both reduce to pi/2, which it accepts.
    if (th > 0.0 && th <= pi / 2) {
        reduce(th, false, [](auto, auto, auto) { return 1.0; });
    } else if (th > pi / 2 && th < pi) {
        // For theta = 3 the recurrence runs at 0.1416. Entry d(1, 1, 1) is read from column -1
        // with sign +1: (1 - cos 0.1416)/2 = 0.005, equal to (1 + cos 3)/2.
        reduce(pi - th, true, [](std::int64_t n, std::int64_t m, std::int64_t) { return sign(m + n); });
    } else if (th > pi && th < 3 * pi / 2) {
        reduce(th - pi, true, [](std::int64_t n, std::int64_t, std::int64_t mp) { return sign(n + mp); });
    } else if (th >= 3 * pi / 2 && th < twoPi) {
        reduce(twoPi - th, false, [](std::int64_t, std::int64_t m, std::int64_t mp) { return sign(m + mp); });
    } else if (std::abs(th) < eps) {
        for (std::int64_t n = 0; n <= p; ++n)
            for (std::int64_t m = 0; m <= n; ++m)
                for (std::int64_t mp = -n; mp <= n; ++mp) d_(n, m, mp) = (m == mp) ? 1.0 : 0.0;
    } else if (std::abs(th - pi) < eps) {
        // A half turn couples order m with -m alone. The branches above take the angles on either
        // side, so this one is met at pi itself.
        for (std::int64_t n = 0; n <= p; ++n)
            for (std::int64_t m = 0; m <= n; ++m)
                for (std::int64_t mp = -n; mp <= n; ++mp) d_(n, m, mp) = (m == -mp) ? sign(n + mp) : 0.0;
    } else {
        // NaN fails each comparison above and ends here too.
        throw std::runtime_error("SmallWignerD::initialize_(): Angle (th=" + fmt::format("{:.6f}", th) + ") is not in [0,2 Pi)");
    }
}

// ---------------------------------------------------------------------------

harmonicScaleTable::harmonicScaleTable(std::uint64_t degree) : degree_(degree), t_(degree, false, false) {
    auto const p = static_cast<std::int64_t>(degree);
    for (std::int64_t n = 0; n <= p; ++n) {
        // Factorial ratios (n+k)!(n-k)! / ((n+l)!(n-l)!) by running products from (n, n).
        t_(n, n, n) = 1.0;
        // Fills column n upwards; the next loop needs it as the start of each row. The factors
        // apply to the plain ratios, so root and sign wait for the last pass. For n = 1, t(0, 1) =
        // 2/1 * 1 = 2, t(0, 0) = 1/2 * 2 = 1 and t(1, 0) = 1/2, which end as -sqrt(2), 1 and
        // -sqrt(1/2).
        for (std::int64_t l = n; l >= 1; --l)
            t_(n, l - 1, n) = static_cast<double>(n + l) / static_cast<double>(n - l + 1) * t_(n, l, n);
        for (std::int64_t l = 0; l <= n; ++l)
            for (std::int64_t k = n; k >= 1; --k)
                t_(n, l, k - 1) = static_cast<double>(n - k + 1) / static_cast<double>(n + k) * t_(n, l, k);
        for (std::int64_t l = 0; l <= n; ++l)
            for (std::int64_t k = 0; k <= n; ++k) t_(n, l, k) = sign(k - l) * std::sqrt(t_(n, l, k));
    }
}

// ---------------------------------------------------------------------------

RotationTable::RotationTable(std::uint64_t degree, std::vector<std::array<double, 2>> const& directions) : degree_(degree) {
    for (auto const& [theta, phi] : directions) registerAngles_(theta, phi);
}

RotationTable::RotationTable(std::uint64_t degree, CellShifts) : degree_(degree) {
    for (int y = -3; y <= 3; ++y)
        for (int x = -3; x <= 3; ++x) {
            // Leaving this pair out loses no key: atan2(0, 0) is 0, which x > 0 with y = 0
            // registers.
            if (x == 0 && y == 0) continue;
            // y = 0 becomes +0.0, so x < 0 gives phi = pi with key 0xFFFF, not -pi, whose key is
            // 0x8000. A lookup has to arrive at the same sign.
            double const phi = std::atan2(static_cast<double>(y), static_cast<double>(x));
            std::uint16_t const key = angleKey(phi);
            if (!phi_.contains(key)) addPhi(phi, key, degree_);
        }
    for (int g = -3; g <= 3; ++g)
        for (int h = -3; h <= 3; ++h)
            for (int i = -3; i <= 3; ++i) {
                if (g == 0 && h == 0 && i == 0) continue;
                // Many shifts share an angle: (g, h, i) = (1, 1, 0) and (2, 2, 0) both give pi/4,
                // and the matrices are built for the first one met.
                double const theta = std::atan2(std::sqrt(static_cast<double>(h * h + i * i)), static_cast<double>(g));
                std::uint16_t const key = angleKey(theta);
                if (!A_.contains(key)) addTheta(theta, key, degree_);
            }
}

// The first angle under a key decides the matrices for its neighbours too; later ones with that
// key are not added.
void RotationTable::registerAngles_(double theta, double phi) {
    std::uint16_t const pk = angleKey(phi);
    if (!phi_.contains(pk)) addPhi(phi, pk, degree_);
    std::uint16_t const tk = angleKey(theta);
    if (!A_.contains(tk)) addTheta(theta, tk, degree_);
}

// phi_ and phiAngles_ must change together: isRegistered() reads the first, holdsExactly() the
// second.
void RotationTable::addPhi(double phi, std::uint16_t key, std::uint64_t degree) {
    phi_.insert_or_assign(key, expPhiTable(degree, phi));
    phiAngles_.insert_or_assign(key, phi);
}

void RotationTable::addTheta(double theta, std::uint16_t key, std::uint64_t degree) {
    addTheta_(theta, key, degree, harmonicScaleTable(degree), true);
}

// B_ and C_ stay empty, so rotateMultipoleBack() and rotateLocal() throw out_of_range on such a
// table.
RotationTable::RotationTable(std::uint64_t degree, double theta, double phi, harmonicScaleTable const& scales,
                             MultipoleToLocal)
    : degree_(degree) {
    addPhi(phi, angleKey(phi), degree_);
    addTheta_(theta, angleKey(theta), degree_, scales, false);
}

void RotationTable::addTheta_(double theta, std::uint16_t key, std::uint64_t degree, harmonicScaleTable const& t,
                              bool all) {
    // Only the Wigner matrices use the shifted angle, for example 3 pi/2 for -pi/2; the key and
    // thetaAngles_ keep the angle as passed.
    double th = theta;
    if (th < 0.0) th += twoPi;
    if (th >= twoPi) throw std::domain_error("Angle theta out or range [0,2 pi) : " + fmt::format("{:.6f}", theta));
    // A scale table of higher degree fits, because its entries of degree n do not depend on the
    // table's degree.
    if (t.degree() < degree) throw std::invalid_argument("Scale table of too low a degree");
    SmallWignerD const d(degree, th);
    Matrices A(degree, false, true), D(degree, false, true);
    Matrices B = all ? Matrices(degree, false, true) : Matrices();
    Matrices C = all ? Matrices(degree, false, true) : Matrices();
    auto const p = static_cast<std::int64_t>(degree);
    for (std::int64_t n = 0; n <= p; ++n)
        for (std::int64_t m = 0; m <= n; ++m)
            for (std::int64_t mp = -n; mp <= n; ++mp) {
                // The scale is never zero, so the divisions below are defined. dBack is the
                // transposed entry, d is orthogonal and t(n; l, j) t(n; j, k) = t(n; l, k), so B
                // undoes A and D undoes C. For n = 1, A(1, 0, 1) = -sqrt(2) * -s/sqrt(2) = s.
                double const scale = t(n, m, std::abs(mp));
                double const dForward = d(n, m, mp);
                // d(n; m', m) for a negative row m' from d(n; -m', -m).
                double const dBack = mp >= 0 ? d(n, mp, m) : sign(m + mp) * d(n, -mp, -m);
                A(n, m, mp) = scale * dForward;
                D(n, m, mp) = dBack / scale;
                // B and C are default-constructed in this case and have no views to write to.
                if (!all) continue;
                B(n, m, mp) = scale * dBack;
                C(n, m, mp) = dForward / scale;
            }
    A_.insert_or_assign(key, std::move(A));
    D_.insert_or_assign(key, std::move(D));
    if (all) {
        B_.insert_or_assign(key, std::move(B));
        C_.insert_or_assign(key, std::move(C));
    }
    thetaAngles_.insert_or_assign(key, theta);
}

bool RotationTable::isRegistered(double theta, double phi) const {
    return A_.contains(angleKey(theta)) && phi_.contains(angleKey(phi));
}

// With theta = 1.0 registered, 1.00001 falls under the same key and isRegistered() accepts it, but
// the difference of 1e-5 fails the tolerance here.
bool RotationTable::holdsExactly(double theta, double phi) const {
    constexpr double tolerance = 1e-9;
    auto const t = thetaAngles_.find(angleKey(theta));
    auto const f = phiAngles_.find(angleKey(phi));
    return t != thetaAngles_.end() && f != phiAngles_.end() && std::abs(t->second - theta) <= tolerance &&
           std::abs(f->second - phi) <= tolerance;
}

RotationTable::Matrices const& RotationTable::matrices(char which, double theta) const {
    std::uint16_t const key = angleKey(theta);
    switch (which) {
    case 'A': return lookup(A_, key);
    case 'B': return lookup(B_, key);
    case 'C': return lookup(C_, key);
    case 'D': return lookup(D_, key);
    default: throw std::invalid_argument("Unknown rotation matrix set");
    }
}

expPhiTable const& RotationTable::phiTable(double phi) const { return lookup(phi_, angleKey(phi)); }

namespace {

// Degree of an input column, refused when the matrices are too small for it.
std::int64_t columnDegree(linalg::DynamicMatrixView<cplx const> in, std::uint64_t tableDegree) {
    // A column of lower degree than the table is accepted, since the matrix of degree n is the
    // same in larger tables.
    std::uint64_t const p = linalg::halfStorageDegree(in.size);
    if (p > tableDegree) throw std::runtime_error("Constructed with too low a degree");
    return static_cast<std::int64_t>(p);
}

// Full row of degree n, orders -n..n, from the stored orders m >= 0. The negative
// order is written first so that order 0 keeps the stored value, not its conjugate.
void fullRow(cplx const* in, std::int64_t n, cplx* row) {
    for (std::int64_t m = 0; m <= n; ++m) {
        cplx const v = in[half(n, m)];
        // Order -m follows from X(n, -m) = (-1)^m conj(X(n, m)).
        row[n - m] = sign(m) * std::conj(v);
        row[n + m] = v;
    }
}

} // namespace

void RotationTable::rotate_(std::unordered_map<std::uint16_t, Matrices> const& map, double theta, double phi, ConstColumn in,
                            cplx* out, PhaseSide side) const {
    expPhiTable const& e = lookup(phi_, angleKey(phi));
    Matrices const& M = lookup(map, angleKey(theta));
    // This checks the degree of the matrices only; a phase table of too low a degree makes e.at()
    // throw.
    std::int64_t const p = columnDegree(in, M.degree());
    // Columns up to degree 32 (2 * 32 + 1 = 65 orders) need no heap memory.
    Scratch<cplx, 65> scratch(static_cast<std::size_t>(2 * p + 1));
    cplx* const row = scratch.data();
    // No rotation changes the single value of degree 0, whose matrix is just 1.
    out[0] = in.data[0];
    for (std::int64_t n = 1; n <= p; ++n) {
        // The row is copied before the output of this degree is written: in place is safe.
        fullRow(in.data, n, row);
        // The forward phase is e^(-i mp phi) and the back phase e^(i m phi), so they cancel for
        // equal phi. Forward, all 2n + 1 orders need it because the matrix mixes them; back, the n
        // + 1 stored orders are enough.
        if (side == PhaseSide::Input)
            for (std::int64_t mp = -n; mp <= n; ++mp) row[mp + n] *= e.at(-mp);
        cplx* const o = out + half(n, 0);
        matVec(M.matrix(n), row, o);
        if (side == PhaseSide::Output)
            for (std::int64_t m = 0; m <= n; ++m) o[m] *= e.at(m);
    }
}

void RotationTable::rotateMultipole(double theta, double phi, ConstColumn in, cplx* out) const { rotate_(A_, theta, phi, in, out, PhaseSide::Input); }
void RotationTable::rotateMultipoleBack(double theta, double phi, ConstColumn in, cplx* out) const { rotate_(B_, theta, phi, in, out, PhaseSide::Output); }
void RotationTable::rotateLocal(double theta, double phi, ConstColumn in, cplx* out) const { rotate_(C_, theta, phi, in, out, PhaseSide::Input); }
void RotationTable::rotateLocalBack(double theta, double phi, ConstColumn in, cplx* out) const { rotate_(D_, theta, phi, in, out, PhaseSide::Output); }

} // namespace kalvo::bem::fmm
