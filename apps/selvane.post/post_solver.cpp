#include "apps/selvane.post/post_solver.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "apps/selvane.post/field_evaluation.hpp"
#include "foundation/command_line.hpp"
#include "foundation/exception.hpp"
#include "foundation/file_identity.hpp"
#include "foundation/platform.hpp"
#include "foundation/report_text.hpp"
#include "foundation/resource_limits.hpp"
#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/dense.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "output/output_location.hpp"
#include "output/phase_timer.hpp"
#include "output/tmp_file_manager.hpp"
#include "post/point_cloud.hpp"
#include "post/points_input.hpp"
#include "post/post_solver_defaults.hpp"
#include "settings/loader.hpp"
#include "settings/records.hpp"
#include "settings/settings_checks.hpp"

namespace selvane {

namespace fs = std::filesystem;
using Error = kalvo::utility::Exception<std::runtime_error>;

namespace detail_ {

fs::path outputBaseOf(const std::string& outputText, const fs::path& pointsPath) {
    fs::path base;
    if (!outputText.empty()) {
        base = fs::path(outputText);
        if (base.extension() == ".csv" || base.extension() == ".vtk") base.replace_extension();
    } else {
        base = pointsPath;
        base.replace_extension();
    }
    return base;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    const fs::path na = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path nb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return na.lexically_normal() == nb.lexically_normal();
}

std::optional<std::string> inputOverwrittenBy(const fs::path& csvPath, const fs::path& pointsPath,
                                              const fs::path& resultPath) {
    if (sameFile(csvPath, pointsPath)) return std::string("the points file");
    if (sameFile(csvPath, resultPath)) return std::string("the result file");
    return std::nullopt;
}

} // namespace detail_

namespace {

using kalvo::io::doubleRule;
using kalvo::io::singleRule;

constexpr const char* description = "Selvane post solver\nGiven the surface density function from 'selvane' main "
                                    "solver,\ncompute potential and E-field at provided list of points";

// The evaluation points of an `.xyz` list or of the nodes of a `.mesh` file.
kalvo::grid::GridData readPoints(const fs::path& path, const std::string& text) {
    const bool isMesh = path.extension() == ".mesh";
    // Opening a FIFO waits for a writer, and a device never ends. A folder is
    // refused when it is opened.
    if (const auto refusal = kalvo::io::notRegularFileRefusal("The points file", path, false)) throw Error(*refusal);
    std::ifstream in;
    // A folder opens as a stream here and then reads as nothing.
    errno = 0;
    if (!fs::is_directory(path)) in.open(path);
    if (!in.is_open()) {
        const int error = errno;
        std::error_code ec;
        kalvo::io::err << "(EE) Cannot read the points file " << detail_::quotedPath(path) << ": "
                       << (fs::is_directory(path, ec) ? std::string("it is a folder, not a file")
                                                      : std::string(std::strerror(error != 0 ? error : EACCES)))
                       << std::endl;
        throw Error(std::string(isMesh ? "Failed to open mesh file: " : "Failed to open xyz file: ") + text);
    }
    std::vector<double> coordinates;
    if (isMesh) coordinates = readMeshPoints(in, path.string());
    else readXyz(in, coordinates);
    return kalvo::grid::makePointCloudData(coordinates, {});
}

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The options of the command line.
struct PostArguments {
    std::string resultText;
    std::string pointsText;
    fs::path settingsPath;
    std::string outputText;
    std::string pointsCut; // the points option's text when its value was cut at a blank
};

// The options, or nothing when the command line is incomplete (already reported).
std::optional<PostArguments> readArguments(int argc, char** argv) {
    PostArguments arguments;
    CommandlineInput cli(argc, argv, description, false);
    arguments.resultText = cli.get<std::string>("input", 'i', "Input Selvane result file (.vtkhdf)");
    arguments.pointsText =
        cli.get<std::string>("points", 'p', "Input file with coordinates of evaluation points (.xyz)");
    arguments.settingsPath = cli.get<fs::path>("settings", 's', fs::path(), "Settings file (.yaml)");
    arguments.outputText =
        cli.get<std::string>("output", 'o', std::string(), "Basename for output file (defaults to points file)");
    arguments.pointsCut = cli.cutText("points");
    if (!cli.finish(false)) return std::nullopt;
    return arguments;
}

// The output's base name and CSV file.
struct OutputNames {
    fs::path base;
    fs::path csvPath;
};

// The output's name and folder before any work, after the points file is
// found; nothing when one is refused (already reported).
std::optional<OutputNames> checkedOutputNames(const PostArguments& arguments, const fs::path& pointsPath) {
    using kalvo::io::err;
    if (!fs::exists(pointsPath)) {
        err << "Input file " << detail_::quotedPath(pointsPath) << " does not exist" << std::endl;
        if (!arguments.pointsCut.empty())
            err << "(EE) The points file given with --points, cut at its first blank, does not exist: rename "
                << detail_::quotedPath(arguments.pointsCut) << " to a name without blanks" << std::endl;
        else
            err << "(EE) The points file " << detail_::quotedPath(pointsPath)
                << " given with --points does not exist; check its name and folder" << std::endl;
        return std::nullopt;
    }
    if (const auto problem = kalvo::io::outputNameProblem(arguments.outputText, "field")) {
        err << *problem << std::endl;
        return std::nullopt;
    }
    const fs::path base = detail_::outputBaseOf(arguments.outputText, pointsPath);
    const fs::path csvPath(base.string() + ".csv");
    if (const auto problem = kalvo::io::outputPlaceProblem(csvPath)) {
        err << "(EE) Cannot write the CSV file " << detail_::quotedPath(csvPath) << ": " << *problem << std::endl;
        return std::nullopt;
    }
    // The table is written under a longer temporary name first; a name that
    // fits would otherwise fail only after the evaluation.
    if (const auto problem =
            kalvo::io::outputNameLengthProblem(csvPath, kalvo::io::vtkhdf::longestTemporaryPathBeside(csvPath))) {
        err << *problem << std::endl;
        return std::nullopt;
    }
    return OutputNames{base, csvPath};
}

// Whether the CSV file would overwrite one of the run's inputs (reported).
bool csvOverwritesAnInput(const fs::path& csvPath, const fs::path& pointsPath, const PostArguments& arguments) {
    using kalvo::io::err;
    // Without an output option a points file named *.csv is the output's own
    // name; nothing may be evaluated into a file that is one of the inputs.
    if (const auto input = detail_::inputOverwrittenBy(csvPath, pointsPath, fs::path(arguments.resultText))) {
        err << "(EE) The CSV file " << detail_::quotedPath(csvPath) << " would overwrite " << *input
            << "; choose another name with --output" << std::endl;
        return true;
    }
    if (arguments.settingsPath.empty()) return false;
    const std::vector<fs::path> files = kalvo::conf::settingsFiles(arguments.settingsPath);
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (!kalvo::io::sameFile(csvPath, files[k])) continue;
        err << "(EE) The CSV file " << detail_::quotedPath(csvPath) << " would overwrite the settings "
            << (k == 0 ? "file " : "include file ") << detail_::quotedPath(files[k])
            << "; choose another name with --output" << std::endl;
        return true;
    }
    return false;
}

// The checked settings of the file, or the built-in defaults without one.
kalvo::conf::ESProblem loadSettings(const fs::path& settingsPath) {
    using kalvo::io::err;
    kalvo::conf::ESProblem settings;
    if (!settingsPath.empty()) {
        // Loaded with its files, so that the checks name a file and line.
        const kalvo::conf::SettingsDocument document = kalvo::conf::loadSettingsDocument(settingsPath);
        const YAML::Node& node = document.root;
        if (!node.IsMap() || !node[esProblemKey()]) throw Error("Wrong YAML format in settings file");
        kalvo::conf::checkSettingsDocument(document, err);
        settings = kalvo::conf::decodeESProblem(node);
        kalvo::conf::checkSettingValues(settings);
    } else {
        err << "(W) YAML configuration file not provided. Using defaults." << std::endl;
        PostSolverDefaults().apply(settings);
    }
    return settings;
}

void useWorkers(const kalvo::conf::ESProblem& settings) {
    using kalvo::io::out;
    // OpenBLAS's work buffer before the workers start, so that no other
    // allocation comes between its check and its mapping.
    kalvo::linalg::reserveLapackWorkspace();
    kalvo::platform::startWorkers(settings.numThreads);
    out << "# Using " << static_cast<std::uint64_t>(kalvo::thread::numThreads()) << " threads per rank" << std::endl;
    out << "# Using " << 1 << " MPI ranks" << std::endl;
}

void printTermination(const kalvo::grid::GridData& points, const fs::path& csvWritten, PhaseTimer& runClock) {
    using kalvo::io::out;
    const double peak = mebibytes(kalvo::platform::peakResidentMemory());
    out << doubleRule << "# NORMAL TERMINATION \n" << singleRule;
    out << "# Number of evaluation points: " << static_cast<std::uint64_t>(points.numNodes) << std::endl;
    printPhaseTime("Total runtime", runClock);
    out << "# Total memory consumption:\n";
    out << "#       -- Peak memory per rank: " << fmt::format("{:>7.3f}MiB\n", peak);
    out << "#       -- Total peak memory:    " << fmt::format("{:>7.3f}MiB\n", peak);
    out << "# Solution data:\n";
    out << "#       -- " << detail_::quotedPath(csvWritten) << std::endl;
    out << "#-------------------------------------------------------------------" << std::endl;
}

} // namespace

