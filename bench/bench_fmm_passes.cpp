// One far-field sweep of point charges through the five passes (P2M with P2L,
// M2M, M2L, L2L, L2P with M2P), by degree and pool size, and the building of
// the point-charge tables.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bem/laplace_fund_sol.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/fmm_passes.hpp"
#include "fmm/octree.hpp"
#include "fmm/point_charge_tables.hpp"
#include "fmm/point_set.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/par_vec.hpp"

namespace {

namespace kf = kalvo::bem::fmm;
using Transfer = kf::FarfieldTransfer<kalvo::bem::LaplaceFundSol<3>>;

// A vector of three independent normal deviates has no preferred direction, so dividing it by its
// length spreads the points uniformly over the unit sphere. The result is flat, x y z per point,
// 3n numbers in all.
std::vector<double> spherePoints(std::size_t n) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> p;
    for (std::size_t i = 0; i < n; ++i) {
        double v[3] = {g(rng), g(rng), g(rng)};
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (double c : v) p.push_back(c / r);
    }
    return p;
}

// Points, octree and list-box map for one sweep. Members are initialised in the order of their
// declaration, so points must stay ahead of the tree that is built from it.
struct Problem {
    explicit Problem(std::size_t n)
        : points(spherePoints(n), kalvo::worldCommunicator),
          tree(points, kalvo::tree::Options{30, ~std::uint64_t{0}, true}) {
        // The lists must exist before mapListBoxes, which works on the finished tree.
        tree.createLists(0);
        kf::TreeContext::mapListBoxes(listBoxes, tree, points.keys, {});
    }
    kalvo::grid::PointSet points;
    kalvo::tree::Tree<kalvo::fmm::Box<3>> tree;
    kf::ListBoxMap listBoxes;
};

// Tables, transfer operators and storage are prepared before the loop, so the time covers the
// clearing of the expansions and the passes.
void BM_FarFieldSweep(benchmark::State& state) {
    const auto degree = static_cast<std::uint64_t>(state.range(0));
    kalvo::thread::setNumThreads(static_cast<std::size_t>(state.range(1)));
    Problem s(100000);
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, degree);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, degree, s.points.box.maxExtent());
    const std::size_t rows = kf::halfStorageSize(degree);
    kf::Expansions expansions(s.tree.boxes.size(), rows, 1);
    std::vector<double> q(s.points.keys.size(), 1.0), phi(q.size(), 0.0);
    // Both wrappers view q and phi as single columns without owning them, so the arrays must
    // neither move nor be resized while x and y are in use.
    kalvo::sparse::ParVec<double> x(kalvo::worldCommunicator, {q.data(), q.size(), q.size(), 1});
    kalvo::sparse::ParVec<double> y(kalvo::worldCommunicator, {phi.data(), phi.size(), phi.size(), 1});
    for (auto _ : state) {
        // Clears the coefficients of the previous iteration, so that each sweep starts from empty
        // expansions.
        expansions.zero();
        // The order is fixed by the data: charges become multipoles at the leaves, m2m carries
        // them up, m2l turns them into local expansions, l2l passes those down, and l2p evaluates
        // them at the points.
        kf::p2m(tables, s.tree, expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, x);
        transfer.m2mConversion(s.tree, expansions, 1);
        transfer.m2lConversion(s.tree, expansions, s.points.box, 1);
        transfer.l2lConversion(s.tree, expansions, 1);
        kf::l2p(tables, s.tree, expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, 1.0, y);
        benchmark::DoNotOptimize(phi.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(q.size()));
}
BENCHMARK(BM_FarFieldSweep)->Args({5, 1})->Args({5, 4})->Args({10, 4})->Unit(benchmark::kMillisecond);

// Times the table construction alone; the points and the tree are made once beforehand.
void BM_PointChargeTables(benchmark::State& state) {
    const auto degree = static_cast<std::uint64_t>(state.range(0));
    Problem s(100000);
    for (auto _ : state) {
        auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, degree);
        benchmark::DoNotOptimize(tables.maxColumns());
    }
}
BENCHMARK(BM_PointChargeTables)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
