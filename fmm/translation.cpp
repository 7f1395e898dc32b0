/*
 * Carries multipole and local expansions between box centres by turning each coefficient column
 * until the shift lies on the z axis, summing there over degrees at a fixed order m, and turning
 * the result back. M2M and L2L use eight fixed directions and one distance per level, work in
 * scratch columns and add to their destination. M2L accepts an arbitrary shift, picks a tabulated
 * rotation or builds one, and then works directly in the output column, which therefore has to
 * start at zero. Rotation tables are set up at construction; the apply methods are const and keep
 * their scratch storage local.
 */
#include "fmm/translation.hpp"

#include "fmm/solid_harmonics.hpp"
#include "fmm/triangular_view.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace kalvo::bem::fmm {

namespace {

using cplx = std::complex<double>;

// Columns lie packed one after another, so column j starts j * rows entries in: with 10 rows
// (degree 3), column 2 starts at entry 20. The index is not checked against cols.
ConstCoefficientView column(ConstCoefficientView v, std::size_t j) { return {v.data + j * v.rows, v.rows, v.rows, 1}; }
CoefficientView column(CoefficientView v, std::size_t j) { return {v.data + j * v.rows, v.rows, v.rows, 1}; }

// y += x over one column.
void addColumn(CoefficientView y, ConstCoefficientView x) {
    linalg::axpy(linalg::VectorView<cplx>{y.data, y.size, y.size, 1}, 1.0,
                 linalg::VectorView<cplx const>{x.data, x.size, x.size, 1});
}

// Distance between the centre of a box of the given level and the centre of a child.
double childDistance(std::uint64_t level, double scale) {
    // A box at this level has side scale / 2^level, and a child centre is a quarter side away
    // along each axis, hence sqrt(3) / 4 of the side. With scale 1, level 0 gives about 0.433 and
    // level 1 about 0.217.
    return std::pow(0.5, static_cast<double>(level)) * 1.7320508075688772 * 0.25 * scale;
}

// The translations index both sets with a degree taken from one of them, so unequal row counts
// would run past a column's end. M2M and L2L test child by child: a mismatch at a later child
// throws after earlier ones were already added.
void requireSameShape(ConstCoefficientView a, ConstCoefficientView b, char const* what) {
    if (a.rows != b.rows || a.cols != b.cols)
        throw utility::Exception<std::runtime_error>(std::string(what) + ": expansions of different shape (" +
                                                     std::to_string(a.rows) + "x" + std::to_string(a.cols) + " and " +
                                                     std::to_string(b.rows) + "x" + std::to_string(b.cols) + ")");
}

} // namespace

double powerOverFactorial(double x, std::uint64_t a) {
    double r = 1.0;
    // Dividing at each step keeps the intermediate values near the result instead of forming x^a
    // and a! separately. For x = 2, a = 3 the product runs 2, 2, 4/3, which is 8/6; a = 0 skips
    // the loop and gives 1.
    for (std::uint64_t k = 1; k <= a; ++k) r *= x / static_cast<double>(k);
    return r;
}

std::vector<std::array<double, 2>> childDirections(bool reversed) {
    std::vector<std::array<double, 2>> dirs;
    dirs.reserve(8);
    // Flipping all three signs gives the opposite direction, which L2L needs because its shift
    // runs from child centre to parent centre. Unreversed, child 0 points to (-1, -1, -1), so phi
    // is -3 pi / 4; reversed, it gives phi = pi / 4.
    double const s = reversed ? -1.0 : 1.0;
    for (unsigned j = 0; j < 8; ++j) {
        double const sx = s * ((j & 1u) ? 1.0 : -1.0);
        double const sy = s * ((j & 2u) ? 1.0 : -1.0);
        double const sz = s * ((j & 4u) ? 1.0 : -1.0);
        dirs.push_back({std::acos(sz / std::sqrt(3.0)), std::atan2(sy, sx)});
    }
    return dirs;
}

// ---------------------------------------------------------------------------

RotationM2M::RotationM2M(std::uint64_t degree, double scale)
    : degree_(degree), scale_(scale), directions_(childDirections(false)), table_(degree, directions_) {}

void RotationM2M::apply(std::uint64_t level, std::array<CoefficientView, 8> const& children, CoefficientView parent) const {
    std::array<ConstCoefficientView, 8> c;
    // Only the views are converted; the coefficients stay where they are and the const overload
    // does the work.
    for (std::size_t j = 0; j < 8; ++j) c[j] = children[j];
    apply(level, c, parent);
}

