/*
 * Turns the command line, or the lines of one response file, into name/value records that the
 * driver's get calls then claim. The constructor builds one word list from either source and
 * parse_ splits it; each get registers its parameter, looks it up with findArgument and marks it
 * with takeValue. Missing parameters and values do not throw: they are printed and remembered in
 * ok_ and valueMissing_, so one run can report several of them. Clashing names and unreadable
 * response files do throw. finish belongs after the last get, because only then is it known which
 * arguments nobody took and what the usage table must list.
 */
#include "foundation/command_line.hpp"

#include "foundation/build_info.hpp"
#include "foundation/file_identity.hpp"
#include "foundation/platform.hpp"
#include "foundation/text_scanner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace {

const char* const cliError = "[CLI] (EE) ";
const char* const cliWarning = "[CLI] (WW) ";

// The cast is needed because std::isdigit is undefined for negative values, which a signed char
// gives for bytes above 127.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Exactly two characters: "-ab" and "--" are neither short nor long options, so parse_ puts them
// into unparsed_.
bool isShortOption(const std::string& word) { return word.size() == 2 && word[0] == '-' && word[1] != '-'; }

bool isLongOption(const std::string& word) {
    return word.size() > 2 && word[0] == '-' && word[1] == '-' && word[2] != '-';
}

// A word after a short option is its value unless it looks like an option;
// negative numbers ("-5", "-.5") are values.
bool isShortOptionValue(const std::string& word) {
    if (word.empty()) return false;
    // A text value that begins with a dash, such as "-name", is not taken after a short option;
    // the form "--option=-name" can carry it, since everything after '=' is value.
    if (word[0] != '-') return true;
    if (word.size() >= 2 && isDigit(word[1])) return true;
    return word.size() >= 3 && word[1] == '.' && isDigit(word[2]);
}

// The options of a response file, read as plain data: "key value" per line,
// anything after the value ignored, "#" starting a comment. A key written as
// on the command line ("-i", "--input=m.mesh") would become a word that no
// option takes, and the option would silently be missing: refused.
std::vector<std::string> readResponseFile(std::istream& is, const std::string& fileName) {
    // The words come out in command-line form so that parse_ treats both sources alike.
    std::vector<std::string> words;
    std::string line;
    // Blank and comment lines are counted too, so the number in a message matches the line in an
    // editor.
    for (std::size_t number = 1; std::getline(is, line); ++number) {
        if (!line.empty() && line[0] == '#') continue;
        // A name ends at a NUL in the system: "r\0s" would write the file "r".
        if (line.find('\0') != std::string::npos)
            throw std::runtime_error(fmt::format(
                "Response file \"{}\", line {}: '{}' holds a NUL byte (\\x00), which no option value can hold; "
                "remove it",
                kalvo::io::shownText(fileName, 200), number, kalvo::io::shownText(line, 200)));
        std::istringstream ls(line);
        std::string key;
        std::string value;
        if (!(ls >> key)) continue;
        if (key[0] == '-')
            throw std::runtime_error(fmt::format(
                "Response file \"{}\", line {}: the key '{}' begins with a dash; a response file gives one option "
                "per line as its name without dashes and its value, for example 'i mesh.mesh' or 'input mesh.mesh'",
                kalvo::io::shownText(fileName, 200), number, kalvo::io::shownText(key, 200)));
        // A failed extraction leaves the value empty. For "tol  # Real" the extraction yields "#",
        // which is cleared, so the option counts as given without a value.
        ls >> value;
        if (!value.empty() && value[0] == '#') value.clear();
        // The two forms follow what parse_ expects: "i m.mesh" becomes the two words "-i" and
        // "m.mesh", while "input m.mesh" becomes the single word "--input=m.mesh", because a long
        // option never takes the next word.
        if (key.size() == 1) {
            words.push_back("-" + key);
            if (!value.empty()) words.push_back(value);
        } else {
            words.push_back("--" + key + (value.empty() ? "" : "=" + value));
        }
    }
    return words;
}

