#include "apps/selvane/main_solver.hpp"

#include "apps/selvane/calculation.hpp"
#include "finite_elements/mesh_report.hpp"
#include "foundation/command_line.hpp"
#include "foundation/exception.hpp"
#include "foundation/file_identity.hpp"
#include "foundation/report_text.hpp"
#include "foundation/resource_limits.hpp"
#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/dense.hpp"
#include "mesh/element_types.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/grid_filters.hpp"
#include "mesh/mesh_reader.hpp"
#include "output/output_location.hpp"
#include "output/phase_timer.hpp"
#include "output/tmp_file_manager.hpp"
#include "output/vtkhdf_layout.hpp"
#include "problem/problem_registry.hpp"
#include "settings/loader.hpp"
#include "settings/records.hpp"
#include "settings/settings_checks.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace selvane {

namespace detail_ {

std::filesystem::path outputPathOf(const std::filesystem::path& input, const std::string& outputText) {
    if (outputText.empty()) {
        std::filesystem::path path = input;
        path.replace_extension(".vtkhdf");
        return path;
    }
    std::filesystem::path path(outputText);
    if (path.extension() != ".vtkhdf") path += ".vtkhdf";
    return path;
}

namespace {

// 0 when the file can be opened for appending, else the system's reason.
int probeError(const std::filesystem::path& path) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    errno = 0;
    std::ofstream probe(path, std::ios::app);
    if (!probe.is_open()) return errno != 0 ? errno : EACCES;
    probe.close();
    // The result file is written later under a temporary name and moved into
    // place; an empty file made here would stay behind after a failed run or
    // a run that writes another file.
    if (!existed) std::filesystem::remove(path, ec);
    return 0;
}

} // namespace

bool probeWritable(const std::filesystem::path& path) { return probeError(path) == 0; }

bool refuseUnwritableOutput(const std::filesystem::path& path) {
    std::optional<std::string> problem = kalvo::io::outputPlaceProblem(path);
    if (!problem) {
        const int code = probeError(path);
        if (code == 0) return false;
        problem = "cannot open " + quotedPath(path) + " for writing: " + std::strerror(code);
    }
    (*problem)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*problem)[0])));
    std::cerr << "(EE) Output location " << quotedPath(path) << " is not writable" << std::endl;
    std::cerr << "(EE) " << *problem << std::endl;
    return true;
}

std::string baseNameOf(const std::string& outBasename, const std::string& settingsText) {
    if (!outBasename.empty()) return outBasename;
    const std::size_t at = settingsText.find(".yaml");
    return at == std::string::npos ? settingsText : settingsText.substr(0, at);
}

std::vector<kalvo::io::NamedPath> inputFilesOf(const std::filesystem::path& meshPath, const std::string& settingsText) {
    std::vector<kalvo::io::NamedPath> inputs{{"the mesh file", meshPath}};
    if (settingsText.empty()) return inputs;
    const std::vector<std::filesystem::path> files = kalvo::conf::settingsFiles(settingsText);
    inputs.push_back({"the settings file", files.front()});
    for (std::size_t k = 1; k < files.size(); ++k) inputs.push_back({"the settings include file", files[k]});
    return inputs;
}

std::vector<std::filesystem::path> resultPathsOf(const kalvo::conf::PostProc& postProc, const std::string& settingsText) {
    const std::string baseName = baseNameOf(postProc.outBasename, settingsText);
    if (postProc.vtkhdf.active) return {std::filesystem::path(baseName + ".vtkhdf")};
    if (postProc.vtk) return {std::filesystem::path(baseName + ".vtk")};
    return {};
}

std::filesystem::path longestTemporaryPathOf(const std::filesystem::path& resultPath) {
    if (resultPath.extension() != ".vtkhdf") return kalvo::io::vtkhdf::longestTemporaryPathBeside(resultPath);
    std::filesystem::path target = resultPath;
    target.replace_extension();
    return kalvo::io::vtkhdf::hdf5::BaseLayout::longestTemporaryPath(target);
}

