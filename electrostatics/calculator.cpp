/*
 * Solves for the surface charge density of conductors and dielectric interfaces with boundary
 * elements, then derives surface fields from it. The calls build on each other: prepareBEMOperator
 * makes the operators, mass matrix and masks, computeRHS the right-hand side, and solve the
 * coefficients that computeNormalEField and computePotential read; computeTangentialEField needs
 * the potential. The registry decides by geometry tag what an element is. Without floating
 * conductors and interfaces the single layer suffices; otherwise a combined operator also supplies
 * K. The solution vector holds the n density coefficients first and then one potential per
 * floating conductor.
 */
#include "electrostatics/calculator.hpp"

#include "electrostatics/charge_system.hpp"
#include "finite_elements/combinatorial_gradient.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/load_integrator.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/par_vec.hpp"
#include "quadrature/gauss_rules.hpp"
#include "quadrature/simplex_rules.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace selvane {

namespace {

using Error = kalvo::utility::Exception<std::runtime_error>;
using kalvo::bem::fmm::ApplyArgs;
using kalvo::linalg::MatrixView;
using kalvo::linalg::SolverInfo;
using kalvo::linalg::vectorView;
using kalvo::sparse::ParVec;
using Traits = kalvo::grid::GridTraits<2, 3>;
using Scalar = kalvo::fun::Constant<Traits, double, 1>;
using Vector3 = kalvo::fun::Constant<Traits, std::array<double, 3>, 1>;

constexpr const char* noOperator = "No BEM operator is available! Forgot to call prepareBEMOperator()? ";
constexpr const char* emptySolution = "Empty solution! Have you called solve()? ";
constexpr const char* emptyPotential = "Empty potential! Have you called computePotential()? ";
constexpr const char* emptyNormalField = "Empty normal e-field! Have you called computeNormalEField()? ";
constexpr const char* emptyTangentialField = "Empty tangential e-field! Have you called computeTangentialEField()? ";

// Passes the order through so that the check can sit in the constructor's initialiser list, ahead
// of the first rule set that is built from it.
std::uint64_t checkedQuadOrder(std::uint64_t quadOrder) {
    if (quadOrder == 0) throw std::runtime_error("0-th order not allowed");
    return quadOrder;
}

// A distributed vector over caller storage, made afresh for each product: the
// products drive the vector's scattered flag, so a vector is never handed from
// one product to the next. Inputs are only read (the products touch the ghost
// entries and the flag, not the owned values).
ParVec<double> wrap(kalvo::Communicator comm, const double* data, std::size_t n) {
    // The view type needs a writable pointer; the cast serves that alone.
    return ParVec<double>(comm, vectorView(const_cast<double*>(data), n));
}
ParVec<double> wrap(kalvo::Communicator comm, double* data, std::size_t n) {
    return ParVec<double>(comm, vectorView(data, n));
}

// Rule order of the Gram matrices: 2p + 1 integrates the product of two basis
// functions of order p on a flat element. On a curved element the integrand also
// holds the integration element J (H1) or its reciprocal (densities: phi_i phi_j / J),
// which is not a polynomial; 2p + 1 then leaves errors of several 1e-3 on the
// coarse test spheres (the density mass of a 320-element order-2 sphere at p = 0
// comes out 0.4 % too large). Two more orders per geometric order beyond 1
// bring it within 2e-7 of its converged value there.
std::uint64_t massQuadratureOrder(const kalvo::grid::SurfaceGrid& grid, std::uint64_t p) {
    // The lower bound of 1 keeps g - 1 from wrapping around for order 0. For p = 0 a flat grid
    // gives order 1 and an order-2 grid 3; for p = 1 on an order-2 grid it is 5.
    const std::uint64_t g = std::max<std::uint64_t>(grid.geometry->order, 1);
    return 2 * p + 1 + 2 * (g - 1);
}

// Views the vector as one column whose leading dimension is its length. The view points into v and
// ends with the next reallocation of it.
MatrixView<double> wholeVector(std::vector<double>& v) { return {v.data(), v.size(), v.size(), 1}; }

// Holds d by reference, so the diagonal must outlive the returned operator; the callers keep it in
// a local variable across the cg call.
kalvo::linalg::LinearOperator jacobi(const std::vector<double>& d) {
    return [&d](ConstVector x, Vector y) { kalvo::linalg::applyJacobi(d, x, y); };
}

// Keeps a reference to m, which must outlive the operator. multAdd adds to its output while the
// solver expects y = M x, hence the clearing first.
kalvo::linalg::LinearOperator matrixProduct(const kalvo::sparse::ParMatrixBase<double>& m, kalvo::Communicator comm) {
    return [&m, comm](ConstVector x, Vector y) {
        std::fill(y.begin(), y.end(), 0.0);
        ParVec<double> in = wrap(comm, x.data, x.size);
        ParVec<double> out = wrap(comm, y.data, y.size);
        m.multAdd(in, out, 1.0);
    };
}

} // namespace

