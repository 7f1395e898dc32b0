#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"
#include "quadrature/rule_bundles.hpp"
#include "tests/finite_elements/shape_test_support.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using grid::ET;
using Traits = grid::GridTraits<2, 3>;
using H1 = fe::FESpace<fe::Basis<2, 0, 1>>;
using L2 = fe::FESpace<fe::Basis<2, 3, 1>>;
using Lagrange = fe::FESpace<fe::Basis<2, 4, 1>>;
using Lagrange3 = fe::FESpace<fe::Basis<2, 4, 3>>;

// A flat patch in the tilted plane z = 0.3 x + 0.2 y: a 4 x 3 lattice of
// nodes with shuffled IDs, cells alternately one parallelogram or two
// triangles, corner lists rotated and reversed so that shared edges run both
// ways.
grid::GridData flatPatch() {
    const std::size_t nx = 4, ny = 3;
    const std::vector<std::size_t> order{7, 2, 11, 5, 0, 9, 3, 10, 1, 6, 8, 4};
    std::vector<std::array<double, 3>> nodes(nx * ny);
    std::vector<std::size_t> id(nx * ny);
    for (std::size_t k = 0; k < nx * ny; ++k) {
        const double x = double(order[k] % nx), y = double(order[k] / nx);
        nodes[k] = {x, y, 0.3 * x + 0.2 * y};
        id[order[k]] = k + 1;
    }
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint64_t { return id[i + nx * j]; };
    std::vector<grid::test_meshes::MeshElement> elements;
    for (std::size_t j = 0; j + 1 < ny; ++j)
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            std::vector<std::uint64_t> quad{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            if ((i + j) % 2 == 0) {
                std::rotate(quad.begin(), quad.begin() + static_cast<std::ptrdiff_t>(i % 4), quad.end());
                if (j % 2 == 1) std::reverse(quad.begin(), quad.end());
                elements.push_back({ET::Quad4, 1, quad});
            } else {
                std::vector<std::uint64_t> a{quad[0], quad[1], quad[2]}, b{quad[2], quad[3], quad[0]};
                std::reverse(a.begin(), a.end());
                std::rotate(b.begin(), b.begin() + 1, b.end());
                elements.push_back({ET::Tria3, 2, a});
                elements.push_back({ET::Tria3, 3, b});
            }
        }
    return grid::test_meshes::makeMesh(nodes, elements);
}

// A reference case mesh, with its normals reversed when `flip` is set.
grid::SurfaceGrid caseGrid(const std::string& name, bool flip = false) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    grid::GridData data;
    grid::readMesh(data, in);
    if (flip) data = grid::test_meshes::flipped(data);
    return grid::SurfaceGrid(data, 0);
}

double f(const double* x) { return 1.0 + 2.0 * x[0] - x[1] + 0.5 * x[2]; }

// f = 1 + 2x - y + 0.5z as a wrapped callable of the physical points.
struct Linear {
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < out.cols; ++i) out(0, i) = f(view.points() + 3 * i);
    }
};
const fun::NeedFlags points{true, false, false, false};

// The physical points of the element's corners and nodes as a function of three values.
struct Coordinates {
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < out.cols; ++i)
            for (std::size_t d = 0; d < 3; ++d) out(d, i) = view.points()[3 * i + d];
    }
};

// One value per element: 1 + its index.
struct PerElement {
    void operator()(const grid::ElementGeometry& element, linalg::MatrixView<double> out) const {
        for (double& x : out) x = 1.0 + double(element.index);
    }
};

std::vector<double> physical(const grid::ElementGeometry& g, const std::vector<double>& ref) {
    std::vector<double> x(3 * (ref.size() / 2));
    grid::mapPoints(g, ref, {x.data(), x.size(), 3, ref.size() / 2});
    return x;
}

// L2 norms of the basis functions of a space on the reference element.
template <class B>
std::vector<double> referenceNorms(const B& basis, std::uint8_t type) {
    const quad::SurfaceRules rules(2 * basis.order + 2);
    const auto rule = rules.rule(type);
    const std::size_t n = rule.numPoints, k = basis.numDofs(type);
    std::vector<double> v(k * n);
    if (type == topo::TRIA) std::get<0>(basis.functions).values({rule.points, 2 * n}, {v.data()});
    else std::get<1>(basis.functions).values({rule.points, 2 * n}, {v.data()});
    std::vector<double> norms(k, 0.0);
    for (std::size_t q = 0; q < k; ++q) {
        for (std::size_t i = 0; i < n; ++i) norms[q] += rule.weights[i] * v[q * n + i] * v[q * n + i];
        norms[q] = std::sqrt(norms[q]);
    }
    return norms;
}

