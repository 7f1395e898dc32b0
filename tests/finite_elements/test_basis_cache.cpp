#include "finite_elements/basis_cache.hpp"

#include "finite_elements/surface_grid.hpp"
#include "mesh/element_types.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

using namespace kalvo;
using grid::ET;
using grid::ElementGeometryView;
using grid::SurfaceGrid;
using grid::test_meshes::makeMesh;
using test::expectThrowWith;

namespace {

// Geometry of every element of a grid at the points of its shape's rule, the
// storage the near-field set-up keeps for the cache.
struct GeometryTable {
    GeometryTable(const SurfaceGrid& grid, const quad::SurfaceRules& rules,
                  std::uint8_t flags = ElementGeometryView::POINTS | ElementGeometryView::INTEGRATION_ELEMENTS) {
        const std::size_t n = grid.topology->numElements();
        storage.resize(n);
        views.resize(n);
        for (const topo::Entity<2>& e : grid.topology->elements()) {
            const quad::QuadratureInterface<2> rule = rules.rule(e.type());
            const std::size_t i = e.index();
            storage[i].resize(rule.numPoints * ElementGeometryView::doublesPerPoint(flags));
            views[i] = {e.type(), storage[i].data(), flags, rule.numPoints};
            views[i].update(grid.geometry->element(e), rule.points);
        }
    }
    std::vector<std::vector<double>> storage;
    std::vector<ElementGeometryView> views;
};

// Two triangles of areas 1 and 0.375 with their normals opposite, a trapezoid
// (integration element varying over the square) and a parallelogram.
grid::GridData flatMixedMesh() {
    return makeMesh({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 1}, {0, 1.5, 1}, {0.5, 0, 1}, // triangles
                     {0, 0, 2}, {3, 0, 2}, {2, 1, 2}, {1, 1, 2},                          // trapezoid
                     {0, 0, 3}, {1, 0, 3}, {1.5, 2, 3.5}, {0.5, 2, 3.5}},                 // parallelogram
                    {{ET::Tria3, 1, {1, 2, 3}},
                     {ET::Quad4, 1, {7, 8, 9, 10}},
                     {ET::Tria3, 1, {4, 5, 6}},
                     {ET::Quad4, 1, {11, 14, 13, 12}}});
}
const std::vector<double> flatAreas{1.0, 2.0, 0.375, std::sqrt(4.0 + 0.25)};

double sumOf(linalg::MatrixView<const double> v) { return std::accumulate(v.begin(), v.end(), 0.0); }

} // namespace

TEST(BasisCache, BlockSizesFollowTheRuleAndTheElementDofs) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(2);
    ASSERT_EQ(rules.numPoints(topo::TRIA), 3u);
    ASSERT_EQ(rules.numPoints(topo::QUAD), 4u);
    const GeometryTable geometry(grid, rules);
    fe::BasisCache cache;
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(1), rules, geometry.views);

    for (const topo::Entity<2>& e : grid.topology->elements()) {
        const auto v = cache.get(3, 1, e);
        const std::size_t expected = e.type() == topo::TRIA ? 9 : 16;
        EXPECT_EQ(v.size, expected);
        EXPECT_EQ(v.rows, expected);
        EXPECT_EQ(v.cols, 1u);
        EXPECT_EQ(cache.elementRow.at(e.index()), e.index());
    }
    EXPECT_EQ(cache.keys, (std::vector<fe::BasisCache::Key>{{1, 3}}));
    EXPECT_EQ(cache.maxDofs, std::vector<std::uint64_t>{4});
}