bool refuseOutputOverInput(const std::vector<std::filesystem::path>& outputs,
                           const std::vector<kalvo::io::NamedPath>& inputs) {
    for (const std::filesystem::path& output : outputs) {
        if (const auto input = kalvo::io::inputAt(output, inputs)) {
            std::cerr << "(EE) The result file " << quotedPath(output) << " would overwrite " << input->role << " "
                      << quotedPath(input->path) << "; choose another name with --output" << std::endl;
            return true;
        }
    }
    return false;
}

std::set<std::uint64_t> surfaceRegionTags(const kalvo::grid::GridData& mesh) {
    std::set<std::uint64_t> tags;
    for (std::size_t e = 0; e < mesh.elementTags.size() && e < mesh.elementTypes.size(); ++e) {
        // Only triangles and quadrilaterals take part in the solve.
        if (kalvo::grid::elementDimension(mesh.elementTypes[e]) == 2) tags.insert(mesh.elementTags[e]);
    }
    return tags;
}

namespace {

std::string listOf(const std::set<std::uint64_t>& values) {
    return fmt::format("{}", fmt::join(values, ", "));
}

} // namespace

void requireEveryTagInAPart(const std::set<std::uint64_t>& meshTags, const kalvo::conf::ESProblem& settings) {
    std::set<std::uint64_t> unassigned = meshTags;
    for (const kalvo::conf::Part& part : settings.domain.parts)
        for (const std::size_t g : part.regionIds) unassigned.erase(g);
    if (unassigned.empty()) return;
    throw kalvo::utility::Exception<std::runtime_error>(
        fmt::format("The mesh has elements with region tag{} {} that no part lists; add {} to the regionIds of a "
                    "part in esProblem.domain.parts",
                    unassigned.size() == 1 ? "" : "s", listOf(unassigned), unassigned.size() == 1 ? "it" : "them"));
}

void requireRegionsInMesh(const std::set<std::uint64_t>& meshTags, const kalvo::conf::ESProblem& settings) {
    const auto& parts = settings.domain.parts;
    for (std::size_t k = 0; k < parts.size(); ++k)
        for (std::size_t j = 0; j < parts[k].regionIds.size(); ++j)
            if (!meshTags.contains(parts[k].regionIds[j]))
                throw kalvo::utility::Exception<std::runtime_error>(
                    fmt::format("Region tag {} (esProblem.domain.parts[{}].regionIds[{}] of part '{}') is not in the "
                                "mesh, whose surface elements have the region tags {}",
                                parts[k].regionIds[j], k, j, kalvo::conf::shownName(parts[k].name), listOf(meshTags)));
}
} // namespace detail_

namespace {

using kalvo::io::doubleRule;
using kalvo::io::singleRule;

// The solve works on triangles and quadrilaterals only; line, volume and
// point elements are dropped here, with a warning, so that no later step
// (geometric order, point set, grid) meets them.
kalvo::grid::GridData surfaceMeshOf(kalvo::grid::GridData mesh) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;
    kalvo::grid::GridData surface = kalvo::grid::SurfaceElements(mesh, skipped);
    if (!skipped.empty()) {
        std::uint64_t total = 0;
        std::string list;
        for (const auto& [type, count] : skipped) {
            total += count;
            list += (list.empty() ? "" : ", ") + std::to_string(count) + " " + kalvo::grid::elementTypeName(type);
        }
        kalvo::io::err << "\n(WW) " << total << " line, volume or point element" << (total == 1 ? "" : "s") << " ("
                       << list << ") skipped: the solve uses the " << surface.numElements
                       << " triangles and quadrilaterals of the mesh" << std::endl;
    }
    // Without surface elements every later step runs on nothing and the
    // solve fails without saying why.
    if (surface.numElements == 0)
        throw kalvo::utility::Exception<std::runtime_error>(
            "The mesh holds no triangles or quadrilaterals (" + std::to_string(mesh.numElements) +
            " elements in all); selvane solves on surface elements only");
    return skipped.empty() ? std::move(mesh) : std::move(surface);
}

