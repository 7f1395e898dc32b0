#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "settings/records.hpp"

namespace kalvo::conf {

// Parses a settings file joined with the files its top-level `includes` list
// names (relative to the file's folder), as one YAML document.
YAML::Node loadYaml(std::filesystem::path path);

// Where the text of one file of a settings document starts in the joined text
// (line and column from 0, as a YAML mark counts them).
struct JoinedFile {
    std::filesystem::path path;
    int line = 0;
    int column = 0;
};

// A settings document with the files its text was joined from, so that a
// position in the joined text can be told as a file and its own line.
struct SettingsDocument {
    YAML::Node root;
    std::vector<JoinedFile> files;

    // "('x.yaml', line 3)" for a mark of the joined text; empty when the mark
    // or the files are unknown.
    std::string where(const YAML::Mark& mark) const;
};

// As loadYaml, except that a document that is not a map has no includes (the
// checks then say it holds no esProblem record), and a YAML syntax error names
// the file and its own line.
SettingsDocument loadSettingsDocument(std::filesystem::path path);

// The record under the root's `esProblem` key, or the default record when the
// key is absent.
ESProblem decodeESProblem(const YAML::Node& root);

// Loads and decodes a settings file; `settings` is replaced as a whole only
// once the whole file has been decoded.
void loadSettings(std::filesystem::path path, ESProblem& settings);

} // namespace kalvo::conf
