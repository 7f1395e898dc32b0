#include "post/vtkhdf_reader.hpp"

#include "foundation/exception.hpp"
#include "foundation/finite_values.hpp"
#include "foundation/text_scanner.hpp"
#include "foundation/file_identity.hpp"
#include "output/vtkhdf_names.hpp"
#include "output/h5_reading.hpp"
#include "output/vtkhdf_names.hpp"
#include "post/read_guard.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalvo::io::vtkhdf {

namespace {

using Error = utility::Exception<std::runtime_error>;
using selvane::post::inHdf5Calls;
using selvane::post::ReadGuard;

UnstructuredGridArrays readGridArrays(hid_t file, const std::string& fileName);

[[noreturn]] void refuse(const std::string& message) { throw Error(message); }

// The message, then a second line that says which file and which of its
// datasets or attributes is wrong, and how.
[[noreturn]] void refuse(const std::string& message, const std::string& detail) {
    throw Error(message + "\n(EE) " + detail);
}

// " in the result file '<file>'", empty when the file is not known.
std::string inResult(std::string_view file) {
    return file.empty() ? std::string() : fmt::format(" in the result file '{}'", file);
}

// Full names of the datasets, for the messages.
namespace names = io::vtkhdf::names;
constexpr const char* numberOfCellsPath = names::path<names::vtkhdf, names::numberOfCells>;
constexpr const char* numberOfConnectivityIdsPath = names::path<names::vtkhdf, names::numberOfConnectivityIds>;
constexpr const char* numberOfPointsPath = names::path<names::vtkhdf, names::numberOfPoints>;
constexpr const char* pointsPath = names::path<names::vtkhdf, names::points>;
constexpr const char* typesPath = names::path<names::vtkhdf, names::types>;
constexpr const char* connectivityPath = names::path<names::vtkhdf, names::connectivity>;
constexpr const char* offsetsPath = names::path<names::vtkhdf, names::offsets>;
constexpr const char* pointGhostsPath = names::path<names::vtkhdf, names::pointData, names::ghostType>;
constexpr const char* pointIdsPath = names::path<names::vtkhdf, names::pointData, names::globalIds>;
constexpr const char* cellGhostsPath = names::path<names::vtkhdf, names::cellData, names::ghostType>;
constexpr const char* cellIdsPath = names::path<names::vtkhdf, names::cellData, names::globalIds>;
constexpr const char* numberOfDofIdsPath = names::path<names::zqt, names::l2, names::numberOfDofIds>;
constexpr const char* dofIdsPath = names::path<names::zqt, names::l2, names::globalDofIds>;
constexpr const char* dofGhostsPath = names::path<names::zqt, names::l2, names::ghostDofs>;
constexpr const char* chargesPath = names::path<names::zqt, names::l2, names::charges>;

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

// Sum of per-piece counts; a negative count, or a sum beyond what an array of
// points (three doubles each) can hold, is refused.
std::uint64_t totalOf(const std::vector<std::int64_t>& counts, const char* path) {
    const std::uint64_t limit = std::vector<double>().max_size() / 3;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0)
            refuse(fmt::format("Dataset '{}' holds the negative count {} for piece {}", path, counts[i], i));
        if (static_cast<std::uint64_t>(counts[i]) > limit - total)
            refuse(fmt::format("Dataset '{}' holds counts beyond what can be held", path));
        total += static_cast<std::uint64_t>(counts[i]);
    }
    return total;
}

// A value that is NaN or infinite comes from a failed run or a damaged file,
// and would only spread through every evaluated point.
void refuseNonFinite(const std::vector<double>& values, const char* path) {
    utility::requireFinite(values, [&](double value, std::size_t i) {
        return fmt::format("Dataset '{}' holds the value {} at entry {}; a result file holds finite values only", path,
                           value, i);
    });
}

