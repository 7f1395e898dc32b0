// The FMM single-layer operator on curved sphere meshes of about 10k, 40k and
// 160k elements: tree and list time, near-field generation time and size, time
// per apply by phase on 1, 4 and 16 workers (and whether 1 and 16 workers give
// bitwise the same product; on the smallest size also for an operator built on
// 1 worker), peak memory, and the error against the dense
// Galerkin matrix on a sphere small enough for one.
//
// A timed driver (its own main): one table per run, printed as it goes.
//   bench_fmm [--quick]    --quick: 10k and 40k only, the error on 2048 elements
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "fmm/boundary_operators.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/platform.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/sphere_mesh.hpp"

namespace {

namespace kf = kalvo::bem::fmm;
using Vec = std::vector<double>;
using Clock = std::chrono::steady_clock;

// Seconds elapsed since t; the steady clock does not jump when the system time is changed.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Counts the stored values and the row and column ids of the near-field matrix by size, not by
// capacity, and leaves out its other bookkeeping.
std::uint64_t nearFieldBytes(const kalvo::sparse::cbr::ParMatrix<double>& m) {
    return m.values.values.size() * sizeof(double) +
           (m.rowIds.values.size() + m.colIds.values.size()) * sizeof(std::size_t);
}

// The generator is seeded afresh on each call, so equal n gives the same vector. The error and
// equality comparisons rely on operators being fed identical input.
Vec randomVector(std::size_t n) {
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Vec v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// One product with x. The vector wrappers need writable storage, so x is copied and stays
// untouched for the next call. The output starts at zero, so nothing but this product can end up
// in it.
Vec applyV(kf::SingleLayerOperator& op, const Vec& x) {
    Vec xs = x, ys(op.rowSpace().numDofs, 0.0);
    kalvo::sparse::ParVec<double> xv(kalvo::worldCommunicator, kalvo::linalg::vectorView(xs));
    kalvo::sparse::ParVec<double> yv(kalvo::worldCommunicator, kalvo::linalg::vectorView(ys));
    kf::ApplyArgs a{0, &xv, &yv, 1.0};
    op.apply({&a});
    return ys;
}

// Euclidean norm of a - b over that of b, so b is the reference and must be nonzero and at least
// as long as a. For a = (3, 4) and b = (0, 5) this is sqrt((9 + 1) / 25), about 0.63.
double relativeError(const Vec& a, const Vec& b) {
    double d = 0, r = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        r += b[i] * b[i];
    }
    return std::sqrt(d / r);
}

// The fields are filled by position. The middle one gets the largest std::size_t value, the leaf
// size being the setting that varies between callers.
kalvo::tree::Options treeOptions(std::size_t leafSize) { return {leafSize, ~std::size_t{0}, true}; }

kf::Settings settingsOf(std::size_t degree) {
    kf::Settings s;
    s.degree = degree;
    return s;
}

constexpr std::size_t leafSize = 30;
constexpr std::size_t order = 0; // piecewise constant charge density


// Two trees over one mesh: fast uses the normal leaf size, dense allows as many elements per leaf
// as the mesh has, so its operator can stand in for the full matrix. Both use the same quadrature
// and density order, so their products can be compared entry by entry.
void errorTable(int k) {
    const kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(k, 2);
    kalvo::thread::setNumThreads(16);
    const kf::TreeContext fast(mesh, treeOptions(leafSize), 0, kalvo::worldCommunicator);
    const kf::TreeContext dense(mesh, treeOptions(mesh.numElements), 0, kalvo::worldCommunicator);
    const kalvo::bem::QuadratureSettings quadrature;
    kf::SingleLayerOperator reference(dense, order, order, settingsOf(3), quadrature, kalvo::worldCommunicator);
    auto t = Clock::now();
    reference.generateNearField();
    const double denseTime = since(t);
    // The same x and reference product y serve each degree below, so the rows of the table differ
    // by the degree alone.
    const Vec x = randomVector(reference.columnSpace().numDofs);
    const Vec y = applyV(reference, x);
    std::printf("\nError against the dense matrix: sphere of %llu elements, %zu levels (dense near field %.1f s)\n",
                static_cast<unsigned long long>(mesh.numElements), fast.tree.numLevels, denseTime);
    std::printf("| degree | relative error, random x | relative error, x = 1 |\n|---|---|---|\n");
    for (const std::size_t p : {3, 5, 8}) {
        kf::SingleLayerOperator op(fast, order, order, settingsOf(p), quadrature, kalvo::worldCommunicator);
        op.generateNearField();
        const Vec ones(x.size(), 1.0);
        std::printf("| %zu | %.2e | %.2e |\n", p, relativeError(applyV(op, x), y),
                    relativeError(applyV(op, ones), applyV(reference, ones)));
        std::fflush(stdout);
    }
}

// One table line: times in seconds, sizes in MiB. The entries 0, 1 and 2 of apply belong to 1, 4
// and 16 workers.
struct Row {
    std::uint64_t elements;
    std::size_t degree;
    double tree, tables, nearTime, nearMiB, peakMiB;
    std::array<double, 3> apply;
    kf::SingleLayerOperator::PhaseTimes phases1, phases16;
    bool bitwise;
};

// Measures one mesh size at each requested degree. Mesh and tree context are built once and
// shared, so the tree time is the same figure in each row of this size.
void sizeRows(std::uint64_t target, const std::vector<std::size_t>& degrees, std::vector<Row>& rows) {
    const kalvo::grid::GridData mesh = kalvo::grid::makeSphereMesh(kalvo::grid::sphereSubdivisionFor(target), 2);
    kalvo::thread::setNumThreads(16);
    auto t = Clock::now();
    const kf::TreeContext ctx(mesh, treeOptions(leafSize), 0, kalvo::worldCommunicator);
    const double treeTime = since(t);
    const kalvo::bem::QuadratureSettings quadrature;
    for (const std::size_t p : degrees) {
        // Needed on each pass: the one-worker check further down leaves the pool at 1, and without
        // the reset the next degree would be built and timed on that.
        kalvo::thread::setNumThreads(16);
        Row row{};
        row.elements = mesh.numElements;
        row.degree = p;
        row.tree = treeTime;
        t = Clock::now();
        kf::SingleLayerOperator op(ctx, order, order, settingsOf(p), quadrature, kalvo::worldCommunicator);
        row.tables = since(t);
        t = Clock::now();
        op.generateNearField(); // on 16 workers
        row.nearTime = since(t);
        row.nearMiB = mib(nearFieldBytes(op.nearField()));
        const Vec x = randomVector(op.columnSpace().numDofs);
        std::vector<Vec> results;
        const std::size_t threads[3] = {1, 4, 16};
        for (std::size_t i = 0; i < 3; ++i) {
            kalvo::thread::setNumThreads(threads[i]);
            results.push_back(applyV(op, x)); // warm-up, and the product compared below
            // One timed apply above 100000 elements, where each takes long; otherwise the mean of
            // three.
            const int repeats = mesh.numElements > 100000 ? 1 : 3;
            t = Clock::now();
            for (int r = 0; r < repeats; ++r) applyV(op, x);
            row.apply[i] = since(t) / repeats;
            // lastPhaseTimes describes the latest apply alone, so it is read before the pool size
            // changes and the next apply replaces it. The phases are thus those of one apply,
            // while apply[i] is a mean.
            if (i == 0) row.phases1 = op.lastPhaseTimes();
            if (i == 2) row.phases16 = op.lastPhaseTimes();
        }
        // Compares the warm-up products on 1 and 16 workers; the one on 4 workers is timed but not
        // compared.
        row.bitwise = results[0] == results[2];
        // Kept to the smallest mesh and one degree, because it generates a whole near field on a
        // single worker. It tests that the construction, too, gives the same numbers for either
        // pool size.
        if (mesh.numElements < 20000 && p == 5) {
            // The whole operator again, near field included, on 1 worker.
            kalvo::thread::setNumThreads(1);
            kf::SingleLayerOperator serial(ctx, order, order, settingsOf(p), quadrature, kalvo::worldCommunicator);
            t = Clock::now();
            serial.generateNearField();
            const double serialNear = since(t);
            const bool same = applyV(serial, x) == results[2];
            row.bitwise = row.bitwise && same;
            std::printf("(%llu elements, p = %zu: near field on 1 worker %.1f s, product of the operator built on 1 worker "
                        "%s bitwise that of the one built on 16)\n",
                        static_cast<unsigned long long>(mesh.numElements), p, serialNear, same ? "equals" : "DIFFERS FROM");
        }
        // The peak belongs to the whole process and cannot fall, so a row also carries the memory
        // of earlier rows.
        row.peakMiB = mib(kalvo::platform::peakResidentMemory());
        rows.push_back(row);
        const auto& a = row.phases1;
        const auto& b = row.phases16;
        std::printf("| %llu | %zu | %.2f | %.2f | %.1f | %.0f | %.3f | %.3f | %.3f | %.3f/%.3f/%.3f/%.3f/%.3f/%.3f | "
                    "%.3f/%.3f/%.3f/%.3f/%.3f/%.3f | %s | %.0f |\n",
                    static_cast<unsigned long long>(row.elements), p, row.tree, row.tables, row.nearTime, row.nearMiB,
                    row.apply[0], row.apply[1], row.apply[2], a.nearField, a.p2m, a.m2m, a.m2l, a.l2l, a.l2p,
                    b.nearField, b.p2m, b.m2m, b.m2l, b.l2l, b.l2p, row.bitwise ? "yes" : "NO", row.peakMiB);
        std::fflush(stdout);
    }
}

} // namespace

