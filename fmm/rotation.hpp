#pragma once
#include "fmm/triangular_view.hpp"
#include "foundation/lists.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Rotations of coefficient sets (half storage) about the expansion centre: a
// phase e^(+-i m phi) per order and one real matrix per degree built from Wigner
// small-d matrices of theta. Only a few directions occur, so every matrix is made
// once per direction and looked up by a quantised angle.
namespace kalvo::bem::fmm {

// 16-bit key of an angle a in [-pi, pi]: 32767 steps over the full circle, or-ed
// with 0x8000 (key(-pi) = 0x8000, key(0) = 0xBFFF, key(pi) = 0xFFFF).
std::uint16_t angleKey(double a);

// e^(i m phi) for m = -p..p, stored at m + p.
class expPhiTable {
public:
    expPhiTable() = default;
    expPhiTable(std::uint64_t degree, double phi);

    std::complex<double> at(std::int64_t m) const;
    std::uint64_t degree() const { return degree_; }

private:
    std::uint64_t degree_ = 0;
    std::vector<std::complex<double>> values_;
};

// One dense column-major matrix per degree n = 0..p in one buffer. Each index runs
// over m = 0..n ("half", stored at m) or m = -n..n ("full", stored at m + n).
template <class T>
class DegreeMatrices {
public:
    using View = linalg::DynamicMatrixView<T>;
    using ConstView = linalg::DynamicMatrixView<T const>;

    DegreeMatrices() = default;
    DegreeMatrices(std::uint64_t degree, bool fullRows, bool fullCols);
    // The views point into the owned buffer: moving keeps it, copying would not.
    DegreeMatrices(DegreeMatrices&&) = default;
    DegreeMatrices& operator=(DegreeMatrices&&) = default;
    DegreeMatrices(DegreeMatrices const&) = delete;
    DegreeMatrices& operator=(DegreeMatrices const&) = delete;

    std::uint64_t degree() const { return degree_; }
    bool fullRows() const { return fullRows_; }
    bool fullCols() const { return fullCols_; }

    View matrix(std::uint64_t n) { return views_[n]; }
    ConstView matrix(std::uint64_t n) const { return views_[n]; }

    // Entry of degree n at row order m and column order mp (signed orders).
    T& operator()(std::int64_t n, std::int64_t m, std::int64_t mp) { return views_[n](pos_(n, m, fullRows_), pos_(n, mp, fullCols_)); }
    T const& operator()(std::int64_t n, std::int64_t m, std::int64_t mp) const {
        return views_[n](pos_(n, m, fullRows_), pos_(n, mp, fullCols_));
    }

private:
    static std::size_t pos_(std::int64_t n, std::int64_t m, bool full) { return static_cast<std::size_t>(full ? m + n : m); }

    std::uint64_t degree_ = 0;
    bool fullRows_ = false;
    bool fullCols_ = false;
    utility::Lists<T> storage_;
    std::vector<View> views_;
};

extern template class DegreeMatrices<double>;
extern template class DegreeMatrices<std::complex<double>>;

// Binomial coefficients binom(2n, n-k) and b(n, k) = sqrt(binom(2n, n-k)) / 2^n,
// 0 <= k <= n <= p, as column-wise lower triangles.
class SmallDCoefficients {
public:
    explicit SmallDCoefficients(std::uint64_t degree);

    std::uint64_t degree() const { return degree_; }
    linalg::TriangularView<double const, 1> binomials() const { return {binomials_.data(), degree_ + 1}; }
    linalg::TriangularView<double const, 1> b() const { return {b_.data(), degree_ + 1}; }

private:
    std::uint64_t degree_;
    std::vector<double> binomials_;
    std::vector<double> b_;
};

// Small-d values d(n; m, m') (= Wigner d^n_{m' m}(theta)), rows m = 0..n, columns
// m' = -n..n, by recurrence for 0 < theta <= pi/2 only.
class SmallDImpl {
public:
    SmallDImpl(std::uint64_t degree, double theta);
    DegreeMatrices<double> const& values() const { return d_; }

private:
    DegreeMatrices<double> d_;
};

// Small-d matrices for any theta in [0, 2 pi), reduced to the recurrence range by symmetry.
class SmallWignerD {
public:
    SmallWignerD(std::uint64_t degree, double theta);

