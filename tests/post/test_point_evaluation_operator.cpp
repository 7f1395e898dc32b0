#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "finite_elements/geometry.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/mesh_reader.hpp"
#include "post/point_cloud.hpp"
#include "post/point_evaluation_context.hpp"
#include "post/point_evaluation_operator.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

namespace {

using kalvo::bem::EvalQuadratureSettings;
using kalvo::bem::fmm::PointEvaluationContext;
using kalvo::bem::fmm::PointEvaluationOperator;
using kalvo::bem::fmm::Settings;
using kalvo::grid::GridData;
using Vector = kalvo::sparse::ParVec<double>;

GridData readCase(const char* name) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    GridData mesh;
    kalvo::grid::readMesh(mesh, in);
    return mesh;
}

// n points in random directions with radii uniform in [r0, r1].
std::vector<double> shellPoints(std::size_t n, double r0, double r1, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> r(r0, r1);
    std::vector<double> xyz;
    for (std::size_t i = 0; i < n; ++i) {
        double d[3] = {g(rng), g(rng), g(rng)};
        const double s = r(rng) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double v : d) xyz.push_back(v * s);
    }
    return xyz;
}

kalvo::tree::Options leafOptions(std::size_t leafSize) {
    kalvo::tree::Options o;
    o.leafSize = leafSize;
    return o;
}

// The outputs of one apply, in the input order of the points.
struct Result {
    std::vector<double> potential; // one per point
    std::vector<double> field;     // three per point
};

// Densities of the two channels: per element DOF run, value(element, k).
template <class F>
std::vector<double> density(const kalvo::bem::fmm::DensitySpace& space, const kalvo::grid::SurfaceGrid& grid, F value) {
    std::vector<double> x(space.numDofs, 0.0);
    for (std::size_t e = 0; e < grid.topology->numElements(); ++e) {
        const auto dofs = space.elementDofs.dofs(e);
        for (std::size_t k = 0; k < dofs.size(); ++k) x[dofs[k]] = value(e, k);
    }
    return x;
}

struct Evaluation {
    Evaluation(const GridData& points, const GridData& surface, std::size_t leafSize, std::array<std::uint64_t, 2> orders,
               std::uint64_t degree, std::uint64_t leafOrder = 8, std::uint64_t evalOrder = 5)
        : context(points, surface, leafOptions(leafSize), 0, kalvo::worldCommunicator) {
        Settings s;
        s.degree = degree;
        s.leafQuadratureOrder = leafOrder;
        EvalQuadratureSettings q;
        q.order = evalOrder;
        q.minRelDist = 1.0;
        op = std::make_unique<PointEvaluationOperator>(context, orders, s, q, kalvo::worldCommunicator);
    }

    // Both channels with the given per-element values; accumulated `times` times.
    template <class F>
    Result apply(F value, int times = 1) const {
        std::vector<double> xf = density(op->fieldSpace, context.sourceGrid, value);
        std::vector<double> xp = density(op->potentialSpace, context.sourceGrid, value);
        const std::size_t n = context.numTargets();
        std::vector<double> field(3 * n, 0.0), potential(n, 0.0);
        const Vector inF(kalvo::worldCommunicator, kalvo::linalg::vectorView(xf));
        const Vector inP(kalvo::worldCommunicator, kalvo::linalg::vectorView(xp));
        Vector outF(kalvo::worldCommunicator, kalvo::linalg::vectorView(field));
        Vector outP(kalvo::worldCommunicator, kalvo::linalg::vectorView(potential));
        for (int t = 0; t < times; ++t) op->apply({&inF, &inP}, {&outF, &outP});
        Result r{std::vector<double>(n), std::vector<double>(3 * n)};
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = context.targetPositions.at(k);
            r.potential[k] = potential[at];
            for (int a = 0; a < 3; ++a) r.field[3 * k + a] = field[3 * at + a];
        }
        return r;
    }

    // The area of every element: with order 0 a density of 1.
    auto areas() const {
        std::vector<double> a(context.sourceGrid.topology->numElements());
        for (std::size_t e = 0; e < a.size(); ++e)
            a[e] = kalvo::grid::computeElementMeasure(
                context.sourceGrid.geometry->element(context.sourceGrid.topology->element(e)));
        return a;
    }

    PointEvaluationContext context;
    std::unique_ptr<PointEvaluationOperator> op;
};

// Uniform density 1 on the unit sphere (total charge 4 pi): potential 1/r and
// gradient -x/r^3 outside, 1 and 0 inside. The curved mesh's area is 1e-4 off
// 4 pi and its surface within about 1e-4 of the sphere, so 1e-3 leaves room
// for the quadrature near the surface (targets down to 0.05 from it).
TEST(PointEvaluationOperator, UniformDensityOnTheUnitSphere) {
    kalvo::thread::setNumThreads(4);
    std::vector<double> xyz = shellPoints(150, 1.05, 4.0, 3);
    const std::vector<double> inner = shellPoints(100, 0.0, 0.95, 4);
    xyz.insert(xyz.end(), inner.begin(), inner.end());
    const GridData points = kalvo::grid::makePointCloudData(xyz, {});
    const GridData mesh = readCase("sphere-tria6-coarse.mesh");
    for (const GridData& surface : {mesh, kalvo::grid::test_meshes::flipped(mesh)}) {
        const Evaluation ev(points, surface, 20, {0, 0}, 8);
        const std::vector<double> a = ev.areas();
        const Result r = ev.apply([&](std::size_t e, std::size_t) { return a[e]; });
        for (std::size_t k = 0; k < xyz.size() / 3; ++k) {
            const double* x = &xyz[3 * k];
            const double rr = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            const bool outside = rr > 1.0;
            EXPECT_NEAR(r.potential[k], outside ? 1.0 / rr : 1.0, 1e-3) << "r = " << rr;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(r.field[3 * k + c], outside ? -x[c] / (rr * rr * rr) : 0.0, 1e-3) << "r = " << rr;
        }
    }
}

} // namespace