// Says why the response file cannot be read, then fails with the message
// that names it; error is the open's errno (0 before any open).
[[noreturn]] void refuseResponseFile(const std::string& fileName, int error) {
    namespace fs = std::filesystem;
    // The overload with an error code does not throw, so a failing status query can still be
    // turned into a reason below.
    std::error_code ec;
    const fs::file_status status = fs::status(fileName, ec);
    std::string reason;
    if (error != 0) reason = std::strerror(error);
    else if (ec) reason = ec.message();
    else if (fs::is_directory(status)) reason = "it is a folder";
    else reason = kalvo::io::notRegularFileReason(fileName).value_or("it is not a regular file");
    // The reason goes to the error stream only; the exception carries just the file name.
    std::cerr << cliError << "Cannot read the response file \"" << kalvo::io::shownText(fileName, 200)
              << "\": " << reason << std::endl;
    throw std::runtime_error("Expecting a file at: " + fileName);
}

std::string programNameOf(const std::string& path) {
    // Both separators are accepted: "bin/solver" and "bin\solver" give "solver", and a path
    // without a separator is returned whole.
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The two built-in entries exist only as rows of the usage table. They never enter parameters_, so
// the input template does not list them.
CommandlineInput::Parameter builtInHelp() {
    return {"help", 'h', false, "Flag", "", "Prints this help message and exit", {}};
}

CommandlineInput::Parameter builtInVersion() {
    return {"version", 'v', false, "Flag", "", "Prints version info and exit", {}};
}

} // namespace

CommandlineInput::CommandlineInput(int argc, const char* const* argv, std::string description, bool writeTemplate)
    : description_(std::move(description)), templateRequested_(writeTemplate) {
    if (argc >= 1 && argv && argv[0]) programPath_ = argv[0];
    programName_ = programNameOf(programPath_);
    // A call without arguments counts as a request for help, which also keeps findArgument from
    // complaining about every required parameter.
    if (argc <= 1) helpRequested_ = true;

    std::vector<std::string> words;
    const std::string second = argc == 2 && argv[1] ? argv[1] : "";
    // Only a sole argument is read as a response file: "@run.inp" opens "run.inp". Beside other
    // arguments the word stays in the list, ends up in unparsed_ and is reported by finish.
    if (!second.empty() && second[0] == '@') {
        const std::string fileName = second.substr(1);
        // Only a regular file: a device such as /dev/zero never ends, a pipe
        // blocks until someone writes to it, and a folder reads as empty.
        if (const auto refusal = kalvo::io::notRegularFileRefusal("The response file", fileName, false))
            throw std::runtime_error(*refusal);
        // The query returns false on failure instead of throwing, so a file that does not exist is
        // refused here as well.
        std::error_code unreadable;
        if (!std::filesystem::is_regular_file(fileName, unreadable)) refuseResponseFile(fileName, 0);
        // Cleared first so that a value left by an earlier call is not reported as the reason for
        // a failed open.
        errno = 0;
        std::ifstream file(fileName);
        if (!file) refuseResponseFile(fileName, errno);
        // parse_ takes word 0 as the program entry and reads options from word 1 on, so the file
        // name fills that place; programPath_ keeps the real program path.
        words.push_back(fileName);
        for (auto& word : readResponseFile(file, fileName)) words.push_back(std::move(word));
    } else {
        words.push_back(programPath_);
        for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    }
    parse_(words);
}

CommandlineInput::~CommandlineInput() {
    if (!finished_) std::cerr << cliError << "You did not call 'CommandlineInput.finish()' ";
}