// The argument order is that of the charge density. The H1 and H(curl) spaces are one order
// higher, so order 0 gives piecewise constant charges with first-order potentials. The registry is
// consulted by the later calls as well, so it must stay alive as long as they are made.
Calculator::Calculator(const kalvo::grid::GridData& grid, const ProblemRegistry* registry,
                       const kalvo::tree::Options& treeOptions, std::uint64_t order, std::uint64_t quadOrder,
                       kalvo::Communicator comm)
    : comm_(comm), registry_(registry), context_(grid, treeOptions, 0, comm),
      triangleRules_(kalvo::quad::makeTriangleRuleSet(checkedQuadOrder(quadOrder), quadOrder)),
      squareRules_(kalvo::quad::makeSquareRuleSet(quadOrder, quadOrder)), quadOrders_{quadOrder, quadOrder, quadOrder},
      h1_(order + 1, *context_.grid.topology, comm), hcurl_(order + 1, *context_.grid.topology, comm) {
    if (registry_ == nullptr) throw std::invalid_argument("Calculator: no problem registry");
}

Calculator::~Calculator() = default;

// --- registry look-ups by element ---------------------------------------

std::uint64_t Calculator::geomOf_(const kalvo::topo::Entity<2>& element) const {
    // The tag is the key for all registry look-ups; at() throws if an element has none.
    return context_.grid.topology->tags.at(element.index());
}

// A conductor has either a prescribed voltage or, when floating, a prescribed total charge.
bool Calculator::isConductor_(std::uint64_t geom) const {
    return registry_->hasVoltage(geom) || registry_->hasCharge(geom);
}

// The conductor test takes precedence: a conductor surface with permittivities registered for its
// sides is not an interface.
bool Calculator::isInterface_(std::uint64_t geom) const {
    return !isConductor_(geom) && registry_->hasPermittivity(geom);
}

// Looks for a surface with dielectric on both sides. The pair (1, 3) counts, while (1, 0), with
// nothing on the minus side, does not.
bool Calculator::hasInterfaces_() const {
    for (const auto& [geom, eps] : registry_->permittivities())
        if (eps.first > 0.0 && eps.second > 0.0) return true;
    return false;
}

// Either operator will do here; code that needs K checks full_ itself.
void Calculator::requireOperator_() const {
    if (!single_ && !full_) throw Error(noOperator);
}

void Calculator::requireSolution_() const {
    if (solution_.empty()) throw Error(emptySolution);
}

// --- set-up ---------------------------------------------------------------