int runPostSolver(kalvo::Communicator comm, int argc, char** argv) {
    using kalvo::io::err;
    using kalvo::io::log;
    using kalvo::io::out;
    PhaseTimer runClock;
    PhaseTimer phaseClock;

    out.setStreams({&std::cout});
    err.setStreams({&std::cerr});

    const std::optional<PostArguments> arguments = readArguments(argc, argv);
    if (!arguments) return 1;

    out << doubleRule << "# INPUT \n" << singleRule << "# Reading solution file, point cloud and settings ..."
        << std::endl;
    log << "Solution file: " << arguments->resultText << "\nEvaluation points: " << arguments->pointsText
        << "\nSettings: " << detail_::quotedPath(arguments->settingsPath) << std::endl;

    const fs::path pointsPath(arguments->pointsText);
    const std::optional<OutputNames> output = checkedOutputNames(*arguments, pointsPath);
    if (!output) return 1;
    const kalvo::grid::GridData points = readPoints(pointsPath, arguments->pointsText);
    if (csvOverwritesAnInput(output->csvPath, pointsPath, *arguments)) return 1;

    kalvo::conf::ESProblem settings = loadSettings(arguments->settingsPath);
    settings.postProc.outBasename = output->base.string();
    normaliseSettings(settings);
    printPhaseTime("Input", phaseClock);

    useWorkers(settings);
    const auto [csvWritten, unused] = processPost(arguments->resultText, points, settings, comm);
    (void)unused;
    printTermination(points, csvWritten, runClock);
    return 0;
}

} // namespace selvane
