#pragma once
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/partition.hpp"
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
#include <variant>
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
// Fields come already sampled: point fields as one value per output point of
// mesh() (owned points, then ghosts), cell fields as one value or one triple
// per element at its reference centroid.
template <>
class Writer<grid::GridTraits<2, 3>, 0> : public Policy<0> {
public:
    // path is the output base path without extension.
    Writer(std::string path, const grid::SurfaceGrid& grid, Communicator comm, std::uint8_t flags = 0);
    ~Writer() override;

    // Absent kind: 1 "Scalars" (2 "Vectors" for triples); absent flags: the
    // writer's default flags.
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
    const grid::SurfaceGrid& grid() const { return grid_; }
    hdf5::BaseLayout& layout() { return *layout_; }

private:
    void updateGrid_(const grid::SurfaceGrid& grid, bool unused);
    void writeField_(int dataKind, const std::string& name, std::span<const double> values, std::size_t components,
                     int kind, std::uint8_t flags);

    std::variant<std::unique_ptr<hdf5::BaseLayout>> layoutOwner_;
    hdf5::BaseLayout* layout_;
    hdf5::WriterImpl impl_;
    const grid::SurfaceGrid& grid_;
    std::uint64_t order_ = 2;
    std::unique_ptr<OutputMesh> mesh_;
    std::uint8_t flags_ = 0;
    std::vector<std::uint8_t> pointGhosts_;
    std::vector<std::uint8_t> cellGhosts_;
    std::vector<std::int64_t> pointIds_;
    std::vector<std::int64_t> cellIds_;
};

using SurfaceWriter = Writer<grid::GridTraits<2, 3>, 0>;

// What the finite-element group needs of a space: its polynomial order, its
// owned range of global DOF numbers, and per element in grid order its DOFs'
// global numbers in the element's DOF order.
struct FESpaceDofs {
    std::uint64_t order = 0;
    std::uint64_t firstOwned = 0; // owned global DOF numbers [firstOwned, endOwned)
    std::uint64_t endOwned = 0;
    std::uint64_t numLocalDofs = 0;         // owned plus ghost DOFs of this process
    std::vector<std::uint64_t> elementOffsets; // one per element plus one, leading 0
    std::vector<std::uint64_t> elementDofs;
};

// The DOF layout of one space as written under a custom group.
struct FEGroupLayout {
    std::string name;
    const FESpaceDofs* space = nullptr;
    std::uint64_t numDofs = 0;
    std::uint64_t numConnectivity = 0;
    std::vector<std::int64_t> connectivity;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> globalIds;
    std::vector<std::uint8_t> ghosts;
};

// Local DOF numbers in order of first appearance, cell by cell.
FEGroupLayout makeFEGroupLayout(std::string name, const FESpaceDofs& space);

// The element-wise order-0 space of a grid: one DOF per element.
FESpaceDofs elementwiseConstantDofs(const grid::SurfaceGrid& grid);

} // namespace kalvo::io::vtkhdf

namespace selvane {

// Writes the charge density (values: owned coefficients, then ghosts) with the
// DOF layout of its space into the group "/ZQT" of the writer's file.
void writeFEGroup(kalvo::io::vtkhdf::SurfaceWriter& writer, const kalvo::io::vtkhdf::FESpaceDofs& space,
                  std::span<const double> values);

} // namespace selvane
