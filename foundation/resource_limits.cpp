/*
 * Turns refusals of memory or threads into messages that carry the process's current figures. Both
 * public functions describe the address space through one shared helper, where a limit of 0 means
 * that none is known and shortens the wording. outOfMemoryAdvice only returns text, while
 * startWorkers configures the thread pool, starts it and throws the message if that fails.
 */
#include "foundation/resource_limits.hpp"

#include "foundation/exception.hpp"
#include "foundation/platform.hpp"
#include "foundation/thread_pool.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace kalvo::platform {

namespace {

// Rounds up: 1 byte gives 1, and 1048577 bytes give 2.
std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (std::uint64_t{1} << 20) - 1) >> 20; }

// "290 MiB of address space in use (limit 300 MiB, ulimit -v 307200)": the
// address space in use, and its limit when there is one.
std::string inUseText() {
    const std::uint64_t inUse = mebibytes(addressSpaceInUse());
    const std::uint64_t limit = addressSpaceLimit();
    if (limit == 0) return fmt::format("{} MiB of address space in use", inUse);
    // A limit of 314572800 bytes shows as 300 MiB and as 307200, since ulimit -v counts in KiB.
    return fmt::format("{} MiB of address space in use (limit {} MiB, ulimit -v {})", inUse, limit >> 20, limit >> 10);
}

} // namespace

std::string outOfMemoryAdvice() {
    const std::uint64_t limit = addressSpaceLimit();
    return fmt::format("Out of memory: an allocation failed with {}; {}lower esProblem.numThreads or "
                       "use a smaller mesh",
                       inUseText(),
                       limit == 0 ? "free memory, " : "raise the limit or remove it (ulimit -v unlimited), ");
}

// The count has to be set before instance() is called, as that call starts the workers.
void startWorkers(std::size_t n) {
    try {
        if (n == 0) thread::useDefaultNumThreads();
        else thread::setNumThreads(n);
        (void)thread::ThreadPool::instance();
    } catch (const std::system_error& e) {
        const std::uint64_t stack = threadStackSize();
        const std::string stackText = stack == 0 ? std::string("a share") : fmt::format("{} MiB", mebibytes(stack));
        // n may be 0 here, so the count shown comes from thread::numThreads().
        throw utility::Exception<std::runtime_error>(fmt::format(
            "Could not start {} worker threads (esProblem.numThreads): {}; each takes {} of address space for its "
            "stack (ulimit -s), with {}: lower esProblem.numThreads, or raise the limit on the address space "
            "(ulimit -v) or on processes (ulimit -u)",
            thread::numThreads(), e.what(), stackText,
            inUseText()));
    }
}

} // namespace kalvo::platform
