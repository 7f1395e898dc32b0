#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/norms.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "bem/laplace_fund_sol.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "finite_elements/surface_grid.hpp"
#include "fmm/farfield_transfer.hpp"
#include "bem/leaf_dofs.hpp"
#include "fmm/fmm_passes.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/leaf_operator_builders.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/exception.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/par_vec.hpp"
#include "quadrature/rule_bundles.hpp"

using kalvo::test::expectThrowWith;

namespace {

namespace kf = kalvo::bem::fmm;
namespace fe = kalvo::fe;
using cplx = std::complex<double>;
using L2 = fe::FESpace<fe::Basis<2, 3, 1>>;
using H1 = fe::FESpace<fe::Basis<2, 0, 1>>;
using Transfer = kf::FarfieldTransfer<kalvo::bem::LaplaceFundSol<3>>;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using kalvo::grid::GridData;
using kalvo::grid::SurfaceGrid;
using kalvo::grid::test_meshes::makeMesh;
using kalvo::sparse::ParVec;
using ET = kalvo::grid::ET;

constexpr double fourPi = 12.566370614359172;

// One leaf of one element: its DOFs at positions 0, 1, ...
fe::DofContainer singleElementDofs(std::size_t n) {
    fe::DofContainer c(false, 1, 0, 0);
    c.setCount(0, n);
    c.finalize();
    c.dofIds.resize(n);
    std::vector<std::uint64_t> ids(n);
    std::iota(ids.begin(), ids.end(), std::uint64_t{0});
    c.set(0, n, ids.data());
    return c;
}

std::array<double, 3> scaled(std::array<double, 3> p, double s) { return {s * p[0], s * p[1], s * p[2]}; }

// A tilted triangle and a tilted quadrilateral, flat, scaled by s; the
// corner order (and so the normal) reversed on request.
GridData tiltedElement(bool quad, double s, bool reversed) {
    std::vector<std::array<double, 3>> nodes = {{0.1, 0.2, 0.3}, {1.1, 0.4, 0.5}, {0.9, 1.3, 0.2}};
    if (quad) nodes = {{0.1, 0.2, 0.3}, {1.1, 0.4, 0.5}, {1.0, 1.4, 0.7}, {0.0, 1.2, 0.5}};
    for (auto& p : nodes) p = scaled(p, s);
    std::vector<std::uint64_t> ids(nodes.size());
    std::iota(ids.begin(), ids.end(), std::uint64_t{1});
    if (reversed) std::reverse(ids.begin(), ids.end());
    return makeMesh(nodes, {{quad ? ET::Quad4 : ET::Tria3, 1, ids}});
}

struct ElementFacts {
    double area;
    std::array<double, 3> centroid;
    std::array<double, 3> normal;
};

// Area, centroid and unit normal of a flat polygon by the fan from its first corner.
ElementFacts factsOf(const GridData& data) {
    std::vector<std::array<double, 3>> p;
    for (const std::uint64_t id : data.incidence)
        p.push_back({data.coordinates[3 * (id - 1)], data.coordinates[3 * (id - 1) + 1], data.coordinates[3 * (id - 1) + 2]});
    ElementFacts f{0.0, {0, 0, 0}, {0, 0, 0}};
    std::array<double, 3> areaVector{0, 0, 0};
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
        std::array<double, 3> a, b, c;
        for (int k = 0; k < 3; ++k) a[k] = p[i][k] - p[0][k], b[k] = p[i + 1][k] - p[0][k];
        c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double t = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int k = 0; k < 3; ++k) {
            areaVector[k] += 0.5 * c[k];
            f.centroid[k] += t * (p[0][k] + p[i][k] + p[i + 1][k]) / 3.0;
        }
        f.area += t;
    }
    for (int k = 0; k < 3; ++k) {
        f.centroid[k] /= f.area;
        f.normal[k] = areaVector[k] / f.area;
    }
    return f;
}

class LeafOperators : public ::testing::Test {
protected:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};

