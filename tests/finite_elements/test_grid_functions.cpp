/*
 * Checks finite element matrices, load vectors and grid functions on small surface meshes against
 * known values. A test turns mesh data into a SurfaceGrid and builds spaces on its topology. It
 * then reads an assembled matrix through dense or entries, or views a coefficient vector through
 * ParVec and evaluates an FEFun at reference points. The tests build their own grids, and the one
 * object they share at namespace scope is the constant coefficient. Several tests repeat their
 * checks with reversed normals, because orientation must not change areas, interpolated values or
 * tangential parts.
 */
#include "finite_elements/combinatorial_gradient.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/load_integrator.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"
#include "quadrature/simplex_rules.hpp"
#include "quadrature/gauss_rules.hpp"
#include "tests/finite_elements/shape_test_support.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/execution_policy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace kalvo;
using grid::test_meshes::makeMesh;
using H1 = fe::FESpace<fe::Basis<2, 0, 1>>;
using HCurl = fe::FESpace<fe::Basis<2, 1, 1>>;
using L2 = fe::FESpace<fe::Basis<2, 3, 1>>;
using ET = grid::ET;
using Traits = grid::GridTraits<2, 3>;

grid::SurfaceGrid surface(const grid::GridData& data) { return grid::SurfaceGrid(data, 0); }

// A reference case mesh, with its normals reversed when `flip` is set.
grid::SurfaceGrid caseGrid(const std::string& name, bool flip = false) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    grid::GridData data;
    grid::readMesh(data, in);
    // The flip acts on the raw mesh data before the grid exists, so the topology, the edges and
    // the geometry are all derived from the reversed elements.
    if (flip) data = grid::test_meshes::flipped(data);
    return surface(data);
}

// The owned block of an assembled matrix as a dense matrix.
std::vector<std::vector<double>> dense(const sparse::csr::ParMatrix<double>& m, std::size_t rows, std::size_t cols) {
    // Entries that are not stored in the sparse matrix read as exactly 0.0 here. The caller's cols
    // must exceed each stored column id, since ids index the dense row without a check.
    std::vector<std::vector<double>> d(rows, std::vector<double>(cols, 0.0));
    for (std::size_t i = 0; i < rows; ++i) {
        const auto [ids, vals] = m.block0.row(i);
        // A row can hold more slots than entries. Used slots come first, so the first freeSlot
        // ends the row; going past it would use the marker as a column index.
        for (std::size_t k = 0; k < ids.size() && ids[k] != sparse::csr::freeSlot; ++k) d[i][ids[k]] += vals[k];
    }
    return d;
}

// Weight 1 for the matrix tests, so the entries are plain integrals of products of basis functions
// and depend on geometry alone.
const fe::ConstantCoefficient one(1.0);

// ---------------------------------------------------------------------------
// Mass and density matrices. Flat elements and exact rules: 1e-14 relative.

TEST(MassMatrix, LinearFunctionsOnAFlatTriangle) {
    // Area 3; the vertex functions are the barycentric coordinates.
    const auto g = surface(makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{ET::Tria3, 1, {1, 2, 3}}}));
    const H1 h1(1, *g.topology, 0);
    const auto M = dense(H1::massMatrix(g, h1, h1, one, 0, 3), 3, 3);
    // On a triangle of area A the integral of a squared barycentric coordinate is A/6, and of two
    // different ones A/12. With A = 2 * 3 / 2 = 3 that gives 0.5 on the diagonal and 0.25
    // elsewhere. The products have degree 2, within the order 3 of the rule.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(M[i][j], i == j ? 3.0 / 6 : 3.0 / 12, 1e-14) << i << j;
}