void Calculator::prepareBEMOperator(const kalvo::bem::fmm::Settings& fmm, const kalvo::bem::QuadratureSettings& quad) {
    // Undoes the + 1 of the constructor to get back the density order.
    const std::size_t order = h1_.order() - 1;
    // Floating conductors and interfaces bring in equations on the normal field, which need K
    // beside V. Prescribed voltages alone are met by V, and the smaller operator does.
    if (registry_->numFloatings() > 0 || hasInterfaces_()) {
        // The old operator is freed before the new one is built; assigning directly would hold
        // both near fields in memory for a while. The same goes for the resets below.
        full_.reset();
        full_ = std::make_unique<kalvo::bem::fmm::SingleDoubleLayerOperator>(
            context_, std::array<std::size_t, 2>{order, order}, std::array<std::size_t, 2>{order, order}, fmm, quad,
            comm_);
        full_->generateNearField();
    } else {
        single_.reset();
        single_ = std::make_unique<kalvo::bem::fmm::SingleLayerOperator>(context_, order, order, fmm, quad, comm_);
        single_->generateNearField();
    }

    // getSpace takes the density space from the operator, so this works only once one has been
    // built.
    const L2Space& space = getSpace();
    const Scalar one(1.0);
    mass_.reset();
    mass_ = std::make_unique<kalvo::sparse::csr::ParMatrix<double>>(
        L2Space::bemMatrix(context_.grid, space, space, one, comm_, massQuadratureOrder(context_.grid, space.order())));

    const kalvo::topo::Grid<2>& topology = *context_.grid.topology;
    conductorMask_.reset();
    // Both masks have one flag per density DOF. They are stored as members because solve lends
    // them to the charge system by pointer.
    conductorMask_ = std::make_unique<std::vector<bool>>(L2Space::makeDofMask(
        space, topology, [this](kalvo::topo::Entity<2> e) { return isConductor_(geomOf_(e)); }));
    interfaceMask_.reset();
    interfaceMask_ = std::make_unique<std::vector<bool>>(L2Space::makeDofMask(
        space, topology, [this](kalvo::topo::Entity<2> e) { return isInterface_(geomOf_(e)); }));
}

// Fills the n density rows with the electrode voltages tested against the basis functions, and the
// rows after them with the prescribed charges of the floating conductors. Returns the norm of the
// whole vector.
double Calculator::computeRHS() {
    requireOperator_();
    const L2Space& space = getSpace();
    const std::size_t n = space.numDofs;
    const std::size_t nFP = registry_->numFloatings();
    // assign also clears old values, so a repeated call does not add to the previous right-hand
    // side.
    rhs_.assign(n + nFP, 0.0);

    // The voltage of the element's electrode, 0 on every other element.
    const auto voltage = [this](const kalvo::grid::ElementGeometry& element, MatrixView<double> out) {
        const std::uint64_t g = context_.grid.topology->tags.at(element.index);
        const double v = registry_->hasVoltage(g) ? registry_->voltageOf(g) : 0.0;
        // The voltage is constant over the element, so each evaluation point gets the same value.
        std::fill(out.begin(), out.end(), v);
    };
    const kalvo::fun::Wrapper<decltype(voltage)> g(voltage);
    const kalvo::grid::LoadIntegrator<kalvo::fe::Basis<2, 3, 1>, decltype(g)> load(
        context_.grid, triangleRules_, squareRules_, quadOrders_[0], *space.basis, g);
    ParVec<double> b = wrap(comm_, rhs_.data(), n);
    const auto elements = context_.grid.topology->elements();
    load.assemble(*context_.grid.topology, elements.begin(), elements.end(), space, b);

    // Row n + k belongs to floating conductor k, the same numbering that solution_ uses for its
    // potential.
    for (std::size_t k = 0; k < nFP; ++k) rhs_[n + k] = registry_->floatings()[k].charge;
    return kalvo::linalg::norm2(comm_, vectorView(std::as_const(rhs_)));
}

const Calculator::L2Space& Calculator::getSpace() const {
    requireOperator_();
    // When both operators exist the combined one wins, here as well as in solve.
    if (full_) return full_->columnSpace();
    return single_->columnSpace();
}

// --- solve ----------------------------------------------------------------