void RotationM2M::apply(std::uint64_t level, std::array<ConstCoefficientView, 8> const& children, CoefficientView parent) const {
    double const rho = childDistance(level, scale_);
    std::vector<cplx> rotated;
    std::vector<cplx> shifted;
    for (std::size_t j = 0; j < 8; ++j) {
        ConstCoefficientView const child = children[j];
        // An empty view marks an absent child and contributes nothing, so the parent keeps what it
        // already holds.
        if (child.empty()) continue;
        requireSameShape(child, parent, "RotationM2M::apply");
        auto const p = static_cast<std::int64_t>(linalg::halfStorageDegree(child.rows));
        rotated.resize(child.rows);
        shifted.resize(child.rows);
        // These are the very doubles the table was constructed from, so the lookup does not depend
        // on recomputing an angle identically.
        auto const [theta, phi] = directions_[j];
        for (std::size_t col = 0; col < child.cols; ++col) {
            table_.rotateMultipole(theta, phi, column(child, col), rotated.data());
            // M'(n, m) = sum_s rho^s / s! M(n - s, m)
            for (std::int64_t n = 0; n <= p; ++n)
                for (std::int64_t m = 0; m <= n; ++m) {
                    cplx sum = 0.0;
                    double factor = 1.0;
                    // Stopping at n - m keeps the source degree n - s at or above m, where half
                    // storage has an entry. For n = 2, m = 1 the sum is M(2, 1) + rho M(1, 1).
                    // Source degrees never exceed n, so cutting the expansion at p loses nothing
                    // in the coefficients that are kept.
                    for (std::int64_t s = 0; s <= n - m; ++s) {
                        if (s > 0) factor *= rho / static_cast<double>(s);
                        sum += factor * rotated[halfStorageIndex(static_cast<std::uint64_t>(n - s), static_cast<std::uint64_t>(m))];
                    }
                    shifted[halfStorageIndex(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(m))] = sum;
                }
            ConstCoefficientView const sv{shifted.data(), shifted.size(), shifted.size(), 1};
            // Rotates in place: sv views the same buffer that receives the result. The turn back
            // must precede the addition, since each child has its own rotated frame and only
            // unrotated columns can be summed in the parent.
            table_.rotateMultipoleBack(theta, phi, sv, shifted.data());
            addColumn(column(parent, col), sv);
        }
    }
}

// ---------------------------------------------------------------------------

RotationM2L::RotationM2L(std::uint64_t degree) : degree_(degree), table_(degree, CellShifts{}), scales_(degree) {}

void RotationM2L::apply(ConstCoefficientView source, std::array<double, 3> const& shift, CoefficientView out) const {
    // A negative zero would turn phi = pi into -pi, whose key is not registered.
    double const cx = shift[0] + 0.0;
    double const cy = shift[1] + 0.0;
    double const cz = shift[2] + 0.0;
    double const theta = std::atan2(std::sqrt(cx * cx + cy * cy), cz);
    double const phi = std::atan2(cy, cx);
    double const rho = std::sqrt(cx * cx + cy * cy + cz * cz);
    // The zero shift has the angles of the +z axis but no translation: it is not one of
    // the registered shifts, and 1/rho would turn the result into infinities.
    if (rho == 0.0)
        throw utility::Exception<std::runtime_error>(fmt::format(
            "The rotation associated to shift c = [{:.6f}, {:.6f}, {:.6f}], phi = {:.6f}, theta = {:.6f} is not registered",
            shift[0], shift[1], shift[2], phi, theta));
    requireSameShape(source, out, "RotationM2L::apply");
    if (source.empty()) return;
    // The shifts between cells of one level up to three cells apart have their
    // rotations made once. Any other direction (between cells of different
    // levels, or farther apart) gets its own rotation, made for exactly that
    // direction: a table entry under the same quantised key would belong to a
    // nearby direction and rotate by the wrong angle.
    if (table_.holdsExactly(theta, phi)) {
        // The common path costs no set-up, as the rotation is shared by all calls with this
        // direction.
        apply_(table_, source, theta, phi, rho, out);
        return;
    }
    // This table lives for one call only, so an untabulated direction pays for its construction
    // every time; the scale factors in scales_ are reused.
    RotationTable const exact(degree_, theta, phi, scales_, MultipoleToLocal{});
    apply_(exact, source, theta, phi, rho, out);
}