// Piece totals of the three count arrays.
struct Totals {
    std::uint64_t cells = 0;
    std::uint64_t connectivity = 0;
    std::uint64_t points = 0;
};

Totals totalsOf(const UnstructuredGridArrays& arrays, std::string_view file) {
    if (arrays.cellCounts.size() != arrays.connectivityCounts.size() ||
        arrays.cellCounts.size() != arrays.pointCounts.size())
        refuse("MPI sizes are not consistent",
               fmt::format("The count datasets{} hold one count per piece each, but '{}' holds {}, '{}' {} and '{}' "
                           "{}",
                           inResult(file), numberOfCellsPath, arrays.cellCounts.size(), numberOfConnectivityIdsPath,
                           arrays.connectivityCounts.size(), numberOfPointsPath, arrays.pointCounts.size()));
    return {totalOf(arrays.cellCounts, numberOfCellsPath),
            totalOf(arrays.connectivityCounts, numberOfConnectivityIdsPath),
            totalOf(arrays.pointCounts, numberOfPointsPath)};
}

// The count that a dataset must hold and what gives it.
h5::Expected expect(std::uint64_t count, std::string source) { return {count, std::move(source)}; }

void checkLength(std::size_t length, std::uint64_t expected, const char* path, const std::string& source) {
    if (length != expected)
        refuse(fmt::format("Dataset '{}' holds {} values, but {} gives {}", path, length, source, expected));
}

std::size_t countOwned(const std::vector<std::uint8_t>& ghostFlags) {
    return static_cast<std::size_t>(std::count(ghostFlags.begin(), ghostFlags.end(), std::uint8_t{0}));
}

// Every ID must lie in [0, owned) and every owned (non-ghost) entry must have
// its own ID; ghost copies may repeat one. With as many owned entries as IDs,
// every position gets an owned entry.
void checkGlobalIds(const std::vector<std::int64_t>& ids, const std::vector<std::uint8_t>& ghostFlags,
                    std::size_t owned, const char* path) {
    std::vector<std::int64_t> ownerEntry(owned, -1);
    for (std::size_t j = 0; j < ids.size(); ++j) {
        const std::int64_t id = ids[j];
        if (id < 0 || static_cast<std::uint64_t>(id) >= owned)
            refuse(fmt::format("Dataset '{}' holds the global ID {} at entry {}; IDs must lie in [0, {})", path, id,
                               j, owned));
        if (ghostFlags[j] != 0) continue;
        std::int64_t& first = ownerEntry[static_cast<std::size_t>(id)];
        if (first >= 0)
            refuse(fmt::format("Dataset '{}' holds the global ID {} at the owned entries {} and {}", path, id, first,
                               j));
        first = static_cast<std::int64_t>(j);
    }
}

// Offsets of each piece start at 0, never decrease and end inside the
// piece's connectivity.
void checkOffsets(const UnstructuredGridArrays& arrays) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < arrays.cellCounts.size(); ++i) {
        const std::size_t cells = static_cast<std::size_t>(arrays.cellCounts[i]);
        const std::int64_t length = arrays.connectivityCounts[i];
        if (arrays.offsets[k] != 0)
            refuse(fmt::format("Dataset '{}' starts piece {} with {} instead of 0 (entry {})", offsetsPath, i,
                               arrays.offsets[k], k));
        for (std::size_t j = 0; j < cells; ++j) {
            const std::int64_t from = arrays.offsets[k + j];
            const std::int64_t to = arrays.offsets[k + j + 1];
            if (to < from)
                refuse(fmt::format("Dataset '{}' decreases from {} to {} at entry {}", offsetsPath, from, to,
                                   k + j + 1));
            if (to > length)
                refuse(fmt::format("Dataset '{}' holds {} at entry {}, past the {} connectivity entries of piece {}",
                                   offsetsPath, to, k + j + 1, length, i));
        }
        k += cells + 1;
    }
}

