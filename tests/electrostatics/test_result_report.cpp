/*
 * Checks the printed results report in two ways. The first tests fill the part tables, floating
 * voltages and field extrema by hand and compare the text printReport writes with literal strings,
 * so a change of column width or number format shows up here. The sphere tests start from exact
 * fields instead, pass them through ResultFields to computePartTables and computeFieldExtrema, and
 * compare the numbers with closed-form values before printing them. Tables are keyed by part id,
 * which ties the problem's records to their rows.
 */
#include "electrostatics/result_fields.hpp"
#include "electrostatics/result_report.hpp"
#include "finite_elements/space_interpolation.hpp"
#include "foundation/thread_pool.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/sphere_results.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using selvane::ProblemRegistry;

using selvane::test::part;

// Two electrodes, a floating conductor and a dielectric; a part without role.
conf::ESProblem tableProblem() {
    conf::ESProblem p;
    p.domain.parts.push_back(part("anode", 1, {1}));
    p.domain.parts.push_back(part("cathode", 2, {2}));
    p.domain.parts.push_back(part("screen", 3, {3}));
    p.domain.parts.push_back(part("a rather long part name", 4, {1, 2, 3}));
    p.domain.parts.push_back(part("spare", 5, {}));
    p.electrodes.push_back({});
    p.electrodes.back().partId = 1;
    p.electrodes.back().voltage = 1.0;
    p.electrodes.push_back({});
    p.electrodes.back().partId = 2;
    p.electrodes.back().voltage = -250.5;
    p.floatings.push_back({});
    p.floatings.back().partId = 3;
    p.floatings.back().charge = 1.5e-9;
    p.dielectrics.push_back({});
    p.dielectrics.back().partId = 4;
    p.dielectrics.back().epsR = 2.0;
    // One orientation for each of the three region ids of part 4; the two lists must keep the same
    // length.
    p.dielectrics.back().orientations = {-1, -1, 0};
    return p;
}

TEST(ResultReport, PrintsEveryTableInItsFormat) {
    const conf::ESProblem problem = tableProblem();
    const ProblemRegistry registry(problem);
    selvane::PartTables tables;
    // Each value pair is the average voltage, then the total charge.
    tables.values[1] = {1.0, 12.5};
    tables.values[2] = {-250.5, -0.001};
    // The 0.25 must not appear in the report: the voltage column of a floating conductor comes
    // from the separate floating vector, which holds 0.75.
    tables.values[3] = {0.25, 1.5e-9};
    tables.values[4] = {0.5, 3.0};
    // Part 5 has no role, so no value table lists it; the NaN would spoil the text if one did. It
    // still gets a row in the force table.
    tables.values[5] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    // The forces are chosen so that the SUM row can be worked out by hand: x gives 1 - 1 + 0.5 =
    // 0.5, y gives -2 + 2 = 0, and in z the two 3e-12 terms cancel to a zero printed with a plus
    // sign.
    tables.forces[1] = {1.0, -2.0, 3.0e-12};
    tables.forces[2] = {-1.0, 2.0, 0.0};
    tables.forces[3] = {0.5, 0.0, 0.0};
    tables.forces[4] = {0.0, 0.0, -3.0e-12};
    tables.forces[5] = {0.0, 0.0, 0.0};
    const std::vector<double> floating{0.75};
    // The order is the potential's minimum and maximum, then the largest outer field, then the
    // largest inner field.
    const selvane::FieldExtrema extrema{{-250.5, 1.0}, 123.25, 0.0};

    std::ostringstream out;
    selvane::printReport(out, problem, registry, tables, floating, extrema);
    const std::string rule = "#-------------------------------------------------------------------\n";
    // Names are padded to 15 characters and followed by three blanks in the value tables but two
    // in the force table. The 23-character name is not cut; it pushes the numbers of its row to
    // the right. Signs are forced everywhere except on the two field maxima.
    const std::string expected =
        rule + "# Electrodes\n" + rule +
        "# Name              Appl. voltage     Total charge   \n"
        "  anode             +1.00000000E+00   +1.25000000E+01\n"
        "  cathode           -2.50500000E+02   -1.00000000E-03\n" +
        rule + "# Floating potentials\n" + rule +
        "# Name              Appl. charge      Voltage        \n"
        "  screen            +1.50000000E-09   +7.50000000E-01\n" +
        rule + "# Dielectrics\n" + rule +
        "# Name              Avg. voltage      Total charge   \n"
        "  a rather long part name   +5.00000000E-01   +3.00000000E+00\n" +
        rule + "# Integral forces\n" + rule +
        "# Name             Fx               Fy               Fz             \n"
        "  anode            +1.00000000E+00  -2.00000000E+00  +3.00000000E-12\n"
        "  cathode          -1.00000000E+00  +2.00000000E+00  +0.00000000E+00\n"
        "  screen           +5.00000000E-01  +0.00000000E+00  +0.00000000E+00\n"
        "  a rather long part name  +0.00000000E+00  +0.00000000E+00  -3.00000000E-12\n"
        "  spare            +0.00000000E+00  +0.00000000E+00  +0.00000000E+00\n"
        "  SUM              +5.00000000E-01  +0.00000000E+00  +0.00000000E+00\n" +
        rule + "# Field extrema\n" + rule +
        "  Range of potential: [ -2.50500000E+02 : +1.00000000E+00 ]\n"
        "  Max of Eout field:     1.23250000E+02\n"
        "  Max of Ein  field:     0.00000000E+00\n" +
        rule;
    EXPECT_EQ(out.str(), expected);
}

