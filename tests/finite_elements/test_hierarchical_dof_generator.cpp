/*
 * Checks that interpolation into the H1, HCurl and L2 spaces returns the expected coefficients,
 * and that the objects built on it keep their storage, order and error rules. Most cases fetch a
 * generator by basis and rule parameter, hand generate one functor for values and, except for L2
 * cases, one for derivatives, and compare the output vector with known numbers. Functors write
 * into a span the generator supplies, so tests also use them to record points and call order.
 * Later cases look at the same generators through interpolators, then at the matrices that map H1
 * coefficients to HCurl gradients.
 */
#include "finite_elements/basis.hpp"
#include "finite_elements/gradient_interpolation.hpp"
#include "finite_elements/hierarchical_dof_generator.hpp"
#include "finite_elements/interpolator.hpp"
#include "tests/finite_elements/shape_test_support.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace kalvo::sfun;
using kalvo::linalg::vectorView;

// The function sum_j c_j f_j of a basis at one reference point: its values
// (derivative false) or derivatives, `blocks` numbers per point.
template <class Basis>
void combine(const Basis& basis, const std::vector<double>& c, bool derivative, std::size_t blocks,
             std::span<const double> xi, std::span<double> result) {
    const std::size_t F = basis.numFunctions();
    // The basis fills one block after another with the function index running fastest, so entry b
    // * F + j is component b of function j. With F = 3, component 1 of function 2 sits at index 5.
    std::vector<double> all(blocks * F);
    // The choice is made at compile time, so the derivatives call is not instantiated for an L2
    // basis.
    if constexpr (!std::is_same_v<typename Basis::Kind, L2::L2LegendreGenerator>) {
        if (derivative) basis.derivatives({xi.data(), 2}, {all.data()});
        else basis.values({xi.data(), 2}, {all.data()});
    } else {
        // ASSERT macros return from the enclosing function without a value, which is why combine
        // must stay void and hands its numbers back through result.
        ASSERT_FALSE(derivative);
        basis.values({xi.data(), 2}, {all.data()});
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        result[b] = 0.0;
        for (std::size_t j = 0; j < F; ++j) result[b] += c[j] * all[b * F + j];
    }
}

// A fixed seed makes a failing case repeatable. The values lie within [-1, 1], which the fill
// value in expectReproduces relies on.
std::vector<double> randomCoefficients(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c(n);
    for (double& x : c) x = u(gen);
    return c;
}

// Interpolating a member of the space returns its coefficients: the blocks
// and the right-hand side use exact rules (q = max(5, 2p + 1) >= 2p), so the
// projection reproduces the space. 1e-12 allows for the conditioning of the
// face blocks at order 4 (the observed errors are near 1e-14).
template <class Kind, std::uint8_t RT>
void expectReproduces(std::uint64_t p, std::size_t valueBlocks, std::size_t derivativeBlocks, unsigned seed) {
    using Generator = HierarchicalDofGenerator<Kind, RT>;
    const typename Generator::BasisFunction basis(p);
    const auto& generator = Generator::getInstance(basis, kalvo::fe::interpolationParameter(p));
    // The coefficients and the output are compared index by index, so both counts must agree
    // before anything else is meaningful.
    ASSERT_EQ(generator.numDofs(), basis.numFunctions());
    const auto c = randomCoefficients(basis.numFunctions(), seed);
    const auto value = [&](std::span<const double> xi, std::span<double> r) {
        // A failure here leaves only the lambda, not the test: generate carries on and the final
        // comparison still runs.
        ASSERT_EQ(r.size(), valueBlocks);
        combine(basis, c, false, valueBlocks, xi, r);
    };
    // For L2 the expected block count is 0 and combine refuses derivatives, so the test fails if
    // generate ever calls this functor for that space.
    const auto derivative = [&](std::span<const double> xi, std::span<double> r) {
        ASSERT_EQ(r.size(), derivativeBlocks);
        combine(basis, c, true, derivativeBlocks, xi, r);
    };
    // 99 lies far outside the coefficient range, so a degree of freedom that generate leaves
    // unwritten shows up as a large error instead of passing as a plausible value.
    std::vector<double> out(generator.numDofs(), 99.0);
    generator.generate(value, derivative, vectorView(out));
    for (std::size_t j = 0; j < out.size(); ++j)
        EXPECT_NEAR(out[j], c[j], 1e-12) << "p=" << p << " RT=" << int(RT) << " dof " << j;
}

