// The whole chain: selvane solves the sphere at 1 V and writes its result
// file, selvane.post evaluates the field of that file at points.
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/mesh_writer.hpp"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream os(path, std::ios::binary);
    os << text;
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh folder for the runs, with the captured streams kept beside it.
class ChainFolder {
public:
    ChainFolder() {
        std::random_device device;
        root_ = fs::temp_directory_path() /
                ("selvane-chain-" + std::to_string(device()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "run");
    }
    ~ChainFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path operator/(const std::string& name) const { return root_ / "run" / name; }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args) const {
        std::string command = "cd '" + (root_ / "run").string() + "' && exec '" + program + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        command += " > '" + (root_ / "out").string() + "' 2> '" + (root_ / "err").string() + "'";
        const int raw = std::system(command.c_str());
        ProgramRun r;
        if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
        r.out = readText(root_ / "out");
        r.err = readText(root_ / "err");
        return r;
    }

private:
    fs::path root_;
};

// The sphere of radius 1 at 1 V in air, charge density of order 0, VTKHDF
// result file. Air lies on the side the normals point to (orientation -1),
// or on the other side when the normals point inwards.
std::string sphereSettings(int airOrientation) {
    return selvane::test::settingsText(selvane::test::sphereProblem(airOrientation));
}

struct Expected {
    double x[3];
    double potential;
    double gradient[3];
};

// phi = 1/r and grad phi = -x/r^3 outside the sphere at 1 V, 1 and 0 inside.
const std::vector<Expected> expected{{{1.5, 0, 0}, 1.0 / 1.5, {-1.0 / 2.25, 0, 0}},
                                     {{0, 2, 0}, 0.5, {0, -0.25, 0}},
                                     {{0, 0, -4}, 0.25, {0, 0, 0.0625}},
                                     {{0.5, 0, 0}, 1.0, {0, 0, 0}}};

TEST(PostChain, SphereAtOneVoltThenFieldAtPoints) {
    kalvo::grid::GridData mesh;
    {
        std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/sphere-tria6-coarse.mesh");
        kalvo::grid::readMesh(mesh, in);
    }
    for (const bool inwards : {false, true}) {
        SCOPED_TRACE(inwards ? "normals inwards" : "normals outwards");
        ChainFolder folder;
        kalvo::grid::GridData m = mesh;
        if (inwards) kalvo::grid::reverseElementOrientation(m);
        kalvo::grid::writeMesh(folder / "sphere.mesh", m);
        writeText(folder / "sphere.yaml", sphereSettings(inwards ? 1 : -1));
        const ProgramRun solve = folder.run(SELVANE_PROGRAM, {"-i", "sphere.mesh", "-s", "sphere.yaml", "-o", "sphere"});
        ASSERT_EQ(solve.status, 0) << solve.err;
        ASSERT_TRUE(fs::exists(folder / "sphere.vtkhdf"));

        writeText(folder / "points.xyz", "# four points\n4\n1.5 0 0\n0 2 0\n0 0 -4\n0.5 0 0\n");
        // Without settings the post solver takes order 0, the order of the result file.
        const ProgramRun post = folder.run(SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", "points.xyz", "-o", "field"});
        ASSERT_EQ(post.status, 0) << post.err;
        EXPECT_EQ(post.err, "(W) YAML configuration file not provided. Using defaults.\n");
        EXPECT_NE(post.out.find("# NORMAL TERMINATION \n"), std::string::npos);
        EXPECT_NE(post.out.find("#       -- \"field.csv\"\n"), std::string::npos);

        std::istringstream csv(readText(folder / "field.csv"));
        std::string line;
        std::getline(csv, line);
        EXPECT_EQ(line, "X,Y,Z,Potential,EFieldX,EFieldY,EFieldZ");
        const std::regex number("[ -][0-9]\\.[0-9]{17}E[+-][0-9]{2,3}");
        for (const Expected& e : expected) {
            ASSERT_TRUE(std::getline(csv, line));
            std::vector<std::string> cells;
            std::istringstream in(line);
            for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
            ASSERT_EQ(cells.size(), 7u) << line;
            for (const std::string& c : cells) EXPECT_TRUE(std::regex_match(c, number)) << c;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(std::stod(cells[k]), e.x[k]);
            // The solved density carries the discretisation error of the
            // order-0 space on the curved mesh (about 1e-4 in the charge), the
            // evaluation its own (below 5e-4 at these distances).
            EXPECT_NEAR(std::stod(cells[3]), e.potential, 2e-3) << line;
            // The columns are grad(phi), i.e. -E.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(cells[4 + k]), e.gradient[k], 1e-3) << line;
        }
        EXPECT_FALSE(std::getline(csv, line));
    }
}

} // namespace

