/*
 * Checks the thread pool from the inside out: the move-only task wrapper, the shared task queue,
 * the pool with its workers, the process-wide pool instance, and the parallel loops and range
 * cutting built on it. Work travels from submit or parallelFor through tasks to workers, and
 * results or exceptions come back through futures. Thread count, policy and pool instance are
 * process-wide, so tests that change them hold a RestoreThreading object. Timing is forced with
 * atomic flags and counters on which tasks spin, so the intended overlap is certain instead of
 * likely.
 */
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <list>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using kalvo::thread::FunctionWrapper;
using kalvo::thread::ThreadPool;
using kalvo::thread::ThreadsafeQueue;
namespace kt = kalvo::thread;

namespace {

// Idle workers spin, so every pool of this test process is kept small.
constexpr std::size_t testWorkers = 4;

// GoogleTest calls SetUp once before the first test, so the count is in place before a test asks
// for the process-wide pool.
class SmallPoolEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kt::setNumThreads(testWorkers); }
};

// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto* const smallPoolEnvironment = ::testing::AddGlobalTestEnvironment(new SmallPoolEnvironment);

// Puts the process back to a small pool and the pool policy after a test that changed them.
struct RestoreThreading {
    // Drops the current pool first; the next call of instance builds one with the count stored
    // below. It also runs when an assertion leaves the test early. Loops on the pool must have
    // ended by then, since replaceInstance refuses with an exception while one runs, and an
    // exception leaving a destructor ends the process.
    ~RestoreThreading() {
        kt::executionPolicy = 2;
        ThreadPool::replaceInstance(nullptr);
        kt::setNumThreads(testWorkers);
    }
};

// Waiting for zero seconds asks for the state without blocking.
bool isReady(const std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

void spinUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

void spinUntilCount(const std::atomic<int>& count, int target) {
    while (count.load() < target) std::this_thread::yield();
}

// A deadlocked worker can never be joined, so a test whose task does not finish
// in time ends the test process instead of hanging in the pool's destructor.
void requireFinishes(std::future<void>& f, const char* what) {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: %s did not finish within 60 s (deadlock)\n", what);
        std::fflush(stderr);
        // _Exit skips destructors and exit handlers, among them the pool's join that would hang.
        std::_Exit(1);
    }
    // Passes on an exception thrown by the task, so a failure is not mistaken for a finish.
    f.get();
}

// A packaged_task destroyed without having run leaves a broken_promise error in its future. The
// tests use this to tell a dropped task from one that ran.
void expectBrokenPromise(std::future<void>& f) {
    try {
        f.get();
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::future_errc::broken_promise));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Task wrapper and global queue

static_assert(!std::is_copy_constructible_v<FunctionWrapper>);
// The wrapper holds move-only tasks such as std::packaged_task, so copying has to be ruled out at
// compile time.
static_assert(!std::is_copy_assignable_v<FunctionWrapper>);
static_assert(std::is_nothrow_move_constructible_v<FunctionWrapper>);

TEST(FunctionWrapper, RunsItsTaskAndAbandonsItUnrun) {
    std::packaged_task<void()> ran([] {});
    auto ranFuture = ran.get_future();
    FunctionWrapper w(std::move(ran));
    // The task must survive the move: it is run through the second wrapper, and the future taken
    // before both wrappers becomes ready.
    FunctionWrapper moved(std::move(w));
    moved();
    EXPECT_TRUE(isReady(ranFuture));
    EXPECT_NO_THROW(ranFuture.get());

    std::packaged_task<void()> dropped([] {});
    auto droppedFuture = dropped.get_future();
    { FunctionWrapper unused(std::move(dropped)); }
    expectBrokenPromise(droppedFuture);
}

TEST(ThreadsafeQueue, PopsInPushOrderAndEmptyWhenDrained) {
    ThreadsafeQueue queue;
    // An empty queue answers with null at once and does not wait for a push.
    EXPECT_EQ(queue.tryPop(), nullptr);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) queue.push(FunctionWrapper([&order, i] { order.push_back(i); }));
    while (auto task = queue.tryPop()) (*task)();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queue.tryPop(), nullptr);
    // The queue stays usable after it ran empty.
    queue.push(FunctionWrapper([&order] { order.push_back(7); }));
    (*queue.tryPop())();
    EXPECT_EQ(order.back(), 7);
}

TEST(ThreadsafeQueue, TasksLeftAtDestructionReportBrokenPromise) {
    // Declared outside the block so that the futures outlive the queue and can report what became
    // of its tasks.
    std::vector<std::future<void>> futures;
    {
        ThreadsafeQueue queue;
        for (int i = 0; i < 3; ++i) {
            std::packaged_task<void()> task([] {});
            futures.push_back(task.get_future());
            queue.push(FunctionWrapper(std::move(task)));
        }
    }
    for (auto& f : futures) expectBrokenPromise(f);
}

