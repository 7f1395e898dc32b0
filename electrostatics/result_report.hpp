#pragma once
// The post-processing report of a solved problem: per-part average voltages,
// total charges and integral forces, and the extrema of the surface fields,
// printed as the result tables of the console report.
#include "electrostatics/functionals.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "problem/problem_registry.hpp"
#include "settings/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace selvane {

// Quadrature order of every integral of the report.
inline constexpr std::uint64_t reportQuadratureOrder = 5;

struct PartValues {
    double averageVoltage = 0.0;
    double totalCharge = 0.0;
};

// Per part ID (every part of the settings' domain): average voltage and total
// charge, and the integral force (Fx, Fy, Fz).
struct PartTables {
    std::unordered_map<std::size_t, PartValues> values;
    std::unordered_map<std::size_t, std::array<double, 3>> forces;
};

// Range of the potential and the largest E-field magnitude on each side.
struct FieldExtrema {
    std::pair<double, double> potential;
    double maxEout = 0.0;
    double maxEin = 0.0;
};

// Integrates potential, area, the two one-sided charge densities and the force
// density per geom (the grid's region tags) and combines them per part:
// average voltage = potential integral / area, total charge = out - in,
// force = the geoms' force integrals with the part's sign (forceSign).
// A region ID of a part that no element carries fails with
// "Failed to find geom ID: " + the ID.
template <class Phi, class One, class QOut, class QIn, class Force>
PartTables computePartTables(const kalvo::conf::ESProblem& problem, const ProblemRegistry& registry,
                             const kalvo::grid::SurfaceGrid& grid, const Phi& phi, const One& one,
                             const QOut& chargeOut, const QIn& chargeIn, const Force& force) {
    const std::vector<std::uint64_t> geoms(grid.topology->regions.begin(), grid.topology->regions.end());
    const auto regionsOf = [&](std::size_t partId) {
        const std::size_t ids[] = {partId};
        const std::vector<std::size_t> r = problem.domain.getRegionIds(ids);
        return std::vector<std::uint64_t>(r.begin(), r.end());
    };
    PartTables tables;

    GeomIntegral<Phi, 1> potential(phi, geoms);
    GeomIntegral<One, 1> area(one, geoms);
    potential.integrate(grid, reportQuadratureOrder);
    area.integrate(grid, reportQuadratureOrder);
    for (const kalvo::conf::Part& part : problem.domain.parts)
        tables.values[part.id] = {averageVoltage(potential, area, regionsOf(part.id)), 0.0};

    GeomIntegral<QOut, 1> outside(chargeOut, geoms);
    GeomIntegral<QIn, 1> inside(chargeIn, geoms);
    outside.integrate(grid, reportQuadratureOrder);
    inside.integrate(grid, reportQuadratureOrder);
    for (const kalvo::conf::Part& part : problem.domain.parts)
        tables.values[part.id].totalCharge = totalCharge(outside, inside, regionsOf(part.id));

    GeomIntegral<Force, 3> forces(force, geoms);
    forces.integrate(grid, reportQuadratureOrder);
    for (const kalvo::conf::Part& part : problem.domain.parts)
        tables.forces[part.id] =
            partForce(registry, forces, regionsOf(part.id), part.id, isConductorPart(problem, part.id));
    return tables;
}

// The potential's range and the E-field maxima of the report.
template <class Phi, class E>
FieldExtrema computeFieldExtrema(const Phi& phi, const E& eOut, const E& eIn, const kalvo::grid::SurfaceGrid& grid,
                                 kalvo::Communicator comm) {
    FieldExtrema extrema;
    extrema.potential = fieldRange(phi, grid, comm);
    extrema.maxEout = fieldMaxNorm(eOut, grid, comm).second;
    extrema.maxEin = fieldMaxNorm(eIn, grid, comm).second;
    return extrema;
}

// Prints the tables: electrodes, floating potentials (only when the problem
// has floating conductors; floatingPotentials holds one per conductor in
// settings order), dielectrics, integral forces with their sum, field extrema.
void printReport(std::ostream& out, const kalvo::conf::ESProblem& problem, const ProblemRegistry& registry,
                 const PartTables& tables, std::span<const double> floatingPotentials, const FieldExtrema& extrema);

} // namespace selvane
