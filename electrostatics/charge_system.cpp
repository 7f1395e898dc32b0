/*
 * Applies the charge system as a matrix-free product, for use inside an iterative solver. One
 * apply runs the operator products on the sigma part of x, combines them row by row, then couples
 * in the floating potentials through A and B. The callables, coefficients, blocks and diagonals
 * are public and must be filled before the first apply or precondition; with interfaces, so must
 * both masks. The free functions at the end build a column of B and turn a solved sigma into
 * normal fields.
 */
#include "electrostatics/charge_system.hpp"

#include "linear_algebra/dense.hpp"

#include <algorithm>
#include <stdexcept>

namespace selvane {

// dV starts at 0 and precondition divides by it, so it needs its real diagonal first.
ChargeSystem::ChargeSystem(std::size_t n, std::size_t numFloating, bool interfaces)
    : massCoefficient(n, 0.0), kCoefficient(n, 0.0), A(n * numFloating, 0.0), B(n * numFloating, 0.0),
      dV(n, 0.0), dI(n, 1.0), n_(n), numFloating_(numFloating), interfaces_(interfaces) {
    if (interfaces_) {
        tV_.assign(n_, 0.0);
        tK_.assign(n_, 0.0);
        tM_.assign(n_, 0.0);
    }
}

// x and y must not overlap, because y is cleared before x is read.
void ChargeSystem::apply(ConstVector x, Vector y) {
    if (x.size != size() || y.size != size()) throw std::runtime_error("ChargeSystem: vectors of the wrong size");
    std::fill(y.begin(), y.end(), 0.0);
    const ConstVector xs{x.data, n_, n_, 1};
    const Vector ys{y.data, n_, n_, 1};
    if (!interfaces_) {
        single(xs, ys);
    } else {
        const std::vector<bool>& conductor = *conductorMask;
        const std::vector<bool>& interface = *interfaceMask;
        // The products add to their output, so values left from the previous apply would otherwise
        // leak into this one.
        std::fill(tV_.begin(), tV_.end(), 0.0);
        std::fill(tK_.begin(), tK_.end(), 0.0);
        std::fill(tM_.begin(), tM_.end(), 0.0);
        block(xs, kalvo::linalg::vectorView(tK_), kalvo::linalg::vectorView(tV_));
        mass(xs, kalvo::linalg::vectorView(tM_));
        // The masks pick each row's equation; a DOF in neither mask gets a zero sigma part.
        for (std::size_t j = 0; j < n_; ++j) {
            const double v = conductor[j] ? tV_[j] : 0.0;
            const double k = interface[j] ? tK_[j] : 0.0;
            const double m = interface[j] ? tM_[j] : 0.0;
            y[j] = massCoefficient[j] * m + v + kCoefficient[j] * k + y[j];
        }
    }
    if (numFloating_ == 0) return;
    const auto a = kalvo::linalg::matrixView(A.data(), n_, numFloating_);
    const auto b = kalvo::linalg::matrixView(B.data(), n_, numFloating_);
    const ConstVector xp{x.data + n_, numFloating_, numFloating_, 1};
    // Conductor rows: minus the potential of the row's floating conductor.
    kalvo::linalg::gemv(a, xp, ys, kalvo::linalg::Op::NoTrans, -1.0, 1.0);
    // Floating rows: the charge functional.
    std::vector<double> z(numFloating_, 0.0);
    kalvo::linalg::gemv(b, xs, kalvo::linalg::vectorView(z), kalvo::linalg::Op::Trans, 1.0, 1.0);
    for (std::size_t k = 0; k < numFloating_; ++k) y[n_ + k] = z[k] + y[n_ + k];
}

void ChargeSystem::precondition(ConstVector x, Vector y) const {
    if (x.size != size() || y.size != size()) throw std::runtime_error("ChargeSystem: vectors of the wrong size");
    if (!interfaces_) {
        for (std::size_t j = 0; j < n_; ++j) y[j] = x[j] / dV[j];
    } else {
        const std::vector<bool>& conductor = *conductorMask;
        const std::vector<bool>& interface = *interfaceMask;
        for (std::size_t j = 0; j < n_; ++j) {
            const double u = conductor[j] ? x[j] / dV[j] : 0.0;
            const double w = interface[j] ? x[j] / dI[j] : 0.0;
            y[j] = u + w;
        }
    }
    // Floating rows pass through unscaled.
    for (std::size_t k = 0; k < numFloating_; ++k) y[n_ + k] = x[n_ + k];
}

void addChargeFunctional(const std::vector<bool>& mask, double epsPlus, double epsMinus, ConstVector s,
                         ConstVector t, Vector column) {
    const std::size_t n = column.size;
    if (mask.size() != n || s.size != n || t.size != n)
        throw std::runtime_error("addChargeFunctional: vectors of different sizes");
    // Entries outside the mask keep their value, so one column can be filled geom by geom. With
    // eps+ = 1, eps- = 3, t = 0.5 and s = 0.1, the entry is 1 + 0.2 = 1.2.
    for (std::size_t j = 0; j < n; ++j)
        if (mask[j]) column[j] = 0.5 * (epsPlus + epsMinus) * t[j] - (epsPlus - epsMinus) * s[j];
}

void normalFieldsWithK(ConstVector plus, ConstVector minus, ConstVector sigma, ConstVector k, Vector out,
                       Vector in) {
    // With both factors 1, k = 0.2 and sigma = 1 give out = -0.3 and in = 0.7, a jump of -sigma.
    for (std::size_t j = 0; j < out.size; ++j) {
        out[j] = plus[j] * (k[j] - 0.5 * sigma[j]);
        in[j] = minus[j] * (k[j] + 0.5 * sigma[j]);
    }
}

// Needs no K' product: the whole jump falls on the dielectric side, so sigma = 2 with plus = 1 and
// minus = 0 gives out = -2 and in = 0.
void normalFieldsOneSided(ConstVector plus, ConstVector minus, ConstVector sigma, Vector out, Vector in) {
    for (std::size_t j = 0; j < out.size; ++j) {
        out[j] = -plus[j] * sigma[j];
        in[j] = minus[j] * sigma[j];
    }
}

} // namespace selvane
