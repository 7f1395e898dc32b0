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

// Why the file cannot be written at finalPath when it is first written under
// temporaryPath (the longest temporary name the writer can choose) and moved
// there: a file name of either is longer than the file system takes in the
// folder of finalPath, or either path is longer than a path may be. The text
// is "(EE) " and the whole line, naming the output and by how many characters
// to shorten it. Empty when both fit. Creates nothing.
std::optional<std::string> outputNameLengthProblem(const std::filesystem::path& finalPath,
                                                   const std::filesystem::path& temporaryPath);

} // namespace kalvo::io
