#include "electrostatics/field_callables.hpp"
#include "electrostatics/functionals.hpp"
#include "foundation/thread_pool.hpp"
#include "settings/loader.hpp"
#include "settings/records.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/execution_policy.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using selvane::GeomIntegral;
using selvane::ProblemRegistry;
using Traits = grid::GridTraits<2, 3>;
using Scalar = fun::Constant<Traits, double, 1>;
using Vector3 = fun::Constant<Traits, std::array<double, 3>, 1>;
using UnitNormal = fun::NormalProduct<Scalar>;
using Error = utility::Exception<std::runtime_error>;

class SmallPool : public ::testing::Environment {
public:
    void SetUp() override { thread::setNumThreads(4); }
};
const auto* const pool = ::testing::AddGlobalTestEnvironment(new SmallPool);

grid::SurfaceGrid surfaceOf(const grid::GridData& data) { return grid::SurfaceGrid(data, worldCommunicator); }

// The unit cube with tags 1 .. 6: bottom, top, y = 0, y = 1, x = 0, x = 1.
grid::GridData taggedCube() {
    grid::GridData cube = grid::test_meshes::cubeMesh();
    for (std::size_t e = 0; e < 6; ++e) cube.elementTags[e] = e + 1;
    return cube;
}

// The unit sphere of order-2 triangles, tag 1 above z = 0 and tag 2 below
// (the octant faces of the underlying octahedron do not cross z = 0).
grid::GridData hemispheres(bool reversed) {
    grid::GridData sphere = grid::test_meshes::sphereMesh(6, 2);
    for (std::size_t e = 0; e < sphere.numElements; ++e) {
        double z = 0.0;
        for (std::size_t k = sphere.elementOffsets[e]; k < sphere.elementOffsets[e] + 3; ++k) {
            const std::size_t node = sphere.incidence[k] - 1; // node IDs are 1, 2, ...
            z += sphere.coordinates[3 * node + 2];
        }
        sphere.elementTags[e] = z > 0 ? 1 : 2;
    }
    return reversed ? grid::test_meshes::flipped(sphere) : sphere;
}

// A callable of the physical points (and normals) as a grid function.
template <std::size_t C, class F>
struct Analytic {
    F f;
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < view.numPoints; ++i) {
            const double* x = view.points() + 3 * i;
            const double* n = view.normals() + 3 * i;
            std::array<double, C> v = f(x, n);
            for (std::size_t j = 0; j < C; ++j) out(j, i) = v[j];
        }
    }
};
template <std::size_t C, class F>
Analytic<C, F> analytic(F f) {
    return {f};
}
constexpr fun::NeedFlags pointsAndNormals{true, true, false, false};

// ---------------------------------------------------------------- GeomIntegral

