/*
 * Writes a second-order surface mesh, fields on it and a charge space into one HDF5 result file.
 * The writer's constructor creates the file and writes points, cells, ghost marks and ids; field
 * calls then pass through writeField_() to WriterImpl, which opens the groups and creates the
 * datasets. WriterImpl keeps the partitions of points and cells from the mesh step, and each later
 * array is checked and placed by them, so the mesh must come first. writeFEGroup() adds the charge
 * group beside the mesh group through the same layout, and finish() comes last.
 */
#include "output/vtkhdf_writer.hpp"

#include "foundation/exception.hpp"
#include "mesh/topology.hpp"
#include "output/h5.hpp"
#include "output/vtk_cell_tables.hpp"
#include "output/vtkhdf_names.hpp"

#include <algorithm>
#include <stdexcept>

namespace kalvo::io::vtkhdf {

namespace {

using Error = utility::Exception<std::runtime_error>;

// Counted in characters without the terminator; a value of exactly 128 still passes.
constexpr std::size_t maxFieldDataLength = 128;

// Anything but 1 gives rows of three, so components must be 1 or 3; slabOf() makes the same choice
// and the two have to agree.
h5::FileShape shapeOf(std::size_t rows, std::size_t components) {
    return components == 1 ? h5::rows(rows) : h5::rowsOf3(rows);
}

// The block of the whole dataset that this rank fills. With 4 and 3 points on two ranks, the
// second one writes count {3, 3} from start {4, 0} into a dataset of 7 rows. For scalars the rank
// is 1, and only the first entry of count and start describes the block.
h5::Slab slabOf(const sparse::Partition& partition, std::size_t components) {
    h5::Slab slab;
    slab.rank = components == 1 ? 1 : 2;
    slab.count = {partition.localSize(), components == 1 ? 1u : 3u};
    slab.start = {partition.localBegin(), 0};
    return slab;
}

// Opens the group, or creates it with default properties.
hid_t openOrCreateGroup(hid_t location, const char* name) {
    if (location > 0 && h5::linkExists(location, name)) return h5::gopen2(location, name);
    return h5::gcreate2(location, name, H5P_DEFAULT);
}

// Datasets are written once: a name that is already linked throws instead of being replaced, so
// this has to run before the dataset is created.
void refuseExisting(hid_t location, const char* name) {
    if (h5::linkExists(location, name)) throw Error("Cannot re-werite a dataset");
}

} // namespace

// An entry that already exists keeps its bits, because try_emplace does not touch it; the caller
// can therefore read from the result whether the name was written before. A new name starts at 0,
// and a kind outside maps throws from at().
int& DataProperties::insert(int kind, const std::string& name) {
    const auto [it, inserted] = maps.at(static_cast<std::size_t>(kind)).try_emplace(name, 0);
    if (it == maps[static_cast<std::size_t>(kind)].end()) throw Error("vtkhdf::DataProperties::insertion failed");
    (void)inserted;
    return it->second;
}

// The name must have gone through insert() first, since at() throws for an unknown one. Marking
// twice throws as well; other bits of the entry are kept.
void DataProperties::markAsWritten(int kind, const std::string& name) {
    int& bits = maps.at(static_cast<std::size_t>(kind)).at(name);
    if ((bits & WRITTEN) != 0) throw Error("vtkhdf::DataProperties::markAsWritten failed");
    bits |= WRITTEN;
}

namespace hdf5 {

// An empty offsets list is the sign that writePoints() or writeCells() has not yet set the
// partition. Arrays and ids go through here, so they fail with a clear message when written ahead
// of the mesh.
const sparse::Partition& WriterImpl::fetchPartition_(Which which) const {
    const sparse::Partition& partition = which == POINTS ? points_ : cells_;
    if (partition.offsets.empty()) throw Error("The grid has not been written yet");
    return partition;
}

// Coordinates are x, y, z in turn, so 12 values make 4 points. The partition is stored in points_
// before anything is written, because later point arrays take their size and position from it.
void WriterImpl::writePoints(std::span<const float> coordinates) {
    points_ = sparse::Partition(layout_->communicator(), coordinates.size() / 3);
    h5::Group group(layout_->openGroup(group_));
    h5::createCountDataset(group.get(), names::numberOfPoints, static_cast<std::int64_t>(points_.localSize()), 0);
    h5::createDataset(group.get(), names::points, coordinates.data(), shapeOf(points_.globalSize(), 3), slabOf(points_, 3),
                      0, 0);
    group.close("Cannot close group");
}

// The three arrays differ in length and so need a partition each. Offsets start with a 0 on each
// rank, one entry more than there are cells: two triangles give offsets {0, 6, 12}, 2 types and 12
// connectivity entries. Only cells_ serves later calls, as the partition of cell arrays and cell
// ids.
void WriterImpl::writeCells(std::span<const std::int64_t> offsets, std::span<const std::uint8_t> types,
                            std::span<const std::int64_t> connectivity) {
    const Communicator comm = layout_->communicator();
    offsets_ = sparse::Partition(comm, offsets.size());
    cells_ = sparse::Partition(comm, types.size());
    connectivity_ = sparse::Partition(comm, connectivity.size());
    h5::Group group(layout_->openGroup(group_));
    h5::createIntegerDataset(group.get(), names::offsets, offsets.data(), shapeOf(offsets_.globalSize(), 1),
                             slabOf(offsets_, 1), 0, 0, h5::smallChunkMaxBytes);
    h5::createByteDataset(group.get(), names::types, types.data(), shapeOf(cells_.globalSize(), 1), slabOf(cells_, 1), 0);
    h5::createIntegerDataset(group.get(), names::connectivity, connectivity.data(),
                             shapeOf(connectivity_.globalSize(), 1), slabOf(connectivity_, 1), 0, h5::chunkMinBytes,
                             h5::chunkMaxBytes);
    h5::createCountDataset(group.get(), names::numberOfConnectivityIds,
                           static_cast<std::int64_t>(connectivity_.localSize()), 0);
    h5::createCountDataset(group.get(), names::numberOfCells, static_cast<std::int64_t>(cells_.localSize()), 0);
    group.close("Cannot close group");
}

// Shared path of point and cell fields: open the data group, open or create its subgroup, check
// the size, create the dataset. Values are counted over all components, so a triple field on 5
// local cells needs 15. The size and name checks come before the dataset is created, so a refused
// field leaves no dataset behind.
template <class T>
void WriterImpl::writeArray_(const char* groupName, Which which, const std::string& name, std::span<const T> values,
                             std::size_t components, std::uint8_t flags, int kind) {
    h5::Group top(layout_->openGroup(group_));
    h5::Group group(openOrCreateGroup(top.get(), groupName));
    const sparse::Partition& partition = fetchPartition_(which);
    if (values.size() != components * partition.localSize())
        throw Error("Field '" + name + "' has " + std::to_string(values.size()) + " values, expected " +
                    std::to_string(components * partition.localSize()));
    refuseExisting(group.get(), name.c_str());
    h5::createDataset(group.get(), name.c_str(), values.data(), shapeOf(partition.globalSize(), components),
                      slabOf(partition, components), flags, kind);
    group.close("Cannot close group");
    top.close("Cannot close group");
}

// Like writeArray_(), but for one value per point or cell, without flags or kind. The element type
// selects the dataset: bytes for ghost marks, 64-bit integers for global numbers.
template <class T>
void WriterImpl::writeIds_(const char* groupName, Which which, const std::string& name, std::span<const T> values) {
    h5::Group top(layout_->openGroup(group_));
    h5::Group group(openOrCreateGroup(top.get(), groupName));
    const sparse::Partition& partition = fetchPartition_(which);
    if (values.size() != partition.localSize()) throw Error("Id array '" + name + "' has the wrong size");
    refuseExisting(group.get(), name.c_str());
    // The choice is made at compile time, so the call for the other element type is never
    // instantiated.
    if constexpr (std::is_same_v<T, std::uint8_t>)
        h5::createByteIdDataset(group.get(), name.c_str(), values.data(), shapeOf(partition.globalSize(), 1),
                                slabOf(partition, 1));
    else
        h5::createGlobalIdDataset(group.get(), name.c_str(), values.data(), shapeOf(partition.globalSize(), 1),
                                  slabOf(partition, 1));
    group.close("Cannot close group");
    top.close("Cannot close group");
}

// Point arrays have exactly one component; only the cell overloads take a component count.
void WriterImpl::writePointArray(const std::string& name, std::span<const double> values, std::uint8_t flags,
                                 int kind) {
    writeArray_(names::pointData, POINTS, name, values, 1, flags, kind);
}
void WriterImpl::writePointArray(const std::string& name, std::span<const float> values, std::uint8_t flags,
                                 int kind) {
    writeArray_(names::pointData, POINTS, name, values, 1, flags, kind);
}
void WriterImpl::writeCellArray(const std::string& name, std::span<const double> values, std::size_t components,
                                std::uint8_t flags, int kind) {
    writeArray_(names::cellData, CELLS, name, values, components, flags, kind);
}
void WriterImpl::writeCellArray(const std::string& name, std::span<const float> values, std::size_t components,
                                std::uint8_t flags, int kind) {
    writeArray_(names::cellData, CELLS, name, values, components, flags, kind);
}
void WriterImpl::writePointIds(const std::string& name, std::span<const std::uint8_t> values) {
    writeIds_(names::pointData, POINTS, name, values);
}
void WriterImpl::writePointIds(const std::string& name, std::span<const std::int64_t> values) {
    writeIds_(names::pointData, POINTS, name, values);
}
void WriterImpl::writeCellIds(const std::string& name, std::span<const std::uint8_t> values) {
    writeIds_(names::cellData, CELLS, name, values);
}
void WriterImpl::writeCellIds(const std::string& name, std::span<const std::int64_t> values) {
    writeIds_(names::cellData, CELLS, name, values);
}

// Stores one string under "FieldData" in the data group. The length is checked before the file is
// touched, and an existing name throws. The file is left open on return; a later closeFile() or
// finish() closes it.
void WriterImpl::addFieldData(std::string_view name, std::string_view value) {
    if (value.size() > maxFieldDataLength) throw Error("String value is too large");
    // The checked close brings out a failure of earlier writes before this one begins; openFile()
    // then yields a new handle.
    layout_->closeFile();
    layout_->openFile();
    h5::Group top(layout_->openGroup(group_));
    h5::Group group(openOrCreateGroup(top.get(), "FieldData"));
    const std::string key(name);
    if (h5::linkExists(group.get(), key.c_str())) throw Error("Field '" + key + "' already exists");
    h5::Type type(H5Tcopy(H5T_C_S1));
    if (type.get() < 0) h5::fail("Cannot create string type");
    // With a variable-length type HDF5 expects an array of char pointers rather than the
    // characters themselves, hence the one-element pointer array passed to H5Dwrite below.
    h5::check(H5Tset_size(type.get(), H5T_VARIABLE), "Cannot set string size");
    h5::check(H5Tset_strpad(type.get(), H5T_STR_NULLTERM), "Cannot set string padding");
    h5::check(H5Tset_cset(type.get(), H5T_CSET_ASCII), "Cannot set string character set");
    const hsize_t dims[1] = {1};
    h5::Dataspace space(H5Screate_simple(1, dims, nullptr));
    if (space.get() < 0) h5::fail("Cannot create dataspace");
    h5::Dataset dataset(h5::dcreate2(group.get(), key.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                     H5P_DEFAULT));
    // A string view need not end in a zero, but HDF5 reads a variable-length string up to its
    // terminator; the copy supplies it and must live until the write is done.
    const std::string text(value);
    const char* data[1] = {text.c_str()};
    h5::check(H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, data),
              "Cannot write dataset '" + key + "'");
    dataset.close("Cannot close dataset");
    group.close("Cannot close group");
    top.close("Cannot close group");
}

} // namespace hdf5