void CommandlineInput::parse_(const std::vector<std::string>& words) {
    // The program entry is marked used from the start, otherwise finish would report it as an
    // argument nobody took.
    arguments_.push_back(Argument{"", 0, words.empty() ? std::string() : words[0], true});
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isLongOption(word)) {
            const auto eq = word.find('=');
            // Only the first '=' splits the word, so a value may contain more of them. For
            // "--tol=1e-3", eq is 5, the name is the 3 characters from position 2, "tol", and the
            // value is "1e-3". In "--tol 5" the value stays empty and "5" goes to unparsed_.
            std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
            // Noted during parsing, because findArgument needs to know about it before finish
            // runs.
            if (name == "help") helpRequested_ = true;
            if (name == "version") versionRequested_ = true;
            arguments_.push_back(Argument{std::move(name), 0, std::move(value), false});
        } else if (isShortOption(word)) {
            const char letter = word[1];
            std::string value;
            // The increment consumes the value word. In "-n -5 -q", "-5" becomes the value of n,
            // and "-q" is still read as an option of its own.
            if (i + 1 < words.size() && isShortOptionValue(words[i + 1])) value = words[++i];
            if (letter == 'h') helpRequested_ = true;
            if (letter == 'v') versionRequested_ = true;
            arguments_.push_back(Argument{"", letter, std::move(value), false});
        } else {
            unparsed_.push_back(word);
        }
    }
}

bool CommandlineInput::checkNames(const std::string& longName, char shortName) const {
    if (shortName == 'h' || longName == "help") throw std::runtime_error("Sorry '-h' is already occupied for '--help'");
    if (longName == "version") throw std::runtime_error("Sorry '--version' is already occupied");
    for (const auto& p : parameters_) {
        // A letter of 0 means the parameter has no short form, so several parameters may share it.
        if (shortName != 0 && p.shortName == shortName)
            throw std::runtime_error(std::string("CommandlineInput: short name already occupied: ") + shortName);
    }
    for (const auto& p : parameters_) {
        if (p.longName == longName) throw std::runtime_error("CommandlineInput: long name already occupied: " + longName);
    }
    return true;
}

void CommandlineInput::addParameter(const std::string& longName, char shortName, bool required,
                                    const std::string& typeName, const std::string& defaultText,
                                    const std::string& description, const std::vector<std::string>& choices) {
    // The check throws before anything is stored, so a clash leaves parameters_ unchanged.
    checkNames(longName, shortName);
    parameters_.push_back(Parameter{longName, shortName, required, typeName, defaultText, description, choices});
}

// The first match in the order given wins; a repetition of the option stays unused and finish
// warns about it. The returned pointer stays valid because arguments_ grows only in parse_, which
// the constructor runs.
std::pair<CommandlineInput::Argument*, bool> CommandlineInput::findArgument(const std::string& longName,
                                                                            char shortName, bool required) {
    // Entry 0 is the program itself; short options carry no long name, so an
    // empty name must not match them.
    for (std::size_t i = 1; i < arguments_.size(); ++i) {
        Argument& a = arguments_[i];
        if ((!longName.empty() && a.longName == longName) || (shortName != 0 && a.shortName == shortName))
            return {&a, true};
    }
    // A missing required parameter matters only when the driver is really going to run. The search
    // does not throw, so later get calls can report further missing ones before finish returns
    // false.
    if (required && !helpRequested_ && !versionRequested_ && !templateRequested_) {
        std::cerr << cliError << "Failed to find --" << longName;
        if (shortName != 0) std::cerr << " | -" << shortName;
        std::cerr << std::endl;
        ok_ = false;
    }
    return {nullptr, false};
}

namespace {

std::string givenForm(const CommandlineInput::Argument& argument) {
    return argument.longName.empty() ? std::string("-") + argument.shortName : "--" + argument.longName;
}

} // namespace

void CommandlineInput::warnCut_(const Argument& argument, const std::string& valueText) {
    std::string longName = argument.longName;
    // cutText looks up by long name, so a letter is translated first. With "input" registered
    // under 'i', a cut "-i" value "a b.mesh" is stored under "input". This relies on get
    // registering the parameter before it reads the value.
    for (const Parameter& p : parameters_)
        if (argument.shortName != 0 && p.shortName == argument.shortName) longName = p.longName;
    cut_.emplace_back(longName, argument.value);
    std::cerr << cliWarning << "The value of " << givenForm(argument) << " is cut at its first blank or line break: \""
              << kalvo::io::shownText(argument.value, 200) << "\" is read as \""
              << kalvo::io::shownText(valueText, 200) << "\"; names with blanks or line breaks do not work here"
              << std::endl;
}

