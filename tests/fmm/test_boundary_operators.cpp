#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/case_files.hpp"
#include "tests/support/norms.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include "foundation/parallel_for.hpp"
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "finite_elements/grid_functions.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "fmm/boundary_operators.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/sphere_mesh.hpp"

using kalvo::test::expectThrowWith;

namespace {

namespace kf = kalvo::bem::fmm;
using kalvo::grid::GridData;
using kalvo::sparse::ParVec;
using Vec = std::vector<double>;

using kalvo::test::readCase;

// The unit cube [0, 1]^3, each face cut into n x n outward-oriented quadrilaterals.
GridData cubeOfQuads(int n) {
    using kalvo::grid::test_meshes::MeshElement;
    std::vector<std::array<double, 3>> nodes;
    std::vector<MeshElement> elements;
    // Face: fixed axis a at value s, the other two axes u, v with u x v along the outward normal.
    const int axes[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int a = 0; a < 3; ++a)
        for (int side = 0; side < 2; ++side) {
            const std::size_t first = nodes.size();
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    std::array<double, 3> x{};
                    x[static_cast<std::size_t>(a)] = side;
                    x[static_cast<std::size_t>(axes[a][0])] = double(i) / n;
                    x[static_cast<std::size_t>(axes[a][1])] = double(j) / n;
                    nodes.push_back(x);
                }
            const auto id = [&](int i, int j) { return first + static_cast<std::size_t>(j * (n + 1) + i) + 1; };
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    std::vector<std::uint64_t> q{id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
                    if (side == 0) std::reverse(q.begin(), q.end());
                    elements.push_back({kalvo::grid::ET::Quad4, 1, q});
                }
        }
    // Shared edge nodes stay duplicated: the L2 spaces do not see connectivity
    // across faces, so the surface needs no welding for these tests.
    return kalvo::grid::test_meshes::makeMesh(nodes, elements);
}

// A fine sphere next to a coarse one of another size: leaves of very
// different sizes side by side, so W and X lists appear.
GridData twoBodies() {
    kalvo::grid::SphereMeshOptions small, large;
    small.radius = 0.35;
    small.centre = {0.9, 0.1, 0.0};
    large.radius = 0.6;
    large.centre = {-0.3, 0.0, 0.05};
    GridData data = kalvo::grid::makeSphereMesh(7, 2, small);
    kalvo::grid::appendMesh(data, kalvo::grid::makeSphereMesh(4, 2, large));
    return data;
}

std::unique_ptr<kf::TreeContext> context(const GridData& mesh, std::size_t leafSize) {
    return std::make_unique<kf::TreeContext>(mesh, kalvo::tree::Options{leafSize, ~std::size_t{0}, true}, 0,
                                             kalvo::worldCommunicator);
}

struct ListCounts {
    std::size_t levels = 0, v = 0, w = 0, x = 0;
};

ListCounts listCounts(const kf::TreeContext& ctx) {
    ListCounts c;
    c.levels = ctx.tree.numLevels;
    for (const auto& b : ctx.tree.boxes) {
        c.v += b.getV().size();
        c.w += b.getW().size();
        c.x += b.getX().size();
    }
    return c;
}

kf::Settings fmmSettings(std::size_t degree) {
    kf::Settings s;
    s.degree = degree;
    s.leafQuadratureOrder = 4; // the near field's regular rule: far pairs see the same rule in both products
    return s;
}

// Cheaper than the defaults (the near field is most of a test's time); the
// fast and the dense products integrate every near pair the same way. The
// singular rule stays fine enough that a pair integrated from either side
// gives the same block to well below the far-field errors.
kalvo::bem::QuadratureSettings quadrature() { return {4, 4, 1, 1.0, 5, 5}; }

