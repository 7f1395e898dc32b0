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

// Why a path that is read as a file is not one: "it is a FIFO (named pipe), not
// a regular file" (or a character device, a block device, a socket, a folder).
// Empty when the path, links followed, is a regular file or does not exist.
// A FIFO blocks its reader until someone writes to it and a device such as
// /dev/zero never ends, so every input is checked with this before it is opened.
std::optional<std::string> notRegularFileReason(const std::filesystem::path& path);

// The one refusal of an input that is not a regular file, for example
// "The mesh file \"m.mesh\" cannot be read: it is a FIFO (named pipe), not a
// regular file" for the role "The mesh file". Empty when the path is a regular
// file or does not exist; with `folders` false a folder passes too, for the
// readers that refuse a folder with a message of their own.
std::optional<std::string> notRegularFileRefusal(const std::string& role, const std::filesystem::path& path,
                                                 bool folders = true);

// The first of the inputs that writing `output` would replace.
std::optional<NamedPath> inputAt(const std::filesystem::path& output, const std::vector<NamedPath>& inputs);

} // namespace kalvo::io