TEST(HierarchicalDofGenerator, ReproducesEveryFunctionOfItsSpace) {
    // H1 has one value and two gradient components per point; HCurl has two field components and
    // one scalar curl. That is why the block counts swap from 1, 2 to 2, 1. The seed offsets keep
    // the coefficient sets of the cases apart.
    for (std::uint64_t p = 1; p <= 4; ++p) {
        expectReproduces<P0::LegendreGenerator, TRIA>(p, 1, 2, 10 + p);
        expectReproduces<P0::LegendreGenerator, QUAD>(p, 1, 2, 20 + p);
        expectReproduces<P1::P1_Kind1_JacobiGenerator, TRIA>(p, 2, 1, 30 + p);
        expectReproduces<P1::P1_Kind1_JacobiGenerator, QUAD>(p, 2, 1, 40 + p);
    }
    // L2 starts at order 0, which the other spaces refuse.
    for (std::uint64_t p = 0; p <= 4; ++p) {
        expectReproduces<L2::L2LegendreGenerator, TRIA>(p, 1, 0, 50 + p);
        expectReproduces<L2::L2LegendreGenerator, QUAD>(p, 1, 0, 60 + p);
    }
}

TEST(HierarchicalDofGenerator, H1OrderOneAsksOnlyForTheCornerValues) {
    // u = 1 + 2x + 3y at the corners (0,0), (1,0), (1,1): 1, 3, 6.
    const auto& generator = H1DofGenerator<TRIA>::getInstance(H1Basis<TRIA>(1), 5);
    std::vector<double> calls;
    int derivativeCalls = 0;
    const auto value = [&](std::span<const double> xi, std::span<double> r) {
        // Coordinates are appended flat as x, y pairs, so the one comparison below checks which
        // points are visited, how often and in what order.
        calls.insert(calls.end(), xi.begin(), xi.end());
        r[0] = 1.0 + 2.0 * xi[0] + 3.0 * xi[1];
    };
    // The functor writes nothing, which is harmless only because order 1 has no edge or face
    // functions and the count must stay 0.
    const auto derivative = [&](std::span<const double>, std::span<double>) { ++derivativeCalls; };
    std::vector<double> out(3);
    generator.generate(value, derivative, vectorView(out));
    EXPECT_EQ(calls, (std::vector<double>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(derivativeCalls, 0);
    EXPECT_NEAR(out[0], 1.0, 1e-15);
    EXPECT_NEAR(out[1], 3.0, 1e-15);
    EXPECT_NEAR(out[2], 6.0, 1e-15);
}

TEST(HierarchicalDofGenerator, SmallExactCases) {
    // L2 of order 0 holds 1/area: the constant 1 has coefficient 1/2 on the
    // triangle and 1 on the square.
    const auto one = [](std::span<const double>, std::span<double> r) { r[0] = 1.0; };
    std::vector<double> c(1);
    // The L2 generate takes no derivative functor. The triangle has area 1/2, so its function has
    // the value 2 and needs the coefficient 1/2 to give 1.
    L2DofGenerator<TRIA>::getInstance(L2Basis<TRIA>(0), 5).generate(one, vectorView(c));
    EXPECT_NEAR(c[0], 0.5, 1e-15);
    L2DofGenerator<QUAD>::getInstance(L2Basis<QUAD>(0), 5).generate(one, vectorView(c));
    EXPECT_NEAR(c[0], 1.0, 1e-15);

    // HCurl of order 1 of the constant (2, 3): the tangential components along
    // the edges (1,0), (0,1), (-1,-1): 2, 3, -5.
    const auto field = [](std::span<const double>, std::span<double> r) {
        r[0] = 2.0;
        r[1] = 3.0;
    };
    // A constant field has curl zero, so this agrees with field; the two functors must describe
    // the same function.
    const auto noCurl = [](std::span<const double>, std::span<double> r) { r[0] = 0.0; };
    std::vector<double> e(3);
    HCurlDofGenerator<TRIA>::getInstance(HCurlBasis<TRIA>(1), 5).generate(field, noCurl, vectorView(e));
    EXPECT_NEAR(e[0], 2.0, 1e-14);
    EXPECT_NEAR(e[1], 3.0, 1e-14);
    // The third edge has tangent (-1,-1), giving -2 - 3 = -5. It is not divided by the edge
    // length.
    EXPECT_NEAR(e[2], -5.0, 1e-14);
}

TEST(HierarchicalDofGenerator, CallsTheFunctorsInTheSpecifiedOrder) {
    // HCurl of order 2 on the square: value at the edge points edge by edge,
    // then the curl at the face rule of order q, then the value at the face
    // rule of order q + 1.
    const std::uint64_t q = 5;
    // The order and q are chosen separately here, so the expected counts below must be built from
    // q and not from the order.
    const auto& generator = HCurlDofGenerator<QUAD>::getInstance(HCurlBasis<QUAD>(2), q);
    std::vector<char> order;
    const auto value = [&](std::span<const double>, std::span<double> r) {
        order.push_back('v');
        // Only the sequence of calls matters, but both components are still set so that the solve
        // works on defined numbers.
        r[0] = r[1] = 0.0;
    };
    const auto curl = [&](std::span<const double>, std::span<double> r) {
        order.push_back('c');
        r[0] = 0.0;
    };
    std::vector<double> out(generator.numDofs());
    generator.generate(value, curl, vectorView(out));
    const kalvo::quad::LineRules line(q);
    const kalvo::quad::SurfaceRules curlRule(q), valueRule(q + 1);
    // Each of the four edges is visited with the full line rule, and all of these calls come
    // before the first curl call.
    const std::size_t edgePoints = 4 * line.gauss.getRule(q).numPoints;
    std::vector<char> expected(edgePoints, 'v');
    expected.insert(expected.end(), curlRule.numPoints(QUAD), 'c');
    expected.insert(expected.end(), valueRule.numPoints(QUAD), 'v');
    EXPECT_EQ(order, expected);
    EXPECT_EQ(generator.numExtraRows(), 4u); // p^2 gradient rows on the square
}

TEST(HierarchicalDofGenerator, OutputOfTheWrongLengthIsRefusedBeforeAnythingIsWritten) {
    const auto& generator = H1DofGenerator<QUAD>::getInstance(H1Basis<QUAD>(3), 7);
    int calls = 0;
    // The same lambda stands in for both functors, so it fills however many components it is
    // given, and calls counts either use.
    const auto f = [&](std::span<const double>, std::span<double> r) {
        ++calls;
        for (double& x : r) x = 1.0;
    };
    // One short: refused in generate itself, before the functors run (the
    // right-hand side sized from `out` would otherwise be too short to fill).
    std::vector<double> shortOut(generator.numDofs() - 1, 7.0);
    kalvo::test::expectThrowWith<std::runtime_error>([&] { generator.generate(f, f, vectorView(shortOut)); },
                                                     "InterpolationBlockMatrix::solve:Sol is insufficient!");
    EXPECT_EQ(calls, 0);
    // The fill value 7 differs from what f writes, so any partial write before the exception would
    // be seen.
    EXPECT_EQ(shortOut, std::vector<double>(generator.numDofs() - 1, 7.0));
    std::vector<double> empty;
    EXPECT_THROW(generator.generate(f, f, vectorView(empty)), std::runtime_error);
    // One long: the right-hand side is one too long for the block solve.
    std::vector<double> longOut(generator.numDofs() + 1, 7.0);
    kalvo::test::expectThrowWith<std::runtime_error>([&] { generator.generate(f, f, vectorView(longOut)); },
                                                     "InterpolationBlockMatrix::solve:Rhs is insufficient!");
    EXPECT_EQ(longOut, std::vector<double>(generator.numDofs() + 1, 7.0));
}

TEST(HierarchicalDofGeneratorStorage, KeysShareOrSeparateGenerators) {
    const H1Basis<TRIA> basis(3);
    const auto& a = H1DofGenerator<TRIA>::getInstance(basis, 7);
    // A separate temporary basis of the same order gives the same address, so the lookup goes by
    // order and parameter and not by the identity of the basis object.
    const auto& b = H1DofGenerator<TRIA>::getInstance(H1Basis<TRIA>(3), 7);
    EXPECT_EQ(&a, &b);
    const auto& c = H1DofGenerator<TRIA>::getInstance(basis, 9);
    EXPECT_NE(&a, &c);
    EXPECT_EQ(c.parameter, 9u);
    // The blocks never use q: identical off-diagonal blocks and pseudo-inverses.
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Only blocks below the diagonal are compared as matrices; the diagonal ones are held as
        // pseudo-inverses and checked after this loop.
        for (std::uint64_t j = 0; j < i; ++j) {
            ASSERT_NE(a.blockMatrix.block(i, j), nullptr);
            // Exact equality is intended: with q out of the computation both generators do the
            // same arithmetic, so no tolerance is needed.
            EXPECT_EQ(a.blockMatrix.block(i, j)->values, c.blockMatrix.block(i, j)->values);
        }
        EXPECT_EQ(a.blockMatrix.pseudoInverse(i)->matrix().values, c.blockMatrix.pseudoInverse(i)->matrix().values);
    }
    // No parameter means 10, the same entry as an explicit 10.
    const auto& d = H1DofGenerator<TRIA>::getInstance(basis);
    EXPECT_EQ(d.parameter, 10u);
    EXPECT_EQ(&d, &H1DofGenerator<TRIA>::getInstance(basis, 10));
}

TEST(HierarchicalDofGeneratorStorage, DuplicateKeyIsRefusedAndTheStoredGeneratorStays) {
    // A local storage keeps this test independent of the entries that getInstance has already made
    // in other tests.
    HierarchicalDofGeneratorStorage<P0::LegendreGenerator, QUAD> storage;
    storage.insert(H1Basis<QUAD>(3), 7);
    const auto* first = storage.find({3, 7});
    ASSERT_NE(first, nullptr);
    kalvo::test::expectThrowWith<std::runtime_error>(
        [&] { storage.insert(H1Basis<QUAD>(3), 7); },
        "sfun::HierarchicalDofGeneratorStorage::insert:Unable to insert data for key (3,7)");
    // The address must survive the refused insert, because callers hold references to stored
    // generators.
    EXPECT_EQ(storage.find({3, 7}), first);
    EXPECT_EQ(storage.generators.size(), 1u);
}

TEST(HierarchicalDofGeneratorStorage, FailingConstructionStoresNothing) {
    // q = 0 makes the right-hand-side rules fail; a later call may try again.
    EXPECT_EQ(kalvo::test::messageOf<std::runtime_error>(
                  [] { L2DofGenerator<TRIA>::getInstance(L2Basis<TRIA>(2), 0); }),
              "0-th order not allowed");
    HierarchicalDofGeneratorStorage<L2::L2LegendreGenerator, TRIA> storage;
    // The same failure on a local storage lets the test look at the container afterwards, which
    // getInstance does not offer here.
    EXPECT_THROW(storage.insert(L2Basis<TRIA>(2), 0), std::runtime_error);
    EXPECT_TRUE(storage.generators.empty());
}

TEST(HierarchicalDofGenerator, GroupsPresentPerOrder) {
    struct Case {
        const char* name;
        // This refers to the matrix inside the stored generator, so the table copies no blocks.
        const kalvo::sfun::InterpolationBlockMatrix& m;
        // These are running offsets, so a repeated number marks an empty group: {0, 3, 3, 3} has
        // vertices only. For HCurl quad 3 the face group has 33 - 12 = 21 rows but 24 - 12 = 12
        // columns; the surplus of 9 is the p^2 gradient rows.
        std::vector<std::uint64_t> rows, cols;
    };
    const std::vector<Case> cases{
        {"H1 tria 1", H1DofGenerator<TRIA>::getInstance(H1Basis<TRIA>(1), 5).blockMatrix, {0, 3, 3, 3}, {0, 3, 3, 3}},
        {"H1 tria 2", H1DofGenerator<TRIA>::getInstance(H1Basis<TRIA>(2), 5).blockMatrix, {0, 3, 6, 6}, {0, 3, 6, 6}},
        {"H1 quad 2", H1DofGenerator<QUAD>::getInstance(H1Basis<QUAD>(2), 5).blockMatrix, {0, 4, 8, 9}, {0, 4, 8, 9}},
        {"HCurl tria 1", HCurlDofGenerator<TRIA>::getInstance(HCurlBasis<TRIA>(1), 5).blockMatrix, {0, 3, 3}, {0, 3, 3}},
        {"HCurl tria 2", HCurlDofGenerator<TRIA>::getInstance(HCurlBasis<TRIA>(2), 5).blockMatrix, {0, 6, 9}, {0, 6, 8}},
        {"HCurl quad 3", HCurlDofGenerator<QUAD>::getInstance(HCurlBasis<QUAD>(3), 7).blockMatrix, {0, 12, 33}, {0, 12, 24}},
        {"L2 tria 0", L2DofGenerator<TRIA>::getInstance(L2Basis<TRIA>(0), 5).blockMatrix, {0, 1}, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.m.rowOffsets(), c.rows) << c.name;
        EXPECT_EQ(c.m.colOffsets(), c.cols) << c.name;
    }
}

TEST(HierarchicalDofGenerator, GenerateFromManyThreadsAgrees) {
    const auto& generator = H1DofGenerator<QUAD>::getInstance(H1Basis<QUAD>(4), 9);
    const H1Basis<QUAD> basis(4);
    const auto c = randomCoefficients(basis.numFunctions(), 5);
    // All result vectors get their full size before any thread starts, so each thread writes to
    // its own element and nothing is reallocated meanwhile.
    std::vector<std::vector<double>> results(6, std::vector<double>(generator.numDofs()));
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] {
            // The threads share the basis and the coefficients for reading only, and combine keeps
            // its work array local, so the functors can run concurrently.
            generator.generate([&](std::span<const double> xi, std::span<double> v) { combine(basis, c, false, 1, xi, v); },
                               [&](std::span<const double> xi, std::span<double> g) { combine(basis, c, true, 2, xi, g); },
                               vectorView(r));
        });
    for (auto& t : threads) t.join();
    // Every thread does the same arithmetic, so the results must match bit for bit. This shows
    // agreement only; the values themselves are covered by the reproduction test.
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