Vec randomVector(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Vec v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// y += alpha A x through an operand record, with fresh vector objects.
template <class ApplyFn>
Vec product(ApplyFn&& applyFn, std::int32_t mode, const Vec& x, std::size_t rows, double alpha = 1.0) {
    Vec xs = x, ys(rows, 0.0);
    ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
    ParVec<double> yv(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
    kf::ApplyArgs a{mode, &xv, &yv, alpha};
    applyFn(a);
    return ys;
}

using kalvo::test::relativeError;

class BoundaryOperators : public ::testing::Test {
protected:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};

// ---- acceptance against the dense Galerkin matrix --------------------------

// Largest relative error allowed at degrees 4, 6 and 8: for V and the
// potential operator, and for K'.
//
// K' is looser on purpose. Its far field is n . grad of the degree-p
// expansions, so its truncation error is V's times about (p + 1) / rho (rho:
// distance from the expansion centre, i.e. the leaf size), measured against
// |K'x|, which on a sphere is only |Vx| / 2 (the kernel 1 / (2 r) is the small
// remainder of cancelling 1 / r^2 terms). Measured on clean trees (leaves
// larger than elements), the ratio of the K' to the V error is (p + 1) times
// 1.0-1.2 on a cube with 3 levels, 1.2-1.6 with 4, and 2.6-5.0 and 3.9-6.7 on a
// sphere with 3 and 4 levels, at every degree from 3 to 10: K' falls
// geometrically at V's rate less the factor (p + 1) / p. A wrong table, sign or
// list term would leave a floor instead.
//
// The leaf size matters for both: an element belongs to the leaf of its
// centre, so elements larger than a leaf box (or straddling box faces) put
// rule points outside their box and break the separation the lists assume.
// The expansions then stall (V near 1e-4, K' at a few 1e-3) instead of converging.
// The leaf sizes below keep at least 4 levels and non-empty V, W and X lists;
// smaller leaves on these coarse meshes stall (see the curved sphere).
struct Bounds {
    std::array<double, 3> single;
    std::array<double, 3> adjoint;
};

struct MeshCase {
    const char* name;
    std::function<GridData()> mesh;
    std::size_t leafSize;
    Bounds bounds;
};

const std::vector<MeshCase>& meshCases() {
    static const std::vector<MeshCase> cases{
        // Measured V 5.3e-4, 7.7e-5, 1.7e-5; potential 4.2e-4, 6.1e-5, 1.2e-5;
        // K' 9.6e-3, 3.2e-3, 1.4e-3. (Leaves of 6 give 4 levels as well, but
        // boxes of side 0.25 under elements of about 0.4: V then stalls at 1.8e-4
        // and K' at 8.7e-3.)
        {"curved sphere", [] { return readCase("sphere-tria6-coarse.mesh"); }, 8,
         {{3e-3, 5e-4, 1e-4}, {2e-2, 6e-3, 3e-3}}},
        // Measured V 4.0e-4, 3.0e-5, 4.0e-6; potential 3.5e-4, 2.7e-5, 3.4e-6;
        // K' 3.8e-3, 3.6e-4, 5.1e-5.
        {"cube of quadrilaterals", [] { return cubeOfQuads(8); }, 8, {{3e-3, 5e-4, 1e-4}, {6e-3, 6e-4, 1e-4}}},
        // Measured V 6.4e-4, 1.1e-4, 2.4e-5; potential 5.3e-4, 8.1e-5, 1.5e-5;
        // K' 1.4e-2, 2.8e-3, 7.6e-4.
        {"two spheres", twoBodies, 8, {{3e-3, 5e-4, 1e-4}, {2.5e-2, 5e-3, 1.5e-3}}},
    };
    return cases;
}

TEST_F(BoundaryOperators, TreesOfTheAcceptanceMeshesExerciseTheFarField) {
    for (const MeshCase& c : meshCases()) {
        const auto ctx = context(c.mesh(), c.leafSize);
        const ListCounts n = listCounts(*ctx);
        std::printf("%s: %zu elements, %zu levels, V %zu W %zu X %zu\n", c.name, ctx->grid.topology->numElements(),
                    n.levels, n.v, n.w, n.x);
        EXPECT_GE(n.levels, 4u) << c.name;
        EXPECT_GT(n.v, 0u) << c.name;
        EXPECT_GT(n.w, 0u) << c.name;
        EXPECT_GT(n.x, 0u) << c.name;
    }
}


template <class Op>
void generate(Op& op) {
    op.generateNearField();
}

// The operators of one context at one degree, near fields generated.
struct Operators {
    std::unique_ptr<kf::SingleLayerOperator> v;
    std::unique_ptr<kf::SingleDoubleLayerOperator> vk;
    std::unique_ptr<kf::PotentialEvaluationOperator> potential;
};

Operators makeOperators(const kf::TreeContext& ctx, std::size_t q, std::size_t degree) {
    Operators o;
    const kf::Settings s = fmmSettings(degree);
    o.v = std::make_unique<kf::SingleLayerOperator>(ctx, q, q, s, quadrature(), kalvo::worldCommunicator);
    generate(*o.v);
    o.vk = std::make_unique<kf::SingleDoubleLayerOperator>(ctx, std::array<std::size_t, 2>{q, q},
                                                           std::array<std::size_t, 2>{q, q}, s, quadrature(),
                                                           kalvo::worldCommunicator);
    generate(*o.vk);
    o.potential =
        std::make_unique<kf::PotentialEvaluationOperator>(ctx, q + 1, q, s, quadrature(), kalvo::worldCommunicator);
    generate(*o.potential);
    return o;
}

// One product of an operator set, y = A x in the given mode, with the shape (rows, columns).
struct NamedProduct {
    const char* name;
    std::function<Vec(Operators&, std::int32_t, const Vec&)> run;
    std::function<std::array<std::size_t, 2>(const Operators&)> shape;
};

template <class Apply>
Vec run(Apply&& apply, std::int32_t mode, const Vec& x, std::array<std::size_t, 2> shape) {
    return product(apply, mode, x, shape[mode == 0 ? 0 : 1]);
}

const std::vector<NamedProduct>& products() {
    static const std::vector<NamedProduct> list{
        {"V",
         [](Operators& o, std::int32_t mode, const Vec& x) {
             return run([&](kf::ApplyArgs& a) { o.v->apply({&a}); }, mode, x, products()[0].shape(o));
         },
         [](const Operators& o) { return std::array{o.v->rowSpace().numDofs, o.v->columnSpace().numDofs}; }},
        {"V of the pair",
         [](Operators& o, std::int32_t mode, const Vec& x) {
             return run([&](kf::ApplyArgs& a) { o.vk->applyV({&a}); }, mode, x, products()[1].shape(o));
         },
         [](const Operators& o) { return std::array{o.vk->rowSpace(0).numDofs, o.vk->columnSpace().numDofs}; }},
        {"K'",
         [](Operators& o, std::int32_t mode, const Vec& x) {
             return run([&](kf::ApplyArgs& a) { o.vk->applyK({&a}); }, mode, x, products()[2].shape(o));
         },
         [](const Operators& o) { return std::array{o.vk->rowSpace(1).numDofs, o.vk->columnSpace().numDofs}; }},
        {"potential",
         [](Operators& o, std::int32_t mode, const Vec& x) {
             return run([&](kf::ApplyArgs& a) { o.potential->apply({&a}); }, mode, x, products()[3].shape(o));
         },
         [](const Operators& o) {
             return std::array{o.potential->rowSpace().numDofs, o.potential->columnSpace().numDofs};
         }},
    };
    return list;
}

void expectSameElementOrder(const kf::TreeContext& a, const kf::TreeContext& b) {
    ASSERT_EQ(a.grid.topology->numElements(), b.grid.topology->numElements());
    for (std::size_t e = 0; e < a.grid.topology->numElements(); ++e) {
        const auto na = a.grid.topology->element(e).nodeIds(), nb = b.grid.topology->element(e).nodeIds();
        ASSERT_TRUE(std::equal(na.begin(), na.end(), nb.begin(), nb.end())) << e;
    }
}

// The reference is the same operator on a tree of one leaf level without any
// far field, i.e. the dense Galerkin matrix integrated pair by pair with the
// same quadrature. Random x and x = 1, both modes, every product; the bounds
// hold for every one of them (largest errors measured: see the closing table
// printed by the test).
class DenseReference : public BoundaryOperators, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DenseReference, AgreesWithTheFastOperators) {
    const std::size_t degrees[] = {4, 6, 8};
    {
        const MeshCase& c = meshCases().at(GetParam());
        const GridData mesh = c.mesh();
        const auto fmmContext = context(mesh, c.leafSize);
        const auto denseContext = context(mesh, mesh.numElements);
        // No far field at all: every pair is in the near field, integrated exactly.
        const ListCounts none = listCounts(*denseContext);
        ASSERT_EQ(none.v + none.w + none.x, 0u);
        expectSameElementOrder(*fmmContext, *denseContext);
        const std::size_t q = 0;
        Operators dense = makeOperators(*denseContext, q, 3);
        std::array<std::array<double, 3>, 2> largest{};
        for (std::size_t d = 0; d < 3; ++d) {
            Operators fmm = makeOperators(*fmmContext, q, degrees[d]);
            std::string line;
            for (const NamedProduct& np : products()) {
                const bool adjoint = std::string(np.name) == "K'";
                const double bound = (adjoint ? c.bounds.adjoint : c.bounds.single)[d];
                double& worst = largest[adjoint ? 1 : 0][d];
                const auto shape = np.shape(dense);
                for (std::int32_t mode : {0, 1}) {
                    const std::size_t n = shape[mode == 0 ? 1 : 0];
                    for (const Vec& x : {randomVector(n, 7), Vec(n, 1.0)}) {
                        const double err = relativeError(np.run(fmm, mode, x), np.run(dense, mode, x));
                        EXPECT_LE(err, bound) << c.name << ", degree " << degrees[d] << ", " << np.name << ", mode "
                                                << mode << (x[0] == 1.0 ? ", x = 1" : ", random x");
                        worst = std::max(worst, err);
                        char text[32];
                        std::snprintf(text, sizeof text, " %.1e", err);
                        line += text;
                    }
                }
            }
            std::printf("%-24s degree %zu:%s\n", c.name, degrees[d], line.c_str());
        }
        for (const auto& family : largest)
            EXPECT_LT(family[2], family[0] / 2.5) << c.name << ": the error must fall with the degree";
    }
}

// One mesh per test, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Meshes, DenseReference, ::testing::Values(0, 1, 2));

// Uniform trees of every depth against the same dense matrix. Leaves smaller
// than the elements would put touching elements into boxes that the lists
// treat as separated, and their expansions diverge (at depth 4 the sphere's V
// was off by 6e-3 and K' by 0.15, deeper by far more); the depth is limited
// to leaves no smaller than the elements, while shallower trees are built as
// asked. Measured: V below 1.5e-5, K' below 1e-4 at every depth.
TEST_F(BoundaryOperators, UniformTreesOfEveryDepthAgreeWithTheDenseMatrix) {
    const std::size_t depths[] = {0, 1, 2, 3, 4, 5, 6, 10, 21};
    const std::vector<std::pair<const char*, GridData>> meshes{
        {"curved sphere", readCase("sphere-tria6-coarse.mesh")}, {"cube of quadrilaterals", cubeOfQuads(8)}};
    for (const auto& [name, mesh] : meshes) {
        const auto denseContext = context(mesh, mesh.numElements);
        Operators dense = makeOperators(*denseContext, 0, 8);
        for (const std::size_t depth : depths) {
            const kf::TreeContext uniform(mesh, kalvo::tree::Options{0, depth, false}, 0, kalvo::worldCommunicator);
            // The point set's domain blocks lie on level 1 and stay leaves at depth 0.
            if (depth <= 2) {
                EXPECT_EQ(uniform.tree.numLevels, std::max<std::size_t>(depth, 1) + 1) << name << ", depth " << depth;
            }
            EXPECT_LE(uniform.tree.numLevels, std::max<std::size_t>(depth, 1) + 1) << name << ", depth " << depth;
            Operators fmm = makeOperators(uniform, 0, 8);
            for (const std::size_t p : {0, 2}) { // V and K'
                const NamedProduct& np = products()[p];
                const std::size_t n = np.shape(dense)[1];
                for (const Vec& x : {randomVector(n, 3), Vec(n, 1.0)}) {
                    const double err = relativeError(np.run(fmm, 0, x), np.run(dense, 0, x));
                    EXPECT_LE(err, p == 0 ? 5e-5 : 5e-4) << name << ", depth " << depth << ", " << np.name;
                }
            }
        }
    }
}
// ---- the two-operator sweep ------------------------------------------------

// applyBlock puts K' into entry [0] and V into entry [1] in one sweep with two
// expansion columns; the same numbers as applyK and applyV up to rounding (the
// translations run on two columns at once). Shared and separate inputs, every
// mode pair, two scales.
TEST_F(BoundaryOperators, BlockSweepEqualsTheSingleSweeps) {
    const auto ctx = context(twoBodies(), 8);
    kf::SingleDoubleLayerOperator op(*ctx, {1, 1}, {1, 1}, fmmSettings(6), quadrature(), kalvo::worldCommunicator);
    generate(op);
    const std::size_t n = op.columnSpace().numDofs;
    ASSERT_EQ(op.rowSpace(1).numDofs, n);
    const Vec x0 = randomVector(n, 21), x1 = randomVector(n, 22);
    const auto single = [&](bool k, std::int32_t mode, const Vec& x, double alpha) {
        return product([&](kf::ApplyArgs& a) { k ? op.applyK({&a}) : op.applyV({&a}); }, mode, x, n, alpha);
    };
    const auto maxDiff = [](const Vec& a, const Vec& b) {
        double d = 0, m = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            d = std::max(d, std::abs(a[i] - b[i]));
            m = std::max(m, std::abs(b[i]));
        }
        return d / m;
    };
    for (const bool shared : {true, false})
        for (const std::int32_t mk : {0, 1})
            for (const std::int32_t mv : {0, 1}) {
                Vec xs0 = x0, xs1 = shared ? x0 : x1, yk(n, 0.0), yv(n, 0.0);
                ParVec<double> xk(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs0));
                ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs1));
                ParVec<double> k(kalvo::worldCommunicator, kalvo::linalg::vectorView(yk));
                ParVec<double> v(kalvo::worldCommunicator, kalvo::linalg::vectorView(yv));
                kf::ApplyArgs ak{mk, &xk, &k, -2.0}, av{mv, shared ? &xk : &xv, &v, 0.5};
                op.applyBlock({&ak, &av});
                EXPECT_LE(maxDiff(yk, single(true, mk, x0, -2.0)), 1e-13) << shared << mk << mv;
                EXPECT_LE(maxDiff(yv, single(false, mv, shared ? x0 : x1, 0.5)), 1e-13) << shared << mk << mv;
                EXPECT_FALSE(xk.scattered);
                EXPECT_TRUE(k.scattered);
                EXPECT_TRUE(v.scattered);
            }
}