TEST(MassMatrix, BilinearFunctionsOnTheUnitSquare) {
    const auto g = surface(makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{ET::Quad4, 1, {1, 2, 3, 4}}}));
    const H1 h1(1, *g.topology, 0);
    const auto M = dense(H1::massMatrix(g, h1, h1, one, 0, 3), 4, 4);
    // Each bilinear function is a product of two 1D hat functions, whose integrals are 1/3 for a
    // square and 1/6 for a mixed product. The diagonal is 1/9 = 4/36, vertices joined by a side
    // give 1/18 = 2/36, and opposite corners give 1/36. Vertices run around the square, so 0 is
    // next to 1 and 3 and opposite 2.
    const double expected[4][4] = {{4, 2, 1, 2}, {2, 4, 2, 1}, {1, 2, 4, 2}, {2, 1, 2, 4}};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(M[i][j], expected[i][j] / 36.0, 1e-15) << i << j;
}

// The constant 1 has coefficient 1 at every vertex and 0 elsewhere, so the sum
// of the vertex block is the area.
double vertexBlockSum(const grid::SurfaceGrid& g, std::uint64_t p) {
    const H1 h1(p, *g.topology, 0);
    const auto M = dense(H1::massMatrix(g, h1, h1, one, 0, 2 * p + 1), h1.numDofs, h1.numDofs);
    double sum = 0.0;
    // Relies on the space numbering its vertex functions first, at 0 to numVertices - 1. They add
    // up to 1, so the double sum is the integral of 1 * 1. Edge and interior functions follow in
    // the numbering and are left out.
    for (std::size_t i = 0; i < g.topology->numVertices(); ++i)
        for (std::size_t j = 0; j < g.topology->numVertices(); ++j) sum += M[i][j];
    return sum;
}

TEST(MassMatrix, TheConstantOneIntegratesToTheArea) {
    const auto cube = surface(grid::test_meshes::cubeMesh());
    // The cube has six unit faces, so 6e-14 is the relative bound 1e-14 scaled by the area 6.
    for (std::uint64_t p = 2; p <= 3; ++p) EXPECT_NEAR(vertexBlockSum(cube, p), 6.0, 6e-14) << p;
    // Curved sphere: the area of the mesh is 12.565089 to the 7 digits given
    // with the mesh; the rules of order 2p + 1 integrate the curved
    // integration element (not a polynomial) to about 1e-6 here.
    // Both orientations: the integration element does not depend on it.
    for (const bool flip : {false, true}) {
        const auto sphere = caseGrid("sphere-tria6-coarse.mesh", flip);
        for (std::uint64_t p = 2; p <= 3; ++p) EXPECT_NEAR(vertexBlockSum(sphere, p), 12.565089, 2e-6) << p;
    }
}

TEST(BemMatrix, OrderZeroIsTheInverseArea) {
    // A triangle of area 3 and a parallelogram of area 2.
    const auto g = surface(makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {3, 0, 1}, {4, 0, 1}, {5, 2, 1}, {4, 2, 1}},
                                    {{ET::Tria3, 1, {1, 2, 3}}, {ET::Quad4, 1, {4, 5, 6, 7}}}));
    const L2 l2(0, *g.topology, 0);
    // An order-0 density is 1/A on its element and integrates to 1. Its square integrates to A /
    // A^2 = 1/A, hence 1/3 for the triangle and 1/2 for the parallelogram with base 1 and height
    // 2.
    const auto M = dense(L2::bemMatrix(g, l2, l2, one, 0, 1), 2, 2);
    EXPECT_NEAR(M[0][0], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(M[1][1], 1.0 / 2.0, 1e-15);
    // Exact comparison is right here: the two functions live on different elements, so no
    // quadrature sum and no rounding reaches these entries.
    EXPECT_EQ(M[0][1], 0.0);
    EXPECT_EQ(M[1][0], 0.0);
    test::expectThrowWith<std::runtime_error>([&] { L2::bemMatrix(g, l2, l2, one, 0, 0); }, "0-th order not allowed");
}

// The stored entries of the local block, row by row: (row, column, value).
std::vector<std::tuple<std::size_t, std::size_t, double>> entries(const sparse::csr::ParMatrix<double>& m,
                                                                  std::size_t rows) {
    // Unlike dense, this keeps the storage order and the sparsity pattern. Comparing two lists
    // therefore also detects entries that moved, appeared or vanished, besides values that differ
    // in the last bit.
    std::vector<std::tuple<std::size_t, std::size_t, double>> out;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto [ids, vals] = m.block0.row(i);
        for (std::size_t k = 0; k < ids.size() && ids[k] != sparse::csr::freeSlot; ++k) out.emplace_back(i, ids[k], vals[k]);
    }
    return out;
}