TEST(GeomIntegral, IntegratesPerGeomExactlyForPolynomials) {
    const grid::SurfaceGrid cube = surfaceOf(taggedCube());
    const Scalar one(1.0);
    const auto heightFn = analytic<1>([](const double* x, const double*) { return std::array<double, 1>{x[2]}; });
    const fun::Wrapper<decltype(heightFn), Traits, 1> height(heightFn, pointsAndNormals);

    GeomIntegral<Scalar, 1> area(one, {1, 2, 3, 4, 5, 6});
    GeomIntegral<decltype(height), 1> potential(height, {1, 2, 3, 4, 5, 6});
    area.integrate(cube, 5);
    potential.integrate(cube, 2);
    // Unit squares; z integrates to 0 on the bottom, 1 on the top, 1/2 on the sides (linear: exact).
    const std::vector<double> expected{0.0, 1.0, 0.5, 0.5, 0.5, 0.5};
    for (std::uint64_t g = 1; g <= 6; ++g) {
        EXPECT_NEAR(area.valueOf(g)[0], 1.0, 1e-15) << g;
        EXPECT_NEAR(potential.valueOf(g)[0], expected[g - 1], 1e-15) << g;
    }
    // The average voltage of a part of the four sides and the top.
    EXPECT_NEAR(selvane::averageVoltage(potential, area, {2, 3, 4, 5, 6}), 3.0 / 5.0, 1e-15);

    // A second integration adds to the results.
    area.integrate(cube, 1);
    EXPECT_NEAR(area.valueOf(4)[0], 2.0, 1e-15);

    // Three components: the unit normal over each face is that face's normal.
    const UnitNormal normal(one);
    GeomIntegral<UnitNormal, 3> flux(normal, {1, 2, 3, 4, 5, 6});
    flux.integrate(cube, 1);
    const double signs[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (std::uint64_t g = 1; g <= 6; ++g) {
        const auto v = flux.valueOf(g);
        ASSERT_EQ(v.size, 3u);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(v[j], signs[g - 1][j], 1e-15) << g << "/" << j;
    }
}

TEST(GeomIntegral, Refusals) {
    const grid::SurfaceGrid cube = surfaceOf(taggedCube());
    const Scalar one(1.0);
    GeomIntegral<Scalar, 1> all(one, {1, 2, 3, 4, 5, 6});
    test::expectThrowWith<std::runtime_error>([&] { all.integrate(cube, 0); }, "0-th order not allowed");
    test::expectThrowWith<std::runtime_error>([&] { all.valueOf(7); }, "Failed to find geom ID: 7");

    GeomIntegral<Scalar, 1> some(one, {1, 2, 4, 5, 6}); // tag 3 is missing
    test::expectThrowWith<std::runtime_error>([&] { some.integrate(cube, 3); }, "Failed to find geom ID: 3");

    test::expectThrowWith<std::runtime_error>([&] { GeomIntegral<Scalar, 1>(one, {2, 1}); },
                                              "Geom IDs have to be sorted ascending and distinct");
    test::expectThrowWith<std::runtime_error>([&] { GeomIntegral<Scalar, 1>(one, {1, 1}); },
                                              "Geom IDs have to be sorted ascending and distinct");
}

// ---------------------------------------------------------------- extrema

TEST(FieldExtrema, RangeAtTheNodesAndNormAtTheCentres) {
    const grid::SurfaceGrid sphere = surfaceOf(hemispheres(false));
    const Scalar one(1.0);
    EXPECT_EQ(selvane::fieldRange(one, sphere, worldCommunicator), (std::pair<double, double>{1.0, 1.0}));

    // z at the corner nodes: the poles are nodes.
    const auto zFn = analytic<1>([](const double* x, const double*) { return std::array<double, 1>{x[2]}; });
    const fun::Wrapper<decltype(zFn), Traits, 1> z(zFn, pointsAndNormals);
    const auto [low, high] = selvane::fieldRange(z, sphere, worldCommunicator);
    EXPECT_NEAR(low, -1.0, 1e-15);
    EXPECT_NEAR(high, 1.0, 1e-15);

    const Vector3 v({3.0, 4.0, 0.0});
    EXPECT_EQ(selvane::fieldMaxNorm(v, sphere, worldCommunicator), (std::pair<double, double>{5.0, 5.0}));

    // |x| at the element barycentres, against the mapped barycentres.
    const auto xFn = analytic<3>([](const double* x, const double*) { return std::array<double, 3>{x[0], x[1], x[2]}; });
    const fun::Wrapper<decltype(xFn), Traits, 3> position(xFn, pointsAndNormals);
    double nearest = 2.0, farthest = 0.0;
    for (const topo::Entity<2>& element : sphere.topology->elements()) {
        const std::vector<double> centre{2.0 / 3.0, 1.0 / 3.0};
        std::array<double, 3> x{};
        grid::mapPoints(sphere.geometry->element(element), centre, {x.data(), 3, 3, 1});
        const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        nearest = std::min(nearest, r);
        farthest = std::max(farthest, r);
    }
    const auto [low3, high3] = selvane::fieldMaxNorm(position, sphere, worldCommunicator);
    EXPECT_NEAR(low3, nearest, 1e-15);
    EXPECT_NEAR(high3, farthest, 1e-15);
    EXPECT_LT(low3, high3);

    // Without elements the extrema keep their initial values.
    grid::SurfaceGrid empty;
    const std::vector<std::size_t> none, offsets{0};
    empty.topology = std::make_unique<topo::Grid<2>>(0, none, offsets, none);
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(selvane::fieldRange(one, empty, worldCommunicator), (std::pair<double, double>{big, -big}));
    EXPECT_EQ(selvane::fieldMaxNorm(v, empty, worldCommunicator), (std::pair<double, double>{big, -big}));
}

// ---------------------------------------------------------------- callables

ProblemRegistry sphereRegistry(std::int64_t airOrientation) {
    conf::ESProblem p;
    p.domain.parts.push_back({});
    p.domain.parts.back().name = "air";
    p.domain.parts.back().id = 1;
    p.domain.parts.back().regionIds = {1, 2};
    p.domain.parts.push_back({});
    p.domain.parts.back().name = "upper";
    p.domain.parts.back().id = 10;
    p.domain.parts.back().regionIds = {1};
    p.domain.parts.push_back({});
    p.domain.parts.back().name = "lower";
    p.domain.parts.back().id = 11;
    p.domain.parts.back().regionIds = {2};
    p.dielectrics.push_back({});
    p.dielectrics.back().partId = 1;
    p.dielectrics.back().epsR = 1.0;
    p.dielectrics.back().orientations = {airOrientation, airOrientation};
    for (const std::size_t part : {10, 11}) {
        p.electrodes.push_back({});
        p.electrodes.back().partId = part;
        p.electrodes.back().voltage = 1.0;
    }
    return ProblemRegistry(p);
}

TEST(RegionTag, SampledOnCellsGivesTheTagOfEveryElement) {
    grid::GridData cube = taggedCube();
    cube.elementTags[5] = 12;
    const grid::SurfaceGrid grid = surfaceOf(cube);
    const selvane::RegionTag tag{grid.topology.get()};
    const fun::Wrapper<selvane::RegionTag, Traits, 1> region(tag);
    std::vector<double> values(6, -1.0);
    sparse::ParVec<double> out(0, linalg::vectorView(values));
    fun::sampleOnCells(sparse::Partition(0, 6), region, grid, out);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 12}));
}

