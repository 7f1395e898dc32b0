#include "output/output_location.hpp"

#include "output/tmp_file_manager.hpp"
#include "output/vtkhdf_layout.hpp"
#include "tests/output/hdf5_inspect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kalvo::io {
namespace {

namespace fs = std::filesystem;

// The longest temporary names the writers can choose: the tag has up to 16
// hexadecimal digits.
TEST(TemporaryNames, LongestNamesOfTheWriters) {
    EXPECT_EQ(vtkhdf::hdf5::BaseLayout::longestTemporaryPath("out/run1"),
              fs::path("out/__VTKHDF__/run1-ffffffffffffffff.vtkhdf"));
    EXPECT_EQ(vtkhdf::TmpFileManager::longestTemporaryPath("run1", ".vtkhdf", ""),
              fs::path("run1-ffffffffffffffff.vtkhdf"));
    EXPECT_EQ(vtkhdf::longestTemporaryPathBeside("out/field.csv"), fs::path("out/field.csv.ffffffffffffffff.tmp"));
    const fs::path beside = vtkhdf::temporaryPathBeside("out/field.csv");
    EXPECT_EQ(beside.parent_path(), fs::path("out"));
    EXPECT_EQ(beside.extension(), ".tmp");
    EXPECT_LE(beside.native().size(), vtkhdf::longestTemporaryPathBeside("out/field.csv").native().size());
}

// A name is refused when the final or the temporary file name is longer than
// the file system takes (255 on the test's file system), naming by how much
// to shorten it; a path longer than PATH_MAX - 1 likewise.
TEST(OutputNameLength, RefusesNamesTooLongForTheFinalOrTheTemporaryFile) {
    test::ScratchDir dir;
    const auto problem = [&](std::size_t finalLength, std::size_t temporaryLength) {
        return outputNameLengthProblem(dir / std::string(finalLength, 'a'), dir / std::string(temporaryLength, 'b'));
    };
    EXPECT_EQ(problem(200, 255), std::nullopt);
    const std::string folder = "\"" + dir.path().string() + "\"";
    EXPECT_EQ(problem(200, 256),
              "(EE) The output name \"" + (dir / std::string(200, 'a')).string() + "\" is too long: the file is "
              "written first under a temporary name of 256 characters, more than the 255 that a file name may have "
              "in " + folder + "; shorten it by at least 1 character");
    EXPECT_EQ(problem(260, 280),
              "(EE) The output name \"" + (dir / std::string(260, 'a')).string() + "\" is too long: its file name "
              "has 260 characters, more than the 255 that a file name may have in " + folder + "; shorten it by at "
              "least 5 characters");
    // A path of short names that is too long as a whole.
    fs::path deep = dir.path();
    while (deep.native().size() < 4200) deep /= std::string(100, 'd');
    const auto whole = outputNameLengthProblem(dir / "a.csv", deep / "a.csv.tmp");
    ASSERT_TRUE(whole.has_value());
    EXPECT_NE(whole->find("more than the 4095 that a path may have"), std::string::npos) << *whole;
}

} // namespace
} // namespace kalvo::io
