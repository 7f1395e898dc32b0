// The electrostatic solver against the analytic fields of spheres: a sphere at
// 1 V, a floating sphere, a sphere in a dielectric shell and a sphere inside a
// neutral floating shell, each with the mesh normals pointing out of the
// conductors and with the same mesh reversed (corner order and dielectric
// orientations turned round). Meshes: tests/data/cases (see the README there).
//
// Tolerances: the charge density is piecewise constant on 320 to 682 curved
// elements; the meshes' own area errors are 1e-4 to 5e-4, and the measured
// errors of the integrals below are a few 1e-4, so 2e-3 (relative) separates
// the physics from discretisation noise with margin. The FMM degree 10 keeps
// its error well below that.
#include "electrostatics/calculator.hpp"
#include "electrostatics/functionals.hpp"
#include "finite_elements/grid_functions.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/sphere_mesh.hpp"
#include "settings/records.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using selvane::Calculator;
using selvane::ProblemRegistry;
using Traits = grid::GridTraits<2, 3>;
using Error = utility::Exception<std::runtime_error>;
using L2Fun = fun::FEFun<fe::Basis<2, 3, 1>>;
using H1Fun = fun::FEFun<fe::Basis<2, 0, 1>>;
constexpr double pi = std::numbers::pi;

class SmallPool : public ::testing::Environment {
public:
    void SetUp() override { thread::setNumThreads(4); }
};
const auto* const pool = ::testing::AddGlobalTestEnvironment(new SmallPool);

grid::GridData caseMesh(const std::string& name, bool reversed) {
    grid::GridData data;
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    readMesh(data, in);
    if (reversed) grid::reverseElementOrientation(data);
    return data;
}

// ----------------------------------------------------------- problem records

struct ProblemBuilder {
    conf::ESProblem p;
    // With reversed normals every orientation changes sign.
    int sign = 1;

    void part(std::size_t id, std::vector<std::size_t> regions) {
        p.domain.parts.push_back({});
        p.domain.parts.back().id = id;
        p.domain.parts.back().name = "part" + std::to_string(id);
        p.domain.parts.back().regionIds = std::move(regions);
    }
    void dielectric(std::size_t partId, double eps, std::vector<std::int64_t> orientations) {
        for (auto& o : orientations) o *= sign;
        p.dielectrics.push_back({});
        p.dielectrics.back().partId = partId;
        p.dielectrics.back().epsR = eps;
        p.dielectrics.back().orientations = std::move(orientations);
    }
    void electrode(std::size_t partId, double voltage) {
        p.electrodes.push_back({});
        p.electrodes.back().partId = partId;
        p.electrodes.back().voltage = voltage;
    }
    void floating(std::size_t partId, double charge) {
        p.floatings.push_back({});
        p.floatings.back().partId = partId;
        p.floatings.back().charge = charge;
    }
};

// One conductor on tag 1 in air: at a voltage or floating with a charge.
conf::ESProblem sphereProblem(bool reversed, bool floating, double value) {
    ProblemBuilder b{{}, reversed ? -1 : 1};
    b.part(1, {1});
    b.part(2, {1});
    b.dielectric(2, 1.0, {-1}); // air outside
    if (floating) b.floating(1, value);
    else b.electrode(1, value);
    return std::move(b.p);
}

// Conductor tag 1 (r = 1) at 1 V, tag 2 (r = 2) either the outer surface of a
// dielectric shell of eps (air outside) or a floating shell of charge 0 (air
// between and outside).
conf::ESProblem concentricProblem(bool reversed, bool floatingShell, double eps) {
    ProblemBuilder b{{}, reversed ? -1 : 1};
    b.part(1, {1});
    b.part(2, {1, 2});
    b.part(3, {2});
    b.electrode(1, 1.0);
    if (floatingShell) {
        b.part(4, {2});
        b.dielectric(2, 1.0, {-1, 1});
        b.dielectric(3, 1.0, {-1});
        b.floating(4, 0.0);
    } else {
        b.dielectric(2, eps, {-1, 1});
        b.dielectric(3, 1.0, {-1});
    }
    return std::move(b.p);
}

// ----------------------------------------------------------------- running