TEST(SideFieldAndForceDensity, UnregisteredRegionsGiveZerosAndEqualSidesNoForce) {
    const grid::SurfaceGrid cube = surfaceOf(taggedCube()); // tags 1 .. 6; the registry knows 1 and 2
    const ProblemRegistry registry = sphereRegistry(-1);   // eps+ = 1 on tags 1 and 2
    const Scalar g(2.5);
    const selvane::SideField<Scalar> side{&g, &g, cube.topology.get(), &registry};
    const auto outFn = side.out();
    const auto inFn = side.in();
    const fun::Wrapper<decltype(outFn), Traits, 1> out(outFn);
    const fun::Wrapper<decltype(inFn), Traits, 1> in(inFn);
    const std::vector<double> centre{0.5, 0.5};
    const auto element = [&](std::size_t e) { return cube.geometry->element(cube.topology->element(e)); };
    EXPECT_EQ(out.evaluate(element(0), centre)(0, 0), -2.5); // eps+ = 1
    const double minusSide = in.evaluate(element(0), centre)(0, 0); // eps- = 0: -0 * 2.5
    EXPECT_EQ(minusSide, 0.0);
    EXPECT_TRUE(std::signbit(minusSide));
    const double unknown = out.evaluate(element(3), centre)(0, 0); // tag 4 is not registered
    EXPECT_EQ(unknown, 0.0);
    EXPECT_TRUE(std::signbit(unknown));

    // Equal fields and permittivities on both sides: no force.
    conf::ESProblem both;
    both.domain.parts.push_back({});
    both.domain.parts.back().id = 1;
    both.domain.parts.back().regionIds = {1};
    both.dielectrics.push_back({});
    both.dielectrics.back().partId = 1;
    both.dielectrics.back().epsR = 3.0;
    both.dielectrics.back().orientations = {0};
    const ProblemRegistry twoSided(both);
    const Vector3 e({0.3, -1.2, 2.0});
    const Scalar one(1.0);
    using Force = selvane::ForceDensity<Vector3, UnitNormal>;
    const Force equal{&e, &e, cube.topology.get(), &twoSided, UnitNormal(one)};
    const fun::Wrapper<Force, Traits, 3> force(equal);
    for (std::size_t k = 0; k < 6; ++k) {
        const fun::PointValues f = force.evaluate(element(k), centre);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(f(0, j), 0.0) << k; // tag 1 balanced, others unknown
    }
}