// Row (0, 0) of R is 1 and rows (1, 0), (1, 1) are z and (x + iy)/2 relative to
// the centre, so on a flat element the first rows are exact integrals:
//   H1 order 1 (vertex functions summing to 1): sum_j P(., j) = integral over the element,
//   L2 order 0: P(0, 0; 0) = sum_q w_q phi_0, the same for a small and a large element,
//   normal derivative of L2 order 0: rows (1, 0), (1, 1) = P(0, 0; 0) * (n_z, (n_x + i n_y)/2),
//   which turn with the corner order.
TEST_F(LeafOperators, FirstRowsOfOneElementAreExactIntegrals) {
    const kf::Settings settings{4, 2};
    const std::array<double, 3> centre{0.3, -0.2, 0.15};
    for (const bool quad : {false, true}) {
        double referenceValue = 0.0;
        for (const double s : {0.01, 1.0, 30.0}) {
            for (const bool reversed : {false, true}) {
                const GridData data = tiltedElement(quad, s, reversed);
                const ElementFacts f = factsOf(data);
                const SurfaceGrid grid(data, kalvo::worldCommunicator);
                SCOPED_TRACE(std::string(quad ? "quad" : "triangle") + " scale " + std::to_string(s) +
                             (reversed ? " reversed" : ""));

                const H1 h1(1, *grid.topology, kalvo::worldCommunicator);
                const fe::DofContainer h1Dofs = singleElementDofs(quad ? 4 : 3);
                const kf::LeafOperator P = kf::makeRegularOperator(settings, centre, grid, h1, {0, 1}, h1Dofs);
                ASSERT_EQ(P.rows, 6u);
                ASSERT_EQ(P.cols, quad ? 4u : 3u);
                cplx r00 = 0.0, r10 = 0.0, r11 = 0.0;
                for (std::size_t j = 0; j < P.cols; ++j) {
                    r00 += P.matrix[j * P.rows + 0];
                    r10 += P.matrix[j * P.rows + 1];
                    r11 += P.matrix[j * P.rows + 2];
                }
                const double tol = 1e-13 * f.area * (1.0 + s);
                EXPECT_NEAR(r00.real(), f.area, tol);
                EXPECT_NEAR(r10.real(), f.area * (f.centroid[2] - centre[2]), tol);
                EXPECT_NEAR(r11.real(), f.area * (f.centroid[0] - centre[0]) / 2.0, tol);
                EXPECT_NEAR(r11.imag(), f.area * (f.centroid[1] - centre[1]) / 2.0, tol);

                const L2 l2(0, *grid.topology, kalvo::worldCommunicator);
                const fe::DofContainer l2Dofs = singleElementDofs(1);
                const kf::LeafOperator Q = kf::makeRegularOperator(settings, centre, grid, l2, {0, 1}, l2Dofs);
                if (referenceValue == 0.0) referenceValue = Q.matrix[0].real();
                EXPECT_NEAR(Q.matrix[0].real(), referenceValue, 1e-15 * referenceValue);
                EXPECT_GT(referenceValue, 0.0);
                EXPECT_EQ(Q.matrix[0].imag(), 0.0);

                const kf::Settings three{4, 3};
                const kf::LeafOperator N = kf::leafHarmonicsGradientMatrix(three, centre, false, grid, l2, {0, 1}, l2Dofs);
                ASSERT_EQ(N.rows, 10u);
                EXPECT_NEAR(std::abs(N.matrix[0]), 0.0, 1e-15);
                EXPECT_NEAR(N.matrix[1].real(), referenceValue * f.normal[2], 1e-14);
                EXPECT_NEAR(N.matrix[2].real(), referenceValue * f.normal[0] / 2.0, 1e-14);
                EXPECT_NEAR(N.matrix[2].imag(), referenceValue * f.normal[1] / 2.0, 1e-14);
            }
        }
    }
}

