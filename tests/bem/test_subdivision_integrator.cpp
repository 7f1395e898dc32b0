#include "bem/subdivision_integrator.hpp"

#include "finite_elements/basis.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "finite_elements/surface_grid.hpp"
#include "mesh/element_types.hpp"
#include "quadrature/rule_bundles.hpp"
#include "tests/bem/coulomb_closed_forms.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalvo;
using kalvo::test::coaxialSquaresIntegral;
using bem::SubCellMap;
using bem::SubdivisionIntegrator;
using grid::ET;
using grid::SurfaceGrid;
using grid::test_meshes::makeMesh;
using grid::test_meshes::MeshElement;
using test::expectThrowWith;
using Point = std::array<double, 3>;

namespace {

constexpr std::uint8_t TRIA = topo::TRIA;
constexpr std::uint8_t QUAD = topo::QUAD;

// The level of a cell; validCell checks that its marker is the top bit and at an even position.
unsigned levelOf(std::uint64_t id) {
    for (unsigned l = 31; l > 0; --l)
        if (id >> (2 * l)) return l;
    return 0;
}
bool validCell(std::uint64_t id) { return (id >> (2 * levelOf(id))) == 1; }

// A grid of the given flat elements (corner lists, one element each) and their geometry records.
struct Elements {
    explicit Elements(const std::vector<std::vector<Point>>& elements) {
        std::vector<Point> nodes;
        std::vector<MeshElement> records;
        for (const auto& e : elements) {
            MeshElement r{e.size() == 3 ? ET::Tria3 : ET::Quad4, 1, {}};
            for (const Point& p : e) {
                nodes.push_back(p);
                r.nodes.push_back(nodes.size());
            }
            records.push_back(r);
        }
        grid = SurfaceGrid(makeMesh(nodes, records), 0);
    }
    grid::ElementGeometry operator[](std::size_t i) const {
        return grid.geometry->element(grid.topology->element(i));
    }
    SurfaceGrid grid;
};

std::vector<Point> reversed(std::vector<Point> corners) {
    std::reverse(corners.begin() + 1, corners.end());
    return corners;
}

std::vector<Point> square(double z) { return {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}; }
std::vector<Point> referenceTriangle(double z) { return {{0, 0, z}, {1, 0, z}, {1, 1, z}}; }

bool insideReference(std::uint8_t type, double x, double y) {
    const double eps = 1e-14;
    if (type == QUAD) return x >= -eps && x <= 1 + eps && y >= -eps && y <= 1 + eps;
    return y >= -eps && y <= x + eps && x <= 1 + eps;
}

// The single-layer value of two elements with densities 1 through the composite
// rule: the sum over the pairs of w J_x J_y / (4 pi |x - y|), the geometry
// evaluated in chunks.
double singleLayer(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, const SubdivisionIntegrator& rule) {
    constexpr std::size_t chunk = 4096;
    constexpr std::uint8_t flags = grid::ElementGeometryView::POINTS | grid::ElementGeometryView::INTEGRATION_ELEMENTS;
    std::vector<double> bx(4 * chunk), by(4 * chunk);
    double sum = 0.0;
    for (std::size_t start = 0; start < rule.numPoints(); start += chunk) {
        const std::size_t n = std::min(chunk, rule.numPoints() - start);
        grid::ElementGeometryView vx{grid::getReferenceElementType(ex), bx.data(), flags, n};
        grid::ElementGeometryView vy{grid::getReferenceElementType(ey), by.data(), flags, n};
        vx.update(ex, rule.xPoints().data() + 2 * start);
        vy.update(ey, rule.yPoints().data() + 2 * start);
        for (std::size_t p = 0; p < n; ++p) {
            const double* x = vx.points() + 3 * p;
            const double* y = vy.points() + 3 * p;
            const double r = std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
            sum += rule.weights()[start + p] * vx.integrationElements()[p] * vy.integrationElements()[p] / r;
        }
    }
    return sum / (4.0 * std::numbers::pi);
}

// The same integral through its one-dimensional form 4 int_0^1 (1 - v) h(v) dv,
// h(v) = asinh(1/s) - sqrt(1 + s^2) + s with s^2 = v^2 + d^2, by 20-point
// Gauss-Legendre on intervals graded towards the peak at v = 0.
double coaxialSquaresByQuadrature(double d) {
    const quad::LineRules rules(39);
    const quad::QuadratureInterface<1> g = rules.gauss.getRule(39);
    std::vector<double> breaks{0.0};
    for (double b = d / 64; b < 1.0; b *= 2) breaks.push_back(b);
    breaks.push_back(1.0);
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
        const double a = breaks[k], h = breaks[k + 1] - breaks[k];
        for (std::size_t i = 0; i < g.numPoints; ++i) {
            const double v = a + h * g.points[i];
            const double s = std::sqrt(v * v + d * d);
            sum += h * g.weights[i] * (1 - v) * (std::asinh(1 / s) - std::sqrt(1 + s * s) + s);
        }
    }
    return 4 * sum;
}

} // namespace

