#pragma once
#include "finite_elements/basis.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/topology.hpp"
#include "output/output_mesh.hpp"
#include "output/vtkhdf_layout.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvo::io::vtkhdf {

// Per data kind (0 point data, 1 cell data, 2 and 3 unused) the fields met so
// far, with their property bits; bit 1 means "written".
struct DataProperties {
    static constexpr int WRITTEN = 1;
    std::array<std::map<std::string, int>, 4> maps;

    // Registers the name if it is new; returns its entry.
    int& insert(int kind, const std::string& name);
    void markAsWritten(int kind, const std::string& name);
};

template <int P>
class Policy;

template <>
class Policy<0> {
public:
    virtual ~Policy() = default;

protected:
    DataProperties properties_;
};

namespace hdf5 {

// The HDF5 side of the writer: every operation opens the group "VTKHDF"
// through the layout and closes it again.
class WriterImpl {
public:
    explicit WriterImpl(BaseLayout* layout) : layout_(layout) {}

    // Coordinates as 32-bit floats, 3 per point.
    void writePoints(std::span<const float> coordinates);
    void writeCells(std::span<const std::int64_t> offsets, std::span<const std::uint8_t> types,
                    std::span<const std::int64_t> connectivity);
    // components 1 (scalars) or 3 (rows of x, y, z).
    void writePointArray(const std::string& name, std::span<const double> values, std::uint8_t flags, int kind);
    void writePointArray(const std::string& name, std::span<const float> values, std::uint8_t flags, int kind);
    void writeCellArray(const std::string& name, std::span<const double> values, std::size_t components,
                        std::uint8_t flags, int kind);
    void writeCellArray(const std::string& name, std::span<const float> values, std::size_t components,
                        std::uint8_t flags, int kind);
    void writePointIds(const std::string& name, std::span<const std::uint8_t> values);
    void writePointIds(const std::string& name, std::span<const std::int64_t> values);
    void writeCellIds(const std::string& name, std::span<const std::uint8_t> values);
    void writeCellIds(const std::string& name, std::span<const std::int64_t> values);
    // A variable-length string of at most 128 characters under "FieldData";
    // leaves the file open.
    void addFieldData(std::string_view name, std::string_view value);

private:
    enum Which { POINTS, CELLS };
    const sparse::Partition& fetchPartition_(Which which) const;
    template <class T>
    void writeArray_(const char* groupName, Which which, const std::string& name, std::span<const T> values,
                     std::size_t components, std::uint8_t flags, int kind);
    template <class T>
    void writeIds_(const char* groupName, Which which, const std::string& name, std::span<const T> values);

    BaseLayout* layout_;
    std::string group_ = "VTKHDF";
    sparse::Partition points_;
    sparse::Partition connectivity_;
    sparse::Partition cells_;
    sparse::Partition offsets_;
};

} // namespace hdf5

template <class Traits, int P>
class Writer;

// Writes a surface grid and its result fields into the result file (HDF5,
// VTKHDF layout 2.4). The constructor creates the file under its temporary
// name and writes the grid; finish(), called once everything is written,
// moves the file to path(). A writer destroyed without finish() (a failed
// run) removes its temporary file and leaves any file at path() untouched.
//
// Fields are grid functions: a point field is interpolated into the scalar
// output space of order 2 (its values at the points of mesh()), a cell field
// is evaluated at every element's reference centroid. Fields already sampled
// that way are taken as arrays too: one value per output point (owned points,
// then ghosts), one value or one triple per element.
template <>
class Writer<grid::GridTraits<2, 3>, 0> : public Policy<0> {
public:
    // path is the output base path without extension.
    Writer(std::string path, const grid::SurfaceGrid& grid, Communicator comm, std::uint8_t flags = 0);
    ~Writer() override;