// On return the mesh is in the temporary file and the file is closed; field writes open it again
// through openGroup(). The grid is kept for later sampling and for writeFEGroup(), so it must
// outlive the writer.
Writer<grid::GridTraits<2, 3>, 0>::Writer(std::string path, const grid::SurfaceGrid& grid, Communicator comm,
                                          std::uint8_t flags)
    : layoutOwner_(std::make_unique<hdf5::SimpleLayout>(comm, std::filesystem::path(path))),
      layout_(layoutOwner_.get()), impl_(layout_), grid_(grid), flags_(flags) {
    layout_->openFile();
    updateGrid_(grid, false);
    layout_->closeFile();
}

Writer<grid::GridTraits<2, 3>, 0>::~Writer() = default;

// Builds the output mesh and writes it in a fixed order: points, cells, then ghost marks and ids.
// The order matters because the id arrays need the partitions that writePoints() and writeCells()
// set. Cells are renumbered on the way, from the element's own node order to VTK's and from global
// point numbers to local ones.
void Writer<grid::GridTraits<2, 3>, 0>::updateGrid_(const grid::SurfaceGrid& grid, bool) {
    spaces_ = makeOutputSpaces(grid, layout_->communicator());
    mesh_ = std::make_unique<OutputMesh>(makeOutputMesh(*spaces_, grid));
    const OutputMesh& mesh = *mesh_;

    // Coordinates in single precision, in one pass.
    std::vector<float> coordinates(mesh.coordinates.size());
    for (std::size_t i = 0; i < coordinates.size(); ++i) coordinates[i] = static_cast<float>(mesh.coordinates[i]);
    impl_.writePoints(coordinates);

    const std::size_t numCells = mesh.numCells();
    cellGhosts_.assign(numCells, 0);
    cellIds_.resize(numCells);
    for (std::size_t e = 0; e < numCells; ++e) {
        cellIds_[e] = static_cast<std::int64_t>(mesh.cellIds[e]);
        // This rank owns the half-open range from firstCell to endCell: with 10 and 20, cell 19 is
        // its own and cell 20 is a ghost.
        if (mesh.cellIds[e] < mesh.firstCell || mesh.cellIds[e] >= mesh.endCell) cellGhosts_[e] = 1;
    }

    // Offsets count from 0 on this rank, not across all ranks; connectivity likewise holds local
    // point numbers. A triangle followed by a quadrilateral gives {0, 6, 15}.
    std::vector<std::int64_t> offsets{0};
    std::vector<std::uint8_t> types(numCells);
    std::vector<std::int64_t> connectivity;
    connectivity.reserve(mesh.numConnectivity());
    pointGhosts_.assign(mesh.numPoints(), 0);
    // The global number of each local point, from the first cell that names it.
    std::vector<std::int64_t> globalOf(mesh.numPoints(), 0);
    // A separate flag is needed because 0 is also the value globalOf starts with, so it cannot
    // tell a point that was not named yet.
    std::vector<char> named(mesh.numPoints(), 0);
    for (std::size_t e = 0; e < numCells; ++e) {
        const std::uint64_t first = mesh.cellOffsets[e];
        const std::uint64_t count = mesh.cellOffsets[e + 1] - first;
        // The output cells are second-order Lagrange triangles and quadrilaterals.
        if (count != 6 && count != 9)
            throw Error("Output cell " + std::to_string(e) + " has " + std::to_string(count) +
                        " nodes; an output cell has 6 (triangle) or 9 (quadrilateral)");
        offsets.push_back(offsets.back() + static_cast<std::int64_t>(count));
        types[e] = vtk::cellType(mesh.cellShapes[e], count);
        // The loop runs over VTK positions, and l is the element's own node that belongs there.
        // Its global number comes from cellNodes and is then mapped to a local index, so
        // connectivity ends up in VTK order. Pushing the nodes in their stored order would bend or
        // twist the cells.
        for (const std::size_t l : vtk::nodeOrder(types[e], count)) {
            const std::uint64_t number = mesh.cellNodes[first + l];
            const std::size_t local = mesh.localPoint(number, "Failed to find remoteID");
            // Owned points come first in the local numbering, ghosts after them: with 100 owned
            // points, local index 99 is owned and 100 is a ghost.
            if (local >= mesh.numOwnedPoints()) pointGhosts_[local] = 1;
            if (!named[local]) {
                named[local] = 1;
                globalOf[local] = static_cast<std::int64_t>(number);
            }
            connectivity.push_back(static_cast<std::int64_t>(local));
        }
    }
    pointIds_ = std::move(globalOf);
    impl_.writeCells(offsets, types, connectivity);

    // The same point numbers are stored under two names, vtkGlobalIds and GlobalPointIds.
    impl_.writePointIds(std::string(names::ghostType), std::span<const std::uint8_t>(pointGhosts_));
    impl_.writePointIds(std::string(names::globalIds), std::span<const std::int64_t>(pointIds_));
    impl_.writePointIds("GlobalPointIds", std::span<const std::int64_t>(pointIds_));
    impl_.writeCellIds(std::string(names::ghostType), std::span<const std::uint8_t>(cellGhosts_));
    impl_.writeCellIds(std::string(names::globalIds), std::span<const std::int64_t>(cellIds_));
}

