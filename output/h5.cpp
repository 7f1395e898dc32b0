/*
 * Writes datasets, attributes and groups into HDF5 files and turns HDF5's failure values into
 * exceptions. The public dataset writers differ in element type, filter use, chunk limits and role
 * number, and hand the work to createAndWrite, which computes a chunk shape, adds filters, creates
 * the dataset, writes one slab of rows and closes what it opened. Identifiers sit in owners that
 * close them during unwinding, while the success path closes them explicitly so that a failure is
 * seen. The hidden shared state is HDF5's error stack: a system reason has to be read from it
 * before the next HDF5 call.
 */
#include "output/h5.hpp"

#include "foundation/exception.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kalvo::io::h5 {

namespace {

template <herr_t (*HdfClose)(hid_t)>
herr_t closeSkipping(hid_t& id, bool skipZero) {
    // An identifier of -1 holds nothing. For dataspaces and property lists 0 is a constant that
    // HDF5 defines rather than an object that was opened, so closing it would fail.
    if (id == -1 || (skipZero && id == 0)) return 0;
    const herr_t status = HdfClose(id);
    // The identifier is given up even when HDF5 reports a failure, so the owner's destructor does
    // not try a second time on the same number.
    id = -1;
    return status;
}

} // namespace

herr_t closeDataset(hid_t& id) { return closeSkipping<H5Dclose>(id, false); }
herr_t closeDataspace(hid_t& id) { return closeSkipping<H5Sclose>(id, true); }
herr_t closeAttribute(hid_t& id) { return closeSkipping<H5Aclose>(id, false); }
herr_t closePropertyList(hid_t& id) { return closeSkipping<H5Pclose>(id, true); }
herr_t closeGroup(hid_t& id) { return closeSkipping<H5Gclose>(id, false); }
herr_t closeType(hid_t& id) { return closeSkipping<H5Tclose>(id, false); }
herr_t closeFile(hid_t& id) { return closeSkipping<H5Fclose>(id, false); }

// The operating system's reason for the failure on HDF5's error stack (its
// file driver records "errno = N" with a failed read or write), empty when
// there is none: "File too large" or "No space left on device" is what a user
// can act on, not the stack of HDF5's functions.
std::string systemReason() {
    std::string reason;
    // A lambda without captures converts to the C callback that H5Ewalk2 takes, so the result
    // travels through the data pointer. Returning 0 goes on to the next entry, and returning 1
    // ends the walk with the first usable code.
    const auto visit = [](unsigned, const H5E_error2_t* entry, void* data) -> herr_t {
        const char* at = entry->desc ? std::strstr(entry->desc, "errno = ") : nullptr;
        if (!at) return 0;
        // The text searched for is 8 characters long, so the number starts at offset 8: from
        // "errno = 28, ..." atoi takes 28 and stops at the comma. Text without a number gives 0
        // and is passed over.
        const int code = std::atoi(at + 8);
        if (code <= 0) return 0;
        *static_cast<std::string*>(data) = std::strerror(code);
        return 1;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit, &reason);
    return reason;
}

void fail(const std::string& message, const std::string& reason) {
    throw utility::Exception<std::runtime_error>(reason.empty() ? message : message + ": " + reason);
}

// The reason is read before the exception leaves, so it is already part of the message when owners
// close their identifiers during unwinding and thereby clear the error stack.
void fail(const std::string& message) { fail(message, systemReason()); }

void refuse(const std::string& message) { throw utility::Exception<std::runtime_error>(message); }

herr_t check(herr_t status, const std::string& message) {
    if (status < 0) fail(message);
    return status;
}

// The reason of a failed call is taken before H5Iis_valid runs, which clears it.
hid_t gcreate2(hid_t location, const char* name, hid_t groupCreation) {
    if (location <= 0) refuse("h5::gcreate2");
    // Default link creation does not make missing parents: for the name "a/b" the group "a" has to
    // exist already. A name already in use fails as well.
    const hid_t group = H5Gcreate2(location, name, H5P_DEFAULT, groupCreation, H5P_DEFAULT);
    if (group < 0) fail("Group could not be created");
    if (H5Iis_valid(group) <= 0) refuse("Group could not be created");
    return group;
}

hid_t gopen2(hid_t location, const char* name) {
    if (location <= 0) refuse("h5::gopen2");
    const hid_t group = H5Gopen2(location, name, H5P_DEFAULT);
    if (group < 0) fail("Group could not be opened");
    if (H5Iis_valid(group) <= 0) refuse("Group could not be opened");
    return group;
}

hid_t createPropertyList(hid_t propertyClass) {
    const hid_t list = H5Pcreate(propertyClass);
    if (list < 0) fail("Property creation failed!");
    if (H5Iis_valid(list) <= 0) refuse("Property creation failed!");
    return list;
}