TEST(ThreadsafeQueue, ConcurrentPushAndPopHandOutEveryTaskOnce) {
    constexpr int producers = 3, consumers = 3, perProducer = 1000, total = producers * perProducer;
    // One counter per task. Atomics cannot be copied, so the vector is built at its full size and
    // never grows.
    std::vector<std::atomic<int>> runs(total);
    ThreadsafeQueue queue;
    std::atomic<int> popped{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Producer p owns the numbers p * 1000 to p * 1000 + 999, so no two tasks share a
                // counter.
                const int id = p * perProducer + i;
                queue.push(FunctionWrapper([&runs, id] { runs[id].fetch_add(1); }));
            }
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            // Consumers stop on the count of finished tasks and not on an empty queue, because the
            // queue may run empty while producers are still pushing.
            while (popped.load() < total) {
                if (auto task = queue.tryPop()) {
                    (*task)();
                    popped.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // 0 would mean a lost task, 2 one handed out twice.
    for (int i = 0; i < total; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
    EXPECT_EQ(queue.tryPop(), nullptr);
}

// ---------------------------------------------------------------------------
// Thread pool

TEST(ThreadPool, SingleWorkerRunsTasksInSubmissionOrder) {
    ThreadPool pool(1);
    ASSERT_EQ(pool.size(), 1u);
    std::vector<int> order;
    std::vector<std::thread::id> ids(20);
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(pool.submit([&order, &ids, i] {
            // No lock is needed: a single worker runs the tasks one after another, and the get
            // calls below make its writes visible to this thread.
            order.push_back(i);
            ids[i] = std::this_thread::get_id();
        }));
    for (auto& f : futures) f.get();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_NE(ids[0], std::this_thread::get_id());
    // All 20 tasks ran on one thread, and the line above shows that it was not the submitting one.
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](auto id) { return id == ids[0]; }));
}

TEST(ThreadPool, AllWorkersRunAtOnce) {
    ThreadPool pool(testWorkers);
    std::atomic<int> started{0};
    std::vector<std::thread::id> ids(testWorkers);
    std::vector<std::future<void>> futures;
    // Each task holds its worker until every worker holds one.
    for (std::size_t i = 0; i < testWorkers; ++i)
        futures.push_back(pool.submit([&, i] {
            started.fetch_add(1);
            // With fewer than four workers running at the same time this wait would never end, so
            // finishing at all already proves the overlap.
            spinUntilCount(started, static_cast<int>(testWorkers));
            ids[i] = std::this_thread::get_id();
        }));
    for (auto& f : futures) f.get();
    // The set drops repeated ids, so a size of 4 means four different threads.
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), testWorkers);
}

TEST(ThreadPool, SubmitFromOwnWorkerRunsAtOnceOnThatWorker) {
    ThreadPool pool(2);
    bool readyOnReturn = false;
    std::thread::id outerId, innerId;
    pool.submit([&] {
            outerId = std::this_thread::get_id();
            // The pool runs a task submitted by its own worker before submit returns. A worker may
            // therefore wait for its own subtasks even when the others are busy.
            auto inner = pool.submit([&] { innerId = std::this_thread::get_id(); });
            // Read inside the outer task: after it has ended, a merely queued inner task could
            // have become ready as well.
            readyOnReturn = isReady(inner);
        })
        .get();
    EXPECT_TRUE(readyOnReturn);
    EXPECT_EQ(innerId, outerId);
}

TEST(ThreadPool, SubmitFromWorkerOfAnotherPoolGoesToThatPoolsWorkers) {
    ThreadPool first(1), second(1);
    std::thread::id outerId, innerId, secondWorkerId;
    // The second pool has one worker, so this first task tells which thread id to expect later.
    second.submit([&] { secondWorkerId = std::this_thread::get_id(); }).get();
    // The task of first waits for its task on second: kept on first's own worker
    // it would never run.
    auto outer = first.submit([&] {
        outerId = std::this_thread::get_id();
        second.submit([&] { innerId = std::this_thread::get_id(); }).get();
    });
    requireFinishes(outer, "a task waiting for its task on another pool");
    EXPECT_NE(innerId, outerId);
    // Being a thread other than the first pool's worker is not enough; the task must have run on
    // the second pool's own.
    EXPECT_EQ(innerId, secondWorkerId);
}

