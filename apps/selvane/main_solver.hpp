#pragma once
#include "foundation/communicator.hpp"
#include "foundation/report_text.hpp"

#include "foundation/file_identity.hpp"
#include "mesh/grid_data.hpp"
#include "settings/records.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// When the result file cannot be written at path (a missing or read-only
// folder, a folder of that name, a file that cannot be opened), writes the
// "(EE) Output location ... is not writable" line and one with the reason to
// standard error and returns true.
bool refuseUnwritableOutput(const std::filesystem::path& path);

// Base name of the result files: outBasename when set, else the settings text
// up to its first ".yaml" (the whole text when it holds none).
std::string baseNameOf(const std::string& outBasename, const std::string& settingsText);

// A path in double quotes with quotes and backslashes escaped.
using kalvo::io::quotedPath;

// The files a run reads: the mesh, the settings file and its includes.
std::vector<kalvo::io::NamedPath> inputFilesOf(const std::filesystem::path& meshPath, const std::string& settingsText);

// The result file the output settings make the run write (none, when both
// outputs are off), named after baseNameOf.
std::vector<std::filesystem::path> resultPathsOf(const kalvo::conf::PostProc& postProc, const std::string& settingsText);

// The longest temporary path under which the result file at resultPath can be
// written before it is moved there: in "__VTKHDF__" beside it for a ".vtkhdf"
// file, beside it with a tag and ".tmp" for a legacy ".vtk" file.
std::filesystem::path longestTemporaryPathOf(const std::filesystem::path& resultPath);

// When one of the outputs is one of the inputs, writes the "(EE) " line naming
// both to standard error and returns true.
bool refuseOutputOverInput(const std::vector<std::filesystem::path>& outputs,
                           const std::vector<kalvo::io::NamedPath>& inputs);

// The region tags of the mesh's surface elements (the elements that are solved on).
std::set<std::uint64_t> surfaceRegionTags(const kalvo::grid::GridData& mesh);

// Fails naming every tag of the mesh that is in no part's region list.
void requireEveryTagInAPart(const std::set<std::uint64_t>& meshTags, const kalvo::conf::ESProblem& settings);

// Fails naming the first region tag of a part that the mesh does not have.
void requireRegionsInMesh(const std::set<std::uint64_t>& meshTags, const kalvo::conf::ESProblem& settings);

} // namespace detail_

} // namespace selvane
