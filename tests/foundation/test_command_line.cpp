/*
 * Drives CommandlineInput from raw argument words to its closing report: splitting into options,
 * values and stray words, usage and version text, typed getters, response files and the template
 * it can write. A test builds an Argv, constructs the parser on it, calls the getters, which also
 * register the parameters, and then calls finish(). A getter reports a missing value when it is
 * called, and finish() then returns false for it. Where printed text is checked, CapturedStreams
 * has to exist before the parser and outlive it, because constructor, getters, finish() and
 * destructor can all write.
 */
#include "foundation/build_info.hpp"
#include "foundation/command_line.hpp"
#include "foundation/platform.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The conversion to std::string comes first because two string literals cannot be joined with +.
const std::string dataDir = std::string(KALVO_TEST_DATA_DIR) + "/foundation/";

// mainUsage repeats these three lines, so a change here needs the same change there. The text ends
// without a line break; the usage adds its own.
const char* const mainDescription = "Selvane main solver\n"
                                    "Computation of surface potential and E-field for a given constellation\n"
                                    "of electrodes, dielectrics and floating potentials";

// Redirects the standard streams for its lifetime; the parser writes to them directly.
class CapturedStreams {
public:
    // rdbuf(new) installs the string buffer and returns the old one, so a single call both
    // redirects the stream and keeps what the destructor must put back.
    CapturedStreams() : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {}
    // The old buffers go back before out_ and err_ are destroyed; otherwise the global streams
    // would keep pointing at dead buffers and the next write would use them.
    ~CapturedStreams() {
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
    }
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }
    // Drops the collected text but keeps the redirection, so that a test can check the output of
    // its next step alone.
    void clear() {
        out_.str("");
        err_.str("");
    }

private:
    // Must stay above the saved pointers: members are initialised in declaration order, and the
    // initialisers of oldOut_ and oldErr_ already use these streams.
    std::ostringstream out_, err_;
    std::streambuf* oldOut_;
    std::streambuf* oldErr_;
};

// Owns the argument words and hands them out as main would get them.
struct Argv {
    // The pointers refer to the characters held in words, so words must not change after
    // construction and the object must outlive every use of argv(). A copy would still point into
    // the original.
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        for (const auto& s : words) pointers.push_back(s.c_str());
        // main's argv ends with a null pointer after the last word. argc() counts words, not
        // pointers, so {"prog", "-x"} gives argc 2 and three pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    const char* const* argv() const { return pointers.data(); }
    std::vector<std::string> words;
    std::vector<const char*> pointers;
};

// The path put in front is the one mainUsage expects in its first line. {"-h"} becomes
// {"/opt/bin/selvane", "-h"}.
std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/bin/selvane");
    return args;
}

using Parsed = std::tuple<std::string, char, std::string>;

// Reduces each option to long name, short letter and value, with an empty name or a 0 for the form
// that was not used: "--input=a=b" becomes {"input", 0, "a=b"}. Counting starts at 1, so entry 0
// of arguments() is never compared.
std::vector<Parsed> parsedOptions(const CommandlineInput& cli) {
    std::vector<Parsed> result;
    for (std::size_t i = 1; i < cli.arguments().size(); ++i) {
        const auto& a = cli.arguments()[i];
        result.emplace_back(a.longName, a.shortName, a.value);
    }
    return result;
}

// Copies the words into a vector, the type the expected lists have.
std::vector<std::string> unparsedWords(const CommandlineInput& cli) {
    return {cli.unparsed().begin(), cli.unparsed().end()};
}

// The main solver's parameters.
void registerMainSolver(CommandlineInput& cli, std::string* input = nullptr, std::string* settings = nullptr,
                        std::string* output = nullptr) {
    // Without a default the parameter is required: the usage marks it R and shows it without
    // brackets. The order of these three calls is the order of the rows in mainUsage.
    const auto i = cli.get<std::string>("input", 'i', "Input mesh file (.mesh)");
    // The overload with a default makes the parameter optional, marked O and bracketed in the
    // usage.
    const auto s = cli.get<std::string>("settings", 's', std::string(), "Settings file (.yaml)");
    const auto o = cli.get<std::string>("output", 'o', std::string(), "Output file (.vtkhdf)");
    // A null pointer means the caller does not check that value. The getters above run regardless,
    // since each call also registers its parameter.
    if (input) *input = i;
    if (settings) *settings = s;
    if (output) *output = o;
}