// The type code of cell `cell` (its entry in "Types"), whose node count the
// entries `offset` and `offset` + 1 of "Offsets" give.
std::uint64_t elementCode(std::uint8_t type, std::int64_t count, std::size_t cell, std::size_t offset,
                          std::string_view file) {
    const auto wrongCount = [&](const char* kind, const char* counts) {
        return fmt::format("Cell {} of '{}'{} is a {} (type {}) of {} nodes, as entries {} and {} of '{}' give; a "
                           "{} has {} nodes",
                           cell, typesPath, inResult(file), kind, type, count, offset, offset + 1, offsetsPath,
                           kind, counts);
    };
    if (type == vtkLagrangeTriangle) {
        switch (count) {
        case 3: return 203;
        case 6: return 206;
        case 10: return 210;
        default:
            refuse("Unknown number of nodes ('" + std::to_string(count) + ")' for tria type",
                   wrongCount("Lagrange triangle", "3, 6 or 10"));
        }
    }
    if (type == vtkLagrangeQuadrilateral) {
        switch (count) {
        case 4: return 304;
        case 8: return 308;
        case 9: return 309;
        case 12: return 312;
        case 16: return 316;
        default:
            refuse("Unknown number of nodes ('" + std::to_string(count) + ")' for quad type",
                   wrongCount("Lagrange quadrilateral", "4, 8, 9, 12 or 16"));
        }
    }
    refuse("Celltype not supported",
           fmt::format("Dataset '{}'{} holds the cell type {} at entry {}; the cells are of type {} (Lagrange "
                       "triangle) or {} (Lagrange quadrilateral)",
                       typesPath, inResult(file), type, cell, vtkLagrangeTriangle, vtkLagrangeQuadrilateral));
}

// Reads one 32-bit integer pair or one 64-bit integer attribute, refusing
// another number of values, which would not fit the buffer, with the message
// made for the number found.
template <class CountMessage>
void readIntegers(hid_t location, std::string_view name, hid_t memoryType, void* buffer, std::uint64_t count,
                  CountMessage countMessage) {
    const h5::Attribute attribute = h5::aopen(location, name);
    if (const std::uint64_t found = h5::attributeValueCount(attribute.get(), name); found != count)
        countMessage(found);
    const h5::Type type(H5Aget_type(attribute.get()));
    if (H5Iis_valid(type.get()) <= 0 || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) > 8)
        refuse("Attribute " + quoted(name) + " must hold integers of at most 64 bits");
    h5::checkAttributeShape(attribute.get(), type.get(), name, count);
    if (H5Aread(attribute.get(), memoryType, buffer) < 0) refuse("Cannot read attribute " + quoted(name));
}

// File access with HDF5's caches bounded: a raw-data chunk cache of 1 MiB
// per dataset and a metadata cache of at most 32 MiB, so that a damaged file
// cannot make them grow with what it declares. (What HDF5 allocates while it
// parses a single metadata object is not bounded by this.)
h5::PropertyList boundedAccess() {
    h5::PropertyList access(h5::createPropertyList(H5P_FILE_ACCESS));
    if (H5Pset_cache(access.get(), 0, 521, std::size_t{1} << 20, 0.75) < 0)
        refuse("Cannot set the chunk cache of the result file");
    H5AC_cache_config_t config{};
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(access.get(), &config) < 0) refuse("Cannot set the metadata cache of the result file");
    config.max_size = std::size_t{32} << 20;
    config.min_size = std::min(config.min_size, config.max_size);
    config.initial_size = std::min(config.initial_size, config.max_size);
    if (H5Pset_mdc_config(access.get(), &config) < 0) refuse("Cannot set the metadata cache of the result file");
    return access;
}

