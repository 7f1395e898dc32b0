#include "settings/loader.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/decoders.hpp"

namespace kalvo::conf {

namespace {

// The whole content of a file. A file that cannot be opened or read is an
// error naming it; reading nothing from it must not pass for an empty file.
// Only regular files are read: a device such as /dev/zero never ends, a pipe
// blocks until someone writes to it, and a folder has no text.
std::string readText(const std::filesystem::path& path, const char* what) {
    const auto failure = [&](const char* reason) {
        return std::runtime_error(std::string("(E) ") + what + " '" + path.string() + "' " + reason);
    };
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

} // namespace

YAML::Node loadYaml(std::filesystem::path path) {
    if (!std::filesystem::exists(path))
        throw std::runtime_error("(E) YAML file '" + path.string() + "' not found");
    const std::string mainText = readText(path, "YAML file");
    const YAML::Node root = YAML::Load(mainText);

    const YAML::Node includes = root["includes"];
    if (!includes.IsDefined()) return root;

    std::vector<std::filesystem::path> includePaths;
    for (const auto& entry : includes) includePaths.push_back(path.parent_path() / entry.as<std::string>());

    // The join is textual: an include continues the text where the previous
    // file stopped. The first missing or unreadable file ends the load before
    // anything is parsed. A file joined twice, or the main file joined to
    // itself, is refused: it only repeats text, and a list naming one file
    // thousands of times would make the joined text huge.
    std::string joined = mainText;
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
        joined += readText(include, "YAML include file");
    }
    return YAML::Load(joined);
}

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