// ---- a uniform density on the unit sphere ----------------------------------

// sigma = 1, interpolated into the L2 space (at order 0 the coefficients are the
// element areas). Its potential on the sphere is R = 1 and the normal
// derivative's principal value is -1/2 along the outward normal, so V sigma = q
// and K' sigma = -q/2 with q_i the integral of basis function i: 1 for each
// element's first function, 0 for the mean-free others. With the normals
// reversed K' changes sign and V does not. Through the far field (4 levels),
// bounds from the mesh's own geometry error (area 1e-4, and the curved
// elements' normals): the dense matrix is off by 3e-4 in both, the fast one
// (degree 8) by 3.0e-4 in V and 3.9e-4 in K'.
TEST_F(BoundaryOperators, UniformDensityOnTheUnitSphere) {
    using Traits = kalvo::grid::GridTraits<2, 3>;
    const kalvo::fun::Constant<Traits, double, 1> one(1.0), unused(0.0);
    for (const bool reversed : {false, true}) {
        const GridData mesh = reversed ? kalvo::grid::test_meshes::flipped(readCase("sphere-tria6-coarse.mesh"))
                                       : readCase("sphere-tria6-coarse.mesh");
        const auto ctx = context(mesh, 8);
        ASSERT_GE(ctx->tree.numLevels, 4u);
        for (const std::size_t q : {0, 1}) {
            kf::SingleDoubleLayerOperator op(*ctx, {q, q}, {q, q}, fmmSettings(8), quadrature(),
                                             kalvo::worldCommunicator);
            generate(op);
            const auto& space = op.columnSpace();
            const std::size_t n = space.numDofs;
            Vec sigma(n, 0.0);
            ParVec<double> s(kalvo::worldCommunicator, kalvo::linalg::vectorView(sigma));
            space.interpolate(ctx->grid, one, unused, s);
            Vec charge(n, 0.0); // q
            for (std::size_t e = 0; e < ctx->grid.topology->numElements(); ++e) {
                const auto run = space.elementDofs.dofs(e);
                charge[run[0]] = 1.0;
                if (q == 0) {
                    const double area = kalvo::grid::computeElementMeasure(
                        ctx->grid.geometry->element(ctx->grid.topology->element(e)));
                    EXPECT_NEAR(sigma[run[0]], area, 1e-12 * area);
                }
            }
            const Vec v = product([&](kf::ApplyArgs& a) { op.applyV({&a}); }, 0, sigma, n);
            const Vec k = product([&](kf::ApplyArgs& a) { op.applyK({&a}); }, 0, sigma, n);
            const double sign = reversed ? 1.0 : -1.0;
            double ev = 0, ek = 0;
            for (std::size_t i = 0; i < n; ++i) {
                ev = std::max(ev, std::abs(v[i] - charge[i]));
                ek = std::max(ek, std::abs(k[i] - sign * 0.5 * charge[i]));
            }
            std::printf("unit sphere, normals %s, order %zu: V sigma - q %.1e, K' sigma %+.0f q/2 %.1e\n",
                        reversed ? "inwards" : "outwards", q, ev, -sign, ek);
            EXPECT_LE(ev, 1e-3) << reversed << q;
            EXPECT_LE(ek, 1e-3) << reversed << q;
        }
    }
}

