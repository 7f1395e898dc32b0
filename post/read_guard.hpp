#pragma once
// Containment of what HDF5 itself cannot survive while it parses a result
// file. A damaged file can make HDF5 divide by zero, follow a wild pointer,
// recurse past its stack or allocate without end; none of that can be checked
// from outside before HDF5 reads the bytes. While a guard lives:
//  - SIGSEGV, SIGBUS, SIGFPE and SIGILL raised on the reading thread inside
//    HDF5's calls (while an Hdf5Calls of that thread lives) end the process
//    with exit status 1 after one "(EE) [RANK 0]: The result file '<name>' is
//    damaged: HDF5 failed while reading it" line (the handler runs on its own
//    stack, so a stack overflow is caught too). The same signals anywhere
//    else, in our own code or on another thread, are faults of the program:
//    the default action is restored and the signal raised again, so that the
//    process ends by it and leaves its core dump;
//  - the address space is limited to what is in use plus memoryMargin(), so
//    that a runaway allocation fails instead of exhausting the machine. The
//    limit is process-wide and a new thread's stack would need room under it,
//    so no thread pool starts workers while a guard lives
//    (kalvo::thread::NoWorkerStart: a pool built meanwhile is refused);
//    workers started before keep running;
//  - HDF5's allocation failures are recorded (allocationFailed()), since HDF5
//    reports them only as a failure of whatever it was asked to do.
// The previous handlers, stack, limit and HDF5 error handler come back when
// the guard ends. One guard at a time, on the thread that reads.
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/thread_pool.hpp"

#include <hdf5.h>
#include <sys/resource.h>

namespace selvane::post {

class ReadGuard {
public:
    ReadGuard(const std::string& fileName, std::uint64_t fileSize);
    ~ReadGuard();
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

    // Address space allowed beyond what is in use while a file of the size is
    // read.
    static std::uint64_t memoryMargin(std::uint64_t fileSize);
    // The address-space limit in force while reading, 0 when none was set
    // (sanitizer builds, or a lower limit already in force).
    std::uint64_t limit() const { return limit_; }
    // Whether an HDF5 call failed for want of memory since the guard began.
    bool allocationFailed() const { return allocationFailed_; }

    // Marks the calling thread as inside HDF5's calls while it lives: only
    // there is a fatal signal taken for a damaged file. Without a guard it
    // changes nothing; nested, the outer mark comes back when it ends.
    class Hdf5Calls {
    public:
        Hdf5Calls() noexcept;
        ~Hdf5Calls();
        Hdf5Calls(const Hdf5Calls&) = delete;
        Hdf5Calls& operator=(const Hdf5Calls&) = delete;

    private:
        int previous_;
    };

private:
    static herr_t onHdf5Error(hid_t stack, void* guard);

    // First, so that no worker starts before the limit is set or after it.
    kalvo::thread::NoWorkerStart noWorkerStart_;
    std::vector<char> stack_;
    stack_t previousStack_{};
    bool stackSet_ = false;
    struct sigaction previousActions_[4]{};
    bool actionsSet_ = false;
    rlimit previousLimit_{};
    std::uint64_t limit_ = 0;
    H5E_auto2_t previousHandler_ = nullptr;
    void* previousHandlerData_ = nullptr;
    bool allocationFailed_ = false;
};

// What f returns, called as one stretch of HDF5 calls (ReadGuard::Hdf5Calls).
template <class F>
decltype(auto) inHdf5Calls(F&& f) {
    const ReadGuard::Hdf5Calls calls;
    return f();
}

} // namespace selvane::post