// The options of the command line.
struct MainArguments {
    std::string inputText;
    std::string settingsText;
    std::string outputText;
    std::string inputCut; // the input option's text when its value was cut at a blank
};

// The options, or nothing when the command line is incomplete (already reported).
std::optional<MainArguments> readArguments(int argc, char** argv) {
    CommandlineInput cli(argc, argv,
                         "Selvane main solver\nComputation of surface potential and E-field for a given "
                         "constellation\nof electrodes, dielectrics and floating potentials",
                         false);
    MainArguments arguments;
    arguments.inputText = cli.get<std::string>("input", 'i', "Input mesh file (.mesh)");
    arguments.settingsText = cli.get<std::string>("settings", 's', std::string(), "Settings file (.yaml)");
    arguments.outputText = cli.get<std::string>("output", 'o', std::string(), "Output file (.vtkhdf)");
    arguments.inputCut = cli.cutText("input");
    if (!cli.finish(false)) return std::nullopt;
    return arguments;
}

// The output path and the files the run reads.
struct RunFiles {
    std::filesystem::path outputPath;
    std::vector<kalvo::io::NamedPath> inputFiles;
};

// The mesh file and the output's name and place before any work; nothing
// when one is refused (already reported).
std::optional<RunFiles> checkedRunFiles(const MainArguments& arguments, const std::filesystem::path& inputPath) {
    if (!std::filesystem::exists(inputPath)) {
        std::cerr << "(EE) Mesh file " << detail_::quotedPath(inputPath) << " does not exist" << std::endl;
        if (!arguments.inputCut.empty())
            std::cerr << "(EE) It is the name given with --input cut at its first blank: rename "
                      << detail_::quotedPath(arguments.inputCut) << " to a name without blanks" << std::endl;
        return std::nullopt;
    }
    // Opening a FIFO waits for a writer, and a device never ends. A folder is
    // refused when it is opened.
    if (const auto refusal = kalvo::io::notRegularFileRefusal("The mesh file", inputPath, false)) {
        std::cerr << "(EE) " << *refusal << std::endl;
        return std::nullopt;
    }
    if (const auto problem = kalvo::io::outputNameProblem(arguments.outputText, "result")) {
        std::cerr << *problem << std::endl;
        return std::nullopt;
    }
    RunFiles files;
    files.outputPath = detail_::outputPathOf(inputPath, arguments.outputText);
    // Nothing may be written over a file the run reads: neither by the probe
    // here nor by the writers (checked once the settings name their file).
    files.inputFiles = detail_::inputFilesOf(inputPath, arguments.settingsText);
    if (detail_::refuseOutputOverInput({files.outputPath}, files.inputFiles)) return std::nullopt;
    // Without an output option the result is named after the settings, not
    // the mesh: its place is checked once the settings are read.
    if (!arguments.outputText.empty() && detail_::refuseUnwritableOutput(files.outputPath)) return std::nullopt;
    return files;
}

// The surface elements of the mesh file, or nothing when the file cannot be
// read as a mesh (already reported).
std::optional<kalvo::grid::GridData> readSurfaceMesh(const std::filesystem::path& inputPath) {
    using kalvo::io::err;
    std::ifstream meshStream;
    // A folder opens as a stream on Linux and then reads as empty.
    if (!std::filesystem::is_directory(inputPath)) meshStream.open(inputPath);
    if (!meshStream.is_open()) {
        err << "\n(EE) Failed to open " << detail_::quotedPath(inputPath) << "! Exiting" << std::endl;
        return std::nullopt;
    }
    if (inputPath.extension() != ".mesh") {
        err << "\n(EE) Unknown extension in " << detail_::quotedPath(inputPath) << "! Exiting" << std::endl;
        return std::nullopt;
    }
    kalvo::grid::GridData mesh;
    kalvo::grid::readMesh(mesh, meshStream, inputPath.string());
    return surfaceMeshOf(std::move(mesh));
}