std::string CommandlineInput::cutText(const std::string& longName) const {
    for (const auto& [name, text] : cut_)
        if (name == longName) return text;
    return {};
}

bool CommandlineInput::takeValue(Argument& argument) {
    if (argument.used) {
        std::cerr << cliError << "Trying to get parameter twice: '"
                  << (argument.longName.empty() ? std::string("-") + argument.shortName : "--" + argument.longName)
                  << "'" << std::endl;
    }
    // Set even when the value turns out empty, so finish does not also list the option as unused.
    argument.used = true;
    if (!argument.value.empty()) return true;
    std::cerr << cliError << "Parameter '";
    if (!argument.longName.empty()) std::cerr << "--" << argument.longName;
    if (!argument.longName.empty() && argument.shortName != 0) std::cerr << " | ";
    if (argument.shortName != 0) std::cerr << "-" << argument.shortName;
    std::cerr << "' has no value" << std::endl;
    // get does not look at the result and goes on with a default-constructed value; this flag is
    // what makes finish stop the driver.
    valueMissing_ = true;
    return false;
}

// The order of the tests decides: help wins over version, version over the template, and each of
// them returns false so that the driver stops. With quiet set the result is the same, but nothing
// is printed for these requests and no template is written.
bool CommandlineInput::finish(bool quiet) {
    finished_ = true;
    if (helpRequested_) {
        if (!quiet) printUsage(std::cerr);
        return false;
    }
    if (versionRequested_) {
        if (!quiet) printVersion(std::cerr);
        return false;
    }
    if (templateRequested_) {
        if (!quiet) writeInputTemplate(std::cout);
        return false;
    }
    // takeValue has already printed the message.
    if (valueMissing_) return false;
    if (!quiet) {
        // Unused options and unparsed words only cause warnings; they do not change the result.
        for (const auto& a : arguments_) {
            if (a.used) continue;
            std::cerr << cliWarning << "Did not make use of: ";
            if (!a.longName.empty())
                std::cerr << "--" << a.longName << (a.value.empty() ? "" : "=" + a.value);
            else
                std::cerr << "-" << a.shortName << (a.value.empty() ? "" : " " + a.value);
            std::cerr << std::endl;
        }
    }
    if (!unparsed_.empty()) {
        std::cerr << cliWarning << "Unparsed arguments: ";
        for (const auto& word : unparsed_) std::cerr << word << " ";
        std::cerr << std::endl;
    }
    // "@file" beside other arguments is no response file.
    for (const auto& word : unparsed_) {
        if (!word.starts_with('@')) continue;
        // Marked as an error once a required parameter is missing, since the options in the unread
        // file may be the ones that were not found.
        std::cerr << (ok_ ? cliWarning : cliError) << "\"" << kalvo::io::shownText(word, 200)
                  << "\" is not read: a response file is read only when it is the one argument; put every option "
                     "into it, or give every option on the command line"
                  << std::endl;
        break;
    }
    return ok_;
}

