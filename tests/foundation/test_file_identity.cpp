/*
 * Checks how paths that are not regular files are described and refused, using real file system
 * entries. The fixture builds a folder with a file, a pipe, a subfolder and two links for each
 * test; one test asks for the bare reason, the other for the full refusal sentence, and both
 * expect no value where there is nothing to object to.
 */
#include "foundation/file_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class NotRegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock count gives each test its own folder name, so no leftovers are met.
        dir_ = fs::temp_directory_path() /
               ("kalvo-file-kinds-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "plain.txt") << "text\n";
        // A fatal failure in SetUp keeps the test body from running without its pipe.
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
        fs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
        fs::create_symlink(dir_ / "plain.txt", dir_ / "link-to-plain");
    }
    void TearDown() override {
        std::error_code ec;
        // Removes the links themselves, not what they point to, and does not throw on failure.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// What each kind of path is called; links are followed, and a regular file or
// a path that does not exist gives no reason.
TEST_F(NotRegularFiles, TheReasonNamesWhatThePathIs) {
    struct Case {
        fs::path path;
        std::optional<std::string> reason;
    };
    // A missing path gives no reason, so callers have to report absence themselves.
    const std::vector<Case> cases{
        {dir_ / "plain.txt", std::nullopt},
        {dir_ / "link-to-plain", std::nullopt},
        {dir_ / "missing", std::nullopt},
        {dir_ / "folder", "it is a folder, not a regular file"},
        {dir_ / "pipe", "it is a FIFO (named pipe), not a regular file"},
        {dir_ / "link-to-pipe", "it is a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
    };
    for (const Case& c : cases) EXPECT_EQ(kalvo::io::notRegularFileReason(c.path), c.reason) << c.path;
}

// The refusal names the role and the quoted path; a folder passes when the
// caller refuses folders itself.
TEST_F(NotRegularFiles, TheRefusalNamesTheRoleAndThePath) {
    EXPECT_EQ(kalvo::io::notRegularFileRefusal("The mesh file", "/dev/zero"),
              "The mesh file \"/dev/zero\" cannot be read: it is a character device, not a regular file");
    EXPECT_EQ(kalvo::io::notRegularFileRefusal("The points file", dir_ / "pipe", false),
              "The points file \"" + (dir_ / "pipe").string() +
                  "\" cannot be read: it is a FIFO (named pipe), not a regular file");
    EXPECT_EQ(kalvo::io::notRegularFileRefusal("The mesh file", dir_ / "folder"),
              "The mesh file \"" + (dir_ / "folder").string() + "\" cannot be read: it is a folder, not a regular file");
    // The last argument false lets a folder pass, while the pipe above is still refused with it.
    EXPECT_EQ(kalvo::io::notRegularFileRefusal("The mesh file", dir_ / "folder", false), std::nullopt);
    EXPECT_EQ(kalvo::io::notRegularFileRefusal("The mesh file", dir_ / "plain.txt"), std::nullopt);
}

} // namespace