// Whether a result file the settings name is refused (reported): one that
// would overwrite an input, or one that cannot be written.
bool refuseResultFiles(kalvo::conf::ESProblem& settings, const MainArguments& arguments, const RunFiles& files) {
    if (!arguments.outputText.empty()) {
        std::filesystem::path base = files.outputPath;
        base.replace_extension();
        settings.postProc.outBasename = base.string();
    }
    const std::vector<std::filesystem::path> resultPaths =
        detail_::resultPathsOf(settings.postProc, arguments.settingsText);
    if (detail_::refuseOutputOverInput(resultPaths, files.inputFiles)) return true;
    for (const std::filesystem::path& result : resultPaths) {
        if (detail_::refuseUnwritableOutput(result)) return true;
        // The temporary name is longer than the final one: a name that fits
        // would otherwise fail only when the result is written, after the solve.
        if (const auto problem = kalvo::io::outputNameLengthProblem(result, detail_::longestTemporaryPathOf(result))) {
            std::cerr << *problem << std::endl;
            return true;
        }
    }
    return false;
}

void reportGridAndWorkers(const kalvo::grid::GridData& mesh, const kalvo::conf::ESProblem& settings,
                          kalvo::Communicator comm) {
    using kalvo::io::out;
    out << " done" << std::endl;
    out << "# Grid with " << mesh.numElements << " elements" << std::endl;
    // OpenBLAS's work buffer before the workers start, so that no other
    // allocation comes between its check and its mapping.
    kalvo::linalg::reserveLapackWorkspace();
    // The worker count first: the mesh metrics already run on the pool.
    kalvo::platform::startWorkers(settings.numThreads);
    out << singleRule << "# Mesh info" << std::endl;
    kalvo::grid::printMeshInfo(mesh, comm);

    out << singleRule << "# Execution info" << std::endl;
    out << "# Using " << kalvo::thread::numThreads() << " threads" << std::endl;
}

// The parts and the mesh must name the same region tags; a mismatch would
// otherwise surface only after the solve, or as a pairing complaint.
ProblemRegistry checkedRegistry(const kalvo::conf::ESProblem& settings, const kalvo::grid::GridData& mesh) {
    requireRolesOfParts(settings);
    requireARoleForEveryPart(settings);
    const std::set<std::uint64_t> meshTags = detail_::surfaceRegionTags(mesh);
    detail_::requireRegionsInMesh(meshTags, settings);
    ProblemRegistry registry(settings);
    detail_::requireEveryTagInAPart(meshTags, settings);
    return registry;
}

} // namespace

int runMainSolver(kalvo::Communicator comm, int argc, char** argv) {
    using kalvo::io::err;
    using kalvo::io::out;
    PhaseTimer runClock;
    PhaseTimer phaseClock;

    out.setStreams({&std::cout});
    err.setStreams({&std::cerr});

    const std::optional<MainArguments> arguments = readArguments(argc, argv);
    if (!arguments) return 1;
    const std::filesystem::path inputPath(arguments->inputText);
    const std::optional<RunFiles> files = checkedRunFiles(*arguments, inputPath);
    if (!files) return 1;

    out << doubleRule << "# INPUT \n" << singleRule << "# Reading grid and settings ..." << std::flush;
    const std::optional<kalvo::grid::GridData> mesh = readSurfaceMesh(inputPath);
    if (!mesh) return 1;
    if (arguments->settingsText.empty()) {
        err << "\n(EE) YAML configuration file required! Exiting" << std::endl;
        return 1;
    }
    kalvo::conf::ESProblem settings;
    kalvo::conf::loadCheckedSettings(arguments->settingsText, settings, err);
    if (refuseResultFiles(settings, *arguments, *files)) return 1;

    reportGridAndWorkers(*mesh, settings, comm);
    const ProblemRegistry registry = checkedRegistry(settings, *mesh);
    printPhaseTime("Input", phaseClock);

    const CalculationInputs inputs{*mesh, settings, registry, arguments->settingsText, mesh->numElements, comm};
    return runCalculation(inputs, runClock, phaseClock);
}

} // namespace selvane
