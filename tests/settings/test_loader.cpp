#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "settings/loader.hpp"

namespace {

using namespace kalvo;
namespace fs = std::filesystem;

std::string fixture(const char* name) { return std::string(KALVO_TEST_DATA_DIR) + "/settings/" + name; }

// Each test writes its files into a folder of its own.
class SettingsLoader : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("kalvo_settings_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    fs::path write(const fs::path& relative, const std::string& text) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string messageOf(const fs::path& path) {
        try {
            conf::loadYaml(path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no exception)";
    }
    fs::path dir_;
};

TEST_F(SettingsLoader, IncludesAreJoinedTextuallyInListOrder) {
    conf::ESProblem p;
    conf::loadSettings(fixture("with_includes.yaml"), p);
    ASSERT_EQ(p.domain.parts.size(), 1u);
    EXPECT_EQ(p.domain.parts[0].regionIds, (std::vector<std::size_t>{5}));
    // From the first include, which continues the esProblem block.
    EXPECT_EQ(p.systemSolver.rtol, 1e-7);
    EXPECT_EQ(p.systemSolver.maxIter, 300u);
    EXPECT_EQ(p.postSolver.type, "CG");
    // From the last include; its own includes list is text and is not followed,
    // and of two equal keys the earlier one is used.
    EXPECT_EQ(p.numThreads, 3u);
    EXPECT_EQ(p.comment, "main file");
    EXPECT_EQ(p.postProc.outBasename, "joined");
}

TEST_F(SettingsLoader, MissingMainFileIsNamed) {
    const fs::path path = dir_ / "absent.yaml";
    EXPECT_EQ(messageOf(path), "(E) YAML file '" + path.string() + "' not found");
    conf::ESProblem p;
    p.numThreads = 12;
    EXPECT_THROW(conf::loadSettings(path, p), std::runtime_error);
    EXPECT_EQ(p.numThreads, 12u); // untouched on failure
}

TEST_F(SettingsLoader, FirstMissingIncludeIsNamedWithItsJoinedPath) {
    write("sub/present.yaml", "b: 2\n");
    const fs::path main = write("main.yaml", "includes: [sub/present.yaml, sub/gone.yaml, other.yaml]\na: 1\n");
    EXPECT_EQ(messageOf(main), "(E) YAML include file '" + (dir_ / "sub/gone.yaml").string() + "' not found");
}

TEST_F(SettingsLoader, IncludesResolveAgainstTheMainFilesFolder) {
    write("deep/inc.yaml", "b: from deep\n");
    write("abs/inc.yaml", "c: absolute\n");
    const fs::path main =
        write("deep/main.yaml", "includes:\n  - inc.yaml\n  - " + (dir_ / "abs/inc.yaml").string() + "\na: 1\n");
    const YAML::Node root = conf::loadYaml(main);
    EXPECT_EQ(root["b"].as<std::string>(), "from deep");
    EXPECT_EQ(root["c"].as<std::string>(), "absolute");
}

TEST_F(SettingsLoader, EachJoinedFileStartsOnALineOfItsOwn) {
    // The main file's last line has no line break: the include's first line
    // does not continue it (`a: 2` and `0` must not read as `a: 20`). An
    // empty include adds nothing and the join goes on.
    write("empty.yaml", "");
    write("zero.yaml", "0");
    write("tail.yaml", "b: 4");
    const fs::path main = write("main.yaml", "includes: [empty.yaml, tail.yaml, zero.yaml]\na: 2");
    const YAML::Node root = conf::loadYaml(main);
    EXPECT_EQ(root["a"].as<int>(), 2);
    EXPECT_EQ(root["b"].as<int>(), 4);
    EXPECT_TRUE(root["0"].IsNull());
    // Files that end with a line break are joined as they are.
    write("block.yaml", "  b: 5\n");
    const fs::path open = write("open.yaml", "includes: [block.yaml]\na:\n  c: 1\n");
    EXPECT_EQ(conf::loadYaml(open)["a"]["b"].as<int>(), 5);
}

TEST_F(SettingsLoader, IncludesOfIncludesAreNotRead) {
    write("inner.yaml", "includes: [nowhere.yaml]\n");
    const fs::path main = write("main.yaml", "includes: [inner.yaml]\na: 2\n");
    EXPECT_EQ(conf::loadYaml(main)["a"].as<int>(), 2);
}

// An includes value that names no file would add nothing, and the keys it
// was to bring would be reported missing later.
TEST_F(SettingsLoader, IncludesThatAreNoListOfNamesAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* refusal;
    };
    const Case cases[] = {
        {"includes: sh.yaml\na: 1\n", "line 1: includes = sh.yaml is a single value, not a list"},
        {"a: 1\nincludes: {file: sh.yaml}\n", "line 2: includes is a map, not a list"},
        {"includes: [{a: 1}]\n", "line 1: includes[0] is a map, not a file name"},
        {"includes:\n  - sh.yaml\n  - [x.yaml]\n", "line 3: includes[1] is a list, not a file name"},
        {"includes: [sh.yaml, ~]\n", "line 1: includes[1] is empty, not a file name"},
    };
    write("sh.yaml", "b: 1\n");
    for (const Case& c : cases) {
        const fs::path main = write("main.yaml", c.text);
        EXPECT_EQ(messageOf(main), "Settings file '" + main.string() + "', " + c.refusal +
                                       "; list the files to join by name, as in 'includes: [shared.yaml]'")
            << c.text;
    }
    // An empty list or an empty value joins nothing.
    EXPECT_EQ(conf::loadYaml(write("none.yaml", "includes: []\na: 1\n"))["a"].as<int>(), 1);
    EXPECT_EQ(conf::loadYaml(write("null.yaml", "includes:\na: 1\n"))["a"].as<int>(), 1);
}

