// The guard around the reading of a result file: a fault inside HDF5's calls
// ends the process with exit status 1 and one (EE) line naming the file, any
// other fault ends it by its signal, no pool starts workers meanwhile, and
// what the guard changed of the process is back when it ends.
#include "post/read_guard.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

using selvane::post::ReadGuard;

constexpr std::array<int, 4> fatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizers handle these signals and the address space themselves"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

const char* const damagedLine =
    "\\(EE\\) \\[RANK 0\\]: The result file 'sphere\\.vtkhdf' is damaged: HDF5 failed while reading it\n";

// Recurses until the stack is gone; the volatile depth keeps it from being
// turned into a loop.
[[gnu::noinline]] std::uint64_t deeper(std::uint64_t depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    volatile std::uint64_t next = depth + 1;
    return next == 0 ? 0 : deeper(next) + static_cast<std::uint64_t>(frame[0]);
}

// No core file from the death tests' children.
void withoutCoreFile() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

TEST(ReadGuard, FaultsInsideHdf5CallsEndTheRunWithItsLine) {
    SKIP_UNDER_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                const ReadGuard guard("sphere.vtkhdf", 1000);
                const ReadGuard::Hdf5Calls calls;
                std::raise(signal);
            },
            ::testing::ExitedWithCode(1), damagedLine);
    }
    // A stack overflow is caught on the handler's own stack.
    EXPECT_EXIT(
        {
            const ReadGuard guard("sphere.vtkhdf", 1000);
            (void)selvane::post::inHdf5Calls([] { return deeper(1); });
        },
        ::testing::ExitedWithCode(1), damagedLine);
}

// A fault in our own code while the file is read, or on another thread while
// HDF5 reads, is the program's: it ends the process by its signal, with no
// line blaming the file.
TEST(ReadGuard, FaultsOutsideHdf5CallsEndTheProcessByTheirSignal) {
    SKIP_UNDER_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                withoutCoreFile();
                const ReadGuard guard("sphere.vtkhdf", 1000);
                { const ReadGuard::Hdf5Calls calls; }
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "^$");
        EXPECT_EXIT(
            {
                withoutCoreFile();
                std::thread other;
                {
                    // Started before the guard: no thread starts while one lives.
                    std::promise<void> go;
                    other = std::thread([&go, signal] {
                        go.get_future().wait();
                        std::raise(signal);
                    });
                    const ReadGuard guard("sphere.vtkhdf", 1000);
                    const ReadGuard::Hdf5Calls calls;
                    go.set_value();
                    other.join();
                }
            },
            ::testing::KilledBySignal(signal), "^$");
    }
}

// The address-space limit is process-wide: no pool starts workers under it.
TEST(ReadGuard, NoPoolStartsWorkersWhileAGuardLives) {
    {
        const ReadGuard guard("sphere.vtkhdf", 1000);
        try {
            kalvo::thread::ThreadPool pool(2);
            ADD_FAILURE() << "a pool started under the guard";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cannot start 2 worker threads while the address space is limited for a file "
                                   "read: start the workers before the read or after it");
        }
    }
    EXPECT_FALSE(kalvo::thread::NoWorkerStart::held());
    kalvo::thread::ThreadPool pool(2);
    EXPECT_EQ(pool.size(), 2u);
}

TEST(ReadGuard, AllocationsBeyondTheMarginFailWhileReading) {
    SKIP_UNDER_SANITIZER();
    const std::uint64_t size = 1 << 20;
    const ReadGuard guard("sphere.vtkhdf", size);
    ASSERT_GT(guard.limit(), 0u);
    // Twice the margin cannot be had; the margin's half can.
    const auto allocate = [](std::uint64_t bytes) {
        char* volatile block = new char[bytes];
        block[0] = 1;
        delete[] block;
    };
    EXPECT_THROW(allocate(2 * ReadGuard::memoryMargin(size)), std::bad_alloc);
    EXPECT_NO_THROW(allocate(ReadGuard::memoryMargin(size) / 2));
}

TEST(ReadGuard, EverythingChangedIsBackAfterwards) {
    std::array<struct sigaction, fatalSignals.size()> before{};
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) ASSERT_EQ(sigaction(fatalSignals[i], nullptr, &before[i]), 0);
    rlimit limitBefore{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limitBefore), 0);
    stack_t stackBefore{};
    ASSERT_EQ(sigaltstack(nullptr, &stackBefore), 0);
    {
        const ReadGuard guard("sphere.vtkhdf", 1000);
        struct sigaction during {};
        ASSERT_EQ(sigaction(SIGBUS, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before[1].sa_handler);
    }
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        SCOPED_TRACE(fatalSignals[i]);
        struct sigaction after {};
        ASSERT_EQ(sigaction(fatalSignals[i], nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler);
        // The C library adds flags of its own when an action is set; the
        // guard's flags are compared.
        constexpr int guardFlags = SA_ONSTACK | SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
        EXPECT_EQ(after.sa_flags & guardFlags, before[i].sa_flags & guardFlags);
    }
    rlimit limitAfter{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limitAfter), 0);
    EXPECT_EQ(limitAfter.rlim_cur, limitBefore.rlim_cur);
    EXPECT_EQ(limitAfter.rlim_max, limitBefore.rlim_max);
    stack_t stackAfter{};
    ASSERT_EQ(sigaltstack(nullptr, &stackAfter), 0);
    EXPECT_EQ(stackAfter.ss_sp, stackBefore.ss_sp);
    EXPECT_EQ(stackAfter.ss_flags, stackBefore.ss_flags);
    EXPECT_FALSE(kalvo::thread::NoWorkerStart::held());
}

} // namespace
