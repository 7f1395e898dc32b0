#pragma once
#include "bem/pair_integrator.hpp"
#include "bem/singular_quadrature_tables.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "quadrature/rule_bundles.hpp"
#include "settings/bem_settings.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kalvo::bem {

template <class Traits, int Variant>
class IntegratorSwitch;

// What every integration task of one near-field generation shares read-only:
// the quadrature settings, the regular surface rules and the singular tables.
// Members are destroyed in reverse order: the tables before the rules.
template <>
class IntegratorSwitch<grid::GridTraits<2, 3>, 0> {
public:
    // Regular rules of order `regular` (0 throws std::runtime_error "0-th order
    // not allowed"), then the singular tables of singularXi and singularEta.
    explicit IntegratorSwitch(const QuadratureSettings& quadrature)
        : settings(quadrature), rules(quadrature.regular), tables(quadrature.singularXi, quadrature.singularEta) {}

    // A task's pair integrator for an instance: its kernel kinds, room for
    // numRegularPairs regular point pairs and for the largest singular table,
    // and the largest row and column element DOF counts.
    PairIntegrator makePairIntegrator(std::vector<std::int32_t> kernelKinds, std::uint8_t rowViewFlags,
                                      std::uint64_t numRegularPairs, std::uint64_t maxRowDofs,
                                      std::uint64_t maxColumnDofs) const {
        return PairIntegrator(std::move(kernelKinds), numRegularPairs, tables.maxNumPoints(), settings, maxRowDofs,
                              maxColumnDofs, rowViewFlags);
    }

    // The same for the operators Ops (OperatorTraits): their kinds, sorted
    // without repeats; the test element's integration elements for H1 rows.
    template <class... Ops>
    PairIntegrator makePairIntegrator(std::uint64_t numRegularPairs, std::uint64_t maxRowDofs,
                                      std::uint64_t maxColumnDofs) const {
        std::vector<std::int32_t> kinds{Ops::kernelKind...};
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        std::uint8_t flags = grid::ElementGeometryView::POINTS;
        if (((Ops::testBasisKind == 0) || ...)) flags |= grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        return makePairIntegrator(std::move(kinds), flags, numRegularPairs, maxRowDofs, maxColumnDofs);
    }

    QuadratureSettings settings;
    quad::SurfaceRules rules;
    SingularQuadratureTables tables;
};

using SurfaceIntegratorSwitch = IntegratorSwitch<grid::GridTraits<2, 3>, 0>;

} // namespace kalvo::bem
