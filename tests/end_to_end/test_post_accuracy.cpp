// The field that selvane.post gives at a point must be as accurate as the
// expansions' degree promises, whatever other points are in the file: far
// points, where the field is smoothest, once came out 2,000 times worse among
// many points than alone. A 2,048-element curved sphere at 1 V (fem order 1)
// is solved with its normals both ways and evaluated at several point sets
// against the exact phi = 1/r, grad phi = -x/r^3.
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/grid_data.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"
#include "tests/support/point_fixtures.hpp"

namespace {

using selvane::test::RunFolder;
using selvane::test::RunResult;
using Points = std::vector<double>; // three per point

std::string fixed(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void writePoints(const selvane::test::fs::path& path, const Points& xyz) {
    std::ofstream os(path);
    os << xyz.size() / 3 << "\n";
    for (std::size_t k = 0; k < xyz.size(); k += 3) os << fixed(xyz[k]) << " " << fixed(xyz[k + 1]) << " " << fixed(xyz[k + 2]) << "\n";
}

// The CSV rows: x, y, z, potential, grad phi (three).
std::vector<std::array<double, 7>> readCsv(const selvane::test::fs::path& path) {
    std::istringstream in(selvane::test::readText(path));
    std::string line;
    std::getline(in, line); // header
    std::vector<std::array<double, 7>> rows;
    while (std::getline(in, line)) {
        std::array<double, 7> r{};
        std::istringstream fields(line);
        std::string field;
        for (double& v : r) {
            std::getline(fields, field, ',');
            v = std::stod(field);
        }
        rows.push_back(r);
    }
    return rows;
}

// The bounds of a point at radius r: potential and gradient, relative to
// the exact values there.
std::array<double, 2> bounds(double r) { return r >= 3.0 ? std::array{1e-5, 1e-4} : std::array{3e-5, 3e-4}; }

double radius(const double* x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }

// Relative errors of one row against another: potential, gradient.
std::array<double, 2> difference(const std::array<double, 7>& row, double potential, const double* gradient) {
    const double g = std::hypot(gradient[0], gradient[1], gradient[2]);
    return {std::abs(row[3] - potential) / std::abs(potential),
            std::hypot(row[4] - gradient[0], row[5] - gradient[1], row[6] - gradient[2]) / g};
}

std::array<double, 2> errorAgainstExact(const std::array<double, 7>& row) {
    const double r = radius(row.data());
    const double exact[3] = {-row[0] / (r * r * r), -row[1] / (r * r * r), -row[2] / (r * r * r)};
    return difference(row, 1.0 / r, exact);
}

std::string settings(int airOrientation, int threads) {
    std::string text = selvane::test::settingsText(selvane::test::sphereProblem(airOrientation));
    text.replace(text.find("order: 0"), 8, "order: 1");
    text.replace(text.find("numThreads: 4"), 13, "numThreads: " + std::to_string(threads));
    return text;
}

// Points on a line out to 50 radii and a tight cluster five radii out: a deep
// target tree of very unequal leaves.
Points lineAndCluster() {
    Points xyz;
    for (int k = 0; k < 200; ++k) {
        const double r = 1.1 * std::pow(50.0 / 1.1, k / 199.0);
        xyz.insert(xyz.end(), {0.6 * r, -0.48 * r, 0.64 * r});
    }
    const Points ball = kalvo::test::shellPoints(500, 0.0, 0.05, 21);
    for (std::size_t k = 0; k < ball.size(); k += 3) xyz.insert(xyz.end(), {ball[k] + 4.0, ball[k + 1] - 3.0, ball[k + 2]});
    return xyz;
}

// The sphere of 8 k^2 curved elements at 1 V, normals out of it or into it,
// solved into sphere.vtkhdf with the settings s.yaml (4 workers).
RunResult solveSphere(const RunFolder& folder, int k, bool inwards) {
    kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(k, 2);
    if (inwards) kalvo::grid::reverseElementOrientation(mesh);
    kalvo::grid::writeMesh(folder / "sphere.mesh", mesh);
    selvane::test::writeText(folder / "s.yaml", settings(inwards ? 1 : -1, 4));
    return folder.run({"-i", "sphere.mesh", "-s", "s.yaml", "-o", "sphere"});
}

class PostAccuracy : public ::testing::TestWithParam<bool> {};

TEST_P(PostAccuracy, EveryPointSetMeetsTheBoundsAndPointsAgreeWithThemselvesAlone) {
    const bool inwards = GetParam();
    RunFolder folder;
    selvane::test::writeText(folder / "s16.yaml", settings(inwards ? 1 : -1, 16)); // needs 16 threads
    const RunResult solve = solveSphere(folder, 16, inwards);
    ASSERT_EQ(solve.status, 0) << solve.err;

    const Points alone = {0.236, 0.114, -9.918};
    Points mix = alone;
    const Points around = kalvo::test::shellPoints(999, 1.1, 10.0, 1);
    mix.insert(mix.end(), around.begin(), around.end());
    const Points big = kalvo::test::shellPoints(10000, 1.1, 10.0, 4);
    const std::map<std::string, Points> sets{{"alone", alone},
                                             {"mix", mix},
                                             {"far", kalvo::test::shellPoints(1000, 9.5, 10.0, 2)},
                                             {"near", kalvo::test::shellPoints(1000, 1.1, 1.5, 3)},
                                             {"big", big},
                                             {"lineAndCluster", lineAndCluster()}};
    const auto evaluate = [&](const std::string& name, const Points& xyz, const std::string& yaml = "s.yaml") {
        writePoints(folder / (name + ".xyz"), xyz);
        const RunResult post = folder.runProgram(
            SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", name + ".xyz", "-s", yaml, "-o", name});
        EXPECT_EQ(post.status, 0) << post.err;
        std::vector<std::array<double, 7>> rows = readCsv(folder / (name + ".csv"));
        EXPECT_EQ(rows.size(), xyz.size() / 3) << name;
        return rows;
    };
    for (const auto& [name, xyz] : sets) {
        for (const auto& row : evaluate(name, xyz)) {
            const std::array<double, 2> e = errorAgainstExact(row);
            const std::array<double, 2> b = bounds(radius(row.data()));
            EXPECT_LE(e[0], b[0]) << name << " potential at r = " << radius(row.data());
            EXPECT_LE(e[1], b[1]) << name << " gradient at r = " << radius(row.data());
        }
    }

    // A sample of the 10,000 points, each alone, against its value in the set.
    const std::vector<std::array<double, 7>> inSet = readCsv(folder / "big.csv");
    for (std::size_t k = 0; k < inSet.size(); k += 1000) {
        const std::vector<std::array<double, 7>> one = evaluate("one", {big[3 * k], big[3 * k + 1], big[3 * k + 2]});
        ASSERT_EQ(one.size(), 1u);
        const std::array<double, 2> d = difference(one[0], inSet[k][3], &inSet[k][4]);
        const std::array<double, 2> b = bounds(radius(inSet[k].data()));
        EXPECT_LE(d[0], b[0]) << "point " << k << " alone against in the set";
        EXPECT_LE(d[1], b[1]) << "point " << k << " alone against in the set";
    }

    // The same bits on 4 and 16 workers.
    evaluate("big16", big, "s16.yaml");
    EXPECT_EQ(selvane::test::readText(folder / "big.csv"), selvane::test::readText(folder / "big16.csv"));
}

// Points on the surface keep their values, but one warning names how many
// there are, the first five, and where the field on the surface is found.
TEST_P(PostAccuracy, PointsOnTheSurfaceAreNamedInAWarning) {
    const bool inwards = GetParam();
    RunFolder folder;
    ASSERT_EQ(solveSphere(folder, 6, inwards).status, 0);
    // Six points on the sphere (its nodes lie on it), one just off it, two away.
    selvane::test::writeText(folder / "p.xyz", "9\n0 1 0\n0 0 -1\n0.6 0 0.8\n3 0 0\n1 0 0\n0 -1 0\n"
                                                "0 0 1.0000001\n0 0 1\n0.3 0.2 0.5\n");
    const RunResult post =
        folder.runProgram(SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", "p.xyz", "-s", "s.yaml", "-o", "f"});
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(post.err,
              "(WW) 7 of the 9 evaluation points lie on the surface or closer to it than 0.03125 of an element's size "
              "(postEval.quad.minRelDist / 32): their potential is approximate and their E-field is not meaningful, as "
              "the field jumps across a charged surface. The first: point 1 (0, 1, 0), point 2 (0, 0, -1), point 3 "
              "(0.6, 0, 0.8), point 5 (1, 0, 0), point 6 (0, -1, 0) and 2 more. For the field on the surface, read Eout and "
              "Ein (the field on either side of every element) from the result file; see \"Field near the surface\" "
              "in the README\n");
    const std::vector<std::array<double, 7>> rows = readCsv(folder / "f.csv");
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_NEAR(rows[3][3], 1.0 / 3.0, 1e-4);
    EXPECT_NEAR(rows[8][3], 1.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(NormalsBothWays, PostAccuracy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "inwards" : "outwards"; });

} // namespace
