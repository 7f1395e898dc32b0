#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "bem/leaf_dofs.hpp"
#include "finite_elements/surface_grid.hpp"
#include "post/point_near_field.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

namespace {

using namespace kalvo::bem::fmm;
using kalvo::grid::GridData;
using kalvo::grid::test_meshes::MeshElement;

constexpr double pi = 3.14159265358979323846;

// Integral over [x0, x1] x [y0, y1] (z = 0) of 1 / |p - y| and of
// z / |p - y|^3 at p = (px, py, z), by the antiderivatives
//   x ln(y + R) + y ln(x + R) - z atan(xy / (zR))   and   atan(xy / (zR)).
struct SquareIntegrals {
    double inverse;
    double inverseCubeTimesZ;
};

SquareIntegrals squareIntegrals(double px, double py, double z) {
    const auto F = [z](double x, double y) {
        const double R = std::sqrt(x * x + y * y + z * z);
        const double a = z == 0.0 ? 0.0 : std::atan(x * y / (z * R));
        return SquareIntegrals{x * std::log(y + R) + y * std::log(x + R) - z * a, a};
    };
    SquareIntegrals s{0.0, 0.0};
    for (const auto& [x, y, sign] : {std::tuple{1.0, 1.0, 1.0}, {0.0, 1.0, -1.0}, {1.0, 0.0, -1.0}, {0.0, 0.0, 1.0}}) {
        const SquareIntegrals f = F(x - px, y - py);
        s.inverse += sign * f.inverse;
        s.inverseCubeTimesZ += sign * f.inverseCubeTimesZ;
    }
    return s;
}

// The unit square z = 0 as one Quad4, its normal up (+z) or down.
GridData unitSquare(bool up) {
    return kalvo::grid::test_meshes::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                              {{kalvo::grid::ET::Quad4, 1, up ? std::vector<std::uint64_t>{1, 2, 3, 4}
                                                                              : std::vector<std::uint64_t>{1, 4, 3, 2}}});
}

// One box holding every element of a grid, with the spaces, maps and record.
struct OneBox {
    OneBox(const GridData& mesh, std::uint64_t potentialOrder, std::uint64_t fieldOrder, double minRelDist)
        : grid(mesh, kalvo::worldCommunicator), field(fieldOrder, *grid.topology, kalvo::worldCommunicator),
          potential(potentialOrder, *grid.topology, kalvo::worldCommunicator),
          boxes{{1, ListBoxRange{0, grid.topology->numElements()}}}, fieldDofs(field.elementDofs, boxes),
          potentialDofs(potential.elementDofs, boxes), record(grid, field, potential, settings(minRelDist)) {}

    static kalvo::bem::EvalQuadratureSettings settings(double minRelDist) {
        kalvo::bem::EvalQuadratureSettings s;
        s.order = 5;
        s.minRelDist = minRelDist;
        return s;
    }

    // Potential and field of the density with all coefficients `value` at the targets.
    std::pair<std::vector<double>, std::vector<double>> evaluate(const std::vector<double>& targets, double value) {
        const std::size_t n = targets.size() / 3;
        std::vector<double> fv(field.numDofs, value), pv(potential.numDofs, value);
        std::vector<double> phi(n, 0.0), grad(3 * n, 0.0);
        NearFieldTask task;
        task.record = &record;
        task.boxKey = 1;
        task.elements = boxes.at(1);
        task.fieldDofs = &fieldDofs;
        task.potentialDofs = &potentialDofs;
        task.fieldValues = fv;
        task.potentialValues = pv;
        task.targets = targets;
        task.potential = phi;
        task.field = grad;
        NearFieldWorker worker(record, n);
        worker(task, 0, task.elements.count);
        return {phi, grad};
    }

    kalvo::grid::SurfaceGrid grid;
    DensitySpace field;
    DensitySpace potential;
    ListBoxMap boxes;
    LeafDofs fieldDofs;
    LeafDofs potentialDofs;
    NearFieldRecord record;
};

