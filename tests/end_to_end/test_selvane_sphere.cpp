#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"
#include "tests/end_to_end/run_program.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using selvane::test::RunFolder;
using selvane::test::RunResult;
using selvane::test::settingsText;
using selvane::test::writeText;
namespace fs = std::filesystem;

constexpr double pi = std::numbers::pi;
constexpr double e0 = 8.854187812799999e-12; // the vacuum permittivity of the printed forces

// The numbers of a table row "  <name>   <v1>   <v2> ..." below the title "# <table>".
std::vector<double> tableRow(const std::string& report, const std::string& table, const std::string& name) {
    const std::size_t at = report.find("# " + table + "\n");
    if (at == std::string::npos) return {};
    std::istringstream lines(report.substr(at));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (line.rfind("  ", 0) != 0 || first != name) continue;
        std::vector<double> values;
        double v;
        while (words >> v) values.push_back(v);
        return values;
    }
    return {};
}

template <class T>
std::vector<T> readAll(hid_t file, const char* name, hid_t type) {
    std::vector<T> values;
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(dataset, 0) << name;
    if (dataset < 0) return values;
    const hid_t space = H5Dget_space(dataset);
    values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Sclose(space);
    EXPECT_GE(H5Dread(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << name;
    H5Dclose(dataset);
    return values;
}

// Per cell of the result file: the centre of its corner points and the two fields.
struct CellFields {
    std::vector<std::array<double, 3>> centres;
    std::vector<double> eOut;
    std::vector<double> eIn;
};

CellFields readCellFields(const fs::path& path) {
    CellFields cells;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0) << path;
    if (file < 0) return cells;
    const std::vector<double> points = readAll<double>(file, "/VTKHDF/Points", H5T_NATIVE_DOUBLE);
    const std::vector<std::int64_t> connectivity = readAll<std::int64_t>(file, "/VTKHDF/Connectivity", H5T_NATIVE_INT64);
    const std::vector<std::int64_t> offsets = readAll<std::int64_t>(file, "/VTKHDF/Offsets", H5T_NATIVE_INT64);
    cells.eOut = readAll<double>(file, "/VTKHDF/CellData/Eout", H5T_NATIVE_DOUBLE);
    cells.eIn = readAll<double>(file, "/VTKHDF/CellData/Ein", H5T_NATIVE_DOUBLE);
    H5Fclose(file);
    for (std::size_t c = 0; c + 1 < offsets.size(); ++c) {
        std::array<double, 3> centre{0.0, 0.0, 0.0};
        for (std::int64_t k = offsets[c]; k < offsets[c] + 3; ++k) // the corners come first
            for (std::size_t d = 0; d < 3; ++d) centre[d] += points[3 * connectivity[k] + d] / 3.0;
        cells.centres.push_back(centre);
    }
    return cells;
}

// ---------------------------------------------------------------------------
// The unit sphere at 1 V in air, the curved (order-2) mesh of the reference
// cases, normals out of the sphere or, reversed, into it.

// The sphere of the test data as "sphere.mesh" of the folder, its normals
// turned inward when `reversed`.
void writeSphereMesh(const RunFolder& folder, bool reversed) {
    kalvo::grid::GridData mesh;
    {
        std::ifstream in(fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria6-coarse.mesh");
        kalvo::grid::readMesh(mesh, in);
    }
    if (reversed) kalvo::grid::reverseElementOrientation(mesh);
    kalvo::grid::writeMesh(folder / "sphere.mesh", mesh);
}

class SphereRun : public ::testing::TestWithParam<bool> {};

TEST_P(SphereRun, ChargeRangeFieldDirectionAndNoStrayFile) {
    const bool reversed = GetParam();
    RunFolder folder;
    writeSphereMesh(folder, reversed);
    const std::string side = reversed ? "1" : "-1"; // the air lies where the normals point
    writeText(folder / "sphere.yaml", settingsText(R"(  domain:
    parts:
      - {name: sphere, id: 1, regionIds: [1]}
      - {name: air, id: 2, regionIds: [1]}
  dielectrics:
    - {partId: 2, epsR: 1.0, orientations: [)" + side + R"(]}
  electrodes:
    - {partId: 1, voltage: 1.0}
  floatings: []
)"));

    const RunResult r = folder.run({"-i", "sphere.mesh", "-s", "sphere.yaml", "-o", "result"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("# NORMAL TERMINATION \n"), std::string::npos);
    EXPECT_NE(r.out.find("# Solution data:\n#       -- result.vtkhdf\n"), std::string::npos);
    // 4 pi R V within 2e-3: the mesh's own area error is 1e-4, the
    // discretisation error of the order-0 density on 320 elements below 1e-3.
    const std::vector<double> electrode = tableRow(r.out, "Electrodes", "sphere");
    ASSERT_EQ(electrode.size(), 2u) << r.out;
    EXPECT_EQ(electrode[0], 1.0);
    EXPECT_NEAR(electrode[1], 4 * pi, 2e-3 * 4 * pi);
    // The surface is an electrode: its potential is the applied voltage exactly.
    EXPECT_NE(r.out.find("  Range of potential: [ +1.00000000E+00 : +1.00000000E+00 ]\n"), std::string::npos) << r.out;
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{"result.vtkhdf", "sphere.mesh", "sphere.yaml"}));

    // E = 1 along the outward normal outside, 0 inside: "Eout" is the plus
    // side's field, the outside when the normals point out.
    const CellFields cells = readCellFields(folder / "result.vtkhdf");
    ASSERT_EQ(cells.centres.size(), 320u);
    ASSERT_EQ(cells.eOut.size(), 3 * 320u);
    const std::vector<double>& outside = reversed ? cells.eIn : cells.eOut;
    const std::vector<double>& inside = reversed ? cells.eOut : cells.eIn;
    for (std::size_t c = 0; c < cells.centres.size(); ++c) {
        const auto& x = cells.centres[c];
        const double r0 = std::hypot(x[0], x[1], x[2]);
        const double radial = (outside[3 * c] * x[0] + outside[3 * c + 1] * x[1] + outside[3 * c + 2] * x[2]) / r0;
        const double size = std::hypot(outside[3 * c], outside[3 * c + 1], outside[3 * c + 2]);
        // Outward, of size 1 up to the order-0 density's variation over a curved element.
        EXPECT_GT(radial, 0.95 * size) << c;
        EXPECT_NEAR(size, 1.0, 5e-2) << c;
        EXPECT_LT(std::hypot(inside[3 * c], inside[3 * c + 1], inside[3 * c + 2]), 5e-2) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Normals, SphereRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

// The same sphere on uniform trees of several depths, both normal directions,
// density orders 0 and 1. Leaves smaller than the elements (this mesh's reach
// 0.28 against leaves of 0.25 at depth 3) would let the far field couple
// touching elements: the charge came out 1 % low at depth 4 and the solve did
// not converge deeper. Such depths are built at depth 2, with a warning.
struct UniformCase {
    std::size_t depth;
    bool reversed;
    int order;
};

void PrintTo(const UniformCase& c, std::ostream* os) {
    *os << "depth " << c.depth << (c.reversed ? ", normals inward" : ", normals outward") << ", order " << c.order;
}

class UniformTreeRun : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformTreeRun, ChargeIsFourPi) {
    const UniformCase c = GetParam();
    RunFolder folder;
    writeSphereMesh(folder, c.reversed);
    std::string settings = settingsText(selvane::test::sphereProblem(c.reversed ? 1 : -1));
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = settings.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        settings.replace(at, from.size(), to);
    };
    replace("fem: {order: 0", "fem: {order: " + std::to_string(c.order));
    replace("tree: {adaptive: true, leafSize: 60}", "tree: {adaptive: false, maxLevel: " + std::to_string(c.depth) + "}");
    writeText(folder / "sphere.yaml", settings);

    const RunResult r = folder.run({"-i", "sphere.mesh", "-s", "sphere.yaml", "-o", "result"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> electrode = tableRow(r.out, "Electrodes", "sphere");
    ASSERT_EQ(electrode.size(), 2u) << r.out;
    // Measured 4 pi to 5e-5 at both orders and every depth.
    EXPECT_NEAR(electrode[1], 4 * pi, 2e-4 * 4 * pi) << r.out;
    const std::string warning = "(WW) Uniform tree limited to level 2 instead of maxLevel " + std::to_string(c.depth);
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.depth > 2) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Depths, UniformTreeRun,
                         ::testing::Values(UniformCase{0, false, 0}, UniformCase{2, true, 1}, UniformCase{3, true, 0},
                                           UniformCase{4, false, 0}, UniformCase{4, true, 1},
                                           UniformCase{6, false, 1}, UniformCase{21, true, 0}),
                         [](const auto& info) {
                             return "Depth" + std::to_string(info.param.depth) +
                                    (info.param.reversed ? "Inward" : "Outward") + "Order" +
                                    std::to_string(info.param.order);
                         });

// ---------------------------------------------------------------------------
// Two spheres of radius a = 0.5 at x = -1 (+1 V) and x = +1 (-1 V) in air.

// The exact charges and force from the image charges of the two spheres: each
// sphere starts with 4 pi a V at its centre; every charge in one sphere has its
// image -q a / s at a^2 / s from the other's centre (s: its distance from
// that centre). Charges are in the units of the report (without the vacuum
// permittivity), the force in newtons per the report's e0.
struct TwoSpheres {
    double leftCharge = 0.0;
    double rightCharge = 0.0;
    double forceOnLeft = 0.0; // x component
};

TwoSpheres imageSeries(double a, double d, double vLeft, double vRight) {
    struct PointCharge {
        double q;
        double x;
    };
    const double cLeft = -d / 2, cRight = d / 2;
    std::vector<PointCharge> left{{4 * pi * a * vLeft, cLeft}}, right{{4 * pi * a * vRight, cRight}};
    std::vector<PointCharge> newLeft = left, newRight = right;
    for (int generation = 0; generation < 200; ++generation) {
        std::vector<PointCharge> intoLeft, intoRight;
        for (const PointCharge& p : newRight) {
            const double s = std::abs(p.x - cLeft);
            intoLeft.push_back({-p.q * a / s, cLeft + a * a / s * (p.x > cLeft ? 1.0 : -1.0)});
        }
        for (const PointCharge& p : newLeft) {
            const double s = std::abs(p.x - cRight);
            intoRight.push_back({-p.q * a / s, cRight + a * a / s * (p.x > cRight ? 1.0 : -1.0)});
        }
        left.insert(left.end(), intoLeft.begin(), intoLeft.end());
        right.insert(right.end(), intoRight.begin(), intoRight.end());
        newLeft = intoLeft;
        newRight = intoRight;
    }
    TwoSpheres result;
    for (const PointCharge& p : left) result.leftCharge += p.q;
    for (const PointCharge& p : right) result.rightCharge += p.q;
    for (const PointCharge& p : left)
        for (const PointCharge& o : right) {
            const double r = p.x - o.x;
            result.forceOnLeft += e0 * p.q * o.q * r / (4 * pi * std::abs(r) * r * r);
        }
    return result;
}

TEST(ImageSeries, AgreesWithTheBisphericalSumsAndTheFarLimit) {
    // Capacitance coefficients of two equal spheres in bispherical
    // coordinates, cosh b = d / (2 a): C11 = 4 pi a sinh b sum_{n>=0} 1 / sinh((2n+1) b),
    // C12 = -4 pi a sinh b sum_{n>=1} 1 / sinh(2n b); at +1 V and -1 V the
    // charges are +-(C11 - C12).
    const double a = 0.5, d = 2.0, b = std::acosh(d / (2 * a));
    double c11 = 0.0, c12 = 0.0;
    for (int n = 0; n < 100; ++n) c11 += 4 * pi * a * std::sinh(b) / std::sinh((2 * n + 1) * b);
    for (int n = 1; n < 100; ++n) c12 -= 4 * pi * a * std::sinh(b) / std::sinh(2 * n * b);
    const TwoSpheres pair = imageSeries(a, d, 1.0, -1.0);
    EXPECT_NEAR(pair.leftCharge, c11 - c12, 1e-12);
    EXPECT_NEAR(pair.rightCharge, -(c11 - c12), 1e-12);

    // Far apart, each sphere keeps 4 pi a V and they attract as point charges.
    const TwoSpheres far = imageSeries(0.5, 1000.0, 1.0, -1.0);
    EXPECT_NEAR(far.leftCharge, 2 * pi, 2 * pi * 1e-3);
    EXPECT_NEAR(far.forceOnLeft, e0 * (2 * pi) * (2 * pi) / (4 * pi * 1e6), 1e-2 * e0 * pi / 1e6);
    // A sphere at 0 V beside a charged one carries only induced charge.
    const TwoSpheres induced = imageSeries(0.5, 2.0, 1.0, 0.0);
    EXPECT_LT(induced.rightCharge, 0.0);
    EXPECT_GT(induced.leftCharge, 2 * pi);
}

class TwoSphereRun : public ::testing::TestWithParam<bool> {};

// The charges are equal and opposite and agree with the image series; the
// forces pull the spheres together, equal and opposite, whichever way the
// normals point.
TEST_P(TwoSphereRun, ChargesAndForcesAgreeWithTheImageCharges) {
    const bool reversed = GetParam();
    const double a = 0.5;
    RunFolder folder;
    kalvo::grid::SphereMeshOptions left{a, {-1.0, 0.0, 0.0}, 1, reversed};
    kalvo::grid::SphereMeshOptions right{a, {1.0, 0.0, 0.0}, 2, reversed};
    kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(8, 2, left);
    kalvo::grid::appendMesh(mesh, kalvo::grid::makeSphereMesh(8, 2, right));
    kalvo::grid::writeMesh(folder / "two.mesh", mesh);
    const std::string side = reversed ? "1" : "-1";
    writeText(folder / "two.yaml", settingsText(R"(  domain:
    parts:
      - {name: left, id: 1, regionIds: [1]}
      - {name: right, id: 2, regionIds: [2]}
      - {name: air, id: 3, regionIds: [1, 2]}
  dielectrics:
    - {partId: 3, epsR: 1.0, orientations: [)" + side + ", " + side + R"(]}
  electrodes:
    - {partId: 1, voltage: 1.0}
    - {partId: 2, voltage: -1.0}
  floatings: []
)"));

    const RunResult r = folder.run({"-i", "two.mesh", "-s", "two.yaml", "-o", "two"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const TwoSpheres exact = imageSeries(a, 2.0, 1.0, -1.0);
    const std::vector<double> qLeft = tableRow(r.out, "Electrodes", "left");
    const std::vector<double> qRight = tableRow(r.out, "Electrodes", "right");
    const std::vector<double> fLeft = tableRow(r.out, "Integral forces", "left");
    const std::vector<double> fRight = tableRow(r.out, "Integral forces", "right");
    ASSERT_EQ(qLeft.size(), 2u) << r.out;
    ASSERT_EQ(qRight.size(), 2u);
    ASSERT_EQ(fLeft.size(), 3u);
    ASSERT_EQ(fRight.size(), 3u);

    // 512 curved elements per sphere. The errors shrink as h^2: charges
    // -3.7e-4 (k = 6), -1.3e-4 (k = 8), -6e-5 (k = 10); forces, which
    // integrate the square of the order-0 density, +8.2e-3, +4.9e-3, +3.2e-3.
    // The tolerances are about twice the errors of this mesh.
    EXPECT_NEAR(qLeft[1], exact.leftCharge, 3e-4 * exact.leftCharge);
    EXPECT_NEAR(qRight[1], exact.rightCharge, 3e-4 * exact.leftCharge);
    EXPECT_NEAR(qLeft[1] + qRight[1], 0.0, 1e-6 * exact.leftCharge);
    // Forces: towards each other along x, equal and opposite.
    EXPECT_GT(exact.forceOnLeft, 0.0);
    EXPECT_GT(fLeft[0], 0.0);
    EXPECT_LT(fRight[0], 0.0);
    EXPECT_NEAR(fLeft[0], exact.forceOnLeft, 1e-2 * exact.forceOnLeft);
    EXPECT_NEAR(fRight[0], -exact.forceOnLeft, 1e-2 * exact.forceOnLeft);
    EXPECT_NEAR(fLeft[0] + fRight[0], 0.0, 1e-6 * exact.forceOnLeft);
    for (std::size_t j = 1; j < 3; ++j) {
        EXPECT_NEAR(fLeft[j], 0.0, 1e-4 * exact.forceOnLeft);
        EXPECT_NEAR(fRight[j], 0.0, 1e-4 * exact.forceOnLeft);
    }
}

INSTANTIATE_TEST_SUITE_P(Normals, TwoSphereRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

} // namespace

namespace {

// A disk that fills up while the result file is written (a file-size limit;
// the limit's signal ignored, so the writes fail with EFBIG): the run reports
// the failure with status 1, an earlier result stays as it was, and neither
// the temporary file nor its folder is left.
TEST(FullDisk, TheFailedWriteEndsWithStatusOneAndLeavesTheEarlierResult) {
    RunFolder folder;
    fs::copy_file(fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria6-coarse.mesh", folder / "sphere.mesh");
    writeText(folder / "sphere.yaml", settingsText(R"(  domain:
    parts:
      - {name: sphere, id: 1, regionIds: [1]}
      - {name: air, id: 2, regionIds: [1]}
  dielectrics:
    - {partId: 2, epsR: 1.0, orientations: [-1]}
  electrodes:
    - {partId: 1, voltage: 1.0}
  floatings: []
)"));
    writeText(folder / "result.vtkhdf", "an earlier result");
    const std::vector<std::string> before = folder.contents();
    // 40 blocks of 512 bytes: the grid alone does not fit.
    const RunResult r = folder.run({"-i", "sphere.mesh", "-s", "sphere.yaml", "-o", "result"}, "trap '' XFSZ; ulimit -f 40;");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // HDF5 prints its own error stack first; the run's message is the last line.
    EXPECT_NE(r.err.find("(EE) [RANK 0]: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1).rfind("(EE) [RANK 0]: ", 0), 0u) << r.err;
    EXPECT_EQ(folder.contents(), before);
    EXPECT_EQ(selvane::test::readText(folder / "result.vtkhdf"), "an earlier result");
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The problem is linear: a 1e-20 V electrode, or a floating conductor with the
// charge 1e-20, gives 1e-20 times the solution of 1 V or of the unit charge,
// after the same solver steps (the tolerances apply on the right-hand side's
// scale), whichever way the normals point.

struct ScaledLoad {
    bool reversed;
    bool floating;
};

void PrintTo(const ScaledLoad& c, std::ostream* os) {
    *os << (c.floating ? "floating charge" : "electrode voltage") << (c.reversed ? ", normals inward" : ", normals outward");
}

class ScaledLoadRun : public ::testing::TestWithParam<ScaledLoad> {};

TEST_P(ScaledLoadRun, ScalesTheUnitSolution) {
    const ScaledLoad c = GetParam();
    RunFolder folder;
    writeSphereMesh(folder, c.reversed);
    const auto settings = [&](const std::string& load) {
        std::string problem = selvane::test::sphereProblem(c.reversed ? 1 : -1);
        if (c.floating) {
            const std::string electrodes = "  electrodes:\n    - {partId: 1, voltage: 1.0}\n  floatings: []\n";
            problem.replace(problem.find(electrodes), electrodes.size(),
                            "  electrodes: []\n  floatings:\n    - {partId: 1, charge: " + load + "}\n");
        } else {
            problem.replace(problem.find("voltage: 1.0"), 12, "voltage: " + load);
        }
        return settingsText(problem);
    };
    writeText(folder / "unit.yaml", settings("1.0"));
    writeText(folder / "tiny.yaml", settings("1e-20"));
    const RunResult unit = folder.run({"-i", "sphere.mesh", "-s", "unit.yaml", "-o", "unit"});
    const RunResult tiny = folder.run({"-i", "sphere.mesh", "-s", "tiny.yaml", "-o", "tiny"});
    ASSERT_EQ(unit.status, 0) << unit.err;
    ASSERT_EQ(tiny.status, 0) << tiny.err;

    // The same stop after the same steps.
    const auto stopLine = [](const std::string& out) {
        const std::size_t at = out.find("# System solver stopped with reason");
        return out.substr(at, out.find(", |x|", at) - at);
    };
    EXPECT_EQ(stopLine(tiny.out), stopLine(unit.out));
    EXPECT_NE(stopLine(unit.out).find("'relative tolerance'"), std::string::npos) << unit.out;

    // The report's charge or floating potential, to its nine printed digits.
    const char* table = c.floating ? "Floating potentials" : "Electrodes";
    const std::vector<double> unitRow = tableRow(unit.out, table, "sphere");
    const std::vector<double> tinyRow = tableRow(tiny.out, table, "sphere");
    ASSERT_EQ(unitRow.size(), 2u) << unit.out;
    ASSERT_EQ(tinyRow.size(), 2u) << tiny.out;
    EXPECT_NEAR(tinyRow[1] / 1e-20, unitRow[1], 1e-8 * std::abs(unitRow[1]));
    // 4 pi R V, or the potential Q / (4 pi R) of the charged sphere.
    EXPECT_NEAR(unitRow[1], c.floating ? 1 / (4 * pi) : 4 * pi, 2e-3 * (c.floating ? 1 / (4 * pi) : 4 * pi));

    // The charge density of the result file: the same steps on a right-hand
    // side that differs from the scaled one only by rounding (measured: 2.4e-14
    // of the largest value; an absolute tolerance ended the 1e-20 V solve
    // after 1 step, 1 % off).
    const auto density = [&](const std::string& name) {
        const hid_t file = H5Fopen((folder / name).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        EXPECT_GE(file, 0) << name;
        std::vector<double> sol = readAll<double>(file, "/VTKHDF/CellData/sol", H5T_NATIVE_DOUBLE);
        if (file >= 0) H5Fclose(file);
        return sol;
    };
    const std::vector<double> unitSol = density("unit.vtkhdf");
    const std::vector<double> tinySol = density("tiny.vtkhdf");
    ASSERT_EQ(unitSol.size(), 320u);
    ASSERT_EQ(tinySol.size(), unitSol.size());
    double largest = 0.0, deviation = 0.0;
    for (std::size_t i = 0; i < unitSol.size(); ++i) {
        largest = std::max(largest, std::abs(unitSol[i]));
        deviation = std::max(deviation, std::abs(tinySol[i] / 1e-20 - unitSol[i]));
    }
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(deviation, 1e-12 * largest);
}

INSTANTIATE_TEST_SUITE_P(Loads, ScaledLoadRun,
                         ::testing::Values(ScaledLoad{false, false}, ScaledLoad{true, false}, ScaledLoad{false, true},
                                           ScaledLoad{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.floating ? "FloatingCharge" : "Electrode") +
                                    (info.param.reversed ? "Inward" : "Outward");
                         });

// Without an output option the result is named after the settings file; a
// folder named like the mesh's result beside the mesh is no obstacle and is
// left as it was.
TEST(DefaultOutput, WritesBesideAFolderNamedLikeTheMeshResult) {
    RunFolder folder;
    fs::copy_file(fs::path(KALVO_TEST_DATA_DIR) / "cases" / "sphere-tria6-coarse.mesh", folder / "sphere.mesh");
    writeText(folder / "run.yaml", settingsText(selvane::test::sphereProblem(-1)));
    fs::create_directory(folder / "sphere.vtkhdf");
    const RunResult r = folder.run({"-i", "sphere.mesh", "-s", "run.yaml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# Solution data:\n#       -- run.vtkhdf\n"), std::string::npos) << r.out;
    EXPECT_EQ(folder.contents(), (std::vector<std::string>{"run.vtkhdf", "run.yaml", "sphere.mesh", "sphere.vtkhdf"}));
    EXPECT_TRUE(fs::is_empty(folder / "sphere.vtkhdf"));
}

} // namespace
