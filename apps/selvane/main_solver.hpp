#pragma once
#include "foundation/communicator.hpp"
#include "foundation/report_text.hpp"

#include <filesystem>
#include <string>

namespace selvane {

// One complete run of the main solver from its command line to the result
// file and the console report. Returns 0 after a complete run and 1 after a
// handled input error (its "(EE) " line is on standard error); every other
// failure leaves as an exception.
int runMainSolver(kalvo::Communicator comm, int argc, char** argv);

namespace detail_ {

// The result file of the output option: without one the mesh path with the
// extension ".vtkhdf"; otherwise the option's path, with ".vtkhdf" appended
// unless it already ends so.
std::filesystem::path outputPathOf(const std::filesystem::path& input, const std::string& outputText);

// Whether the result file can be created or appended to: opens it for
// appending and closes it again. A file the probe had to create is removed at
// once, so a probe never leaves anything behind.
bool probeWritable(const std::filesystem::path& path);

// Base name of the result files: outBasename when set, else the settings text
// up to its first ".yaml" (the whole text when it holds none).
std::string baseNameOf(const std::string& outBasename, const std::string& settingsText);

// A path in double quotes with quotes and backslashes escaped.
using kalvo::io::quotedPath;

} // namespace detail_

} // namespace selvane
