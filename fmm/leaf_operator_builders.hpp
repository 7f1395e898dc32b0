#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "bem/leaf_dofs.hpp"
#include "bem/list_box_map.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/dof_container.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "finite_elements/surface_grid.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/solid_harmonics.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/entity.hpp"
#include "quadrature/rule_bundles.hpp"
#include "settings/bem_settings.hpp"

// Leaf operators of finite-element spaces: the Galerkin integrals of a leaf's
// basis functions against the solid harmonics about an expansion centre,
//   P(n, m; j) = sum over elements and rule points of w_q phi_j(xi_q) H(n, m)(x_q - c),
// with H = R (regular, about the leaf's centre) or S (singular, about a W- or
// X-list box's centre), or n(x_q) . grad H for the normal-derivative tables.
// The L2 basis carries the rule weight only, the H1 basis the rule weight
// times the integration element.
//
// The leaf-DOF map (LeafDofs, or anything with find(leafKey) -> the per-leaf
// DofContainer) gives the positions of each element's DOFs in the leaf's list.
namespace kalvo::bem::fmm {

enum class LeafHarmonics { plain, normalDerivative };

namespace detail_ {

// Reference shape of an element by its corner count.
inline unsigned leafElementShape(const topo::Entity<2>& element) {
    return topo::surfaceShape(element.nodeIds().size());
}

// The degree refused below 2 and the quadrature order 0, before anything is integrated.
inline void requireLeafSettings(std::uint64_t degree) {
    if (degree < 2) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
}

// Harmonics of degree p at the points x_q - c (3 per point): rows x n complex.
// With normals, the normal derivative n(x_q) . grad H per point.
void leafHarmonicsColumns(std::uint64_t p, bool singular, const std::array<double, 3>& centre, std::size_t n,
                          const double* points, const double* normals, std::complex<double>* out);

// Adds the element block (harmonics x weighted basis, rows x dofs) column by
// column into the leaf operator's columns at the given positions.
void addElementBlock(LeafOperator& op, std::size_t n, const std::complex<double>* harmonics,
                     const double* weightedBasis, std::size_t dofs, std::span<const std::uint64_t> positions);

} // namespace detail_

// Calls visit(n, points, normals, weightedBasis, dofs, positions) for every
// element of [first, first + count) of the grid: its n quadrature points (3
// doubles each) and, with `normals`, their unit normals (else null), the
// weighted basis values of the space there (n x dofs, column-major; the L2
// basis carries the rule weight only, the H1 basis the rule weight times the
// integration element, with the DOF signs applied) and the positions of the
// element's DOFs in the leaf's list.
template <class B, class Visit>
void forLeafElementQuadrature(const grid::SurfaceGrid& grid, const fe::FESpace<B>& space, ListBoxRange elements,
                              const fe::DofContainer& leafDofs, const quad::SurfaceRules& rules, bool normals,
                              Visit&& visit) {
    static_assert(B::kind == 0 || B::kind == 3, "leaf operators exist for H1 and L2 spaces");
    constexpr bool h1 = B::kind == 0;
    const fe::ShapeFunction evaluate[2] = {
        fe::ShapeFunList<2, B::kind>::template BasisFunction_<topo::TRIA>::invoke(false, space.basis->functions),
        fe::ShapeFunList<2, B::kind>::template BasisFunction_<topo::QUAD>::invoke(false, space.basis->functions)};
    std::vector<double> geometry;
    std::vector<double> basis;
    for (std::uint64_t e = elements.first; e < elements.first + elements.count; ++e) {
        const topo::Entity<2> element = grid.topology->element(e);
        const unsigned shape = detail_::leafElementShape(element);
        const quad::QuadratureInterface<2> rule = rules.rule(shape);
        const std::size_t n = rule.numPoints;

        grid::ElementGeometryView view;
        view.flags = grid::ElementGeometryView::POINTS;
        if (h1) view.flags |= grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        if (normals) view.flags |= grid::ElementGeometryView::NORMALS;
        view.numPoints = n;
        geometry.assign(grid::ElementGeometryView::doublesPerPoint(view.flags) * n, 0.0);
        view.data = geometry.data();
        view.update(grid.geometry->element(element), rule.points);

        const std::size_t dofs = space.basis->numDofs(shape);
        basis.assign(n * dofs, 0.0);
        evaluate[shape == topo::TRIA ? 0 : 1](sfun::Points{rule.points, 2 * n}, linalg::matrixView(basis.data(), n, dofs));
        for (std::size_t q = 0; q < n; ++q) {
            const double w = h1 ? rule.weights[q] * view.integrationElements()[q] : rule.weights[q];
            for (std::size_t j = 0; j < dofs; ++j) basis[q + j * n] *= w;
        }
        // Column signs commute with the product by the harmonics.
        if (h1) space.applyDofSigns(element, linalg::matrixView(basis.data(), n, dofs));
        visit(n, view.points(), normals ? view.normals() : nullptr, basis.data(), dofs, leafDofs.dofs(e));
    }
}

// Adds the blocks of the elements [first, first + count) of the grid to the
// leaf operator: harmonics about the centre (singular or regular, plain or
// normal derivative), weighted basis values of the space at the rules' points.
template <class B>
void addLeafElementBlocks(LeafOperator& op, const std::array<double, 3>& centre, bool singular,
                          LeafHarmonics harmonics, const grid::SurfaceGrid& grid, const fe::FESpace<B>& space,
                          ListBoxRange elements, const fe::DofContainer& leafDofs, const quad::SurfaceRules& rules) {
    std::vector<std::complex<double>> values;
    forLeafElementQuadrature(grid, space, elements, leafDofs, rules, harmonics == LeafHarmonics::normalDerivative,
                             [&](std::size_t n, const double* points, const double* normals,
                                 const double* weightedBasis, std::size_t dofs,
                                 std::span<const std::uint64_t> positions) {
                                 values.assign(op.rows * n, std::complex<double>(0.0));
                                 detail_::leafHarmonicsColumns(op.degree, singular, centre, n, points, normals,
                                                               values.data());
                                 detail_::addElementBlock(op, n, values.data(), weightedBasis, dofs, positions);
                             });
}

namespace detail_ {

// One leaf operator of the elements about the centre, with its own rules.
template <class B>
LeafOperator makeLeafOperator(const Settings& settings, const std::array<double, 3>& centre, bool singular,
                              LeafHarmonics harmonics, const grid::SurfaceGrid& grid, const fe::FESpace<B>& space,
                              ListBoxRange elements, const fe::DofContainer& leafDofs) {
    requireLeafSettings(settings.degree);
    LeafOperator op(settings.degree, leafDofs.dofIds.size());
    const quad::SurfaceRules rules(settings.leafQuadratureOrder);
    addLeafElementBlocks(op, centre, singular, harmonics, grid, space, elements, leafDofs, rules);
    return op;
}

} // namespace detail_

// The plain regular operator of a leaf about its centre, and the singular one
// about another box's centre. Columns: the leaf's DOFs in its own order.
template <class B>
LeafOperator makeRegularOperator(const Settings& settings, const std::array<double, 3>& centre,
                                 const grid::SurfaceGrid& grid, const fe::FESpace<B>& space, ListBoxRange elements,
                                 const fe::DofContainer& leafDofs) {
    return detail_::makeLeafOperator(settings, centre, false, LeafHarmonics::plain, grid, space, elements, leafDofs);
}

template <class B>
LeafOperator makeSingularOperator(const Settings& settings, const std::array<double, 3>& centre,
                                  const grid::SurfaceGrid& grid, const fe::FESpace<B>& space, ListBoxRange elements,
                                  const fe::DofContainer& leafDofs) {
    return detail_::makeLeafOperator(settings, centre, true, LeafHarmonics::plain, grid, space, elements, leafDofs);
}

// The normal-derivative operators (L2 spaces): n . grad R about the leaf's
// centre (singular = false) or n . grad S about another box's centre.
template <class B>
LeafOperator leafHarmonicsGradientMatrix(const Settings& settings, const std::array<double, 3>& centre, bool singular,
                                         const grid::SurfaceGrid& grid, const fe::FESpace<B>& space,
                                         ListBoxRange elements, const fe::DofContainer& leafDofs) {
    static_assert(B::kind == 3, "normal-derivative leaf operators exist for L2 spaces only");
    return detail_::makeLeafOperator(settings, centre, singular, LeafHarmonics::normalDerivative, grid, space,
                                     elements, leafDofs);
}

// The table set of one space and variant over the tree: regular operators of
// the leaves holding objects, singular ones of their W boxes, then of the X
// lists (see fillLeafOperatorTables), or the regular ones alone. Non-finite
// operators are refused.
template <class TreeT, class B, class LeafDofMapT>
LeafOperatorTables makeLeafOperatorTables(const Settings& settings, LeafHarmonics harmonics, const TreeT& tree,
                                          const ListBoxMap& listBoxes, const grid::SurfaceGrid& grid,
                                          const fe::FESpace<B>& space, const LeafDofMapT& leafDofs,
                                          geom::BoundingBox<3> box, LeafOperatorSet set = LeafOperatorSet::all) {
    detail_::requireLeafSettings(settings.degree);
    if (harmonics == LeafHarmonics::normalDerivative && B::kind != 3)
        throw std::logic_error("normal-derivative leaf operators exist for L2 spaces only");
    const quad::SurfaceRules rules(settings.leafQuadratureOrder);
    LeafOperatorTables tables;
    fillLeafOperatorTables(tables, tree, box, [&](std::uint64_t leaf, const std::array<double, 3>& centre, bool singular) {
        const fe::DofContainer& dofs = leafDofs.find(leaf);
        LeafOperator op(settings.degree, dofs.dofIds.size());
        addLeafElementBlocks(op, centre, singular, harmonics, grid, space, LeafElements::find(listBoxes, leaf), dofs, rules);
        return op;
    }, set);
    return tables;
}

} // namespace kalvo::bem::fmm