TEST_F(SettingsLoader, FilesWithoutProblemGiveTheDefaultsSilently) {
    for (const char* text : {"", "other: 1\n", "# only a comment\n"}) {
        const fs::path path = write("settings.yaml", text);
        conf::ESProblem p;
        p.numThreads = 9;
        p.domain.parts.resize(2);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        conf::loadSettings(path, p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(p.numThreads, 1u);
        EXPECT_TRUE(p.domain.parts.empty());
        EXPECT_EQ(p.fem.quadOrder, 0u);
    }
}

TEST_F(SettingsLoader, LoadingReplacesTheWholeRecord) {
    conf::ESProblem p;
    p.electrodes.resize(5);
    p.postProc.interiorSurfaces.resize(2);
    conf::loadSettings(fixture("full.yaml"), p);
    conf::loadSettings(fixture("full.yaml"), p);
    EXPECT_EQ(p.electrodes.size(), 2u);
    EXPECT_EQ(p.domain.parts.size(), 3u);
    EXPECT_EQ(p.domain.placements.size(), 4u);
    EXPECT_EQ(p.postProc.interiorSurfaces.size(), 1u);
}

TEST_F(SettingsLoader, LibraryErrorsPassThrough) {
    const fs::path broken = write("broken.yaml", "a: [1, 2\nb: 3\n");
    EXPECT_THROW(conf::loadYaml(broken), YAML::ParserException);

    // Only the joined text is malformed.
    write("tail.yaml", "  - x\n  bad: [\n");
    const fs::path joined = write("joined.yaml", "includes: [tail.yaml]\nlist:\n");
    EXPECT_THROW(conf::loadYaml(joined), YAML::ParserException);

    const fs::path scalar = write("scalar.yaml", "just text\n");
    EXPECT_THROW(conf::loadYaml(scalar), YAML::BadSubscript);
    EXPECT_THROW(conf::decodeESProblem(YAML::Load("just text")), YAML::BadSubscript);
}

// A file that exists but cannot be read is an error, never an empty document.
TEST_F(SettingsLoader, UnreadableFilesAreNamed) {
    const fs::path folder = dir_ / "folder.yaml";
    fs::create_directories(folder);
    const std::string reason = " cannot be read: it is a folder, not a regular file";
    EXPECT_EQ(messageOf(folder), "(E) YAML file '" + folder.string() + "'" + reason);

    const fs::path main = write("main.yaml", "includes: [folder.yaml]\na: 1\n");
    EXPECT_EQ(messageOf(main), "(E) YAML include file '" + folder.string() + "'" + reason);
}

// Includes that only repeat text are refused at once, before anything grows.
TEST_F(SettingsLoader, IncludesOfTheFileItselfOrTwiceAreRefused) {
    write("a.yaml", "b: 1\n");
    write("sub/c.yaml", "c: 1\n");
    fs::create_symlink(dir_ / "main.yaml", dir_ / "alias.yaml");
    struct Case {
        std::string includes;
        std::string named;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"[main.yaml]", "main.yaml", "is the including file itself"},
        {"[a.yaml, ./sub/../main.yaml]", "./sub/../main.yaml", "is the including file itself"},
        {"[alias.yaml]", "alias.yaml", "is the including file itself"},
        {"[a.yaml, a.yaml]", "a.yaml", "is included twice"},
        {"[a.yaml, sub/c.yaml, sub/../a.yaml]", "sub/../a.yaml", "is included twice"},
        {"[" + (dir_ / "sub/c.yaml").string() + ", sub/c.yaml]", "sub/c.yaml", "is included twice"},
    };
    for (const auto& c : cases) {
        const fs::path main = write("main.yaml", "includes: " + c.includes + "\na: 1\n");
        EXPECT_EQ(messageOf(main), "(E) YAML include file '" + (dir_ / c.named).string() + "' " + c.reason)
            << c.includes;
    }
    // a list naming the file itself thousands of times ends at the first
    std::string many = "includes: [main.yaml";
    for (int i = 1; i < 3000; ++i) many += ", main.yaml";
    const fs::path main = write("main.yaml", many + "]\n");
    EXPECT_EQ(messageOf(main), "(E) YAML include file '" + (dir_ / "main.yaml").string() +
                                   "' is the including file itself");
}