hid_t dcreate2(hid_t location, const char* name, hid_t type, hid_t dataspace, hid_t linkCreation,
               hid_t datasetCreation, hid_t datasetAccess) {
    const hid_t dataset = H5Dcreate2(location, name, type, dataspace, linkCreation, datasetCreation, datasetAccess);
    if (dataset < 0) fail("dcreate2::failed with hid=" + std::to_string(dataset));
    if (H5Iis_valid(dataset) <= 0) refuse("dcreate2::failed with hid=" + std::to_string(dataset));
    return dataset;
}

namespace {

// Creates the attribute and writes it from buffer in the memory type.
void writeAttribute(hid_t location, const char* name, hid_t fileType, hid_t space, hid_t memoryType,
                    const void* buffer) {
    if (location <= 0) refuse("h5::acreate2");
    // HDF5 refuses to create an attribute whose name the object already has, so a second write of
    // the same name throws instead of replacing the value.
    Attribute attribute(H5Acreate2(location, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT));
    if (attribute.get() < 0) fail("Group could not be created");
    if (H5Iis_valid(attribute.get()) <= 0) refuse("Group could not be created");
    check(H5Awrite(attribute.get(), memoryType, buffer), std::string("Cannot write attribute '") + name + "'");
    attribute.close("Cannot close attribute");
}

// A copy of the C-string type of the given size and terminator convention.
Type stringType(std::size_t size, H5T_str_t padding) {
    Type type(H5Tcopy(H5T_C_S1));
    if (type.get() < 0) fail("Cannot create string type");
    check(H5Tset_size(type.get(), size), "Cannot set string size");
    check(H5Tset_strpad(type.get(), padding), "Cannot set string padding");
    return type;
}

Dataspace scalarSpace() {
    Dataspace space(H5Screate(H5S_SCALAR));
    if (space.get() < 0) fail("Cannot create dataspace");
    return space;
}

Dataspace simpleSpace(int rank, const hsize_t* dims, const hsize_t* maxDims = nullptr) {
    Dataspace space(H5Screate_simple(rank, dims, maxDims));
    if (space.get() < 0) fail("Cannot create dataspace");
    return space;
}

} // namespace

void writeStringAttribute(hid_t location, const char* name, std::string_view value) {
    if (location <= 0) refuse("h5::acreate2");
    // HDF5 refuses a string type of size 0; an empty value keeps one null byte.
    const Type type = stringType(std::max<std::size_t>(value.size(), 1), H5T_STR_NULLTERM);
    const Dataspace space = scalarSpace();
    // The buffer is as long as the type says: "abc" gives a type and a buffer of 3 bytes. File and
    // memory type are the same, so HDF5 copies the bytes unconverted and the last character is not
    // replaced by a terminator.
    const std::string buffer(value.empty() ? std::string(1, '\0') : std::string(value));
    writeAttribute(location, name, type.get(), space.get(), type.get(), buffer.data());
}

void writeIntPairAttribute(hid_t location, const char* name, std::int32_t first, std::int32_t second) {
    if (location <= 0) refuse("h5::acreate2");
    const hsize_t dims[1] = {2};
    const Dataspace space = simpleSpace(1, dims);
    const int values[2] = {first, second};
    writeAttribute(location, name, H5T_STD_I32LE, space.get(), H5T_NATIVE_INT, values);
}

void writeInt32Attribute(hid_t location, const char* name, std::int32_t value) {
    if (location <= 0) refuse("h5::acreate2");
    const Dataspace space = scalarSpace();
    writeAttribute(location, name, H5T_STD_I32LE, space.get(), H5T_NATIVE_INT32, &value);
}

void writeInt64Attribute(hid_t location, const char* name, std::int64_t value) {
    if (location <= 0) refuse("h5::acreate2");
    const Dataspace space = scalarSpace();
    writeAttribute(location, name, H5T_STD_I64LE, space.get(), H5T_NATIVE_INT64, &value);
}

const char* attributeKindName(int kind) {
    static constexpr const char* names[] = {"None",      "Scalars",    "Vectors",         "Normals",
                                            "TCoords",   "Tensors",    "GlobalIds",       "PedigreeIds",
                                            "EdgeFlag",  "Tangents",   "RationalWeights", "HigherOrderDegrees",
                                            "ProcessIds"};
    if (kind < 0 || kind > 12) return "Attribute::UNKNOWN";
    return names[kind];
}