// ---- faults that were mended -----------------------------------------------

// Other operators built, applied and destroyed on the same context leave the
// first operator's coefficients alone: its next apply gives the same result.
TEST_F(BoundaryOperators, OperatorsOnOneContextKeepTheirOwnCoefficients) {
    const auto ctx = context(twoBodies(), 8);
    kf::SingleLayerOperator v(*ctx, 0, 0, fmmSettings(5), quadrature(), kalvo::worldCommunicator);
    generate(v);
    const std::size_t n = v.columnSpace().numDofs;
    const Vec x = randomVector(n, 5);
    const auto applyV = [&] { return product([&](kf::ApplyArgs& a) { v.apply({&a}); }, 0, x, n); };
    const Vec before = applyV();
    {
        kf::SingleDoubleLayerOperator pair(*ctx, {0, 0}, {0, 0}, fmmSettings(7), quadrature(),
                                           kalvo::worldCommunicator);
        generate(pair);
        EXPECT_EQ(pair.expansions().columns(), 2u);
        kf::PotentialEvaluationOperator potential(*ctx, 1, 0, fmmSettings(7), quadrature(), kalvo::worldCommunicator);
        generate(potential);
        product([&](kf::ApplyArgs& a) { potential.apply({&a}); }, 0, x, potential.rowSpace().numDofs);
    }
    const Vec after = applyV();
    EXPECT_EQ(after, before);
    // One column of degree 5.
    EXPECT_EQ(v.expansions().columns(), 1u);
    EXPECT_EQ(v.expansions().expansionSize(), 21u);
}