// Devices, pipes and folders never end, block or read as nothing: each is a
// file that cannot be read, and the message says what it is.
TEST_F(SettingsLoader, FilesThatAreNotRegularAreRefused) {
    const fs::path pipe = dir_ / "pipe.yaml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.yaml");
    const std::vector<std::pair<fs::path, std::string>> cases{
        {"/dev/zero", "a character device"}, {pipe, "a FIFO (named pipe)"}, {dir_ / "folder.yaml", "a folder"}};
    for (const auto& [special, kind] : cases) {
        const std::string reason = "' cannot be read: it is " + kind + ", not a regular file";
        EXPECT_EQ(messageOf(special), "(E) YAML file '" + special.string() + reason);
        const fs::path main = write("main.yaml", "includes: [" + special.string() + "]\na: 1\n");
        EXPECT_EQ(messageOf(main), "(E) YAML include file '" + special.string() + reason);
    }
}

TEST_F(SettingsLoader, FilesWithoutReadPermissionAreNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not restrict the superuser";
    const fs::path locked = write("locked.yaml", "esProblem: {}\n");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(messageOf(locked), "(E) YAML file '" + locked.string() + "' cannot be opened");

    const fs::path main = write("main.yaml", "includes: [locked.yaml]\na: 1\n");
    EXPECT_EQ(messageOf(main), "(E) YAML include file '" + locked.string() + "' cannot be opened");
}

} // namespace