    // Absent kind: 1 "Scalars" (2 "Vectors" for triples); absent flags: the
    // writer's default flags.
    template <OutputField F>
    void writePointData(const F& field, std::string name, std::optional<int> kind = {},
                        std::optional<std::uint8_t> flags = {}) {
        writePointData(std::span<const double>(samplePoints(*spaces_, grid_, field)), std::move(name), kind, flags);
    }
    template <OutputField F>
    void writeCellData(const F& field, std::string name, std::optional<int> kind = {},
                       std::optional<std::uint8_t> flags = {}) {
        constexpr std::size_t components = F::components;
        writeField_(1, name, sampleCells(*spaces_, grid_, field), components, kind.value_or(components == 1 ? 1 : 2),
                    flags.value_or(flags_));
    }

    void writePointData(std::span<const double> values, std::string name, std::optional<int> kind = {},
                        std::optional<std::uint8_t> flags = {});
    void writeCellData(std::span<const double> values, std::string name, std::optional<int> kind = {},
                       std::optional<std::uint8_t> flags = {});
    void writeCellData(std::span<const std::array<double, 3>> values, std::string name, std::optional<int> kind = {},
                       std::optional<std::uint8_t> flags = {});
    void addFieldData(std::string_view name, std::string_view value);

    // Closes the file, checking that HDF5 wrote everything, and moves it to path().
    void finish();

    // The final path of the result file.
    std::filesystem::path path() const { return layout_->paths().finalPath(); }
    const OutputMesh& mesh() const { return *mesh_; }
    const fe::OutputSpaces& spaces() const { return *spaces_; }
    const grid::SurfaceGrid& grid() const { return grid_; }
    hdf5::BaseLayout& layout() { return *layout_; }

private:
    // The flag belongs to the writer's documented interface and has no effect.
    void updateGrid_(const grid::SurfaceGrid& grid, bool unused);
    void writeField_(int dataKind, const std::string& name, std::span<const double> values, std::size_t components,
                     int kind, std::uint8_t flags);

    std::unique_ptr<hdf5::BaseLayout> layoutOwner_;
    hdf5::BaseLayout* layout_;
    hdf5::WriterImpl impl_;
    const grid::SurfaceGrid& grid_;
    std::uint64_t order_ = outputOrder;
    std::unique_ptr<fe::OutputSpaces> spaces_;
    std::unique_ptr<OutputMesh> mesh_;
    std::uint8_t flags_ = 0;
    std::vector<std::uint8_t> pointGhosts_;
    std::vector<std::uint8_t> cellGhosts_;
    std::vector<std::int64_t> pointIds_;
    std::vector<std::int64_t> cellIds_;
};

using SurfaceWriter = Writer<grid::GridTraits<2, 3>, 0>;

// The space of the charge density.
using ChargeSpace = fe::FESpace<fe::Basis<2, 3, 1>>;

// The DOF layout of one space as written under a custom group.
struct FEGroupLayout {
    std::string name;
    const ChargeSpace* space = nullptr;
    std::uint64_t numDofs = 0;
    std::uint64_t numConnectivity = 0;
    std::vector<std::int64_t> connectivity;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> globalIds;
    std::vector<std::uint8_t> ghosts;
};

// Local DOF numbers in order of first appearance, cells in grid order, each
// cell's DOFs in its own order; a DOF outside the space's owned range is a
// ghost. Elements visited out of index order fail with "Assumed a simpler
// element ordering.", cells that list another number of distinct DOFs than
// the space's local count with "The cells list N DOFs, the space has M".
FEGroupLayout makeFEGroupLayout(std::string name, const ChargeSpace& space, const topo::Grid<2>& topology);

} // namespace kalvo::io::vtkhdf

namespace selvane {

// Writes the charge density (its coefficients in the space, owned then
// ghosts) with the DOF layout of its space into the group "/ZQT" of the
// writer's file; values of another length than the space's local DOF count
// fail with "ParVec does not fit to the FE-space".
void writeFEGroup(kalvo::io::vtkhdf::SurfaceWriter& writer, const kalvo::io::vtkhdf::ChargeSpace& space,
                  const kalvo::sparse::ParVec<double>& values);

} // namespace selvane
