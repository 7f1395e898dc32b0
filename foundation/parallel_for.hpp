#pragma once
#include "foundation/exception.hpp"
#include "foundation/loop_timing.hpp"
#include "foundation/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <iterator>
#include <optional>
#include <source_location>
#include <type_traits>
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

// How heavy one item of a chunked loop is: its rough work in nanoseconds on
// one core. A loop states it, and the grain rule below decides from the total
// whether the pool pays and how coarse its tasks are. Each stated figure says
// what was measured for it; bench/calibrate_item_costs.sh measures them all
// again against the loops' work.
struct ItemCost {
    double nanoseconds = 0.0;
};

// The grain rule of every chunked loop.
namespace grain {
// Below this much work in all, a loop stays on the calling thread: handing
// chunks to the pool and waiting for them (a task, a future and a few heap
// objects each, the workers' cold caches and their own malloc arenas) costs
// about as much.
inline constexpr double serialBelowNanoseconds = 250'000.0;
// Each chunk gets at least this much work, so that the per-task cost stays a
// small share of it.
inline constexpr double minChunkNanoseconds = 50'000.0;
// At most this many chunks per worker: chunks of uneven cost even out over
// the workers.
inline constexpr std::size_t maxChunksPerWorker = 8;
} // namespace grain

namespace detail_ {

template <class It>
std::size_t distance_(It first, It last) {
    if constexpr (std::is_integral_v<It>) return static_cast<std::size_t>(last - first);
    else return static_cast<std::size_t>(std::distance(first, last));
}

template <class It>
It advance_(It it, std::size_t n) {
    if constexpr (std::is_integral_v<It>) return static_cast<It>(it + n);
    else {
        std::advance(it, static_cast<typename std::iterator_traits<It>::difference_type>(n));
        return it;
    }
}

// The number of chunks of count items costing total nanoseconds in all: one
// below grain::serialBelowNanoseconds, else enough to give each at least
// grain::minChunkNanoseconds, at most grain::maxChunksPerWorker per worker.
inline std::size_t chunkCount(std::size_t count, double total, std::size_t threads) {
    const double byWork = total < grain::serialBelowNanoseconds ? 1.0 : total / grain::minChunkNanoseconds;
    const std::size_t most = std::min(count, threads * grain::maxChunksPerWorker);
    return byWork >= static_cast<double>(most) ? most : std::max<std::size_t>(1, static_cast<std::size_t>(byWork));
}

} // namespace detail_

// Cuts [first, last) (iterators, or integer indices) into contiguous chunks
// whose sizes differ by at most one, the longer ones first, numbered in
// order; one chunk under the serial policy or with one worker.
//
// Without a cost: one chunk per worker (at most one per element), for items
// heavy enough that any split pays. With the cost of one item: one chunk when
// the whole range costs less than grain::serialBelowNanoseconds, otherwise as
// many chunks as give each at least grain::minChunkNanoseconds, at most
// grain::maxChunksPerWorker per worker. (where: the place that states the
// cost, for loop_timing.)
template <class It>
std::vector<Range<It>> makeRanges(It first, It last, std::optional<ItemCost> cost = std::nullopt,
                                  const std::source_location& where = std::source_location::current()) {
    std::vector<Range<It>> ranges;
    if (first == last) return ranges;
    const std::size_t threads = numThreads(); // read once: another thread may change it
    const std::size_t count = detail_::distance_(first, last);
    std::size_t n = std::min(count, threads);
    if (cost) n = detail_::chunkCount(count, static_cast<double>(count) * std::max(0.0, cost->nanoseconds), threads);
    if (executionPolicy.load() == 0 || threads == 1) n = 1;
    const std::size_t base = count / n;
    const std::size_t extra = count % n;
    ranges.reserve(n);
    It begin = first;
    for (std::size_t i = 0; i < n; ++i) {
        const It end = detail_::advance_(begin, i < extra ? base + 1 : base);
        ranges.push_back(Range<It>{begin, end, i});
        begin = end;
    }
    if (!(ranges.front().begin == first) || !(ranges.back().end == last))
        throw utility::Exception<std::runtime_error>("Result of ranges is broken");
    if (cost) loop_timing::declare(where, n, count, static_cast<double>(count) * std::max(0.0, cost->nanoseconds));
    return ranges;
}

// Like makeRanges with a cost, for items of uneven cost: costOf(i) is the
// ItemCost of item i (0 <= i < count). The number of chunks follows from the
// total as there, and each chunk ends where the running cost reaches an equal
// share of the cost left (each chunk holds at least one item), so that a few
// heavy items do not make one chunk hold up the loop.
template <class It, class CostOf>
std::vector<Range<It>> makeRangesByCost(It first, It last, const CostOf& costOf,
                                        const std::source_location& where = std::source_location::current()) {
    std::vector<Range<It>> ranges;
    if (first == last) return ranges;
    const std::size_t threads = numThreads(); // read once: another thread may change it
    const std::size_t count = detail_::distance_(first, last);
    std::vector<double> running(count); // cost of items 0..i
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        total += std::max(0.0, ItemCost(costOf(i)).nanoseconds);
        running[i] = total;
    }
    std::size_t n = detail_::chunkCount(count, total, threads);
    if (executionPolicy.load() == 0 || threads == 1) n = 1;
    ranges.reserve(n);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < n && begin < count; ++k) {
        std::size_t end = count;
        if (k + 1 < n) {
            // The first item whose running cost reaches an equal share of what
            // is left (so that the chunks after a heavy item share the rest
            // evenly), leaving at least one item for each chunk still to come.
            const double done = begin == 0 ? 0.0 : running[begin - 1];
            const double share = done + (total - done) / static_cast<double>(n - k);
            end = static_cast<std::size_t>(std::lower_bound(running.begin(), running.end(), share) - running.begin()) + 1;
            end = std::clamp(end, begin + 1, count - (n - k - 1));
        }
        ranges.push_back(Range<It>{detail_::advance_(first, begin), detail_::advance_(first, end), ranges.size()});
        begin = end;
    }
    loop_timing::declare(where, ranges.size(), count, total);
    return ranges;
}

// Calls f(range) for every chunk of makeRanges: on the pool when there is more
// than one, else on the calling thread (which then keeps the chunk's memory).
// A policy other than serial or the pool goes to parallelFor whatever the
// chunks, so that it is refused alike by every loop.
template <class It, class F>
void forEachRange(const std::vector<Range<It>>& ranges, const F& f) {
    const loop_timing::Timer timer(ranges.size());
    const int policy = executionPolicy.load();
    if (ranges.size() > 1 || (policy != 0 && policy != 2)) parallelFor(ranges.begin(), ranges.end(), f);
    else for (const Range<It>& range : ranges) f(range);
}

// makeRanges with the item cost, then forEachRange.
template <class It, class F>
void forEachRange(It first, It last, ItemCost cost, const F& f,
                  const std::source_location& where = std::source_location::current()) {
    forEachRange(makeRanges(first, last, cost, where), f);
}

} // namespace kalvo::thread
