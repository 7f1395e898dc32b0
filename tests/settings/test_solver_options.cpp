/*
 * Checks how a Solver record becomes the options of the linear solver: which fields are taken
 * over, how an unknown solver name fails and what the monitor prints. Each test fills a record,
 * calls makeSolverOptions with a string stream and inspects the options or the text in that
 * stream. The monitor writes to the stream when it is called later, so the stream has to outlive
 * the options.
 */
#include "settings/records.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using kalvo::conf::Solver;
using kalvo::linalg::SolverType;

TEST(SolverOptions, TakesOverTheRecordAndKeepsTheOtherDefaults) {
    Solver record;
    record.type = "CG";
    record.rtol = 1e-7;
    record.atol = 1e-12;
    record.maxIter = 321;
    record.restart = 17;
    std::ostringstream out;
    const auto options = record.makeSolverOptions(out, 0, "Sys");
    // Serves as the reference for the fields that the record is not expected to change.
    const auto defaults = kalvo::linalg::defaultOptions(0, {});
    EXPECT_EQ(options.type, SolverType::CG);
    EXPECT_EQ(options.rtol, 1e-7);
    EXPECT_EQ(options.atol, 1e-12);
    EXPECT_EQ(options.maxIter, 321u);
    EXPECT_EQ(options.restart, 17u);
    EXPECT_EQ(options.incrementTol, defaults.incrementTol);
    EXPECT_EQ(options.dtol, defaults.dtol);
    EXPECT_EQ(options.monitorTrueResidual, defaults.monitorTrueResidual);
    // Not verbose: the monitor prints nothing, whatever the prefix.
    options.monitor(0, 1.0);
    EXPECT_EQ(out.str(), "");
}

TEST(SolverOptions, UnknownSolverNameIsRefused) {
    Solver record;
    record.type = "LU";
    std::ostringstream out;
    try {
        (void)record.makeSolverOptions(out, 0, "Sys");
        FAIL() << "expected a failure";
    } catch (const std::exception& e) {
        // rfind with position 0 tests only whether the message starts this way; what follows is
        // left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot identify solver from: ", 0), 0u) << e.what();
    }
}

TEST(SolverOptions, MonitorPrintsHeaderOnceAndAlignedLines) {
    struct Case {
        std::string prefix;
        std::string expected;
    };
    const std::string rule = "#" + std::string(67, '-') + "\n";
    // An empty prefix takes its whole column with it, in the header and in the lines.
    const Case cases[] = {
        {"Pot", rule + "#    Iter           res \n" + "Pot      0        1.000000e+00\n" +
                    "Pot      1        2.500000e-03\n"},
        {"", rule + "# Iter           res \n" + "      0        1.000000e+00\n" + "      1        2.500000e-03\n"},
    };
    for (const auto& c : cases) {
        Solver record;
        record.verbose = true;
        std::ostringstream out;
        const auto options = record.makeSolverOptions(out, 0, c.prefix);
        options.monitor(0, 1.0);
        options.monitor(1, 0.0025);
        EXPECT_EQ(out.str(), c.expected) << "prefix '" << c.prefix << "'";
    }
    Solver record;
    record.verbose = true;
    std::ostringstream out;
    // The header belongs to iteration 0, not to the first call: a monitor first called at
    // iteration 3 prints its line alone.
    record.makeSolverOptions(out, 0, "Sys").monitor(3, 0.000125);
    EXPECT_EQ(out.str(), "Sys      3        1.250000e-04\n");
    // The stream stays in scientific notation afterwards.
    out << 0.5;
    EXPECT_EQ(out.str(), "Sys      3        1.250000e-04\n5.000000e-01");
}