void RotationM2L::apply_(RotationTable const& table, ConstCoefficientView source, double theta, double phi, double rho,
                         CoefficientView out) const {
    auto const p = static_cast<std::int64_t>(linalg::halfStorageDegree(source.rows));
    // The factors' building blocks, the same numbers the loops below would
    // compute again for every (j, m): rho^a / a! (as powerOverFactorial
    // builds it) and -(q) / rho.
    std::vector<double> const powers = [&] {
        // Entry a holds rho^a / a!. Indices reach j + k = 2p when both degrees are at their
        // maximum, hence 2p + 1 entries.
        std::vector<double> v(static_cast<std::size_t>(2 * p + 1), 1.0);
        for (std::int64_t a = 1; a <= 2 * p; ++a)
            v[static_cast<std::size_t>(a)] = v[static_cast<std::size_t>(a - 1)] * (rho / static_cast<double>(a));
        return v;
    }();
    std::vector<double> const steps = [&] {
        std::vector<double> v(static_cast<std::size_t>(2 * p + 1), 0.0);
        for (std::int64_t q = 0; q <= 2 * p; ++q) v[static_cast<std::size_t>(q)] = -static_cast<double>(q) / rho;
        return v;
    }();
    std::vector<cplx> rotated(source.rows);
    for (std::size_t col = 0; col < source.cols; ++col) {
        std::fill(rotated.begin(), rotated.end(), cplx(0.0));
        table.rotateMultipole(theta, phi, column(source, col), rotated.data());
        CoefficientView const o = column(out, col);
        // Every source degree k >= m feeds every target degree j, unlike the triangular sums of
        // M2M and L2L. For rho = 2, j = 1, m = 0 the factor starts at 1 / (2 * 2) = 0.25, which is
        // 1! / 2^2; at k = 1 it is multiplied by -2 / 2 and becomes -0.25, which is -2! / 2^3.
        for (std::int64_t j = 0; j <= p; ++j)
            for (std::int64_t m = 0; m <= j; ++m) {
                // (-1)^(k-m) (j+k)! / rho^(j+k+1), starting at k = m.
                double factor = 1.0 / (powers[static_cast<std::size_t>(m + j)] * rho);
                cplx sum = 0.0;
                for (std::int64_t k = m; k <= p; ++k) {
                    if (k > m) factor *= steps[static_cast<std::size_t>(j + k)];
                    sum += factor * rotated[halfStorageIndex(static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(m))];
                }
                o.data[halfStorageIndex(static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(m))] += sum;
            }
        // The whole output column is turned back in place, including whatever it held before this
        // call. Contributions from several sources therefore cannot be accumulated in one output;
        // each needs a zeroed column of its own.
        table.rotateLocalBack(theta, phi, o, o.data);
    }
}

// ---------------------------------------------------------------------------

RotationL2L::RotationL2L(std::uint64_t degree, double scale)
    : degree_(degree), scale_(scale), directions_(childDirections(true)), table_(degree, directions_) {}

void RotationL2L::apply(std::uint64_t level, ConstCoefficientView parent, std::array<CoefficientView, 8> const& children) const {
    double const rho = childDistance(level, scale_);
    std::vector<cplx> rotated(parent.rows);
    std::vector<cplx> shifted(parent.rows);
    for (std::size_t j = 0; j < 8; ++j) {
        CoefficientView const child = children[j];
        if (child.empty()) continue;
        requireSameShape(parent, child, "RotationL2L::apply");
        auto const p = static_cast<std::int64_t>(linalg::halfStorageDegree(parent.rows));
        // The reversed direction puts the child centre at -rho on the rotated z axis, which is
        // where the alternating sign of the factor below comes from.
        auto const [theta, phi] = directions_[j];
        for (std::size_t col = 0; col < parent.cols; ++col) {
            table_.rotateLocal(theta, phi, column(parent, col), rotated.data());
            // L'(n, m) = sum_s (-rho)^s / s! L(n + s, m)
            for (std::int64_t n = 0; n <= p; ++n)
                for (std::int64_t m = 0; m <= n; ++m) {
                    cplx sum = 0.0;
                    double factor = 1.0;
                    // Contributions come from degrees n and above, cut at p because the parent
                    // holds no higher ones. With p = 2, n = 1, m = 0 the sum is L(1, 0) - rho L(2,
                    // 0).
                    for (std::int64_t s = 0; s <= p - n; ++s) {
                        if (s > 0) factor *= -rho / static_cast<double>(s);
                        sum += factor * rotated[halfStorageIndex(static_cast<std::uint64_t>(n + s), static_cast<std::uint64_t>(m))];
                    }
                    shifted[halfStorageIndex(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(m))] = sum;
                }
            ConstCoefficientView const sv{shifted.data(), shifted.size(), shifted.size(), 1};
            // As in M2M, the buffer is rotated in place before it is added, so a child keeps
            // earlier contributions, for instance from M2L.
            table_.rotateLocalBack(theta, phi, sv, shifted.data());
            addColumn(column(child, col), sv);
        }
    }
}

} // namespace kalvo::bem::fmm