// Common end of the field calls; dataKind 0 means points, otherwise cells. The name is registered
// first, and one already marked as written is refused before any data moves. The file need not be
// open, since openGroup() opens it on the way.
void Writer<grid::GridTraits<2, 3>, 0>::writeField_(int dataKind, const std::string& name,
                                                    std::span<const double> values, std::size_t components, int kind,
                                                    std::uint8_t flags) {
    if ((properties_.insert(dataKind, name) & DataProperties::WRITTEN) != 0)
        throw Error("vtkhdf::Writer::this field is not writable");
    if ((flags & h5::SINGLE_PRECISION) != 0) {
        // The converted copy has to live until the write returns, because the span passed on only
        // refers to it.
        const std::vector<float> single(values.begin(), values.end());
        if (dataKind == 0) impl_.writePointArray(name, std::span<const float>(single), flags, kind);
        else impl_.writeCellArray(name, std::span<const float>(single), components, flags, kind);
    } else {
        if (dataKind == 0) impl_.writePointArray(name, values, flags, kind);
        else impl_.writeCellArray(name, values, components, flags, kind);
    }
    // Marked only after the write came back without throwing, so a failed field is not recorded as
    // written.
    properties_.markAsWritten(dataKind, name);
    // Closing after each field reports a failure such as a full disk at the field it belongs to.
    layout_->closeFile();
}