// The element blocks are integrated on the pool and added in element order: a
// curved sphere of 1152 elements gives the same bits with 1 and 16 workers,
// for densities of orders 0 and 1 and for the quadratic H1 functions (the
// order-0 density matrix stays diagonal).
TEST(GramMatrices, SameBitsOnOneAndSixteenWorkers) {
    const auto g = surface(grid::test_meshes::sphereMesh(12, 2));
    // The octahedron has 8 faces, and 12 subdivisions per edge split each into 12 * 12 = 144
    // triangles: 8 * 144 = 1152.
    ASSERT_EQ(g.topology->numElements(), 1152u);
    std::vector<std::vector<std::tuple<std::size_t, std::size_t, double>>> results;
    for (const std::size_t threads : {1u, 16u}) {
        // Must stay alive during the assembly below, so that both the density matrices and the H1
        // matrix of this pass run with the chosen worker count.
        const kalvo::test::ScopedWorkerCount workers(threads);
        for (std::uint64_t p = 0; p <= 1; ++p) {
            const L2 l2(p, *g.topology, 0);
            results.push_back(entries(L2::bemMatrix(g, l2, l2, one, 0, 2 * p + 3), l2.numDofs));
        }
        const H1 h1(2, *g.topology, 0);
        results.push_back(entries(H1::massMatrix(g, h1, h1, one, 0, 5), h1.numDofs));
    }
    // Each pass appends three lists: density order 0, density order 1, quadratic H1. Indices 0 to
    // 2 belong to one worker and 3 to 5 to sixteen, so k and k + 3 are the same matrix. The check
    // for emptiness keeps two empty lists from passing as equal.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_FALSE(results[k].empty());
        EXPECT_EQ(results[k], results[k + 3]) << k;
    }
    // Looking at the one-worker list is enough, because the loop above already requires results[3]
    // to equal it.
    for (const auto& [i, j, v] : results[0]) EXPECT_EQ(i, j);
}

// ---------------------------------------------------------------------------
// Load vectors.

TEST(LoadIntegrator, TheConstantOneOnTheCurvedSphere) {
    // Test functions are densities: the order-0 function integrates to 1 on
    // every element, the others to 0 (mean-free). The integration elements
    // cancel up to rounding: 1e-13.
    const fun::Constant<Traits, double, 1> c(1.0);
    for (const bool flip : {false, true}) {
        const auto g = caseGrid("sphere-tria6-coarse.mesh", flip);
        for (std::uint64_t p = 0; p <= 2; ++p) {
            const L2 l2(p, *g.topology, 0);
            const auto triangle = quad::makeTriangleRuleSet(2 * p + 1, 2 * p + 1);
            const auto square = quad::makeSquareRuleSet(2 * p + 1, 2 * p + 1);
            const grid::LoadIntegrator integrator(g, triangle, square, 2 * p + 1, *l2.basis, c);
            std::vector<double> values(l2.numDofs, 0.0);
            // The ParVec works on the storage of values, so what assemble writes can be read back
            // from the vector. The vector has to outlive the view and must not be resized
            // meanwhile.
            sparse::ParVec<double> out(0, linalg::vectorView(values));
            integrator.assemble(*g.topology, g.topology->elements().begin(), g.topology->elements().end(), l2, out);
            // One count serves the whole mesh because its elements are all triangles. The local
            // number q is turned into a global index through elementDofs, as the order of global
            // numbering is not assumed.
            const std::size_t k = l2.basis->numDofs(topo::TRIA);
            for (std::size_t e = 0; e < g.topology->numElements(); ++e)
                for (std::size_t q = 0; q < k; ++q) {
                    const double v = values[l2.elementDofs.dofs(e)[q]];
                    if (q == 0) EXPECT_NEAR(v, 1.0, 1e-13) << "p=" << p << " e=" << e << " flip=" << flip;
                    else EXPECT_LT(std::abs(v), 1e-13) << "p=" << p << " e=" << e << " q=" << q;
                }
        }
    }
}

