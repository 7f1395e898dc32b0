#pragma once
#include "finite_elements/basis.hpp"
#include "finite_elements/hierarchical_dof_generator.hpp"
#include "finite_elements/lagrange_basis.hpp"
#include "finite_elements/unreachable.hpp"
#include "linear_algebra/matrix_view.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kalvo::fe {

// Reference points of one element type at which interpolation asks for the
// function (two coordinates per point), in the order in which it asks.
struct InterpolationPoints {
    std::vector<double> valuePoints;
    std::vector<double> derivativePoints; // gradients (H1) or curls (HCurl)
};

namespace detail_ {

template <class B>
struct InterpolationEvaluators_ {
    using ShapeKind = typename std::tuple_element_t<0, typename B::Functions>::Kind;
    using Tria = sfun::HierarchicalDofGenerator<ShapeKind, sfun::TRIA>;
    using Quad = sfun::HierarchicalDofGenerator<ShapeKind, sfun::QUAD>;
};
template <int C>
struct InterpolationEvaluators_<Basis<2, 4, C>> {
    using Tria = sfun::LagrangeBasis<sfun::TRIA>;
    using Quad = sfun::LagrangeBasis<sfun::QUAD>;
};

} // namespace detail_

// How a space interpolates into itself: per element type the evaluator (the
// cached DOF generator of a hierarchical kind, the nodal basis of the Lagrange
// kind; never owned) and the reference points where the function is needed.
template <class B>
struct Interpolator {
    using TriaEvaluator = typename detail_::InterpolationEvaluators_<B>::Tria;
    using QuadEvaluator = typename detail_::InterpolationEvaluators_<B>::Quad;
    struct Placeholder {};

    std::tuple<const TriaEvaluator*, const QuadEvaluator*> evaluators{};
    std::array<InterpolationPoints, 2> points; // triangle, quadrilateral
    Placeholder placeholder;

    const TriaEvaluator& tria() const { return *std::get<0>(evaluators); }
    const QuadEvaluator& quad() const { return *std::get<1>(evaluators); }
    // The points of reference type 2 (triangle) or 3 (quadrilateral).
    const InterpolationPoints& pointsOf(std::uint64_t type) const {
        if (type != topo::TRIA && type != topo::QUAD) detail_::mustNotReach_();
        return points[type == topo::TRIA ? 0 : 1];
    }
};

// Rule order of the interpolation right-hand side of a space of order p.
inline std::uint64_t interpolationParameter(std::uint64_t p) { return std::max<std::uint64_t>(5, 2 * p + 1); }

// Records, for element type `type` of a hierarchical basis, where the
// generator asks for values and derivatives, by running it once with recording
// functors that return zeros.
template <class B>
void recordInterpolationPoints(std::uint64_t type, const typename B::Functions& functions,
                               Interpolator<B>& interpolator, InterpolationPoints& points) {
    (void)functions;
    const auto record = [&](const auto& generator) {
        std::vector<double> coefficients(generator.numDofs(), 0.0);
        const auto recorder = [](std::vector<double>& list) {
            return [&list](std::span<const double> xi, std::span<double> result) {
                list.insert(list.end(), xi.begin(), xi.end());
                std::fill(result.begin(), result.end(), 0.0);
            };
        };
        generator.generate(recorder(points.valuePoints), recorder(points.derivativePoints),
                           linalg::vectorView(coefficients));
    };
    if (type == topo::TRIA) record(interpolator.tria());
    else if (type == topo::QUAD) record(interpolator.quad());
    else detail_::mustNotReach_();
}

// The interpolator of a space with basis description `basis`. For the
// hierarchical kinds the generators of order p and parameter max(5, 2p + 1);
// for the Lagrange kind the basis's nodal bases, which must outlive it.
template <class B>
std::unique_ptr<Interpolator<B>> makeInterpolator(const B& basis) {
    auto interpolator = std::make_unique<Interpolator<B>>();
    if constexpr (B::kind == 4) {
        interpolator->evaluators = {&basis.functions.tria, &basis.functions.quad};
        interpolator->points[0].valuePoints = basis.functions.tria.nodes.coordinates;
        interpolator->points[1].valuePoints = basis.functions.quad.nodes.coordinates;
    } else {
        using Evaluators = detail_::InterpolationEvaluators_<B>;
        const std::uint64_t q = interpolationParameter(basis.order);
        const auto* quad = &Evaluators::Quad::getInstance(std::get<1>(basis.functions), q);
        const auto* tria = &Evaluators::Tria::getInstance(std::get<0>(basis.functions), q);
        interpolator->evaluators = {tria, quad};
        recordInterpolationPoints<B>(topo::TRIA, basis.functions, *interpolator, interpolator->points[0]);
        recordInterpolationPoints<B>(topo::QUAD, basis.functions, *interpolator, interpolator->points[1]);
    }
    return interpolator;
}

} // namespace kalvo::fe