linalg::VectorView<double> column(linalg::MatrixView<double> v) { return {v.data, v.size, v.size, 1}; }

struct Solved {
    ProblemRegistry registry;
    Calculator calc;
    linalg::SolverInfo system, normal, potential;
    linalg::SolverOptions gmres;

    Solved(const conf::ESProblem& problem, const grid::GridData& mesh, std::uint64_t order = 0)
        : registry(problem), calc(mesh, &registry, treeOptions(), order, 2 * order + 3, worldCommunicator) {
        bem::fmm::Settings fmm;
        fmm.degree = 10;
        fmm.leafQuadratureOrder = 4;
        const bem::QuadratureSettings quad;
        calc.prepareBEMOperator(fmm, quad);
        calc.computeRHS();
        gmres.type = linalg::SolverType::GMRES;
        gmres.rtol = 1e-10;
        gmres.atol = 1e-30;
        gmres.maxIter = 300;
        gmres.restart = 100;
        system = calc.solve(gmres, false);
        linalg::SolverOptions cg;
        cg.rtol = 1e-12;
        cg.atol = 1e-30;
        cg.maxIter = 500;
        normal = calc.computeNormalEField(cg);
        potential = calc.computePotential(cg, fmm, quad, false);
        calc.computeTangentialEField();
    }

    static tree::Options treeOptions() {
        tree::Options o;
        o.leafSize = 40;
        return o;
    }

    const grid::SurfaceGrid& grid() const { return calc.treeContext().grid; }

    // The integral of a scalar grid function over each geom.
    template <class F>
    std::map<std::uint64_t, double> integrate(const F& f) {
        const auto& tags = calc.topology().tags;
        std::set<std::uint64_t> geoms(tags.begin(), tags.end());
        selvane::GeomIntegral<F, 1> integral(f, std::vector<std::uint64_t>(geoms.begin(), geoms.end()));
        integral.integrate(grid(), 8);
        std::map<std::uint64_t, double> out;
        for (const std::uint64_t g : geoms) out[g] = integral.valueOf(g)[0];
        return out;
    }
    // The integral over a geom of a function of the charge-density space.
    double integrateL2(linalg::MatrixView<double> coefficients, std::uint64_t geom) {
        sparse::ParVec<double> v(worldCommunicator, column(coefficients));
        return integrate(L2Fun(calc.getSpace(), v, calc.topology())).at(geom);
    }
    // The free charge the fields carry: -eps+ du/dn(+) + eps- du/dn(-), integrated.
    double fieldCharge(std::uint64_t geom) {
        std::vector<double> q(calc.getSpace().numDofs, 0.0);
        const auto out = calc.getNormalEFieldOut();
        const auto in = calc.getNormalEFieldIn();
        const auto eps = registry.interfaceOf(geom);
        for (std::size_t j = 0; j < q.size(); ++j) q[j] = -eps.first * out[j] + eps.second * in[j];
        return integrateL2(linalg::vectorView(q), geom);
    }
    double area(std::uint64_t geom) { return integrate(fun::Constant<Traits, double, 1>(1.0)).at(geom); }
    // Mean of the surface potential over a geom.
    double meanPotential(std::uint64_t geom) {
        sparse::ParVec<double> v(worldCommunicator, column(calc.getPotential()));
        return integrate(H1Fun(calc.h1Space(), v, calc.topology())).at(geom) / area(geom);
    }
};

void expectRelative(double value, double exact, double tolerance, const std::string& what) {
    EXPECT_LT(std::abs(value - exact), tolerance * std::abs(exact)) << what << ": " << value << " vs " << exact;
}