// The conductor sphere of radius 1 at 1 V: E = 1 along the outward normal just
// outside, 0 inside; charge density 1; force density e0 sigma^2 / 2 = e0 / 2 along
// the outward normal. The same answers must come with the normals pointing out
// (the air on the plus side) and in (the air on the minus side).
//
// The surface fields are given along the mesh's own outward normal n_out
// (sign(x . n) n), so that the pointwise answers are exact; the totals differ
// from 4 pi and e0 pi / 2 only by the area and the equator of the curved
// order-2 mesh, which are within 1e-4 of the sphere's (hence 1e-3).
//
// The normal derivative of the potential on one side, n the mesh normal:
// -(n . n_out) outside, 0 inside.
struct SphereNormalDerivative {
    bool outside;
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < view.numPoints; ++i) {
            const double* x = view.points() + 3 * i;
            const double* n = view.normals() + 3 * i;
            const double outward = x[0] * n[0] + x[1] * n[1] + x[2] * n[2] > 0 ? 1.0 : -1.0;
            out(0, i) = outside ? -outward : 0.0;
        }
    }
};
// The E-field on one side: n_out outside, 0 inside.
struct SphereField {
    bool outside;
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < view.numPoints; ++i) {
            const double* x = view.points() + 3 * i;
            const double* n = view.normals() + 3 * i;
            const double outward = x[0] * n[0] + x[1] * n[1] + x[2] * n[2] > 0 ? 1.0 : -1.0;
            for (std::size_t j = 0; j < 3; ++j) out(j, i) = outside ? outward * n[j] : 0.0;
        }
    }
};

class ConductorSphere : public ::testing::TestWithParam<bool> {};

TEST_P(ConductorSphere, ChargeDensityAndForceDensityFollowThePhysicsWhicheverWayTheNormalsPoint) {
    const bool reversed = GetParam();
    const grid::SurfaceGrid sphere = surfaceOf(hemispheres(reversed));
    const ProblemRegistry registry = sphereRegistry(reversed ? 1 : -1);
    const double outward = reversed ? -1.0 : 1.0; // the mesh normal times this points out of the sphere

    // The plus side is the outside for outward normals, the inside otherwise.
    using Side = fun::Wrapper<SphereNormalDerivative, Traits, 1>;
    const SphereNormalDerivative plusNormalFn{!reversed}, minusNormalFn{reversed};
    const Side plusNormal(plusNormalFn, pointsAndNormals), minusNormal(minusNormalFn, pointsAndNormals);
    using SideE = fun::Wrapper<SphereField, Traits, 3>;
    const SphereField plusFieldFn{!reversed}, minusFieldFn{reversed};
    const SideE eOut(plusFieldFn, pointsAndNormals), eIn(minusFieldFn, pointsAndNormals);

    const selvane::SideField<Side> sides{&plusNormal, &minusNormal, sphere.topology.get(), &registry};
    const auto outFn = sides.out();
    const auto inFn = sides.in();
    using Charge = fun::Wrapper<decltype(outFn), Traits, 1>;
    const Charge chargeOut(outFn), chargeIn(inFn);
    const Scalar one(1.0);
    using Force = selvane::ForceDensity<SideE, UnitNormal>;
    const Force forceFn{&eOut, &eIn, sphere.topology.get(), &registry, UnitNormal(one)};
    const fun::Wrapper<Force, Traits, 3> force(forceFn);
    const UnitNormal normal(one);

    // Pointwise, at every element centre: sigma = out - in = 1 and force = e0 sigma^2 / 2 outward.
    const double e0 = selvane::vacuumPermittivity;
    for (const topo::Entity<2>& element : sphere.topology->elements()) {
        const grid::ElementGeometry g = sphere.geometry->element(element);
        const std::vector<double> c{1.0 / 3.0, 1.0 / 3.0};
        const double sigma = chargeOut.evaluate(g, c)(0, 0) - chargeIn.evaluate(g, c)(0, 0);
        EXPECT_EQ(sigma, 1.0) << element.index();
        const fun::PointValues f = force.evaluate(g, c);
        const fun::PointValues n = normal.evaluate(g, c);
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(f(0, j), e0 / 2 * outward * n(0, j), 1e-15 * e0) << element.index();
    }

    // Integrals per geom and per part.
    GeomIntegral<Charge, 1> qOut(chargeOut, {1, 2}), qIn(chargeIn, {1, 2});
    GeomIntegral<fun::Wrapper<Force, Traits, 3>, 3> forces(force, {1, 2});
    GeomIntegral<Scalar, 1> area(one, {1, 2});
    qOut.integrate(sphere, 5);
    qIn.integrate(sphere, 5);
    forces.integrate(sphere, 5);
    area.integrate(sphere, 5);
    const double pi = std::numbers::pi;
    for (const std::uint64_t g : {1, 2}) // sigma = 1: the charge is the area
        EXPECT_NEAR(selvane::totalCharge(qOut, qIn, {g}), area.valueOf(g)[0], 1e-14) << g;
    EXPECT_NEAR(selvane::totalCharge(qOut, qIn, {1}), 2 * pi, 1e-3 * 2 * pi);
    EXPECT_NEAR(selvane::totalCharge(qOut, qIn, {2}), 2 * pi, 1e-3 * 2 * pi);
    EXPECT_NEAR(selvane::totalCharge(qOut, qIn, {1, 2}), 4 * pi, 1e-3 * 4 * pi);

    // Each hemisphere is pushed away from the other: e0 / 2 times its projected area pi.
    const std::array<double, 3> upper = selvane::partForce(registry, forces, {1}, 10, true);
    const std::array<double, 3> lower = selvane::partForce(registry, forces, {2}, 11, true);
    EXPECT_NEAR(upper[2], e0 * pi / 2, 1e-3 * e0 * pi / 2);
    EXPECT_NEAR(lower[2], -e0 * pi / 2, 1e-3 * e0 * pi / 2);
    for (std::size_t j = 0; j < 2; ++j) { // symmetric mesh: no sideways force
        EXPECT_NEAR(upper[j], 0.0, 1e-14 * e0);
        EXPECT_NEAR(lower[j], 0.0, 1e-14 * e0);
    }
    // The air takes the reaction on both hemispheres: in sum nothing.
    const std::array<double, 3> air = selvane::partForce(registry, forces, {1, 2}, 1, false);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(air[j], 0.0, 1e-14 * e0);
}