void CommandlineInput::printUsage(std::ostream& os) const {
    // The usage word is followed by one more blank before the program path.
    os << "Usage: " << " " << programPath_ << " ";
    for (const auto& p : parameters_) {
        if (!p.required) os << "[";
        if (p.shortName != 0)
            os << "-" << p.shortName;
        else
            os << "--" << p.longName;
        if (!p.typeName.empty() && p.typeName != "Flag") os << " " << p.typeName;
        if (!p.required) os << "]";
        os << "  ";
    }
    os << std::endl << std::endl;
    if (!description_.empty()) os << description_ << "\n" << std::endl;

    // A copy, so that the built-in rows can be added without registering them.
    std::vector<Parameter> rows = parameters_;
    rows.push_back(builtInHelp());
    rows.push_back(builtInVersion());
    // The starting widths are the lengths of the headings "Long", "Type", "Default" and
    // "Description", so no column gets narrower than its title.
    std::size_t l = 4, t = 4, d = 7, u = 11;
    for (const auto& p : rows) {
        l = std::max(l, p.longName.size());
        t = std::max(t, p.typeName.size());
        d = std::max(d, p.defaultText.size());
        u = std::max(u, p.description.size());
    }
    // A row has 24 fixed characters besides its four variable columns, and one more is added here.
    // With l=7, t=6, d=7 and u=40 the width is 85, and the choices line below is indented by
    // 85-40-1 = 44, exactly where the description column starts. Changing the row format means
    // changing this number.
    const std::size_t width = l + t + d + u + 25;
    const std::string rule(width, '-');

    os << std::endl << "Program parameters: " << std::endl;
    os << rule << "\n";
    // The first column is two wider than l to make up for the "--" in front of each name in the
    // rows.
    os << fmt::format("{:<{}}   Short Req/Opt  {:<{}}  {:<{}}  Description", "Long", l + 2, "Type", t, "Default", d)
       << "\n";
    os << rule << "\n";
    for (const auto& p : rows) {
        os << fmt::format("--{:<{}}    {}   {:<7}  {:<{}}  {:<{}}  {}", p.longName, l,
                          p.shortName != 0 ? std::string("-") + p.shortName : std::string("  "),
                          p.required ? "R" : "O", p.typeName, t, p.defaultText.empty() ? "no" : p.defaultText, d,
                          p.description)
           << "\n";
        if (!p.choices.empty()) {
            os << std::string(width - u - 1, ' ') << "Choices: ";
            for (const auto& c : p.choices) os << c << " ";
            os << "\n";
        }
    }
    os << "\n"
       << "Please send problem reports to <support@vorlane.example>\n"
       << "VORLANE home page: <https://www.vorlane.example>" << std::endl;
}

void CommandlineInput::printVersion(std::ostream& os) const {
    os << "VORLANE " << programName_ << " " << kalvo::build::version << "\n"
       << "Made by VORLANE\n"
       << std::endl;
    os << "Kalvo " << programName_ << "\n";
    os << "GIT branch:   " << kalvo::build::gitBranch << "\n";
    os << "GIT revision: " << kalvo::build::gitRevision << "\n";
    os << "Hostname:     " << kalvo::platform::computerName() << "\n";
    os << "Pid:          " << kalvo::platform::processId() << std::endl;
}

void CommandlineInput::writeInputTemplate(std::ostream& os) const {
    const std::string fileName = programName_ + ".inp";
    // An existing file is never overwritten, as it may hold values the user has filled in.
    if (std::filesystem::exists(fileName)) {
        os << "(EE) Trying to generate input file '" << fileName << "', but it already exists!\n";
        os << "(EE) First remove that existing file, before I can generate a new one\n";
        return;
    }
    std::size_t l = 0, t = 0, d = 0;
    for (const auto& p : parameters_) {
        l = std::max(l, p.longName.size());
        t = std::max(t, p.typeName.size());
        d = std::max(d, p.defaultText.size());
    }
    std::ofstream file(fileName);
    for (const auto& p : parameters_) {
        // Each line has the shape readResponseFile accepts: long name, default, then a part
        // beginning with '#'. With an empty default the '#' follows the name directly and is read
        // back as no value.
        file << fmt::format("{:<{}}", p.longName, l) << fmt::format(" {:<{}}", p.defaultText, d)
             << fmt::format("  # {:<{}} {:<}\n", p.typeName, t, p.description);
    }
    // Closing flushes the buffered text, so the test after it catches a failed write as well as a
    // failed open.
    file.close();
    if (!file) {
        // Never claim a template that is not there.
        os << "(EE) Could not write input file '" << fileName << "'\n";
        return;
    }
    os << "Created an input template file '" << fileName << "'\n";
    os << "Call: ./" << programName_ << " @" << fileName << std::endl;
}
