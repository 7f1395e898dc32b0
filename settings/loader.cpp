#include "settings/loader.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text_scanner.hpp"
#include "foundation/file_identity.hpp"
#include "settings/decoders.hpp"
#include "settings/document_scan.hpp"

namespace kalvo::conf {

namespace {

// The whole content of a file. A file that cannot be opened or read is an
// error naming it; reading nothing from it must not pass for an empty file.
// Only regular files are read: a device such as /dev/zero never ends, a pipe
// blocks until someone writes to it, and a folder has no text.
std::string readText(const std::filesystem::path& path, const char* what) {
    const auto failure = [&](const std::string& reason) {
        return std::runtime_error(std::string("(E) ") + what + " '" + path.string() + "' " + reason);
    };
    if (const auto reason = io::notRegularFileReason(path)) throw failure("cannot be read: " + *reason);
    if (!std::filesystem::is_regular_file(path)) throw failure("cannot be read");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw failure("cannot be opened");
    std::string text;
    char buffer[1 << 14];
    do {
        file.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    } while (file);
    if (file.bad() || !file.eof()) throw failure("cannot be read");
    return text;
}

// The position just after `text` when it starts at (line, column).
void advance(const std::string& text, int& line, int& column) {
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
}

// The file of the joined text that holds a mark, with the mark's line and
// column in that file (from 1); the file is null when none is known.
struct Place {
    const JoinedFile* file = nullptr;
    int line = 0;
    int column = 0;
};

Place placeOf(const std::vector<JoinedFile>& files, const YAML::Mark& mark) {
    if (mark.is_null() || mark.line < 0 || mark.column < 0) return {};
    const JoinedFile* file = nullptr;
    for (const JoinedFile& f : files)
        if (f.line < mark.line || (f.line == mark.line && f.column <= mark.column)) file = &f;
    if (!file) return {};
    const int column = mark.line == file->line ? mark.column - file->column : mark.column;
    return {file, mark.line - file->line + 1, column + 1};
}

// The first line of an included file that starts an `includes` list of its
// own, from 1; 0 when it has none. Only the main file's list is followed.
int ownIncludesLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.rfind("includes", 0) != 0) continue;
        const std::size_t colon = line.find_first_not_of(" \t", 8);
        if (colon != std::string::npos && line[colon] == ':') return number;
    }
    return 0;
}

// Parses the joined text; a syntax error, or a shape that the scan refuses
// before the nodes are built, names the file and its own line.
YAML::Node parse(const std::string& text, const std::vector<JoinedFile>& files, const std::string& hint) {
    try {
        scanSettingsText(text);
        return YAML::Load(text);
    } catch (const YAML::ParserException& e) {
        const Place place = placeOf(files, e.mark);
        if (!place.file) throw;
        throw YAML::ParserException(YAML::Mark::null_mark(),
                                    "Settings file '" + place.file->path.string() + "', line " +
                                        std::to_string(place.line) + ", column " + std::to_string(place.column) +
                                        ": " + e.msg + hint);
    }
}

// Reads and joins the file and its includes. With `nonMapHasIncludes` the
// `includes` key is looked up whatever the root is, as loadYaml does.
SettingsDocument join(const std::filesystem::path& path, bool nonMapHasIncludes) {
    if (!std::filesystem::exists(path))
        throw std::runtime_error("(E) YAML file '" + path.string() + "' not found");
    const std::string mainText = readText(path, "YAML file");
    SettingsDocument document;
    document.files.push_back({path, 0, 0});
    const YAML::Node root = parse(mainText, document.files, "");
    document.root = root;

    if (!nonMapHasIncludes && !root.IsMap()) return document;
    const YAML::Node includes = root["includes"];
    if (!includes.IsDefined()) return document;

    // A single name would add nothing, and a list of maps has no names: both
    // are mistakes that would otherwise surface as missing keys.
    const auto refuseIncludes = [&](const YAML::Node& node, const std::string& what) {
        const Place place = placeOf(document.files, node.Mark());
        throw std::runtime_error("Settings file '" + path.string() + "'" +
                                 (place.file ? ", line " + std::to_string(place.line) : std::string()) + ": " + what +
                                 "; list the files to join by name, as in 'includes: [shared.yaml]'");
    };
    if (includes.IsScalar())
        refuseIncludes(includes, "includes = " + io::shownText(includes.Scalar()) + " is a single value, not a list");
    if (includes.IsMap()) refuseIncludes(includes, "includes is a map, not a list");
    std::vector<std::filesystem::path> includePaths;
    std::size_t index = 0;
    for (const auto& entry : includes) {
        if (!entry.IsScalar())
            refuseIncludes(entry, "includes[" + std::to_string(index) + "] is " +
                                      (entry.IsMap() ? "a map" : entry.IsSequence() ? "a list" : "empty") +
                                      ", not a file name");
        includePaths.push_back(path.parent_path() / entry.Scalar());
        ++index;
    }

    // The join is textual: an include continues the text where the previous
    // file stopped, on a line of its own (a file whose last line has no line
    // break must not glue the include's first line to it, as a last line
    // `numThreads: 2` and an include `0` would give `numThreads: 20`). The
    // first missing or unreadable file ends the load before
    // anything is parsed. A file joined twice, or the main file joined to
    // itself, is refused: it only repeats text, and a list naming one file
    // thousands of times would make the joined text huge.
    std::string joined = mainText;
    int line = 0;
    int column = 0;
    advance(mainText, line, column);
    std::string hint;
    const std::filesystem::path mainFile = std::filesystem::canonical(path);
    std::set<std::filesystem::path> included;
    for (const auto& include : includePaths) {
        if (!std::filesystem::exists(include))
            throw std::runtime_error("(E) YAML include file '" + include.string() + "' not found");
        const std::filesystem::path file = std::filesystem::canonical(include);
        if (file == mainFile)
            throw std::runtime_error("(E) YAML include file '" + include.string() + "' is the including file itself");
        if (!included.insert(file).second)
            throw std::runtime_error("(E) YAML include file '" + include.string() + "' is included twice");
        const std::string text = readText(include, "YAML include file");
        if (!joined.empty() && joined.back() != '\n') {
            joined += '\n';
            advance("\n", line, column);
        }
        document.files.push_back({include, line, column});
        advance(text, line, column);
        if (const int own = ownIncludesLine(text); own > 0 && hint.empty())
            hint = "; '" + include.string() + "' line " + std::to_string(own) +
                   " starts an includes list of its own, which is not read: list every file in the includes of '" +
                   path.string() + "'";
        joined += text;
    }
    document.root = parse(joined, document.files, hint);
    return document;
}

} // namespace

std::string SettingsDocument::where(const YAML::Mark& mark) const {
    const Place place = placeOf(files, mark);
    if (!place.file) return "";
    return "('" + place.file->path.string() + "', line " + std::to_string(place.line) + ")";
}

YAML::Node loadYaml(std::filesystem::path path) { return join(path, true).root; }

SettingsDocument loadSettingsDocument(std::filesystem::path path) { return join(path, false); }

ESProblem decodeESProblem(const YAML::Node& root) {
    const YAML::Node node = root["esProblem"];
    if (node.IsDefined()) return readESProblem(node);
    return ESProblem{};
}

void loadSettings(std::filesystem::path path, ESProblem& settings) {
    ESProblem decoded = decodeESProblem(loadYaml(std::move(path)));
    settings = std::move(decoded);
}

} // namespace kalvo::conf