    std::uint64_t degree() const { return degree_; }
    double theta() const { return theta_; }
    DegreeMatrices<double> const& values() const { return d_; }
    double operator()(std::int64_t n, std::int64_t m, std::int64_t mp) const { return d_(n, m, mp); }

private:
    void initialize_();

    std::uint64_t degree_;
    double theta_;
    DegreeMatrices<double> d_;
};

// t(n; l, k) = (-1)^(k-l) sqrt((n+k)! (n-k)! / ((n+l)! (n-l)!)), rows l and columns k in 0..n:
// the ratio of the normalisations of R (or, inverted, of S) and of the spherical harmonics.
class harmonicScaleTable {
public:
    explicit harmonicScaleTable(std::uint64_t degree);

    std::uint64_t degree() const { return degree_; }
    double operator()(std::int64_t n, std::int64_t l, std::int64_t k) const { return t_(n, l, k); }

private:
    std::uint64_t degree_;
    DegreeMatrices<double> t_;
};

// Selects the construction of a rotation table for the integer cell shifts in [-3, 3]^3.
struct CellShifts {};
// Selects the construction of a rotation table of one direction with only the
// two rotations a multipole-to-local translation uses (rotateMultipole and
// rotateLocalBack).
struct MultipoleToLocal {};

class RotationTable {
public:
    using Matrices = DegreeMatrices<std::complex<double>>;
    using ConstColumn = linalg::DynamicMatrixView<std::complex<double> const>;

    RotationTable() = default;
    // Registers every (theta, phi) of the list.
    RotationTable(std::uint64_t degree, std::vector<std::array<double, 2>> const& directions);
    // Registers the angles of every nonzero integer shift in [-3, 3]^3.
    RotationTable(std::uint64_t degree, CellShifts);
    // The one direction, for a multipole-to-local translation only; the scale
    // table is shared by the caller.
    RotationTable(std::uint64_t degree, double theta, double phi, harmonicScaleTable const& scales, MultipoleToLocal);

    RotationTable(RotationTable&&) = default;
    RotationTable& operator=(RotationTable&&) = default;

    std::uint64_t degree() const { return degree_; }
    bool halfStorage() const { return halfStorage_; }
    std::size_t numTheta() const { return A_.size(); }
    std::size_t numPhi() const { return phi_.size(); }

    void addTheta(double theta, std::uint16_t key, std::uint64_t degree);
    void addPhi(double phi, std::uint16_t key, std::uint64_t degree);
    bool isRegistered(double theta, double phi) const;
    // Registered, and the matrices under the keys were made for these angles
    // (to 1e-9): a key also stands for the directions next to its own.
    bool holdsExactly(double theta, double phi) const;

    // One coefficient column in, one column of the same size out (may be the same column).
    void rotateMultipole(double theta, double phi, ConstColumn in, std::complex<double>* out) const;
    void rotateMultipoleBack(double theta, double phi, ConstColumn in, std::complex<double>* out) const;
    void rotateLocal(double theta, double phi, ConstColumn in, std::complex<double>* out) const;
    void rotateLocalBack(double theta, double phi, ConstColumn in, std::complex<double>* out) const;

    // The matrices registered under an angle's key (for inspection).
    Matrices const& matrices(char which, double theta) const;
    expPhiTable const& phiTable(double phi) const;

private:
    void registerAngles_(double theta, double phi);
    void addTheta_(double theta, std::uint16_t key, std::uint64_t degree, harmonicScaleTable const& scales, bool all);
    // Where a rotation applies its phase e^(i m phi): to the full input row of
    // each degree before the matrix (forward), or to the output after it (back).
    enum class PhaseSide { Input, Output };
    void rotate_(std::unordered_map<std::uint16_t, Matrices> const& map, double theta, double phi, ConstColumn in,
                 std::complex<double>* out, PhaseSide side) const;

    std::unordered_map<std::uint16_t, expPhiTable> phi_;
    // The angles each key's matrices were made for.
    std::unordered_map<std::uint16_t, double> phiAngles_;
    std::unordered_map<std::uint16_t, double> thetaAngles_;
    bool halfStorage_ = true;
    std::unordered_map<std::uint16_t, Matrices> A_;
    std::unordered_map<std::uint16_t, Matrices> B_;
    std::unordered_map<std::uint16_t, Matrices> C_;
    std::unordered_map<std::uint16_t, Matrices> D_;
    std::uint64_t degree_ = 0;
};

} // namespace kalvo::bem::fmm