// An omitted kind becomes 1, and omitted flags fall back to those given to the constructor; flags
// passed here replace those and are not combined with them.
void Writer<grid::GridTraits<2, 3>, 0>::writePointData(std::span<const double> values, std::string name,
                                                       std::optional<int> kind, std::optional<std::uint8_t> flags) {
    writeField_(0, name, values, 1, kind.value_or(1), flags.value_or(flags_));
}

void Writer<grid::GridTraits<2, 3>, 0>::writeCellData(std::span<const double> values, std::string name,
                                                      std::optional<int> kind, std::optional<std::uint8_t> flags) {
    writeField_(1, name, values, 1, kind.value_or(1), flags.value_or(flags_));
}

// Views the triples as one flat run of doubles without copying: 2 triples become 6 values with 3
// components. An empty span has no front(), so it gets a null pointer with length 0. The kind
// defaults to 2 here, not 1 as for scalars.
void Writer<grid::GridTraits<2, 3>, 0>::writeCellData(std::span<const std::array<double, 3>> values,
                                                      std::string name, std::optional<int> kind,
                                                      std::optional<std::uint8_t> flags) {
    writeField_(1, name, {values.empty() ? nullptr : values.front().data(), 3 * values.size()}, 3, kind.value_or(2),
                flags.value_or(flags_));
}

