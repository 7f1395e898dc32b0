// The capacitor example of examples/capacitor/ run as the README tells a user
// to run it, against its exact answers: an inner sphere (radius 0.5) at 1 V,
// glass (eps_r 4) up to the outer sphere (radius 1) at 0 V, air outside.
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/grid_data.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"

namespace {

namespace fs = std::filesystem;
using selvane::test::readText;
using selvane::test::RunResult;

const fs::path exampleDir = fs::path(SELVANE_EXAMPLES_DIR) / "capacitor";

// Q = 4 pi eps_r V / (1/a - 1/b), printed without the vacuum permittivity.
constexpr double exactCharge = 4.0 * std::numbers::pi * 4.0 * 1.0 / (1.0 / 0.5 - 1.0 / 1.0);

// The total charge of an electrode in the report's electrode table.
double electrodeCharge(const std::string& report, const std::string& name) {
    const std::regex row("\n  " + name + " +([-+0-9.E]+) +([-+0-9.E]+)\n");
    std::smatch m;
    if (!std::regex_search(report, m, row)) return std::nan("");
    return std::stod(m[2].str());
}

// phi and grad(phi) of the capacitor at a point.
void exactField(const std::array<double, 3>& x, double& phi, std::array<double, 3>& gradient) {
    const double r = std::hypot(x[0], x[1], x[2]);
    gradient = {0.0, 0.0, 0.0};
    if (r < 0.5) {
        phi = 1.0;
    } else if (r > 1.0) {
        phi = 0.0;
    } else {
        phi = 1.0 / r - 1.0;
        for (int k = 0; k < 3; ++k) gradient[k] = -x[k] / (r * r * r);
    }
}

// The kept mesh and settings (normals out of both spheres), solved and then
// evaluated at the kept points, with the commands of the README.
TEST(CapacitorExample, KeptFilesGiveTheExactChargesAndField) {
    selvane::test::RunFolder folder;
    const RunResult solve =
        folder.run({"-i", (exampleDir / "capacitor.mesh").string(), "-s", (exampleDir / "capacitor.yaml").string(),
                    "-o", "capacitor"});
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;
    EXPECT_EQ(solve.err, "");
    EXPECT_NE(solve.out.find("#       -- capacitor.vtkhdf\n"), std::string::npos);
    // Order-1 density on 576 curved elements: 1e-4 measured.
    EXPECT_NEAR(electrodeCharge(solve.out, "inner"), exactCharge, 5e-4 * exactCharge) << solve.out;
    EXPECT_NEAR(electrodeCharge(solve.out, "outer"), -exactCharge, 5e-4 * exactCharge) << solve.out;

    const RunResult post =
        folder.runProgram(SELVANE_POST_PROGRAM,
              {"-i", "capacitor.vtkhdf", "-p", (exampleDir / "points.xyz").string(), "-s",
               (exampleDir / "capacitor.yaml").string(), "-o", "capacitor-field"});
    ASSERT_EQ(post.status, 0) << post.out << post.err;
    std::istringstream csv(readText(folder / "capacitor-field.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "X,Y,Z,Potential,EFieldX,EFieldY,EFieldZ");
    int rows = 0;
    while (std::getline(csv, line)) {
        std::vector<double> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) cells.push_back(std::stod(cell));
        ASSERT_EQ(cells.size(), 7u) << line;
        double phi = 0.0;
        std::array<double, 3> gradient{};
        exactField({cells[0], cells[1], cells[2]}, phi, gradient);
        // Measured: 3e-4 in phi and 6e-4 in grad(phi) at the points nearest the
        // surfaces (0.17 from the inner sphere), 1e-6 far from them.
        EXPECT_NEAR(cells[3], phi, 1e-3) << line;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(cells[4 + k], gradient[k], 2e-3) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 6);
}

// The same problem on a generated mesh whose normals point into both spheres:
// with the orientations of the kept settings flipped, the answers are the same.
TEST(CapacitorExample, ReversedNormalsWithFlippedOrientationsGiveTheSameCharges) {
    selvane::test::RunFolder folder;
    kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(4, 2, {0.5, {0.0, 0.0, 0.0}, 1, true});
    kalvo::grid::appendMesh(mesh, kalvo::grid::makeSphereMesh(4, 2, {1.0, {0.0, 0.0, 0.0}, 2, true}));
    kalvo::grid::writeMesh(folder / "capacitor.mesh", mesh);

    std::string settings = readText(exampleDir / "capacitor.yaml");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"orientations: [-1, 1]", "orientations: [1, -1]"},
                                   {"orientations: [-1]", "orientations: [1]"}}) {
        const std::size_t at = settings.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        settings.replace(at, from.size(), to);
    }
    selvane::test::writeText(folder / "capacitor.yaml", settings);

    const RunResult solve = folder.run({"-i", "capacitor.mesh", "-s", "capacitor.yaml", "-o", "capacitor"});
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;
    // 256 elements: 5e-4 measured.
    EXPECT_NEAR(electrodeCharge(solve.out, "inner"), exactCharge, 2e-3 * exactCharge) << solve.out;
    EXPECT_NEAR(electrodeCharge(solve.out, "outer"), -exactCharge, 2e-3 * exactCharge) << solve.out;
}

} // namespace