TEST(ThreadPool, ThrowingTaskLeavesItsWorkerAlive) {
    ThreadPool pool(1);
    std::thread::id failedOn, nextOn;
    auto failing = pool.submit([&] {
        failedOn = std::this_thread::get_id();
        // The exception must end up in the future. If it left the worker's thread function,
        // std::terminate would end the process.
        throw std::runtime_error("task failed");
    });
    try {
        failing.get();
        FAIL() << "the task's exception must reach get";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    pool.submit([&] { nextOn = std::this_thread::get_id(); }).get();
    // The pool has one worker, so the same id means that the thread survived and was not replaced.
    EXPECT_EQ(nextOn, failedOn);
}

TEST(ThreadPool, ShutdownDropsQueuedTasksWithBrokenPromise) {
    auto pool = std::make_unique<ThreadPool>(1);
    // The task needs its own pointer to the pool: unique_ptr::reset stores the new null pointer
    // before it deletes the old object, so reading through pool during shutdown would find null.
    ThreadPool* const raw = pool.get();
    std::atomic<bool> started{false};
    std::atomic<int> laterRuns{0};
    // The only worker stays in this task until shutdown has begun.
    auto running = pool->submit([&started, raw] {
        started.store(true);
        while (!raw->stopping()) std::this_thread::yield();
    });
    std::vector<std::future<void>> queued;
    // These wait behind the task that holds the only worker, so none can start before shutdown.
    for (int i = 0; i < 3; ++i) queued.push_back(pool->submit([&laterRuns] { laterRuns.fetch_add(1); }));
    // Without this wait the first task might still be queued when shutdown begins. It would be
    // dropped as well, and running.get() would throw.
    spinUntil(started);
    pool.reset();
    EXPECT_NO_THROW(running.get());
    EXPECT_EQ(laterRuns.load(), 0);
    for (auto& f : queued) expectBrokenPromise(f);
}

TEST(ThreadPool, ZeroWorkersMeansHardwareConcurrency) {
    // hardware_concurrency may return 0 when the number is unknown; the pool must still get one
    // worker.
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    ThreadPool pool(0);
    EXPECT_EQ(pool.size(), hardware);
    bool ran = false;
    pool.submit([&ran] { ran = true; }).get();
    EXPECT_TRUE(ran);
}

TEST(ThreadPoolInstance, SetNumThreadsReplacesPoolOnlyForAnotherCount) {
    RestoreThreading restore;
    ThreadPool* const before = &ThreadPool::instance();
    // Setting the count already in force keeps the pool, so references to it stay valid.
    kt::setNumThreads(kt::numThreads());
    EXPECT_EQ(&ThreadPool::instance(), before);

    kt::setNumThreads(3);
    EXPECT_EQ(kt::numThreads(), 3u);
    ThreadPool& after = ThreadPool::instance();
    EXPECT_NE(&after, before); // built while the old pool still stood
    EXPECT_EQ(after.size(), 3u);
    std::atomic<int> started{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 3; ++i)
        futures.push_back(after.submit([&started] {
            started.fetch_add(1);
            // Ends only when three tasks run at the same time, so the new pool has three working
            // threads and not just the right size.
            spinUntilCount(started, 3);
        }));
    for (auto& f : futures) f.get();
    EXPECT_EQ(started.load(), 3);
}

TEST(ThreadPoolInstance, CountSetBeforeFirstUseSizesThePool) {
    RestoreThreading restore;
    ThreadPool::replaceInstance(nullptr);
    kt::setNumThreads(3);
    // The default must not override a count that was set explicitly, even if no pool has been
    // built yet.
    kt::useDefaultNumThreads();
    EXPECT_EQ(kt::numThreads(), 3u);
    EXPECT_EQ(ThreadPool::instance().size(), 3u);
}

TEST(ThreadPoolInstance, ZeroCountStoresHardwareConcurrency) {
    RestoreThreading restore;
    ThreadPool::replaceInstance(nullptr);
    kt::setNumThreads(0);
    EXPECT_EQ(kt::numThreads(), std::size_t{std::max(1u, std::thread::hardware_concurrency())});
}

TEST(ThreadPoolInstance, ReplaceInstanceInstallsTheGivenPool) {
    RestoreThreading restore;
    auto pool = std::make_unique<ThreadPool>(2);
    // Kept for the comparison below, since pool is empty once ownership has been handed over.
    ThreadPool* const raw = pool.get();
    ThreadPool::replaceInstance(std::move(pool));
    EXPECT_EQ(&ThreadPool::instance(), raw);
    EXPECT_EQ(ThreadPool::instance().size(), 2u);
}

// ---------------------------------------------------------------------------
// Parallel loops

namespace {

struct Entity {
    std::size_t index;
};

// A forward iterator over entity numbers that refuses to step past its end,
// as the grid's entity iterators do.
class EntityCursor {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entity;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entity*;
    using reference = Entity;

    // Forward iterators must be default constructible.
    EntityCursor() = default;
    EntityCursor(std::size_t pos, std::size_t end, std::atomic<bool>* overrun = nullptr)
        : pos_(pos), end_(end), overrun_(overrun) {}

    Entity operator*() { return Entity{pos_}; } // deliberately not const
    EntityCursor& operator++() {
        // The check comes before the step, so a refused increment leaves the position unchanged.
        // The flag is raised before the throw, which lets tasks waiting on it go on.
        if (pos_ == end_) {
            if (overrun_) overrun_->store(true);
            throw std::out_of_range("Cannot increment beyond end");
        }
        ++pos_;
        return *this;
    }
    EntityCursor operator++(int) {
        EntityCursor old = *this;
        ++*this;
        return old;
    }
    // Compares positions only and ignores the bounds. That is why a test can build an end iterator
    // lying beyond the entities.
    bool operator==(const EntityCursor& other) const { return pos_ == other.pos_; }

    std::size_t position() const { return pos_; }

private:
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::atomic<bool>* overrun_ = nullptr;
};

std::vector<int> iota(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

} // namespace

TEST(ParallelFor, VisitsEveryElementOnceUnderSerialAndPoolPolicies) {
    RestoreThreading restore;
    for (int policy : {0, 2}) {
        kt::executionPolicy = policy;
        const auto elements = iota(200);
        // Plain ints suffice: each element has its own slot, and writing different vector elements
        // from different threads is no data race.
        std::vector<int> hits(elements.size(), 0);
        kt::parallelFor(elements.begin(), elements.end(), [&hits](int i) { ++hits[static_cast<std::size_t>(i)]; });
        // Counting the ones catches both skipped elements (0) and repeated ones (2 or more).
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 200) << "policy " << policy;
    }
}

TEST(ParallelFor, SerialPolicyRunsInOrderOnCallerAndStopsAtFailure) {
    RestoreThreading restore;
    kt::executionPolicy = 0;
    const auto elements = iota(6);
    std::vector<int> order;
    bool onCaller = true;
    const auto caller = std::this_thread::get_id();
    try {
        kt::parallelFor(elements.begin(), elements.end(), [&](int i) {
            onCaller = onCaller && std::this_thread::get_id() == caller;
            order.push_back(i);
            // Thrown after the element has been noted, so 3 is the last entry in order and 4 and 5
            // are not reached.
            if (i == 3) throw std::runtime_error("element 3");
        });
        FAIL() << "expected the failure of element 3";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "element 3");
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(onCaller);
}

TEST(ParallelFor, RefusedPoliciesThrowBeforeVisitingAnyElement) {
    RestoreThreading restore;
    struct Case {
        int policy;
        const char* message;
    };
    // 0 and 2 are the policies that run. 1 is known but not available, and other values are not
    // recognised.
    const Case cases[] = {{1, "TBB not available"}, {3, "No policy recognised"}, {-1, "No policy recognised"}};
    const auto elements = iota(5);
    for (const auto& c : cases) {
        kt::executionPolicy = c.policy;
        int visited = 0;
        try {
            kt::parallelFor(elements.begin(), elements.end(), [&visited](int) { ++visited; });
            ADD_FAILURE() << "policy " << c.policy << " must be refused";
        } catch (const kalvo::utility::Exception<std::runtime_error>& e) {
            EXPECT_STREQ(e.what(), c.message) << "policy " << c.policy;
        }
        // The policy must be refused before the first element, so a refused loop leaves nothing
        // half done.
        EXPECT_EQ(visited, 0);
    }
    try {
        kt::tbbNotAvailable();
    } catch (const kalvo::utility::Exception<std::runtime_error>& e) {
        EXPECT_STREQ(e.what(), "TBB not available");
    }
}

TEST(ParallelFor, EmptyRangeRunsNothing) {
    const std::vector<int> none;
    bool called = false;
    // Calls the pool version directly, so the result does not depend on the policy in force.
    kt::internal_::parallelForTP(none.begin(), none.end(), [&called](int) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(kt::makeRanges(none.begin(), none.end()).empty());
}

TEST(ParallelFor, EarliestSubmittedFailureAfterAllTasksEnded) {
    const auto elements = iota(12);
    std::atomic<bool> secondThrew{false};
    std::atomic<int> finished{0};
    try {
        kt::internal_::parallelForTP(elements.begin(), elements.end(), [&](int i) {
            if (i == 2) {
                secondThrew.store(true);
                throw std::runtime_error("element 2");
            }
            // Later tasks are still running when element 2 has failed.
            if (i > 2) spinUntil(secondThrew);
            if (i == 5) throw std::runtime_error("element 5");
            finished.fetch_add(1);
        });
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        // Elements 2 and 5 both throw, and whichever ends first, the caller gets the one submitted
        // earlier.
        EXPECT_STREQ(e.what(), "element 2");
    }
    // Twelve elements less the two that throw: the others all ran, and the loop did not return
    // before they had ended.
    EXPECT_EQ(finished.load(), 10);
}

TEST(ParallelFor, IteratorFailureWaitsForSubmittedTasks) {
    std::atomic<bool> overrun{false};
    std::atomic<int> finished{0};
    // The end bound lies beyond the entities, so advancing fails after the last one.
    const EntityCursor first(0, 6, &overrun), last(7, 6);
    try {
        kt::internal_::parallelForTP(first, last, [&](Entity) {
            // Holds the tasks until the iterator has failed. A loop that let the failure out
            // without waiting would leave tasks using local variables that are already gone.
            spinUntil(overrun);
            finished.fetch_add(1);
        });
        FAIL() << "expected the iterator's failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Cannot increment beyond end");
    }
    // Position 6 is handed out before the increment from it fails, so the tasks are 0 to 6, seven
    // in all.
    EXPECT_EQ(finished.load(), 7);
}

TEST(ParallelFor, RunsOverForwardIteratorsOfValues) {
    // Dereferencing this iterator gives a value through a non-const operator, so the loop must
    // work on its own mutable copy and must not keep references to elements.
    const EntityCursor first(0, 9), last(9, 9);
    std::vector<std::atomic<int>> hits(9);
    kt::parallelFor(first, last, [&hits](Entity e) { hits[e.index].fetch_add(1); });
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(ParallelFor, NestedLoopsRunInPlaceWhileEveryWorkerIsBusy) {
    // The outer loop needs one element per worker, otherwise the wait inside it would not end.
    ASSERT_EQ(ThreadPool::instance().size(), testWorkers);
    const auto outer = iota(static_cast<int>(testWorkers));
    const auto inner = iota(8);
    std::atomic<int> started{0};
    std::vector<std::vector<int>> cells(outer.size(), std::vector<int>(inner.size(), 0));
    std::vector<int> sameThread(outer.size(), 1);
    kt::parallelFor(outer.begin(), outer.end(), [&](int o) {
        // Hold every worker before any inner loop starts.
        started.fetch_add(1);
        // From here on no worker is free. An inner loop that queued its elements and waited would
        // wait for ever, so the inner elements must run in place.
        spinUntilCount(started, static_cast<int>(testWorkers));
        const auto self = std::this_thread::get_id();
        auto& row = cells[static_cast<std::size_t>(o)];
        kt::parallelFor(inner.begin(), inner.end(), [&](int i) {
            // One flag per outer element, stored as int because neighbouring vector<bool> elements
            // share memory and could not be written from several threads.
            if (std::this_thread::get_id() != self) sameThread[static_cast<std::size_t>(o)] = 0;
            ++row[static_cast<std::size_t>(i)];
        });
    });
    for (const auto& row : cells) EXPECT_EQ(row, std::vector<int>(inner.size(), 1));
    EXPECT_EQ(sameThread, std::vector<int>(outer.size(), 1));
}

TEST(MakeRanges, BalancedContiguousChunks) {
    RestoreThreading restore;
    ThreadPool::replaceInstance(nullptr); // only the count matters here; build no pool
    struct Case {
        int count;
        std::size_t threads;
        int policy;
        std::vector<std::pair<int, int>> chunks;
    };
    // The chunk count is the smaller of elements and threads, and the remainder goes to the first
    // chunks one each: 10 over 4 is 2 remainder 2, so the sizes are 3, 3, 2, 2. The serial policy
    // gives one chunk, an empty range none.
    const Case cases[] = {
        {10, 4, 2, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {8, 4, 2, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
        {3, 8, 2, {{0, 1}, {1, 2}, {2, 3}}},
        {5, 1, 2, {{0, 5}}},
        {5, 4, 0, {{0, 5}}},
        {1, 4, 2, {{0, 1}}},
        {0, 4, 2, {}},
    };
    for (const auto& c : cases) {
        kt::executionPolicy = c.policy;
        kt::setNumThreads(c.threads);
        const auto elements = iota(c.count);
        const auto ranges = kt::makeRanges(elements.begin(), elements.end());
        std::vector<std::pair<int, int>> got;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].index, i);
            // Chunks are compared as offsets from the first element, since iterators of the
            // temporary vectors cannot be written down in the table.
            got.emplace_back(static_cast<int>(ranges[i].begin - elements.begin()),
                             static_cast<int>(ranges[i].end - elements.begin()));
        }
        EXPECT_EQ(got, c.chunks) << c.count << " elements, " << c.threads << " threads, policy " << c.policy;
    }

    // Forward-only iterators are cut the same way.
    kt::executionPolicy = 2;
    kt::setNumThreads(4);
    const EntityCursor first(0, 10), last(10, 10);
    const auto ranges = kt::makeRanges(first, last);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const auto& r : ranges) got.emplace_back(r.begin.position(), r.end.position());
    EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    const std::list<int> list{1, 2, 3, 4, 5};
    const auto listRanges = kt::makeRanges(list.begin(), list.end());
    ASSERT_EQ(listRanges.size(), 4u);
    // 5 items over 4 threads give sizes 2, 1, 1, 1, so the second chunk starts at the value 3.
    EXPECT_EQ(*listRanges[1].begin, 3);
    // The last chunk must end exactly at the caller's end iterator, or the loop would miss an item
    // or run past the list.
    EXPECT_EQ(listRanges[3].end, list.end());
}