void writeAttributeKind(hid_t dataset, int kind) {
    const std::string_view value = attributeKindName(kind);
    if (dataset <= 0) refuse("h5::acreate2");
    // The terminator is part of the stored value here.
    const Type type = stringType(value.size() + 1, H5T_STR_NULLTERM);
    const Dataspace space = scalarSpace();
    const std::string buffer(value);
    // c_str() ends in a null byte that the type's extra byte covers: "Vectors" is written as 8
    // bytes.
    writeAttribute(dataset, "Attribute", type.get(), space.get(), type.get(), buffer.c_str());
}

hsize_t chunkRows(const FileShape& shape, std::size_t elementSize, std::size_t minBytes, std::size_t maxBytes) {
    const std::size_t width = shape.rank == 1 ? 1 : static_cast<std::size_t>(shape.dims[1]);
    const std::size_t rowBytes = std::max<std::size_t>(width * elementSize, 1);
    // Rounds down to whole rows: a row of 3 doubles has 24 bytes, and 1048576 / 24 * 24 is
    // 1048560, which gives 43690 rows. A row larger than maxBytes makes this 0, so minBytes is the
    // target; if the row is larger than that too, fitting becomes 0 and the final maximum raises
    // it to one row.
    const std::size_t upper = maxBytes / rowBytes * rowBytes;
    const std::size_t target = std::max(minBytes, upper);
    const hsize_t fitting = target / rowBytes;
    // HDF5 refuses a chunk of zero rows, which an empty dataset would get.
    return std::max<hsize_t>(std::min(fitting, shape.dims[0]), 1);
}

hid_t chunkShape(const FileShape& shape, std::size_t elementSize, std::size_t minBytes, std::size_t maxBytes) {
    PropertyList list(createPropertyList(H5P_DATASET_CREATE));
    const hsize_t chunk[2] = {chunkRows(shape, elementSize, minBytes, maxBytes), shape.dims[1]};
    check(H5Pset_chunk(list.get(), shape.rank, chunk), "Cannot set the chunk size");
    // Ownership passes to the caller here; if setting the chunk throws, the owner closes the list.
    return list.release();
}

namespace {

bool filterAvailable(H5Z_filter_t filter) {
    return check(H5Zfilter_avail(filter), "Cannot query the filters") > 0;
}

} // namespace

namespace {

constexpr unsigned szipPixelsPerBlock = 16;

// SZip refuses chunks of fewer elements than a block holds.
bool chunkFitsSzip(hid_t datasetCreation) {
    hsize_t chunk[H5S_MAX_RANK] = {};
    const int rank = H5Pget_chunk(datasetCreation, H5S_MAX_RANK, chunk);
    if (rank <= 0) return true; // no chunk yet: HDF5 itself decides
    hsize_t elements = 1;
    // Chunks of {5, 3} hold 15 elements and are too small, while {6, 3} with 18 pass.
    for (int i = 0; i < rank; ++i) elements *= chunk[i];
    return elements >= szipPixelsPerBlock;
}

} // namespace

void setCompression(hid_t datasetCreation, std::uint8_t flags) {
    const bool szip = (flags & SZIP) != 0;
    // The chunk has to be set on the list before this call, because the size test reads it back.
    // When the SZip filter is missing or the chunk is too small, the request falls through to the
    // deflate test below.
    if (szip && filterAvailable(H5Z_FILTER_SZIP) && chunkFitsSzip(datasetCreation)) {
        check(H5Pset_szip(datasetCreation, H5_SZIP_NN_OPTION_MASK, szipPixelsPerBlock), "Cannot set the SZip filter");
        return;
    }
    if ((szip || (flags & DEFLATE) != 0) && filterAvailable(H5Z_FILTER_DEFLATE))
        check(H5Pset_deflate(datasetCreation, deflateLevel), "Cannot set the deflate filter");
}

