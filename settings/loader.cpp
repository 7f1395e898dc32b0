#include "settings/loader.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/decoders.hpp"

namespace kalvo::conf {

namespace {

// The whole content of a file. A file that cannot be opened or read is an
// error naming it; reading nothing from it must not pass for an empty file.
std::string readText(const std::filesystem::path& path, const char* what) {
    const auto failure = [&](const char* reason) {
        return std::runtime_error(std::string("(E) ") + what + " '" + path.string() + "' " + reason);
    };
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
    // anything is parsed.
    std::string joined = mainText;
    for (const auto& include : includePaths) {
        if (!std::filesystem::exists(include))
            throw std::runtime_error("(E) YAML include file '" + include.string() + "' not found");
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