TEST(LoadIntegrator, RefusesASpaceOfAnotherElementDofCount) {
    const auto g = surface(makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{ET::Tria3, 1, {1, 2, 3}}}));
    const L2 l2(0, *g.topology, 0);
    // Order 1 has 3 functions on a triangle while the integrator below is built on the order-0
    // basis with 1, which produces the mismatch.
    const L2 wider(1, *g.topology, 0);
    const fun::Constant<Traits, double, 1> c(1.0);
    const auto triangle = quad::makeTriangleRuleSet(3, 3);
    const auto square = quad::makeSquareRuleSet(3, 3);
    const grid::LoadIntegrator integrator(g, triangle, square, 3, *l2.basis, c);
    // The output is sized for the wider space, so its length cannot be the cause of the refusal;
    // the DOF count per element is.
    std::vector<double> values(wider.numDofs, 0.0);
    sparse::ParVec<double> out(0, linalg::vectorView(values));
    test::expectThrowWith<std::runtime_error>(
        [&] { integrator.assemble(*g.topology, g.topology->elements().begin(), g.topology->elements().end(), wider, out); },
        "LoadIntegrator::assemble: the space has 3 DOFs on element 0, the basis 1");
    // The vector is still all zero after the exception, so the count is checked before any
    // contribution is added.
    EXPECT_EQ(values, std::vector<double>(3, 0.0));
    // An empty range changes nothing.
    integrator.assemble(*g.topology, g.topology->elements().begin(), g.topology->elements().begin(), l2, out);
    EXPECT_EQ(values, std::vector<double>(3, 0.0));
}

// ---------------------------------------------------------------------------
// Grid functions.

TEST(FEFun, L2OrderZeroIsTheDensityOfItsCoefficient) {
    const auto g = surface(makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}},
                                    {{ET::Tria3, 1, {1, 2, 3}}, {ET::Quad4, 1, {4, 5, 6, 7}}}));
    const L2 l2(0, *g.topology, 0);
    std::vector<double> coefficients(2, 1.0);
    const sparse::ParVec<double> u(0, linalg::vectorView(coefficients));
    const fun::FEFun<fe::Basis<2, 3, 1>> f(l2, u, *g.topology);
    EXPECT_TRUE(f.flags.needsIntegrationElements);
    // The reference triangle has the corners (0,0), (1,0) and (1,1), so its centroid is (2/3,
    // 1/3). With coefficient 1 the density is 1/area: 2 on the triangle of area 1/2 and 1 on the
    // unit square.
    const std::vector<double> triCentroid{2.0 / 3, 1.0 / 3}, quadCentroid{0.5, 0.5};
    EXPECT_NEAR(f.evaluate(g.geometry->element(g.topology->element(0)), triCentroid)(0, 0), 2.0, 1e-15);
    EXPECT_NEAR(f.evaluate(g.geometry->element(g.topology->element(1)), quadCentroid)(0, 0), 1.0, 1e-15);
    // A view of length 5 holds two points.
    EXPECT_EQ(f.evaluate(g.geometry->element(g.topology->element(1)), std::vector<double>{0.1, 0.2, 0.3, 0.4, 9.0}).count,
              2u);
}

// Uses a different coefficient for each coordinate and a nonzero constant, so swapped axes or a
// lost offset would change the result.
double linear(const std::array<double, 3>& x) { return 1.0 + 2.0 * x[0] - x[1] + 0.5 * x[2]; }

