#pragma once
// The small layer through which every part of the program touches HDF5: owners
// and closers of identifiers, creators that turn HDF5's failure values into
// exceptions, the chunk and compression rules, and the dataset writers.
#include <hdf5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::io::h5 {

// Throws kalvo::utility::Exception<std::runtime_error> with the message when
// status is negative; returns status otherwise.
herr_t check(herr_t status, const std::string& message);
// Throws the message with the system's reason of the HDF5 call that has just
// failed (": File too large"), when HDF5 recorded one. HDF5 clears its error
// stack as any of its functions starts, so call it right after the failing
// call, before any other HDF5 function runs.
[[noreturn]] void fail(const std::string& message);
// The system's reason that fail() adds, empty when HDF5 recorded none: taken
// right after the failing call where making the message calls HDF5 itself.
std::string systemReason();
// Throws the message with a reason taken earlier by systemReason().
[[noreturn]] void fail(const std::string& message, const std::string& reason);
// Throws the message alone: for a failure that is not an HDF5 call's, which
// must not show the reason of an earlier, tolerated error.
[[noreturn]] void refuse(const std::string& message);

// Closers: each closes the identifier at most once and leaves -1 behind; the
// returned status is HDF5's (negative on failure, 0 when nothing was to close).
herr_t closeDataset(hid_t& id);
herr_t closeDataspace(hid_t& id);    // also skips 0, the whole dataspace
herr_t closeAttribute(hid_t& id);
herr_t closePropertyList(hid_t& id); // also skips 0, the default list
herr_t closeGroup(hid_t& id);
herr_t closeType(hid_t& id);
herr_t closeFile(hid_t& id);

// Owner of one identifier, closed by Close on destruction (errors ignored
// there; call close() where a failure must be seen).
template <herr_t (*Close)(hid_t&)>
class Owned {
public:
    Owned() = default;
    explicit Owned(hid_t id) : id_(id) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : id_(other.id_) { other.id_ = -1; }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Close(id_);
            id_ = other.id_;
            other.id_ = -1;
        }
        return *this;
    }
    ~Owned() { Close(id_); }

    hid_t get() const { return id_; }
    // Closes the held identifier and holds id instead.
    void reset(hid_t id = -1) {
        Close(id_);
        id_ = id;
    }
    hid_t release() {
        const hid_t id = id_;
        id_ = -1;
        return id;
    }
    // Closes now and throws message when HDF5 reports a failure.
    void close(const std::string& message) { check(Close(id_), message); }

private:
    hid_t id_ = -1;
};

using Dataset = Owned<closeDataset>;
using Dataspace = Owned<closeDataspace>;
using Attribute = Owned<closeAttribute>;
using PropertyList = Owned<closePropertyList>;
using Group = Owned<closeGroup>;
using Type = Owned<closeType>;
using File = Owned<closeFile>;

// Group of a new name under a location ("h5::gcreate2" for a location that is
// not positive, "Group could not be created" when HDF5 makes none).
hid_t gcreate2(hid_t location, const char* name, hid_t groupCreation);
// Existing group ("h5::gopen2", "Group could not be opened").
hid_t gopen2(hid_t location, const char* name);
// New property list of a class ("Property creation failed!").
hid_t createPropertyList(hid_t propertyClass);
// New dataset ("dcreate2::failed with hid=" and the returned identifier).
hid_t dcreate2(hid_t location, const char* name, hid_t type, hid_t dataspace, hid_t linkCreation,
               hid_t datasetCreation, hid_t datasetAccess);

// Fixed-length string attribute of exactly the value's length (no terminator stored).
void writeStringAttribute(hid_t location, const char* name, std::string_view value);
// Two little-endian 32-bit integers on a dataspace {2}.
void writeIntPairAttribute(hid_t location, const char* name, std::int32_t first, std::int32_t second);
// Little-endian 32-bit or 64-bit integer on a scalar dataspace.
void writeInt32Attribute(hid_t location, const char* name, std::int32_t value);
void writeInt64Attribute(hid_t location, const char* name, std::int64_t value);