INSTANTIATE_TEST_SUITE_P(Normals, ConductorSphere, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

// ---------------------------------------------------------------- force signs

TEST(ForceSign, ConductorsTakeTheirForceAsItIsAndDielectricsBySide) {
    conf::ESProblem coated;
    conf::loadSettings(std::string(KALVO_TEST_DATA_DIR) + "/problem/coated_sphere.yaml", coated);
    const ProblemRegistry registry(coated);
    // Tag 1: conductor (part 1, minus side) under the shell (part 2, plus side);
    // tag 2: shell on the minus side, air (part 3) on the plus side.
    EXPECT_TRUE(selvane::isConductorPart(coated, 1));
    EXPECT_FALSE(selvane::isConductorPart(coated, 2));
    EXPECT_EQ(selvane::forceSign(registry, 1, 1, true), 1.0);
    EXPECT_EQ(selvane::forceSign(registry, 1, 2, false), -1.0); // a dielectric on a conductor
    EXPECT_EQ(selvane::forceSign(registry, 2, 2, false), 1.0);  // minus side
    EXPECT_EQ(selvane::forceSign(registry, 2, 3, false), -1.0); // plus side

    // A conductor on the plus side of its geom (normals into it) keeps its force.
    const ProblemRegistry inward = sphereRegistry(1);
    EXPECT_EQ(inward.orientationOf(1, 10), -1);
    EXPECT_EQ(selvane::forceSign(inward, 1, 10, true), 1.0);
    EXPECT_EQ(selvane::forceSign(inward, 1, 1, false), -1.0);

    test::expectThrowWith<Error>([&] { selvane::forceSign(registry, 2, 1, true); },
                                 "Combination p=1 and g=2 is not available");
    const Scalar one(1.0);
    GeomIntegral<Scalar, 3> none(one, {1});
    test::expectThrowWith<std::runtime_error>([&] { selvane::partForce(registry, none, {1, 2}, 2, false); },
                                              "Failed to find geom ID: 2");
}

} // namespace