// The file as the operating system sees it, before HDF5 opens it: the
// system's reason when it cannot be opened, not a result file of selvane when
// it holds no HDF5 signature, truncated when it ends before its superblock or
// before the end its superblock records. Returns the file's size.
std::uint64_t checkBeforeOpening(const std::string& name) {
    // A device or a FIFO is named for what it is before it is opened; a
    // folder gets the system's reason below.
    if (const auto refusal = io::notRegularFileRefusal("The result file", name, false)) refuse(*refusal);
    // Non-blocking, so that a FIFO put in its place meanwhile does not wait for a writer.
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) refuse("Cannot open file '" + name + "': " + std::strerror(errno));
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) refuse("Cannot open file '" + name + "': " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) refuse("Cannot open file '" + name + "': " + std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) refuse("Cannot open file '" + name + "': it is not a regular file");
    const auto size = static_cast<std::uint64_t>(status.st_size);

    // The superblock starts with the signature at byte 0, 512, 1024, 2048, ...
    // (after a user block); its longest fixed part is below 128 bytes.
    static constexpr unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char block[128];
    const auto readAt = [&](std::uint64_t offset) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - offset));
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(descriptor, block + got, wanted - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) refuse("Cannot read file '" + name + "': " + std::strerror(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
    std::uint64_t at = 0;
    std::size_t got = 0;
    for (;; at = at == 0 ? 512 : 2 * at) {
        if (at >= size || size - at < sizeof signature)
            refuse("'" + name + "' is not a result file of selvane: expected the HDF5 (.vtkhdf) file that selvane "
                   "writes, not a mesh, a legacy VTK or another file");
        got = readAt(at);
        if (got >= sizeof signature && std::equal(signature, signature + sizeof signature, block)) break;
    }

    // The end of the file that the superblock records (an absolute address).
    const auto truncated = [&](const std::string& how) {
        refuse(fmt::format("The result file '{}' is truncated: {}; write it again with selvane", name, how));
    };
    const unsigned version = got > 8 ? block[8] : 0;
    std::size_t offsetSize = 0;
    std::size_t eofAt = 0;
    if (version <= 1 && got > 13) {
        offsetSize = block[13];
        eofAt = (version == 0 ? 24 : 28) + 2 * offsetSize;
    } else if ((version == 2 || version == 3) && got > 9) {
        offsetSize = block[9];
        eofAt = 12 + 2 * offsetSize;
    }
    if (got < 14) truncated(fmt::format("it ends after {} bytes, inside its HDF5 superblock", size));
    if (offsetSize != 2 && offsetSize != 4 && offsetSize != 8) return size; // HDF5 refuses it with its own words
    if (got < eofAt + offsetSize) truncated(fmt::format("it ends after {} bytes, inside its HDF5 superblock", size));
    std::uint64_t end = 0;
    bool undefined = true;
    for (std::size_t k = 0; k < offsetSize; ++k) {
        end |= std::uint64_t{block[eofAt + k]} << (8 * k);
        undefined = undefined && block[eofAt + k] == 0xff;
    }
    if (!undefined && size < end)
        truncated(fmt::format("it holds {} bytes, but its HDF5 superblock says it ends at byte {}", size, end));
    return size;
}

} // namespace