// With the cost of an item: one chunk while the whole range costs less than
// waking the pool pays for, then enough chunks to give each the minimum work,
// at most eight per worker; integer indices are cut like iterators.
TEST(MakeRanges, ItemCostDecidesBetweenOneChunkAndEnoughForTheWork) {
    RestoreThreading restore;
    ThreadPool::replaceInstance(nullptr); // only the count matters here; build no pool
    namespace grain = kt::grain;
    struct Case {
        std::size_t count;
        double nanoseconds;
        std::size_t threads;
        int policy;
        std::size_t chunks;
    };
    // Items in most cases cost 1000 ns, so dividing by 1000 turns the two grain constants into
    // numbers of items. The cases then follow the constants when these are tuned.
    const std::size_t atThreshold = static_cast<std::size_t>(grain::serialBelowNanoseconds / 1000.0);
    const std::size_t perChunk = static_cast<std::size_t>(grain::minChunkNanoseconds / 1000.0);
    const Case cases[] = {
        {atThreshold - 1, 1000.0, 4, 2, 1},                         // just below: the calling thread
        {atThreshold, 1000.0, 4, 2, atThreshold / perChunk},        // at it: chunks of the minimum work
        {20 * perChunk, 1000.0, 4, 2, 20},                          // more work, more chunks
        {100000, 1000.0, 4, 2, 4 * grain::maxChunksPerWorker},      // capped per worker
        {10, 1e9, 4, 2, 10},                                        // at most one chunk per item
        {100000, 1000.0, 1, 2, 1},                                  // one worker
        {100000, 1000.0, 4, 0, 1},                                  // serial policy
        {100000, 0.0, 4, 2, 1},                                     // free items
        {0, 1000.0, 4, 2, 0},
    };
    for (const auto& c : cases) {
        kt::executionPolicy = c.policy;
        kt::setNumThreads(c.threads);
        // Starting at 5 and not at 0 shows that the bounds are real indices and not offsets into
        // the range.
        const auto ranges = kt::makeRanges(std::size_t{5}, 5 + c.count, kt::ItemCost{c.nanoseconds});
        ASSERT_EQ(ranges.size(), c.chunks) << c.count << " items of " << c.nanoseconds << " ns, " << c.threads
                                           << " threads, policy " << c.policy;
        // next is where the following chunk has to begin. It carries the end of the last one, so a
        // gap or an overlap fails at once.
        std::size_t next = 5;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].index, i);
            EXPECT_EQ(ranges[i].begin, next);
            const std::size_t size = ranges[i].end - ranges[i].begin;
            // Sizes differ by at most one: the whole quotient, or one more while the remainder
            // lasts.
            EXPECT_TRUE(size == c.count / c.chunks || size == c.count / c.chunks + 1) << size;
            EXPECT_TRUE(i == 0 || size <= ranges[i - 1].end - ranges[i - 1].begin); // longer ones first
            next = ranges[i].end;
        }
        if (c.count > 0) {
            EXPECT_EQ(next, 5 + c.count);
        }
    }
}