// One column more than the longest row of the table: the help row has 45 columns before its
// description and 33 in it, 78 together. Defined above mainUsage, which uses it while the globals
// are initialised in order of definition.
const std::string rule79(79, '-');

// Every blank counts, since the tests compare the whole text. Each parameter in the first line is
// followed by two blanks, the last one too. The rows for --help and --version come from the parser
// itself; registerMainSolver does not add them.
const std::string mainUsage = "Usage:  /opt/bin/selvane -i String  [-s String]  [-o String]  \n"
                              "\n"
                              "Selvane main solver\n"
                              "Computation of surface potential and E-field for a given constellation\n"
                              "of electrodes, dielectrics and floating potentials\n"
                              "\n"
                              "\n"
                              "Program parameters: \n" +
                              rule79 + "\n" +
                              "Long         Short Req/Opt  Type    Default  Description\n" + rule79 + "\n" +
                              "--input       -i   R        String  no       Input mesh file (.mesh)\n"
                              "--settings    -s   O        String  no       Settings file (.yaml)\n"
                              "--output      -o   O        String  no       Output file (.vtkhdf)\n"
                              "--help        -h   O        Flag    no       Prints this help message and exit\n"
                              "--version     -v   O        Flag    no       Prints version info and exit\n"
                              "\n"
                              "Please send problem reports to <support@vorlane.example>\n"
                              "VORLANE home page: <https://www.vorlane.example>\n";

// Changes into a fresh scratch directory for its lifetime.
class ScratchDirectory {
public:
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder. previous_ is read before the change of directory, or there would be no way back.
    explicit ScratchDirectory(const std::string& name)
        : previous_(fs::current_path()), path_(fs::temp_directory_path() / (name + "_" + std::to_string(kalvo::platform::processId()))) {
        // A folder left by an earlier process with the same id would bring old files along; the
        // template test, for one, needs its output file to be absent at first.
        fs::remove_all(path_);
        fs::create_directories(path_);
        fs::current_path(path_);
    }
    ~ScratchDirectory() {
        // The process leaves the folder before deleting it, so that its working directory does not
        // vanish under later tests. The error_code overload below keeps a failed removal from
        // throwing out of the destructor.
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

private:
    fs::path previous_;
    fs::path path_;
};

// A file that cannot be opened gives an empty string, so a comparison with expected content fails
// instead of throwing.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// ---------------------------------------------------------------------------
// Splitting the command line

TEST(CommandlineParse, SplitsOptionsValuesAndStrayWords) {
    // args holds the words after the program name; options and unparsed say where each of them
    // must end up, in order.
    struct Case {
        std::vector<std::string> args;
        std::vector<Parsed> options;
        std::vector<std::string> unparsed;
    };
    // A long option takes a value only behind its first '=', so in "--input a" the "a" is a stray
    // word. A short option takes at most one following word, and none that looks like an option:
    // "-y" starts a new one, while "-5" and "-.5" are values because a digit follows the dash or
    // the point. "-.y" is neither and stays unparsed, as do bundled letters, three dashes and bare
    // dashes. An "@" word beside other arguments is a stray word too.
    const std::vector<Case> cases = {
        {{"--input=a=b"}, {{"input", 0, "a=b"}}, {}},
        {{"--input"}, {{"input", 0, ""}}, {}},
        {{"--input=", "--x"}, {{"input", 0, ""}, {"x", 0, ""}}, {}},
        {{"--input", "a"}, {{"input", 0, ""}}, {"a"}},
        {{"-x", "-5"}, {{"", 'x', "-5"}}, {}},
        {{"-x", "-.5"}, {{"", 'x', "-.5"}}, {}},
        {{"-x", "-y"}, {{"", 'x', ""}, {"", 'y', ""}}, {}},
        {{"-x", "val", "word"}, {{"", 'x', "val"}}, {"word"}},
        {{"-x", "-.y"}, {{"", 'x', ""}}, {"-.y"}},
        {{"-x", ""}, {{"", 'x', ""}}, {""}},
        {{"-y", "3", "-x"}, {{"", 'y', "3"}, {"", 'x', ""}}, {}},
        {{"-xy", "---x", "-", "--", "plain"}, {}, {"-xy", "---x", "-", "--", "plain"}},
        {{"@opts.txt", "-x"}, {{"", 'x', ""}}, {"@opts.txt"}},
    };
    for (const auto& c : cases) {
        CapturedStreams streams;
        const Argv a(withProgram(c.args));
        CommandlineInput cli(a.argc(), a.argv(), "");
        std::string label;
        // The quotes make empty words visible in a failure message.
        for (const auto& w : c.args) label += "'" + w + "' ";
        EXPECT_EQ(parsedOptions(cli), c.options) << label;
        EXPECT_EQ(unparsedWords(cli), c.unparsed) << label;
        // The destructor reports a parser that was never finished, so this call is made even where
        // its result does not matter.
        cli.finish(true);
    }
}

TEST(CommandlineParse, ProgramNameIsThePathAfterItsLastSeparator) {
    // Both slash kinds separate on any platform, and the last of either counts: "a\b/c" gives "c".
    // The part after a dot stays, and a path without a separator is its own name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/selvane.post", "selvane.post"},
        {"C:\\tools\\selvane.exe", "selvane.exe"},
        {"a\\b/c", "c"},
        {"selvane", "selvane"},
    };
    for (const auto& [path, name] : cases) {
        CapturedStreams streams;
        // With the extra "-x" this is not a call without arguments, which would ask for the usage.
        const Argv a({path, "-x"});
        CommandlineInput cli(a.argc(), a.argv(), "");
        EXPECT_EQ(cli.programPath(), path);
        EXPECT_EQ(cli.programName(), name);
        cli.finish(true);
    }
}

