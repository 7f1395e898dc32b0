#pragma once
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "output/output_mesh.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace kalvo::io::vtk {

template <class Traits>
class Writer;

namespace detail_ {
// Integers left-aligned in 8 columns; a number that fills its field gets a
// blank after it so that it never runs into the next one.
std::string field8(std::uint64_t value);
// A real in scientific notation with 17 decimals and two blanks after it.
std::string real(double value);
} // namespace detail_

// Writes a surface grid as second-order Lagrange cells and fields on it into
// one ASCII legacy VTK file (version 5.1). The file is written under a
// temporary name beside the target and gets its name "<base>.vtk" only from
// close(); a writer destroyed without close() removes what it wrote.
//
// Fields come already sampled: point fields as one value per output point
// (owned points, then ghosts), cell fields as one value or one triple per
// element at its reference centroid.
template <>
class Writer<grid::GridTraits<2, 3>> {
public:
    // Builds the output points, opens the temporary file ("Cannot open file
    // '<path>'") and writes the header and the grid.
    Writer(std::string baseName, const grid::SurfaceGrid& grid, Communicator comm);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void writePointData(std::span<const double> values, std::string name);
    void writeCellData(std::span<const double> values, std::string name);
    void writeCellData(std::span<const std::array<double, 3>> values, std::string name);

    // Checks that everything reached the file and moves it to its final name.
    void close();

    const std::filesystem::path& path() const { return path_; }
    const OutputMesh& mesh() const { return mesh_; }

private:
    void writeMesh_();
    void writeArray_(const std::string& name, std::span<const double> values, std::size_t components);

    const grid::SurfaceGrid& grid_;
    std::uint64_t order_ = 2;
    OutputMesh mesh_;
    std::filesystem::path path_;
    std::filesystem::path temporaryPath_;
    std::ofstream file_;
    bool pointDataStarted_ = false;
    bool cellDataStarted_ = false;
    bool closed_ = false;
};

} // namespace kalvo::io::vtk