// Cell placement of both shapes, with the cases worked out by hand.
TEST(SubdivisionCells, PlacementOfListedCells) {
    struct Case {
        std::uint64_t id;
        std::uint8_t type;
        double sign, ox, oy, scale;
    };
    const std::vector<Case> cases{
        {1, TRIA, 1, 0, 0, 1},         {4, TRIA, 1, 0, 0, 0.5},        {5, TRIA, 1, 0.5, 0, 0.5},
        {6, TRIA, -1, 1, 0.5, 0.5},    {7, TRIA, 1, 0.5, 0.5, 0.5},    {18, TRIA, -1, 0.5, 0.25, 0.25},
        {26, TRIA, 1, 0.5, 0.25, 0.25}, // child 2 of the middle triangle: turned back
        {1, QUAD, 1, 0, 0, 1},         {4, QUAD, 1, 0, 0, 0.5},        {5, QUAD, 1, 0.5, 0, 0.5},
        {6, QUAD, 1, 0, 0.5, 0.5},     {7, QUAD, 1, 0.5, 0.5, 0.5},    {19, QUAD, 1, 0.25, 0.25, 0.25},
        {30, QUAD, 1, 0.5, 0.75, 0.25}};
    for (const Case& c : cases) {
        const bem::SubCellOrigin o = bem::subCellOrigin(c.id, c.type);
        EXPECT_EQ(o.sign, c.sign) << c.id;
        EXPECT_EQ(o.origin[0], c.ox) << c.id;
        EXPECT_EQ(o.origin[1], c.oy) << c.id;
        EXPECT_EQ(bem::subCellScale(c.id), c.scale) << c.id;
        const SubCellMap map(c.id, c.type);
        EXPECT_EQ(map.A, (std::array<double, 4>{c.sign * c.scale, 0, 0, c.sign * c.scale})) << c.id;
        EXPECT_EQ(map.b, (std::array<double, 2>{c.ox, c.oy})) << c.id;
        EXPECT_EQ(map.det(), c.scale * c.scale) << c.id;
    }

    // Child 2 of the root triangle is the middle triangle; its centre is the whole triangle's.
    EXPECT_NEAR(bem::mapToSubCell(6, TRIA)[0], 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(bem::mapToSubCell(6, TRIA)[1], 1.0 / 3.0, 1e-15);
    EXPECT_EQ(bem::mapToSubCell(19, QUAD), (std::array<double, 2>{0.375, 0.375}));
    // Triangle cell 18 has the vertices (0.5, 0.25), (0.25, 0.25), (0.25, 0).
    const SubCellMap m18(18, TRIA);
    const double vertices[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    const double expected[3][2] = {{0.5, 0.25}, {0.25, 0.25}, {0.25, 0}};
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(m18.A[0] * vertices[v][0] + m18.A[2] * vertices[v][1] + m18.b[0], expected[v][0]);
        EXPECT_EQ(m18.A[1] * vertices[v][0] + m18.A[3] * vertices[v][1] + m18.b[1], expected[v][1]);
    }

    expectThrowWith<std::runtime_error>([] { bem::subCellOrigin(5, 4); }, "Reference element is not a surface element");
}

// The cells of one level tile the reference element: every point lies in exactly one.
TEST(SubdivisionCells, CellsOfALevelTileTheElement) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const std::uint8_t type : {TRIA, QUAD}) {
        for (const unsigned level : {1u, 2u, 4u}) {
            const std::uint64_t first = std::uint64_t{1} << (2 * level);
            double area = 0.0;
            for (std::uint64_t id = first; id < 2 * first; ++id) area += SubCellMap(id, type).det();
            EXPECT_DOUBLE_EQ(area, 1.0) << int(type) << " " << level;
            for (int trial = 0; trial < 200; ++trial) {
                double x = unit(random), y = unit(random);
                if (type == TRIA && y > x) std::swap(x, y);
                int holders = 0;
                for (std::uint64_t id = first; id < 2 * first; ++id) {
                    // Back to the reference element of the cell.
                    const SubCellMap m(id, type);
                    const double a = (x - m.b[0]) / m.A[0], b = (y - m.b[1]) / m.A[3];
                    const bool inside = type == TRIA ? (b >= 0 && b <= a && a <= 1) : (a >= 0 && a <= 1 && b >= 0 && b <= 1);
                    holders += inside;
                }
                EXPECT_EQ(holders, 1) << int(type) << " level " << level << " at " << x << ", " << y;
            }
        }
    }
}