// ---------------------------------------------------------------------------
// Usage text and version banner

TEST(CommandlineUsage, HelpOrNoArgumentsPrintTheUsageInsteadOfFailures) {
    // A bare call counts as a request for help. In the last case the required --input is missing
    // and a value is given, yet help still wins. The first element spells out its type so that the
    // others can be plain brace lists.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-h"}, {"--help"}, {"-s", "x.yaml", "-h"}}) {
        CapturedStreams streams;
        // Starts as true so that the check below passes only if finish() really returned false.
        bool ok = true;
        {
            // The block ends the parser's life before the streams are read, so anything its
            // destructor printed would show up in the comparison.
            const Argv a(withProgram(args));
            CommandlineInput cli(a.argc(), a.argv(), mainDescription);
            registerMainSolver(cli);
            ok = cli.finish(false);
        }
        EXPECT_FALSE(ok);
        // Comparing the full text also proves that no complaint about the missing --input was
        // printed.
        EXPECT_EQ(streams.err(), mainUsage) << args.size() << " arguments";
        EXPECT_EQ(streams.out(), "");
    }
}

TEST(CommandlineUsage, WidthsGrowWithTheRowsAndChoicesAlignWithDescriptions) {
    CapturedStreams streams;
    // "--mode=other" uses a parameter without a short letter, so both ways of naming a parameter
    // appear in the usage line.
    const Argv a({"prog", "-n", "7", "--mode=other"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    // Choices are given as text even for a number. They are only listed in the usage: 7 is neither
    // 10 nor 100 and is returned unchanged.
    EXPECT_EQ(cli.get<int>("iterations", 'n', 100, "Number of iterations", {"10", "100"}), 7);
    // A value outside the choices is taken as it is.
    EXPECT_EQ(cli.get<std::string>("mode", 0, std::string("fast"), "Run mode",
                                   std::vector<std::string>{"fast", "exact"}),
              "other");
    std::ostringstream usage;
    cli.printUsage(usage);
    // The table is three columns wider than the one in mainUsage: "--iterations" is two characters
    // longer than "--settings", and "unknown" one longer than "String", so 79 becomes 82.
    const std::string rule(82, '-');
    // The column where descriptions begin: 16 for the long name, 5 for the short one, 9 for
    // Req/Opt, 9 for the type and 9 for the default.
    const std::string indent(48, ' ');
    // An int is shown as "unknown", as the parser has no name for that type. --mode has no letter,
    // so the first line names it in its long form and its Short column stays blank.
    const std::string expected = "Usage:  prog [-n unknown]  [--mode String]  \n"
                                 "\n"
                                 "\n"
                                 "Program parameters: \n" +
                                 rule + "\n" +
                                 "Long           Short Req/Opt  Type     Default  Description\n" + rule + "\n" +
                                 "--iterations    -n   O        unknown  100      Number of iterations\n" + indent +
                                 "Choices: 10 100 \n"
                                 "--mode               O        String   fast     Run mode\n" +
                                 indent + "Choices: fast exact \n" +
                                 "--help          -h   O        Flag     no       Prints this help message and exit\n"
                                 "--version       -v   O        Flag     no       Prints version info and exit\n"
                                 "\n"
                                 "Please send problem reports to <support@vorlane.example>\n"
                                 "VORLANE home page: <https://www.vorlane.example>\n";
    EXPECT_EQ(usage.str(), expected);
    // Printing the usage on demand is not a request for help, so the run may go on.
    EXPECT_TRUE(cli.finish(false));
    EXPECT_EQ(streams.err(), "");
}

TEST(CommandlineUsage, VersionBannerNamesBuildHostAndProcess) {
    CapturedStreams streams;
    bool ok = true;
    {
        const Argv a({"/usr/bin/selvane.post", "--version"});
        CommandlineInput cli(a.argc(), a.argv(), "desc");
        // This required parameter is absent, but the version request keeps that from being
        // reported.
        cli.get<std::string>("input", 'i', "Result file");
        ok = cli.finish(false);
    }
    EXPECT_FALSE(ok);
    // Host, process id and build data are taken from the same sources the program uses, so the
    // test holds on any machine. The banner shows the program name without its folder, and the
    // description "desc" must not appear.
    const std::string expected = std::string("VORLANE selvane.post ") + kalvo::build::version + "\n" +
                                 "Made by VORLANE\n" + "\n" + "Kalvo selvane.post\n" +
                                 "GIT branch:   " + kalvo::build::gitBranch + "\n" +
                                 "GIT revision: " + kalvo::build::gitRevision + "\n" +
                                 "Hostname:     " + kalvo::platform::computerName() + "\n" +
                                 "Pid:          " + std::to_string(kalvo::platform::processId()) + "\n";
    EXPECT_EQ(streams.err(), expected);
    // regex_match has to cover the whole string, so a suffix after the third number, or a revision
    // of other than nine lowercase hex digits, fails.
    EXPECT_TRUE(std::regex_match(kalvo::build::version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(std::regex_match(kalvo::build::gitRevision, std::regex("[0-9a-f]{9}")));
}

// ---------------------------------------------------------------------------
// Typed getters

TEST(CommandlineGet, ConvertsTheValueWithOneExtraction) {
    CapturedStreams streams;
    // Without the C++ escapes the settings word reads --settings="my dir/s \"1\".yaml", with the
    // quotes as part of the value, as if a shell had passed them through.
    const Argv a({"prog", "--input=my mesh.mesh", "--settings=\"my dir/s \\\"1\\\".yaml\"", "--plain=a b", "-n",
                  "-5", "-x", "-.25"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    // Extracting a string with >> stops at the first blank, so "my mesh.mesh" yields "my".
    EXPECT_EQ(cli.get<std::string>("input", 'i', "Input"), "my");
    // Extracting a filesystem path reads a quoted form whole and turns \" into a plain quote, so
    // blanks survive here. The unquoted "a b" below is cut like a string.
    EXPECT_EQ(cli.get<fs::path>("settings", 's', fs::path(), "Settings file (.yaml)"), fs::path("my dir/s \"1\".yaml"));
    EXPECT_EQ(cli.get<fs::path>("plain", 'p', fs::path("unused"), "Plain path"), fs::path("a"));
    EXPECT_EQ(cli.get<int>("number", 'n', "Number"), -5);
    EXPECT_DOUBLE_EQ(cli.get<double>("fraction", 'x', 0.0, "Fraction"), -0.25);
    // parameters() keeps the order of the get calls: 0 is input, 1 is settings. A path has no type
    // name of its own either.
    EXPECT_EQ(cli.parameters()[1].typeName, "unknown");
    EXPECT_EQ(cli.parameters()[0].typeName, "String");
    // Cut values only cause warnings; finish() still reports success.
    EXPECT_TRUE(cli.finish(false));
    // A value cut at a blank is warned about; a quoted path is read whole.
    EXPECT_EQ(streams.err(), "[CLI] (WW) The value of --input is cut at its first blank or line break: \"my "
                             "mesh.mesh\" is read as \"my\"; names with blanks or line breaks do not work here\n"
                             "[CLI] (WW) The value of --plain is cut at its first blank or line break: \"a b\" is "
                             "read as \"a\"; names with blanks or line breaks do not work here\n");
    // cutText returns the full value of an option that was cut, and an empty text for one that was
    // read whole.
    EXPECT_EQ(cli.cutText("input"), "my mesh.mesh");
    EXPECT_EQ(cli.cutText("settings"), "");
}

TEST(CommandlineGet, AbsentParametersTakeDefaultsOrFail) {
    CapturedStreams streams;
    // "-q" belongs to no parameter. It keeps this from being a call without arguments and is left
    // over for the final report.
    const Argv a({"prog", "-q"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    EXPECT_EQ(cli.get<std::string>("output", 'o', std::string("res.vtkhdf"), "Output"), "res.vtkhdf");
    EXPECT_EQ(cli.get<fs::path>("settings", 's', fs::path("d.yaml"), "Settings"), fs::path("d.yaml"));
    // The default is kept as bare text; streaming a path would have put quotes around it.
    EXPECT_EQ(cli.parameters()[1].defaultText, "d.yaml");
    // A missing required parameter does not throw. The getter prints the error and returns an
    // empty value or 0, so the caller can go on and collect further errors.
    EXPECT_EQ(cli.get<std::string>("input", 'i', "Input"), "");
    EXPECT_EQ(cli.get<int>("count", 0, "Count"), 0);
    EXPECT_EQ(streams.err(), "[CLI] (EE) Failed to find --input | -i\n"
                             "[CLI] (EE) Failed to find --count\n");
    streams.clear();
    // The only line printed here is a warning, yet the result is false: the parser remembers the
    // failures of the getters above.
    EXPECT_FALSE(cli.finish(false));
    EXPECT_EQ(streams.err(), "[CLI] (WW) Did not make use of: -q\n");
}

TEST(CommandlineGet, OptionWithoutValueStopsWithoutFurtherReport) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The message names the form found on the command line, not both forms. "stray" does not
    // become the value of --settings, because a long option takes one only behind '='.
    const std::vector<Case> cases = {
        {{"--settings", "stray"}, "[CLI] (EE) Parameter '--settings' has no value\n"},
        {{"-s"}, "[CLI] (EE) Parameter '-s' has no value\n"},
        {{"-s", "-t"}, "[CLI] (EE) Parameter '-s' has no value\n"},
    };
    for (const auto& c : cases) {
        CapturedStreams streams;
        const Argv a(withProgram(c.args));
        CommandlineInput cli(a.argc(), a.argv(), "");
        // An empty value gives an empty result, not the default.
        EXPECT_EQ(cli.get<std::string>("settings", 's', std::string("default.yaml"), "Settings"), "");
        EXPECT_EQ(streams.err(), c.message);
        streams.clear();
        // "stray" and "-t" were used by nobody, but after the failure already printed, finish()
        // adds no warnings and just returns false.
        EXPECT_FALSE(cli.finish(false));
        EXPECT_EQ(streams.err(), "") << c.message;
    }
}

TEST(CommandlineGet, FirstOfRepeatedOptionsIsTakenAndTakingTwiceIsReported) {
    CapturedStreams streams;
    const Argv a({"prog", "-i", "a.mesh", "--input=b.mesh"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    // Both forms name the same parameter and the one that comes first wins, here "-i a.mesh".
    EXPECT_EQ(cli.get<std::string>("input", 'i', "Input"), "a.mesh");
    auto [longForm, found] = cli.findArgument("input", 0, true);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(found);
    // The first taking of the long form is silent, because the getter took only "-i". The second
    // is reported, and so is the one for "-i" below. Each call still returns true.
    EXPECT_TRUE(cli.takeValue(*longForm));
    EXPECT_TRUE(cli.takeValue(*longForm));
    auto [shortForm, foundShort] = cli.findArgument("", 'i', true);
    ASSERT_TRUE(foundShort);
    EXPECT_TRUE(cli.takeValue(*shortForm));
    EXPECT_EQ(streams.err(), "[CLI] (EE) Trying to get parameter twice: '--input'\n"
                             "[CLI] (EE) Trying to get parameter twice: '-i'\n");
    streams.clear();
    // Taking an option twice is printed as an error but does not make finish() fail. Both options
    // have been taken, so nothing is left to warn about.
    EXPECT_TRUE(cli.finish(false));
    EXPECT_EQ(streams.err(), "");
}

TEST(CommandlineGet, ReservedAndRepeatedNamesAreRefused) {
    struct Case {
        std::string longName;
        char letter;
        std::string message; // empty: accepted
    };
    // The rows run in order on one parser, with alpha and 'a' already registered, so accepted
    // names stay occupied for the rows after them. "-h" is checked before "--version", as the
    // third row shows, while 'v' may be claimed by another parameter. gamma and delta both have no
    // letter, and that 0 does not count as a repeated short name.
    const std::vector<Case> cases = {
        {"help", 0, "Sorry '-h' is already occupied for '--help'"},
        {"height", 'h', "Sorry '-h' is already occupied for '--help'"},
        {"version", 'h', "Sorry '-h' is already occupied for '--help'"},
        {"version", 0, "Sorry '--version' is already occupied"},
        {"verbose", 'v', ""},
        {"alpha2", 'a', "CommandlineInput: short name already occupied: a"},
        {"alpha", 'b', "CommandlineInput: long name already occupied: alpha"},
        {"gamma", 0, ""},
        {"delta", 0, ""},
    };
    CapturedStreams streams;
    const Argv a({"prog", "-x"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    cli.get<std::string>("alpha", 'a', std::string(), "first");
    for (const auto& c : cases) {
        if (c.message.empty()) {
            EXPECT_NO_THROW(cli.get<std::string>(c.longName, c.letter, std::string(), "d")) << c.longName;
            continue;
        }
        try {
            cli.get<std::string>(c.longName, c.letter, std::string(), "d");
            // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test.
            ADD_FAILURE() << c.longName << " must be refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    cli.finish(true);
}

// ---------------------------------------------------------------------------
// End-of-parse report

TEST(CommandlineFinish, WarnsAboutWhatNobodyTook) {
    // Only --input belongs to a registered parameter. "-q" takes "3" as its value and the warning
    // shows both, while "-z" is followed by another option and has none.
    const std::vector<std::string> args = {"--input=m.mesh", "--foo=bar", "-q", "3", "-z", "--foo", "stray", "@x"};
    const std::string warnings = "[CLI] (WW) Did not make use of: --foo=bar\n"
                                 "[CLI] (WW) Did not make use of: -q 3\n"
                                 "[CLI] (WW) Did not make use of: -z\n"
                                 "[CLI] (WW) Did not make use of: --foo\n";
    const std::string unparsed = "[CLI] (WW) Unparsed arguments: stray @x \n"
                                 "[CLI] (WW) \"@x\" is not read: a response file is read only when it is the one "
                                 "argument; put every option into it, or give every option on the command line\n";
    // Quiet silences only the warnings about unused options. Stray words are reported either way,
    // and neither kind makes finish() fail.
    for (const bool quiet : {false, true}) {
        CapturedStreams streams;
        const Argv a(withProgram(args));
        CommandlineInput cli(a.argc(), a.argv(), mainDescription);
        std::string input;
        registerMainSolver(cli, &input);
        EXPECT_EQ(input, "m.mesh");
        EXPECT_TRUE(cli.finish(quiet));
        EXPECT_EQ(streams.err(), quiet ? unparsed : warnings + unparsed);
    }
}

TEST(CommandlineFinish, MissingFinishIsReportedAtDestruction) {
    CapturedStreams streams;
    {
        const Argv a({"prog", "-x"});
        CommandlineInput cli(a.argc(), a.argv(), "");
    }
    // The destructor's message ends in a blank without a line break, so the comparison needs both
    // exactly.
    EXPECT_EQ(streams.err(), "[CLI] (EE) You did not call 'CommandlineInput.finish()' ");
}

// ---------------------------------------------------------------------------
// Response files and the input template

TEST(CommandlineResponseFile, ReadsKeysAndValuesPerLine) {
    CapturedStreams streams;
    const std::string file = dataDir + "response_basic.txt";
    // The file is the one argument, so its lines take the place of the command line; the program
    // path still comes from the first word.
    const Argv a({"/opt/bin/selvane", "@" + file});
    CommandlineInput cli(a.argc(), a.argv(), mainDescription);
    // Keys stand in the file without dashes: a single letter gives a short option, a longer word a
    // long one. A key alone on its line gives an option with an empty value.
    EXPECT_EQ(parsedOptions(cli), (std::vector<Parsed>{{"input", 0, "mesh.mesh"}, {"", 'o', "out.vtkhdf"},
                                                      {"settings", 0, ""}}));
    EXPECT_TRUE(cli.unparsed().empty());
    EXPECT_EQ(cli.programPath(), "/opt/bin/selvane");
    std::string input, output;
    registerMainSolver(cli, &input, nullptr, &output);
    EXPECT_EQ(input, "mesh.mesh");
    EXPECT_EQ(output, "out.vtkhdf");
    // The missing value is noticed by the getter, not while the file is read, which is why the
    // parser could be constructed and the other two values arrive.
    EXPECT_EQ(streams.err(), "[CLI] (EE) Parameter '--settings' has no value\n");
    EXPECT_FALSE(cli.finish(false));
}

TEST(CommandlineResponseFile, CommentsBlankLinesAndTrailingWordsAreIgnored) {
    CapturedStreams streams;
    const Argv a({"prog", "@" + dataDir + "response_comments.txt"});
    CommandlineInput cli(a.argc(), a.argv(), "");
    // Values are plain text: nothing in them is expanded.
    EXPECT_EQ(parsedOptions(cli), (std::vector<Parsed>{{"input", 0, "mesh.mesh"},
                                                      {"settings", 0, ""},
                                                      {"output", 0, "$HOME/`hostname`;out.vtkhdf"},
                                                      {"", 'n', "-5"}}));
    // Ignored words leave no trace here either, unlike stray words on a command line.
    EXPECT_TRUE(cli.unparsed().empty());
    cli.finish(true);
}

TEST(CommandlineResponseFile, UnreadableFileIsRefused) {
    const std::string missing = dataDir + "no_such_response_file.txt";
    // The constructor throws, so no parser exists and its destructor cannot complain about a
    // missing finish(). The call to finish() below is reached only if the file was wrongly
    // accepted.
    const Argv a({"prog", "@" + missing});
    try {
        CommandlineInput cli(a.argc(), a.argv(), "");
        cli.finish(true);
        FAIL() << "a missing response file must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Expecting a file at: " + missing);
    }
}

// A device never ends, a pipe blocks until someone writes to it and a folder
// reads as empty: none of them is a response file. A device or a pipe is
// named for what it is, before it is opened.
TEST(CommandlineResponseFile, OnlyRegularFilesAreRead) {
    // The working directory is the scratch folder, so the short names below resolve there and
    // appear in the messages exactly as given.
    ScratchDirectory scratch("kalvo_cli_special");
    // Without the pipe the second case would test a missing file instead, so the test stops here
    // if it cannot be made.
    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    fs::create_directory("folder");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/dev/zero", "The response file \"/dev/zero\" cannot be read: it is a character device, not a regular file"},
        {"pipe.txt", "The response file \"pipe.txt\" cannot be read: it is a FIFO (named pipe), not a regular file"},
        {"folder", "Expecting a file at: folder"},
        {"", "Expecting a file at: "},
    };
    for (const auto& [name, message] : cases) {
        const Argv a({"prog", "@" + name});
        try {
            CommandlineInput cli(a.argc(), a.argv(), "");
            cli.finish(true);
            ADD_FAILURE() << name << " must be refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A response file that cannot be read: a line with the reason, then the
// refusal naming the file.
TEST(CommandlineResponseFile, RefusalSaysWhyTheFileCannotBeRead) {
    ScratchDirectory scratch("kalvo_cli_reason");
    fs::create_directory("folder");
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"nope.txt", "No such file or directory"},
        {"folder", "it is a folder"},
    };
    // Devices and pipes are refused before this, with the message of every
    // input that must be a regular file (see above).
    for (const auto& c : cases) {
        // The reason goes to the error stream before the exception leaves the constructor, so the
        // capture has to be in place by then.
        CapturedStreams streams;
        const Argv a({"prog", "@" + c.name});
        try {
            CommandlineInput cli(a.argc(), a.argv(), "");
            cli.finish(true);
            ADD_FAILURE() << c.name << " must be refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Expecting a file at: " + c.name);
        }
        EXPECT_EQ(streams.err(), "[CLI] (EE) Cannot read the response file \"" + c.name + "\": " + c.reason + "\n");
    }
}

// A NUL ends a name in the system: the value "r\0s" would name the file "r".
TEST(CommandlineResponseFile, ALineWithANulIsRefusedNamingTheLine) {
    ScratchDirectory scratch("kalvo_cli_nul");
    {
        // The NUL is added as a char, because a string literal would be read only up to it. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // parser opens it.
        std::ofstream("nul.txt") << std::string("i m.mesh\no r") + '\0' + "s\n";
    }
    const Argv a({"prog", "@nul.txt"});
    try {
        CommandlineInput cli(a.argc(), a.argv(), "");
        cli.finish(true);
        ADD_FAILURE() << "a NUL must be refused";
    } catch (const std::runtime_error& e) {
        // Lines count from 1, and the message spells the byte as \x00 so that it can be seen.
        EXPECT_EQ(std::string(e.what()), "Response file \"nul.txt\", line 2: 'o r\\x00s' holds a NUL byte (\\x00), "
                                         "which no option value can hold; remove it");
    }
}

// Options written as on the command line would be words that no option takes,
// and the options would be missing without a word: refused, naming the line.
TEST(CommandlineResponseFile, KeysWithDashesAreRefusedNamingTheLine) {
    ScratchDirectory scratch("kalvo_cli_dashes");
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"-i m.mesh\n", "line 1: the key '-i' begins"},
        {"# options\ninput m.mesh\n--settings=s.yaml\n", "line 3: the key '--settings=s.yaml' begins"},
        {"s s.yaml\n  -o res\n", "line 2: the key '-o' begins"},
    };
    for (const auto& c : cases) {
        {
            // Opening the stream again empties the file, so each round sees only its own text.
            std::ofstream("dashes.txt") << c.text;
        }
        const Argv a({"prog", "@dashes.txt"});
        try {
            CommandlineInput cli(a.argc(), a.argv(), "");
            cli.finish(true);
            ADD_FAILURE() << c.text << " must be refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Response file \"dashes.txt\", " + c.message +
                          " with a dash; a response file gives one option per line as its name without dashes and its "
                          "value, for example 'i mesh.mesh' or 'input mesh.mesh'");
        }
    }
}

TEST(CommandlineTemplate, WritesResponseFileTemplateOnce) {
    ScratchDirectory scratch("kalvo_cli_template");
    CapturedStreams streams;
    // The folder is dropped from the program path, so the template is named tmpl_prog.inp and
    // lands in the working directory.
    const Argv a({"./tools/tmpl_prog", "-q"});
    // The first round writes the file; the second finds it there and must leave it alone.
    for (int round = 0; round < 2; ++round) {
        streams.clear();
        // The last argument switches on writing the template, which changes what a missing
        // parameter and finish() do.
        CommandlineInput cli(a.argc(), a.argv(), "", true);
        cli.get<std::string>("input", 'i', "Input mesh file"); // missing, but no failure while writing the template
        cli.get<int>("level", 'n', 3, "Level");
        // False even after a successful write: a call that makes a template is not meant to go on
        // to the real work.
        EXPECT_FALSE(cli.finish(false));
        EXPECT_EQ(streams.err(), "");
        if (round == 0) {
            EXPECT_EQ(streams.out(), "Created an input template file 'tmpl_prog.inp'\n"
                                     "Call: ./tmpl_prog @tmpl_prog.inp\n");
        } else {
            EXPECT_EQ(streams.out(), "(EE) Trying to generate input file 'tmpl_prog.inp', but it already exists!\n"
                                     "(EE) First remove that existing file, before I can generate a new one\n");
        }
    }
    // Checked after both rounds, so it also shows that the refused second one did not alter the
    // file. A required parameter has no default, and its value column is left blank.
    EXPECT_EQ(readFile("tmpl_prog.inp"), "input    # String  Input mesh file\n"
                                         "level 3  # unknown Level\n");

    // The template reads back as a response file.
    streams.clear();
    const Argv back({"prog", "@tmpl_prog.inp"});
    CommandlineInput cli(back.argc(), back.argv(), "");
    // The type and description stand behind '#' and are skipped, so input comes back without a
    // value and level with its default of 3.
    EXPECT_EQ(parsedOptions(cli), (std::vector<Parsed>{{"input", 0, ""}, {"level", 0, "3"}}));
    cli.finish(true);
}
