#include "post/read_guard.hpp"

#include "foundation/communicator.hpp"
#include "foundation/platform.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for
// their shadow memory and fail under a limit on it; their builds read without
// the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SELVANE_READ_WITHOUT_LIMIT 1
#endif

namespace selvane::post {

namespace {

constexpr std::array<int, 4> fatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The line the handler writes, formatted before the handler is installed:
// a signal handler may only write bytes that are already there.
std::array<char, 8192> fatalLine{};
std::size_t fatalLineLength = 0;

// The kernel's ID of the calling thread; a system call, so safe in a handler.
int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

// The thread inside HDF5's calls now, 0 when none is.
std::atomic<int> hdf5Thread{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void onFatalSignal(int signal) {
    if (hdf5Thread.load() == 0 || hdf5Thread.load() != threadId()) {
        // Our own code or another thread: a fault of the program, which ends
        // it as if no guard were there. The signal is blocked until the
        // handler returns, and then ends the process.
        const int savedErrno = errno;
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        raise(signal);
        errno = savedErrno;
        return;
    }
    const char* at = fatalLine.data();
    std::size_t left = fatalLineLength;
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, at, left);
        if (written <= 0) break;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    _exit(1);
}

void setFatalLine(const std::string& fileName) {
    // A name too long for the buffer is cut; the line still ends the same way.
    constexpr std::size_t longestName = 4096;
    const std::string name =
        fileName.size() > longestName ? fileName.substr(0, longestName) + "..." : fileName;
    const std::string line = fmt::format("(EE) [RANK {}]: The result file '{}' is damaged: HDF5 failed while "
                                         "reading it\n",
                                         kalvo::rank(kalvo::worldCommunicator), name);
    fatalLineLength = std::min(line.size(), fatalLine.size());
    std::memcpy(fatalLine.data(), line.data(), fatalLineLength);
}

} // namespace

std::uint64_t ReadGuard::memoryMargin(std::uint64_t fileSize) {
    // Measured: reading raises the peak address space by about one byte per
    // byte of the file (the arrays as read and the grid built from them):
    // 19 MiB for the 19.2 MB result of 64800 elements, 261 MiB for a
    // 236 MB order-1 result of a million elements, 2 MiB for the 170 kB
    // example. Eight bytes per byte leaves room for other layouts (more
    // pieces, ghosts), and the base covers HDF5's caches (at most 33 MiB) and
    // the libraries' first allocations; a small file is refused at about
    // 260 MiB.
    constexpr std::uint64_t base = std::uint64_t{256} << 20;
    constexpr std::uint64_t perByte = 8;
    const std::uint64_t most = std::uint64_t{1} << 60;
    if (fileSize > (most - base) / perByte) return most;
    return base + perByte * fileSize;
}

ReadGuard::ReadGuard(const std::string& fileName, std::uint64_t fileSize) {
    setFatalLine(fileName);

    // The handlers run on a stack of their own: a stack overflow inside HDF5
    // leaves no room on the thread's stack.
    stack_.resize(std::max<std::size_t>(std::size_t{1} << 16, static_cast<std::size_t>(SIGSTKSZ)));
    stack_t stack{};
    stack.ss_sp = stack_.data();
    stack.ss_size = stack_.size();
    stackSet_ = sigaltstack(&stack, &previousStack_) == 0;

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &action, &previousActions_[i]);
    actionsSet_ = true;

    H5Eget_auto2(H5E_DEFAULT, &previousHandler_, &previousHandlerData_);
    H5Eset_auto2(H5E_DEFAULT, &ReadGuard::onHdf5Error, this);

#ifndef SELVANE_READ_WITHOUT_LIMIT
    const std::uint64_t inUse = kalvo::platform::addressSpaceInUse();
    if (inUse > 0 && getrlimit(RLIMIT_AS, &previousLimit_) == 0) {
        const std::uint64_t margin = memoryMargin(fileSize);
        const std::uint64_t wanted = inUse > RLIM_INFINITY - margin ? RLIM_INFINITY : inUse + margin;
        // A lower limit of the user's stays as it is.
        if (wanted < previousLimit_.rlim_cur) {
            rlimit lowered = previousLimit_;
            lowered.rlim_cur = wanted;
            if (setrlimit(RLIMIT_AS, &lowered) == 0) limit_ = wanted;
        }
    }
#else
    (void)fileSize;
#endif
}

ReadGuard::~ReadGuard() {
    if (limit_ != 0) setrlimit(RLIMIT_AS, &previousLimit_);
    H5Eset_auto2(H5E_DEFAULT, previousHandler_, previousHandlerData_);
    if (actionsSet_)
        for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &previousActions_[i], nullptr);
    if (stackSet_) sigaltstack(&previousStack_, nullptr);
}

ReadGuard::Hdf5Calls::Hdf5Calls() noexcept : previous_(hdf5Thread.exchange(threadId())) {}

ReadGuard::Hdf5Calls::~Hdf5Calls() { hdf5Thread.store(previous_); }

herr_t ReadGuard::onHdf5Error(hid_t stack, void* guard) {
    const auto visit = [](unsigned, const H5E_error2_t* entry, void* data) -> herr_t {
        if (entry->min_num == H5E_CANTALLOC || entry->min_num == H5E_NOSPACE) {
            *static_cast<bool*>(data) = true;
            return 1;
        }
        return 0;
    };
    H5Ewalk2(stack, H5E_WALK_UPWARD, visit, &static_cast<ReadGuard*>(guard)->allocationFailed_);
    return 0;
}

} // namespace selvane::post