SolutionData readSolution(const std::filesystem::path& path) {
    const std::string name = path.string();
    const std::uint64_t size = checkBeforeOpening(name);
    SolutionData solution;
    // HDF5 parses the file's structures trusting them; what it cannot survive
    // of a damaged one is contained while it reads.
    ReadGuard guard(name, size);
    const auto refuseMemory = [&] {
        refuse(guard.limit() == 0
                   ? "The result file '" + name + "' is damaged: HDF5 ran out of memory while reading it"
                   : fmt::format("The result file '{}' is damaged: reading it needs more than the {} MiB of memory "
                                 "allowed for a file of {} bytes",
                                 name, ReadGuard::memoryMargin(size) >> 20, size));
    };
    try {
        h5::File file;
        // Closed inside HDF5's calls, also when a refusal ends the read early.
        struct CloseInHdf5Calls {
            h5::File& file;
            ~CloseInHdf5Calls() {
                const ReadGuard::Hdf5Calls calls;
                file.reset();
            }
        };
        const CloseInHdf5Calls closer{file};
        inHdf5Calls([&] {
            file.reset(H5Fopen(name.c_str(), H5F_ACC_RDONLY, boundedAccess().get()));
            if (file.get() < 0) refuse("Cannot open file '" + name + "'");
            for (const names::Name group : {names::vtkhdf, names::zqt}) {
                const htri_t exists = H5Lexists(file.get(), group, H5P_DEFAULT);
                if (exists < 0)
                    refuse("The result file '" + name + "' is damaged: its group '" + std::string(group.text) +
                           "' cannot be looked up");
                if (exists == 0)
                    refuse("'" + name + "' is not a result file of selvane: it holds no group '" +
                           std::string(group.text) + "'");
            }
        });
        readGrid(file.get(), solution);
        readFEData(file.get(), solution);
        inHdf5Calls([&] { file.close("Cannot close file '" + name + "'"); });
    } catch (const std::bad_alloc&) {
        refuseMemory();
    } catch (...) {
        // HDF5 reports a failed allocation only as the failure of what it was
        // asked to do; the message that names the memory is the one to act on.
        if (guard.allocationFailed()) refuseMemory();
        throw;
    }
    return solution;
}

void readGrid(hid_t file, SolutionData& solution) {
    // The arrays are read inside HDF5's calls; the grid is built outside them.
    std::string fileName;
    UnstructuredGridArrays arrays = inHdf5Calls([&] {
        fileName = h5::fileNameOf(file);
        return readGridArrays(file, fileName);
    });
    solution.grid = buildGridData(arrays, fileName);
}

namespace {

// The arrays of the group "VTKHDF" of an open file, after its type and version.
UnstructuredGridArrays readGridArrays(hid_t file, const std::string& fileName) {
    const h5::Group group = h5::openGroup(file, names::vtkhdf);
    const std::string type = h5::readStringAttribute(group.get(), names::type);
    const std::string attributeOf = fmt::format("of '/{}'{}", names::vtkhdf.text, inResult(fileName));
    std::int32_t version[2] = {0, 0};
    readIntegers(group.get(), names::version, H5T_NATIVE_INT32, version, 2, [&](std::uint64_t found) {
        refuse("Dimension mismatch",
               fmt::format("The attribute '{}' {} holds {} values; it must hold 2, the major and the minor version",
                           names::version.text, attributeOf, found));
    });
    if (version[0] != 2)
        refuse("Only versions 2.x are supported",
               fmt::format("The attribute '{}' {} holds the version {}.{}; selvane writes 2.4 and reads every 2.x",
                           names::version.text, attributeOf, version[0], version[1]));
    if (type == names::unstructuredGrid.text) return readUnstructuredGridArrays(group.get());
    const std::string typeDetail =
        fmt::format("The attribute '{}' {} holds '{}'; selvane writes '{}', the only type read", names::type.text,
                    attributeOf, io::shownText(type, 100), names::unstructuredGrid.text);
    if (type == "MultiBlockDataSet") refuse("MultiBlockDataSet are currently not supported", typeDetail);
    refuse(fmt::format("Unknown type(={}) detected", type), typeDetail);
}

} // namespace

