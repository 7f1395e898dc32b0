#include "foundation/thread_pool.hpp"

#include "foundation/exception.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

namespace kalvo::thread {

namespace {

// The pool whose worker the calling thread is; empty on threads that are no workers.
thread_local ThreadPool* workerOwner = nullptr;

// How many NoWorkerStart live now.
std::atomic<std::size_t> workerStartBlocks{0};

std::size_t defaultNumThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The process-wide pool and worker count. The mutex serialises creating,
// replacing and leasing the pool and changing the count, so that two threads
// asking for the pool at once get the same one. Built on first use so that
// other static initialisers may already ask for them.
struct Instance {
    std::mutex mutex;
    std::unique_ptr<ThreadPool> pool;
    std::atomic<std::size_t> numThreads{defaultNumThreads()};
};

Instance& processInstance() {
    static Instance instance;
    return instance;
}

ThreadPool& currentPoolLocked(Instance& state) {
    if (!state.pool) state.pool = std::make_unique<ThreadPool>(state.numThreads.load());
    return *state.pool;
}

} // namespace

// ---------------------------------------------------------------------------

ThreadsafeQueue::ThreadsafeQueue() : head_(std::make_unique<Node_>()), tail_(head_.get()) {}

ThreadsafeQueue::~ThreadsafeQueue() {
    // Unlink node by node: a long chain would otherwise be freed recursively.
    while (head_) head_ = std::move(head_->next);
}

ThreadsafeQueue::Node_* ThreadsafeQueue::currentTail_() {
    std::lock_guard<std::mutex> lock(tailMutex_);
    return tail_;
}

void ThreadsafeQueue::push(FunctionWrapper task) {
    auto data = std::make_shared<FunctionWrapper>(std::move(task));
    auto node = std::make_unique<Node_>();
    Node_* const newTail = node.get();
    std::lock_guard<std::mutex> lock(tailMutex_);
    tail_->data = std::move(data);
    tail_->next = std::move(node);
    tail_ = newTail;
}

std::shared_ptr<FunctionWrapper> ThreadsafeQueue::tryPop() {
    std::unique_ptr<Node_> oldHead;
    {
        std::lock_guard<std::mutex> lock(headMutex_);
        if (head_.get() == currentTail_()) return {};
        oldHead = std::move(head_);
        head_ = std::move(oldHead->next);
    }
    return std::move(oldHead->data);
}

// ---------------------------------------------------------------------------

ThreadPool::Joiner_::~Joiner_() { joinAll(); }

void ThreadPool::Joiner_::joinAll() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

ThreadPool::ThreadPool(std::size_t numWorkers) : done_(false), joiner_(workers_) {
    // A pool without workers would never run a task queued from outside it.
    if (numWorkers == 0) numWorkers = defaultNumThreads();
    if (NoWorkerStart::held())
        throw utility::Exception<std::logic_error>("Cannot start " + std::to_string(numWorkers) +
                                                   " worker threads while the address space is limited for a file "
                                                   "read: start the workers before the read or after it");
    try {
        workers_.reserve(numWorkers);
        for (std::size_t i = 0; i < numWorkers; ++i) workers_.emplace_back(&ThreadPool::workerLoop_, this);
    } catch (...) {
        done_.exchange(true);
        wakeAll_();
        throw; // the joiner stops the workers started so far
    }
}

ThreadPool::~ThreadPool() {
    done_.exchange(true);
    wakeAll_();
    // The joiner, destroyed first, waits for the running tasks; queued ones are dropped.
}

void ThreadPool::joinAll() { joiner_.joinAll(); }

void ThreadPool::dispatch_(FunctionWrapper task) {
    // A worker of another pool must not keep the task for itself: it may be about
    // to wait for it (a loop inside a task of that other pool) and would never run it.
    if (workerOwner == this) {
        task();
    } else {
        // Counted before the push, so a worker that sees the count either finds
        // the task or retries until it is there.
        queued_.fetch_add(1);
        try {
            globalQueue_.push(std::move(task));
        } catch (...) {
            queued_.fetch_sub(1);
            throw;
        }
        // Taking the mutex orders this notification after a worker's check of
        // the count, so no wake-up is lost.
        { std::lock_guard<std::mutex> lock(wakeMutex_); }
        wake_.notify_one();
    }
}

void ThreadPool::wakeAll_() {
    { std::lock_guard<std::mutex> lock(wakeMutex_); }
    wake_.notify_all();
}

void ThreadPool::idle_() {
    // Spin for a short while (tasks of one loop follow each other closely),
    // then sleep until there is work or the pool stops.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < spinEnd) {
        if (queued_.load() > 0 || done_.load()) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait(lock, [this] { return queued_.load() > 0 || done_.load(); });
}

void ThreadPool::workerLoop_() {
    workerOwner = this;
    while (!done_.load()) runPendingTask_();
}

void ThreadPool::runPendingTask_() {
    if (auto holder = globalQueue_.tryPop()) {
        queued_.fetch_sub(1);
        FunctionWrapper task = std::move(*holder);
        holder.reset();
        task();
    } else {
        idle_();
    }
}

ThreadPool& ThreadPool::instance() {
    Instance& state = processInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    return currentPoolLocked(state);
}

namespace {

// Replacing the pool shuts it down, which would pull it from under a running
// loop, or make a worker join itself.
void requireReplaceableLocked(const Instance& state) {
    if (!state.pool) return;
    if (state.pool->activeLeases() != 0)
        throw utility::Exception<std::runtime_error>(
            "ThreadPool::replaceInstance: refused, a parallel loop is running on the pool");
    if (workerOwner == state.pool.get())
        throw utility::Exception<std::runtime_error>(
            "ThreadPool::replaceInstance: refused, called on a worker of the pool it would replace");
}

} // namespace

void ThreadPool::replaceInstance(std::unique_ptr<ThreadPool> pool) {
    Instance& state = processInstance();
    std::unique_ptr<ThreadPool> previous;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        requireReplaceableLocked(state);
        previous = std::exchange(state.pool, std::move(pool));
    }
    // Shut down outside the lock: tasks still running on the old pool may ask for the new one.
    previous.reset();
}

ThreadPool::Lease::Lease() {
    Instance& state = processInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    pool_ = &currentPoolLocked(state);
    pool_->leases_.fetch_add(1);
}

ThreadPool::Lease::~Lease() { pool_->leases_.fetch_sub(1); }

// ---------------------------------------------------------------------------

std::size_t numThreads() { return processInstance().numThreads.load(); }

void setNumThreads(std::size_t n) {
    if (n == 0) n = defaultNumThreads();
    Instance& state = processInstance();
    std::unique_ptr<ThreadPool> previous;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.pool && n != state.numThreads.load()) {
            requireReplaceableLocked(state); // before building, so a refused call starts no threads
            auto replacement = std::make_unique<ThreadPool>(n);
            previous = std::exchange(state.pool, std::move(replacement));
        }
        state.numThreads.store(n);
    }
    previous.reset();
}

void useDefaultNumThreads() {}

NoWorkerStart::NoWorkerStart() noexcept { workerStartBlocks.fetch_add(1); }

NoWorkerStart::~NoWorkerStart() { workerStartBlocks.fetch_sub(1); }

bool NoWorkerStart::held() noexcept { return workerStartBlocks.load() > 0; }

} // namespace kalvo::thread
