#pragma once
// The solver's results as distributed vectors and grid functions: what the
// result file shows and what the report integrates.
#include "electrostatics/field_callables.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/scatter_plan.hpp"
#include "problem/problem_registry.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace selvane {

using ChargeSpace = kalvo::fe::FESpace<kalvo::fe::Basis<2, 3, 1>>;     // L2: charge density, normal fields
using PotentialSpace = kalvo::fe::FESpace<kalvo::fe::Basis<2, 0, 1>>;  // H1: surface potential
using TangentialSpace = kalvo::fe::FESpace<kalvo::fe::Basis<2, 1, 1>>; // HCurl: tangential E-field

// Where the results live: the solver's grid, its spaces and its coefficient
// vectors (the solver keeps the storage).
struct ResultSources {
    const kalvo::grid::SurfaceGrid& grid;
    const ChargeSpace& chargeSpace;
    std::span<double> chargeDensity;
    std::span<double> normalFieldOut;
    std::span<double> normalFieldIn;
    const PotentialSpace& potentialSpace;
    std::span<double> potential;
    const TangentialSpace& tangentialSpace;
    std::span<double> tangentialField;
};

// The result vectors over the solver's storage (no copy) and the grid
// functions built on them:
//   sigma, phi, the normal fields qOut and qIn, the tangential field Et,
//   Eout = -(qOut n + Et) on the plus side, Ein = -(qIn n + Et) on the minus side,
//   region (the geom ID), the one-sided charge densities, one, the unit
//   normal and the force density.
// Every function refers to members of this object and to the sources, which
// must outlive it; it can therefore be neither copied nor moved.
class ResultFields {
public:
    using Traits = kalvo::grid::GridTraits<2, 3>;
    using Scalar = kalvo::fun::Constant<Traits, double, 1>;
    using ChargeFn = kalvo::fun::FEFun<kalvo::fe::Basis<2, 3, 1>>;
    using PotentialFn = kalvo::fun::FEFun<kalvo::fe::Basis<2, 0, 1>>;
    using TangentialFn = kalvo::fun::FEFun<kalvo::fe::Basis<2, 1, 1>>;
    using NormalVector = kalvo::fun::NormalProduct<ChargeFn>;
    using SideSum = kalvo::fun::Sum<NormalVector, TangentialFn>;
    using SideE = kalvo::fun::Product<Scalar, SideSum>;
    using UnitNormal = kalvo::fun::NormalProduct<Scalar>;
    using Region = kalvo::fun::Wrapper<RegionTag, Traits, 1>;
    using Sides = SideField<ChargeFn>;
    using Charge = kalvo::fun::Wrapper<typename Sides::Side, Traits, 1>;
    using ForceFn = ForceDensity<SideE, UnitNormal>;
    using Force = kalvo::fun::Wrapper<ForceFn, Traits, 3>;

    ResultFields(const ResultSources& sources, const ProblemRegistry& registry, kalvo::Communicator comm);
    ResultFields(const ResultFields&) = delete;
    ResultFields& operator=(const ResultFields&) = delete;

    const kalvo::grid::SurfaceGrid& grid;
    const ChargeSpace& chargeSpace;

    kalvo::sparse::ParVec<double> sigmaVector;
    kalvo::sparse::ParVec<double> normalOutVector;
    kalvo::sparse::ParVec<double> normalInVector;
    kalvo::sparse::ParVec<double> potentialVector;
    kalvo::sparse::ParVec<double> tangentialVector;

    ChargeFn sigma;
    PotentialFn phi;
    ChargeFn qOut;
    ChargeFn qIn;
    TangentialFn tangential;
    Scalar minusOne;
    NormalVector normalOut;
    NormalVector normalIn;
    SideSum sumOut;
    SideSum sumIn;
    SideE eOut;
    SideE eIn;
    RegionTag regionTag;
    Region region;
    Sides sides;
    typename Sides::Side outSide;
    typename Sides::Side inSide;
    Charge chargeOut;
    Charge chargeIn;
    Scalar one;
    UnitNormal normal;
    ForceFn forceDensity;
    Force force;
};

// ---------------------------------------------------------------------------

namespace detail_ {

inline kalvo::sparse::ParVec<double> overStorage(kalvo::Communicator comm, std::span<double> values) {
    return {comm, kalvo::linalg::vectorView(values.data(), values.size())};
}

// Owners' values to the ghost copies of a space's DOFs (no value moves in a
// one-process run; the vectors enter their scattered state).
template <class S>
void scatterOver(const S& space, std::initializer_list<kalvo::sparse::ParVec<double>*> vectors) {
    const std::span<const std::uint64_t> ghosts = space.ghosts();
    const std::vector<std::size_t> ids(ghosts.begin(), ghosts.end());
    const kalvo::sparse::ScatterPlan plan(ids, space.partition);
    for (kalvo::sparse::ParVec<double>* v : vectors) plan.scatter(*v);
}

} // namespace detail_

inline ResultFields::ResultFields(const ResultSources& s, const ProblemRegistry& registry, kalvo::Communicator comm)
    : grid(s.grid), chargeSpace(s.chargeSpace), sigmaVector(detail_::overStorage(comm, s.chargeDensity)),
      normalOutVector(detail_::overStorage(comm, s.normalFieldOut)),
      normalInVector(detail_::overStorage(comm, s.normalFieldIn)),
      potentialVector(detail_::overStorage(comm, s.potential)),
      tangentialVector(detail_::overStorage(comm, s.tangentialField)),
      sigma(s.chargeSpace, sigmaVector, *s.grid.topology), phi(s.potentialSpace, potentialVector, *s.grid.topology),
      qOut(s.chargeSpace, normalOutVector, *s.grid.topology), qIn(s.chargeSpace, normalInVector, *s.grid.topology),
      tangential(s.tangentialSpace, tangentialVector, *s.grid.topology), minusOne(-1.0), normalOut(qOut),
      normalIn(qIn), sumOut(normalOut, tangential), sumIn(normalIn, tangential), eOut(minusOne, sumOut),
      eIn(minusOne, sumIn), regionTag{s.grid.topology.get()}, region(regionTag),
      sides{&qOut, &qIn, s.grid.topology.get(), &registry}, outSide(sides.out()), inSide(sides.in()),
      chargeOut(outSide), chargeIn(inSide), one(1.0), normal(one),
      forceDensity{&eOut, &eIn, s.grid.topology.get(), &registry, UnitNormal(one)}, force(forceDensity) {
    detail_::scatterOver(s.chargeSpace, {&sigmaVector, &normalOutVector, &normalInVector});
    detail_::scatterOver(s.potentialSpace, {&potentialVector});
    detail_::scatterOver(s.tangentialSpace, {&tangentialVector});
}

} // namespace selvane
