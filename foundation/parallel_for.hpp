#pragma once
#include "foundation/exception.hpp"
#include "foundation/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace kalvo::thread {

// How parallel loops run: 0 serially in the calling thread, 1 TBB (not
// available in this build), 2 on the thread pool. Atomic, since loops on any
// thread read it.
inline std::atomic<int> executionPolicy{2};

// A contiguous chunk [begin, end) of an iterator range and its number.
template <class It>
struct Range {
    It begin;
    It end;
    std::size_t index;
};

[[noreturn]] void tbbNotAvailable();

template <class It, class F>
[[noreturn]] void tbbNotAvailable(It, It, const F&) {
    tbbNotAvailable();
}

namespace internal_ {

// One pool task per element, submitted in iteration order. Returns only when
// every submitted task has ended, since the tasks use f and the elements by
// reference; then rethrows the failure of the earliest-submitted failing task.
template <class It, class F>
void parallelForTP(It first, It last, const F& f) {
    // Held until every task has ended, so the pool is not replaced under the loop.
    const ThreadPool::Lease lease;
    ThreadPool& pool = lease.pool();
    std::vector<std::future<void>> futures;
    const auto waitAll = [&futures]() {
        std::exception_ptr failure;
        for (auto& future : futures) {
            try {
                future.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        return failure;
    };
    try {
        for (It it = first; it != last; ++it) futures.push_back(pool.submit([&f, it]() mutable { f(*it); }));
    } catch (...) {
        // Advancing or submitting failed: let the tasks already out finish first.
        waitAll();
        throw;
    }
    if (std::exception_ptr failure = waitAll()) std::rethrow_exception(failure);
}

} // namespace internal_

// Calls f(*it) for every it in [first, last) as the execution policy says.
template <class It, class F>
void parallelFor(It first, It last, const F& f) {
    switch (executionPolicy.load()) {
    case 0:
        for (It it = first; it != last; ++it) f(*it);
        return;
    case 1:
        tbbNotAvailable(first, last, f);
    case 2:
        internal_::parallelForTP(first, last, f);
        return;
    default:
        throw utility::Exception<std::runtime_error>("No policy recognised");
    }
}

// Cuts [first, last) into consecutive chunks, about eight per worker so that
// chunks of uneven cost even out over the workers, numbered in order.
inline std::vector<Range<std::size_t>> makeChunks(std::size_t first, std::size_t last) {
    std::vector<Range<std::size_t>> chunks;
    if (last <= first) return chunks;
    const std::size_t per = 8 * numThreads();
    const std::size_t size = std::max<std::size_t>(1, (last - first + per - 1) / per);
    for (std::size_t b = first; b < last; b += size) chunks.push_back({b, std::min(last, b + size), chunks.size()});
    return chunks;
}

// Cuts [first, last) into at most numThreads() contiguous chunks whose sizes
// differ by at most one, the longer ones first.
template <class It>
std::vector<Range<It>> makeRanges(It first, It last) {
    std::vector<Range<It>> ranges;
    if (first == last) return ranges;
    const std::size_t threads = numThreads(); // read once: another thread may change it
    if (executionPolicy.load() == 0 || threads == 1) {
        ranges.push_back(Range<It>{first, last, 0});
        return ranges;
    }
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    const std::size_t n = std::min(count, threads);
    const std::size_t base = count / n;
    const std::size_t extra = count % n;
    ranges.reserve(n);
    It begin = first;
    for (std::size_t i = 0; i < n; ++i) {
        It end = begin;
        std::advance(end, static_cast<typename std::iterator_traits<It>::difference_type>(i < extra ? base + 1 : base));
        ranges.push_back(Range<It>{begin, end, i});
        begin = end;
    }
    if (!(ranges.front().begin == first) || !(ranges.back().end == last))
        throw utility::Exception<std::runtime_error>("Result of ranges is broken");
    return ranges;
}

} // namespace kalvo::thread
