// The texts the drivers give when the system refuses memory or threads.
#include "foundation/platform.hpp"
#include "foundation/resource_limits.hpp"
#include "foundation/thread_pool.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kp = kalvo::platform;
namespace kt = kalvo::thread;

TEST(ResourceLimits, OutOfMemoryNamesTheSpaceInUseAndWhatToChange) {
    const std::string text = kp::outOfMemoryAdvice();
    // A limit of 0 stands for no limit. The clause naming the limit is then absent, and the remedy
    // below changes with it.
    const std::string limit = kp::addressSpaceLimit() == 0
                                  ? ""
                                  : " \\(limit [0-9]+ MiB, ulimit -v [0-9]+\\)";
    const std::string remedy = kp::addressSpaceLimit() == 0
                                   ? "free memory, "
                                   : "raise the limit or remove it \\(ulimit -v unlimited\\), ";
    // regex_match needs the whole text to match, so added words would fail too. The amounts stay
    // open because they vary from run to run.
    EXPECT_TRUE(std::regex_match(text, std::regex("Out of memory: an allocation failed with [0-9]+ MiB of address "
                                                  "space in use" + limit + "; " + remedy +
                                                  "lower esProblem.numThreads or use a smaller mesh")))
        << text;
}

TEST(ResourceLimits, StartWorkersSetsTheCountAndStartsThePool) {
    // The count is process-wide, so the value found here is put back at the end for the tests that
    // follow.
    const std::size_t previous = kt::numThreads();
    kp::startWorkers(3);
    EXPECT_EQ(kt::numThreads(), 3u);
    EXPECT_EQ(kt::ThreadPool::instance().size(), 3u);
    kp::startWorkers(previous);
    EXPECT_EQ(kt::numThreads(), previous);
}

TEST(ResourceLimits, MappingsThatFitAreReleasedAgain) {
    const std::uint64_t before = kp::addressSpaceInUse();
    EXPECT_TRUE(kp::canMapAddressSpace(std::uint64_t{64} << 20));
    EXPECT_TRUE(kp::canMapAddressSpace(0));
    // A 64 MiB mapping left in place would raise the figure past this bound, while the 32 MiB
    // margin leaves room for small growth from other allocations.
    EXPECT_LT(kp::addressSpaceInUse(), before + (std::uint64_t{32} << 20));
    // More than a 64-bit process can map.
    EXPECT_FALSE(kp::canMapAddressSpace(std::uint64_t{1} << 62));
}