// Items of uneven cost: the chunk count follows the total as for an even cost,
// and the cuts follow the running cost, so no light item joins a heavy one's
// chunk after it and the light ones after it share the chunks left evenly.
TEST(MakeRanges, UnevenCostsCutAtEqualShares) {
    RestoreThreading restore;
    ThreadPool::replaceInstance(nullptr); // only the count matters here; build no pool
    kt::setNumThreads(4);
    // Item 3 costs 300 times as much as any other, so cutting by item count would give very uneven
    // work.
    const auto cost = [](std::size_t i) { return kt::ItemCost{i == 3 ? 1.5e6 : 5e3}; };
    // 100 items: 99 light ones (495 us) and one heavy (1.5 ms), 2 ms in all: 32
    // chunks (eight per worker).
    const auto ranges = kt::makeRangesByCost(std::size_t{0}, std::size_t{100}, cost);
    ASSERT_EQ(ranges.size(), 4 * kt::grain::maxChunksPerWorker);
    std::size_t next = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].index, i);
        EXPECT_EQ(ranges[i].begin, next);
        // No chunk may be empty, even though the heavy item alone takes up several equal shares of
        // the cost.
        EXPECT_LT(ranges[i].begin, ranges[i].end);
        next = ranges[i].end;
    }
    EXPECT_EQ(next, 100u);
    // Finds the chunk holding item 3; the chunks cover the range without gaps, so there is exactly
    // one.
    const auto heavy = std::find_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.begin <= 3 && 3 < r.end; });
    ASSERT_NE(heavy, ranges.end());
    EXPECT_EQ(heavy->end, 4u); // nothing after the heavy item joins it
    // The light items after it are spread over the chunks left, evenly by cost.
    std::size_t most = 0, least = 100;
    for (auto r = heavy + 1; r != ranges.end(); ++r) {
        most = std::max(most, r->end - r->begin);
        least = std::min(least, r->end - r->begin);
    }
    // The items after the heavy one all cost the same, so an even split by cost is an even split
    // by count, to within one item.
    EXPECT_LE(most - least, 1u);
    // Below the serial threshold, or with one worker, one chunk; none for no items.
    EXPECT_EQ(kt::makeRangesByCost(std::size_t{0}, std::size_t{10}, [](std::size_t) { return kt::ItemCost{5e3}; }).size(),
              1u);
    EXPECT_TRUE(kt::makeRangesByCost(std::size_t{0}, std::size_t{0}, cost).empty());
    // With one worker the cutting has nothing to gain, so the same 2 ms of work stays in one
    // chunk.
    kt::setNumThreads(1);
    EXPECT_EQ(kt::makeRangesByCost(std::size_t{0}, std::size_t{100}, cost).size(), 1u);
}