UnstructuredGridArrays readUnstructuredGridArrays(hid_t group) {
    const std::string file = h5::fileNameOf(group);
    UnstructuredGridArrays arrays;
    arrays.connectivityCounts = h5::readInt64Dataset(group, names::numberOfConnectivityIds, numberOfConnectivityIdsPath);
    arrays.pointCounts = h5::readInt64Dataset(group, names::numberOfPoints, numberOfPointsPath);
    arrays.cellCounts = h5::readInt64Dataset(group, names::numberOfCells, numberOfCellsPath);
    // The counts size every further dataset, so they are checked first.
    const Totals totals = totalsOf(arrays, file);
    const std::uint64_t pieces = arrays.cellCounts.size();
    const std::string points = quoted(numberOfPointsPath);
    const std::string cells = quoted(numberOfCellsPath);

    // No cell has more than 16 nodes, and every point is a node of a cell.
    if (totals.connectivity > 16 * totals.cells)
        refuse(fmt::format("Dataset '{}' gives {} connectivity entries for {} cells; a cell has at most 16 nodes",
                           numberOfConnectivityIdsPath, totals.connectivity, totals.cells));
    if (totals.points > totals.connectivity)
        refuse(fmt::format("Dataset '{}' gives {} points for {} connectivity entries; every point is a node of a cell",
                           numberOfPointsPath, totals.points, totals.connectivity));

    // The ID datasets are never filtered, so their lengths are bounded by the
    // file's size; they are read first and bound the rest.
    {
        const h5::Group pointData = h5::openGroup(group, names::pointData);
        arrays.pointGhostFlags =
            h5::readUInt8Dataset(pointData.get(), names::ghostType, pointGhostsPath, expect(totals.points, points));
        arrays.pointGlobalIds =
            h5::readInt64Dataset(pointData.get(), names::globalIds, pointIdsPath, expect(totals.points, points));
    }
    {
        const h5::Group cellData = h5::openGroup(group, names::cellData);
        arrays.cellGhostFlags =
            h5::readUInt8Dataset(cellData.get(), names::ghostType, cellGhostsPath, expect(totals.cells, cells));
        arrays.cellGlobalIds =
            h5::readInt64Dataset(cellData.get(), names::globalIds, cellIdsPath, expect(totals.cells, cells));
    }
    h5::Expected pointRows = expect(3 * totals.points, "3 x " + points);
    pointRows.columns = 3;
    arrays.points = h5::readDoubleDataset(group, names::points, pointsPath, pointRows, true);
    refuseNonFinite(arrays.points, pointsPath);
    arrays.cellTypes = h5::readUInt8Dataset(group, names::types, typesPath, expect(totals.cells, cells));
    arrays.connectivity = h5::readInt64Dataset(group, names::connectivity, connectivityPath,
                                               expect(totals.connectivity, quoted(numberOfConnectivityIdsPath)));
    arrays.offsets = h5::readInt64Dataset(group, names::offsets, offsetsPath,
                                          expect(totals.cells + pieces, cells + " + 1 per piece"));
    return arrays;
}

