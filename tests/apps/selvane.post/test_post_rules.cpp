// The post solver's rules that need no evaluation: output names, the number
// format and the file handling of the CSV table, and the field extrema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "apps/selvane.post/field_evaluation.hpp"
#include "apps/selvane.post/post_solver.hpp"
#include "foundation/exception.hpp"
#include "tests/apps/selvane.post/post_run_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace detail_ = selvane::detail_;
using selvane::test::ScratchDir;

// The endings .csv and .vtk are cut from an output name, in lower case only; any other ending
// stays part of the name, so "res.txt" is kept whole. Without an output name, the points file's
// name is used with its last extension removed, whatever that is. Only one ending goes: "a.b.csv"
// becomes "a.b".
TEST(PostOutputName, BaseNameOfTheOutputOptionOrThePointsFile) {
    struct Case {
        std::string output;
        std::string points;
        std::string base;
    };
    const std::vector<Case> cases{
        {"res.csv", "pts.xyz", "res"},      {"res.vtk", "pts.xyz", "res"},
        {"res.txt", "pts.xyz", "res.txt"},  {"dir/res", "pts.xyz", "dir/res"},
        {"res.CSV", "pts.xyz", "res.CSV"},  {"", "pts.xyz", "pts"},
        {"", "dir/pts.mesh", "dir/pts"},    {"", "points", "points"},
        {"", "pts.csv", "pts"},             {"a.b.csv", "pts.xyz", "a.b"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail_::outputBaseOf(c.output, c.points).string(), c.base) << c.output;
}

TEST(PostOutputName, CsvThatWouldOverwriteAnInput) {
    ScratchDir dir;
    selvane::test::writeFile(dir / "pts.csv", "0\n");
    selvane::test::writeFile(dir / "res.csv", "x");
    fs::create_directories(dir / "sub");
    // The arguments are the CSV file, the points file and the result file; the answer names the
    // input that would be lost.
    EXPECT_EQ(detail_::inputOverwrittenBy(dir / "pts.csv", dir / "pts.csv", dir / "res.vtkhdf"), "the points file");
    // The same file under another spelling, so comparing the text of the paths would miss it.
    EXPECT_EQ(detail_::inputOverwrittenBy(dir / "sub/../pts.csv", dir / "pts.csv", dir / "res.vtkhdf"),
              "the points file");
    // Here pts.xyz was never created: a missing input must not disturb the comparison with the
    // result file.
    EXPECT_EQ(detail_::inputOverwrittenBy(dir / "res.csv", dir / "pts.xyz", dir / "sub/../res.csv"),
              "the result file");
    EXPECT_EQ(detail_::inputOverwrittenBy(dir / "other.csv", dir / "pts.csv", dir / "res.csv"), std::nullopt);
    // Files that do not exist are compared by their normal absolute paths.
    EXPECT_TRUE(detail_::sameFile(dir / "a/../new.csv", dir / "new.csv"));
    EXPECT_FALSE(detail_::sameFile(dir / "new.csv", dir / "pts.csv"));
}

// Seventeen decimals are 18 significant digits, one more than a double needs, so the rounding of
// the binary value shows: 0.1 ends in 06. A blank takes the place of the sign for zero and
// positive numbers, which keeps the columns aligned until the exponent needs a third digit.
TEST(PostCsv, NumberFormat) {
    const std::vector<std::pair<double, std::string>> cases{
        {1.0, " 1.00000000000000000E+00"},
        {-0.25, "-2.50000000000000000E-01"},
        {0.0, " 0.00000000000000000E+00"},
        {1.5, " 1.50000000000000000E+00"},
        {-4.0, "-4.00000000000000000E+00"},
        {1e-100, " 1.00000000000000002E-100"},
        {0.1, " 1.00000000000000006E-01"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(detail_::csvValue(value), text);
}

TEST(PostCsv, TableInInputOrder) {
    // Coordinates and field hold three values per point and the potential one, so row i takes
    // xyz[3i..3i+2], potential[i] and field[3i..3i+2]. The second row is thus (0, 2, 0), -1 and
    // (-4, -5, -6).
    const std::vector<double> xyz{1.5, 0, 0, 0, 2, 0};
    const std::vector<double> potential{0.5, -1};
    const std::vector<double> field{1, 2, 3, -4, -5, -6};
    std::ostringstream os;
    detail_::writeCsvTable(os, xyz, potential, field);
    EXPECT_EQ(os.str(),
              "X,Y,Z,Potential,EFieldX,EFieldY,EFieldZ\n"
              " 1.50000000000000000E+00, 0.00000000000000000E+00, 0.00000000000000000E+00, 5.00000000000000000E-01,"
              " 1.00000000000000000E+00, 2.00000000000000000E+00, 3.00000000000000000E+00\n"
              " 0.00000000000000000E+00, 2.00000000000000000E+00, 0.00000000000000000E+00,-1.00000000000000000E+00,"
              "-4.00000000000000000E+00,-5.00000000000000000E+00,-6.00000000000000000E+00\n");
}

TEST(PostCsv, ReplacesAnOlderFileAndLeavesNothingElse) {
    ScratchDir dir;
    fs::create_directories(dir / "out");
    selvane::test::writeFile(dir / "out/field.csv", "old");
    const std::vector<double> xyz{1, 2, 3}, potential{4}, field{5, 6, 7};
    detail_::writeCsvFile(dir / "out/field.csv", xyz, potential, field);
    // The listing must hold the table alone, so a temporary file left beside it fails the test.
    EXPECT_EQ(selvane::test::directoryEntries(dir / "out"), std::vector<std::string>{"field.csv"});
    EXPECT_THAT(selvane::test::readFile(dir / "out/field.csv"), testing::StartsWith("X,Y,Z,"));
}

// A read-only table is not replaced, though the rename would ignore its permissions.
TEST(PostCsv, ReadOnlyFileIsNotReplaced) {
    ScratchDir dir;
    selvane::test::writeFile(dir / "field.csv", "old");
    // Replacing a file by a rename needs write permission on the folder, not on the file. The
    // refusal therefore has to come from a look at the file's own permissions.
    fs::permissions(dir / "field.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<double> xyz{1, 2, 3}, potential{4}, field{5, 6, 7};
    const std::string path = (dir / "field.csv").string();
    try {
        detail_::writeCsvFile(dir / "field.csv", xyz, potential, field);
        // Without this line a call that does not throw would pass unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot replace '" + path +
                                             "': the file is read-only; make it writable or choose another name with "
                                             "--output");
    }
    EXPECT_EQ(selvane::test::readFile(dir / "field.csv"), "old");
    EXPECT_EQ(selvane::test::directoryEntries(dir.operator/("")), std::vector<std::string>{"field.csv"});
}

TEST(PostCsv, FailedOpenIsReported) {
    ScratchDir dir;
    fs::create_directories(dir / "folder.csv");
    const std::vector<double> none;
    // The two paths fail for different reasons: the first has no parent folder, the second is
    // itself a folder. Empty data is enough, since the failure comes before any row.
    for (const fs::path& path : {dir / "missing/field.csv", dir / "folder.csv"}) {
        try {
            detail_::writeCsvFile(path, none, none, none);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file '" + path.string() + "'");
        }
    }
    // A missing parent folder is reported, not created.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(selvane::test::directoryEntries(dir.operator/("")), std::vector<std::string>{"folder.csv"});
}

// A disk that fills up, simulated by a file size limit: the failed write is
// reported with the system's reason, no table appears and an older one stays
// as it was.
TEST(PostCsv, FullDiskIsReportedAndKeepsTheOlderFile) {
    ScratchDir dir;
    selvane::test::writeFile(dir / "field.csv", "old");
    const std::size_t n = 1000; // about 180 bytes a line
    // Each value takes 24 characters and a separator or line end, so a line has 7 * 25 = 175 bytes
    // and the table about 175 kB, far above the limit of 20000 bytes set below. The write is thus
    // bound to fail partway.
    const std::vector<double> xyz(3 * n, 1.0), potential(n, 2.0), field(3 * n, -3.0);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
    // instead, whose text is "File too large".
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string message;
    try {
        detail_::writeCsvFile(dir / "field.csv", xyz, potential, field);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // The limit and the signal handler hold for the whole process, so both are restored before the
    // checks; otherwise they would also affect files written by the test framework or later tests.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, "Cannot write file '" + (dir / "field.csv").string() + "': File too large");
    EXPECT_EQ(selvane::test::readFile(dir / "field.csv"), "old");
    EXPECT_EQ(selvane::test::directoryEntries(dir.operator/("")), std::vector<std::string>{"field.csv"});
}

TEST(PostExtrema, RangesAndLargestMagnitude) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> potential{0.5, nan, -2.0, 3.0};
    // NaN entries are skipped and each component is ranged on its own: y sees -1, 4 and 1e200 and
    // so starts at -1. The second point is NaN throughout and adds nothing to any range.
    const std::vector<double> field{1, -1, 0, nan, nan, nan, -3, 4, 0, 1e200, 1e200, 1e200};
    const detail_::FieldExtrema e = detail_::fieldExtrema(potential, field);
    EXPECT_EQ(e.potentialMin, -2.0);
    EXPECT_EQ(e.potentialMax, 3.0);
    EXPECT_EQ(e.fieldMin[0], -3.0);
    EXPECT_EQ(e.fieldMax[0], 1e200);
    EXPECT_EQ(e.fieldMin[1], -1.0);
    EXPECT_EQ(e.fieldMin[2], 0.0);
    // hypot does not overflow for components of 1e200.
    EXPECT_DOUBLE_EQ(e.maxMagnitude, std::sqrt(3.0) * 1e200);
    std::ostringstream os;
    detail_::printFieldExtrema(os, e);
    // The ranges are printed with an explicit sign, the magnitude without one, and an exponent of
    // three digits widens the line.
    EXPECT_EQ(os.str(),
              "#-------------------------------------------------------------------\n"
              "# Field extrema\n"
              "#-------------------------------------------------------------------\n"
              "  Range of potential:   [ -2.00000000E+00 : +3.00000000E+00 ]\n"
              "  Range of E-field(X):  [ -3.00000000E+00 : +1.00000000E+200 ]\n"
              "  Range of E-field(Y):  [ -1.00000000E+00 : +1.00000000E+200 ]\n"
              "  Range of E-field(Z):  [ +0.00000000E+00 : +1.00000000E+200 ]\n"
              "  Max eField magnitude:    1.73205081E+200\n");
}

TEST(PostExtrema, NoPoints) {
    std::ostringstream os;
    detail_::printFieldExtrema(os, detail_::fieldExtrema({}, {}));
    // With no values the range keeps its starting bounds, the largest double as minimum and its
    // negative as maximum. A minimum above the maximum therefore means that there was nothing to
    // range.
    EXPECT_THAT(os.str(), testing::HasSubstr("  Range of E-field(Z):  [ +1.79769313E+308 : -1.79769313E+308 ]\n"));
    EXPECT_THAT(os.str(), testing::EndsWith("  Max eField magnitude:    0.00000000E+00\n"));
}

} // namespace