// forEachRange runs a single chunk on the calling thread and several on the pool.
TEST(MakeRanges, ForEachRangeRunsOneChunkInPlace) {
    RestoreThreading restore;
    kt::setNumThreads(testWorkers);
    const auto self = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    std::vector<int> hits(4000, 0);
    const auto visit = [&](const kt::Range<std::size_t>& r) {
        // Counts chunks that ran on another thread. It is atomic because several chunks may report
        // together.
        if (std::this_thread::get_id() != self) elsewhere.fetch_add(1);
        for (std::size_t i = r.begin; i < r.end; ++i) ++hits[i];
    };
    // Ten items of 1 ns are far too little work to wake the pool for, so the single chunk runs on
    // this thread.
    kt::forEachRange(std::size_t{0}, std::size_t{10}, kt::ItemCost{1.0}, visit);
    EXPECT_EQ(elsewhere.load(), 0);
    // The cost is only what the caller states, and nothing here takes that long: 3990 items of 1
    // ms claim about 4 s, which is enough to get several chunks.
    kt::forEachRange(std::size_t{10}, hits.size(), kt::ItemCost{1e6}, visit);
    EXPECT_GT(elsewhere.load(), 0);
    // The two calls cover 0 to 9 and 10 to 3999, so each slot was visited once in all. The chunks
    // are disjoint, which is why plain ints are enough.
    EXPECT_EQ(hits, std::vector<int>(hits.size(), 1));
}