namespace {

// The field types the solver composes: normal fields in the charge-density
// space, the tangential field in the HCurl space,
//   "Eout" = -1 * (normal field out * n + tangential field), "Ein" likewise.
using L2 = fe::FESpace<fe::Basis<2, 3, 1>>;
using HCurl = fe::FESpace<fe::Basis<2, 1, 1>>;
using NormalFn = fun::FEFun<fe::Basis<2, 3, 1>>;
using TangentialFn = fun::FEFun<fe::Basis<2, 1, 1>>;
using SideSum = fun::Sum<fun::NormalProduct<NormalFn>, TangentialFn>;
using SideE = fun::Product<Scalar, SideSum>;

// The unit cube as a conductor at potential 1 whose outside field is 1 along the
// outward normal (E = n_out, d phi / d n_out = -1), with air outside. On flat faces
// the L2 space holds constants exactly, so every check is exact to rounding.
class ConductorCube : public ::testing::TestWithParam<bool> {};

TEST_P(ConductorCube, ComposedSolverFieldsGiveChargeAndForceWhicheverWayTheNormalsPoint) {
    const bool reversed = GetParam();
    const double outward = reversed ? -1.0 : 1.0;
    grid::GridData data = taggedCube();
    if (reversed) data = grid::test_meshes::flipped(data);
    const grid::SurfaceGrid cube = surfaceOf(data);

    conf::ESProblem p;
    for (const std::size_t id : {1, 2}) {
        p.domain.parts.push_back({});
        p.domain.parts.back().id = id;
        p.domain.parts.back().regionIds = {1, 2, 3, 4, 5, 6};
    }
    p.dielectrics.push_back({});
    p.dielectrics.back().partId = 1;
    p.dielectrics.back().epsR = 1.0;
    p.dielectrics.back().orientations.assign(6, reversed ? 1 : -1);
    p.electrodes.push_back({});
    p.electrodes.back().partId = 2;
    p.electrodes.back().voltage = 1.0;
    const ProblemRegistry registry(p);

    // d phi / d n with n the mesh normal: -(n . n_out) = -outward on the outside, 0 inside.
    const L2 l2(0, *cube.topology, worldCommunicator);
    const HCurl hcurl(1, *cube.topology, worldCommunicator);
    const Scalar outsideValue(-outward), zero(0.0);
    std::vector<double> plusValues(l2.numDofs), minusValues(l2.numDofs), tangential(hcurl.numDofs, 0.0);
    sparse::ParVec<double> plus(0, linalg::vectorView(plusValues)), minus(0, linalg::vectorView(minusValues)),
        grad(0, linalg::vectorView(tangential));
    l2.interpolate(cube, reversed ? zero : outsideValue, zero, plus);
    l2.interpolate(cube, reversed ? outsideValue : zero, zero, minus);

    const NormalFn plusNormal(l2, plus, *cube.topology), minusNormal(l2, minus, *cube.topology);
    const TangentialFn tangentialField(hcurl, grad, *cube.topology);
    const fun::NormalProduct<NormalFn> plusVector(plusNormal), minusVector(minusNormal);
    const SideSum plusSum(plusVector, tangentialField), minusSum(minusVector, tangentialField);
    const Scalar minusOne(-1.0), one(1.0);
    const SideE eOut(minusOne, plusSum), eIn(minusOne, minusSum);
    const UnitNormal normal(one);

    const selvane::SideField<NormalFn> sides{&plusNormal, &minusNormal, cube.topology.get(), &registry};
    const auto outFn = sides.out();
    const auto inFn = sides.in();
    using Charge = fun::Wrapper<decltype(outFn), Traits, 1>;
    const Charge chargeOut(outFn), chargeIn(inFn);
    using Force = selvane::ForceDensity<SideE, UnitNormal>;
    const Force forceFn{&eOut, &eIn, cube.topology.get(), &registry, UnitNormal(one)};
    const fun::Wrapper<Force, Traits, 3> force(forceFn);

    const double e0 = selvane::vacuumPermittivity;
    const std::vector<double> points{0.5, 0.5, 0.1, 0.8, 0.9, 0.3};
    for (const topo::Entity<2>& element : cube.topology->elements()) {
        const grid::ElementGeometry g = cube.geometry->element(element);
        const fun::PointValues n = normal.evaluate(g, points);
        const fun::PointValues outer = (reversed ? eIn : eOut).evaluate(g, points);
        const fun::PointValues inner = (reversed ? eOut : eIn).evaluate(g, points);
        const fun::PointValues f = force.evaluate(g, points);
        for (std::size_t i = 0; i < 3; ++i) {
            const double sigma = chargeOut.evaluate(g, points)(i, 0) - chargeIn.evaluate(g, points)(i, 0);
            EXPECT_NEAR(sigma, 1.0, 1e-14) << element.index();
            for (std::size_t j = 0; j < 3; ++j) {
                EXPECT_NEAR(outer(i, j), outward * n(i, j), 1e-14);
                EXPECT_EQ(inner(i, j), 0.0);
                EXPECT_NEAR(f(i, j), e0 / 2 * outward * n(i, j), 1e-14 * e0);
            }
        }
    }

    GeomIntegral<Charge, 1> qOut(chargeOut, {1, 2, 3, 4, 5, 6}), qIn(chargeIn, {1, 2, 3, 4, 5, 6});
    GeomIntegral<fun::Wrapper<Force, Traits, 3>, 3> forces(force, {1, 2, 3, 4, 5, 6});
    qOut.integrate(cube, 3);
    qIn.integrate(cube, 3);
    forces.integrate(cube, 3);
    EXPECT_NEAR(selvane::totalCharge(qOut, qIn, {1, 2, 3, 4, 5, 6}), 6.0, 1e-13);
    // The top face is pulled up, the bottom down; the whole cube feels nothing.
    const auto top = selvane::partForce(registry, forces, {2}, 2, true);
    const auto bottom = selvane::partForce(registry, forces, {1}, 2, true);
    const auto all = selvane::partForce(registry, forces, {1, 2, 3, 4, 5, 6}, 2, true);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(top[j], j == 2 ? e0 / 2 : 0.0, 1e-14 * e0);
        EXPECT_NEAR(bottom[j], j == 2 ? -e0 / 2 : 0.0, 1e-14 * e0);
        EXPECT_NEAR(all[j], 0.0, 1e-14 * e0);
    }
}

