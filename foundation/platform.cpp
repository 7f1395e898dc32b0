#include "foundation/platform.hpp"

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
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace kalvo::platform
