#pragma once
// The electrostatic boundary-element solver of one surface grid and one
// resolved problem: the charge density sigma on every surface (and the
// potential of every floating conductor), then the surface potential, the
// normal field on both sides and the tangential field.
//
// Steps, in this order: prepareBEMOperator, computeRHS, solve,
// computeNormalEField, computePotential, computeTangentialEField; each step
// checks only its own inputs.
//
// Units: the vacuum permittivity is 1, so sigma is charge / eps0 and the
// single layer V sigma is the potential. The normal fields are the normal
// derivatives du/dn of the potential on the plus side ("Eout") and on the minus
// side ("Ein"), n pointing to the plus side; -eps du/dn of a side is the charge
// that side's field carries.
#include "fmm/boundary_operators.hpp"
#include "fmm/tree_context.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/fe_space.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/csr_par_matrix.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/solvers.hpp"
#include "mesh/entity.hpp"
#include "mesh/grid_data.hpp"
#include "problem/problem_registry.hpp"
#include "quadrature/quadrature_rule_set.hpp"
#include "settings/bem_settings.hpp"
#include "settings/tree_options.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace selvane {

class Calculator {
public:
    using L2Space = kalvo::fe::FESpace<kalvo::fe::Basis<2, 3, 1>>;
    using H1Space = kalvo::fe::FESpace<kalvo::fe::Basis<2, 0, 1>>;
    using HCurlSpace = kalvo::fe::FESpace<kalvo::fe::Basis<2, 1, 1>>;

    // grid: the mesh as read; the tree context builds its own surface grid from
    // it. registry must outlive the calculator. order: the charge density's
    // finite-element order; quadOrder: the rule order of the element loads (0 refused).
    Calculator(const kalvo::grid::GridData& grid, const ProblemRegistry* registry,
               const kalvo::tree::Options& treeOptions, std::uint64_t order, std::uint64_t quadOrder,
               kalvo::Communicator comm);
    ~Calculator();

    Calculator(const Calculator&) = delete;
    Calculator& operator=(const Calculator&) = delete;

    // V alone for electrodes in dielectrics without interfaces, V and K' when
    // there are floating conductors or dielectric interfaces; its near field,
    // the mass matrix of the charge density and the conductor and interface masks.
    void prepareBEMOperator(const kalvo::bem::fmm::Settings& fmm, const kalvo::bem::QuadratureSettings& quad);
    // The voltage loads and the applied charges; returns their Euclidean norm.
    double computeRHS();
    // GMRES over the matrix-free system; a repeated solve starts from the last solution.
    kalvo::linalg::SolverInfo solve(const kalvo::linalg::SolverOptions& options, bool verbose = false);
    kalvo::linalg::SolverInfo computeNormalEField(const kalvo::linalg::SolverOptions& options);
    kalvo::linalg::SolverInfo computePotential(const kalvo::linalg::SolverOptions& options,
                                               const kalvo::bem::fmm::Settings& fmm,
                                               const kalvo::bem::QuadratureSettings& quad, bool verbose = false);
    void computeTangentialEField();

    // The charge-density space (the L2 space of the active operator).
    const L2Space& getSpace() const;
    // The charge density (without the floating potentials).
    kalvo::linalg::MatrixView<double> getSolution();
    kalvo::linalg::MatrixView<double> getPotential();
    kalvo::linalg::MatrixView<double> getNormalEFieldOut();
    kalvo::linalg::MatrixView<double> getNormalEFieldIn();
    kalvo::linalg::MatrixView<double> getTangentialEField();

    // The potential of floating conductor k (registry order) after solve.
    double floatingPotential(std::size_t k) const;

    const kalvo::bem::fmm::TreeContext& treeContext() const { return context_; }
    const kalvo::topo::Grid<2>& topology() const { return *context_.grid.topology; }
    const kalvo::quad::QuadratureRuleSet<2>& triangleRules() const { return triangleRules_; }
    const kalvo::quad::QuadratureRuleSet<2>& squareRules() const { return squareRules_; }
    std::uint64_t quadOrder() const { return quadOrders_[0]; }
    const H1Space& h1Space() const { return h1_; }
    const HCurlSpace& hcurlSpace() const { return hcurl_; }
    bool usesDoubleLayer() const { return full_ != nullptr; }

private:
    void computeFPAddOns_(const L2Space& space, kalvo::linalg::MatrixView<double> A,
                          kalvo::linalg::MatrixView<double> B);
    void requireOperator_() const;
    void requireSolution_() const;
    std::uint64_t geomOf_(const kalvo::topo::Entity<2>& element) const;
    bool isConductor_(std::uint64_t geom) const;
    bool isInterface_(std::uint64_t geom) const;
    bool hasInterfaces_() const;

    kalvo::Communicator comm_;
    const ProblemRegistry* registry_;
    kalvo::bem::fmm::TreeContext context_;
    std::unique_ptr<kalvo::bem::fmm::SingleLayerOperator> single_;
    std::unique_ptr<kalvo::bem::fmm::SingleDoubleLayerOperator> full_;
    kalvo::quad::QuadratureRuleSet<2> triangleRules_;
    kalvo::quad::QuadratureRuleSet<2> squareRules_;
    std::array<std::uint64_t, 3> quadOrders_;
    std::vector<double> rhs_;
    std::vector<double> solution_;
    std::unique_ptr<kalvo::sparse::csr::ParMatrix<double>> mass_;
    std::unique_ptr<std::vector<bool>> conductorMask_;
    std::unique_ptr<std::vector<bool>> interfaceMask_;
    H1Space h1_;
    std::vector<double> potential_;
    std::vector<double> normalOut_;
    std::vector<double> normalIn_;
    HCurlSpace hcurl_;
    std::vector<double> tangential_;
};

} // namespace selvane
