// Near-field generation of the single-layer operator on curved (Tria6) unit
// spheres of about 10k and 40k elements from the sphere generator, on 1, 4 and
// 16 pool workers. One generation per case (it takes seconds); compare the
// wall times of one size across worker counts for the speed-up.
#include <array>
#include <cstddef>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include "bem/laplace_fund_sol.hpp"
#include "bem/leaf_dof_record.hpp"
#include "bem/operator_traits.hpp"
#include "fmm/nearfield.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/communicator.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/block_sparse_matrix.hpp"
#include "mesh/sphere_mesh.hpp"

namespace {

namespace kf = kalvo::bem::fmm;
using SL = kalvo::bem::OperatorTraits<0, 3, 3>;

constexpr std::size_t leafSize = 50;
constexpr std::size_t densityOrder = 0;

// One tree context and record per sphere size, built once.
struct Setup {
    explicit Setup(std::size_t elements)
        : ctx(kalvo::grid::makeSphereMesh(kalvo::grid::sphereSubdivisionFor(elements), 2),
              kalvo::tree::Options{leafSize, ~std::size_t{0}, true}, 0, kalvo::worldCommunicator),
          record(densityOrder, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator) {}

    kf::TreeContext ctx;
    kf::L2LeafDofRecord record;
};

Setup& setupFor(std::size_t elements) {
    static std::map<std::size_t, std::unique_ptr<Setup>> setups;
    auto& s = setups[elements];
    if (!s) s = std::make_unique<Setup>(elements);
    return *s;
}

void BM_NearfieldGeneration(benchmark::State& state) {
    Setup& setup = setupFor(static_cast<std::size_t>(state.range(0)));
    kalvo::thread::setNumThreads(static_cast<std::size_t>(state.range(1)));
    kalvo::thread::executionPolicy = 2;
    const kalvo::bem::QuadratureSettings quadrature;
    const kalvo::bem::LaplaceFundSol<3> kernel;
    std::size_t entries = 0;
    for (auto _ : state) {
        std::array<std::unique_ptr<kalvo::sparse::cbr::ParMatrix<double>>, 1> matrices{
            std::make_unique<kalvo::sparse::cbr::ParMatrix<double>>(
                kalvo::worldCommunicator, setup.record.space().numDofs, setup.record.space().numDofs)};
        kf::NearfieldScatterPlans<1> plans;
        kf::generateNearField<SL>(setup.ctx, setup.record, setup.record, quadrature, kernel, matrices, {true},
                                  plans);
        entries = matrices[0]->values.values.size();
        benchmark::DoNotOptimize(matrices[0]->values.values.data());
    }
    state.counters["elements"] = static_cast<double>(setup.ctx.grid.topology->numElements());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["workers"] = static_cast<double>(state.range(1));
}
BENCHMARK(BM_NearfieldGeneration)
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Args({10000, 16})
    ->Args({40000, 1})
    ->Args({40000, 4})
    ->Args({40000, 16})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