TEST(FEFun, H1ReproducesALinearFunctionOnFlatElements) {
    // The cube's faces are affine squares and the octahedron's faces flat
    // triangles: the nodal interpolant of a linear function is the function.
    for (const auto& data : {grid::test_meshes::cubeMesh(), grid::test_meshes::sphereMesh(1, 1),
                             grid::test_meshes::flipped(grid::test_meshes::cubeMesh()),
                             grid::test_meshes::flipped(grid::test_meshes::sphereMesh(1, 1))}) {
        const auto g = surface(data);
        for (std::uint64_t p = 1; p <= 3; ++p) {
            const H1 h1(p, *g.topology, 0);
            // Edge and interior coefficients stay 0: a linear function is already spanned by the
            // vertex functions, so the same vertex values must reproduce it at orders 1, 2 and 3.
            std::vector<double> c(h1.numDofs, 0.0);
            for (std::size_t v = 0; v < g.topology->numVertices(); ++v) {
                // Topology vertex v and the mesh node number differ. Node ids start at 1, so node
                // 4 has its coordinates at 9, 10 and 11.
                const std::size_t id = g.topology->vertexIds[v];
                std::array<double, 3> x{};
                for (std::size_t d = 0; d < 3; ++d) x[d] = data.coordinates[3 * (id - 1) + d];
                c[v] = linear(x);
            }
            const sparse::ParVec<double> u(0, linalg::vectorView(c));
            const fun::FEFun<fe::Basis<2, 0, 1>> f(h1, u, *g.topology);
            for (const auto& element : g.topology->elements()) {
                const auto geometry = g.geometry->element(element);
                const auto pts = shape_test::randomInteriorPoints(element.type(), 5, 7);
                const auto values = f.evaluate(geometry, pts);
                std::vector<double> mapped(3 * 5);
                // The target is a view of 3 rows by 5 columns stored column by column, so
                // coordinate d of point i lies at 3 * i + d. The expected value is computed at
                // these mapped points, not at the reference points.
                grid::mapPoints(geometry, pts, {mapped.data(), mapped.size(), 3, 5});
                for (std::size_t i = 0; i < 5; ++i)
                    EXPECT_NEAR(values(i, 0), linear({mapped[3 * i], mapped[3 * i + 1], mapped[3 * i + 2]}), 1e-14);
            }
        }
    }
}

TEST(FEFun, HCurlOfTheDiscreteGradientIsTheTangentialPart) {
    // u = a.x: G c are the HCurl coefficients of grad u, whose surface part on a
    // flat element is a - (a.n) n. 1e-12 covers the interpolation data.
    const std::array<double, 3> a{0.3, -1.2, 0.7};
    for (const auto& data : {grid::test_meshes::cubeMesh(), grid::test_meshes::sphereMesh(1, 1),
                             grid::test_meshes::flipped(grid::test_meshes::cubeMesh()),
                             grid::test_meshes::flipped(grid::test_meshes::sphereMesh(1, 1))}) {
        const auto g = surface(data);
        for (std::uint64_t p = 1; p <= 3; ++p) {
            const H1 h1(p, *g.topology, 0);
            const HCurl hcurl(p, *g.topology, 0);
            const fe::CombinatorialGradient<double, 2> G(*g.topology, hcurl, h1, 0);
            std::vector<double> c(h1.numDofs, 0.0);
            for (std::size_t v = 0; v < g.topology->numVertices(); ++v) {
                const std::size_t id = g.topology->vertexIds[v];
                for (std::size_t d = 0; d < 3; ++d) c[v] += a[d] * data.coordinates[3 * (id - 1) + d];
            }
            // G has one row per HCurl function and one column per H1 function. The product with c
            // is formed by hand, which keeps the matrix-vector code out of this test.
            const auto D = dense(G, hcurl.numDofs, h1.numDofs);
            std::vector<double> gc(hcurl.numDofs, 0.0);
            for (std::size_t i = 0; i < gc.size(); ++i)
                for (std::size_t j = 0; j < c.size(); ++j) gc[i] += D[i][j] * c[j];
            const sparse::ParVec<double> coefficients(0, linalg::vectorView(gc));
            const fun::FEFun<fe::Basis<2, 1, 1>> f(hcurl, coefficients, *g.topology);
            // With the normals of the same points from a view.
            const fun::Constant<Traits, double, 1> unit(1.0);
            // The constant 1 times the normal yields the unit normal itself, evaluated at the same
            // points as the field.
            const fun::NormalProduct<fun::Constant<Traits, double, 1>> normal(unit);
            for (const auto& element : g.topology->elements()) {
                const auto geometry = g.geometry->element(element);
                const auto pts = shape_test::randomInteriorPoints(element.type(), 4, 11);
                const auto v = f.evaluate(geometry, pts);
                const auto n = normal.evaluate(geometry, pts);
                ASSERT_EQ(v.components, 3u);
                for (std::size_t i = 0; i < 4; ++i) {
                    // The normal enters twice, so reversing it leaves the expected vector
                    // unchanged and the flipped meshes share this formula. With n = (0, 0, -1), an
                    // is -0.7 and the expected vector is (0.3, -1.2, 0).
                    const double an = a[0] * n(i, 0) + a[1] * n(i, 1) + a[2] * n(i, 2);
                    for (std::size_t d = 0; d < 3; ++d)
                        EXPECT_NEAR(v(i, d), a[d] - an * n(i, d), 1e-12) << "p=" << p << " d=" << d;
                }
            }
        }
    }
}