void Calculator::computeFPAddOns_(const L2Space& space, MatrixView<double> A, MatrixView<double> B) {
    // Fills the coupling blocks for floating conductors, both n by nFP: column i of A for the
    // unknown potential of conductor i, column m of B for its charge condition. The charge
    // condition uses K, which the single layer alone does not have.
    if (!full_) throw Error("For floating potentials we need K");
    const std::size_t n = space.numDofs;
    const std::size_t nFP = registry_->numFloatings();
    const kalvo::topo::Grid<2>& topology = *context_.grid.topology;
    const auto elements = topology.elements();

    // q_j = integral of v_j.
    std::vector<double> q(n, 0.0);
    {
        const Scalar one(1.0);
        const kalvo::grid::LoadIntegrator<kalvo::fe::Basis<2, 3, 1>, Scalar> load(
            context_.grid, triangleRules_, squareRules_, quadOrders_[0], *space.basis, one);
        ParVec<double> qv = wrap(comm_, q.data(), n);
        load.assemble(topology, elements.begin(), elements.end(), space, qv);
    }
    // Marks the DOFs on the elements of floating conductor i. hasCharge is asked first, so
    // floatingIndexOf is called for floating conductors alone.
    const auto floatingMask = [&](std::size_t i) {
        return L2Space::makeDofMask(space, topology, [&](kalvo::topo::Entity<2> e) {
            const std::uint64_t g = geomOf_(e);
            return registry_->hasCharge(g) && registry_->floatingIndexOf(g) == i;
        });
    };
    for (std::size_t i = 0; i < nFP; ++i) {
        const std::vector<bool> mask = floatingMask(i);
        // Column i is q cut down to conductor i. With q = (2, 3, 4) and the conductor owning the
        // first two DOFs it becomes (2, 3, 0).
        for (std::size_t j = 0; j < n; ++j) A(j, i) = mask[j] ? q[j] : 0.0;
    }

    // o: the coefficients of the constant 1.
    std::vector<double> o(n, 1.0);
    {
        const Scalar one(1.0);
        ParVec<double> ov = wrap(comm_, o.data(), n);
        space.interpolate(context_.grid, one, one, ov);
    }

    // The charge functional of conductor m tests the fields with the constant 1
    // on the conductor. Its mass part is the integral of each basis function, q
    // (exact). The product M h of the mass matrix with the coefficients h of the
    // indicator integrates against the space's interpolant of 1 instead, which
    // differs from 1 wherever the integration element varies inside an element
    // (the density basis is phi / J): on an order-2 octahedral sphere of 800
    // elements that put 0.4 % into every charge and floating potential. The K'
    // part keeps h: each element integral of h is exact, so the difference to 1
    // only meets the variation of K' sigma inside an element.
    const std::vector<double>& t = q;
    // Shared by all conductors to save allocations; both are refilled in full on each pass.
    std::vector<double> h(n), s(n);
    for (std::size_t m = 0; m < nFP; ++m) {
        const std::vector<bool> mask = floatingMask(m);
        // Coefficients of the function that is 1 on conductor m and 0 elsewhere.
        for (std::size_t j = 0; j < n; ++j) h[j] = mask[j] ? o[j] : 0.0;
        std::fill(s.begin(), s.end(), 0.0);
        {
            ParVec<double> hv = wrap(comm_, std::as_const(h).data(), n);
            ParVec<double> sv = wrap(comm_, s.data(), n);
            // The first field is 1 here but 0 in the applyK call of computeNormalEField; the two
            // calls ask for different products and the values must not be swapped.
            ApplyArgs args{1, &hv, &sv, 1.0};
            full_->applyK({&args});
        }
        // Column m as a view into B. The offset assumes columns stored without gaps, as in the
        // views solve passes: with 1000 rows, column 2 begins at entry 2000.
        const Vector column{B.data + m * B.rows, n, n, 1};
        // A conductor may consist of several surfaces with different permittivities. Each adds its
        // share to the same column, limited to its own DOFs by geomMask.
        for (const std::uint64_t C : registry_->floatings()[m].geomIds) {
            const auto [epsPlus, epsMinus] = registry_->interfaceOf(C);
            const std::vector<bool> geomMask =
                L2Space::makeDofMask(space, topology, [&](kalvo::topo::Entity<2> e) { return geomOf_(e) == C; });
            addChargeFunctional(geomMask, epsPlus, epsMinus, vectorView(std::as_const(s)),
                                vectorView(std::as_const(t)), column);
        }
    }
}

