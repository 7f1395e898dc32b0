#pragma once
// Timing of the chunked loops, to check their item costs against the work.
//
// In a build with KALVO_TIME_LOOPS defined (cmake -DSELVANE_TIME_LOOPS=ON),
// every chunked loop records where its cost was stated, the cost it stated for
// all its items and the wall time its chunks took, and the process prints the
// sums per place to standard error when it ends. Run with one worker, the
// times are the work on one core, which is what an ItemCost states. In every
// other build these calls do nothing.
#include <cstddef>
#include <source_location>

#ifdef KALVO_TIME_LOOPS
#include <chrono>
#endif

namespace kalvo::thread::loop_timing {

#ifdef KALVO_TIME_LOOPS

// Notes, for the calling thread, that ranges were just cut at where: chunks
// ranges of items items whose costs add up to nanoseconds.
void declare(const std::source_location& where, std::size_t chunks, std::size_t items, double nanoseconds);

// Times the chunks of the loop run while it lives, and books the time to the
// place of the latest declare on this thread, if that cut as many chunks.
class Timer {
public:
    explicit Timer(std::size_t chunks);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    const char* file_ = nullptr;
    unsigned line_ = 0;
    std::size_t items_ = 0;
    double declared_ = 0.0;
    std::chrono::steady_clock::time_point start_;
};

#else

inline void declare(const std::source_location&, std::size_t, std::size_t, double) {}

class Timer {
public:
    explicit Timer(std::size_t) {}
};

#endif

} // namespace kalvo::thread::loop_timing