TEST(GridFunctions, CompositesAndTheirFlags) {
    const auto g = surface(makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{ET::Tria3, 1, {1, 2, 3}}}));
    const L2 l2(0, *g.topology, 0);
    const HCurl hcurl(1, *g.topology, 0);
    std::vector<double> density{1.0}, tangential{1.0, 0.0, 0.0};
    const sparse::ParVec<double> uL2(0, linalg::vectorView(density)), uHCurl(0, linalg::vectorView(tangential));
    const fun::FEFun<fe::Basis<2, 3, 1>> sol(l2, uL2, *g.topology);
    const fun::FEFun<fe::Basis<2, 1, 1>> et(hcurl, uHCurl, *g.topology);
    const fun::NormalProduct<fun::FEFun<fe::Basis<2, 3, 1>>> en(sol);
    // Builds minus one times the sum of density times normal and tangential field. The flags
    // belong to the leaves and must pass up through each composite, so the outermost object
    // reports what any part needs; no part asks for points.
    const fun::Sum<decltype(en), decltype(et)> e(en, et);
    const fun::Constant<Traits, double, 1> minus(-1.0);
    const fun::Product<decltype(minus), decltype(e)> eout(minus, e);
    EXPECT_TRUE(eout.flags.needsNormals);
    EXPECT_TRUE(eout.flags.needsJacobians);
    EXPECT_TRUE(eout.flags.needsIntegrationElements);
    EXPECT_FALSE(eout.flags.needsPoints);
    // Reference triangle lying in z = 0 with upward normal: density 2 along +z;
    // the tangential part is the HCurl function of edge 0.
    const std::vector<double> pt{2.0 / 3, 1.0 / 3};
    const auto geometry = g.geometry->element(g.topology->element(0));
    const auto v = eout.evaluate(geometry, pt);
    const auto t = et.evaluate(geometry, pt);
    // The element has area 1/2, so the density is 2 and the factor -1 makes it -2. The tangential
    // field lies in the plane z = 0 and adds nothing here, while x and y come from it alone.
    EXPECT_NEAR(v(0, 2), -2.0, 1e-15);
    EXPECT_NEAR(v(0, 0), -t(0, 0), 1e-15);
    EXPECT_NEAR(v(0, 1), -t(0, 1), 1e-15);
}

TEST(GridFunctions, TimesNormalChecksShapesInOrder) {
    // PointValues takes components first and then points: s is a scalar at 2 points. The normals
    // are viewed with one row per dimension and one column per point.
    fun::PointValues s(1, 2);
    std::vector<double> n(6, 1.0);
    const auto msg = [&](const fun::PointValues& values, std::size_t rows, std::size_t cols) {
        return test::messageOf<std::runtime_error>([&] { fun::timesNormal(values, {n.data(), n.size(), rows, cols}); });
    };
    // This call breaks all three rules at once: 3 normals for 2 values, normals of dimension 2,
    // and a function that is not scalar. The message shows that the number of points is checked
    // first.
    EXPECT_EQ(msg(fun::PointValues(3, 2), 2, 3), "Mismatch of evaluation numbers");
    EXPECT_EQ(msg(s, 2, 2), "Mismatch of normal dimension");
    EXPECT_EQ(msg(fun::PointValues(3, 2), 3, 2), "Function dimension does not match");
    EXPECT_EQ(fun::timesNormal(s, {n.data(), 6, 3, 2}).components, 3u);
}