// ---------------------------------------------------------------------------
// The process-wide pool under concurrent use

namespace {

// The full texts, since tests below compare the whole message. They also tell the two reasons for
// refusal apart.
const std::string refusedWhileLooping = "ThreadPool::replaceInstance: refused, a parallel loop is running on the pool";
const std::string refusedOnWorker =
    "ThreadPool::replaceInstance: refused, called on a worker of the pool it would replace";

} // namespace

TEST(ThreadPoolInstance, ThreadsTakingThePoolOnFirstUseShareOne) {
    RestoreThreading restore;
    constexpr int threads = 2, rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts without a pool, because the race for the first use exists only then;
        // many rounds give it many chances to show.
        ThreadPool::replaceInstance(nullptr);
        std::atomic<int> waiting{0};
        std::vector<ThreadPool*> seen(threads, nullptr);
        std::vector<std::thread> askers;
        for (int t = 0; t < threads; ++t)
            askers.emplace_back([&, t] {
                // Both ask at the same moment, when there is no pool yet.
                waiting.fetch_add(1);
                // Acts as a barrier: neither thread goes on before both have arrived.
                spinUntilCount(waiting, threads);
                seen[static_cast<std::size_t>(t)] = &ThreadPool::instance();
            });
        for (auto& a : askers) a.join();
        ASSERT_EQ(seen[0], seen[1]) << "round " << round;
        // A third request, from this thread, must find the same pool and not build another.
        ASSERT_EQ(seen[0], &ThreadPool::instance());
        EXPECT_EQ(seen[0]->size(), testWorkers);
    }
}

