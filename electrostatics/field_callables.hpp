#pragma once
// The electrostatic fields that are evaluated element by element through
// kalvo::fun::Wrapper: the region tag, the permittivity-weighted normal field
// of one side (the charge density of that side) and the force density.
#include "finite_elements/geometry.hpp"
#include "finite_elements/grid_functions.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/topology.hpp"
#include "problem/problem_registry.hpp"

#include <cstdint>
#include <span>

namespace selvane {

// The vacuum permittivity of the force density: one unit in the last place
// below the double nearest to 8.8541878128e-12.
inline constexpr double vacuumPermittivity = 8.854187812799999e-12;

// The region tag (geom ID) of an element: the tag the topology stores for the
// element with the node set of the element geometry's index.
std::uint64_t regionTag(const kalvo::topo::Grid<2>& topology, const kalvo::grid::ElementGeometry& element);

// The region tag as a grid function: every value is the element's tag.
struct RegionTag {
    const kalvo::topo::Grid<2>* topology;

    void operator()(const kalvo::grid::ElementGeometry& element, kalvo::linalg::MatrixView<double> out) const {
        const double t = static_cast<double>(regionTag(*topology, element));
        for (std::size_t i = 0; i < out.size; ++i) out.data[i] = t;
    }
};

// Charge density of one side: -eps * (normal field of that side), eps the
// relative permittivity the registry holds on that side of the element's
// region (plus side: eps+, minus side: eps-; 0 where the region has none).
// No vacuum permittivity. N is a scalar grid function (the normal fields are
// functions of the charge-density space).
template <class N>
struct SideField {
    const N* plus;
    const N* minus;
    const kalvo::topo::Grid<2>* topology;
    const ProblemRegistry* registry;

    // One value per point into the 1 x m view out.
    void operator()(bool side, const kalvo::grid::ElementGeometry& element, std::span<const double> points,
                    kalvo::linalg::MatrixView<double> out) const {
        const kalvo::fun::PointValues g = (side ? plus : minus)->evaluate(element, points);
        const std::uint64_t t = regionTag(*topology, element);
        double eps = 0.0;
        if (registry->hasPermittivity(t)) {
            const ProblemRegistry::Permittivity p = registry->interfaceOf(t);
            eps = side ? p.first : p.second;
        }
        for (std::size_t i = 0; i < g.count; ++i) out(0, i) = -eps * g(i, 0);
    }

    // The field of one side as a callable of its own, for kalvo::fun::Wrapper.
    struct Side {
        const SideField* field;
        bool side;
        void operator()(const kalvo::grid::ElementGeometry& element, std::span<const double> points,
                        kalvo::linalg::MatrixView<double> out) const {
            (*field)(side, element, points, out);
        }
    };
    Side out() const { return {this, true}; }
    Side in() const { return {this, false}; }
};

// Force density of the field on the surface: the jump of the Maxwell stress,
// plus side minus minus side,
//   T = e0 eps ((E . n) E - |E|^2 n / 2),   force = T(Eout, eps+) - T(Ein, eps-),
// with n the unit normal; zero on a region without permittivities. It does not
// depend on which way the normals point: turning them round swaps the sides
// together with their fields and permittivities and flips n.
// E is a three-component grid function ("Eout", "Ein"), U the unit normal.
template <class E, class U>
struct ForceDensity {
    const E* outer;
    const E* inner;
    const kalvo::topo::Grid<2>* topology;
    const ProblemRegistry* registry;
    U normal; // held by value

    // Three values per point into the 3 x m view out.
    void operator()(const kalvo::grid::ElementGeometry& element, std::span<const double> points,
                    kalvo::linalg::MatrixView<double> out) const {
        const kalvo::fun::PointValues e1 = outer->evaluate(element, points);
        const kalvo::fun::PointValues e2 = inner->evaluate(element, points);
        const std::uint64_t t = regionTag(*topology, element);
        double a = 0.0, b = 0.0;
        if (registry->hasPermittivity(t)) {
            const ProblemRegistry::Permittivity p = registry->interfaceOf(t);
            a = vacuumPermittivity * p.first;
            b = vacuumPermittivity * p.second;
        }
        const kalvo::fun::PointValues n = normal.evaluate(element, points);
        for (std::size_t i = 0; i < n.count; ++i) {
            const double x1 = e1(i, 0), y1 = e1(i, 1), z1 = e1(i, 2);
            const double x2 = e2(i, 0), y2 = e2(i, 1), z2 = e2(i, 2);
            const double nx = n(i, 0), ny = n(i, 1), nz = n(i, 2);
            const double d1 = ((0 + nx * (a * x1)) + ny * (a * y1)) + nz * (a * z1);
            const double d2 = ((0 + nx * (b * x2)) + ny * (b * y2)) + nz * (b * z2);
            const double w1 = ((0 + 0.5 * (a * x1) * x1) + 0.5 * (a * y1) * y1) + 0.5 * (a * z1) * z1;
            const double w2 = ((0 + 0.5 * (b * x2) * x2) + 0.5 * (b * y2) * y2) + 0.5 * (b * z2) * z2;
            out(0, i) = d1 * x1 - w1 * nx - (d2 * x2 - w2 * nx);
            out(1, i) = d1 * y1 - w1 * ny - (d2 * y2 - w2 * ny);
            out(2, i) = d1 * z1 - w1 * nz - (d2 * z2 - w2 * nz);
        }
    }
};

} // namespace selvane