namespace {

// Every array against the counts: the arrays may come from elsewhere than the
// reader, so every length is checked before it is used.
void checkLengths(const UnstructuredGridArrays& arrays, const Totals& totals) {
    const std::size_t pieces = arrays.cellCounts.size();
    const std::string points = quoted(numberOfPointsPath);
    const std::string cells = quoted(numberOfCellsPath);
    checkLength(arrays.points.size(), 3 * totals.points, pointsPath, "3 x " + points);
    checkLength(arrays.pointGhostFlags.size(), totals.points, pointGhostsPath, points);
    checkLength(arrays.pointGlobalIds.size(), totals.points, pointIdsPath, points);
    checkLength(arrays.cellTypes.size(), totals.cells, typesPath, cells);
    checkLength(arrays.cellGhostFlags.size(), totals.cells, cellGhostsPath, cells);
    checkLength(arrays.cellGlobalIds.size(), totals.cells, cellIdsPath, cells);
    checkLength(arrays.connectivity.size(), totals.connectivity, connectivityPath,
                quoted(numberOfConnectivityIdsPath));
    checkLength(arrays.offsets.size(), totals.cells + pieces, offsetsPath, cells + " + 1 per piece");
}

// Points of every piece, ghosts included, at their global IDs; the owned
// points must number them 0 .. a - 1.
void placePoints(const UnstructuredGridArrays& arrays, std::string_view file, grid::GridData& data) {
    const std::size_t a = data.numNodes;
    for (std::size_t p = 0; p < arrays.pointGlobalIds.size(); ++p) {
        const auto g = static_cast<std::size_t>(arrays.pointGlobalIds[p]);
        std::copy_n(arrays.points.begin() + static_cast<std::ptrdiff_t>(3 * p), 3,
                    data.coordinates.begin() + static_cast<std::ptrdiff_t>(3 * g));
        data.nodeIds[g] = g;
    }
    if (a == 0)
        refuse("Min. node id has to be zero",
               arrays.pointGhostFlags.empty()
                   ? fmt::format("Dataset '{}'{} gives no points; a result file holds the surface it was solved "
                                 "on",
                                 numberOfPointsPath, inResult(file))
                   : fmt::format("Dataset '{}'{} marks all its {} points as ghost copies; a result file owns each "
                                 "point once",
                                 pointGhostsPath, inResult(file), arrays.pointGhostFlags.size()));
    if (*std::min_element(data.nodeIds.begin(), data.nodeIds.end()) != 0) refuse("Min. node id has to be zero");
    if (*std::max_element(data.nodeIds.begin(), data.nodeIds.end()) != a - 1)
        refuse("Max. node id has to be nodes.size()-1");
}

// Type codes at the cell global IDs, and the element offsets they give. A
// ghost copy must agree with the owner's type and node count, since the nodes
// of every copy are written into the room its global ID gets.
void placeCellTypes(const UnstructuredGridArrays& arrays, std::string_view file, grid::GridData& data) {
    const std::size_t n = data.numElements;
    const std::size_t pieces = arrays.cellCounts.size();
    std::vector<bool> placed(n, false);
    std::size_t cellStart = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(arrays.cellCounts[i]); ++j) {
            const std::size_t c = cellStart + j;
            const std::size_t k = cellStart + i + j;
            const std::uint64_t code =
                elementCode(arrays.cellTypes[c], arrays.offsets[k + 1] - arrays.offsets[k], c, k, file);
            const auto g = static_cast<std::size_t>(arrays.cellGlobalIds[c]);
            if (placed[g] && data.elementTypes[g] != code)
                refuse(fmt::format("Dataset '{}' holds copies of cell {} with different types or node counts "
                                   "(see '{}' and '{}')",
                                   cellIdsPath, g, typesPath, offsetsPath));
            data.elementTypes[g] = code;
            placed[g] = true;
        }
        cellStart += static_cast<std::size_t>(arrays.cellCounts[i]);
    }
    for (std::size_t g = 0; g < n; ++g)
        data.elementOffsets[g + 1] = data.elementOffsets[g] + data.elementTypes[g] % 100; // codes end in the node count
}

// Nodes of each cell in the stored order, as point global IDs. An entry must
// name a point of its own piece.
void placeIncidence(const UnstructuredGridArrays& arrays, grid::GridData& data) {
    const std::size_t pieces = arrays.cellCounts.size();
    data.incidence.assign(data.elementOffsets[data.numElements], 0);
    std::size_t cellStart = 0;
    std::size_t connectivityStart = 0;
    std::size_t pointStart = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const auto piecePoints = static_cast<std::uint64_t>(arrays.pointCounts[i]);
        for (std::size_t j = 0; j < static_cast<std::size_t>(arrays.cellCounts[i]); ++j) {
            const std::size_t k = cellStart + i + j;
            const auto g = static_cast<std::size_t>(arrays.cellGlobalIds[cellStart + j]);
            const auto from = static_cast<std::size_t>(arrays.offsets[k]);
            const auto to = static_cast<std::size_t>(arrays.offsets[k + 1]);
            for (std::size_t m = from; m < to; ++m) {
                const std::size_t entry = connectivityStart + m;
                const std::int64_t local = arrays.connectivity[entry];
                if (local < 0 || static_cast<std::uint64_t>(local) >= piecePoints)
                    throw utility::Exception<std::out_of_range>(
                        fmt::format("Dataset '{}' holds the point index {} at entry {}, outside the {} points of "
                                    "piece {}",
                                    connectivityPath, local, entry, piecePoints, i));
                data.incidence[data.elementOffsets[g] + (m - from)] =
                    static_cast<std::uint64_t>(arrays.pointGlobalIds[pointStart + static_cast<std::size_t>(local)]);
            }
        }
        cellStart += static_cast<std::size_t>(arrays.cellCounts[i]);
        connectivityStart += static_cast<std::size_t>(arrays.connectivityCounts[i]);
        pointStart += static_cast<std::size_t>(piecePoints);
    }
}

} // namespace