void Writer<grid::GridTraits<2, 3>, 0>::addFieldData(std::string_view name, std::string_view value) {
    impl_.addFieldData(name, value);
}

// Call this last: the file leaves its temporary path here, and that is the path openFile() opens.
void Writer<grid::GridTraits<2, 3>, 0>::finish() { layout_->finish(); }

// Turns the DOF lists of the elements into offsets, connectivity and ids with a local numbering by
// first appearance. Elements with DOFs {7, 3} and {3, 9} give offsets {0, 2, 4}, connectivity {0,
// 1, 1, 2} and globalIds {7, 3, 9}. The layout keeps only a pointer to the space, which must
// outlive it.
FEGroupLayout makeFEGroupLayout(std::string name, const ChargeSpace& space, const topo::Grid<2>& topology) {
    FEGroupLayout layout;
    layout.name = std::move(name);
    layout.space = &space;
    layout.numDofs = space.numLocalDofs;
    layout.offsets.push_back(0);
    std::size_t k = 0;
    for (const topo::Entity<2>& element : topology.elements()) {
        // Offsets are stored by position in the loop, so an element's index must equal that
        // position; k moves on with each comparison.
        if (element.index() != k++) throw Error("Assumed a simpler element ordering.");
        layout.offsets.push_back(layout.offsets.back() +
                                 static_cast<std::int64_t>(space.elementDofs.dofs(element.index()).size()));
    }
    layout.numConnectivity = static_cast<std::uint64_t>(layout.offsets.back());

    const std::uint64_t firstOwned = space.partition.localBegin();
    const std::uint64_t endOwned = space.partition.localEnd();
    // Local numbers by DOF number (-1: not seen yet); an array, since the DOF
    // numbers of a space are dense.
    std::uint64_t highest = 0;
    for (const topo::Entity<2>& element : topology.elements())
        for (const std::uint64_t dof : space.elementDofs.dofs(element.index())) highest = std::max(highest, dof);
    // Indexed by DOF number, hence highest + 1 entries. Without connectivity, highest is still 0
    // and names no real DOF, so the array stays empty.
    std::vector<std::int64_t> localOf(layout.numConnectivity == 0 ? 0 : highest + 1, -1);
    std::vector<std::uint64_t> firstAppearance;
    for (const topo::Entity<2>& element : topology.elements())
        for (const std::uint64_t dof : space.elementDofs.dofs(element.index())) {
            // A DOF shared by several elements keeps the number from its first appearance.
            if (localOf[dof] >= 0) continue;
            localOf[dof] = static_cast<std::int64_t>(firstAppearance.size());
            firstAppearance.push_back(dof);
        }
    // Every local DOF must appear in some cell, or the ids and the values would not line up.
    if (firstAppearance.size() != layout.numDofs)
        throw Error("The cells list " + std::to_string(firstAppearance.size()) + " DOFs, the space has " +
                    std::to_string(layout.numDofs));
    layout.connectivity.reserve(layout.numConnectivity);
    for (const topo::Entity<2>& element : topology.elements())
        for (const std::uint64_t dof : space.elementDofs.dofs(element.index()))
            layout.connectivity.push_back(localOf[dof]);
    // Following firstAppearance puts each id and ghost mark at the index that connectivity uses
    // for that DOF.
    for (const std::uint64_t dof : firstAppearance) {
        layout.globalIds.push_back(static_cast<std::int64_t>(dof));
        // If this rank owns DOFs 0 to 7, endOwned is 8, and DOF 9 gets the mark 1.
        layout.ghosts.push_back(dof < firstOwned || dof >= endOwned ? 1 : 0);
    }
    return layout;
}

} // namespace kalvo::io::vtkhdf