struct RegionTag {
    // Not owned: the topology must outlive the functor and any wrapper that uses it. Tags are read
    // at evaluation time, so later changes to them are seen.
    const topo::Grid<2>* topology;
    void operator()(const grid::ElementGeometry& element, linalg::MatrixView<double> out) const {
        for (double& x : out) x = double(topology->tags[element.index]);
    }
};

TEST(SampleOnCells, ScalarAndVectorSamplesAndTheSizeCheck) {
    const auto g = surface(grid::test_meshes::cubeMesh());
    // One cell gets a tag different from the others, so a sample written to the wrong cell shows
    // up. Cell 0 keeps its tag 1.
    g.topology->tags[5] = 12;
    const sparse::Partition cells(0, 6);
    const RegionTag tag{g.topology.get()};
    const fun::Wrapper<RegionTag> region(tag);
    // Starts at -1, a value no tag here has, so a cell that was skipped cannot look sampled.
    std::vector<double> scalar(6, -1.0);
    sparse::ParVec<double> s(0, linalg::vectorView(scalar));
    fun::sampleOnCells(cells, region, g, s);
    EXPECT_EQ(scalar[5], 12.0);
    EXPECT_EQ(scalar[0], 1.0);

    // The unit normal per cell: 3 values per element at 3i .. 3i + 2.
    const fun::Constant<Traits, double, 1> unit(1.0);
    const fun::NormalProduct<fun::Constant<Traits, double, 1>> normal(unit);
    std::vector<double> vector(18, 0.0);
    sparse::ParVec<double> v(0, linalg::vectorView(vector));
    fun::sampleOnCells(cells, normal, g, v);
    EXPECT_NEAR(vector[2], -1.0, 1e-15); // face 0 is the bottom, outward normal -z

    // A short output is refused before anything is written.
    std::vector<double> shortOut(17, 7.0);
    sparse::ParVec<double> w(0, linalg::vectorView(shortOut));
    test::expectThrowWith<std::runtime_error>([&] { fun::sampleOnCells(cells, normal, g, w); },
                                              "Output ParVec has the wrong size");
    EXPECT_EQ(shortOut, std::vector<double>(17, 7.0));
}

TEST(Wrapper, AcceptsTheThreeCallableForms) {
    const auto g = surface(makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{ET::Tria3, 1, {1, 2, 3}}}));
    const auto geometry = g.geometry->element(g.topology->element(0));
    const std::vector<double> pts{0.5, 0.25, 0.75, 0.5};
    const auto full = [](const grid::ElementGeometry&, const grid::ElementGeometryView& view,
                         std::span<const double> points, linalg::MatrixView<double> out) {
        // Callables write out(component, point), whereas the evaluated result is read as (point,
        // component). This form adds the mapped x coordinate of a point to its second reference
        // coordinate.
        for (std::size_t i = 0; i < out.cols; ++i) out(0, i) = view.points()[3 * i] + points[2 * i + 1];
    };
    const auto three = [](const grid::ElementGeometry&, std::span<const double> points, linalg::MatrixView<double> out) {
        for (std::size_t i = 0; i < out.cols; ++i) out(0, i) = points[2 * i];
    };
    const auto two = [](const grid::ElementGeometry&, linalg::MatrixView<double> out) {
        for (std::size_t i = 0; i < out.cols; ++i) out(1, i) = 5.0;
    };
    // The full form reads mapped points from the view, so it has to request them through the
    // flags. The other two forms use no view and pass none.
    const fun::Wrapper<decltype(full)> a(full, fun::NeedFlags{true, false, false, false});
    const fun::Wrapper<decltype(three)> b(three);
    const fun::Wrapper<decltype(two), Traits, 2> c(two);
    // The mapping of this triangle is the identity in x and y, so the second point (0.75, 0.5) has
    // x = 0.75, and its second reference coordinate adds 0.5.
    EXPECT_NEAR(a.evaluate(geometry, pts)(1, 0), 0.75 + 0.5, 1e-15);
    EXPECT_EQ(b.evaluate(geometry, pts)(1, 0), 0.75);
    const auto cv = c.evaluate(geometry, pts);
    // The callable fills component 1 only. Component 0 must read 0, so the output has to be
    // cleared before the call.
    EXPECT_EQ(cv(1, 0), 0.0);
    EXPECT_EQ(cv(1, 1), 5.0);
}

} // namespace