// Restores the policy and the worker count a test changes.
struct PolicyGuard {
    int policy = thread::executionPolicy;
    ~PolicyGuard() {
        thread::executionPolicy = policy;
        thread::setNumThreads(4);
    }
};

TEST(InterpolateL2, ConstantsOnFlatElements) {
    // Coefficient 0 of the constant 3 is 3 x area (the first function is
    // 1/area on the reference element, divided by the constant integration
    // element); the mean-free rest vanishes; evaluated back it is 3 (1e-13).
    // The higher coefficients are checked by what they add to the function,
    // |c_q| ||phi_q|| on the reference element, below 3e-14 (a few units of
    // rounding of the moment 3 x area): the highest bubbles of the square have
    // norms near 0.03, so the rounding of their moments is amplified in the
    // coefficient itself (3.3e-13 seen at p = 3).
    const grid::SurfaceGrid g(flatPatch(), 0);
    const fun::Constant<Traits, double, 1> three(3.0), unused(0.0);
    for (std::uint64_t p = 0; p <= 3; ++p) {
        const L2 l2(p, *g.topology, 0);
        std::vector<double> values(l2.numDofs, -1.0);
        sparse::ParVec<double> out(0, linalg::vectorView(values));
        l2.interpolate(g, three, unused, out);
        const fun::FEFun<fe::Basis<2, 3, 1>> back(l2, out, *g.topology);
        for (const auto& element : g.topology->elements()) {
            const auto geometry = g.geometry->element(element);
            const auto run = l2.elementDofs.dofs(element.index());
            EXPECT_NEAR(values[run[0]], 3.0 * grid::computeElementMeasure(geometry), 1e-13) << p;
            const auto norms = referenceNorms(*l2.basis, element.type());
            for (std::size_t q = 1; q < run.size(); ++q)
                EXPECT_LT(std::abs(values[run[q]]) * norms[q], 3e-14) << p << " " << q;
            const auto pts = shape_test::randomInteriorPoints(element.type(), 3, 5);
            const auto v = back.evaluate(geometry, pts);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(v(i, 0), 3.0, 1e-13);
        }
    }
}

TEST(InterpolateConditionally, ReproducesALinearFunctionWithItsGradient) {
    const grid::SurfaceGrid g(flatPatch(), 0);
    const Linear linear;
    const fun::Wrapper<Linear> value(linear, points);
    const fun::Constant<Traits, std::array<double, 3>, 1> gradient({2.0, -1.0, 0.5});
    for (std::uint64_t p = 1; p <= 3; ++p) {
        const H1 h1(p, *g.topology, 0);
        std::vector<double> values(h1.numDofs, 9.0);
        sparse::ParVec<double> out(0, linalg::vectorView(values));
        // Accept the first three elements only.
        h1.interpolateConditionally(g, value, gradient, out, [](const topo::Entity<2>& e) { return e.index() < 3; });
        std::set<std::uint64_t> accepted;
        for (std::size_t e = 0; e < 3; ++e)
            for (const auto d : h1.elementDofs.dofs(e)) accepted.insert(d);
        for (std::size_t d = 0; d < values.size(); ++d)
            if (!accepted.count(d)) {
                EXPECT_EQ(values[d], 0.0) << "p=" << p << " dof " << d;
            }
        // Exact on the accepted elements (affine, f linear): 1e-12.
        const fun::FEFun<fe::Basis<2, 0, 1>> back(h1, out, *g.topology);
        for (std::size_t e = 0; e < 3; ++e) {
            const auto element = g.topology->element(e);
            const auto geometry = g.geometry->element(element);
            const auto pts = shape_test::randomInteriorPoints(element.type(), 6, 9);
            const auto v = back.evaluate(geometry, pts);
            const auto x = physical(geometry, pts);
            for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(v(i, 0), f(x.data() + 3 * i), 1e-12) << "p=" << p;
        }
    }
}