// Entry (m, i) is phi_i(x_m) w_m, for H1 also times the integration element;
// the trapezoid's integration element varies over the square, the triangles
// have opposite normals.
TEST(BasisCache, EntriesAreWeightedBasisValues) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(4);
    const GeometryTable geometry(grid, rules);
    fe::BasisCache cache;
    const fe::Basis<2, 0, 1> h1(2);
    const fe::Basis<2, 3, 1> l2(1);
    cache.fill(grid.topology->elements(), h1, rules, geometry.views);
    cache.fill(grid.topology->elements(), l2, rules, geometry.views);

    for (const topo::Entity<2>& e : grid.topology->elements()) {
        const quad::QuadratureInterface<2> rule = rules.rule(e.type());
        const std::size_t n = rule.numPoints;
        const double* jacobian = geometry.views[e.index()].integrationElements();
        const auto check = [&](int kind, const auto& basis, bool withJacobian) {
            const std::size_t dofs = basis.numDofs(e.type());
            std::vector<double> raw(n * dofs);
            const auto evaluate =
                e.type() == topo::TRIA
                    ? fe::ShapeFunList<2, std::decay_t<decltype(basis)>::kind>::template BasisFunction_<topo::TRIA>::invoke(
                          false, basis.functions)
                    : fe::ShapeFunList<2, std::decay_t<decltype(basis)>::kind>::template BasisFunction_<topo::QUAD>::invoke(
                          false, basis.functions);
            evaluate(sfun::Points{rule.points, 2 * n}, linalg::matrixView(raw.data(), n, dofs));
            const auto v = cache.get(kind, basis.order, e);
            ASSERT_EQ(v.size, n * dofs);
            for (std::size_t i = 0; i < dofs; ++i)
                for (std::size_t m = 0; m < n; ++m) {
                    const double w = rule.weights[m] * (withJacobian ? jacobian[m] : 1.0);
                    EXPECT_NEAR(v[m + i * n], raw[m + i * n] * w, 1e-15) << "kind " << kind << " element "
                                                                          << e.index() << " (" << m << ", " << i << ")";
                }
        };
        check(0, h1, true);
        check(3, l2, false);
    }
    // H1 of order 2: a quadrilateral has 4 + 4 + 1 functions.
    EXPECT_EQ(cache.maxDofs, (std::vector<std::uint64_t>{9, 4}));
}

// Order-1 H1 functions sum to 1, so a row sums to the integral of 1 over the
// element: its area. The order-2 rule integrates the bilinear integration
// element of a flat quadrilateral exactly, so the sums agree to rounding.
TEST(BasisCache, H1RowSumsAreTheElementAreas) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(2);
    const GeometryTable geometry(grid, rules);
    fe::BasisCache cache;
    cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, geometry.views);
    for (const topo::Entity<2>& e : grid.topology->elements())
        EXPECT_NEAR(sumOf(cache.get(0, 1, e)), flatAreas[e.index()], 1e-14) << "element " << e.index();
}

// On curved elements the integration element is what makes the row sums the
// areas: with the rule the measure uses, they agree with it to rounding (the
// reference triangle alone has area 0.5, far from the area of an element of the
// sphere). Both orientations of the sphere give the same sums.
TEST(BasisCache, H1RowSumsOnCurvedElementsAreTheirMeasure) {
    for (const bool flip : {false, true}) {
        grid::GridData data = grid::test_meshes::sphereMesh(3, 2);
        if (flip)
            for (std::size_t i = 0; i < data.numElements; ++i) {
                // Tria6: corners 0 1 2, mid nodes 01 12 20; reversed: 0 2 1, 20 12 01.
                const std::size_t o = i == 0 ? 0 : data.elementOffsets[i - 1];
                std::swap(data.incidence[o + 1], data.incidence[o + 2]);
                std::swap(data.incidence[o + 3], data.incidence[o + 5]);
            }
        const SurfaceGrid grid(data, 0);
        const quad::SurfaceRules rules(5);
        const GeometryTable geometry(grid, rules);
        fe::BasisCache cache;
        cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, geometry.views);
        double total = 0.0;
        for (const topo::Entity<2>& e : grid.topology->elements()) {
            const double measure = grid::computeElementMeasure(grid.geometry->element(e));
            EXPECT_NEAR(sumOf(cache.get(0, 1, e)), measure, 1e-14 * measure) << "element " << e.index();
            EXPECT_GT(std::abs(measure - 0.5), 0.1);
            total += measure;
        }
        EXPECT_NEAR(total, 4.0 * std::numbers::pi, 0.05);
    }
}

TEST(BasisCache, LookupRefusals) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(2);
    const GeometryTable geometry(grid, rules);
    fe::BasisCache cache;
    const topo::Entity<2> first = grid.topology->element(0);
    expectThrowWith<std::runtime_error>([&] { cache.get(3, 1, first); }, "This basis type has not been cached: L2/1");
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(1), rules, geometry.views);

    expectThrowWith<std::runtime_error>([&] { cache.get(0, 1, first); }, "This basis type has not been cached: H1/1");
    expectThrowWith<std::runtime_error>([&] { cache.get(3, 2, first); }, "This basis type has not been cached: L2/2");
    expectThrowWith<std::runtime_error>([&] { cache.get(7, 1, first); }, "Cannot identify basis type");
    const topo::Entity<2> temporary(first.nodes, first.count);
    expectThrowWith<std::runtime_error>([&] { cache.get(3, 1, temporary); },
                                        "This entity is only temporary, to get the index of its original use "
                                        "kalvo::topo::Grid::index( entity ) instead");
    const topo::Entity<2> uncached(first.nodes, first.count, 99);
    EXPECT_THROW(cache.get(3, 1, uncached), std::out_of_range);
    // A row map entry past the table.
    cache.elementRow[99] = 4;
    expectThrowWith<std::out_of_range>([&] { cache.get(3, 1, uncached); }, "Access beyond storage");
}

