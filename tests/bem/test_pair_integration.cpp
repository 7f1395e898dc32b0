// Element-pair integration: the block arithmetic, and whole pairs against closed
// forms of the Coulomb double integral on singular, subdivided and regular paths.
#include "bem/block_assembly.hpp"
#include "bem/pair_integration.hpp"
#include "bem/pair_workspace.hpp"
#include "foundation/exception.hpp"
#include "tests/bem/coulomb_closed_forms.hpp"
#include "tests/bem/pair_instance.hpp"
#include "tests/bem/plane_squares.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kalvo;
using namespace kalvo::test;
using bem::PairWorkspace;
using linalg::matrixView;

namespace {

using Matrix = std::vector<double>;

Matrix randomValues(std::size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix m(n);
    for (double& v : m) v = dist(gen);
    return m;
}

double maxAbs(const Matrix& m) {
    double a = 0.0;
    for (double v : m) a = std::max(a, std::fabs(v));
    return a;
}

FlatElement flat(std::vector<std::size_t> ids, std::vector<Vec3> corners) { return {std::move(ids), std::move(corners)}; }

// The unit square {z = h} with ids from `first`, normal up (or down when flipped).
FlatElement square(double h, std::size_t first, bool flipped) {
    FlatElement e = flat({first, first + 1, first + 2, first + 3}, {{0, 0, h}, {1, 0, h}, {1, 1, h}, {0, 1, h}});
    return flipped ? relabelled(e, 0, true) : e;
}

} // namespace

// B = A K C for scalars; paired K = (1, 1), A = C = (1, 2) gives 1 + 4 = 5.
TEST(BlockArithmetic, EdgeCases) {
    PairWorkspace W({1}, {1}, false);
    const double a = 2.0, k = 3.0, c = 5.0;
    bem::accumulateBlock(0, false, 1, 1, matrixView(&a, 1, 1), matrixView(&c, 1, 1), matrixView(&k, 1, 1), W,
                         bem::regularBlockGemm);
    EXPECT_EQ(W.blocks.values[0], 30.0);

    const double ones[2] = {1.0, 1.0}, col[2] = {1.0, 2.0};
    W.blocks.values[0] = 99.0; // the block is cleared first
    bem::accumulateBlock(0, true, 2, 2, matrixView(col, 2, 1), matrixView(col, 2, 1), matrixView(ones, 2, 1), W,
                         bem::pointPairBlockGemm);
    EXPECT_EQ(W.blocks.values[0], 5.0);
}

// Both callbacks against plain loops over all terms; d_x = |A| / n_x and
// d_y = |C| / n_y; operator j writes row j only.
TEST(BlockArithmetic, ProductsMatchTheSums) {
    std::mt19937 gen(7);
    struct Case {
        std::size_t nx, ny, dx, dy;
    };
    for (const Case& s : {Case{3, 4, 2, 5}, Case{1, 7, 3, 1}, Case{6, 6, 1, 1}, Case{5, 2, 4, 3}}) {
        SCOPED_TRACE(std::to_string(s.nx) + " x " + std::to_string(s.ny));
        const Matrix A = randomValues(s.nx * s.dx, gen), C = randomValues(s.ny * s.dy, gen);
        const Matrix K = randomValues(s.nx * s.ny, gen);
        PairWorkspace W({1, s.dx}, {1, s.dy}, false);
        bem::accumulateBlock(1, false, s.nx, s.ny, matrixView(A.data(), s.nx, s.dx),
                             matrixView(C.data(), s.ny, s.dy), matrixView(K.data(), s.nx, s.ny), W,
                             bem::regularBlockGemm);
        EXPECT_EQ(W.blocks.values[0], 0.0);
        for (std::size_t k = 0; k < s.dx; ++k)
            for (std::size_t l = 0; l < s.dy; ++l) {
                double sum = 0.0;
                for (std::size_t i = 0; i < s.nx; ++i)
                    for (std::size_t m = 0; m < s.ny; ++m) sum += A[i + k * s.nx] * K[i + m * s.nx] * C[m + l * s.ny];
                EXPECT_NEAR(W.blocks.row(1)[k + l * s.dx], sum, 1e-14 * s.nx * s.ny);
            }

        // Paired: n = nx points.
        const std::size_t n = s.nx;
        const Matrix Cp = randomValues(n * s.dy, gen);
        bem::accumulateBlock(1, true, n, n, matrixView(A.data(), n, s.dx), matrixView(Cp.data(), n, s.dy),
                             matrixView(K.data(), n, 1), W, bem::pointPairBlockGemm);
        for (std::size_t k = 0; k < s.dx; ++k)
            for (std::size_t l = 0; l < s.dy; ++l) {
                double sum = 0.0;
                for (std::size_t p = 0; p < n; ++p) sum += K[p] * A[p + k * n] * Cp[p + l * n];
                EXPECT_NEAR(W.blocks.row(1)[k + l * s.dx], sum, 1e-14 * n);
            }
    }
}