namespace {

struct Limits {
    std::size_t minBytes = chunkMinBytes;
    std::size_t maxBytes = chunkMaxBytes;
};

// Creates the dataset, writes the slab, adds the role attribute and closes.
template <class T>
void createAndWrite(hid_t location, const char* name, const T* data, const FileShape& shape, const Slab& slab,
                    bool useFlags, std::uint8_t flags, Limits limits, int kind, hid_t nativeType, hid_t fileType) {
    // An empty dataset gets an unlimited row dimension, since a fixed
    // dimension of size 0 cannot hold a chunk of one row.
    const hsize_t maxDims[2] = {shape.dims[0] == 0 ? H5S_UNLIMITED : shape.dims[0], shape.dims[1]};
    Dataspace fileSpace = simpleSpace(shape.rank, shape.dims.data(), maxDims);
    PropertyList creation(chunkShape(shape, sizeof(T), limits.minBytes, limits.maxBytes));
    if (useFlags) {
        setCompression(creation.get(), flags);
        // The checksum is added after the compression, and HDF5 applies filters in the order they
        // were added, so it covers the compressed bytes. decodedSize on the reading side undoes
        // them in the reverse order.
        if ((flags & FLETCHER32) != 0) check(H5Pset_fletcher32(creation.get()), "Cannot set the checksum filter");
    }
    Dataset dataset(dcreate2(location, name, nativeType, fileSpace.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
    const std::string what = std::string("Cannot write dataset '") + name + "'";
    // A slab without rows skips the write, yet the dataset and its role attribute are still
    // created.
    if (slab.count[0] > 0) {
        // With no stride and no block size given, the selection is one solid rectangle of count
        // rows from start. The memory dataspace has the same count, since HDF5 needs equally many
        // elements on both sides.
        check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, slab.start.data(), nullptr, slab.count.data(),
                                  nullptr),
              what);
        Dataspace memorySpace = simpleSpace(slab.rank, slab.count.data());
        check(H5Dwrite(dataset.get(), fileType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, data), what);
        memorySpace.close("Cannot close dataspace");
    }
    if (kind > 0) writeAttributeKind(dataset.get(), kind);
    dataset.close("Cannot close dataset");
    creation.close("Cannot close property list");
    fileSpace.close("Cannot close dataspace");
}

} // namespace

void createDataset(hid_t location, const char* name, const float* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags, int kind) {
    createAndWrite(location, name, data, shape, slab, true, flags, {}, kind, H5T_NATIVE_FLOAT, H5T_IEEE_F32LE);
}

void createDataset(hid_t location, const char* name, const double* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags, int kind) {
    createAndWrite(location, name, data, shape, slab, true, flags, {}, kind, H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE);
}

void createDataset(hid_t location, const char* name, const double* data, const FileShape& shape, const Slab& slab,
                   std::uint8_t flags) {
    createAndWrite(location, name, data, shape, slab, true, flags, {}, 0, H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE);
}

void createByteIdDataset(hid_t location, const char* name, const std::uint8_t* data, const FileShape& shape,
                         const Slab& slab) {
    // Passing false for useFlags leaves out compression and checksum; the dataset is chunked all
    // the same.
    createAndWrite(location, name, data, shape, slab, false, 0, {}, 0, H5T_NATIVE_UINT8, H5T_STD_U8LE);
}

void createGlobalIdDataset(hid_t location, const char* name, const std::int64_t* data, const FileShape& shape,
                           const Slab& slab) {
    createAndWrite(location, name, data, shape, slab, false, 0, {}, 6, H5T_NATIVE_INT64, H5T_STD_I64LE);
}

void createIntegerDataset(hid_t location, const char* name, const std::int64_t* data, const FileShape& shape,
                          const Slab& slab, std::uint8_t flags, std::size_t minBytes, std::size_t maxBytes) {
    createAndWrite(location, name, data, shape, slab, true, flags, {minBytes, maxBytes}, 0, H5T_NATIVE_INT64,
                   H5T_STD_I64LE);
}

void createByteDataset(hid_t location, const char* name, const std::uint8_t* data, const FileShape& shape,
                       const Slab& slab, std::uint8_t flags) {
    createAndWrite(location, name, data, shape, slab, true, flags, {}, 0, H5T_NATIVE_UINT8, H5T_STD_U8LE);
}

void createCountDataset(hid_t location, const char* name, std::int64_t value, std::uint8_t flags) {
    const FileShape shape = rows(1);
    // One value gives a chunk of one element, fewer than an SZip block holds, so an SZip request
    // ends up with deflate where that filter exists.
    createAndWrite(location, name, &value, shape, slabOf(shape), true, flags, {0, smallChunkMaxBytes}, 0, H5T_NATIVE_INT64,
                   H5T_STD_I64LE);
}

FileShape rows(hsize_t n) { return FileShape{1, {n, 1}}; }
FileShape rowsOf3(hsize_t n) { return FileShape{2, {n, 3}}; }
// The slab's count is the whole given shape, so the shape is that of the piece and not of the
// dataset when start is above 0: slabOf(rows(10), 20) covers rows 20 to 29 and needs a dataset of
// at least 30 rows.
Slab slabOf(const FileShape& shape, hsize_t start) { return Slab{shape.rank, shape.dims, {start, 0}}; }

bool linkExists(hid_t location, const char* name) {
    // H5Lexists looks at the link and not at its target, so a soft link that leads nowhere counts
    // as existing. In a name like "a/b" a missing "a" is a failure and throws.
    return check(H5Lexists(location, name, H5P_DEFAULT), std::string("Cannot look up '") + name + "'") > 0;
}

} // namespace kalvo::io::h5
