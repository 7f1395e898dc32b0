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
#include "tests/support/point_fixtures.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/case_files.hpp"
#include "tests/support/norms.hpp"

namespace {

using kalvo::bem::EvalQuadratureSettings;
using kalvo::bem::fmm::PointEvaluationContext;
using kalvo::bem::fmm::PointEvaluationOperator;
using kalvo::bem::fmm::Settings;
using kalvo::grid::GridData;
using Vector = kalvo::sparse::ParVec<double>;

using kalvo::test::readCase;

using kalvo::test::leafOptions;
using kalvo::test::shellPoints;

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

namespace {

using kalvo::test::relativeError;

// A density that varies over and within the elements.
double wavyDensity(std::size_t e, std::size_t k) { return 1.5 + std::sin(0.37 * static_cast<double>(e) + static_cast<double>(k)); }

// 1000 targets outside (1.05 <= r <= 3) and 1000 inside (r <= 0.95).
std::vector<double> twoThousandTargets() {
    std::vector<double> xyz = shellPoints(1000, 1.05, 3.0, 11);
    const std::vector<double> inner = shellPoints(1000, 0.0, 0.95, 12);
    xyz.insert(xyz.end(), inner.begin(), inner.end());
    return xyz;
}

// The fast operator against the same operator with one leaf holding every
// source and target (all pairs near field: direct quadrature), channels on
// spaces of different orders. Measured relative 2-norm errors (leaf size 30):
//   potential 1.0e-4 (p = 4), 1.3e-5 (6), 2.0e-6 (8);
//   field     3.4e-3 (p = 4), 4.7e-4 (6), 1.0e-4 (8).
// The field is the gradient of the truncated expansions and loses about one
// degree against the potential (it is the exact gradient of the fast
// potential, see below), so its bounds are looser; both must fall with p.
TEST(PointEvaluationOperator, AgreesWithDirectQuadrature) {
    kalvo::thread::setNumThreads(4);
    const GridData points = kalvo::grid::makePointCloudData(twoThousandTargets(), {});
    const GridData mesh = readCase("sphere-tria6-coarse.mesh");
    struct Case {
        std::uint64_t degree;
        double potential;
        double field;
    };
    const Case cases[] = {{4, 3e-3, 5e-3}, {6, 5e-4, 1e-3}, {8, 1e-4, 2e-4}};
    for (const GridData& surface : {mesh, kalvo::grid::test_meshes::flipped(mesh)}) {
        const Evaluation direct(points, surface, 1000000, {1, 2}, 4);
        for (const auto& box : direct.context.tree.boxes)
            ASSERT_TRUE(box.getV().empty() && box.getW().empty() && box.getX().empty());
        const Result ref = direct.apply(wavyDensity);
        double lastPotential = 1.0, lastField = 1.0;
        for (const Case& c : cases) {
            const Evaluation fmm(points, surface, 30, {1, 2}, c.degree);
            const Result r = fmm.apply(wavyDensity);
            const double ep = relativeError(r.potential, ref.potential);
            const double ef = relativeError(r.field, ref.field);
            EXPECT_LT(ep, c.potential) << "degree " << c.degree;
            EXPECT_LT(ef, c.field) << "degree " << c.degree;
            EXPECT_LT(ep, lastPotential / 2) << "degree " << c.degree;
            EXPECT_LT(ef, lastField / 2) << "degree " << c.degree;
            lastPotential = ep;
            lastField = ef;
        }
    }
}

// Potentials at x and x +- h e_c, one target set.
struct Shifted {
    std::vector<double> xyz;
    std::size_t n;
    double h;
};

Shifted withShifts(const std::vector<double>& base, double h) {
    Shifted s{base, base.size() / 3, h};
    for (int c = 0; c < 3; ++c)
        for (const double sign : {-1.0, 1.0}) {
            std::vector<double> moved = base;
            for (std::size_t k = 0; k < s.n; ++k) moved[3 * k + c] += sign * h;
            s.xyz.insert(s.xyz.end(), moved.begin(), moved.end());
        }
    return s;
}

// Largest relative difference, per target, between the field and the central
// difference of the potential.
double centralDifferenceError(const Shifted& s, const Result& r) {
    double worst = 0.0;
    for (std::size_t k = 0; k < s.n; ++k) {
        double d = 0.0, f = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double fd = (r.potential[s.n * (2 + 2 * c) + k] - r.potential[s.n * (1 + 2 * c) + k]) / (2 * s.h);
            d += (fd - r.field[3 * k + c]) * (fd - r.field[3 * k + c]);
            f += r.field[3 * k + c] * r.field[3 * k + c];
        }
        worst = std::max(worst, std::sqrt(d / f));
    }
    return worst;
}

// The field channel is the gradient of the potential channel: with one leaf
// (the near field's regular rule at r >= 3) to 1e-5 with h = 1e-4 (the
// difference's truncation error is about h^2 |phi'''| / 6 ~ 1e-9, rounding
// 1e-16 / h); and through the expansions of many leaves too (measured 3e-10
// with h = 1e-5, targets well inside their leaves almost surely).
TEST(PointEvaluationOperator, FieldIsTheGradientOfThePotential) {
    kalvo::thread::setNumThreads(4);
    const GridData surface = readCase("sphere-tria6-coarse.mesh");
    {
        const Shifted s = withShifts(shellPoints(100, 3.0, 5.0, 21), 1e-4);
        const Evaluation one(kalvo::grid::makePointCloudData(s.xyz, {}), surface, 1000000, {1, 1}, 4);
        EXPECT_LT(centralDifferenceError(s, one.apply(wavyDensity)), 1e-5);
    }
    {
        std::vector<double> base = shellPoints(200, 1.2, 3.0, 22);
        const std::vector<double> inner = shellPoints(100, 0.0, 0.8, 23);
        base.insert(base.end(), inner.begin(), inner.end());
        const Shifted s = withShifts(base, 1e-5);
        const Evaluation fmm(kalvo::grid::makePointCloudData(s.xyz, {}), surface, 30, {1, 1}, 6);
        EXPECT_LT(centralDifferenceError(s, fmm.apply(wavyDensity)), 1e-7);
    }
}

// One task per target leaf, each writing only its own entries: any worker
// count gives the same bits. This test needs a pool of 16 workers.
TEST(PointEvaluationOperator, SameBitsOnOneAndSixteenThreads) {
    const GridData points = kalvo::grid::makePointCloudData(twoThousandTargets(), {});
    const GridData surface = readCase("sphere-tria6-coarse.mesh");
    std::vector<Result> results;
    for (const std::size_t threads : {1u, 16u}) {
        kalvo::thread::setNumThreads(threads);
        const Evaluation fmm(points, surface, 20, {1, 2}, 6);
        results.push_back(fmm.apply(wavyDensity));
    }
    kalvo::thread::setNumThreads(4);
    EXPECT_EQ(results[0].potential, results[1].potential);
    EXPECT_EQ(results[0].field, results[1].field);
}

// Each channel reads its density through its own space: the field channel of
// orders {0, 2} is that of {2, 2}, the potential channel that of {0, 0}.
TEST(PointEvaluationOperator, ChannelsOnSpacesOfDifferentOrders) {
    kalvo::thread::setNumThreads(4);
    const GridData points = kalvo::grid::makePointCloudData(shellPoints(400, 0.0, 3.0, 31), {});
    const GridData surface = readCase("sphere-tria6-coarse.mesh");
    const Result mixed = Evaluation(points, surface, 30, {0, 2}, 6).apply(wavyDensity);
    const Result high = Evaluation(points, surface, 30, {2, 2}, 6).apply(wavyDensity);
    const Result low = Evaluation(points, surface, 30, {0, 0}, 6).apply(wavyDensity);
    EXPECT_LT(relativeError(mixed.field, high.field), 1e-14);
    EXPECT_LT(relativeError(mixed.potential, low.potential), 1e-14);
    EXPECT_GT(relativeError(high.potential, low.potential), 1e-3);
}

TEST(PointEvaluationOperator, ApplyAddsToTheOutputs) {
    kalvo::thread::setNumThreads(4);
    const GridData points = kalvo::grid::makePointCloudData(shellPoints(300, 0.0, 3.0, 41), {});
    const Evaluation fmm(points, readCase("sphere-tria3-coarse.mesh"), 20, {0, 0}, 5);
    const Result once = fmm.apply(wavyDensity);
    const Result twice = fmm.apply(wavyDensity, 2);
    // The second apply adds its terms one by one onto the first: equal to rounding.
    for (std::size_t k = 0; k < once.potential.size(); ++k)
        EXPECT_NEAR(twice.potential[k], 2 * once.potential[k], 1e-13 * std::abs(once.potential[k]));
    for (std::size_t k = 0; k < once.field.size(); ++k)
        EXPECT_NEAR(twice.field[k], 2 * once.field[k], 1e-13 * (1.0 + std::abs(once.field[k])));
}

TEST(PointEvaluationOperator, NoTargets) {
    kalvo::thread::setNumThreads(4);
    const GridData points = kalvo::grid::makePointCloudData(std::vector<double>{}, {});
    const Evaluation fmm(points, readCase("sphere-tria3-coarse.mesh"), 20, {0, 0}, 5);
    EXPECT_EQ(fmm.op->pointLayouts.scalar.numDofs, 0u);
    EXPECT_EQ(fmm.op->pointLayouts.vector.numDofs, 0u);
    const Result r = fmm.apply(wavyDensity);
    EXPECT_TRUE(r.potential.empty());
    EXPECT_TRUE(r.field.empty());
}

TEST(PointEvaluationOperator, Refusals) {
    kalvo::thread::setNumThreads(4);
    const GridData points = kalvo::grid::makePointCloudData(shellPoints(50, 0.0, 3.0, 51), {});
    const GridData surface = readCase("sphere-tria3-coarse.mesh");
    const auto message = [&](std::uint64_t degree, std::uint64_t evalOrder) -> std::string {
        try {
            Evaluation(points, surface, 10, {0, 0}, degree, 8, evalOrder);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(message(1, 5), "Expansion degree must be >= 2");
    EXPECT_EQ(message(5, 0), "0-th order not allowed");

    const Evaluation fmm(points, surface, 10, {0, 1}, 5);
    std::vector<double> xf(fmm.op->fieldSpace.numDofs), xp(fmm.op->potentialSpace.numDofs);
    std::vector<double> field(150), potential(50), shortField(149);
    const Vector inF(kalvo::worldCommunicator, kalvo::linalg::vectorView(xf));
    const Vector inP(kalvo::worldCommunicator, kalvo::linalg::vectorView(xp));
    Vector outF(kalvo::worldCommunicator, kalvo::linalg::vectorView(field));
    Vector outP(kalvo::worldCommunicator, kalvo::linalg::vectorView(potential));
    Vector outShort(kalvo::worldCommunicator, kalvo::linalg::vectorView(shortField));
    EXPECT_NO_THROW(fmm.op->apply({&inF, &inP}, {&outF, &outP}));
    EXPECT_THROW(fmm.op->apply({&inP, &inF}, {&outF, &outP}), std::runtime_error);  // densities swapped
    EXPECT_THROW(fmm.op->apply({&inF, &inP}, {&outShort, &outP}), std::runtime_error);
}

} // namespace