TEST(PointNearField, SubCellLevels) {
    EXPECT_EQ(subCellLevel(1), 0u);
    for (std::uint64_t id = 4; id < 8; ++id) EXPECT_EQ(subCellLevel(id), 1u);
    for (std::uint64_t id = 16; id < 32; ++id) EXPECT_EQ(subCellLevel(id), 2u);
    EXPECT_EQ(subCellLevel(1024), 5u);
}

// The refined rule: one cell for a far target; for a target on the element the
// cells around it go down to level 5, never more than 1024, and the weights
// still sum to the reference area.
TEST(PointNearField, RefinedRules) {
    for (const bool up : {true, false}) {
        OneBox box(unitSquare(up), 0, 0, 1.0);
        const auto geometry = box.grid.geometry->element(box.grid.topology->element(0));
        NearFieldScratch scratch(box.record.rules, 1.0);
        const double h = box.record.sizes[0];
        EXPECT_NEAR(h, std::sqrt(2.0), 1e-14);

        surfaceQuadraturePoints(scratch, {0.5, 0.5, 10.0}, geometry, h);
        ASSERT_TRUE(scratch.initialized);
        EXPECT_EQ(scratch.cells, std::vector<std::uint64_t>{1});
        EXPECT_EQ(scratch.weights.size(), box.record.rules.numPoints(kalvo::topo::QUAD));

        surfaceQuadraturePoints(scratch, {0.3, 0.7, 0.0}, geometry, h);
        EXPECT_LE(scratch.cells.size(), 1024u);
        std::uint64_t deepest = 0;
        for (const std::uint64_t id : scratch.cells) deepest = std::max(deepest, subCellLevel(id));
        EXPECT_EQ(deepest, nearFieldDepthLimit);
        EXPECT_NEAR(std::accumulate(scratch.weights.begin(), scratch.weights.end(), 0.0), 1.0, 1e-13);
        for (const double c : scratch.points) {
            EXPECT_GE(c, 0.0);
            EXPECT_LE(c, 1.0);
        }

        // A cell exactly at minRelDist is split; just below it, it is taken.
        const std::array<double, 3> x{0.5, 0.5, 2.0};
        scratch.minRelDist = 2.0 / h;
        surfaceQuadraturePoints(scratch, x, geometry, h);
        EXPECT_GT(scratch.cells.size(), 1u);
        scratch.minRelDist = std::nextafter(2.0 / h, 0.0);
        surfaceQuadraturePoints(scratch, x, geometry, h);
        EXPECT_EQ(scratch.cells.size(), 1u);
    }
}

// Uniform density 1 on the unit square against the closed forms, targets far,
// near and on the square, with the normal either way (the single layer does not
// see it). Measured relative errors (potential, field z): z = 3: 2.9e-7, 2.0e-6
// (the order-5 rule itself); z = 0.3: 4.7e-7, 6.0e-6; z = 0.05: 8.8e-7, 8.5e-6
// and 1.0e-6, 2.2e-5 beside the square; z = -0.01 (a third of a level-5 cell):
// 1.4e-5, 5.8e-3; on the square: 3.4e-3 (the cell holding the target carries
// the 1/r singularity with the plain rule at the depth limit). Bounds are about
// three times these.
TEST(PointNearField, UniformSquareAgainstClosedForms) {
    struct Case {
        double x, y, z;
        double potentialTolerance, fieldTolerance;
    };
    const Case cases[] = {{0.5, 0.5, 3.0, 1e-6, 6e-6},    {0.5, 0.5, 0.3, 1.5e-6, 2e-5}, {0.3, 0.6, 0.05, 3e-6, 3e-5},
                          {1.2, 0.5, 0.05, 3e-6, 7e-5},   {0.3, 0.6, -0.01, 5e-5, 2e-2}, {0.3, 0.6, 0.0, 1e-2, 0.0}};
    for (const bool up : {true, false}) {
        OneBox box(unitSquare(up), 0, 0, 1.0);
        std::vector<double> targets;
        for (const Case& c : cases) targets.insert(targets.end(), {c.x, c.y, c.z});
        const auto [phi, grad] = box.evaluate(targets, 1.0);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const SquareIntegrals s = squareIntegrals(c.x, c.y, c.z);
            const double exactPhi = s.inverse / (4 * pi);
            const double exactGradZ = -s.inverseCubeTimesZ / (4 * pi);
            EXPECT_NEAR(phi[i], exactPhi, c.potentialTolerance * exactPhi) << i;
            if (c.z != 0.0) {
                EXPECT_NEAR(grad[3 * i + 2], exactGradZ, c.fieldTolerance * std::abs(exactGradZ)) << i;
            }
        }
    }
}

