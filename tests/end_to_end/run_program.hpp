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
        std::string command = "cd '" + path().string() + "' && " + setup + " exec '" + SELVANE_PROGRAM + "'";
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

} // namespace selvane::test
