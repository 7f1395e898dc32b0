/*
 * Builds a sphere mesh split into two tagged halves, the problem settings that go with it, and
 * coefficient vectors filled by interpolating constants. SphereResults makes its own mesh through
 * hemispheres and hands everything out through sources(). A test that also uses hemisphereProblem
 * must pass it the same reversed flag, or the orientations will not fit the mesh normals.
 */
#pragma once
// Solver-like results on a unit sphere at 1 V whose two hemispheres (tag 1
// above z = 0, tag 2 below) are electrodes in air: the exact fields along the
// mesh's own outward normal (potential 1, d phi / d n_out = -1 outside,
// nothing inside, no tangential field) as coefficient vectors of the solver's
// spaces. Normals point out of the sphere, or into it when reversed.
#include "electrostatics/result_fields.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "settings/records.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace selvane::test {

inline kalvo::conf::Part part(std::string name, std::size_t id, std::vector<std::size_t> regions) {
    kalvo::conf::Part p;
    p.name = std::move(name);
    p.id = id;
    p.regionIds = std::move(regions);
    return p;
}

inline kalvo::grid::GridData hemispheres(bool reversed) {
    kalvo::grid::GridData sphere = kalvo::grid::test_meshes::sphereMesh(6, 2);
    for (std::size_t e = 0; e < sphere.numElements; ++e) {
        // The sign of the sum equals the sign of the mean height of the element's first three
        // nodes, so no division is needed. Incidence entries count from 1, hence the - 1; a sum of
        // exactly 0 gets tag 2.
        double z = 0.0;
        for (std::size_t k = sphere.elementOffsets[e]; k < sphere.elementOffsets[e] + 3; ++k)
            z += sphere.coordinates[3 * (sphere.incidence[k] - 1) + 2];
        sphere.elementTags[e] = z > 0 ? 1 : 2;
    }
    return reversed ? kalvo::grid::test_meshes::flipped(sphere) : sphere;
}

inline kalvo::conf::ESProblem hemisphereProblem(bool reversed) {
    kalvo::conf::ESProblem p;
    p.domain.parts.push_back(part("air", 1, {1, 2}));
    p.domain.parts.push_back(part("upper", 10, {1}));
    p.domain.parts.push_back(part("lower", 11, {2}));
    p.dielectrics.push_back({});
    p.dielectrics.back().partId = 1;
    p.dielectrics.back().epsR = 1.0;
    // One entry for each of the two regions of the air part: -1 when the normals point out of the
    // sphere, and so into the air, 1 when they are reversed.
    p.dielectrics.back().orientations.assign(2, reversed ? 1 : -1);
    for (const std::size_t id : {10, 11}) {
        p.electrodes.push_back({});
        p.electrodes.back().partId = id;
        p.electrodes.back().voltage = 1.0;
    }
    return p;
}

struct SphereResults {
    using Scalar = kalvo::fun::Constant<kalvo::grid::GridTraits<2, 3>, double, 1>;
    using Vector3 = kalvo::fun::Constant<kalvo::grid::GridTraits<2, 3>, std::array<double, 3>, 1>;

    // Members are initialized in the order of their declaration: the grid first, then the spaces
    // that use its topology, then the vectors sized by the spaces' numDofs. Reordering the
    // declarations would break this.
    explicit SphereResults(bool reversed)
        : grid(hemispheres(reversed), kalvo::worldCommunicator), charge(0, *grid.topology, kalvo::worldCommunicator),
          potential(1, *grid.topology, kalvo::worldCommunicator), tangential(1, *grid.topology, kalvo::worldCommunicator),
          sigma(charge.numDofs), out(charge.numDofs), in(charge.numDofs), phi(potential.numDofs),
          et(tangential.numDofs, 0.0) {
        const Scalar outside(reversed ? 1.0 : -1.0), zero(0.0), one(1.0), sigmaValue(1.0);
        const Vector3 noGradient({0.0, 0.0, 0.0});
        auto fill = [&](std::vector<double>& v, const Scalar& f) {
            kalvo::sparse::ParVec<double> p(0, kalvo::linalg::vectorView(v));
            charge.interpolate(grid, f, zero, p);
        };
        fill(sigma, sigmaValue);
        // The two sides follow the mesh normal, not the sphere. With reversed normals the air lies
        // on the inner side of the mesh, so in gets the value 1 and out gets 0.
        fill(out, reversed ? zero : outside);
        fill(in, reversed ? outside : zero);
        kalvo::sparse::ParVec<double> p(0, kalvo::linalg::vectorView(phi));
        potential.interpolateConditionally(grid, one, noGradient, p, [](const kalvo::topo::Entity<2>&) { return true; });
    }

    selvane::ResultSources sources() {
        // Several entries are vectors of the same type, so swapping, say, out and in here would
        // still compile.
        return {grid, charge, sigma, out, in, potential, phi, tangential, et};
    }

    kalvo::grid::SurfaceGrid grid;
    selvane::ChargeSpace charge;
    selvane::PotentialSpace potential;
    selvane::TangentialSpace tangential;
    std::vector<double> sigma, out, in, phi, et;
};

} // namespace selvane::test