TEST_F(BoundaryOperators, UnequalOrdersOfTheL2OperatorsAreRefused) {
    const auto ctx = context(readCase("sphere-tria6-coarse.mesh"), 20);
    const auto s = fmmSettings(4);
    const auto comm = kalvo::worldCommunicator;
    expectThrowWith<std::invalid_argument>(
        [&] { kf::SingleLayerOperator(*ctx, 0, 1, s, quadrature(), comm); },
        "SingleLayerOperator: row and column orders must be equal, since one leaf operator table set serves both "
        "sides (orders given: 0, 1)");
    for (const auto& [rows, columns] : {std::pair{std::array<std::size_t, 2>{0, 1}, std::array<std::size_t, 2>{0, 1}},
                                        std::pair{std::array<std::size_t, 2>{1, 1}, std::array<std::size_t, 2>{0, 0}},
                                        std::pair{std::array<std::size_t, 2>{0, 0}, std::array<std::size_t, 2>{0, 1}}}) {
        const std::string message = kalvo::test::messageOf<std::invalid_argument>(
            [&] { kf::SingleDoubleLayerOperator(*ctx, rows, columns, s, quadrature(), comm); });
        EXPECT_NE(message.find("SingleDoubleLayerOperator: row and column orders must be equal"), std::string::npos)
            << message;
    }
    // The potential operator's spaces differ by design.
    EXPECT_NO_THROW(kf::PotentialEvaluationOperator(*ctx, 2, 0, s, quadrature(), comm));
}

