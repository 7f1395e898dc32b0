// SIGINT, SIGTERM and SIGHUP while a result is written, in both programs and
// for every kind of result file: the run ends by the signal, its temporary
// file (and temporary folder) is gone, and the earlier result is left byte for
// byte -- unless the signal came after the new file was complete and in
// place. The signals are spread over the whole write by the size the
// temporary file has reached, from its first bytes to its last.
#include "tests/end_to_end/bad_input_rows.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace selvane::test;

// n evaluation points around the unit sphere, outside it.
std::string manyPoints(int n) {
    std::string text = std::to_string(n) + "\n";
    for (int k = 0; k < n; ++k)
        text += std::to_string(1.5 + 0.001 * k) + " " + std::to_string(0.3 - 0.0001 * k) + " 0.25\n";
    return text;
}

// Starts the program in the folder, its streams sent to files beside it, with
// the default action for the three signals whatever this process has.
pid_t start(const fs::path& folder, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const std::string out = (folder.parent_path() / "streams" / "out").string();
    const std::string err = (folder.parent_path() / "streams" / "err").string();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(folder.c_str()) != 0 || o < 0 || e < 0) ::_exit(126);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

bool isTemporary(const fs::path& path) {
    return path.extension() == ".tmp" || path.parent_path().filename() == "__VTKHDF__" ||
           path.filename() == "__VTKHDF__";
}

// The size of the run's temporary file; nothing while there is none.
std::optional<std::uintmax_t> temporarySize(const fs::path& folder) {
    std::error_code ec;
    for (const fs::path& dir : {folder, folder / "__VTKHDF__"}) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (!fs::is_regular_file(it->symlink_status(ec)) || !isTemporary(it->path())) continue;
            const std::uintmax_t size = fs::file_size(it->path(), ec);
            if (!ec) return size;
        }
        ec.clear();
    }
    return std::nullopt;
}

// What one run did: its raw wait status.
struct Outcome {
    int status = 0;
};

// Runs the program; once its temporary file holds `bytes` bytes (or has been
// moved into place meanwhile) sends the signal, if it is still running.
// Without a signal (0) the run is left to complete.
Outcome runAndInterrupt(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
                        int signal, std::uintmax_t bytes) {
    Outcome outcome;
    const pid_t pid = start(folder, program, args);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool seen = false;
    while (signal != 0) {
        if (::waitpid(pid, &outcome.status, WNOHANG) == pid) return outcome;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end";
            ::kill(pid, SIGKILL);
            break;
        }
        const std::optional<std::uintmax_t> size = temporarySize(folder);
        if (size) seen = true;
        if ((size && *size >= bytes) || (!size && seen)) {
            ::kill(pid, signal);
            break;
        }
    }
    ::waitpid(pid, &outcome.status, 0);
    return outcome;
}

struct Write {
    const char* name;
    bool post;                     // selvane.post, else selvane
    std::vector<std::string> args; // in a folder prepared by prepare()
    std::string result;            // the file the run writes
};

void PrintTo(const Write& w, std::ostream* out) { *out << w.name; }

void prepare(const fs::path& folder, const Write& w) {
    fs::copy_file(casesDir / "sphere-tria6-coarse.mesh", folder / "s.mesh");
    writeText(folder / "s.yaml", sphereSettings);
    writeText(folder / "legacy.yaml", legacySettings());
    if (w.post) {
        writeText(folder / "good.vtkhdf", sphereResultBytes());
        writeText(folder / "many.xyz", manyPoints(4000));
    }
    writeText(folder / w.result, "an earlier result");
}

class InterruptedWrite : public ::testing::TestWithParam<Write> {};

TEST_P(InterruptedWrite, RemovesTheTemporaryFileAndKeepsTheEarlierResult) {
    const Write& w = GetParam();
    const std::string program = w.post ? SELVANE_POST_PROGRAM : SELVANE_PROGRAM;

    // An uninterrupted run gives the size of the complete file.
    std::uintmax_t complete = 0;
    {
        RunFolder folder;
        prepare(folder.path(), w);
        const Outcome done = runAndInterrupt(folder.path(), program, w.args, 0, 0);
        ASSERT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0)
            << readText(folder.path().parent_path() / "streams" / "err");
        complete = fs::file_size(folder / w.result);
        ASSERT_GT(complete, std::string("an earlier result").size());
    }

    constexpr int runs = 6;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int keptEarlier = 0;
    for (int k = 0; k < runs; ++k) {
        const int signal = signals[k % 3];
        const std::uintmax_t bytes = complete * static_cast<std::uintmax_t>(k) / runs;
        SCOPED_TRACE(std::string(strsignal(signal)) + " at " + std::to_string(bytes) + " of " +
                     std::to_string(complete) + " bytes");
        RunFolder folder;
        prepare(folder.path(), w);
        const auto before = snapshot(folder.path());
        const Outcome o = runAndInterrupt(folder.path(), program, w.args, signal, bytes);

        auto after = snapshot(folder.path());
        for (const auto& [name, text] : after) EXPECT_FALSE(isTemporary(name)) << name << " was left behind";
        const bool killed = WIFSIGNALED(o.status) && WTERMSIG(o.status) == signal;
        const bool completed = WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0;
        EXPECT_TRUE(killed || completed) << "wait status " << o.status;
        if (after == before) {
            EXPECT_TRUE(killed) << "a run that left the earlier result must have been interrupted";
            ++keptEarlier;
            continue;
        }
        // Otherwise the signal came after the new file was in place: it is complete.
        EXPECT_EQ(fs::file_size(folder / w.result), complete);
        after[w.result] = before.at(w.result);
        EXPECT_EQ(after, before) << "only the result may change";
    }
    // The signals land during the write, not all after it.
    EXPECT_GE(keptEarlier, 1);
    std::cout << "[          ] " << keptEarlier << " of " << runs << " interrupted runs kept the earlier result\n";
}

const std::vector<Write> writes{
    {"Vtkhdf", false, {"-i", "s.mesh", "-s", "s.yaml", "-o", "res"}, "res.vtkhdf"},
    {"LegacyVtk", false, {"-i", "s.mesh", "-s", "legacy.yaml", "-o", "res"}, "res.vtk"},
    {"PostCsv", true, {"-i", "good.vtkhdf", "-p", "many.xyz", "-s", "s.yaml", "-o", "out"}, "out.csv"},
};

INSTANTIATE_TEST_SUITE_P(SignalsDuringTheWrite, InterruptedWrite, ::testing::ValuesIn(writes), RowName{});

} // namespace
