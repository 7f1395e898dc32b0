#pragma once
#include <filesystem>

#include <yaml-cpp/yaml.h>

#include "settings/records.hpp"

namespace kalvo::conf {

// Parses a settings file joined with the files its top-level `includes` list
// names (relative to the file's folder), as one YAML document.
YAML::Node loadYaml(std::filesystem::path path);

// The record under the root's `esProblem` key, or the default record when the
// key is absent.
ESProblem decodeESProblem(const YAML::Node& root);

// Loads and decodes a settings file; `settings` is replaced as a whole only
// once the whole file has been decoded.
void loadSettings(std::filesystem::path path, ESProblem& settings);

} // namespace kalvo::conf
