#pragma once
#include <gtest/gtest.h>

#include <cstddef>

#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"

namespace kalvo::test {

// Runs f under an execution policy and restores the default.
template <class F>
void withPolicy(int policy, F&& f) {
    thread::executionPolicy = policy;
    try {
        f();
    } catch (...) {
        thread::executionPolicy = 2;
        throw;
    }
    thread::executionPolicy = 2;
}

// Sets the pool's worker count for the lifetime of the object and puts the
// previous count back when it ends, also when a failed ASSERT leaves the test.
class ScopedWorkerCount {
public:
    explicit ScopedWorkerCount(std::size_t workers) : previous_(thread::numThreads()) {
        thread::setNumThreads(workers);
    }
    ~ScopedWorkerCount() { thread::setNumThreads(previous_); }
    ScopedWorkerCount(const ScopedWorkerCount&) = delete;
    ScopedWorkerCount& operator=(const ScopedWorkerCount&) = delete;

private:
    std::size_t previous_;
};

// Tests on four pool workers under the pool policy, both set again afterwards.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { reset_(); }
    void TearDown() override { reset_(); }

private:
    static void reset_() {
        thread::setNumThreads(4);
        thread::executionPolicy = 2;
    }
};

} // namespace kalvo::test