grid::GridData buildGridData(const UnstructuredGridArrays& arrays, std::string_view file) {
    // Every length and every position is checked before it is used.
    checkLengths(arrays, totalsOf(arrays, file));
    const std::size_t n = countOwned(arrays.cellGhostFlags);
    const std::size_t a = countOwned(arrays.pointGhostFlags);
    checkGlobalIds(arrays.pointGlobalIds, arrays.pointGhostFlags, a, pointIdsPath);
    checkGlobalIds(arrays.cellGlobalIds, arrays.cellGhostFlags, n, cellIdsPath);
    checkOffsets(arrays);

    grid::GridData data;
    data.dim = 3;
    data.numElements = n;
    data.numNodes = a;
    data.coordinates.assign(3 * a, 0.0);
    data.nodeIds.assign(a, 0);
    data.elementTypes.assign(n, 0);
    data.elementOffsets.assign(n + 1, 0);
    data.elementTags.assign(n, 0);
    placePoints(arrays, file, data);
    placeCellTypes(arrays, file, data);
    placeIncidence(arrays, data);
    return data;
}

void readFEData(hid_t file, SolutionData& solution) {
    // Read inside HDF5's calls; checked outside them.
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> ghostFlags;
    std::vector<double> charges;
    std::int64_t order = 0;
    inHdf5Calls([&] {
        const h5::Group zqt = h5::openGroup(file, names::zqtPath);
        const h5::Group l2 = h5::openGroup(zqt.get(), names::l2);
        const std::vector<std::int64_t> counts =
            h5::readInt64Dataset(l2.get(), names::numberOfDofIds, numberOfDofIdsPath);
        const std::uint64_t total = totalOf(counts, numberOfDofIdsPath);
        const std::string source = quoted(numberOfDofIdsPath);
        ids = h5::readInt64Dataset(l2.get(), names::globalDofIds, dofIdsPath, expect(total, source));
        ghostFlags = h5::readUInt8Dataset(l2.get(), names::ghostDofs, dofGhostsPath, expect(total, source));
        charges = h5::readDoubleDataset(l2.get(), names::charges, chargesPath, expect(total, source));
        if (const std::string basis = h5::readStringAttribute(l2.get(), names::basisType); basis != names::l2.text)
            refuse("Wrong basis type. Must be L2",
                   fmt::format("The attribute '{}' of '{}'{} holds '{}'; selvane writes '{}', the basis of its "
                               "charge density",
                               names::basisType.text, names::path<names::zqt, names::l2>,
                               inResult(h5::fileNameOf(file)), io::shownText(basis, 100), names::l2.text));
        readIntegers(l2.get(), names::feOrder, H5T_NATIVE_INT64, &order, 1,
                     [](std::uint64_t) { refuse("Attribute 'FEOrder' must hold one value"); });
    });

    refuseNonFinite(charges, chargesPath);

    const std::size_t owned = countOwned(ghostFlags);
    checkGlobalIds(ids, ghostFlags, owned, dofIdsPath);
    solution.order = order;
    solution.values.assign(owned, 0.0);
    for (std::size_t j = 0; j < ids.size(); ++j) solution.values[static_cast<std::size_t>(ids[j])] = charges[j];
}

} // namespace kalvo::io::vtkhdf
