#include "output/interrupt_cleanup.hpp"

#include "tests/output/hdf5_inspect.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kalvo::io {
namespace {

namespace fs = std::filesystem;

// What a child process leaves when it is sent `signal` after it registered
// its files: `kept` is written and its registration released (a file moved
// into place), `other` is never registered. Returns the child's wait status.
int interruptedChild(int signal, const fs::path& folder, const fs::path& registered, const fs::path& kept,
                     const fs::path& other, bool ignoreFirst) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // The child: whatever the test process has, start from the default actions.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, ignoreFirst && s == signal ? SIG_IGN : SIG_DFL);
    removeTemporaryFilesOnInterrupt();
    fs::create_directories(folder);
    TemporaryFileRegistration file(registered, folder);
    std::ofstream(registered) << "partial";
    TemporaryFileRegistration moved(kept);
    std::ofstream(kept) << "complete";
    moved.release();
    std::ofstream(other) << "someone else's";
    ::kill(::getpid(), signal);
    // Reached only when the signal is ignored.
    ::_exit(3);
}

TEST(InterruptCleanup, EachSignalRemovesTheRegisteredFileAndEndsTheProcessByIt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        test::ScratchDir dir;
        const fs::path folder = dir / "__TMP__";
        const int status = interruptedChild(signal, folder, folder / "run.tmp", dir / "done.out", dir / "other.txt",
                                            false);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(folder / "run.tmp"));
        EXPECT_FALSE(fs::exists(folder)) << "the emptied folder is removed";
        EXPECT_TRUE(fs::exists(dir / "done.out")) << "a released file is never removed";
        EXPECT_TRUE(fs::exists(dir / "other.txt"));
    }
}

// Another run's file in the temporary folder keeps the folder.
TEST(InterruptCleanup, AFolderHoldingOtherFilesStays) {
    test::ScratchDir dir;
    const fs::path folder = dir / "__TMP__";
    const int status =
        interruptedChild(SIGTERM, folder, folder / "run.tmp", dir / "done.out", folder / "other-run.tmp", false);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_FALSE(fs::exists(folder / "run.tmp"));
    EXPECT_TRUE(fs::exists(folder / "other-run.tmp"));
}

// A signal the process was started to ignore (nohup) stays ignored.
TEST(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
    test::ScratchDir dir;
    const fs::path folder = dir / "__TMP__";
    const int status = interruptedChild(SIGHUP, folder, folder / "run.tmp", dir / "done.out", dir / "other.txt", true);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(fs::exists(folder / "run.tmp"));
}

} // namespace
} // namespace kalvo::io