TEST(ResultReport, WithoutFloatingConductorsTheirTableIsLeftOutAndEmptyTablesKeepTheirHeader) {
    conf::ESProblem problem;
    problem.domain.parts.push_back(part("oil", 7, {1}));
    problem.dielectrics.push_back({});
    problem.dielectrics.back().partId = 7;
    problem.dielectrics.back().epsR = 2.0;
    problem.dielectrics.back().orientations = {0};
    const ProblemRegistry registry(problem);
    selvane::PartTables tables;
    tables.values[7] = {2.0, 4.0};
    tables.forces[7] = {0.0, 0.0, 1.0};
    std::ostringstream out;
    // The empty floating vector matches a problem without floating conductors.
    selvane::printReport(out, problem, registry, tables, {}, {{2.0, 2.0}, 1.0, 0.5});
    const std::string text = out.str();
    const std::string rule = "#-------------------------------------------------------------------\n";
    EXPECT_EQ(text.find("Floating"), std::string::npos);
    // The 67 characters besides the three rules are the title line (13 with its newline) and the
    // column header (54). Ending on the third rule proves that no row follows the header.
    EXPECT_EQ(text.substr(0, 3 * rule.size() + 67),
              rule + "# Electrodes\n" + rule + "# Name              Appl. voltage     Total charge   \n" + rule);
    EXPECT_NE(text.find("  oil               +2.00000000E+00   +4.00000000E+00\n"), std::string::npos);
    // With a single part, the sum must repeat that part's force.
    EXPECT_NE(text.find("  SUM              +0.00000000E+00  +0.00000000E+00  +1.00000000E+00\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The report of solver-like results: a unit sphere at 1 V whose two
// hemispheres (tags 1 above z = 0, 2 below) are the electrodes, in air. The
// fields are the exact ones along the mesh's own outward normal: potential 1,
// d phi / d n_out = -1 outside, nothing inside, no tangential field.

class SmallPool : public ::testing::Environment {
public:
    void SetUp() override { thread::setNumThreads(4); }
};
// GoogleTest takes ownership of the environment, so it must not be deleted here. The variable
// exists to make the registration run during static initialisation, ahead of the tests.
const auto* const pool = ::testing::AddGlobalTestEnvironment(new SmallPool);

// The parameter tells whether the mesh normals are reversed, that is, point into the sphere.
class SphereReport : public ::testing::TestWithParam<bool> {};

TEST_P(SphereReport, ChargesVoltagesForcesAndExtremaOfTheExactFields) {
    const bool reversed = GetParam();
    const conf::ESProblem problem = selvane::test::hemisphereProblem(reversed);
    const ProblemRegistry registry(problem);
    selvane::test::SphereResults results(reversed);
    const selvane::ResultFields f(results.sources(), registry, worldCommunicator);

    const selvane::PartTables tables = selvane::computePartTables(problem, registry, results.grid, f.phi, f.one,
                                                                  f.chargeOut, f.chargeIn, f.force);
    // Charge = area of each hemisphere: 2 pi within the mesh's area error (1e-3).
    const double pi = std::numbers::pi;
    // Parts 10 and 11 are the hemispheres and part 1 is the air around them.
    EXPECT_NEAR(tables.values.at(10).totalCharge, 2 * pi, 2 * pi * 1e-3);
    EXPECT_NEAR(tables.values.at(11).totalCharge, 2 * pi, 2 * pi * 1e-3);
    // The air's charge is compared with the computed charges, not with 4 pi, so the mesh's area
    // error drops out and the tolerance can be tight.
    EXPECT_NEAR(tables.values.at(1).totalCharge, tables.values.at(10).totalCharge + tables.values.at(11).totalCharge,
                1e-12);
    for (const std::size_t id : {1, 10, 11}) EXPECT_NEAR(tables.values.at(id).averageVoltage, 1.0, 1e-14);
    // Each hemisphere is pushed away from the other by e0 pi / 2 (sigma = 1,
    // pressure e0 / 2 over the projected disc); the air takes the reaction.
    // A density of the order-0 L2 space is its coefficient over the integration
    // element, which varies by up to 0.7 % within a curved element of this mesh:
    // the integral of sigma^2 / 2 (the force) is 0.3 % above the exact value,
    // while the charges (integrals of sigma) are exact to the mesh's area.
    const double e0 = selvane::vacuumPermittivity;
    // The tolerance of 0.5 % leaves room for the 0.3 % excess explained above.
    EXPECT_NEAR(tables.forces.at(10)[2], e0 * pi / 2, e0 * pi / 2 * 5e-3);
    EXPECT_NEAR(tables.forces.at(11)[2], -e0 * pi / 2, e0 * pi / 2 * 5e-3);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(tables.forces.at(1)[j], -(tables.forces.at(10)[j] + tables.forces.at(11)[j]), 1e-15 * e0);
        if (j < 2) {
            // The sideways components cancel by the hemisphere's symmetry about the z axis.
            EXPECT_NEAR(tables.forces.at(10)[j], 0.0, 1e-12 * e0);
        }
    }

    const selvane::FieldExtrema extrema = selvane::computeFieldExtrema(f.phi, f.eOut, f.eIn, results.grid, 0);
    // Exact equality is intended, since the potential is 1 all over the sphere.
    EXPECT_EQ(extrema.potential.first, 1.0);
    EXPECT_EQ(extrema.potential.second, 1.0);
    // Reversing the normals swaps the sides: the field of the air then counts as the inner one,
    // and the outer one must be exactly zero.
    EXPECT_NEAR(reversed ? extrema.maxEin : extrema.maxEout, 1.0, 1e-2); // the 1 / |J| of the density
    EXPECT_EQ(reversed ? extrema.maxEout : extrema.maxEin, 0.0);

    std::ostringstream text;
    selvane::printReport(text, problem, registry, tables, {}, extrema);
    EXPECT_NE(text.str().find("  Range of potential: [ +1.00000000E+00 : +1.00000000E+00 ]\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Normals, SphereReport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inward" : "Outward"; });

// The parameterised suite is registered as Normals/SphereReport, so this plain test can use the
// name without mixing two fixture classes in one suite.
TEST(SphereReport, APartOnARegionNoElementCarriesIsRefused) {
    conf::ESProblem problem = selvane::test::hemisphereProblem(false);
    problem.domain.parts.push_back(part("ghost", 12, {7}));
    // The registry is built from the problem without the ghost part, and it and the fields are set
    // up outside the checked call. The expected exception can therefore only come from
    // computePartTables meeting region 7, while the mesh carries tags 1 and 2.
    const ProblemRegistry registry(selvane::test::hemisphereProblem(false));
    selvane::test::SphereResults results(false);
    const selvane::ResultFields f(results.sources(), registry, worldCommunicator);
    test::expectThrowWith<std::runtime_error>(
        [&] {
            selvane::computePartTables(problem, registry, results.grid, f.phi, f.one, f.chargeOut, f.chargeIn,
                                       f.force);
        },
        "Failed to find geom ID: 7");
}

} // namespace