namespace {

class SettingsDocumentLoader : public SettingsLoader {};

std::string parseErrorOf(const fs::path& path) {
    try {
        conf::loadSettingsDocument(path);
    } catch (const YAML::ParserException& e) {
        return e.what();
    }
    return "(no exception)";
}

// Positions of the joined text are told as a file and its own line, also
// after a main file without a final line break.
TEST_F(SettingsDocumentLoader, MarksAreToldByFileAndOwnLine) {
    write("inc.yaml", "b: 4\nc:\n  - 5\n");
    const fs::path main = write("main.yaml", "includes: [inc.yaml]\na: 1");
    const conf::SettingsDocument document = conf::loadSettingsDocument(main);
    ASSERT_EQ(document.files.size(), 2u);
    EXPECT_EQ(document.root["a"].as<int>(), 1);
    EXPECT_EQ(document.where(document.root["a"].Mark()), "('" + main.string() + "', line 2)");
    EXPECT_EQ(document.where(document.root["b"].Mark()), "('" + (dir_ / "inc.yaml").string() + "', line 1)");
    EXPECT_EQ(document.where(document.root["c"][0].Mark()), "('" + (dir_ / "inc.yaml").string() + "', line 3)");
    EXPECT_EQ(document.where(YAML::Mark::null_mark()), "");
}

TEST_F(SettingsDocumentLoader, SyntaxErrorsNameTheFileAndItsOwnLine) {
    const fs::path broken = write("broken.yaml", "a: 1\nb: [1, 2\nc: 3\n");
    EXPECT_EQ(parseErrorOf(broken).rfind("Settings file '" + broken.string() + "', line ", 0), 0u)
        << parseErrorOf(broken);

    // Only the joined text is malformed: the error lies in the include.
    write("tail.yaml", "  - x\n  bad: [\n");
    const fs::path joined = write("joined.yaml", "includes: [tail.yaml]\nlist:\n");
    EXPECT_EQ(parseErrorOf(joined).rfind("Settings file '" + (dir_ / "tail.yaml").string() + "', line 2", 0), 0u)
        << parseErrorOf(joined);
}

// What the scan refuses before the nodes are built is named by file and own
// line, in the main file and in an include.
TEST_F(SettingsDocumentLoader, ScanRefusalsNameTheFileAndItsOwnLine) {
    struct Case {
        std::string main;
        const char* include; // "" for none
        const char* file;
        const char* place;
        const char* start;
    };
    const Case cases[] = {
        {"esProblem: &a\n  x: *a\n", "", "main.yaml", "line 2, column 6", "the alias '*a' stands inside"},
        {"includes: [inc.yaml]\ns: &s {rtol: 1}\n", "t:\n  <<: *s\n", "inc.yaml", "line 2, column 3",
         "the merge key '<<' is not supported"},
        {"includes: [inc.yaml]\na: 1\n", "---\nb: 2\n", "inc.yaml", "line 1, column 1",
         "a second YAML document starts here"},
        {"a: 1\n...\nb: 2\n", "", "main.yaml", "line 3, column 1", "a second YAML document starts here"},
        {"a: " + std::string(120, '[') + std::string(120, ']') + "\n", "", "main.yaml", "line 1, column 103",
         "lists and maps nest more than 100 levels deep here"},
    };
    for (const Case& c : cases) {
        if (*c.include) write("inc.yaml", c.include);
        const fs::path main = write("main.yaml", c.main);
        EXPECT_EQ(parseErrorOf(main).rfind("Settings file '" + (dir_ / c.file).string() + "', " + c.place + ": " +
                                               c.start,
                                           0),
                  0u)
            << parseErrorOf(main);
    }
}

// An include that names includes of its own ends the main file's map at its
// first line; the error says that its list is not read.
TEST_F(SettingsDocumentLoader, IncludesOfAnIncludeAreNamedWhenTheJoinFails) {
    write("back.yaml", "includes: [main.yaml]\n  fem: 1\n");
    const fs::path main = write("main.yaml", "includes: [back.yaml]\nesProblem:\n  numThreads: 1\n");
    EXPECT_EQ(parseErrorOf(main), "Settings file '" + (dir_ / "back.yaml").string() +
                                      "', line 2, column 3: end of map not found; '" + (dir_ / "back.yaml").string() +
                                      "' line 1 starts an includes list of its own, which is not read: list every "
                                      "file in the includes of '" + main.string() + "'");
}

// A document that is one scalar or a list has no includes: the checks say
// that it holds no esProblem record.
TEST_F(SettingsDocumentLoader, NonMapDocumentsHaveNoIncludes) {
    EXPECT_EQ(conf::loadSettingsDocument(write("scalar.yaml", "just text\n")).root.Scalar(), "just text");
    EXPECT_TRUE(conf::loadSettingsDocument(write("list.yaml", "[1, 2]\n")).root.IsSequence());
}

} // namespace