class Normals : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(BothWays, Normals, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reversed" : "Outward"; });

TEST_P(Normals, SphereAtOneVoltCarriesFourPi) {
    const bool reversed = GetParam();
    Solved run(sphereProblem(reversed, false, 1.0), caseMesh("sphere-tria6-coarse.mesh", reversed));
    EXPECT_FALSE(run.calc.usesDoubleLayer());
    EXPECT_GT(run.system.reason, 0);
    const auto sigma = run.calc.getSolution();
    const double charge = run.integrateL2(sigma, 1);
    EXPECT_GT(charge, 0.0);
    expectRelative(charge, 4 * pi, 2e-3, "charge");
    // The field side (air) has du/dn = -sigma along the outward normal, +sigma along the inward one.
    const auto out = run.calc.getNormalEFieldOut();
    const auto in = run.calc.getNormalEFieldIn();
    for (std::size_t j = 0; j < sigma.size; ++j) {
        EXPECT_EQ(reversed ? out[j] : in[j], 0.0);
        EXPECT_EQ(reversed ? in[j] : out[j], reversed ? sigma[j] : -sigma[j]);
    }
    expectRelative(run.fieldCharge(1), 4 * pi, 2e-3, "field charge");
    // A second solve starts from the first solution.
    EXPECT_LE(run.calc.solve(run.gmres, false).iterations, 1u);
    // Electrodes in air: both projections are direct, the potential is the voltage, its gradient zero.
    EXPECT_EQ(run.normal.reason, 20);
    EXPECT_EQ(run.potential.reason, 20);
    EXPECT_NEAR(run.meanPotential(1), 1.0, 1e-12);
    for (const double t : std::vector<double>(run.calc.getTangentialEField().begin(),
                                              run.calc.getTangentialEField().end()))
        EXPECT_LT(std::abs(t), 1e-12);
}

TEST_P(Normals, FloatingSphereWithChargeFourPiIsAtOneVolt) {
    const bool reversed = GetParam();
    Solved run(sphereProblem(reversed, true, 4 * pi), caseMesh("sphere-tria6-coarse.mesh", reversed));
    EXPECT_TRUE(run.calc.usesDoubleLayer());
    EXPECT_GT(run.system.reason, 0);
    EXPECT_EQ(run.calc.getSolution().size + 1, run.calc.getSpace().numDofs + 1);
    expectRelative(run.calc.floatingPotential(0), 1.0, 2e-3, "floating potential");
    expectRelative(run.integrateL2(run.calc.getSolution(), 1), 4 * pi, 2e-3, "charge");
    expectRelative(run.fieldCharge(1), 4 * pi, 2e-3, "field charge");
    // The potential on the conductor is its floating potential.
    EXPECT_NEAR(run.meanPotential(1), run.calc.floatingPotential(0), 1e-12);
}

TEST_P(Normals, FloatingSphereOnAMeshOfUnevenElements) {
    // The octahedral sphere's elements have integration elements that vary by several
    // per cent inside each element, so the order-0 density space (basis phi / J) does
    // not hold the constant 1. The charge functional takes the integrals of the basis
    // functions as they are; measured: potential within 6e-5 (512 and 800 elements);
    // testing against the space's interpolant of 1 instead put 1.8e-3 (800) into it.
    const bool reversed = GetParam();
    grid::SphereMeshOptions options;
    options.reversed = reversed;
    Solved run(sphereProblem(reversed, true, 4 * pi), grid::makeSphereMesh(8, 2, options));
    EXPECT_GT(run.system.reason, 0);
    expectRelative(run.calc.floatingPotential(0), 1.0, 5e-4, "floating potential");
    expectRelative(run.integrateL2(run.calc.getSolution(), 1), 4 * pi, 5e-4, "charge");
}

TEST_P(Normals, CoatedSphereSeparatesFreeAndBoundCharge) {
    // a = 1 at 1 V, shell eps_r = 4 to b = 2: Q = 4 pi / ((1 - 1/2)/4 + 1/2) = 20.106193,
    // potential of the outer surface Q / (4 pi b) = 0.8.
    const bool reversed = GetParam();
    Solved run(concentricProblem(reversed, false, 4.0), caseMesh("coated-tria6-coarse.mesh", reversed));
    EXPECT_TRUE(run.calc.usesDoubleLayer());
    EXPECT_GT(run.system.reason, 0);
    const double Q = 20.106193;
    expectRelative(run.fieldCharge(1), Q, 2e-3, "free charge");
    expectRelative(run.integrateL2(run.calc.getSolution(), 1), Q / 4, 2e-3, "charge density on r = 1");
    expectRelative(run.integrateL2(run.calc.getSolution(), 2), 3 * Q / 4, 2e-3, "charge density on r = 2");
    expectRelative(run.meanPotential(2), 0.8, 2e-3, "potential on r = 2");
    EXPECT_NEAR(run.meanPotential(1), 1.0, 1e-12);
    // On r = 2 the fields of both sides: du/dr = -Q / (4 pi b^2) in air, a quarter of it in the shell.
    const double airSide = -Q / (16 * pi);
    const double areaOuter = run.area(2);
    std::vector<double> out(run.calc.getNormalEFieldOut().begin(), run.calc.getNormalEFieldOut().end());
    std::vector<double> in(run.calc.getNormalEFieldIn().begin(), run.calc.getNormalEFieldIn().end());
    const double plusMean = run.integrateL2(linalg::vectorView(out), 2) / areaOuter;
    const double minusMean = run.integrateL2(linalg::vectorView(in), 2) / areaOuter;
    // Along the outward normal air is the plus side; reversed, the minus side and du/dn changes sign.
    expectRelative(reversed ? minusMean : plusMean, reversed ? -airSide : airSide, 2e-3, "air side");
    expectRelative(reversed ? plusMean : minusMean, reversed ? -airSide / 4 : airSide / 4, 2e-3, "shell side");
}

TEST_P(Normals, NeutralFloatingShellTakesHalfTheVoltage) {
    const bool reversed = GetParam();
    Solved run(concentricProblem(reversed, true, 1.0), caseMesh("coated-tria6-coarse.mesh", reversed));
    EXPECT_GT(run.system.reason, 0);
    expectRelative(run.calc.floatingPotential(0), 0.5, 2e-3, "shell potential");
    expectRelative(run.integrateL2(run.calc.getSolution(), 1), 4 * pi, 2e-3, "inner charge");
    EXPECT_LT(std::abs(run.integrateL2(run.calc.getSolution(), 2)), 2e-3 * 4 * pi) << "the shell stays neutral";
    EXPECT_NEAR(run.meanPotential(2), run.calc.floatingPotential(0), 1e-12);
}

TEST(Calculator, ConductorVerticesKeepTheirVoltageNextToADielectricInterface) {
    // Lower half of a sphere an electrode at 2 V, upper half a dielectric interface
    // (air outside, eps 3 inside): the vertices on the seam belong to both. The
    // elements are numbered in the Morton order of their centres, z bit first, so
    // the dielectric elements come last; the seam still keeps the electrode's voltage.
    grid::GridData mesh = grid::makeSphereMesh(3, 2);
    for (std::size_t e = 0; e < mesh.numElements; ++e) {
        double z = 0.0;
        for (std::size_t k = mesh.elementOffsets[e]; k < mesh.elementOffsets[e] + 3; ++k)
            z += mesh.coordinates[3 * (mesh.incidence[k] - 1) + 2];
        mesh.elementTags[e] = z < 0.0 ? 1 : 2;
    }
    ProblemBuilder b;
    b.part(1, {1});
    b.part(2, {1, 2});
    b.part(3, {2});
    b.dielectric(2, 1.0, {-1, -1});
    b.dielectric(3, 3.0, {1});
    b.electrode(1, 2.0);
    Solved run(b.p, mesh);
    EXPECT_TRUE(run.calc.usesDoubleLayer());
    const auto potential = run.calc.getPotential();
    const auto& h1 = run.calc.h1Space();
    std::size_t seam = 0;
    for (const topo::Entity<2>& element : run.calc.topology().elements()) {
        const auto dofs = h1.elementDofs.dofs(element.index());
        if (run.calc.topology().tags.at(element.index()) == 1) {
            for (std::size_t k = 0; k < element.count; ++k) EXPECT_EQ(potential[dofs[k]], 2.0);
        } else {
            for (std::size_t k = 0; k < element.count; ++k) seam += potential[dofs[k]] == 2.0;
        }
    }
    EXPECT_GT(seam, 0u); // the seam vertices are reached from the dielectric side too
}

// ------------------------------------------------------------ preconditions

TEST(Calculator, StepsBeforeTheirInputsFailWithTheirMessages) {
    const ProblemRegistry registry(sphereProblem(false, false, 1.0));
    Calculator calc(grid::makeSphereMesh(2, 2), &registry, tree::Options{}, 0, 3, worldCommunicator);
    const std::string noOperator = "No BEM operator is available! Forgot to call prepareBEMOperator()? ";
    const std::string noSolution = "Empty solution! Have you called solve()? ";
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getSpace(); }), noOperator);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.computeRHS(); }), noOperator);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.solve({}, false); }), noOperator);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getSolution(); }), noSolution);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.computeNormalEField({}); }), noSolution);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.computePotential({}, {}, {}, false); }), noSolution);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.computeTangentialEField(); }), noSolution);
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getPotential(); }),
              "Empty potential! Have you called computePotential()? ");
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getNormalEFieldOut(); }),
              "Empty normal e-field! Have you called computeNormalEField()? ");
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getNormalEFieldIn(); }),
              "Empty normal e-field! Have you called computeNormalEField()? ");
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.getTangentialEField(); }),
              "Empty tangential e-field! Have you called computeTangentialEField()? ");
    // A solve without its right-hand side is refused instead of reading past it.
    bem::fmm::Settings fmm;
    fmm.degree = 4;
    calc.prepareBEMOperator(fmm, {});
    EXPECT_EQ(kalvo::test::messageOf<Error>([&] { calc.solve({}, false); }),
              "Empty right-hand side! Have you called computeRHS()? ");

    EXPECT_EQ(kalvo::test::messageOf<std::runtime_error>([&] {
                  Calculator(grid::makeSphereMesh(1, 1), &registry, tree::Options{}, 0, 0, worldCommunicator);
              }),
              "0-th order not allowed");
}