// A leaf of a triangle and a quadrilateral: each element uses its own shape's
// rule, and its block lands in the columns of its DOF positions, so the leaf
// operator is the two single-element operators side by side.
TEST_F(LeafOperators, MixedLeafPlacesEachElementAtItsPositions) {
    const std::vector<std::array<double, 3>> nodes = {{0.1, 0.2, 0.3}, {1.1, 0.4, 0.5}, {0.9, 1.3, 0.2},
                                                      {2.1, 0.2, 0.3}, {3.1, 0.4, 0.5}, {3.0, 1.4, 0.7}, {2.0, 1.2, 0.5}};
    const GridData both = makeMesh(nodes, {{ET::Tria3, 1, {1, 2, 3}}, {ET::Quad4, 1, {4, 5, 6, 7}}});
    const GridData tria = makeMesh({nodes[0], nodes[1], nodes[2]}, {{ET::Tria3, 1, {1, 2, 3}}});
    const GridData quad = makeMesh({nodes[3], nodes[4], nodes[5], nodes[6]}, {{ET::Quad4, 1, {1, 2, 3, 4}}});
    const kf::Settings settings{5, 4};
    const std::array<double, 3> centre{1.5, 0.5, 0.0};
    for (const bool singular : {false, true}) {
        const auto operatorOf = [&](const GridData& data, std::uint64_t count) {
            const SurfaceGrid grid(data, kalvo::worldCommunicator);
            const L2 space(1, *grid.topology, kalvo::worldCommunicator);
            fe::DofContainer dofs(false, count, 0, 0);
            std::uint64_t total = 0;
            for (std::uint64_t e = 0; e < count; ++e) {
                dofs.setCount(e, space.elementDofs.dofs(e).size());
                total += space.elementDofs.dofs(e).size();
            }
            dofs.finalize();
            dofs.dofIds.resize(total);
            std::uint64_t running = 0;
            for (std::uint64_t e = 0; e < count; ++e) {
                std::vector<std::uint64_t> ids(space.elementDofs.dofs(e).size());
                std::iota(ids.begin(), ids.end(), running);
                dofs.set(e, ids.size(), ids.data());
                running += ids.size();
            }
            return singular ? kf::makeSingularOperator(settings, centre, grid, space, {0, count}, dofs)
                            : kf::makeRegularOperator(settings, centre, grid, space, {0, count}, dofs);
        };
        const kf::LeafOperator leaf = operatorOf(both, 2);
        const kf::LeafOperator first = operatorOf(tria, 1);
        const kf::LeafOperator second = operatorOf(quad, 1);
        ASSERT_EQ(leaf.cols, first.cols + second.cols);
        ASSERT_EQ(first.cols, 3u);
        ASSERT_EQ(second.cols, 4u);
        std::vector<cplx> joined = first.matrix;
        joined.insert(joined.end(), second.matrix.begin(), second.matrix.end());
        EXPECT_EQ(leaf.matrix, joined);
    }
}

TEST_F(LeafOperators, RefusedSettingsAndDuplicates) {
    const GridData data = tiltedElement(false, 1.0, false);
    const SurfaceGrid grid(data, kalvo::worldCommunicator);
    const L2 l2(1, *grid.topology, kalvo::worldCommunicator);
    const fe::DofContainer dofs = singleElementDofs(3);
    const std::array<double, 3> c{0, 0, 0};
    expectThrowWith<RuntimeError>([&] { (void)kf::makeRegularOperator(kf::Settings{4, 1}, c, grid, l2, {0, 1}, dofs); },
                                  "Expansion degree must be >= 2");
    expectThrowWith<RuntimeError>([&] { (void)kf::makeSingularOperator(kf::Settings{4, 1}, c, grid, l2, {0, 1}, dofs); },
                                  "Expansion degree must be >= 2");
    expectThrowWith<std::runtime_error>(
        [&] { (void)kf::makeRegularOperator(kf::Settings{0, 4}, c, grid, l2, {0, 1}, dofs); }, "0-th order not allowed");
    EXPECT_EQ(kf::makeSingularOperator(kf::Settings{3, 2}, {5, 5, 5}, grid, l2, {0, 1}, dofs).rows, 6u);

    kf::LeafOperatorTables tables;
    tables.insertRegular(9, kf::LeafOperator(2, 3));
    expectThrowWith<RuntimeError>([&] { tables.insertRegular(9, kf::LeafOperator(2, 4)); },
                                  "Failed to insert regular operator");
    tables.insertSingular(9, 10, kf::LeafOperator(2, 3), false);
    expectThrowWith<RuntimeError>([&] { tables.insertSingular(9, 10, kf::LeafOperator(2, 5), false); },
                                  "Failed to insert singular operator");
    // The X pass keeps what the W pass made.
    tables.insertSingular(9, 10, kf::LeafOperator(2, 7), true);
    EXPECT_EQ(tables.singular(9, 10).cols, 3u);
    EXPECT_EQ(tables.maxColumns(), 3u);
}