TEST(SubdivisionRule, TensorPairsRunTheXIndexFastest) {
    const double px[4] = {0.1, 0.2, 0.3, 0.4}, wx[2] = {2, 3};
    const double py[6] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0}, wy[3] = {5, 7, 11};
    const bem::PointPairRule t = bem::tensorPointPairs({2, px, wx}, {3, py, wy});
    ASSERT_EQ(t.numPoints(), 6u);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 2; ++i) {
            const std::size_t p = j * 2 + i;
            EXPECT_EQ(t.xPoints[2 * p], px[2 * i]);
            EXPECT_EQ(t.xPoints[2 * p + 1], px[2 * i + 1]);
            EXPECT_EQ(t.yPoints[2 * p], py[2 * j]);
            EXPECT_EQ(t.yPoints[2 * p + 1], py[2 * j + 1]);
            EXPECT_EQ(t.weights[p], wy[j] * wx[i]);
        }
}

// For every shape pair, separated or not: the blocks of the rule are the tensor
// rule mapped into the leaf cells, in the reverse order of their creation, with
// the weights times both cell determinants; the weights sum to the product of
// the reference areas and every point lies on its reference element.
TEST(SubdivisionRule, BlocksAreTheMappedTensorRuleOfEachLeaf) {
    struct Case {
        std::vector<Point> x, y;
        std::uint64_t limit;
        double adm;
    };
    const std::vector<Case> cases{
        {square(0), square(0.2), 2, 1.0},
        {referenceTriangle(0), referenceTriangle(0.1), 3, 1.0},
        {referenceTriangle(0), square(0.3), 2, 1.5},
        // Ex twice as large as Ey: Ex is split first, leaves at levels (l + 1, l).
        {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, reversed(referenceTriangle(0.2)), 3, 1.0},
        {reversed(square(0.2)), {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}, 2, 1.0},
        {square(0), square(5), 3, 1.0}, // separated at the root: the tensor rule
    };
    for (const Case& c : cases) {
        const Elements e({c.x, c.y});
        const auto ex = e[0], ey = e[1];
        const std::uint8_t tx = grid::getReferenceElementType(ex), ty = grid::getReferenceElementType(ey);
        SubdivisionIntegrator s(4, c.adm, c.limit);
        const std::uint64_t level = s.build(ex, ey);
        ASSERT_TRUE(s.isBuilt());

        const quad::SurfaceRules rules(4);
        const bem::PointPairRule t = bem::tensorPointPairs(rules.rule(tx), rules.rule(ty));
        const std::size_t m = t.numPoints();
        ASSERT_EQ(s.numPoints(), s.leaves().count * m);
        ASSERT_EQ(s.weights().size(), s.numPoints());
        ASSERT_EQ(s.xPoints().size(), 2 * s.numPoints());

        std::uint64_t deepest = 0, block = 0, created = s.leaves().count;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> leaves(s.leaves().pairs.begin(), s.leaves().pairs.end());
        for (const auto& [cx, cy] : leaves) {
            EXPECT_TRUE(validCell(cx) && validCell(cy));
            deepest = std::max<std::uint64_t>(deepest, std::max(levelOf(cx), levelOf(cy)));
            const SubCellMap mx(cx, tx), my(cy, ty);
            const double factor = std::ldexp(1.0, -2 * static_cast<int>(levelOf(cx) + levelOf(cy)));
            EXPECT_EQ(mx.det() * my.det(), factor);
            for (std::size_t p = 0; p < m; ++p) {
                const std::size_t q = block * m + p;
                EXPECT_EQ(s.weights()[q], t.weights[p] * factor);
                EXPECT_DOUBLE_EQ(s.xPoints()[2 * q], mx.A[0] * t.xPoints[2 * p] + mx.b[0]);
                EXPECT_DOUBLE_EQ(s.xPoints()[2 * q + 1], mx.A[3] * t.xPoints[2 * p + 1] + mx.b[1]);
                EXPECT_DOUBLE_EQ(s.yPoints()[2 * q], my.A[0] * t.yPoints[2 * p] + my.b[0]);
                EXPECT_DOUBLE_EQ(s.yPoints()[2 * q + 1], my.A[3] * t.yPoints[2 * p + 1] + my.b[1]);
            }
            ++block;
        }
        EXPECT_EQ(block, created);
        EXPECT_EQ(level, deepest);
        const double areas = (tx == TRIA ? 0.5 : 1.0) * (ty == TRIA ? 0.5 : 1.0);
        EXPECT_NEAR(std::accumulate(s.weights().begin(), s.weights().end(), 0.0), areas, 1e-13);
        for (std::size_t q = 0; q < s.numPoints(); ++q) {
            EXPECT_TRUE(insideReference(tx, s.xPoints()[2 * q], s.xPoints()[2 * q + 1]));
            EXPECT_TRUE(insideReference(ty, s.yPoints()[2 * q], s.yPoints()[2 * q + 1]));
        }
        if (c.y == square(5)) {
            EXPECT_EQ(level, 0u);
            EXPECT_EQ(s.numPoints(), m);
            EXPECT_EQ(s.weights(), t.weights);
            EXPECT_EQ(s.xPoints(), t.xPoints);
        }
    }
}