// Sets up a ChargeSystem from diagonals, coefficients, masks and products, then runs GMRES on its
// n + nFP unknowns. The system borrows members and local data, so it is used within this call
// alone.
SolverInfo Calculator::solve(const kalvo::linalg::SolverOptions& options, bool) {
    requireOperator_();
    const L2Space& space = getSpace();
    const std::size_t n = space.numDofs;
    const std::size_t nFP = registry_->numFloatings();
    const std::size_t N = n + nFP;
    // GMRES reads N right-hand-side entries.
    if (rhs_.size() != N) throw Error("Empty right-hand side! Have you called computeRHS()? ");

    const bool interfaces = hasInterfaces_();
    ChargeSystem system(n, nFP, interfaces);
    // Without floating conductors A and B have no columns, and the call, which throws without K,
    // is skipped.
    if (nFP > 0)
        computeFPAddOns_(space, kalvo::linalg::matrixView(system.A.data(), n, nFP),
                         kalvo::linalg::matrixView(system.B.data(), n, nFP));

    if (full_) {
        for (const kalvo::topo::Entity<2>& element : context_.grid.topology->elements()) {
            const std::uint64_t g = geomOf_(element);
            if (!isInterface_(g)) continue;
            const auto [epsPlus, epsMinus] = registry_->interfaceOf(g);
            // An interface row combines a mass and a K term. For permittivities 1 (plus) and 3
            // (minus) the coefficients are -(1 + 3) / 2 = -2 and 1 - 3 = -2. DOFs of other
            // elements keep what ChargeSystem set.
            for (const std::uint64_t d : space.elementDofs.dofs(element.index())) {
                system.massCoefficient[d] = -(epsPlus + epsMinus) / 2;
                system.kCoefficient[d] = epsPlus - epsMinus;
            }
        }
        std::vector<double> dM(n, 0.0), dK(n, 0.0);
        mass_->getDiagonal(vectorView(dM));
        // Matrix 1 of the combined operator belongs to K, matrix 0 to V.
        full_->nearFieldMatrix(1).getDiagonal(vectorView(dK));
        // Diagonal of the interface rows for the preconditioner. With both coefficients -2, a mass
        // entry of 0.5 and a K entry of 0.1, it is -1.0 - 0.2 = -1.2. Rows outside interfaces get
        // 1, a neutral value.
        for (std::size_t j = 0; j < n; ++j)
            system.dI[j] = (*interfaceMask_)[j]
                               ? system.massCoefficient[j] * dM[j] + system.kCoefficient[j] * dK[j]
                               : 1.0;
    }
    (full_ ? full_->nearFieldMatrix(0) : single_->nearFieldMatrix(0)).getDiagonal(vectorView(system.dV));
    // Borrowed pointers: a new prepareBEMOperator call would replace the masks, so the system must
    // not outlive this solve.
    system.conductorMask = conductorMask_.get();
    system.interfaceMask = interfaceMask_.get();

    // The product with V alone. Like the two callbacks below it does not clear its output first;
    // where that matters, it is up to ChargeSystem.
    system.single = [this](ConstVector x, Vector y) {
        ParVec<double> in = wrap(comm_, x.data, x.size);
        ParVec<double> out = wrap(comm_, y.data, y.size);
        ApplyArgs args{0, &in, &out, 1.0};
        if (single_ && !full_) single_->apply({&args});
        else full_->applyV({&args});
    };
    // K and V applied to the same x in one call. The list takes K first and V second, the reverse
    // of the numbering of nearFieldMatrix.
    system.block = [this](ConstVector x, Vector tK, Vector tV) {
        ParVec<double> in = wrap(comm_, x.data, x.size);
        ParVec<double> k = wrap(comm_, tK.data, tK.size);
        ParVec<double> v = wrap(comm_, tV.data, tV.size);
        ApplyArgs kArgs{0, &in, &k, 1.0};
        ApplyArgs vArgs{0, &in, &v, 1.0};
        full_->applyBlock({&kArgs, &vArgs});
    };
    system.mass = [this](ConstVector x, Vector y) {
        ParVec<double> in = wrap(comm_, x.data, x.size);
        ParVec<double> out = wrap(comm_, y.data, y.size);
        mass_->multAdd(in, out, 1.0);
    };

    // resize keeps existing entries, so a repeated solve hands the previous solution to GMRES;
    // entries that are new start at 0.
    solution_.resize(N, 0.0);
    // Left unwritten: the solver zeroes what it reads as it goes, so the basis
    // vectors of a restart length that is never reached take no memory.
    const std::size_t workspaceSize = kalvo::linalg::gmresWorkspaceSize(N, options.restart);
    const std::unique_ptr<double[]> workspace(new double[workspaceSize]);
    return kalvo::linalg::gmres([&system](ConstVector x, Vector y) { system.apply(x, y); },
                                [&system](ConstVector x, Vector y) { system.precondition(x, y); },
                                vectorView(std::as_const(rhs_)), vectorView(solution_),
                                vectorView(workspace.get(), workspaceSize), options);
}

