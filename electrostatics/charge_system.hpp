#pragma once
// The linear system of the surface charge density and the floating
// potentials, applied without forming it, its block-Jacobi preconditioner and
// the normal fields on the two sides of the surface. The operator products
// come in as callables, so the arithmetic does not depend on how V, K' and the
// mass matrix are applied.
#include "linear_algebra/matrix_view.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace selvane {

using ConstVector = kalvo::linalg::VectorView<const double>;
using Vector = kalvo::linalg::VectorView<double>;

// y += A x for one operator over the n charge-density coefficients.
using Product = std::function<void(ConstVector x, Vector y)>;
// tK += K' x and tV += V x in one pass.
using BlockProduct = std::function<void(ConstVector x, Vector tK, Vector tV)>;

// Unknowns: n charge-density coefficients sigma, then one potential per
// floating conductor. Rows:
//   conductor DOFs:  V sigma - A phi                      (= voltage load, or 0 on floating conductors)
//   interface DOFs:  e M sigma + f K' sigma                (= 0)
//   floating rows:   B^T sigma                            (= applied charge)
// with e = -(eps+ + eps-)/2 and f = eps+ - eps- per interface DOF. Without
// dielectric interfaces every sigma row is a V row.
class ChargeSystem {
public:
    ChargeSystem(std::size_t n, std::size_t numFloating, bool interfaces);

    std::size_t size() const { return n_ + numFloating_; }
    std::size_t n() const { return n_; }
    std::size_t numFloating() const { return numFloating_; }
    bool interfaces() const { return interfaces_; }

    // y = S x (the whole output is written).
    void apply(ConstVector x, Vector y);
    // y = P x.
    void precondition(ConstVector x, Vector y) const;

    // Products: V alone (used without interfaces), V and K' together (with
    // interfaces) and the charge-density mass matrix.
    Product single;
    BlockProduct block;
    Product mass;

    // Masks over the n DOFs (conductor elements, interface elements); the
    // pointers must stay valid while the system is used.
    const std::vector<bool>* conductorMask = nullptr;
    const std::vector<bool>* interfaceMask = nullptr;
    // Interface coefficients e (of the mass matrix) and f (of K'); 0 off the interfaces.
    std::vector<double> massCoefficient;
    std::vector<double> kCoefficient;
    // Floating blocks, n x numFloating column-major: A holds the integrals of
    // the basis functions on each floating conductor, B its charge functional.
    std::vector<double> A;
    std::vector<double> B;
    // Diagonals of the preconditioner: of the V near field (conductor DOFs)
    // and e diag(M) + f diag(K'near) on interface DOFs (1 elsewhere).
    std::vector<double> dV;
    std::vector<double> dI;

private:
    std::size_t n_;
    std::size_t numFloating_;
    bool interfaces_;
    std::vector<double> tV_, tK_, tM_;
};

// Column of the charge functional of one floating conductor on the DOFs of one
// of its geoms (mask). With n pointing to the plus side, the jump relations
// du/dn(+-) = -+ sigma/2 + K' sigma give the free charge on a conductor surface
// between the sides as eps+ E+.n - eps- E-.n = (eps+ + eps-)/2 sigma - (eps+ - eps-) K' sigma.
// Tested with the conductor's indicator: t_j the integral of basis function j
// over the conductor, s = K'^T h with h the coefficients of the indicator, and
//   B[j] = (eps+ + eps-)/2 t_j - (eps+ - eps-) s_j,
// so that B^T sigma is the conductor's charge (positive for a positive charge).
void addChargeFunctional(const std::vector<bool>& mask, double epsPlus, double epsMinus, ConstVector s,
                         ConstVector t, Vector column);

// Normal derivatives of the potential on the plus side (out) and the minus
// side (in) of each DOF, masked by the sides that are dielectric:
//   with K':   out = plus (k - sigma/2),  in = minus (k + sigma/2), k = M^{-1} K' sigma;
//   without:   the conductors are one-sided (no field inside), so
//              out = -plus sigma, in = +minus sigma.
void normalFieldsWithK(ConstVector plus, ConstVector minus, ConstVector sigma, ConstVector k, Vector out, Vector in);
void normalFieldsOneSided(ConstVector plus, ConstVector minus, ConstVector sigma, Vector out, Vector in);

} // namespace selvane