// ---------------------------------------------------------------------------
// Interpolators of spaces.

TEST(Interpolator, H1OrderOneRecordsTheCorners) {
    const kalvo::fe::Basis<2, 0, 1> basis(1);
    const auto interpolator = kalvo::fe::makeInterpolator(basis);
    // Index 0 holds the triangle points and index 1 the square points, each as flat x, y pairs.
    EXPECT_EQ(interpolator->points[0].valuePoints, (std::vector<double>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(interpolator->points[1].valuePoints, (std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_TRUE(interpolator->points[0].derivativePoints.empty());
    EXPECT_TRUE(interpolator->points[1].derivativePoints.empty());
    // The parameter is max(5, 2p + 1), so order 1 gives max(5, 3) = 5.
    EXPECT_EQ(interpolator->tria().parameter, 5u);
    // Equal addresses show that the interpolator uses the shared stored generator and does not
    // build its own.
    EXPECT_EQ(&interpolator->quad(), &H1DofGenerator<QUAD>::getInstance(H1Basis<QUAD>(1), 5));
}

TEST(Interpolator, ParameterAndPointCountsFollowTheOrder) {
    const kalvo::fe::Basis<2, 1, 1> hcurl2(2);
    const auto a = kalvo::fe::makeInterpolator(hcurl2);
    // Order 2 gives 2 * 2 + 1 = 5, the last order at which the lower bound still holds; order 3
    // below is the first to exceed it, with 7.
    EXPECT_EQ(a->tria().parameter, 5u);
    const kalvo::fe::Basis<2, 0, 1> h1(3);
    const auto b = kalvo::fe::makeInterpolator(h1);
    EXPECT_EQ(b->quad().parameter, 7u);
    // H1 of order 3: corners as values, edge and face rule points as gradients.
    const kalvo::quad::LineRules line(7);
    const kalvo::quad::SurfaceRules surface(7);
    const std::size_t edge = line.gauss.getRule(7).numPoints;
    EXPECT_EQ(b->points[0].valuePoints.size(), 2u * 3);
    // The factor 2 counts coordinates, not components: every point adds an x and a y.
    EXPECT_EQ(b->points[0].derivativePoints.size(), 2 * (3 * edge + surface.numPoints(TRIA)));
    EXPECT_EQ(b->points[1].derivativePoints.size(), 2 * (4 * edge + surface.numPoints(QUAD)));
    // L2: values at the face rule only.
    const kalvo::fe::Basis<2, 3, 1> l2(0);
    const auto c = kalvo::fe::makeInterpolator(l2);
    EXPECT_EQ(c->points[0].valuePoints.size(), 2 * kalvo::quad::SurfaceRules(5).numPoints(TRIA));
    EXPECT_TRUE(c->points[0].derivativePoints.empty());
    kalvo::test::expectThrowWith<std::runtime_error>([&] { c->pointsOf(4); },
                                                     "kalvo::topo::detail_::applyToRets: must not reach this point");
}

TEST(Interpolator, LagrangeTakesTheNodes) {
    const kalvo::fe::Basis<2, 4, 1> basis(2);
    const auto interpolator = kalvo::fe::makeInterpolator(basis);
    // The interpolator refers to the function object inside basis, so basis must outlive it.
    EXPECT_EQ(&interpolator->tria(), &basis.functions.tria);
    EXPECT_EQ(interpolator->points[0].valuePoints, basis.functions.tria.nodes.coordinates);
    EXPECT_EQ(interpolator->points[1].valuePoints, basis.functions.quad.nodes.coordinates);
    // Order 2 on the square has 3 * 3 = 9 nodes with two coordinates each.
    EXPECT_EQ(interpolator->points[1].valuePoints.size(), 18u);
    EXPECT_TRUE(interpolator->points[1].derivativePoints.empty());
}

// ---------------------------------------------------------------------------
// Gradient interpolation data.

TEST(GradientInterpolation, OrderOneIsTheEdgeVertexIncidence) {
    const auto data = kalvo::fe::makeGradientInterpolation(1);
    ASSERT_EQ(data.triaRows, 3u);
    ASSERT_EQ(data.triaCols, 3u);
    ASSERT_EQ(data.quadRows, 4u);
    ASSERT_EQ(data.quadCols, 4u);
    // Edge e runs from vertex e to vertex e + 1 (mod n): -1 at the start, +1 at the end.
    const auto check = [](std::size_t n, const std::vector<double>& d) {
        for (std::size_t e = 0; e < n; ++e)
            for (std::size_t v = 0; v < n; ++v) {
                const double expected = v == e ? -1.0 : (v == (e + 1) % n ? 1.0 : 0.0);
                // Entries are stored column by column, with edges as rows and vertices as columns.
                // For n = 3, edge 2 has its -1 at index 2 + 2 * 3 = 8 and, wrapping round to
                // vertex 0, its +1 at index 2.
                EXPECT_NEAR(d[e + v * n], expected, 1e-14) << e << "," << v;
            }
    };
    check(3, data.triaEntries);
    check(4, data.quadEntries);
}

// sum_j D(j, k) psi_j = grad phi_k at random points: the gradient of every H1
// function lies in the HCurl space of the same order, so the interpolation is
// exact up to rounding (1e-12).
template <std::uint8_t RT>
void expectGradientsReproduced(std::uint64_t p, std::uint64_t rows, std::uint64_t cols,
                               const std::vector<double>& D) {
    const H1Basis<RT> h1(p);
    const HCurlBasis<RT> hcurl(p);
    // rows is also the stride used to index D, so a wrong count must stop the test before any
    // entry is read.
    ASSERT_EQ(rows, hcurl.numFunctions());
    ASSERT_EQ(cols, h1.numFunctions());
    const auto pts = shape_test::randomInteriorPoints(RT, 7, 100 + static_cast<unsigned>(p));
    const std::size_t n = pts.size() / 2;
    const auto grad = shape_test::evalDerivatives(h1, pts, 2);
    const auto psi = shape_test::evalValues(hcurl, pts, 2);
    for (std::size_t k = 0; k < cols; ++k)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t d = 0; d < 2; ++d) {
                double sum = 0.0;
                // psi is ordered by component, then function, then point, with the point fastest;
                // grad follows the same order with cols functions. D has the HCurl index fastest,
                // so j + k * rows walks down column k.
                for (std::size_t j = 0; j < rows; ++j) sum += D[j + k * rows] * psi[d * rows * n + j * n + i];
                EXPECT_NEAR(sum, grad[d * cols * n + k * n + i], 1e-12) << "p=" << p << " k=" << k;
            }
}

TEST(GradientInterpolation, ReproducesTheGradientsOfOrdersOneToFour) {
    for (std::uint64_t p = 1; p <= 4; ++p) {
        const auto data = kalvo::fe::makeGradientInterpolation(p);
        EXPECT_EQ(data.quadRows, 2 * p * (p + 1));
        EXPECT_EQ(data.quadCols, (p + 1) * (p + 1));
        EXPECT_EQ(data.triaRows, p * (p + 2));
        // At p = 1 the unsigned p - 2 wraps round, but the factor p - 1 = 0 makes the product 0,
        // leaving 3 columns. At p = 3 the count is 9 + 1 = 10.
        EXPECT_EQ(data.triaCols, 3 * p + (p - 1) * (p - 2) / 2);
        expectGradientsReproduced<QUAD>(p, data.quadRows, data.quadCols, data.quadEntries);
        expectGradientsReproduced<TRIA>(p, data.triaRows, data.triaCols, data.triaEntries);
    }
}

TEST(GradientInterpolation, OrderZeroIsRefused) {
    // The message names the basis constructor, so makeGradientInterpolation passes that refusal on
    // unchanged.
    kalvo::test::expectThrowWith<std::runtime_error>(
        [] { kalvo::fe::makeGradientInterpolation(0); },
        "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces");
}

} // namespace
