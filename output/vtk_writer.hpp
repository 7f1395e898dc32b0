#pragma once
#include "finite_elements/fe_space.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "output/interrupt_cleanup.hpp"
#include "output/output_mesh.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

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
// Fields are grid functions: a point field is interpolated into the scalar
// output space (its values at the points), a cell field is evaluated at every
// element's reference centroid. Fields already sampled that way are taken as
// arrays too: one value per output point (owned points, then ghosts), one
// value or one triple per element.
template <>
class Writer<grid::GridTraits<2, 3>> {
public:
    // Builds the output spaces of order 2 and their points, opens the
    // temporary file ("Cannot open file '<path>'") and writes the header and
    // the grid.
    Writer(std::string baseName, const grid::SurfaceGrid& grid, Communicator comm);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    template <OutputField F>
    void writePointData(const F& field, std::string name) {
        writePointData(std::span<const double>(samplePoints(*spaces_, grid_, field)), std::move(name));
    }
    template <OutputField F>
    void writeCellData(const F& field, std::string name) {
        writeCellArray_(sampleCells(*spaces_, grid_, field), std::move(name), F::components);
    }

    void writePointData(std::span<const double> values, std::string name);
    void writeCellData(std::span<const double> values, std::string name);
    void writeCellData(std::span<const std::array<double, 3>> values, std::string name);

    // Checks that everything reached the file and moves it to its final name.
    void close();

    const std::filesystem::path& path() const { return path_; }
    const OutputMesh& mesh() const { return mesh_; }
    const fe::OutputSpaces& spaces() const { return *spaces_; }

private:
    void writeMesh_();
    void writeCellArray_(std::span<const double> values, std::string name, std::size_t components);
    void writeArray_(const std::string& name, std::span<const double> values, std::size_t components);
    // Records the system's reason at the first write that fails, before later
    // calls can change errno; called after each line.
    void noteFailure_();

    const grid::SurfaceGrid& grid_;
    std::uint64_t order_ = 2;
    std::unique_ptr<fe::OutputSpaces> spaces_;
    OutputMesh mesh_;
    std::filesystem::path path_;
    std::filesystem::path temporaryPath_;
    std::ofstream file_;
    bool pointDataStarted_ = false;
    bool cellDataStarted_ = false;
    bool closed_ = false;
    int failure_ = 0; // errno of the first failed write, 0 while none failed
    // An interrupt removes the temporary file until close() or destruction.
    std::optional<TemporaryFileRegistration> interruptRemoval_;
};

} // namespace kalvo::io::vtk
