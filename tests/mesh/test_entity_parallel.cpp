/*
 * Runs the parallel loops over the elements of a ten-triangle grid, first element by element and
 * then chunk by chunk. Both loops write into a vector indexed by element, so each iteration
 * touches only its own slots and needs no lock. The thread count is set first because the expected
 * chunk sizes depend on it.
 */
#include "mesh/topology.hpp"

#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kalvo::topo;

// Element ranges are what the parallel loops split into chunks and walk.
TEST(EntityIteration, ParallelLoopsOverElementsAndChunks) {
    kalvo::thread::setNumThreads(4);
    std::vector<std::size_t> corners, offsets{0}, tags;
    for (std::size_t i = 0; i < 10; ++i) {
        corners.insert(corners.end(), {i, i + 1, i + 100});
        offsets.push_back(corners.size());
        tags.push_back(i % 3);
    }
    const Grid<2> grid(10, corners, offsets, tags);

    std::vector<std::size_t> seen(grid.numElements(), 0);
    const auto elements = grid.elements();
    kalvo::thread::parallelFor(elements.begin(), elements.end(),
                               [&](const Entity<2>& e) { seen[e.index()] = e.nodes[2]; });
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 100);

    // Ten elements on four threads give two each with two left over, which go to the first two
    // ranges: 3, 3, 2, 2.
    const auto ranges = kalvo::thread::makeRanges(elements.begin(), elements.end());
    ASSERT_EQ(ranges.size(), 4u);
    std::vector<std::size_t> firsts, lengths;
    for (const auto& r : ranges) {
        firsts.push_back(r.begin->index());
        lengths.push_back(static_cast<std::size_t>(r.end - r.begin));
    }
    EXPECT_EQ(firsts, (std::vector<std::size_t>{0, 3, 6, 8}));
    EXPECT_EQ(lengths, (std::vector<std::size_t>{3, 3, 2, 2}));

    // The start value 99 is no range index, so an element that was skipped would show.
    std::vector<std::size_t> chunkOf(grid.numElements(), 99);
    kalvo::thread::parallelFor(ranges.begin(), ranges.end(), [&](const auto& r) {
        for (auto it = r.begin; it != r.end; ++it) chunkOf[it->index()] = r.index;
    });
    EXPECT_EQ(chunkOf, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 2, 2, 3, 3}));
}