// Name of a VTK array role by its number: 0 "None", 1 "Scalars", 2 "Vectors",
// ... 12 "ProcessIds", any other "Attribute::UNKNOWN".
const char* attributeKindName(int kind);
// The attribute "Attribute" naming the array's role, with its terminator stored.
void writeAttributeKind(hid_t dataset, int kind);

// Rows and columns of a whole dataset; for rank 1 only rows count.
struct FileShape {
    int rank = 1;
    std::array<hsize_t, 2> dims{0, 1};
};

// The rows this process writes: count {rows, columns} at start {row, 0}.
struct Slab {
    int rank = 1;
    std::array<hsize_t, 2> count{0, 1};
    std::array<hsize_t, 2> start{0, 0};
};

// Dataset flags.
inline constexpr std::uint8_t SINGLE_PRECISION = 1;
inline constexpr std::uint8_t DEFLATE = 2;
inline constexpr std::uint8_t SZIP = 4;
inline constexpr std::uint8_t FLETCHER32 = 8;

// Rows per chunk: as many rows as fit into the larger of minBytes and the
// largest multiple of a row's size not above maxBytes, at most the dataset's
// rows and at least 1.
hsize_t chunkRows(const FileShape& shape, std::size_t elementSize, std::size_t minBytes, std::size_t maxBytes);
// Dataset-creation property list with that chunk set.
hid_t chunkShape(const FileShape& shape, std::size_t elementSize, std::size_t minBytes, std::size_t maxBytes);
// SZip (flag 4) where the filter exists and the chunk holds at least one
// SZip block, else deflate level 6 (flags 2 or 4) where that exists, else nothing.
void setCompression(hid_t datasetCreation, std::uint8_t flags);

// Byte limits of a chunk.
inline constexpr std::size_t chunkMinBytes = 16384;
inline constexpr std::size_t chunkMaxBytes = 1048576;
// The upper limit for the small per-piece arrays (counts, offsets).
inline constexpr std::size_t smallChunkMaxBytes = 16384;
// Level of the deflate filter.
inline constexpr unsigned deflateLevel = 6;

// Keeps HDF5 from printing its own error stack while it lives: where a failure
// becomes an exception that names what is wrong, the stack only adds noise.
class SilentErrors {
public:
    SilentErrors() {
        H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~SilentErrors() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
    SilentErrors(const SilentErrors&) = delete;
    SilentErrors& operator=(const SilentErrors&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

// Dataset creation and write of this process's slab, one per kind of content.
// Kinds above 0 add the attribute "Attribute".
void createDataset(hid_t location, const char* name, const float* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags, int kind);
void createDataset(hid_t location, const char* name, const double* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags, int kind);
void createDataset(hid_t location, const char* name, const double* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags);
// Unsigned bytes without filters (ghost flags).
void createByteIdDataset(hid_t location, const char* name, const std::uint8_t* data, const FileShape& shape,
                         const Slab& slab);
// 64-bit integers without filters, with "Attribute" "GlobalIds".
void createGlobalIdDataset(hid_t location, const char* name, const std::int64_t* data, const FileShape& shape,
                           const Slab& slab);
// 64-bit integers with the caller's chunk limits.
void createIntegerDataset(hid_t location, const char* name, const std::int64_t* data, const FileShape& shape,
                          const Slab& slab, std::uint8_t flags, std::size_t minBytes, std::size_t maxBytes);
// Unsigned bytes with filters.
void createByteDataset(hid_t location, const char* name, const std::uint8_t* data, const FileShape& shape,
                       const Slab& slab, std::uint8_t flags);
// One 64-bit integer in a dataset of shape {1}.
void createCountDataset(hid_t location, const char* name, std::int64_t value, std::uint8_t flags);

// Rank-1 shape and slab of n rows written from row 0 (a one-process run).
FileShape rows(hsize_t n);
FileShape rowsOf3(hsize_t n);
Slab slabOf(const FileShape& shape, hsize_t start = 0);

// Whether a link of the name exists at the location (failures throw).
bool linkExists(hid_t location, const char* name);

} // namespace kalvo::io::h5
