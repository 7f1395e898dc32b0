#include "foundation/thread_pool.hpp"

#include <deque>

namespace kalvo::thread {

namespace {

// Both stay empty on threads that are no workers.
thread_local ThreadPool* workerOwner = nullptr;
thread_local std::unique_ptr<std::deque<FunctionWrapper>> localQueue;

std::unique_ptr<ThreadPool> poolInstance;

std::size_t defaultNumThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Built on first use so that other static initialisers may already ask for it.
std::size_t& storedNumThreads() {
    static std::size_t n = defaultNumThreads();
    return n;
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
    try {
        workers_.reserve(numWorkers);
        for (std::size_t i = 0; i < numWorkers; ++i) workers_.emplace_back(&ThreadPool::workerLoop_, this);
    } catch (...) {
        done_.exchange(true);
        throw; // the joiner stops the workers started so far
    }
}

ThreadPool::~ThreadPool() {
    done_.exchange(true);
    // The joiner, destroyed first, waits for the running tasks; queued ones are dropped.
}

void ThreadPool::joinAll() { joiner_.joinAll(); }

void ThreadPool::dispatch_(FunctionWrapper task) {
    if (workerOwner == this) {
        task();
    } else if (localQueue) {
        localQueue->push_back(std::move(task));
    } else {
        globalQueue_.push(std::move(task));
    }
}

void ThreadPool::workerLoop_() {
    localQueue = std::make_unique<std::deque<FunctionWrapper>>();
    workerOwner = this;
    while (!done_.load()) runPendingTask_();
}

void ThreadPool::runPendingTask_() {
    if (localQueue && !localQueue->empty()) {
        FunctionWrapper task = std::move(localQueue->front());
        localQueue->pop_front();
        task();
    } else if (auto holder = globalQueue_.tryPop()) {
        FunctionWrapper task = std::move(*holder);
        holder.reset();
        task();
    } else {
        std::this_thread::yield();
    }
}

ThreadPool& ThreadPool::instance() {
    if (!poolInstance) poolInstance = std::make_unique<ThreadPool>(storedNumThreads());
    return *poolInstance;
}

void ThreadPool::replaceInstance(std::unique_ptr<ThreadPool> pool) {
    std::unique_ptr<ThreadPool> previous = std::exchange(poolInstance, std::move(pool));
    previous.reset();
}

// ---------------------------------------------------------------------------

std::size_t numThreads() { return storedNumThreads(); }

void setNumThreads(std::size_t n) {
    if (n == 0) n = defaultNumThreads();
    if (poolInstance && n != storedNumThreads()) ThreadPool::replaceInstance(std::make_unique<ThreadPool>(n));
    storedNumThreads() = n;
}

void useDefaultNumThreads() {}

} // namespace kalvo::thread