// Leaf weights at levels (2, 1) and the reverse order of the blocks, on a pair
// whose first leaves are known: Ex (size 2) is split once before both halves
// go down together.
TEST(SubdivisionRule, LeafAtLevelsTwoAndOne) {
    const Elements e({{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, square(0.05)});
    SubdivisionIntegrator s(2, 1.0, 2);
    EXPECT_EQ(s.build(e[0], e[1]), 2u);
    // The Ex cells of level 2 pair with Ey cells of level 1 where the limit stops them.
    bool found = false;
    const bem::PointPairRule t = bem::tensorPointPairs(quad::SurfaceRules(2).rule(QUAD), quad::SurfaceRules(2).rule(QUAD));
    std::size_t block = 0;
    for (const auto& [cx, cy] : s.leaves().pairs) {
        if (levelOf(cx) == 2 && levelOf(cy) == 1) {
            found = true;
            for (std::size_t p = 0; p < t.numPoints(); ++p)
                EXPECT_EQ(s.weights()[block * t.numPoints() + p], t.weights[p] * 0.0625 * 0.25);
        }
        ++block;
    }
    EXPECT_TRUE(found);
    // The last leaf made is the front one: the last child of the first split,
    // [1, 2]^2, is just separated from the whole of Ey.
    EXPECT_EQ(s.leaves().pairs.front(), (std::pair<std::uint64_t, std::uint64_t>{7, 1}));
}

TEST(SubdivisionRule, LevelLimitZeroIsTheTensorRule) {
    const Elements e({referenceTriangle(0), square(0.01)});
    SubdivisionIntegrator s(3, 1.0, 0);
    EXPECT_EQ(s.build(e[0], e[1]), 0u);
    const quad::SurfaceRules rules(3);
    const bem::PointPairRule t = bem::tensorPointPairs(rules.rule(TRIA), rules.rule(QUAD));
    EXPECT_EQ(s.numPoints(), t.numPoints());
    EXPECT_EQ(s.weights(), t.weights);
    EXPECT_EQ(s.xPoints(), t.xPoints);
    EXPECT_EQ(s.yPoints(), t.yPoints);
}

// Two triangles of measure 0.5, not separated: both are split at once.
TEST(SubdivisionRule, EqualSizesSplitBothCells) {
    const Elements e({referenceTriangle(0), referenceTriangle(0.1)});
    SubdivisionIntegrator s(2, 1.0, 1);
    EXPECT_EQ(s.build(e[0], e[1]), 1u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaves(s.leaves().pairs.begin(), s.leaves().pairs.end());
    ASSERT_EQ(leaves.size(), 16u);
    for (std::uint64_t k = 0; k < 4; ++k)
        for (std::uint64_t l = 0; l < 4; ++l) EXPECT_EQ(leaves[15 - (4 * k + l)], std::make_pair(4 + k, 4 + l));
}

// The leaf test is strict: a ratio equal to the threshold is no leaf.
TEST(SubdivisionRule, RatioEqualToTheThresholdIsSplit) {
    const Elements e({square(0), square(0.9)});
    // The sizes exactly as the integrator computes them.
    const double sx = std::sqrt(2.0 * grid::computeElementMeasure(e[0]));
    const double sy = std::sqrt(2.0 * grid::computeElementMeasure(e[1]));
    const double ratio = bem::separationRatio(e[0], e[1], sx, sy, 1, 1);
    EXPECT_NEAR(ratio, 0.9 / std::sqrt(2.0), 1e-15);
    SubdivisionIntegrator equal(2, ratio, 1);
    EXPECT_EQ(equal.build(e[0], e[1]), 1u);
    EXPECT_EQ(equal.leaves().count, 16u);
    SubdivisionIntegrator below(2, std::nextafter(ratio, 0.0), 1);
    EXPECT_EQ(below.build(e[0], e[1]), 0u);
    EXPECT_EQ(below.leaves().count, 1u);
}

// A tiny element just above a large one: the large one's cells are split while
// they are the larger, down to the deepest level an identifier holds (31), and
// no further.
TEST(SubdivisionRule, SplittingStopsAtTheDeepestLevel) {
    const double h = 1e-13;
    const Elements e({referenceTriangle(0), {{0.6, 0.3, h}, {0.6 + h, 0.3, h}, {0.6 + h, 0.3 + h, h}}});
    for (const std::uint64_t limit : {2u, 3u}) {
        SubdivisionIntegrator s(2, 1.0, limit);
        EXPECT_EQ(s.build(e[0], e[1]), 31u);
        EXPECT_TRUE(s.isBuilt());
        std::uint64_t deepestX = 0, deepestY = 0;
        for (const auto& [cx, cy] : s.leaves().pairs) {
            deepestX = std::max<std::uint64_t>(deepestX, levelOf(cx));
            deepestY = std::max<std::uint64_t>(deepestY, levelOf(cy));
            ASSERT_TRUE(validCell(cx) && validCell(cy)) << cx << " " << cy;
        }
        EXPECT_EQ(deepestX, 31u);
        EXPECT_EQ(deepestY, limit);
        EXPECT_NEAR(std::accumulate(s.weights().begin(), s.weights().end(), 0.0), 0.25, 1e-13);
        for (std::size_t q = 0; q < s.numPoints(); ++q)
            ASSERT_TRUE(insideReference(TRIA, s.xPoints()[2 * q], s.xPoints()[2 * q + 1]));
    }
}

TEST(SubdivisionRule, Refusals) {
    const Elements e({square(0), square(0.05)});
    SubdivisionIntegrator zero(0, 1.0, 2);
    expectThrowWith<std::runtime_error>([&] { zero.build(e[0], e[1]); }, "0-th order not allowed");
    EXPECT_FALSE(zero.isBuilt());

    // A rule that would grow past the cap is refused before it is allocated.
    SubdivisionIntegrator deep(5, 2.0, 6);
    expectThrowWith<std::runtime_error>(
        [&] { deep.build(e[0], e[1]); },
        "Recursive subdivision quadrature of an element pair needs more than 4194304 point pairs "
        "(quasiMaxLevel = 6, quasiOrder = 5, quasiAdm = 2); lower quasiMaxLevel");
    EXPECT_FALSE(deep.isBuilt());
    EXPECT_EQ(deep.numPoints(), 0u);

    // A failed build leaves no rule behind from the build before.
    SubdivisionIntegrator s(5, 2.0, 1);
    s.build(e[0], e[1]);
    ASSERT_TRUE(s.isBuilt());
    s.levelLimit = 6;
    EXPECT_THROW(s.build(e[0], e[1]), std::runtime_error);
    EXPECT_FALSE(s.isBuilt());
    EXPECT_EQ(s.numPoints(), 0u);
    EXPECT_TRUE(s.weights().empty());
}

// The closed form of the coaxial squares, checked against an independent quadrature of its 1-D form.
TEST(SubdivisionRule, CoaxialSquaresClosedForm) {
    EXPECT_NEAR(coaxialSquaresIntegral(0.05), coaxialSquaresByQuadrature(0.05), 1e-13);
    EXPECT_NEAR(coaxialSquaresIntegral(0.05), 2.69643401467472096, 1e-13); // 30-digit arithmetic
    EXPECT_NEAR(coaxialSquaresIntegral(1.0), coaxialSquaresByQuadrature(1.0), 1e-13);
}

// Two parallel coaxial unit squares 0.05 apart, densities 1: the single-layer
// value through the composite rule approaches the closed form as the level limit
// rises, whichever way the squares' normals point. From level 5 on every leaf
// pair is separated (cells of size sqrt(2)/32 < 0.05), so the rule and the value
// stop changing; what is left (about 1.1e-4) is the order-5 tensor rule on leaf
// pairs just beyond the admissibility 1. With admissibility 2 the leaves are
// twice as far apart relative to their size and level 4 is within 2e-6.
TEST(SubdivisionRule, CoaxialSquaresConverge) {
    // The order-0 density of a square is the constant 1, as the integrand assumes.
    const fe::Basis<2, 3, 1> density(0);
    ASSERT_EQ(density.numDofs(QUAD), 1u);
    const double point[2] = {0.3, 0.6};
    double value = 0.0;
    fe::ShapeFunList<2, 3>::BasisFunction_<topo::QUAD>::invoke(false, density.functions)(
        sfun::Points{point, 2}, linalg::matrixView(&value, 1, 1));
    ASSERT_EQ(value, 1.0);

    const double exact = coaxialSquaresIntegral(0.05) / (4.0 * std::numbers::pi);
    struct Orientation {
        bool flipX, flipY;
        std::uint64_t deepest;
    };
    std::vector<double> reference;
    for (const Orientation o : {Orientation{false, false, 6}, Orientation{true, false, 4},
                                Orientation{false, true, 4}, Orientation{true, true, 6}}) {
        SCOPED_TRACE(::testing::Message() << "flipped " << o.flipX << o.flipY);
        const Elements e({o.flipX ? reversed(square(0)) : square(0), o.flipY ? reversed(square(0.05)) : square(0.05)});
        std::vector<double> errors;
        std::vector<std::uint64_t> counts;
        for (std::uint64_t limit = 0; limit <= o.deepest; ++limit) {
            SubdivisionIntegrator s(5, 1.0, limit);
            EXPECT_EQ(s.build(e[0], e[1]), std::min<std::uint64_t>(limit, 5));
            errors.push_back(std::abs(singleLayer(e[0], e[1], s) - exact) / exact);
            counts.push_back(s.numPoints());
        }
        EXPECT_GT(errors[0], 0.3);
        EXPECT_LT(errors[0], 0.8);
        for (std::size_t l = 1; l <= 3; ++l) EXPECT_LT(errors[l], 0.2 * errors[l - 1]) << "level " << l;
        EXPECT_LT(errors[4], errors[3]);
        EXPECT_LT(errors[2], 1e-2);
        EXPECT_LT(errors[4], 2e-4);
        if (o.deepest == 6) {
            EXPECT_LE(errors[5], errors[4]);
            EXPECT_EQ(counts[6], counts[5]);
            EXPECT_EQ(errors[6], errors[5]);
        }
        // The orientation changes the parametrisation, not the value.
        if (reference.empty()) reference = errors;
        for (std::size_t l = 0; l <= 4; ++l) EXPECT_NEAR(errors[l], reference[l], 1e-10) << "level " << l;

        SubdivisionIntegrator wide(5, 2.0, 4);
        EXPECT_EQ(wide.build(e[0], e[1]), 4u);
        EXPECT_LT(std::abs(singleLayer(e[0], e[1], wide) - exact) / exact, 2e-6);
    }
}

// The same squares, each cut into two triangles along a diagonal: the sum over
// the four triangle pairs converges to the same value, through the triangle
// cells (the middle ones turned). The lower squares' normals point the other way.
TEST(SubdivisionRule, CoaxialSquaresOfTrianglesConverge) {
    const double exact = coaxialSquaresIntegral(0.05) / (4.0 * std::numbers::pi);
    const auto halves = [](double z, bool flip) {
        std::vector<std::vector<Point>> t{{{0, 0, z}, {1, 0, z}, {1, 1, z}}, {{0, 0, z}, {1, 1, z}, {0, 1, z}}};
        if (flip)
            for (auto& c : t) c = reversed(c);
        return t;
    };
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "flipped " << flip);
        std::vector<std::vector<Point>> all = halves(0, flip);
        for (const auto& t : halves(0.05, !flip)) all.push_back(t);
        const Elements e(all);
        // Level limits 0 to 4 with admissibility 1, then level 4 with admissibility 2.
        std::vector<double> errors;
        for (std::uint64_t limit = 0; limit <= 5; ++limit) {
            double sum = 0.0;
            for (std::size_t x = 0; x < 2; ++x)
                for (std::size_t y = 2; y < 4; ++y) {
                    SubdivisionIntegrator s(5, limit == 5 ? 2.0 : 1.0, limit == 5 ? 4 : limit);
                    s.build(e[x], e[y]);
                    sum += singleLayer(e[x], e[y], s);
                }
            errors.push_back(std::abs(sum - exact) / exact);
        }
        // Near the floor of about 1e-4 the errors of the four pairs partly cancel,
        // so levels 3 and 4 are held to the floor, not to a further fall.
        EXPECT_GT(errors[0], 0.1);
        for (std::size_t l = 1; l <= 2; ++l) EXPECT_LT(errors[l], 0.2 * errors[l - 1]) << "level " << l;
        EXPECT_LT(errors[3], 2e-4);
        EXPECT_LT(errors[4], 2e-4);
        EXPECT_LT(errors[5], 2e-6);
    }
}