// Per element of a space: quadrature points, unit normals, the global DOFs and
// the weighted basis values (rule weight, times the integration element for H1,
// edge signs for H1), the ingredients of a direct Galerkin sum.
struct QuadratureSamples {
    std::vector<std::vector<double>> points, normals, weighted;
    std::vector<std::vector<std::uint64_t>> ids;
};

template <class B>
QuadratureSamples samplesOf(const SurfaceGrid& grid, const fe::FESpace<B>& space, std::uint64_t order) {
    const kalvo::quad::SurfaceRules rules(order);
    constexpr bool h1 = B::kind == 0;
    QuadratureSamples s;
    const fe::ShapeFunction evaluate[2] = {
        fe::ShapeFunList<2, B::kind>::template BasisFunction_<kalvo::topo::TRIA>::invoke(false, space.basis->functions),
        fe::ShapeFunList<2, B::kind>::template BasisFunction_<kalvo::topo::QUAD>::invoke(false, space.basis->functions)};
    for (std::size_t e = 0; e < grid.topology->numElements(); ++e) {
        const auto element = grid.topology->element(e);
        const unsigned shape = element.nodeIds().size() == 3 ? kalvo::topo::TRIA : kalvo::topo::QUAD;
        const auto rule = rules.rule(shape);
        const std::size_t n = rule.numPoints;
        kalvo::grid::ElementGeometryView view;
        view.flags = kalvo::grid::ElementGeometryView::POINTS | kalvo::grid::ElementGeometryView::NORMALS |
                     kalvo::grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        view.numPoints = n;
        std::vector<double> buffer(kalvo::grid::ElementGeometryView::doublesPerPoint(view.flags) * n);
        view.data = buffer.data();
        view.update(grid.geometry->element(element), rule.points);
        const std::size_t dofs = space.basis->numDofs(shape);
        std::vector<double> values(n * dofs);
        evaluate[shape == kalvo::topo::TRIA ? 0 : 1](kalvo::sfun::Points{rule.points, 2 * n},
                                                     kalvo::linalg::matrixView(values.data(), n, dofs));
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t j = 0; j < dofs; ++j)
                values[q + j * n] *= h1 ? rule.weights[q] * view.integrationElements()[q] : rule.weights[q];
        if (h1) space.applyDofSigns(element, kalvo::linalg::matrixView(values.data(), n, dofs));
        s.points.emplace_back(view.points(), view.points() + 3 * n);
        s.normals.emplace_back(view.normals(), view.normals() + 3 * n);
        s.weighted.push_back(values);
        const auto d = space.elementDofs.dofs(e);
        s.ids.emplace_back(d.begin(), d.end());
    }
    return s;
}

// The kernel between a target and a source point: 1/(4 pi r), or its normal
// derivative at the target (n_t . grad_x) or at the source (n_s . grad_y).
enum class Kernel { single, targetNormal, sourceNormal };

