// Multilevel box preconditioner over random points: building the one-point-per-
// leaf octree, and one application.
#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "fmm/abpx.hpp"
#include "foundation/thread_pool.hpp"

namespace {

using kalvo::tree::Key;

// Fixed seed, so each run sees the same point set. The result is sorted and free of duplicates and
// may therefore hold fewer than n keys; callers size their vectors by keys.size().
std::vector<std::size_t> randomKeys(std::size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::size_t> keys(n);
    // A braced list is evaluated left to right, so the three draws fill the coordinates in a fixed
    // order.
    for (auto& k : keys) k = Key::encode({u(rng), u(rng), u(rng)}, 21).id();
    std::sort(keys.begin(), keys.end());
    // std::unique drops neighbouring equals, which is why the sort comes first; one key per leaf
    // needs distinct keys.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void BM_ABPXBuild(benchmark::State& state) {
    kalvo::thread::setNumThreads(4);
    const std::vector<std::size_t> keys = randomKeys(static_cast<std::size_t>(state.range(0)));
    const std::vector<double> weights(keys.size(), 1.0);
    for (auto _ : state) {
        // Constructed and destroyed inside the loop, so the time covers both.
        kalvo::linalg::ABPX p(keys, weights, 1.0);
        benchmark::DoNotOptimize(p.tree.boxes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
}
BENCHMARK(BM_ABPXBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ABPXPrecondition(benchmark::State& state) {
    kalvo::thread::setNumThreads(4);
    const std::vector<std::size_t> keys = randomKeys(static_cast<std::size_t>(state.range(0)));
    const std::vector<double> weights(keys.size(), 1.0);
    // Built once outside the loop, so the timing holds the application alone.
    kalvo::linalg::ABPX p(keys, weights, 1.0);
    std::vector<double> in(keys.size(), 1.0), out(keys.size());
    for (auto _ : state) {
        p.precondition(kalvo::linalg::vectorView(in), kalvo::linalg::vectorView(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
}
BENCHMARK(BM_ABPXPrecondition)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
