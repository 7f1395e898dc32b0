// Reading a `.mesh` file of curved triangles (a sphere of 8 k^2 Tria6
// elements) from disk with the mesh reader, checks included.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/platform.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/mesh_writer.hpp"
#include "mesh/sphere_mesh.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ReadMesh(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const fs::path path = fs::temp_directory_path() /
                          ("bench-mesh-reader-" + std::to_string(kalvo::platform::processId()) + "-" + std::to_string(k) + ".mesh");
    kalvo::grid::writeMesh(path, kalvo::grid::makeSphereMesh(k, 2));
    std::uint64_t elements = 0;
    for (auto _ : state) {
        std::ifstream in(path);
        kalvo::grid::GridData data;
        kalvo::grid::readMesh(data, in);
        elements = data.numElements;
        benchmark::DoNotOptimize(data.incidence.data());
    }
    fs::remove(path);
    state.counters["elements"] = static_cast<double>(elements);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements));
}
BENCHMARK(BM_ReadMesh)->Arg(90)->Arg(354)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The refusal of a sphere whose nodes, all but the first 200, are moved to
// one point: the coincident-node check sorts the nodes by point, so its cost
// does not depend on how many nodes share one.
void BM_RefuseNodesAtOnePoint(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const fs::path path = fs::temp_directory_path() / ("bench-mesh-reader-" +
                                                       std::to_string(kalvo::platform::processId()) + "-one-point-" +
                                                       std::to_string(k) + ".mesh");
    kalvo::grid::GridData sphere = kalvo::grid::makeSphereMesh(k, 2);
    for (std::size_t i = 3 * 200; i < sphere.coordinates.size(); i += 3) {
        sphere.coordinates[i] = 0.25;
        sphere.coordinates[i + 1] = 0.5;
        sphere.coordinates[i + 2] = 0.75;
    }
    kalvo::grid::writeMesh(path, sphere);
    std::uint64_t refused = 0;
    for (auto _ : state) {
        std::ifstream in(path);
        kalvo::grid::GridData data;
        try {
            kalvo::grid::readMesh(data, in);
        } catch (const std::runtime_error&) {
            ++refused;
        }
    }
    fs::remove(path);
    if (refused != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("the mesh was read");
    state.counters["elements"] = static_cast<double>(sphere.numElements);
}
BENCHMARK(BM_RefuseNodesAtOnePoint)->Arg(112)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
