#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include <yaml-cpp/yaml.h>

#include "settings/records.hpp"

namespace selvane {

// The settings the post solver runs with when it is given no settings file.
struct PostSolverDefaults {
    PostSolverDefaults() = default;

    // Writes these values into a default-constructed record; throws
    // kalvo::utility::Exception<std::runtime_error> for a degree below 3.
    void apply(kalvo::conf::ESProblem& settings) const;

    std::size_t leafSize = 500;
    std::size_t degree = 8;
    std::size_t order = 5;
    std::size_t maxIter = 100;
    double rtol = 1e-4;
    bool linear = false;
    std::size_t numThreads = 0; // 0 keeps the default worker count
};

// Replaces the record by what encoding it into YAML and decoding it again
// gives, so that it holds exactly what a settings file would give.
void normaliseSettings(kalvo::conf::ESProblem& settings);

// The settings file's YAML tree, with its includes joined.
YAML::Node loadSettingsNode(const std::filesystem::path& path);

// The key of the root record in a settings document.
std::string esProblemKey();

} // namespace selvane
