#pragma once
#include "fmm/rotation.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// Translations of expansions between box centres, each done as rotate (shift onto
// the z axis), translate along z, rotate back. Coefficient sets are half-storage
// columns; a multipole set M stands for sum conj(M(n, m)) S(n, m)(x - c), a local
// set L for sum conj(L(n, m)) R(n, m)(x - c), both over m = -n..n. The kernel
// factor 1/(4 pi) is left to the evaluation.
namespace kalvo::bem::fmm {

using CoefficientView = linalg::DynamicMatrixView<std::complex<double>>;
using ConstCoefficientView = linalg::DynamicMatrixView<std::complex<double> const>;

// x^a / a!, by a running product.
double powerOverFactorial(double x, std::uint64_t a);

// (theta, phi) of the direction from a parent centre to child j (0..7; bit 0 sets
// +x, bit 1 +y, bit 2 +z), or of its opposite.
std::vector<std::array<double, 2>> childDirections(bool reversed);

// Children to parent.
class RotationM2M {
public:
    RotationM2M() = default;
    RotationM2M(std::uint64_t degree, double scale);

    // Adds the translated expansions of the non-empty child views to the parent.
    void apply(std::uint64_t level, std::array<ConstCoefficientView, 8> const& children, CoefficientView parent) const;
    void apply(std::uint64_t level, std::array<CoefficientView, 8> const& children, CoefficientView parent) const;

    std::uint64_t degree() const { return degree_; }
    double scale() const { return scale_; }
    std::vector<std::array<double, 2>> const& directions() const { return directions_; }
    RotationTable const& table() const { return table_; }

private:
    std::uint64_t degree_ = 0;
    double scale_ = 0.0;
    std::vector<std::array<double, 2>> directions_;
    RotationTable table_;
};

// Multipole of a well-separated box to the local expansion of a box.
class RotationM2L {
public:
    RotationM2L() = default;
    explicit RotationM2L(std::uint64_t degree);

    // Writes into the zeroed output the local expansion about the target centre of the
    // source multipole; shift = source centre - target centre, any nonzero vector
    // (the cell shifts of one level are tabulated, other directions rotated as they come).
    void apply(ConstCoefficientView source, std::array<double, 3> const& shift, CoefficientView out) const;

    std::uint64_t degree() const { return degree_; }
    RotationTable const& table() const { return table_; }

private:
    void apply_(RotationTable const& table, ConstCoefficientView source, double theta, double phi, double rho,
                CoefficientView out) const;

    std::uint64_t degree_ = 0;
    RotationTable table_;
    harmonicScaleTable scales_{0};
};

// Parent to children.
class RotationL2L {
public:
    RotationL2L() = default;
    RotationL2L(std::uint64_t degree, double scale);

    // Adds the parent's translated local expansion to every non-empty child view.
    void apply(std::uint64_t level, ConstCoefficientView parent, std::array<CoefficientView, 8> const& children) const;

    std::uint64_t degree() const { return degree_; }
    double scale() const { return scale_; }
    std::vector<std::array<double, 2>> const& directions() const { return directions_; }
    RotationTable const& table() const { return table_; }

private:
    std::uint64_t degree_ = 0;
    double scale_ = 0.0;
    std::vector<std::array<double, 2>> directions_;
    RotationTable table_;
};

} // namespace kalvo::bem::fmm
