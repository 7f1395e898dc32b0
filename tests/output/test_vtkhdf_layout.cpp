/*
 * Checks how a result file is built under a temporary name and reaches its target only through
 * finish(). The TmpFileManager tests cover the paths, the unique tags, the move and the removal of
 * the temporary folder, using plain byte files. The layout tests then do the same with real HDF5
 * files, which they reopen through the HDF5 C API to check the groups and attributes. Scratch
 * folders hold the files, so counting or probing their entries shows what a finished, abandoned or
 * failed run leaves behind.
 */
#include "output/vtkhdf_layout.hpp"

#include "foundation/exception.hpp"
#include "tests/output/hdf5_inspect.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>

namespace kalvo::io::vtkhdf {
namespace {

namespace fs = std::filesystem;
using Error = utility::Exception<std::runtime_error>;
using kalvo::test::expectThrowWith;

// Counts direct entries only, so a leftover temporary folder would count as one whatever it holds.
std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(TmpFileManager, PathsFromTheTarget) {
    test::ScratchDir dir;
    const TmpFileManager paths(0, dir / "run1", ".vtkhdf", "__VTKHDF__");
    EXPECT_EQ(paths.name(), "run1");
    EXPECT_EQ(paths.directory(), dir.path());
    EXPECT_EQ(paths.finalPath(), dir / "run1.vtkhdf");
    EXPECT_EQ(paths.temporaryDirectory(), dir / "__VTKHDF__");
    EXPECT_EQ(paths.temporaryPath().parent_path(), dir / "__VTKHDF__");
    const std::string file = paths.temporaryPath().filename().string();
    // Only the start and the end of the name are fixed; the part between them varies so that
    // several runs can share one folder.
    EXPECT_EQ(file.rfind("run1-", 0), 0u);
    EXPECT_EQ(file.substr(file.size() - 7), ".vtkhdf");
    // The constructor has already made the folder, before anything is written.
    EXPECT_TRUE(fs::is_directory(dir / "__VTKHDF__"));

    // The name keeps an extension it already has.
    const TmpFileManager twice(0, dir / "run1.vtkhdf", ".vtkhdf", "__VTKHDF__");
    EXPECT_EQ(twice.finalPath(), dir / "run1.vtkhdf.vtkhdf");
    // A backslash is part of the file name, not a folder separator.
    const TmpFileManager backslash(0, dir / "a\\b", ".vtkhdf", "__VTKHDF__");
    EXPECT_EQ(backslash.name(), "a\\b");
    EXPECT_EQ(backslash.finalPath(), dir / "a\\b.vtkhdf");
    // No folder name: the temporary file sits beside the target.
    const TmpFileManager beside(0, dir / "run2", ".vtkhdf", "");
    EXPECT_EQ(beside.temporaryDirectory(), dir.path());
    EXPECT_EQ(beside.temporaryPath().parent_path(), dir.path());
}

TEST(TmpFileManager, BareNameUsesTheWorkingDirectory) {
    test::ScratchDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    {
        // The block ends the manager's life while the scratch folder is still the working
        // directory. Its paths are relative, so a cleanup after the switch back would look in the
        // wrong place.
        TmpFileManager paths(0, "run1", ".vtkhdf", "__VTKHDF__");
        EXPECT_EQ(paths.finalPath(), "run1.vtkhdf");
        EXPECT_EQ(paths.temporaryDirectory(), "__VTKHDF__");
        EXPECT_TRUE(fs::is_directory(dir / "__VTKHDF__"));
    }
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
    fs::current_path(previous);
}

TEST(TmpFileManager, TagsAreLowerCaseHexAndNeverRepeat) {
    std::set<std::string> tags;
    for (int i = 0; i < 1000; ++i) {
        const std::string tag = TmpFileManager::uniqueTag();
        ASSERT_FALSE(tag.empty());
        // Tags carry no leading zeros, so their length varies; sixteen hex digits are enough for
        // any 64-bit value.
        EXPECT_NE(tag.front(), '0');
        EXPECT_LE(tag.size(), 16u);
        for (const char c : tag) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << tag;
        tags.insert(tag);
    }
    // A set drops duplicates, so a single repeated tag would leave fewer than 1000 entries.
    EXPECT_EQ(tags.size(), 1000u);
}

TEST(TmpFileManager, FinishMovesTheFileAndRemovesTheEmptyFolder) {
    test::ScratchDir dir;
    // An older file at the target shows that finish() replaces it instead of failing.
    test::writeFileBytes(dir / "run1.vtkhdf", "old");
    {
        TmpFileManager paths(0, dir / "run1", ".vtkhdf", "__VTKHDF__");
        test::writeFileBytes(paths.temporaryPath(), "new");
        paths.finish();
        EXPECT_TRUE(paths.finished());
    }
    EXPECT_EQ(test::readFileBytes(dir / "run1.vtkhdf"), "new");
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
}

// Both managers use the same temporary folder and are destroyed without finish(). Each has to
// remove its own half-written file, and the folder can go only once the second one has done so.
// The single entry left is the earlier result, with its bytes unchanged.
TEST(TmpFileManager, WithoutFinishNothingReachesTheFinalPath) {
    test::ScratchDir dir;
    test::writeFileBytes(dir / "kept.vtkhdf", "earlier result");
    {
        TmpFileManager paths(0, dir / "kept", ".vtkhdf", "__VTKHDF__");
        test::writeFileBytes(paths.temporaryPath(), "half written");
        TmpFileManager fresh(0, dir / "fresh", ".vtkhdf", "__VTKHDF__");
        test::writeFileBytes(fresh.temporaryPath(), "half written");
    }
    EXPECT_EQ(test::readFileBytes(dir / "kept.vtkhdf"), "earlier result");
    EXPECT_FALSE(fs::exists(dir / "fresh.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TmpFileManager, SharedFolderStaysWhileAnotherFileIsInIt) {
    test::ScratchDir dir;
    TmpFileManager other(0, dir / "other", ".vtkhdf", "__VTKHDF__");
    test::writeFileBytes(other.temporaryPath(), "other run");
    {
        TmpFileManager paths(0, dir / "run1", ".vtkhdf", "__VTKHDF__");
        test::writeFileBytes(paths.temporaryPath(), "x");
        // This finish() moves its own file but must leave the folder, which still holds the other
        // manager's file.
        paths.finish();
    }
    EXPECT_TRUE(fs::exists(other.temporaryPath()));
    other.finish();
    // The other manager is still alive here, so finish() itself removes the emptied folder and
    // does not leave that to the destructor.
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
    EXPECT_EQ(test::readFileBytes(dir / "other.vtkhdf"), "other run");
}

TEST(TmpFileManager, FinishWithoutTheTemporaryFileFails) {
    test::ScratchDir dir;
    TmpFileManager paths(0, dir / "run1", ".vtkhdf", "__VTKHDF__");
    // No temporary file was written, so there is nothing to move: the call throws, and the manager
    // must not report itself as finished.
    EXPECT_THROW(paths.finish(), Error);
    EXPECT_FALSE(paths.finished());
    EXPECT_FALSE(fs::exists(dir / "run1.vtkhdf"));
}

TEST(TmpFileManager, FolderThatCannotBeMadeIsNamedWithTheSystemReason) {
    test::ScratchDir dir;
    // The parent folder does not exist either. Only the last level is ever created, so a mistyped
    // target path gives an error and not a new folder tree.
    const fs::path folder = dir / "missing" / "__VTKHDF__";
    expectThrowWith<std::runtime_error>([&] { TmpFileManager(0, dir / "missing" / "run1", ".vtkhdf", "__VTKHDF__"); },
                                        "Cannot create the folder '" + folder.string() +
                                            "' for the temporary result file: No such file or directory");
}

TEST(VtkhdfLayout, SkeletonOfANewFile) {
    test::ScratchDir dir;
    // Set up before the layout, so HDF5 errors raised during its construction are counted too; the
    // sum is checked at the end.
    test::Hdf5ErrorCounter errors;
    hdf5::SimpleLayout layout(0, dir / "run1");
    // The constructor writes the skeleton and closes the file again: there is no open handle, yet
    // the temporary file is on disk and can be opened separately below.
    EXPECT_EQ(layout.file(), -1);
    EXPECT_EQ(layout.properties().at("HDF5_PARALLEL"), "false");
    ASSERT_TRUE(fs::exists(layout.paths().temporaryPath()));

    const hid_t file = H5Fopen(layout.paths().temporaryPath().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_EQ(test::linkNames(file, H5_INDEX_NAME), (std::vector<std::string>{"META", "VORLANE", "VTKHDF"}));
    char comment[256] = {};
    // The call returns the length of the comment, and 0 when there is none, so the result must be
    // positive.
    ASSERT_GT(H5Oget_comment(file, comment, sizeof comment), 0);
    const std::string text(comment);
    EXPECT_NE(text.find(" | "), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);

    const hid_t data = H5Gopen2(file, "VTKHDF", H5P_DEFAULT);
    // The expected order is not alphabetical, so this comparison also fixes the order in which the
    // attributes were made.
    EXPECT_EQ(test::attributeNames(data), (std::vector<std::string>{"Version", "Type"}));
    EXPECT_EQ(test::readIntAttribute(data, "Version").values, (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(test::readStringAttribute(data, "Type").bytes, "UnstructuredGrid");
    const hid_t creation = H5Gget_create_plist(data);
    unsigned order = 0;
    H5Pget_link_creation_order(creation, &order);
    // Both flags are needed to walk the links by creation order; HDF5 refuses that on a group that
    // does not track it.
    EXPECT_EQ(order, unsigned(H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
    H5Pclose(creation);
    H5Gclose(data);

    const hid_t maker = H5Gopen2(file, "VORLANE", H5P_DEFAULT);
    EXPECT_EQ(test::attributeNames(maker),
              (std::vector<std::string>{"unixEpoch", "gitBranch", "gitRevision", "kalvoVersion"}));
    const auto epoch = test::readIntAttribute(maker, "unixEpoch");
    EXPECT_EQ(epoch.size, 8u);
    EXPECT_TRUE(epoch.scalar);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(epoch.values.at(0), now);
    // The stored time may be up to a minute old, which leaves room for a slow machine, but it may
    // not lie in the future.
    EXPECT_GE(epoch.values.at(0), now - 60);
    EXPECT_EQ(test::readStringAttribute(maker, "gitRevision").size, 9u);
    H5Gclose(maker);
    const hid_t meta = H5Gopen2(file, "META", H5P_DEFAULT);
    EXPECT_TRUE(test::linkNames(meta, H5_INDEX_NAME).empty());
    H5Gclose(meta);
    H5Fclose(file);
    EXPECT_EQ(errors.errors(), 0);
}

TEST(VtkhdfLayout, FinishMovesTheFileOnlyWhenCalled) {
    test::ScratchDir dir;
    {
        hdf5::SimpleLayout layout(0, dir / "done");
        layout.openFile();
        EXPECT_GT(layout.file(), 0);
        layout.finish();
        // finish() closes the open file before the move, so the caller need not call closeFile()
        // first.
        EXPECT_EQ(layout.file(), -1);
    }
    EXPECT_TRUE(fs::exists(dir / "done.vtkhdf"));
    {
        // The file is open when this layout is destroyed without finish(). The destructor must
        // still drop the temporary file and the folder.
        hdf5::SimpleLayout layout(0, dir / "failed");
        layout.openFile();
    }
    EXPECT_FALSE(fs::exists(dir / "failed.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
}

TEST(VtkhdfLayout, TwoLayoutsForOneTargetBothArrive) {
    test::ScratchDir dir;
    hdf5::SimpleLayout first(0, dir / "run");
    hdf5::SimpleLayout second(0, dir / "run");
    // The unique tag keeps the two temporary files apart although the target is the same. The
    // first finish() leaves the folder because the second file is in it; the second one replaces
    // the first result and clears the folder.
    EXPECT_NE(first.paths().temporaryPath(), second.paths().temporaryPath());
    first.finish();
    EXPECT_TRUE(fs::exists(dir / "__VTKHDF__"));
    second.finish();
    EXPECT_TRUE(fs::exists(dir / "run.vtkhdf"));
    EXPECT_FALSE(fs::exists(dir / "__VTKHDF__"));
}

TEST(VtkhdfLayout, DataGroupAndCustomGroupRules) {
    test::ScratchDir dir;
    hdf5::SimpleLayout layout(0, dir / "run");
    // One name is a letter short and the other a letter long, so a comparison of prefixes would
    // let one of them through.
    expectThrowWith<Error>([&] { layout.openGroup("VTKHD"); }, "Only 'VTKHDF' is allowed here");
    expectThrowWith<Error>([&] { layout.openGroup("VTKHDFX"); }, "Only 'VTKHDF' is allowed here");
    // openFile() was not called before: opening a group opens the file when needed.
    h5::Group data(layout.openGroup("VTKHDF"));
    EXPECT_GT(data.get(), 0);
    data.reset();

    hdf5::CustomGroup group(layout);
    const std::string absolute = "custom group name must be absolute, i.e., it must start with '/'";
    expectThrowWith<Error>([&] { group.openOrCreate("ZQT"); }, absolute);
    // An empty name has no first character and must fail the same check as a name without the
    // slash.
    expectThrowWith<Error>([&] { group.openOrCreate(""); }, absolute);
    expectThrowWith<Error>([&] { group.openOrCreate("/ZQT/L2"); }, "Nested groups are forbidden");
    // These are the groups that the layout itself creates in each new file.
    for (const std::string reserved : {"VTKHDF", "VORLANE", "META"})
        expectThrowWith<Error>([&] { group.openOrCreate("/" + reserved); },
                               "Group name '" + reserved + "' cannot be used");
    group.openOrCreate("/ZQT");
    EXPECT_GT(group.get(), 0);
    // The attribute serves as a marker: reading it through the second handle proves that the
    // existing group was opened and not made anew.
    h5::writeIntPairAttribute(group.get(), "Version", 1, 0);
    hdf5::CustomGroup again(layout);
    again.openOrCreate("/ZQT"); // opens what the first one created
    EXPECT_EQ(test::readIntAttribute(again.get(), "Version").values, (std::vector<std::int64_t>{1, 0}));
    again.openOrCreate("/ZQT"); // replaces its own handle
    // The groups are closed before the file, because HDF5 by default keeps a file open as long as
    // an object in it is open.
    again.close();
    group.close();
    layout.closeFile();
}

TEST(VtkhdfLayout, OpeningAVanishedFileNamesIt) {
    test::ScratchDir dir;
    test::Hdf5ErrorCounter quiet;
    hdf5::SimpleLayout layout(0, dir / "run");
    // The file can be removed behind the layout's back because the constructor left it closed.
    // Both openFile() and finish() must then fail, and the target stays absent.
    fs::remove(layout.paths().temporaryPath());
    expectThrowWith<Error>([&] { layout.openFile(); },
                           "Cannot open file '" + layout.paths().temporaryPath().string() + "'");
    EXPECT_THROW(layout.finish(), Error);
    EXPECT_FALSE(fs::exists(dir / "run.vtkhdf"));
}

} // namespace
} // namespace kalvo::io::vtkhdf