TEST(ThreadPoolInstance, ReplacingThePoolUnderARunningLoopIsRefused) {
    RestoreThreading restore;
    ThreadPool& pool = ThreadPool::instance();
    const std::size_t count = kt::numThreads();
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    const auto elements = iota(2);
    std::thread loop([&] {
        kt::parallelFor(elements.begin(), elements.end(), [&](int) {
            entered.fetch_add(1);
            spinUntil(release);
        });
    });
    // Once both elements are inside the loop body the loop is certain to be running, and it stays
    // so until release is set.
    spinUntilCount(entered, 2);
    // A loop takes one lease on the pool however many elements it has. The lease is what makes
    // replaceInstance refuse.
    EXPECT_EQ(pool.activeLeases(), 1u);
    kalvo::test::expectThrowWith<kalvo::utility::Exception<std::runtime_error>>(
        [&] { kt::setNumThreads(count + 1); }, refusedWhileLooping);
    kalvo::test::expectThrowWith<kalvo::utility::Exception<std::runtime_error>>(
        [] { ThreadPool::replaceInstance(std::make_unique<ThreadPool>(1)); }, refusedWhileLooping);
    // Neither the pool nor the count changed.
    EXPECT_EQ(kt::numThreads(), count);
    // A refusal must come before any change, so the old pool is still the one installed.
    EXPECT_EQ(&ThreadPool::instance(), &pool);
    // The same count replaces nothing and is no refusal.
    EXPECT_NO_THROW(kt::setNumThreads(count));
    release.store(true);
    loop.join();

    // Read before the count changes: the next line replaces the pool, and the reference must not
    // be used after that.
    EXPECT_EQ(pool.activeLeases(), 0u);
    kt::setNumThreads(count + 1);
    // The same change that was refused above succeeds now, so the refusal lasted only as long as
    // the loop.
    EXPECT_EQ(ThreadPool::instance().size(), count + 1);
}

TEST(ThreadPoolInstance, ReplacingThePoolFromItsOwnWorkerIsRefused) {
    RestoreThreading restore;
    ThreadPool& pool = ThreadPool::instance();
    std::string replaceMessage, countMessage;
    // Destroying a pool joins its workers, and a thread cannot join itself, so the request has to
    // be refused here. The messages are only collected in the task and are compared on the test
    // thread after get.
    pool.submit([&] {
            replaceMessage = kalvo::test::messageOf([] { ThreadPool::replaceInstance(nullptr); });
            countMessage = kalvo::test::messageOf([] { kt::setNumThreads(kt::numThreads() + 1); });
        })
        .get();
    EXPECT_EQ(replaceMessage, refusedOnWorker);
    EXPECT_EQ(countMessage, refusedOnWorker);
    EXPECT_EQ(&ThreadPool::instance(), &pool);
}

TEST(ThreadPoolInstance, CountChangesWhileLoopsRunEitherReplaceOrAreRefused) {
    RestoreThreading restore;
    constexpr int loops = 100, changes = 100;
    std::atomic<bool> loopsDone{false};
    std::atomic<int> badLoops{0};
    std::thread looper([&] {
        const auto elements = iota(16);
        for (int l = 0; l < loops; ++l) {
            // Fresh counters for each loop, so a task left over from an earlier loop cannot hide a
            // missing one.
            std::vector<std::atomic<int>> hits(elements.size());
            try {
                kt::parallelFor(elements.begin(), elements.end(),
                                [&hits](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); });
                for (const auto& h : hits)
                    if (h.load() != 1) badLoops.fetch_add(1);
            } catch (...) {
                badLoops.fetch_add(1); // a dropped task would surface here as a broken promise
            }
        }
        loopsDone.store(true);
    });
    // Makes at least 100 changes and goes on until the loops have ended, so the changes keep
    // meeting running loops whichever side is faster.
    for (int c = 0; c < changes || !loopsDone.load(); ++c) {
        // Alternates between 2 and 3 workers, since asking for the count already in force would
        // replace nothing.
        const std::size_t wanted = 2 + static_cast<std::size_t>(c % 2);
        const std::string message = kalvo::test::messageOf([wanted] { kt::setNumThreads(wanted); });
        // This text is what messageOf gives when nothing was thrown. The change then went through,
        // and as this thread alone sets the count, it can be read back at once.
        if (message == "<no exception>")
            EXPECT_EQ(kt::numThreads(), wanted);
        else
            EXPECT_EQ(message, refusedWhileLooping);
        // Past the required number of changes the loop only waits for looper, so it gives up its
        // time slice.
        if (c >= changes) std::this_thread::yield();
    }
    looper.join();
    EXPECT_EQ(badLoops.load(), 0);
}

TEST(ParallelFor, LoopInsideATaskOfASecondPoolFinishes) {
    ThreadPool second(1);
    const auto elements = iota(32);
    std::vector<std::atomic<int>> hits(elements.size());
    // Starts as true and is cleared by any element found on the second pool's worker, so one such
    // element is enough to fail the test.
    std::atomic<bool> ranElsewhere{true};
    auto task = second.submit([&] {
        const auto self = std::this_thread::get_id();
        kt::parallelFor(elements.begin(), elements.end(), [&](int i) {
            if (std::this_thread::get_id() == self) ranElsewhere.store(false);
            hits[static_cast<std::size_t>(i)].fetch_add(1);
        });
    });
    // The only worker of the second pool waits inside this task. Elements queued for that worker
    // would never run, and the time limit turns such a hang into a clear message.
    requireFinishes(task, "a parallel loop inside a task of a second pool");
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
    // The elements ran on the process-wide pool, not on the second pool's worker.
    EXPECT_TRUE(ranElsewhere.load());
}