INSTANTIATE_TEST_SUITE_P(Normals, ConductorCube, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

// ---------------------------------------------------------------- worker count

// The report's integrals, extrema and cell samples run on the pool in chunks
// of elements and are combined in element order: 1 and 16 workers give the
// same bits. This test needs 16 workers.
TEST(PostProcessing, ResultsDoNotDependOnTheWorkerCount) {
    const grid::SurfaceGrid sphere = surfaceOf(hemispheres(false));
    const auto fFn = analytic<1>([](const double* x, const double*) {
        return std::array<double, 1>{std::exp(x[0]) * std::sin(3.0 * x[1]) + x[2] / 3.0};
    });
    const fun::Wrapper<decltype(fFn), Traits, 1> f(fFn, pointsAndNormals);
    const auto gFn = analytic<3>([](const double* x, const double* n) {
        return std::array<double, 3>{x[1] * n[2] + 0.1, std::cos(x[0]) - n[1], x[0] * x[2] / 7.0};
    });
    const fun::Wrapper<decltype(gFn), Traits, 3> g(gFn, pointsAndNormals);

    struct Results {
        std::vector<double> scalar, vector, cells;
        std::pair<double, double> range, norms;
    };
    std::vector<Results> runs;
    for (const std::size_t threads : {1, 16}) {
        const kalvo::test::ScopedWorkerCount workers(threads);
        Results r;
        GeomIntegral<decltype(f), 1> scalar(f, {1, 2});
        GeomIntegral<decltype(g), 3> vector(g, {1, 2});
        scalar.integrate(sphere, 5);
        vector.integrate(sphere, 5);
        r.scalar = scalar.results;
        r.vector = vector.results;
        r.range = selvane::fieldRange(f, sphere, worldCommunicator);
        r.norms = selvane::fieldMaxNorm(g, sphere, worldCommunicator);
        const std::size_t n = sphere.topology->numElements();
        r.cells.assign(3 * n, 0.0);
        sparse::ParVec<double> out(worldCommunicator, linalg::vectorView(r.cells));
        fun::sampleOnCells(sparse::Partition(worldCommunicator, n), g, sphere, out);
        runs.push_back(std::move(r));
    }
    EXPECT_EQ(runs[0].scalar, runs[1].scalar);
    EXPECT_EQ(runs[0].vector, runs[1].vector);
    EXPECT_EQ(runs[0].cells, runs[1].cells);
    EXPECT_EQ(runs[0].range, runs[1].range);
    EXPECT_EQ(runs[0].norms, runs[1].norms);
}

} // namespace
