// Octree construction over random level-21 keys: refinement of coarse blocks
// on the pool, the radix sort of the keys, and the interaction lists.
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/thread_pool.hpp"
#include "fmm/box.hpp"
#include "fmm/interaction_lists.hpp"
#include "fmm/octree.hpp"
#include "fmm/tree_partition.hpp"

namespace {

using kalvo::tree::Key;

// Sorted keys from a fixed seed. Duplicates are kept, so the result has exactly n keys, and the
// benchmarks may count items by their size argument.
std::vector<Key> randomKeys(std::size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Key> keys(n);
    for (auto& k : keys) k = Key::encode({u(rng), u(rng), u(rng)}, 21);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Keys and coarse blocks are prepared once; the loop refines the blocks into a full tree and
// destroys it again, both within the measured time.
void BM_TreeFromBlocks(benchmark::State& state) {
    const std::vector<Key> keys = randomKeys(static_cast<std::size_t>(state.range(0)));
    kalvo::thread::setNumThreads(static_cast<std::size_t>(state.range(1)));
    const std::vector<Key> blocks = kalvo::tree::makeCoarseBlocks({Key(64), Key(127)}, {true});
    const kalvo::tree::Options options{100, ~std::uint64_t{0}, true};
    for (auto _ : state) {
        kalvo::tree::Tree<kalvo::fmm::Box<3>> tree(blocks, keys, options);
        benchmark::DoNotOptimize(tree.boxes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TreeFromBlocks)->Args({100000, 1})->Args({100000, 4})->Args({1000000, 1})->Args({1000000, 4})
    ->Unit(benchmark::kMillisecond);

void BM_SortPermutation(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<Key> shuffled = randomKeys(n);
    // A fixed seed again, so the sort meets the same disorder on each run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(1));
    for (auto _ : state) {
        // A fresh copy gives each iteration the same unsorted input, whatever the sort does to the
        // keys. The copying is part of the measured time.
        std::vector<Key> keys = shuffled;
        benchmark::DoNotOptimize(kalvo::tree::sortPermutation(kalvo::tree::RadixSorter(n, 4, 16, 16), keys));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortPermutation)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The second argument is the leaf size: a smaller one splits the same points into more boxes and
// so gives more lists to build. The tree is made once, and each iteration creates the lists on it
// anew.
void BM_InteractionLists(benchmark::State& state) {
    const std::vector<Key> keys = randomKeys(static_cast<std::size_t>(state.range(0)));
    kalvo::thread::setNumThreads(4);
    const kalvo::tree::Options options{static_cast<std::size_t>(state.range(1)), ~std::uint64_t{0}, true};
    kalvo::tree::Tree<kalvo::fmm::Box<3>> tree(kalvo::tree::makeCoarseBlocks({}, {true}), keys, options);
    for (auto _ : state) {
        tree.createInteractionLists();
        benchmark::DoNotOptimize(tree.boxes.front().U.get());
    }
    state.counters["boxes"] = static_cast<double>(tree.boxes.size());
    // Counts boxes rather than points, since the lists belong to boxes; this makes the rates of
    // the two leaf sizes comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.boxes.size()));
}
BENCHMARK(BM_InteractionLists)->Args({100000, 20})->Args({100000, 100})->Unit(benchmark::kMillisecond);

} // namespace