// A target exactly at relative distance minRelDist from the centroid takes the
// regular rule (the same bits as with a smaller minRelDist, where it is far by
// any count); just inside it, the refined one, which differs.
TEST(PointNearField, TargetAtMinRelDistTakesTheRegularRule) {
    OneBox box(unitSquare(true), 0, 0, 1.0);
    OneBox farBox(unitSquare(true), 0, 0, 0.5);
    const double h = box.record.sizes[0];
    const std::vector<double> at = {0.5, 0.5, h};
    const std::vector<double> inside = {0.5, 0.5, std::nextafter(h, 0.0)};
    EXPECT_EQ(box.evaluate(at, 1.0), farBox.evaluate(at, 1.0));
    EXPECT_NE(box.evaluate(inside, 1.0).first, farBox.evaluate(inside, 1.0).first);
}

// One near target meets a refined rule of up to 1024 x 4 points; the pair
// buffers of a one-target worker hold them (checked under the sanitizers).
TEST(PointNearField, OneNearTargetOnTheElement) {
    OneBox box(unitSquare(true), 1, 2, 1.0);
    const auto r = box.evaluate({0.31, 0.62, 0.0}, 1.0);
    EXPECT_TRUE(std::isfinite(r.first[0]));
    for (const double g : r.second) EXPECT_TRUE(std::isfinite(g));
}

TEST(PointNearField, DirectEvaluationChecksItsBuffers) {
    EvaluationResultBuffer buffer(4);
    const std::vector<double> targets = {0, 0, 1, 0, 0, 2};
    const std::vector<double> sources = {0, 0, 0, 1, 0, 0};
    const std::vector<double> shapes = {1.0, 2.0}; // Q x 1
    std::vector<double> potential(2), field(6);
    evaluateDirect(targets, sources, {shapes.data(), 2, 2, 1}, {shapes.data(), 2, 2, 1}, buffer, potential, field);
    const double k = 0.07957747154594767;
    EXPECT_NEAR(potential[0], k * (1.0 + 2.0 / std::sqrt(2.0)), 1e-15);
    EXPECT_NEAR(potential[1], k * (0.5 + 2.0 / std::sqrt(5.0)), 1e-15);
    // grad_x of 1/(4 pi |x - y|) = -(x - y) / (4 pi r^3): z of target 0.
    EXPECT_NEAR(field[4], -k * (1.0 + 2.0 / std::pow(2.0, 1.5)), 1e-15);

    std::vector<double> shortPotential(1);
    try {
        evaluateDirect(targets, sources, {shapes.data(), 2, 2, 1}, {shapes.data(), 2, 2, 1}, buffer, shortPotential,
                       field);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Real block is corrupt");
    }
    const std::vector<double> three = {0, 0, 1, 0, 0, 2, 0, 0, 3};
    std::vector<double> p3(3), f3(9);
    try {
        evaluateDirect(three, sources, {shapes.data(), 2, 2, 1}, {shapes.data(), 2, 2, 1}, buffer, p3, f3);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Point pairs hold room for 4 pairs, asked for 3 x 2");
    }
    EXPECT_EQ(p3, std::vector<double>(3, 0.0));
}

TEST(PointNearField, OrderZeroRefused) {
    const kalvo::grid::SurfaceGrid grid(unitSquare(true), kalvo::worldCommunicator);
    const DensitySpace space(0, *grid.topology, kalvo::worldCommunicator);
    kalvo::bem::EvalQuadratureSettings s;
    s.order = 0;
    try {
        NearFieldRecord record(grid, space, space, s);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0-th order not allowed");
    }
}

} // namespace