// ---- state and vectors -----------------------------------------------------

TEST_F(BoundaryOperators, RefusalsLeaveTheVectorsAlone) {
    const auto ctx = context(readCase("sphere-tria6-coarse.mesh"), 20);
    kf::SingleDoubleLayerOperator op(*ctx, {0, 0}, {0, 0}, fmmSettings(4), quadrature(), kalvo::worldCommunicator);
    const std::size_t n = op.columnSpace().numDofs;
    Vec xs = randomVector(n, 1), ys = randomVector(n, 2);
    const Vec x0 = xs, y0 = ys;
    ParVec<double> x(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
    ParVec<double> y(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
    kf::ApplyArgs good{0, &x, &y, 1.0}, bad{2, &x, &y, 1.0};
    const auto unchanged = [&] {
        EXPECT_EQ(xs, x0);
        EXPECT_EQ(ys, y0);
        EXPECT_FALSE(x.scattered);
        EXPECT_FALSE(y.scattered);
    };
    expectThrowWith<std::runtime_error>([&] { op.applyV({&good}); },
                                        "ParVec communicator not available! Have you called generateNearField() "
                                        "already? ");
    unchanged();
    generate(op);
    expectThrowWith<std::runtime_error>([&] { op.applyK({&bad}); }, "Cannot handle this case");
    unchanged();
    // A bad mode in either entry of the block sweep, found before anything moves.
    expectThrowWith<std::runtime_error>([&] { op.applyBlock({&good, &bad}); }, "Cannot handle this case");
    unchanged();
    expectThrowWith<std::runtime_error>([&] { op.applyBlock({&bad, &good}); }, "Cannot handle this case");
    unchanged();
    kf::ApplyArgs noOutput{0, &x, nullptr, 1.0};
    EXPECT_THROW(op.applyV({&noOutput}), std::invalid_argument);
    unchanged();
}

// Every apply starts from zeroed expansions: the same x adds the same increment
// again. Afterwards x is not scattered (ghosts zero) and y is.
TEST_F(BoundaryOperators, AppliesAreIndependentAndLeaveTheFlags) {
    const auto ctx = context(twoBodies(), 8);
    kf::PotentialEvaluationOperator op(*ctx, 2, 1, fmmSettings(5), quadrature(), kalvo::worldCommunicator);
    generate(op);
    const std::size_t rows = op.rowSpace().numDofs, columns = op.columnSpace().numDofs;
    Vec xs = randomVector(columns, 3), ys(rows, 0.0);
    ParVec<double> x(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
    ParVec<double> y(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
    kf::ApplyArgs a{0, &x, &y, 1.0};
    op.apply({&a});
    EXPECT_FALSE(x.scattered);
    EXPECT_TRUE(std::all_of(x.ghosts.values.begin(), x.ghosts.values.end(), [](double g) { return g == 0.0; }));
    EXPECT_TRUE(y.scattered);
    const Vec first = ys;
    op.apply({&a});
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        worst = std::max(worst, std::abs(ys[i] - 2 * first[i]));
        scale = std::max(scale, std::abs(first[i]));
    }
    EXPECT_LE(worst, 1e-14 * scale);
}

// The apply's parallel passes (near-field blocks, P2M, M2L and L2P in chunks of
// boxes, the sums into y in serial order) give bitwise the same result on 1 and
// 16 workers, also for H1 rows, whose DOFs several leaves and blocks share.
// This test needs 16 workers.
TEST_F(BoundaryOperators, ApplyDoesNotDependOnTheWorkerCount) {
    const auto ctx = context(twoBodies(), 8);
    kf::SingleDoubleLayerOperator op(*ctx, {0, 0}, {0, 0}, fmmSettings(6), quadrature(), kalvo::worldCommunicator);
    generate(op);
    const std::size_t n = op.columnSpace().numDofs;
    const Vec x = randomVector(n, 9);
    std::vector<Vec> results;
    for (const std::size_t threads : {1, 16}) {
        kalvo::thread::setNumThreads(threads);
        Vec yk(n, 0.0), yv(n, 0.0), xs = x;
        ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
        ParVec<double> k(kalvo::worldCommunicator, kalvo::linalg::vectorView(yk));
        ParVec<double> v(kalvo::worldCommunicator, kalvo::linalg::vectorView(yv));
        kf::ApplyArgs ak{1, &xv, &k, 1.0}, av{0, &xv, &v, 1.0};
        op.applyBlock({&ak, &av});
        results.push_back(yk);
        results.push_back(yv);
    }
    kalvo::thread::setNumThreads(4);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[3]);
}

TEST_F(BoundaryOperators, SharedRowsDoNotDependOnTheWorkerCount) {
    const auto ctx = context(twoBodies(), 8);
    kf::PotentialEvaluationOperator op(*ctx, 2, 1, fmmSettings(5), quadrature(), kalvo::worldCommunicator);
    generate(op);
    const std::size_t rows = op.rowSpace().numDofs, columns = op.columnSpace().numDofs;
    const Vec x = randomVector(columns, 5);
    std::vector<Vec> results;
    for (const std::size_t threads : {1, 16, 1}) {
        kalvo::thread::setNumThreads(threads);
        Vec xs = x, ys(rows, 0.0);
        ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
        ParVec<double> yv(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
        kf::ApplyArgs a{0, &xv, &yv, -0.5};
        op.apply({&a});
        results.push_back(ys);
    }
    kalvo::thread::setNumThreads(4);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

} // namespace