// A second fill of a cached key does nothing; a further key keeps the earlier
// blocks where they are.
TEST(BasisCache, SecondFillChangesNothingAndViewsStay) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(2);
    const GeometryTable geometry(grid, rules);
    fe::BasisCache cache;
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(1), rules, geometry.views);
    const topo::Entity<2> quad = grid.topology->element(1);
    const auto before = cache.get(3, 1, quad);
    const std::vector<double> values(before.begin(), before.end());
    const utility::Lists<double>* table = cache.tables[0].get();

    // Other rules and views would give other values; the key is cached, so they are not read.
    const quad::SurfaceRules otherRules(6);
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(1), otherRules, {});
    EXPECT_EQ(cache.keys.size(), 1u);
    EXPECT_EQ(cache.tables.size(), 1u);
    EXPECT_EQ(cache.tables[0].get(), table);
    EXPECT_EQ(std::vector<double>(before.begin(), before.end()), values);

    cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, geometry.views);
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(2), rules, geometry.views);
    EXPECT_EQ(cache.keys, (std::vector<fe::BasisCache::Key>{{1, 3}, {1, 0}, {2, 3}}));
    const auto after = cache.get(3, 1, quad);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(std::vector<double>(after.begin(), after.end()), values);
}

// Refused fills leave the cache as it was.
TEST(BasisCache, RefusedFillsLeaveTheCacheUnchanged) {
    const SurfaceGrid grid(flatMixedMesh(), 0);
    const quad::SurfaceRules rules(2);
    const GeometryTable geometry(grid, rules);
    const GeometryTable pointsOnly(grid, rules, ElementGeometryView::POINTS);
    fe::BasisCache cache;
    cache.fill(grid.topology->elements(), fe::Basis<2, 3, 1>(1), rules, geometry.views);
    const auto unchanged = [&] {
        EXPECT_EQ(cache.keys, (std::vector<fe::BasisCache::Key>{{1, 3}}));
        EXPECT_EQ(cache.tables.size(), 1u);
        EXPECT_EQ(cache.maxDofs.size(), 1u);
        EXPECT_EQ(cache.elementRow.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cache.elementRow.at(i), i);
    };

    // An element of five corners.
    const std::vector<std::size_t> five{1, 2, 3, 4, 5};
    std::vector<topo::Entity<2>> elements;
    for (const topo::Entity<2>& e : grid.topology->elements()) elements.push_back(e);
    elements.emplace_back(five.data(), five.size(), 4);
    expectThrowWith<std::runtime_error>(
        [&] { cache.fill(elements, fe::Basis<2, 0, 1>(1), rules, geometry.views); }, "2-dim can only have 3 or 4 nodes");
    unchanged();

    // An element without its grid index.
    elements.back() = topo::Entity<2>(five.data(), 3);
    expectThrowWith<std::runtime_error>([&] { cache.fill(elements, fe::Basis<2, 0, 1>(1), rules, geometry.views); },
                                        "This entity is only temporary, to get the index of its original use "
                                        "kalvo::topo::Grid::index( entity ) instead");
    unchanged();

    // H1 weights need the integration elements, which these views lack.
    EXPECT_THROW(cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, pointsOnly.views),
                 std::runtime_error);
    unchanged();
    // Views at the points of another rule, or none at all.
    const GeometryTable otherPoints(grid, quad::SurfaceRules(4));
    EXPECT_THROW(cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, otherPoints.views),
                 std::runtime_error);
    EXPECT_THROW(cache.fill(grid.topology->elements(), fe::Basis<2, 0, 1>(1), rules, {}), std::out_of_range);
    unchanged();

    // The cache serves one element range.
    const std::vector<topo::Entity<2>> firstTwo(elements.begin(), elements.begin() + 2);
    const std::vector<topo::Entity<2>> reversed(elements.rbegin() + 1, elements.rend());
    EXPECT_THROW(cache.fill(firstTwo, fe::Basis<2, 3, 1>(2), rules, geometry.views), std::runtime_error);
    EXPECT_THROW(cache.fill(reversed, fe::Basis<2, 3, 1>(2), rules, geometry.views), std::runtime_error);
    unchanged();
}
