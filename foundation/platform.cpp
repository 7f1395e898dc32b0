/*
 * Asks the operating system about the current process and its limits, through POSIX calls and, for
 * mapped memory, the Linux /proc file system. The functions share no state and can be called in
 * any order. Those that return a memory size give bytes and turn a failed query into 0 instead of
 * throwing.
 */
#include "foundation/platform.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace kalvo::platform {

std::string computerName() {
#ifdef HOST_NAME_MAX
    char name[HOST_NAME_MAX + 1];
#else
    char name[256];
#endif
    std::memset(name, 0, sizeof(name));
    // gethostname need not terminate a truncated name, so the last byte of the zeroed array is
    // kept out of its reach.
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "UNKNOWN_HOST";
    return name;
}

std::uint64_t processId() { return static_cast<std::uint64_t>(getpid()); }

std::uint64_t peakResidentMemory() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Linux reports the maximum resident set size in kilobytes.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;
}

std::uint64_t addressSpaceInUse() {
    // The first field of /proc/self/statm is the total program size in pages.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long long pages = 0;
    const int read = std::fscanf(file, "%llu", &pages);
    std::fclose(file);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (read != 1 || pageSize <= 0) return 0;
    // For example, 25600 pages of 4096 bytes give 104857600 bytes, or 100 MiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t addressSpaceLimit() {
    rlimit limit{};
    // The soft limit is read, as it is the one the kernel enforces.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t threadStackSize() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool canMapAddressSpace(std::uint64_t bytes) {
    if (bytes == 0) return true;
    // The pages are never touched, so the probe takes address space but hardly any resident
    // memory.
    void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (block == MAP_FAILED) return false;
    munmap(block, static_cast<std::size_t>(bytes));
    return true;
}

} // namespace kalvo::platform
