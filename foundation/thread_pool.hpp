#pragma once
#include <atomic>
#include <condition_variable>
#include <concepts>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvo::thread {

// A move-only, type-erased task; the pool's queues hold these.
class FunctionWrapper {
public:
    FunctionWrapper() = default;

    template <class F>
        requires(!std::same_as<std::decay_t<F>, FunctionWrapper>)
    FunctionWrapper(F&& f) : impl_(std::make_unique<Impl_<std::decay_t<F>>>(std::forward<F>(f))) {}

    FunctionWrapper(FunctionWrapper&&) noexcept = default;
    FunctionWrapper& operator=(FunctionWrapper&&) noexcept = default;
    FunctionWrapper(const FunctionWrapper&) = delete;
    FunctionWrapper& operator=(const FunctionWrapper&) = delete;

    void operator()() { impl_->call(); }
    explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

private:
    struct Base_ {
        virtual void call() = 0;
        virtual ~Base_() = default;
    };

    template <class F>
    struct Impl_ final : Base_ {
        template <class G>
        explicit Impl_(G&& g) : f_(std::forward<G>(g)) {}
        void call() override { f_(); }
        F f_;
    };

    std::unique_ptr<Base_> impl_;
};

// First-in-first-out queue with one lock at each end: pushes take only the tail
// lock, pops the head lock and, briefly, the tail lock (always in that order).
class ThreadsafeQueue {
public:
    ThreadsafeQueue();
    ~ThreadsafeQueue();
    ThreadsafeQueue(const ThreadsafeQueue&) = delete;
    ThreadsafeQueue& operator=(const ThreadsafeQueue&) = delete;

    void push(FunctionWrapper task);
    // The oldest task, or an empty pointer when there is none.
    std::shared_ptr<FunctionWrapper> tryPop();

private:
    struct Node_ {
        std::shared_ptr<FunctionWrapper> data;
        std::unique_ptr<Node_> next;
    };

    Node_* currentTail_();

    std::mutex headMutex_;
    std::unique_ptr<Node_> head_;
    std::mutex tailMutex_;
    Node_* tail_;
};

// The pool of worker threads. Idle workers spin (yielding) for a short while
// and then sleep until a task is queued (see queued_).
class ThreadPool {
public:
    // A count of 0 means the hardware concurrency (at least one worker).
    explicit ThreadPool(std::size_t numWorkers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Called on one of this pool's workers the task runs at once, before
    // returning, so that nested loops never wait for workers that wait themselves.
    // From any other thread, a worker of another pool included, it goes to this
    // pool's global queue.
    template <class F>
    std::future<void> submit(F f) {
        std::packaged_task<void()> task(std::move(f));
        std::future<void> result = task.get_future();
        dispatch_(FunctionWrapper(std::move(task)));
        return result;
    }

    void joinAll();

    std::size_t size() const noexcept { return workers_.size(); }
    // True once shutdown has begun: running tasks finish, queued ones are dropped.
    bool stopping() const noexcept { return done_.load(); }
    // How many parallel loops hold this pool through a Lease right now.
    std::size_t activeLeases() const noexcept { return leases_.load(); }

    // The process-wide pool, built with numThreads() workers on first use (by
    // whichever thread asks first). The reference stays valid until the pool is
    // replaced; parallel loops hold the pool through a Lease instead.
    static ThreadPool& instance();
    // Installs the given pool (which may be empty); the previous one is shut down.
    // Refused while a parallel loop holds the current pool, or when called on one
    // of its workers (a pool cannot join its own worker): the current pool stays.
    static void replaceInstance(std::unique_ptr<ThreadPool> pool);

    // The process-wide pool, taken for the length of a parallel loop: while any
    // lease is held, the pool is not replaced.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        ThreadPool& pool() const noexcept { return *pool_; }

    private:
        ThreadPool* pool_;
    };

private:
    class Joiner_ {
    public:
        explicit Joiner_(std::vector<std::thread>& threads) : threads_(threads) {}
        ~Joiner_();
        Joiner_(const Joiner_&) = delete;
        Joiner_& operator=(const Joiner_&) = delete;
        void joinAll();

    private:
        std::vector<std::thread>& threads_;
    };

    void dispatch_(FunctionWrapper task);
    void workerLoop_();
    void runPendingTask_();
    void idle_();
    void wakeAll_();

    std::atomic<bool> done_;
    // Tasks pushed and not yet taken. Idle workers spin briefly, then sleep on
    // wake_ until a task is queued or the pool stops, so that a pool between
    // parallel loops takes no processor time from the serial work around them.
    std::atomic<std::ptrdiff_t> queued_{0};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<std::size_t> leases_{0};
    ThreadsafeQueue globalQueue_;
    std::vector<std::thread> workers_;
    Joiner_ joiner_;
};

// Worker count for the next pool: the hardware concurrency (at least 1) unless
// changed by setNumThreads.
std::size_t numThreads();

// Stores the worker count; when a pool exists and the count changes, a new pool
// of that size replaces it. 0 stands for the hardware concurrency (at least 1).
// A replacement that replaceInstance refuses throws and leaves pool and count.
void setNumThreads(std::size_t n);

// Keeps the stored worker count and touches no pool.
void useDefaultNumThreads();

// While one lives, no pool starts workers: a ThreadPool with workers is
// refused with kalvo::utility::Exception<std::logic_error>. Held by what
// changes process-wide state that is safe only while no thread starts, such
// as a limit on the address space that would leave a new thread's stack
// without room. Workers already running are not touched.
class NoWorkerStart {
public:
    NoWorkerStart() noexcept;
    ~NoWorkerStart();
    NoWorkerStart(const NoWorkerStart&) = delete;
    NoWorkerStart& operator=(const NoWorkerStart&) = delete;

    // Whether one lives now.
    static bool held() noexcept;
};

} // namespace kalvo::thread