TEST(BlockArithmetic, Refusals) {
    const double v[4] = {1, 2, 3, 4};
    PairWorkspace W({1}, {3}, false); // room for 3 values, the block needs 4
    EXPECT_EQ(messageOf([&] {
                  bem::accumulateBlock(0, false, 1, 1, matrixView(v, 1, 2), matrixView(v, 1, 2), matrixView(v, 1, 1),
                                       W, bem::regularBlockGemm);
              }),
              "Real block is corrupt");
    EXPECT_EQ(messageOf([] { PairWorkspace({1, 2}, {1}, false); }), "Sizes must match");
    PairWorkspace second({2, 3}, {4, 1}, true);
    EXPECT_EQ(second.blocks.sizes, (std::vector<std::size_t>{8, 3}));
    EXPECT_EQ(second.secondBlocks.sizes, (std::vector<std::size_t>{8, 3}));
    EXPECT_EQ(PairWorkspace({2}, {4}, false).secondBlocks.sizes, (std::vector<std::size_t>{0}));
}

// Touching pieces of one plane through the whole pair integration (V and K',
// order-0 densities), for every labelling of both vertex lists: V within the
// tolerances of the singular tables at the default orders, K' zero (the
// differences lie in the plane of the normal). The order-0 L2 function is one
// over the reference area (2 on the triangle, 1 on the square), and the L2
// blocks carry no integration element (J = 1 on these pieces).
TEST(PairIntegration, ClosedFormsForEveryLabelling) {
    using namespace plane;
    struct Case {
        const char* name;
        FlatElement x, y;
        double exact, tolerance;
    };
    const std::vector<Case> cases{
        {"squares, coincident", A, A, squareSelf, 1e-7},
        {"squares, edge", A, B, squaresEdge, 1e-7},
        {"squares, vertex", A, C, squaresVertex, 1e-7},
        {"halves, coincident", A1, A1, halfSelf, 5e-5},
        {"halves, edge", A1, A2, halvesEdge, 5e-5},
        {"halves, vertex in line", A1, C1, halvesVertexAlike, 5e-5},
        {"halves, vertex crossed", A1, C2, halvesVertexCrossed, 5e-5},
        {"square and half, edge", A, B2, squareHalfEdge, 5e-6},
        {"square and half, vertex", A, B1, squareHalfVertex, 5e-6},
        {"half and square, vertex", C2, A, 0.5 * squaresVertex, 5e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool coincident = c.x.ids == c.y.ids;
        double worst = 0.0;
        for (std::size_t rx = 0; rx < c.x.ids.size(); ++rx)
            for (bool bx : {false, true})
                for (std::size_t ry = 0; ry < (coincident ? 1 : c.y.ids.size()); ++ry)
                    for (bool by : {false, true}) {
                        if (coincident && by) continue;
                        const FlatElement x = relabelled(c.x, rx, bx);
                        const FlatElement y = coincident ? x : relabelled(c.y, ry, by);
                        PairInstance pair(coincident ? std::vector<FlatElement>{x} : std::vector<FlatElement>{x, y},
                                          Instance::SingleDouble);
                        const auto blocks = pair.blocks(0, coincident ? 0 : 1);
                        const double basis = (x.ids.size() == 3 ? 2.0 : 1.0) * (y.ids.size() == 3 ? 2.0 : 1.0);
                        const double V = blocks[0][0] / (basis * bem::k1);
                        worst = std::max(worst, std::fabs(V / c.exact - 1.0));
                        EXPECT_NEAR(blocks[1][0], 0.0, 1e-12);
                    }
        EXPECT_LT(worst, c.tolerance);
    }
}

// Parallel coaxial unit squares 0.05 apart take the subdivision rule at the
// defaults (about 2.9e-4 relative error, 4e-4 allowed); 3 apart the regular
// rule (1e-6). Normals both ways on both sides give the same V.
TEST(PairIntegration, SubdividedAndRegularSquares) {
    for (const auto& [d, tolerance, admissible] :
         {std::tuple{0.05, 4e-4, false}, std::tuple{3.0, 1e-6, true}}) {
        SCOPED_TRACE("distance " + std::to_string(d));
        const double exact = bem::k1 * coaxialSquaresIntegral(d);
        for (bool fx : {false, true})
            for (bool fy : {false, true}) {
                PairInstance pair({square(0.0, 1, fx), square(d, 5, fy)}, Instance::SingleLayer);
                EXPECT_EQ(pair.integrator->isAdmissible(pair.records[0], pair.records[1]), admissible);
                EXPECT_NEAR(pair.value(0, 1) / exact, 1.0, tolerance);
                EXPECT_NEAR(pair.value(1, 0) / exact, 1.0, tolerance);
            }
    }
    // quasiAdm 0 switches the subdivision off: the plain tensor rule, far off at 0.05.
    bem::QuadratureSettings off;
    off.quasiAdm = 0.0;
    PairInstance plain({square(0.0, 1, false), square(0.05, 5, false)}, Instance::SingleLayer, 0, 0, off);
    EXPECT_TRUE(plain.integrator->isAdmissible(plain.records[0], plain.records[1]));
    EXPECT_GT(std::fabs(plain.value(0, 1) / (bem::k1 * coaxialSquaresIntegral(0.05)) - 1.0), 0.1);
}

// Swapping the elements transposes the block (generic, non-coplanar elements):
// to rounding for regular, quadrilateral and mixed pairs, relative to the
// largest entry. Triangle edge pairs differ by the error of their edge tables,
// which are not symmetric in the two elements: order-0 densities on the
// coplanar halves of the unit square within 1e-6; on the folded pair below
// about 3.2e-6 at the default orders (the two directions miss the converged
// value by 2.3e-6 and 5.5e-6, the table accuracy of triangle edge pairs), so
// 1e-5 there and for order-1 densities, and 1e-6 from singular orders 12 on.
TEST(PairIntegration, SwappedPairsGiveTransposedBlocks) {
    const std::vector<Vec3> nodes{{0, 0, 0},      {0, 0, 0},       {1, 0, 0.1},   {1.1, 0.9, 0},  {0, 1, -0.1},
                                  {2, 0.1, 0.5},  {2.1, 1, 0.3},   {2.2, 2, 0.4}, {1.2, 2.1, -0.2}, {5, 0.3, 0.2},
                                  {6, 0.2, 0.3},  {6.1, 1.1, 0.0}, {5, 1, 0}};
    const auto element = [&](std::vector<std::size_t> ids) {
        FlatElement e;
        for (std::size_t id : ids) {
            e.ids.push_back(id);
            e.corners.push_back(nodes[id]);
        }
        return e;
    };
    struct Case {
        const char* name;
        FlatElement a, b;
        double tolerance;
        std::uint64_t order = 1;
        std::uint64_t singular = 8;
    };
    const std::vector<Case> cases{
        {"regular quadrilaterals", element({1, 2, 3, 4}), element({9, 10, 11, 12}), 1e-13},
        {"regular triangle and quadrilateral", element({1, 2, 3}), element({9, 10, 11, 12}), 1e-13},
        {"quadrilateral edge", element({1, 2, 3, 4}), element({2, 5, 6, 3}), 1e-13},
        {"quadrilateral vertex", element({1, 2, 3, 4}), element({3, 6, 7, 8}), 1e-13},
        {"mixed edge", element({1, 2, 3, 4}), element({2, 5, 3}), 1e-13},
        {"mixed vertex", element({1, 2, 3, 4}), element({2, 5, 6}), 1e-13},
        {"triangle vertex", element({1, 2, 3}), element({3, 6, 8}), 1e-13},
        {"triangle edge, coplanar halves", plane::A1, plane::A2, 1e-6, 0},
        {"triangle edge, coplanar halves, order 1", plane::A1, plane::A2, 1e-5},
        {"triangle edge", element({1, 2, 3}), element({1, 3, 4}), 1e-5, 0},
        {"triangle edge, same direction", element({1, 2, 3}), element({3, 1, 4}), 1e-5, 0},
        {"triangle edge, order 1", element({1, 2, 3}), element({1, 3, 4}), 1e-5},
        {"triangle edge, singular orders 12", element({1, 2, 3}), element({1, 3, 4}), 1e-6, 0, 12},
        {"triangle edge, order 1, singular orders 12", element({1, 2, 3}), element({1, 3, 4}), 1e-6, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bem::QuadratureSettings settings;
        settings.singularXi = settings.singularEta = c.singular;
        PairInstance pair({c.a, c.b}, Instance::SingleLayer, c.order, c.order, settings);
        const Matrix ab = pair.blocks(0, 1)[0], ba = pair.blocks(1, 0)[0];
        const std::size_t da = c.order == 0 ? 1 : c.a.ids.size(), db = c.order == 0 ? 1 : c.b.ids.size();
        ASSERT_EQ(ab.size(), da * db);
        const double scale = maxAbs(ab);
        for (std::size_t k = 0; k < da; ++k)
            for (std::size_t l = 0; l < db; ++l) EXPECT_NEAR(ab[k + l * da], ba[l + k * db], c.tolerance * scale);
    }
}

// Touching pairs that read the geometry's shape values from the cache get
// bitwise the blocks of evaluating the shape functions at the rule points, for
// every instance (normals and integration elements included) and every
// contact of triangles and quadrilaterals. The cache serves only the tables
// and settings it was made from.
TEST(PairIntegration, CachedSingularShapesGiveTheSameBlocks) {
    const std::vector<Vec3> nodes{{0, 0, 0},     {0, 0, 0},     {1, 0, 0.1},    {1.1, 0.9, 0}, {0, 1, -0.1},
                                  {2, 0.1, 0.5}, {2.1, 1, 0.3}, {2.9, 1.8, 0.6}, {1.2, 2.1, -0.2}};
    const auto element = [&](std::vector<std::size_t> ids) {
        FlatElement e;
        for (std::size_t id : ids) {
            e.ids.push_back(id);
            e.corners.push_back(nodes[id]);
        }
        return e;
    };
    // Quadrilateral edge and vertex pairs, mixed edge and vertex pairs, a
    // triangle edge pair, and every element with itself.
    const std::vector<FlatElement> elements{element({1, 2, 3, 4}), element({2, 5, 6, 3}), element({3, 6, 8}),
                                            element({6, 7, 8})};
    for (const Instance instance : {Instance::Potential, Instance::SingleLayer, Instance::SingleDouble}) {
        SCOPED_TRACE(static_cast<int>(instance));
        PairInstance pair(elements, instance, 1, 1);
        const bem::SingularShapeCache cache(pair.integratorSwitch.tables, pair.integratorSwitch.settings,
                                            {pair.records}, true);
        for (std::size_t r = 0; r < elements.size(); ++r)
            for (std::size_t c = 0; c < elements.size(); ++c) {
                SCOPED_TRACE(std::to_string(r) + ", " + std::to_string(c));
                pair.singularShapes = nullptr;
                const std::vector<Matrix> plain = pair.blocks(r, c);
                pair.singularShapes = &cache;
                EXPECT_EQ(pair.blocks(r, c), plain);
            }
        const bem::PairRuleRows rows = pair.integratorSwitch.tables.ruleRows(3, 2, 2, 0, 0, false);
        EXPECT_NE(cache.find(pair.integratorSwitch.tables, pair.integratorSwitch.settings, pair.records[2], rows.table,
                             rows.xRow)
                      .values,
                  nullptr);
        bem::QuadratureSettings other = pair.integratorSwitch.settings;
        other.singularEta += 1;
        EXPECT_EQ(cache.find(pair.integratorSwitch.tables, other, pair.records[2], rows.table, rows.xRow).values,
                  nullptr);
        const bem::SingularQuadratureTables otherTables(8, 8);
        EXPECT_EQ(cache.find(otherTables, pair.integratorSwitch.settings, pair.records[2], rows.table, rows.xRow).values,
                  nullptr);
    }
}

// H1 rows carry the integration element of Ex: on squares of side 2 (J = 4)
// the rows of the potential block (order 1, a partition of unity) sum to 4 times
// the single-layer block of order-0 densities, on the singular, regular and
// subdivided paths alike.
TEST(PairIntegration, PotentialRowsCarryTheIntegrationElement) {
    const auto big = [](std::vector<std::size_t> ids, double x0, double z) {
        return flat(ids, {{x0, 0, z}, {x0 + 2, 0, z}, {x0 + 2, 2, z}, {x0, 2, z}});
    };
    const std::vector<FlatElement> elements{big({1, 2, 3, 4}, 0, 0), big({2, 5, 6, 3}, 2, 0),
                                            big({11, 12, 13, 14}, 0, 0.1), big({21, 22, 23, 24}, 0, 8)};
    PairInstance potential(elements, Instance::Potential, 1, 0);
    PairInstance single(elements, Instance::SingleLayer, 0, 0);
    for (std::size_t c : {0, 1, 2, 3}) {
        SCOPED_TRACE("column " + std::to_string(c));
        const Matrix block = potential.blocks(0, c)[0];
        ASSERT_EQ(block.size(), 4u);
        const double sum = block[0] + block[1] + block[2] + block[3];
        EXPECT_NEAR(sum / (4.0 * single.value(0, c)), 1.0, 1e-13);
    }
}

// A zero-area element has no unit normal (0/0): its K' rows are NaN, which is
// reported, not returned; "Regular" apart, "Singular" for a touching pair.
TEST(PairIntegration, ZeroAreaElementIsReported) {
    const std::vector<FlatElement> elements{flat({1, 2, 3}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}),
                                            square(3.0, 4, false), flat({3, 8, 9}, {{2, 0, 0}, {3, 0, 0}, {3, 1, 0}})};
    PairInstance pair(elements, Instance::SingleDouble);
    using Failure = utility::Exception<std::runtime_error>;
    EXPECT_EQ(messageOf<Failure>([&] { pair.blocks(0, 1); }),
              "Regular integration of Ex = [1, 2, 3] and Ey = [4, 5, 6, 7] has NaN or Inf values --> aborting");
    EXPECT_EQ(messageOf<Failure>([&] { pair.blocks(0, 2); }),
              "Singular integration of Ex = [1, 2, 3] and Ey = [3, 8, 9] has NaN or Inf values --> aborting");
}

TEST(PairIntegration, FailuresAndIdLists) {
    EXPECT_EQ(bem::formatIdList(std::vector<std::size_t>{12, 7, 30}), "[12, 7, 30]");
    EXPECT_EQ(bem::formatIdList({}), "[]");

    PairInstance pair({square(0.0, 1, false), square(3.0, 5, false)}, Instance::SingleLayer);
    PairWorkspace W({1}, {1}, false);
    // Five vertices touching the square.
    const std::size_t five[5] = {1, 20, 21, 22, 23};
    const topo::Entity<2> pentagon(five, 5, 0);
    EXPECT_EQ(messageOf([&] {
                  bem::integratePair(pair.integratorSwitch, pentagon, pair.grid.topology->element(0), pair.records[0],
                                     pair.records[0], pair.regular(), pair.paired(), *pair.integrator, W);
              }),
              "2-dim can only have 3 or 4 nodes");
    // The regular path needs grid indices.
    const topo::Entity<2> element = pair.grid.topology->element(0);
    const topo::Entity<2> temporary(element.nodes, 4);
    EXPECT_EQ(messageOf([&] {
                  bem::integrateRegular(pair.regular(), temporary, pair.grid.topology->element(1),
                                        pair.integrator->regularGeometry, pair.integrator->regularValues, W);
              }),
              "This entity is only temporary, to get the index of its original use kalvo::topo::Grid::index( entity ) "
              "instead");
    // Point-pair evaluation on a shape other than triangle and quadrilateral.
    const std::vector<double> points{0.5, 0.5}, weights{1.0};
    bem::PairBuffers buffers(1, 1, 1);
    EXPECT_EQ(messageOf([&] {
                  bem::integratePointPairs(pair.paired(), 5, 3, pair.rowTable.at(0), pair.columnTable.at(1), buffers,
                                           points, points, weights, pair.integrator->pointPairValues, W);
              }),
              "kalvo::topo::detail_::applyToRets: must not reach this point");
}
