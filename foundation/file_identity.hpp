#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::io {

// A file the run reads, named for a message ("the settings file").
struct NamedPath {
    std::string role;
    std::filesystem::path path;
};

// Whether both paths exist and name the same file, whatever links, "." or
// ".." lead to it. A path that does not exist yet is no existing file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The first of the inputs that writing `output` would replace.
std::optional<NamedPath> inputAt(const std::filesystem::path& output, const std::vector<NamedPath>& inputs);

} // namespace kalvo::io