namespace {

// Reference point at parameter s along the edge from node a to node b of an element.
std::vector<double> edgePoint(const topo::Entity<2>& element, std::size_t a, std::size_t b, double s) {
    const std::size_t n = element.count;
    for (std::size_t l = 0; l < n; ++l) {
        const std::size_t first = element.nodes[l], second = element.nodes[(l + 1) % n];
        // Matches the local edge in either direction: both of its end nodes must be among a and b.
        if (first != a && first != b) continue;
        if (second != a && second != b) continue;
        // Local edge l runs from node l to node l + 1, wrapping at the end. If the element
        // traverses the edge from b to a, the parameter is reversed: s = 0.2 becomes t = 0.8,
        // which is the same point on the edge.
        const double t = first == a ? s : 1.0 - s;
        std::vector<double> out(2);
        const std::vector<double> param{t};
        if (element.type() == topo::TRIA) topo::ReferenceElementParametrization<topo::TRIA>::get<1>(l)(param, out);
        else topo::ReferenceElementParametrization<topo::QUAD>::get<1>(l)(param, out);
        return out;
    }
    // Records a failure without stopping the test, since the function must still return a point;
    // the value below is only a placeholder.
    ADD_FAILURE() << "edge not in element";
    return {0.0, 0.0};
}

TEST(FEFun, H1FunctionsAreContinuousAcrossEdgesOfEitherDirection) {
    // Random coefficients of order 3 (odd edge functions flip with the edge):
    // both elements of an edge give the same values along it. Elements of the
    // octahedron run their shared edges in opposite directions, the cube's
    // faces as well; 1e-13 allows for rounding.
    for (const auto& data : {grid::test_meshes::cubeMesh(), grid::test_meshes::sphereMesh(1, 1),
                             grid::test_meshes::flipped(grid::test_meshes::cubeMesh()),
                             grid::test_meshes::flipped(grid::test_meshes::sphereMesh(1, 1))}) {
        const auto g = surface(data);
        const H1 h1(3, *g.topology, 0);
        // The generator is created anew with a fixed seed for each mesh, so a failure repeats with
        // the same coefficients.
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> c(h1.numDofs);
        for (double& x : c) x = u(gen);
        const sparse::ParVec<double> coefficients(0, linalg::vectorView(c));
        const fun::FEFun<fe::Basis<2, 0, 1>> f(h1, coefficients, *g.topology);
        const topo::detail_::SubEntityToEntity<2, 1, 2, 0> elementsOfEdge(*g.topology);
        for (const auto& edge : g.topology->edges()) {
            const auto owners = elementsOfEdge.row(edge.index());
            // These surfaces are closed, so an edge belongs to exactly two elements. The assertion
            // also protects the loop below, which reads owners[0] and owners[1].
            ASSERT_EQ(owners.size(), 2u);
            // The middle alone would not do: s and 1 - s coincide at 0.5, where odd functions
            // vanish. The points 0.2 and 0.9 reveal a wrong sign or direction.
            for (const double s : {0.2, 0.5, 0.9}) {
                double values[2];
                for (std::size_t k = 0; k < 2; ++k) {
                    const auto element = g.topology->element(owners[k]);
                    // Both owners receive the edge's nodes in the same order, so s means the same
                    // physical point whichever way each element runs along the edge.
                    const auto pt = edgePoint(element, edge.nodes[0], edge.nodes[1], s);
                    values[k] = f.evaluate(g.geometry->element(element), pt)(0, 0);
                }
                EXPECT_NEAR(values[0], values[1], 1e-13) << "edge " << edge.index() << " s=" << s;
            }
        }
    }
}

} // namespace