double kernelValue(Kernel k, const double* x, const double* nx, const double* y, const double* ny) {
    const double d[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double r = std::sqrt(r2);
    if (k == Kernel::single) return 1.0 / (fourPi * r);
    const double* n = k == Kernel::targetNormal ? nx : ny;
    const double s = k == Kernel::targetNormal ? -1.0 : 1.0;
    return s * (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / (fourPi * r2 * r);
}

// y over the target space: the Galerkin sum over every pair of elements whose
// leaves the passes couple through the far field (every pair of leaves not
// joined by a U list), by direct quadrature.
std::vector<double> directFarField(const kf::TreeContext& ctx, const QuadratureSamples& target,
                                   const QuadratureSamples& source, std::size_t targetDofs, const std::vector<double>& x,
                                   Kernel kernel) {
    std::vector<double> y(targetDofs, 0.0);
    // Source strength per quadrature point of every element.
    std::vector<std::vector<double>> strength(source.points.size());
    for (std::size_t e = 0; e < source.points.size(); ++e) {
        const std::size_t n = source.points[e].size() / 3;
        strength[e].assign(n, 0.0);
        for (std::size_t j = 0; j < source.ids[e].size(); ++j)
            for (std::size_t q = 0; q < n; ++q) strength[e][q] += source.weighted[e][q + j * n] * x[source.ids[e][j]];
    }
    const auto& tree = ctx.tree;
    std::vector<std::uint64_t> leafKeys;
    for (const std::size_t i : tree.nonHaloLeafList()) leafKeys.push_back(tree.boxes[i].key);
    for (const std::uint64_t a : leafKeys) {
        const auto& U = tree.at(a).getU();
        const kf::ListBoxRange ra = ctx.listBoxes.at(a);
        for (const std::uint64_t b : leafKeys) {
            if (std::find(U.begin(), U.end(), b) != U.end()) continue;
            const kf::ListBoxRange rb = ctx.listBoxes.at(b);
            for (std::uint64_t t = ra.first; t < ra.first + ra.count; ++t) {
                const std::size_t nt = target.points[t].size() / 3;
                std::vector<double> field(nt, 0.0);
                for (std::uint64_t s = rb.first; s < rb.first + rb.count; ++s)
                    for (std::size_t q = 0; q < nt; ++q)
                        for (std::size_t r = 0; r < strength[s].size(); ++r)
                            field[q] += strength[s][r] * kernelValue(kernel, &target.points[t][3 * q],
                                                                     &target.normals[t][3 * q], &source.points[s][3 * r],
                                                                     &source.normals[s][3 * r]);
                for (std::size_t i = 0; i < target.ids[t].size(); ++i)
                    for (std::size_t q = 0; q < nt; ++q) y[target.ids[t][i]] += target.weighted[t][q + i * nt] * field[q];
            }
        }
    }
    return y;
}

using kalvo::test::relativeError;

// The far field of the passes with finite-element tables against direct
// quadrature of the same Galerkin sums, for the four ways the operators use
// the tables: V (plain L2 both sides), K' (plain source, normal-derivative
// target), K (normal-derivative source, plain target) and the potential
// evaluation (plain L2 source, plain H1 target). Expansion errors as for
// point charges, the tables only replacing point sources by weighted rule
// points; the normal derivative of a truncated expansion of degree p behaves
// like one of degree p - 1 times p, so K and K' get ten times the bounds of V.
// The elements must lie well inside their leaves: rule points outside the
// leaf's box spoil the separation the lists assume, and the derivative
// kernels then stall near 1e-4 (leaves of 6 elements on the coarse meshes).
TEST_F(LeafOperators, TablesThroughThePassesMatchDirectQuadrature) {
    // 2048 curved triangles, leaves of up to 20: every element well inside its leaf.
    const kf::TreeContext ctx(kalvo::grid::test_meshes::sphereMesh(16, 2), kalvo::tree::Options{20, ~std::size_t{0}, true}, 0,
                              kalvo::worldCommunicator);
    bool anyW = false, anyX = false;
    for (const auto& b : ctx.tree.boxes) anyW |= !b.getW().empty(), anyX |= !b.getX().empty();
    ASSERT_TRUE(anyW && anyX);

    const std::uint64_t order = 2;
    const L2 l2(1, *ctx.grid.topology, kalvo::worldCommunicator);
    const H1 h1(3, *ctx.grid.topology, kalvo::worldCommunicator); // odd edge functions: signs matter
    const kf::LeafDofs l2Dofs(l2.elementDofs, ctx.listBoxes);
    const kf::LeafDofs h1Dofs(h1.elementDofs, ctx.listBoxes);
    const QuadratureSamples l2Samples = samplesOf(ctx.grid, l2, order);
    const QuadratureSamples h1Samples = samplesOf(ctx.grid, h1, order);

    std::vector<double> x(l2.numDofs);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.37 * static_cast<double>(i)) + 0.5;

    struct Case {
        const char* name;
        Kernel kernel;
        bool sourceNormal, targetNormal, targetH1;
    };
    const Case cases[] = {{"V", Kernel::single, false, false, false},
                          {"K'", Kernel::targetNormal, false, true, false},
                          {"K", Kernel::sourceNormal, true, false, false},
                          {"potential", Kernel::single, false, false, true}};
    for (const Case& c : cases) {
        const std::vector<double> reference = directFarField(ctx, c.targetH1 ? h1Samples : l2Samples, l2Samples,
                                                             c.targetH1 ? h1.numDofs : l2.numDofs, x, c.kernel);
        double previous = 1e300;
        for (const std::uint64_t degree : {5u, 10u}) {
            SCOPED_TRACE(std::string(c.name) + ", degree " + std::to_string(degree));
            const kf::Settings settings{order, degree};
            const auto plain = kf::LeafHarmonics::plain, normal = kf::LeafHarmonics::normalDerivative;
            const kf::LeafOperatorTables sourceTables = kf::makeLeafOperatorTables(
                settings, c.sourceNormal ? normal : plain, ctx.tree, ctx.listBoxes, ctx.grid, l2, l2Dofs, ctx.points.box);
            const kf::LeafOperatorTables targetTables =
                c.targetH1 ? kf::makeLeafOperatorTables(settings, plain, ctx.tree, ctx.listBoxes, ctx.grid, h1, h1Dofs,
                                                        ctx.points.box)
                           : kf::makeLeafOperatorTables(settings, c.targetNormal ? normal : plain, ctx.tree,
                                                        ctx.listBoxes, ctx.grid, l2, l2Dofs, ctx.points.box);
            const std::size_t rows = kf::halfStorageSize(degree);
            kf::Expansions expansions(ctx.tree.boxes.size(), rows, 1);
            const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, degree, ctx.points.box.maxExtent());
            std::vector<double> xs = x;
            std::vector<double> y(c.targetH1 ? h1.numDofs : l2.numDofs, 0.0);
            ParVec<double> xv(kalvo::worldCommunicator, {xs.data(), xs.size(), xs.size(), 1});
            ParVec<double> yv(kalvo::worldCommunicator, {y.data(), y.size(), y.size(), 1});
            kf::p2m(sourceTables, ctx.tree, expansions, ctx.grid, ctx.listBoxes, l2Dofs, 0, 1, xv);
            transfer.m2mConversion(ctx.tree, expansions, 1);
            transfer.m2lConversion(ctx.tree, expansions, ctx.points.box, 1);
            transfer.l2lConversion(ctx.tree, expansions, 1);
            if (c.targetH1)
                kf::l2p(targetTables, ctx.tree, expansions, ctx.grid, ctx.listBoxes, h1Dofs, 0, 1, 1.0, yv);
            else
                kf::l2p(targetTables, ctx.tree, expansions, ctx.grid, ctx.listBoxes, l2Dofs, 0, 1, 1.0, yv);
            const double e = relativeError(y, reference);
            if (c.kernel == Kernel::single) {
                EXPECT_LE(e, degree == 5 ? 5e-4 : 1e-5);
            } else {
                EXPECT_LE(e, degree == 5 ? 5e-3 : 5e-5);
            }
            EXPECT_LT(20.0 * e, previous);
            previous = e;
        }
    }
}

} // namespace
