#pragma once
// Checks of an output name and of the place it names, made before any work,
// so that a run does not fail only when its result is written.
#include <filesystem>
#include <optional>
#include <string>

namespace kalvo::io {

// Why the output option's text cannot name a file: it ends in a path
// separator, its last part is "." or "..", or it names an existing folder. The
// text is "(EE) " and the whole line, which shows exampleName as a file name
// in that folder. Empty when the text can name a file.
std::optional<std::string> outputNameProblem(const std::string& text, const std::string& exampleName);

// Why the file cannot be written at path: the folder that holds it is missing,
// is no folder or cannot be written into (the system's reason), or the path
// itself is a folder. The text names the folder or the path, for example
// "cannot write into the folder \"ro\": Read-only file system". Empty when
// the file can be made. Creates nothing.
std::optional<std::string> outputPlaceProblem(const std::filesystem::path& path);

} // namespace kalvo::io
