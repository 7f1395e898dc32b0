// Time per apply of the FMM single-layer operator (degree 5, L2 order 0) on
// curved sphere meshes of about 4k, 16k and 64k elements, on 1 and 16 workers:
// the best and the median of several applies, the phases of the best one, and
// a hash of the product's bits (equal hashes: bitwise equal products).
//
// A timed driver (its own main): bench_fmm_apply [elements...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fmm/boundary_operators.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/sphere_mesh.hpp"

namespace {

namespace kf = kalvo::bem::fmm;
using Vec = std::vector<double>;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Copies x because the vector wrappers need writable storage, and starts the output at zero so
// that it holds this product alone.
Vec applyV(kf::SingleLayerOperator& op, const Vec& x) {
    Vec xs = x, ys(op.rowSpace().numDofs, 0.0);
    kalvo::sparse::ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
    kalvo::sparse::ParVec<double> yv(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
    kf::ApplyArgs a{0, &xv, &yv, 1.0};
    op.apply({&a});
    return ys;
}

// FNV-1a over the bytes of the vector.
std::uint64_t hashOf(const Vec& v) {
    std::uint64_t h = 1469598103934665603ull;
    for (const double d : v) {
        std::uint64_t bits;
        // Copies the bit pattern without converting the number, so even 0.0 and -0.0 hash
        // differently.
        std::memcpy(&bits, &d, sizeof bits);
        for (int k = 0; k < 8; ++k) {
            // Takes the bytes from the least significant up by shifting, which makes the result
            // independent of the machine's byte order. The unsigned product wraps modulo 2^64.
            h ^= (bits >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Builds mesh, tree and near field once on 16 workers, then times that one operator with both pool
// sizes. The rows therefore differ by the workers used in the apply, not by how the operator was
// built.
void run(std::uint64_t target) {
    constexpr std::size_t degree = 5, leafSize = 30, repeats = 7;
    const kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(kalvo::grid::sphereSubdivisionFor(target), 2);
    kalvo::thread::setNumThreads(16);
    const kf::TreeContext ctx(mesh, {leafSize, ~std::size_t{0}, true}, 0, kalvo::worldCommunicator);
    kf::Settings settings;
    settings.degree = degree;
    const kalvo::bem::QuadratureSettings quadrature;
    kf::SingleLayerOperator op(ctx, 0, 0, settings, quadrature, kalvo::worldCommunicator);
    op.generateNearField();
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Vec x(op.columnSpace().numDofs);
    for (double& v : x) v = d(gen);
    for (const std::size_t threads : {16, 1}) {
        kalvo::thread::setNumThreads(threads);
        // Also the product that is hashed, so the timed results can be dropped.
        const Vec y = applyV(op, x); // warm-up
        std::vector<double> times;
        kf::SingleLayerOperator::PhaseTimes best{};
        for (std::size_t r = 0; r < repeats; ++r) {
            const auto t = Clock::now();
            applyV(op, x);
            times.push_back(since(t));
            // The new time is already in the list, so the test holds exactly when it equals the
            // minimum so far. For times 5, 4, 6 the phases are taken at the first and second apply
            // and kept at the third. They must be read here, before the next apply replaces them.
            if (times.back() <= *std::min_element(times.begin(), times.end())) best = op.lastPhaseTimes();
        }
        // After sorting, the front is the best time and entry 7 / 2 = 3 the median of the seven.
        std::sort(times.begin(), times.end());
        std::printf("| %llu | %zu | %zu | %.4f | %.4f | %.4f/%.4f/%.4f/%.4f/%.4f/%.4f | %016llx |\n",
                    static_cast<unsigned long long>(mesh.numElements), ctx.tree.boxes.size(), threads, times.front(),
                    times[repeats / 2], best.nearField, best.p2m, best.m2m, best.m2l, best.l2l, best.l2p,
                    static_cast<unsigned long long>(hashOf(y)));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::printf("FMM single-layer apply, degree 5, L2 order 0, leaf size 30; seconds; phases near/P2M/M2M/M2L/L2L/L2P "
                "of the best apply\n\n| elements | boxes | workers | best | median | phases | product hash |\n"
                "|---|---|---|---|---|---|---|\n");
    std::vector<std::uint64_t> sizes;
    // Each argument is a target element count in decimal; with no arguments the three default
    // sizes run.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {4000, 16000, 64000};
    for (const std::uint64_t n : sizes) run(n);
    return 0;
}
