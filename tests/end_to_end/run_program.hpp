#pragma once
// Runs the selvane program in a folder and collects its exit status and the
// text of its two output streams.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace selvane::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder for the run and one beside it for the captured streams (so
// that the run's folder holds only what the program leaves there).
class RunFolder {
public:
    RunFolder() {
        std::random_device device;
        root_ = fs::temp_directory_path() /
                ("selvane-e2e-" + std::to_string(device()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "streams");
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    fs::path path() const { return root_ / "run"; }
    fs::path operator/(const std::string& name) const { return path() / name; }

    // The names in the run folder, sorted.
    std::vector<std::string> contents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the program with the arguments (each quoted for the shell) in the run
    // folder, after the shell commands of setup (for example a limit).
    RunResult run(const std::vector<std::string>& args, const std::string& setup = "") const {
        return runProgram(SELVANE_PROGRAM, args, setup);
    }

    // The same for another program (for example selvane.post).
    RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& setup = "") const {
        std::string command = "cd '" + path().string() + "' && " + setup + " exec '" + program + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        command += " > '" + (root_ / "streams" / "out").string() + "' 2> '" + (root_ / "streams" / "err").string() +
                   "'";
        const int raw = std::system(command.c_str());
        RunResult r;
        if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
        r.out = readText(root_ / "streams" / "out");
        r.err = readText(root_ / "streams" / "err");
        return r;
    }

private:
    fs::path root_;
};

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A settings file of the end-to-end runs: the problem records (domain,
// dielectrics, electrodes, floatings, each line indented by two blanks) and the
// discretisation, FMM, solver and output settings of the example with the
// VTKHDF output on, fem order 0 (one unknown per element).
inline std::string settingsText(const std::string& problem) {
    return "esProblem:\n" + problem + R"(  fem: {order: 0, quadOrder: 5}
  bem:
    quad: {regular: 5, singularXi: 8, singularEta: 8, quasiOrder: 5, quasiAdm: 1.0, quasiMaxLevel: 3}
    fmm: {degree: 8, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postEval:
    quad: {order: 5, minRelDist: 1.0, maxLevel: 5}
    fmm: {degree: 8, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postProc:
    vtk: false
    vtkhdf: {active: true}
  systemSolver: {type: GMRES, rtol: 1e-8, atol: 1e-20, maxIter: 300, restart: 100}
  postSolver: {type: CG, rtol: 1e-10, atol: 1e-20, maxIter: 1000}
  numThreads: 4
)";
}

// The unit sphere (region 1) at 1 V with air on the side given by its
// orientation: -1 on the side the normals point to, +1 on the other.
inline std::string sphereProblem(int airOrientation) {
    return "  domain:\n"
           "    parts:\n"
           "      - {name: sphere, id: 1, regionIds: [1]}\n"
           "      - {name: air, id: 2, regionIds: [1]}\n"
           "  dielectrics:\n"
           "    - {partId: 2, epsR: 1.0, orientations: [" + std::to_string(airOrientation) + "]}\n"
           "  electrodes:\n"
           "    - {partId: 1, voltage: 1.0}\n"
           "  floatings: []\n";
}

} // namespace selvane::test