// The option is recognised as the first argument alone; other arguments are ignored.
int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::printf("FMM single-layer operator, L2 order %zu, curved (order 2) unit spheres, leaf size %zu, %u hardware "
                "threads\n",
                order, leafSize, std::thread::hardware_concurrency());
    std::printf("Times in seconds; tree = context (tree and lists) on 16 workers; tables = operator construction; "
                "near = generateNearField on 16 workers; apply on 1/4/16 workers; phases near/P2M/M2M/M2L/L2L/L2P of "
                "one apply on 1 and on 16 workers; peak = peak resident memory so far.\n\n");
    std::printf("| elements | p | tree | tables | near | near MiB | apply 1 | apply 4 | apply 16 | phases, 1 worker | "
                "phases, 16 workers | 1 = 16 bitwise | peak MiB |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<Row> rows;
    sizeRows(10000, {3, 5, 8}, rows);
    sizeRows(40000, {3, 5, 8}, rows);
    if (!quick) sizeRows(160000, {3, 5, 8}, rows);
    // Growth of the time per apply (16 workers) per 4 times the elements, at equal degree.
    std::printf("\nTime per apply (16 workers) per 4x elements:");
    // Pairs rows of equal degree whose sizes are about a factor of 4 apart. The meshes meet their
    // target sizes only roughly, hence the window from 3 to 5: for 9800 elements it accepts sizes
    // between 29400 and 49000, which leaves out the 160k mesh.
    for (const Row& a : rows)
        for (const Row& b : rows)
            if (b.degree == a.degree && b.elements > 3 * a.elements && b.elements < 5 * a.elements)
                std::printf(" p=%zu %llu->%llu: x%.2f;", a.degree, static_cast<unsigned long long>(a.elements),
                            static_cast<unsigned long long>(b.elements), b.apply[2] / a.apply[2]);
    std::printf("\n");
    // The smallest size (a dense matrix of 9800^2 entries, 730 MiB); --quick: 2048 elements.
    errorTable(quick ? 16 : kalvo::grid::sphereSubdivisionFor(10000));
    return 0;
}
