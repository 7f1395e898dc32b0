// The guard around the reading of a result file: a fault inside ends the
// process with exit status 1 and one (EE) line naming the file, and what the
// guard changed of the process is back when it ends.
#include "post/read_guard.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <new>

namespace {

using kalvo::io::vtkhdf::ReadGuard;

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

TEST(ReadGuard, FaultsWhileReadingEndTheRunWithItsLine) {
    SKIP_UNDER_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                const ReadGuard guard("sphere.vtkhdf", 1000);
                std::raise(signal);
            },
            ::testing::ExitedWithCode(1), damagedLine);
    }
    // A stack overflow is caught on the handler's own stack.
    EXPECT_EXIT(
        {
            const ReadGuard guard("sphere.vtkhdf", 1000);
            (void)deeper(1);
        },
        ::testing::ExitedWithCode(1), damagedLine);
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
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    rlimit limitBefore{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limitBefore), 0);
    stack_t stackBefore{};
    ASSERT_EQ(sigaltstack(nullptr, &stackBefore), 0);
    {
        const ReadGuard guard("sphere.vtkhdf", 1000);
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    rlimit limitAfter{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limitAfter), 0);
    EXPECT_EQ(limitAfter.rlim_cur, limitBefore.rlim_cur);
    EXPECT_EQ(limitAfter.rlim_max, limitBefore.rlim_max);
    stack_t stackAfter{};
    ASSERT_EQ(sigaltstack(nullptr, &stackAfter), 0);
    EXPECT_EQ(stackAfter.ss_sp, stackBefore.ss_sp);
    EXPECT_EQ(stackAfter.ss_flags, stackBefore.ss_flags);
}

} // namespace