// --- surface fields ---------------------------------------------------------

SolverInfo Calculator::computeNormalEField(const kalvo::linalg::SolverOptions& options) {
    // Finds the normal field on both sides of each surface from the charge density. The
    // single-layer case is direct; with K present, a linear system with the mass matrix has to be
    // solved first.
    requireSolution_();
    requireOperator_();
    const L2Space& space = getSpace();
    const std::size_t n = space.numDofs;
    normalOut_.resize(n, 0.0);
    normalIn_.resize(n, 0.0);

    // Which sides of each DOF's surface are dielectric.
    std::vector<double> plus(n, 0.0), minus(n, 0.0);
    for (const kalvo::topo::Entity<2>& element : context_.grid.topology->elements()) {
        const std::uint64_t g = geomOf_(element);
        double p = 0.0, m = 0.0;
        // A side counts as dielectric if its permittivity is nonzero: (2, 0) gives plus = 1 and
        // minus = 0. Surfaces without an entry get 0 for both.
        if (registry_->hasPermittivity(g)) {
            const auto [epsPlus, epsMinus] = registry_->interfaceOf(g);
            p = epsPlus != 0.0 ? 1.0 : 0.0;
            m = epsMinus != 0.0 ? 1.0 : 0.0;
        }
        for (const std::uint64_t d : space.elementDofs.dofs(element.index())) {
            plus[d] = p;
            minus[d] = m;
        }
    }
    // Views the first n entries and so leaves out the floating potentials stored behind them.
    const ConstVector sigma{solution_.data(), n, n, 1};

    // No iteration runs in this case, which the returned stop reason DirectSolve reports.
    if (!full_) {
        normalFieldsOneSided(vectorView(std::as_const(plus)), vectorView(std::as_const(minus)), sigma,
                             vectorView(normalOut_), vectorView(normalIn_));
        return {static_cast<int>(kalvo::linalg::StopReason::DirectSolve), 1, 0.0};
    }

    std::vector<double> s(n, 0.0);
    {
        ParVec<double> in = wrap(comm_, sigma.data, n);
        ParVec<double> out = wrap(comm_, s.data(), n);
        ApplyArgs args{0, &in, &out, 1.0};
        // The result is tested against the basis functions, so s holds integrals rather than
        // coefficients; the mass solve below turns them into the coefficients k.
        full_->applyK({&args});
    }
    std::vector<double> k(n, 0.0), workspace(kalvo::linalg::cgWorkspaceSize(n), 0.0);
    const std::vector<double> diagonal = kalvo::linalg::jacobiDiagonal(*mass_);
    // Conjugate gradients fit because a mass matrix is symmetric and positive definite. The Jacobi
    // operator refers to diagonal, which stays in scope during the call.
    const SolverInfo info = kalvo::linalg::cg(matrixProduct(*mass_, comm_), jacobi(diagonal),
                                              vectorView(std::as_const(s)), vectorView(k), options,
                                              vectorView(workspace));
    normalFieldsWithK(vectorView(std::as_const(plus)), vectorView(std::as_const(minus)), sigma,
                      vectorView(std::as_const(k)), vectorView(normalOut_), vectorView(normalIn_));
    return info;
}