namespace selvane {

// Writes the space and its charges under "/ZQT/L2", first the DOF structure and then, after
// reopening the group, the values. "/ZQT" is opened if it exists, but L2 is always created, so
// this is meant to run once per file. The writer's mesh group is not touched.
void writeFEGroup(kalvo::io::vtkhdf::SurfaceWriter& writer, const kalvo::io::vtkhdf::ChargeSpace& space,
                  const kalvo::sparse::ParVec<double>& values) {
    namespace h5 = kalvo::io::h5;
    namespace names = kalvo::io::vtkhdf::names;
    using Error = kalvo::utility::Exception<std::runtime_error>;
    auto& layout = writer.layout();
    // CustomGroup works on the layout's current handle and does not open the file, which is closed
    // after construction and after each field.
    layout.openFile();
    kalvo::io::vtkhdf::hdf5::CustomGroup group(layout);
    group.openOrCreate(names::zqtPath);

    const auto dofs = kalvo::io::vtkhdf::makeFEGroupLayout(std::string(names::l2), space, *writer.grid().topology);
    const kalvo::Communicator comm = layout.communicator();
    const auto slab = [](const kalvo::sparse::Partition& p) {
        return h5::Slab{1, {p.localSize(), 1}, {p.localBegin(), 0}};
    };
    const auto refuse = [](hid_t location, const char* name) {
        if (h5::linkExists(location, name)) throw Error("Cannot re-werite a dataset");
    };
    {
        h5::Group l2(h5::gcreate2(group.get(), dofs.name.c_str(), H5P_DEFAULT));
        refuse(l2.get(), names::numberOfDofIds);
        h5::createCountDataset(l2.get(), names::numberOfDofIds, static_cast<std::int64_t>(dofs.numDofs), 0);
        refuse(l2.get(), "NumberOfDofConnectivityIds");
        h5::createCountDataset(l2.get(), "NumberOfDofConnectivityIds", static_cast<std::int64_t>(dofs.numConnectivity),
                               0);
        const auto integers = [&](const char* name, const std::vector<std::int64_t>& v) {
            refuse(l2.get(), name);
            // Each array gets a partition of its own, as the lengths differ: offsets has one entry
            // more than there are elements, while globalIds has one per local DOF.
            const kalvo::sparse::Partition p(comm, v.size());
            h5::createIntegerDataset(l2.get(), name, v.data(), h5::rows(p.globalSize()), slab(p), 0,
                                     h5::chunkMinBytes, h5::chunkMaxBytes);
        };
        integers("Offsets", dofs.offsets);
        integers("DofConnectivity", dofs.connectivity);
        integers(names::globalDofIds, dofs.globalIds);
        refuse(l2.get(), names::ghostDofs);
        const kalvo::sparse::Partition ghostPartition(comm, dofs.ghosts.size());
        h5::createByteDataset(l2.get(), names::ghostDofs, dofs.ghosts.data(), h5::rows(ghostPartition.globalSize()),
                              slab(ghostPartition), 0);
        h5::writeStringAttribute(l2.get(), names::basisType, names::l2);
        h5::writeInt32Attribute(l2.get(), "DimFrom", 2);
        h5::writeInt64Attribute(l2.get(), names::feOrder, static_cast<std::int64_t>(space.order()));
        l2.close("Cannot close group");
    }
    {
        h5::Group l2(h5::gopen2(group.get(), dofs.name.c_str()));
        // Owned and ghost values together must cover the local DOFs: 8 owned and 2 ghosts fit a
        // space with numDofs 10.
        if (values.local.size + values.ghosts.size() != dofs.numDofs) throw Error("ParVec does not fit to the FE-space");
        const std::vector<double> charges = kalvo::io::ownedThenGhosts(values);
        refuse(l2.get(), names::charges);
        const kalvo::sparse::Partition p(comm, charges.size());
        h5::createDataset(l2.get(), names::charges, charges.data(), h5::rows(p.globalSize()), slab(p), 0);
        l2.close("Cannot close group");
    }
    h5::writeIntPairAttribute(group.get(), "Version", 1, 0);
    h5::writeStringAttribute(group.get(), "Solver", "SELVANE");
    // Only the group is closed here; the file stays open until the next closeFile() or finish().
    group.close();
}

} // namespace selvane
