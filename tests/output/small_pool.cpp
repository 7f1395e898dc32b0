// The writers interpolate the geometry and the point fields on the process's
// worker pool; the output tests give it 4 workers.
#include "foundation/thread_pool.hpp"

#include <gtest/gtest.h>

namespace {

class SmallPool : public ::testing::Environment {
public:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};

[[maybe_unused]] ::testing::Environment* const smallPool = ::testing::AddGlobalTestEnvironment(new SmallPool);

} // namespace