TEST(Calculator, RightHandSideHoldsVoltageLoadsThenCharges) {
    // Order 0: the load of element e is V times the integral of its basis function, which is 1.
    ProblemBuilder b;
    b.part(1, {1});
    b.part(2, {2});
    b.part(3, {1, 2});
    b.dielectric(3, 1.0, {-1, -1});
    b.electrode(1, 2.0);
    b.floating(2, 3.0);
    const ProblemRegistry registry(b.p);
    grid::GridData mesh = grid::makeSphereMesh(2, 2, {1.0, {-2.0, 0.0, 0.0}, 1, false});
    grid::appendMesh(mesh, grid::makeSphereMesh(2, 2, {1.0, {2.0, 0.0, 0.0}, 2, false}));
    Calculator calc(mesh, &registry, tree::Options{}, 0, 3, worldCommunicator);
    bem::fmm::Settings fmm;
    fmm.degree = 4;
    calc.prepareBEMOperator(fmm, {});
    EXPECT_TRUE(calc.usesDoubleLayer()); // a floating conductor needs K'
    const double norm = calc.computeRHS();
    // 32 elements at 2 V, 32 at 0, then the charge 3.
    EXPECT_NEAR(norm, std::sqrt(32 * 4.0 + 9.0), 1e-12);
}

