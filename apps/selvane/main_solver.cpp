#include "apps/selvane/main_solver.hpp"

#include "apps/selvane/calculation.hpp"
#include "finite_elements/mesh_report.hpp"
#include "foundation/command_line.hpp"
#include "foundation/report_text.hpp"
#include "foundation/stream_bundle.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "output/phase_timer.hpp"
#include "problem/problem_registry.hpp"
#include "settings/loader.hpp"
#include "settings/records.hpp"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <system_error>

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

bool probeWritable(const std::filesystem::path& path) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    std::ofstream probe(path, std::ios::app);
    if (!probe.is_open()) return false;
    probe.close();
    // The result file is written later under a temporary name and moved into
    // place; an empty file made here would stay behind after a failed run or
    // a run that writes another file.
    if (!existed) std::filesystem::remove(path, ec);
    return true;
}

std::string baseNameOf(const std::string& outBasename, const std::string& settingsText) {
    if (!outBasename.empty()) return outBasename;
    const std::size_t at = settingsText.find(".yaml");
    return at == std::string::npos ? settingsText : settingsText.substr(0, at);
}

} // namespace detail_

namespace {

using kalvo::io::doubleRule;
using kalvo::io::singleRule;

} // namespace

int runMainSolver(kalvo::Communicator comm, int argc, char** argv) {
    using kalvo::io::err;
    using kalvo::io::out;
    PhaseTimer runClock;
    PhaseTimer phaseClock;

    out.setStreams({&std::cout});
    err.setStreams({&std::cerr});

    CommandlineInput cli(argc, argv,
                         "Selvane main solver\nComputation of surface potential and E-field for a given "
                         "constellation\nof electrodes, dielectrics and floating potentials",
                         false);
    const std::string inputText = cli.get<std::string>("input", 'i', "Input mesh file (.mesh)");
    const std::string settingsText = cli.get<std::string>("settings", 's', std::string(), "Settings file (.yaml)");
    const std::string outputText = cli.get<std::string>("output", 'o', std::string(), "Output file (.vtkhdf)");
    if (!cli.finish(false)) return 1;

    const std::filesystem::path inputPath(inputText);
    if (!std::filesystem::exists(inputPath)) {
        std::cerr << "(EE) Mesh file " << detail_::quotedPath(inputPath) << " does not exist" << std::endl;
        return 1;
    }
    const std::filesystem::path outputPath = detail_::outputPathOf(inputPath, outputText);
    if (!detail_::probeWritable(outputPath)) {
        std::cerr << "(EE) Output location " << detail_::quotedPath(outputPath) << " is not writable" << std::endl;
        return 1;
    }

    out << doubleRule << "# INPUT \n" << singleRule << "# Reading grid and settings ..." << std::flush;
    kalvo::grid::GridData mesh;
    kalvo::conf::ESProblem settings;
    std::ifstream meshStream;
    // A folder opens as a stream on Linux and then reads as empty.
    if (!std::filesystem::is_directory(inputPath)) meshStream.open(inputPath);
    if (!meshStream.is_open()) {
        err << "\n(EE) Failed to open " << detail_::quotedPath(inputPath) << "! Exiting" << std::endl;
        return 1;
    }
    if (inputPath.extension() != ".mesh") {
        err << "\n(EE) Unknown extension in " << detail_::quotedPath(inputPath) << "! Exiting" << std::endl;
        return 1;
    }
    kalvo::grid::readMesh(mesh, meshStream);
    if (settingsText.empty()) {
        err << "\n(EE) YAML configuration file required! Exiting" << std::endl;
        return 1;
    }
    kalvo::conf::loadSettings(settingsText, settings);
    const std::uint64_t numElements = mesh.numElements;
    meshStream.close();
    if (!outputText.empty()) {
        std::filesystem::path base = outputPath;
        base.replace_extension();
        settings.postProc.outBasename = base.string();
    }

    out << " done" << std::endl;
    out << "# Grid with " << numElements << " elements" << std::endl;
    out << singleRule << "# Mesh info" << std::endl;
    kalvo::grid::printMeshInfo(mesh, comm);

    if (settings.numThreads == 0) kalvo::thread::useDefaultNumThreads();
    else kalvo::thread::setNumThreads(settings.numThreads);
    out << singleRule << "# Execution info" << std::endl;
    out << "# Using " << kalvo::thread::numThreads() << " threads" << std::endl;

    const ProblemRegistry registry(settings);
    printPhaseTime("Input", phaseClock);

    const CalculationInputs inputs{mesh, settings, registry, settingsText, numElements, comm};
    return runCalculation(inputs, runClock, phaseClock);
}

} // namespace selvane