namespace {

// selvane.post builds its uniform tree no deeper than its elements allow, as
// selvane does, with the same warning: at maxLevel 6 the far field coupled
// elements that reach out of their leaves (potential off by 1.2e-3, gradient
// by 6.8e-2, 0.15 from the sphere). Measured now: 5e-5 from the adaptive tree.
TEST(PostChain, UniformTreeAgreesWithTheAdaptiveTree) {
    ChainFolder folder;
    fs::copy_file(fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria6-coarse.mesh", folder / "sphere.mesh");
    const std::string adaptive = sphereSettings(-1);
    std::string uniform = adaptive;
    const std::string tree = "tree: {adaptive: true, leafSize: 60}";
    uniform.replace(uniform.find(tree), tree.size(), "tree: {adaptive: false, maxLevel: 6}"); // the bem tree
    writeText(folder / "adaptive.yaml", adaptive);
    writeText(folder / "uniform.yaml", uniform);
    const ProgramRun solve = folder.run(SELVANE_PROGRAM, {"-i", "sphere.mesh", "-s", "adaptive.yaml", "-o", "sphere"});
    ASSERT_EQ(solve.status, 0) << solve.err;

    // Points 0.15 outside and inside the sphere in eight directions.
    const double directions[][3] = {{1, 0, 0},  {0, 1, 0},   {0, 0, -1},   {1, 1, 1},
                                    {-1, 2, 0.5}, {0.3, -0.7, 0.2}, {-1, -1, -1}, {2, -1, 3}};
    std::ostringstream points;
    points << 16 << "\n";
    points.precision(17);
    for (const auto& d : directions) {
        const double n = std::hypot(d[0], d[1], d[2]);
        for (const double r : {1.15, 0.85}) points << r * d[0] / n << " " << r * d[1] / n << " " << r * d[2] / n << "\n";
    }
    writeText(folder / "points.xyz", points.str());

    const auto values = [&](const std::string& settings, const std::string& output, ProgramRun& run) {
        run = folder.run(SELVANE_POST_PROGRAM, {"-i", "sphere.vtkhdf", "-p", "points.xyz", "-s", settings, "-o", output});
        std::vector<double> v;
        std::istringstream csv(readText(folder / (output + ".csv")));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            std::istringstream in(line);
            std::string cell;
            for (int k = 0; std::getline(in, cell, ','); ++k)
                if (k >= 3) v.push_back(std::stod(cell));
        }
        return v;
    };
    ProgramRun adaptiveRun, uniformRun;
    const std::vector<double> a = values("adaptive.yaml", "adaptive", adaptiveRun);
    const std::vector<double> u = values("uniform.yaml", "uniform", uniformRun);
    ASSERT_EQ(adaptiveRun.status, 0) << adaptiveRun.err;
    ASSERT_EQ(uniformRun.status, 0) << uniformRun.err;
    EXPECT_EQ(adaptiveRun.err, "");
    EXPECT_EQ(uniformRun.err, "(WW) Uniform tree limited to level 2 instead of maxLevel 6: deeper leaf boxes would be "
                              "smaller than the largest element (reach 0.275611)\n");
    ASSERT_EQ(a.size(), 16u * 4u);
    ASSERT_EQ(u.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(u[i], a[i], 1e-4) << "value " << i % 4 << " of point " << i / 4;
}

} // namespace
