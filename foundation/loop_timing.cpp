/*
 * Pairs the cost a loop states with the wall time it takes. declare leaves a note in thread-local
 * storage, the next Timer built on that thread takes it, and its destructor adds the elapsed time
 * to one mutex-guarded table for the process. That table prints itself on destruction, the place
 * with the most measured time first.
 */
#include "foundation/loop_timing.hpp"

#ifdef KALVO_TIME_LOOPS

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::thread::loop_timing {
namespace {

struct Pending {
    const char* file = nullptr;
    unsigned line = 0;
    std::size_t chunks = 0;
    std::size_t items = 0;
    double nanoseconds = 0.0;
};

thread_local Pending pending;

struct Sums {
    std::size_t loops = 0;
    std::size_t items = 0;
    double declared = 0.0; // ns
    double measured = 0.0; // ns
};

// The sums per place, printed when the process ends.
class Book {
public:
    void add(const char* file, unsigned line, std::size_t items, double declared, double measured) {
        const std::lock_guard lock(mutex_);
        // The first booking of a place creates zeroed sums; the key holds the file name as a
        // string, so equal names share a row.
        Sums& s = sums_[{file, line}];
        ++s.loops;
        s.items += items;
        s.declared += declared;
        s.measured += measured;
    }

    ~Book() {
        std::vector<std::pair<std::pair<std::string, unsigned>, Sums>> rows(sums_.begin(), sums_.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.measured > b.second.measured; });
        std::fprintf(stderr, "# loop timing: place, loops, items, stated ms, measured ms, measured/stated\n");
        // Sums are in ns: 2,000,000 stated and 3,000,000 measured print as 2.000, 3.000 and 1.5. A
        // stated sum of zero prints ratio 0 instead of dividing.
        for (const auto& [place, s] : rows)
            std::fprintf(stderr, "%s:%u\t%zu\t%zu\t%.3f\t%.3f\t%.3g\n", place.first.c_str(), place.second, s.loops,
                         s.items, s.declared * 1e-6, s.measured * 1e-6, s.declared > 0.0 ? s.measured / s.declared : 0.0);
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, unsigned>, Sums> sums_;
};

Book& book() {
    static Book b;
    return b;
}

} // namespace

void declare(const std::source_location& where, std::size_t chunks, std::size_t items, double nanoseconds) {
    book(); // made before any timer can book into it, so it is destroyed after them
    pending = {where.file_name(), where.line(), chunks, items, nanoseconds};
}

Timer::Timer(std::size_t chunks) {
    // Without a matching note file_ stays null, and the destructor books nothing.
    if (pending.file != nullptr && pending.chunks == chunks) {
        file_ = pending.file;
        line_ = pending.line;
        items_ = pending.items;
        declared_ = pending.nanoseconds;
    }
    // Cleared even on a mismatch, so that a later loop cannot take a stale note.
    pending = {};
    start_ = std::chrono::steady_clock::now();
}

Timer::~Timer() {
    if (file_ == nullptr) return;
    // Read before book().add, so waiting for the mutex is not counted.
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    book().add(file_, line_, items_, declared_, elapsed);
}

} // namespace kalvo::thread::loop_timing

#endif