SolverInfo Calculator::computePotential(const kalvo::linalg::SolverOptions& options,
                                        const kalvo::bem::fmm::Settings& fmm,
                                        const kalvo::bem::QuadratureSettings& quad, bool) {
    // Works in two stages: conductor values are interpolated into H1 first, then, if there are
    // interfaces, the potential of the charges is computed for the DOFs elsewhere. It needs both
    // the solution and the operator, whose kind decides how strictly elements are checked.
    requireSolution_();
    potential_.resize(h1_.numDofs, 0.0);
    requireOperator_();
    const std::size_t n = getSpace().numDofs;
    const bool singleOnly = !full_;
    const kalvo::topo::Grid<2>& topology = *context_.grid.topology;

    // Boundary values: the conductor's potential on each conductor element.
    const auto boundaryValue = [&](const kalvo::grid::ElementGeometry& element, MatrixView<double> out) {
        // A fixed voltage comes from the registry, a floating one from the tail of the solution:
        // with n = 1000, floating conductor 2 is read at entry 1002. Elements that are neither get
        // 0, or an exception if the operator is the single layer alone.
        const std::uint64_t g = topology.tags.at(element.index);
        double b = 0.0;
        if (registry_->hasVoltage(g)) b = registry_->voltageOf(g);
        else if (registry_->hasCharge(g)) b = solution_.at(n + registry_->floatingIndexOf(g));
        else if (singleOnly)
            throw Error("Assumption that element is either on electrode or on a floating potential is violated");
        std::fill(out.begin(), out.end(), b);
    };
    const kalvo::fun::Wrapper<decltype(boundaryValue)> value(boundaryValue);
    const Vector3 zeroGradient({0.0, 0.0, 0.0});
    {
        ParVec<double> pv = wrap(comm_, potential_.data(), potential_.size());
        // With the single layer alone every element is a conductor (anything else
        // is refused); otherwise only conductor elements carry boundary values,
        // so a vertex shared with a dielectric element keeps its conductor's value
        // whichever element comes last.
        h1_.interpolateConditionally(context_.grid, value, zeroGradient, pv, [&](const kalvo::topo::Entity<2>& e) {
            return singleOnly || isConductor_(geomOf_(e));
        });
    }
    // Without interfaces the conductor values are the whole answer and no system is solved.
    if (!hasInterfaces_()) return {static_cast<int>(kalvo::linalg::StopReason::DirectSolve), 1, 0.0};

    // Elsewhere: the single-layer potential of sigma projected onto H1.
    const std::size_t m = h1_.numDofs;
    std::vector<double> f(m, 0.0);
    {
        // Trial functions are the densities, one order below the H1 test functions, matching the
        // spaces set up in the constructor.
        kalvo::bem::fmm::PotentialEvaluationOperator evaluation(context_, h1_.order(), h1_.order() - 1, fmm, quad,
                                                                comm_);
        evaluation.generateNearField();
        ParVec<double> in = wrap(comm_, std::as_const(solution_).data(), n);
        ParVec<double> out = wrap(comm_, f.data(), m);
        ApplyArgs args{0, &in, &out, 1.0};
        evaluation.apply({&args});
    }
    std::vector<double> p(m, 0.0);
    SolverInfo info;
    {
        // The block limits the lifetime of the H1 mass matrix and the solver workspace, which are
        // not needed after the solve.
        const Scalar one(1.0);
        const kalvo::sparse::csr::ParMatrix<double> massH1 =
            H1Space::massMatrix(context_.grid, h1_, h1_, one, comm_, massQuadratureOrder(context_.grid, h1_.order()));
        const std::vector<double> diagonal = kalvo::linalg::jacobiDiagonal(massH1);
        std::vector<double> workspace(kalvo::linalg::cgWorkspaceSize(m), 0.0);
        info = kalvo::linalg::cg(matrixProduct(massH1, comm_), jacobi(diagonal), vectorView(std::as_const(f)),
                                 vectorView(p), options, vectorView(workspace));
    }
    // DOFs of conductor elements and of elements outside every dielectric keep
    // their boundary values.
    const std::vector<bool> keep = H1Space::makeDofMask(h1_, topology, [&](kalvo::topo::Entity<2> e) {
        // A DOF on the edge between a conductor and a dielectric is kept, since one conductor
        // element is enough to mark it. The computed potential thus goes to DOFs that touch
        // dielectric interface elements alone.
        const std::uint64_t g = geomOf_(e);
        return isConductor_(g) || !registry_->hasPermittivity(g);
    });
    for (std::size_t j = 0; j < m; ++j)
        if (!keep[j]) potential_[j] += p[j];
    return info;
}