TEST(InterpolateConditionally, PerElementConstantsFillOnlyTheVertexDofs) {
    // A constant value with zero gradient: every edge and face moment is zero.
    const grid::SurfaceGrid g(flatPatch(), 0);
    const PerElement perElement;
    const fun::Wrapper<PerElement> value(perElement);
    const fun::Constant<Traits, std::array<double, 3>, 1> zero({0.0, 0.0, 0.0});
    for (std::uint64_t p = 1; p <= 3; ++p) {
        const H1 h1(p, *g.topology, 0);
        for (const std::size_t chosen : {std::size_t{0}, std::size_t{1}}) {
            std::vector<double> values(h1.numDofs, 9.0);
            sparse::ParVec<double> out(0, linalg::vectorView(values));
            h1.interpolateConditionally(g, value, zero, out,
                                        [chosen](const topo::Entity<2>& e) { return e.index() == chosen; });
            const auto run = h1.elementDofs.dofs(chosen);
            const std::size_t corners = g.topology->element(chosen).count;
            for (std::size_t k = 0; k < run.size(); ++k) {
                if (k < corners) EXPECT_EQ(values[run[k]], 1.0 + double(chosen));
                else EXPECT_LT(std::abs(values[run[k]]), 1e-14) << "p=" << p << " k=" << k;
            }
        }
        // Nothing accepted: all zero.
        std::vector<double> values(h1.numDofs, 9.0);
        sparse::ParVec<double> out(0, linalg::vectorView(values));
        h1.interpolateConditionally(g, value, zero, out, [](const topo::Entity<2>&) { return false; });
        EXPECT_EQ(values, std::vector<double>(h1.numDofs, 0.0));
    }
}

TEST(InterpolateNodal, EdgeNodesLandOnTheirGlobalDofs) {
    // Order 3: two nodes per edge. The element whose local edge runs against
    // the grid's edge has that edge's run reversed; every DOF must then hold f
    // at its own node.
    const grid::SurfaceGrid g(flatPatch(), 0);
    const Linear linear;
    const fun::Wrapper<Linear> value(linear, points);
    const Lagrange space(3, *g.topology, 0);
    std::vector<double> values(space.numDofs, 0.0);
    sparse::ParVec<double> out(0, linalg::vectorView(values));
    space.interpolate(g, value, out);
    bool someReversed = false;
    for (const auto& element : g.topology->elements()) {
        const auto geometry = g.geometry->element(element);
        const auto run = space.elementDofs.dofs(element.index());
        const std::size_t nv = element.count;
        const auto& nodes = space.interpolator->pointsOf(element.type()).valuePoints;
        const auto x = physical(geometry, nodes);
        const auto flags = space.orientation.flags[element.index()];
        for (std::size_t k = 0; k < nodes.size() / 2; ++k) {
            std::size_t position = k;
            if (k >= nv && k < nv + 2 * nv) {
                const std::size_t edge = (k - nv) / 2, j = (k - nv) % 2;
                if (flags.test(edge)) {
                    position = nv + 2 * edge + (1 - j);
                    someReversed = true;
                }
            }
            EXPECT_NEAR(values[run[position]], f(x.data() + 3 * k), 1e-13) << "element " << element.index() << " node " << k;
        }
    }
    EXPECT_TRUE(someReversed);
}

TEST(InterpolateNodal, GeometryOfTheCurvedSphere) {
    // The three-component order-2 Lagrange space of the geometry: every node's
    // coordinates (the nodal basis reproduces the element map at its nodes).
    const Coordinates coordinates;
    const fun::Wrapper<Coordinates, Traits, 3> x(coordinates, points);
    for (const bool flip : {false, true}) {
        const auto g = caseGrid("sphere-tria6-coarse.mesh", flip);
        const Lagrange3 space(2, *g.topology, 0);
        std::vector<double> values(space.numDofs, 0.0);
        sparse::ParVec<double> out(0, linalg::vectorView(values));
        space.interpolate(g, x, out);
        for (const auto& element : g.topology->elements()) {
            const auto geometry = g.geometry->element(element);
            const auto run = space.elementDofs.dofs(element.index());
            ASSERT_EQ(run.size(), 18u);
            for (std::size_t k = 0; k < 6; ++k)
                for (std::size_t d = 0; d < 3; ++d)
                    EXPECT_NEAR(values[run[3 * k + d]], geometry.nodes[k][d], 1e-14) << flip;
        }
    }
}