TEST(Calculator, OperatorFollowsFloatingConductorsAndInterfaces) {
    // Electrodes in one dielectric: V alone. A geom with both sides dielectric: V and K'.
    const std::vector<std::pair<conf::ESProblem, bool>> cases = [] {
        std::vector<std::pair<conf::ESProblem, bool>> c;
        c.emplace_back(concentricProblem(false, false, 1.0), true); // air shell: an interface of 1 | 1
        ProblemBuilder two;
        two.part(1, {1});
        two.part(2, {2});
        two.part(3, {1, 2});
        two.dielectric(3, 2.0, {-1, -1});
        two.electrode(1, 1.0);
        two.electrode(2, -1.0);
        c.emplace_back(std::move(two.p), false);
        return c;
    }();
    for (const auto& [problem, full] : cases) {
        const ProblemRegistry registry(problem);
        grid::GridData mesh = grid::makeSphereMesh(2, 2, {1.0, {0.0, 0.0, 0.0}, 1, false});
        grid::appendMesh(mesh, grid::makeSphereMesh(2, 2, {2.0, {0.0, 0.0, 0.0}, 2, false}));
        Calculator calc(mesh, &registry, tree::Options{}, 0, 3, worldCommunicator);
        bem::fmm::Settings fmm;
        fmm.degree = 4;
        calc.prepareBEMOperator(fmm, {});
        EXPECT_EQ(calc.usesDoubleLayer(), full);
    }
}

} // namespace