// Works on the potential, so computePotential must have run before.
void Calculator::computeTangentialEField() {
    requireSolution_();
    if (potential_.empty()) throw Error(emptyPotential);
    tangential_.resize(hcurl_.numDofs, 0.0);
    // The gradient acts on coefficients, from the H1 to the H(curl) space, without quadrature or a
    // linear system. It relies on both spaces having been built with the same order on the same
    // topology.
    const kalvo::fe::CombinatorialGradient<double, 2> gradient(*context_.grid.topology, hcurl_, h1_, comm_);
    ParVec<double> in = wrap(comm_, std::as_const(potential_).data(), potential_.size());
    ParVec<double> out = wrap(comm_, tangential_.data(), tangential_.size());
    gradient.multAdd(in, out, 1.0);
}

// --- accessors --------------------------------------------------------------

MatrixView<double> Calculator::getSolution() {
    // Shows the density part alone; the floating potentials behind it are read through
    // floatingPotential. The view is writable and refers to the stored solution, so it ends when
    // that vector is reallocated.
    requireSolution_();
    const std::size_t n = getSpace().numDofs;
    return {solution_.data(), n, n, 1};
}

MatrixView<double> Calculator::getPotential() {
    // An empty vector means the field has not been computed yet; the accessors below use the same
    // sign.
    if (potential_.empty()) throw Error(emptyPotential);
    return wholeVector(potential_);
}

MatrixView<double> Calculator::getNormalEFieldOut() {
    if (normalOut_.empty()) throw Error(emptyNormalField);
    return wholeVector(normalOut_);
}

MatrixView<double> Calculator::getNormalEFieldIn() {
    if (normalIn_.empty()) throw Error(emptyNormalField);
    return wholeVector(normalIn_);
}

MatrixView<double> Calculator::getTangentialEField() {
    if (tangential_.empty()) throw Error(emptyTangentialField);
    return wholeVector(tangential_);
}

double Calculator::floatingPotential(std::size_t k) const {
    requireSolution_();
    // The potentials follow the n densities. k is checked against the registry and also against
    // the stored solution, which may stem from a registry with fewer floating conductors. With n =
    // 1000 and 1002 entries, k = 1 reads entry 1001 and k = 2 throws.
    const std::size_t n = getSpace().numDofs;
    if (k >= registry_->numFloatings() || n + k >= solution_.size())
        throw std::out_of_range("No floating potential " + std::to_string(k));
    return solution_[n + k];
}

} // namespace selvane
