// Reading a `.mesh` file of curved triangles (a sphere of 8 k^2 Tria6
// elements) from disk with the mesh reader, checks included.
#include <filesystem>
#include <fstream>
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

} // namespace