TEST(InterpolateNodal, SizeAndPairingAreCheckedBeforeAnyEvaluation) {
    const grid::SurfaceGrid g(flatPatch(), 0);
    std::atomic<int> calls{0};
    const auto three = [&](const grid::ElementGeometry&, linalg::MatrixView<double>) { ++calls; };
    const fun::Wrapper<decltype(three), Traits, 3> vectorValued(three);
    const fun::Wrapper<decltype(three), Traits, 1> scalarValued(three);
    const Lagrange scalar(1, *g.topology, 0); // no edge DOFs: the pairing is refused all the same
    const Lagrange3 vector(1, *g.topology, 0);
    std::vector<double> s(scalar.numDofs), v(vector.numDofs), wrong(5);
    sparse::ParVec<double> outS(0, linalg::vectorView(s)), outV(0, linalg::vectorView(v)),
        outWrong(0, linalg::vectorView(wrong));
    test::expectThrowWith<std::runtime_error>([&] { scalar.interpolate(g, vectorValued, outS); },
                                              "You should most likely not call this routine");
    test::expectThrowWith<std::runtime_error>([&] { vector.interpolate(g, scalarValued, outV); },
                                              "You should most likely not call this routine");
    EXPECT_EQ(calls.load(), 0);
    test::expectThrowWith<std::runtime_error>([&] { scalar.interpolate(g, scalarValued, outWrong); },
                                              "Output ParVec has the wrong size (Scalar)");
    test::expectThrowWith<std::runtime_error>([&] { vector.interpolate(g, vectorValued, outWrong); },
                                              "Output ParVec has the wrong size (Vector dim=3)");
}

TEST(SpaceInterpolation, PoliciesAndWorkerCountsGiveTheSameBits) {
    // Touching elements of different values: a shared DOF takes the value of
    // the last element in element order under every policy and worker count.
    // Uses 16 workers.
    const PolicyGuard guard;
    const grid::SurfaceGrid g(flatPatch(), 0);
    const PerElement perElement;
    const fun::Wrapper<PerElement> value(perElement);
    const fun::Constant<Traits, std::array<double, 3>, 1> gradient({0.5, 0.25, -1.0});
    const H1 h1(3, *g.topology, 0);
    const Lagrange lagrange(3, *g.topology, 0);
    const auto run = [&](int policy, std::size_t workers) {
        thread::executionPolicy = policy;
        thread::setNumThreads(workers);
        std::vector<double> a(h1.numDofs), b(lagrange.numDofs);
        sparse::ParVec<double> outA(0, linalg::vectorView(a)), outB(0, linalg::vectorView(b));
        h1.interpolateConditionally(g, value, gradient, outA, [](const topo::Entity<2>&) { return true; });
        lagrange.interpolate(g, value, outB);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto serial = run(0, 4);
    for (const std::size_t workers : {std::size_t{1}, std::size_t{16}}) {
        const auto parallel = run(2, workers);
        ASSERT_EQ(parallel.size(), serial.size());
        EXPECT_EQ(std::memcmp(parallel.data(), serial.data(), serial.size() * sizeof(double)), 0) << workers;
    }
    thread::executionPolicy = 5;
    std::vector<double> a(h1.numDofs, 9.0);
    sparse::ParVec<double> out(0, linalg::vectorView(a));
    test::expectThrowWith<std::runtime_error>(
        [&] { h1.interpolateConditionally(g, value, gradient, out, [](const topo::Entity<2>&) { return true; }); },
        "No policy recognised");
    EXPECT_EQ(a, std::vector<double>(h1.numDofs, 0.0)); // zeroed before the policy was read
    thread::executionPolicy = 1;
    test::expectThrowWith<std::runtime_error>([&] { lagrange.interpolate(g, value, out); }, "TBB not available");
}

TEST(MakeDofMask, SetsTheDofsOfAcceptedElements) {
    const grid::SurfaceGrid g(flatPatch(), 0);
    const H1 h1(2, *g.topology, 0);
    const auto mask = H1::makeDofMask(h1, *g.topology, [](topo::Entity<2> e) { return e.index() == 2; });
    ASSERT_EQ(mask.size(), h1.numDofs);
    std::vector<bool> expected(h1.numDofs, false);
    for (const auto d : h1.elementDofs.dofs(2)) expected[d] = true;
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(H1::makeDofMask(h1, *g.topology, [](topo::Entity<2>) { return false; }),
              std::vector<bool>(h1.numDofs, false));
    EXPECT_THROW(H1::makeDofMask(h1, *g.topology, std::function<bool(topo::Entity<2>)>()), std::bad_function_call);
}

} // namespace
