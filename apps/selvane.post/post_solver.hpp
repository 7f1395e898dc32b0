#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/communicator.hpp"
#include "foundation/report_text.hpp"

namespace selvane {

// One complete run of the post solver from its command line to the CSV file
// and the console summary. Returns 0 after a complete run and 1 after a
// handled failure (its report is on standard error); every other failure
// leaves as an exception.
int runPostSolver(kalvo::Communicator comm, int argc, char** argv);

namespace detail_ {

// The output base name: the output option's path without a ".csv" or ".vtk"
// extension (any other stays); without the option, the points path without
// its extension.
std::filesystem::path outputBaseOf(const std::string& outputText, const std::filesystem::path& pointsPath);

// Whether two paths name the same file: the same file on disk when both
// exist, otherwise the same path once made absolute and normal.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// "the points file" or "the result file" when the CSV path would overwrite
// one of them, nothing otherwise.
std::optional<std::string> inputOverwrittenBy(const std::filesystem::path& csvPath,
                                              const std::filesystem::path& pointsPath,
                                              const std::filesystem::path& resultPath);

// A path in double quotes with quotes and backslashes escaped.
using kalvo::io::quotedPath;

} // namespace detail_

} // namespace selvane
