/*
 * Builds small HDF5 result files and damages them in chosen ways, as input for tests of a reader.
 * A test fills a ResultFileContent and hands it to writeResultFile, which creates the file, writes
 * the arrays and closes it. The corruption functions then take a path and open the file
 * themselves, so several can be applied in turn. Most of them fetch the old dataset, delete its
 * link and create a replacement under the same name. Failures are reported through gtest, where a
 * fatal assertion leaves only the function it stands in, so the calling test runs on.
 */
#pragma once
// Result files for the reader tests, written through the HDF5 primitives with
// the layout that `selvane` writes, and the tools that corrupt a copy of one.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "output/h5.hpp"

namespace selvane::test {

namespace fs = std::filesystem;
namespace h5 = kalvo::io::h5;

// A fresh empty folder, removed with everything in it at the end.
class ScratchDir {
public:
    // A random number and a clock reading together form the folder name, so test processes running
    // side by side do not share a folder.
    ScratchDir() {
        std::random_device device;
        path_ = fs::temp_directory_path() /
                ("selvane-reader-test-" + std::to_string(device()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor; the
        // folder then simply stays behind.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Keeps HDF5 from printing its error stack while a test provokes failures.
using QuietHdf5 = kalvo::io::h5::SilentErrors;

// Everything a result file holds, arrays concatenated over the pieces.
struct ResultFileContent {
    std::string type = "UnstructuredGrid";
    std::vector<std::int32_t> version{2, 4};
    // One entry per piece. With two pieces of 8 and 12 points, numberOfPoints is {8, 12} and
    // points holds 60 floats. The writer does not compare counts with arrays, so a test can also
    // describe a file that contradicts itself.
    std::vector<std::int64_t> numberOfPoints, numberOfCells, numberOfConnectivityIds;
    std::vector<float> points; // three per point
    std::vector<std::int64_t> offsets;
    std::vector<std::uint8_t> types;
    std::vector<std::int64_t> connectivity;
    std::vector<std::uint8_t> pointGhosts, cellGhosts;
    std::vector<std::int64_t> pointIds, cellIds;

    std::vector<std::int64_t> numberOfDofIds;
    // dofOffsets and dofConnectivity are written only when minimal is false; dofIds is written in
    // both cases.
    std::vector<std::int64_t> dofOffsets, dofConnectivity, dofIds;
    std::vector<std::uint8_t> dofGhosts;
    std::vector<double> charges;
    std::string basisType = "L2";
    std::int64_t feOrder = 0;

    // Dataset flags of the filtered datasets (deflate 2, SZip 4, Fletcher-32 8).
    std::uint8_t flags = 0;
    // Without the fields, field data, maker groups and the other parts of the
    // file that the reader never opens.
    bool minimal = false;
};

namespace detail_ {

inline hsize_t rowCount(const auto& values) { return static_cast<hsize_t>(values.size()); }

// The row count is the length of the vector, and an empty vector declares zero rows. The two byte
// limits and the flags go unchanged to createIntegerDataset.
inline void writeIntegers(hid_t group, const char* name, const std::vector<std::int64_t>& values,
                          std::size_t minBytes, std::size_t maxBytes, std::uint8_t flags = 0) {
    const h5::FileShape shape = h5::rows(rowCount(values));
    h5::createIntegerDataset(group, name, values.data(), shape, h5::slabOf(shape), flags, minBytes, maxBytes);
}

// A count dataset, one value per piece.
inline void writeCounts(hid_t group, const char* name, const std::vector<std::int64_t>& counts) {
    writeIntegers(group, name, counts, 0, h5::smallChunkMaxBytes);
}

// Writes a dataset of one row holding a variable-length string. The handles here are plain ids
// without a wrapper, so each needs its own close call.
inline void writeFieldString(hid_t group, const char* name, const std::string& text) {
    const hsize_t one = 1;
    const hid_t space = H5Screate_simple(1, &one, nullptr);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hid_t dataset = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const char* value = text.c_str();
    // For a variable-length string type HDF5 expects an array of char pointers, hence the address
    // of the pointer and not the text itself.
    H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
    H5Dclose(dataset);
    H5Tclose(type);
    H5Sclose(space);
}

// The file type is fixed to 32-bit little-endian while the memory type is native, so HDF5 converts
// where the two differ. The length follows the vector, which lets a test write a version with
// fewer or more than two numbers.
inline void writeVersion(hid_t location, const std::vector<std::int32_t>& version) {
    const hsize_t count = rowCount(version);
    h5::Dataspace space(H5Screate_simple(1, &count, nullptr));
    h5::Attribute attribute(
        H5Acreate2(location, "Version", H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    ASSERT_GE(attribute.get(), 0);
    ASSERT_GE(H5Awrite(attribute.get(), H5T_NATIVE_INT32, version.data()), 0);
}

} // namespace detail_

// Writes the content as `selvane` lays out its result file.
inline void writeResultFile(const fs::path& path, const ResultFileContent& c) {
    using namespace detail_;
    // H5F_ACC_TRUNC empties a file already present at this path, so a path can be reused within a
    // test.
    h5::File file(H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    ASSERT_GE(file.get(), 0) << path;
    // The sizes of the filler fields come from the id arrays, not from points or the counts per
    // piece.
    const std::uint64_t numPoints = c.pointIds.size();
    const std::uint64_t numCells = c.cellIds.size();
    {
        h5::PropertyList order(h5::createPropertyList(H5P_GROUP_CREATE));
        // HDF5 accepts an index on creation order only together with tracking, so both flags are
        // set. Listing the group by creation order gives its links in the order of the calls
        // below, so moving a call changes that order.
        H5Pset_link_creation_order(order.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        h5::Group vtkhdf(h5::gcreate2(file.get(), "VTKHDF", order.get()));
        writeVersion(vtkhdf.get(), c.version);
        h5::writeStringAttribute(vtkhdf.get(), "Type", c.type);
        writeCounts(vtkhdf.get(), "NumberOfPoints", c.numberOfPoints);
        // The vector counts floats and the dataset counts points: 60 floats become 20 rows of 3.
        // Floats left over after the last full triple are not written.
        const h5::FileShape pointShape = h5::rowsOf3(rowCount(c.points) / 3);
        h5::createDataset(vtkhdf.get(), "Points", c.points.data(), pointShape, h5::slabOf(pointShape), c.flags, 0);
        // c.flags reaches Points, Offsets, Types and Connectivity here, and GhostDofs and charges
        // further down. The counts, ids and cell and point ghost arrays are written without it.
        writeIntegers(vtkhdf.get(), "Offsets", c.offsets, 0, h5::smallChunkMaxBytes, c.flags);
        const h5::FileShape typeShape = h5::rows(rowCount(c.types));
        h5::createByteDataset(vtkhdf.get(), "Types", c.types.data(), typeShape, h5::slabOf(typeShape), c.flags);
        writeIntegers(vtkhdf.get(), "Connectivity", c.connectivity, h5::chunkMinBytes, h5::chunkMaxBytes, c.flags);
        writeCounts(vtkhdf.get(), "NumberOfConnectivityIds", c.numberOfConnectivityIds);
        writeCounts(vtkhdf.get(), "NumberOfCells", c.numberOfCells);

        h5::Group pointData(h5::gcreate2(vtkhdf.get(), "PointData", H5P_DEFAULT));
        const h5::FileShape pointRows = h5::rows(rowCount(c.pointGhosts));
        h5::createByteIdDataset(pointData.get(), "vtkGhostType", c.pointGhosts.data(), pointRows,
                                h5::slabOf(pointRows));
        const h5::FileShape pointIdRows = h5::rows(rowCount(c.pointIds));
        h5::createGlobalIdDataset(pointData.get(), "vtkGlobalIds", c.pointIds.data(), pointIdRows,
                                  h5::slabOf(pointIdRows));
        if (!c.minimal) {
            h5::createGlobalIdDataset(pointData.get(), "GlobalPointIds", c.pointIds.data(), pointIdRows,
                                      h5::slabOf(pointIdRows));
            const std::vector<double> pot(numPoints, 1.5);
            const h5::FileShape potRows = h5::rows(numPoints);
            h5::createDataset(pointData.get(), "pot", pot.data(), potRows, h5::slabOf(potRows), 0, 1);
        }

        h5::Group cellData(h5::gcreate2(vtkhdf.get(), "CellData", H5P_DEFAULT));
        const h5::FileShape cellRows = h5::rows(rowCount(c.cellGhosts));
        h5::createByteIdDataset(cellData.get(), "vtkGhostType", c.cellGhosts.data(), cellRows,
                                h5::slabOf(cellRows));
        const h5::FileShape cellIdRows = h5::rows(rowCount(c.cellIds));
        h5::createGlobalIdDataset(cellData.get(), "vtkGlobalIds", c.cellIds.data(), cellIdRows,
                                  h5::slabOf(cellIdRows));
        if (!c.minimal) {
            const std::vector<double> scalar(numCells, 2.0);
            // Three values per cell, to match the rows of three declared in vectorRows; a shorter
            // buffer would be read past its end.
            const std::vector<double> vector(3 * numCells, -1.0);
            const h5::FileShape scalarRows = h5::rows(numCells);
            const h5::FileShape vectorRows = h5::rowsOf3(numCells);
            h5::createDataset(cellData.get(), "sol", scalar.data(), scalarRows, h5::slabOf(scalarRows), 0, 1);
            h5::createDataset(cellData.get(), "Eout", vector.data(), vectorRows, h5::slabOf(vectorRows), 0, 2);
            h5::createDataset(cellData.get(), "Ein", vector.data(), vectorRows, h5::slabOf(vectorRows), 0, 2);
            h5::createDataset(cellData.get(), "region", scalar.data(), scalarRows, h5::slabOf(scalarRows), 0, 1);
            h5::createDataset(cellData.get(), "force", vector.data(), vectorRows, h5::slabOf(vectorRows), 0, 2);
            h5::Group fieldData(h5::gcreate2(vtkhdf.get(), "FieldData", H5P_DEFAULT));
            writeFieldString(fieldData.get(), "creationDate", "2026-12-17T22:30:00.0000000Z");
            writeFieldString(fieldData.get(), "createdBy", "selvane, v1.0");
        }
    }
    if (!c.minimal) {
        h5::Group maker(h5::gcreate2(file.get(), "VORLANE", H5P_DEFAULT));
        h5::writeInt64Attribute(maker.get(), "unixEpoch", 1797546600);
        h5::writeStringAttribute(maker.get(), "gitBranch", "HEAD");
        h5::Group meta(h5::gcreate2(file.get(), "META", H5P_DEFAULT));
    }
    {
        h5::Group zqt(h5::gcreate2(file.get(), "/ZQT", H5P_DEFAULT));
        h5::Group l2(h5::gcreate2(zqt.get(), "L2", H5P_DEFAULT));
        const std::size_t big = h5::chunkMaxBytes;
        writeCounts(l2.get(), "NumberOfDofIds", c.numberOfDofIds);
        if (!c.minimal) {
            // Unlike the other counts this is a single total, whatever the number of pieces. The
            // braces build a vector with one element: 24 connectivity entries give {24}, not 24
            // zeros.
            writeCounts(l2.get(), "NumberOfDofConnectivityIds", {static_cast<std::int64_t>(c.dofConnectivity.size())});
            writeIntegers(l2.get(), "Offsets", c.dofOffsets, h5::chunkMinBytes, big);
            writeIntegers(l2.get(), "DofConnectivity", c.dofConnectivity, h5::chunkMinBytes, big);
        }
        writeIntegers(l2.get(), "GlobalDofIds", c.dofIds, h5::chunkMinBytes, big);
        const h5::FileShape dofRows = h5::rows(rowCount(c.dofGhosts));
        h5::createByteDataset(l2.get(), "GhostDofs", c.dofGhosts.data(), dofRows, h5::slabOf(dofRows), c.flags);
        h5::writeStringAttribute(l2.get(), "BasisType", c.basisType);
        if (!c.minimal) h5::writeInt32Attribute(l2.get(), "DimFrom", 2);
        h5::writeInt64Attribute(l2.get(), "FEOrder", c.feOrder);
        const h5::FileShape chargeRows = h5::rows(rowCount(c.charges));
        h5::createDataset(l2.get(), "charges", c.charges.data(), chargeRows, h5::slabOf(chargeRows), c.flags);
        if (!c.minimal) {
            h5::writeIntPairAttribute(zqt.get(), "Version", 1, 0);
            h5::writeStringAttribute(zqt.get(), "Solver", "SELVANE");
        }
    }
    // The group handles above live in inner blocks that have ended by now. HDF5 keeps a file open
    // while ids of objects inside it remain, so a group still held here would delay the real
    // close.
    file.close("Cannot close the test file");
}

// ---- Corruptions of an existing file -------------------------------------

namespace detail_ {

// Uses EXPECT because ASSERT needs a function returning void. On failure the test is marked as
// failed and the caller receives an invalid handle, which its own checks on later calls then meet.
inline h5::File openForWriting(const fs::path& path) {
    h5::File file(H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    EXPECT_GE(file.get(), 0) << path;
    return file;
}

// The whole dataset as raw bytes in its own type, with its type and dims.
struct RawDataset {
    h5::Type type;
    int rank = 1;
    // The second extent stays 1 for one-dimensional data, so that callers can use dims[1] without
    // asking for the rank.
    std::array<hsize_t, 2> dims{0, 1};
    std::vector<unsigned char> bytes;
};

// Accepts rank 1 or 2 only: HDF5 stores one extent per dimension, and dims has room for two.
inline RawDataset readRaw(hid_t file, const std::string& name) {
    RawDataset raw;
    h5::Dataset dataset(H5Dopen2(file, name.c_str(), H5P_DEFAULT));
    EXPECT_GE(dataset.get(), 0) << name;
    raw.type = h5::Type(H5Dget_type(dataset.get()));
    h5::Dataspace space(H5Dget_space(dataset.get()));
    raw.rank = H5Sget_simple_extent_ndims(space.get());
    H5Sget_simple_extent_dims(space.get(), raw.dims.data(), nullptr);
    // A 20 by 3 dataset of 4-byte values gives 60 values and 240 bytes.
    const std::size_t count = raw.dims[0] * (raw.rank == 2 ? raw.dims[1] : 1);
    raw.bytes.resize(count * H5Tget_size(raw.type.get()));
    // The dataset's own type serves as memory type, so no conversion takes place and the bytes can
    // be written back unchanged under that type. With no values there is nothing to read and the
    // buffer may be null.
    if (count > 0) H5Dread(dataset.get(), raw.type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.bytes.data());
    return raw;
}

} // namespace detail_

// Sets one value of a one-dimensional dataset (converted to its type).
template <class T>
void setEntry(const fs::path& path, const std::string& name, hsize_t index, T value) {
    // The file handle is declared first and therefore destroyed last, after the dataset and
    // dataspaces that belong to it.
    const h5::File file = detail_::openForWriting(path);
    h5::Dataset dataset(H5Dopen2(file.get(), name.c_str(), H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
    h5::Dataspace fileSpace(H5Dget_space(dataset.get()));
    // One coordinate is passed for one point, which is why the dataset must be one-dimensional. An
    // index past the end fails an assertion and changes nothing.
    ASSERT_GE(H5Sselect_elements(fileSpace.get(), H5S_SELECT_SET, 1, &index), 0);
    const hsize_t one = 1;
    h5::Dataspace memorySpace(H5Screate_simple(1, &one, nullptr));
    const hid_t memoryType = std::is_floating_point_v<T> ? H5T_NATIVE_DOUBLE : H5T_NATIVE_INT64;
    // H5Dwrite sees only a void pointer, so the variable must have exactly the type that
    // memoryType names. HDF5 then converts to the stored type and clips what does not fit: 300
    // written to an unsigned 8-bit dataset becomes 255, and -1 becomes 0.
    const auto stored = static_cast<std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>>(value);
    ASSERT_GE(H5Dwrite(dataset.get(), memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, &stored), 0);
}

// Replaces a dataset by one of its first `rows` rows, in its own type.
inline void truncateDataset(const fs::path& path, const std::string& name, hsize_t rows) {
    const h5::File file = detail_::openForWriting(path);
    const detail_::RawDataset raw = detail_::readRaw(file.get(), name);
    // Checked before the link is deleted, so a row count that is too large leaves the file as it
    // was.
    ASSERT_LE(rows, raw.dims[0]);
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
    const std::array<hsize_t, 2> dims{rows, raw.dims[1]};
    h5::Dataspace space(H5Screate_simple(raw.rank, dims.data(), nullptr));
    h5::Dataset dataset(
        H5Dcreate2(file.get(), name.c_str(), raw.type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
    // Values lie row by row, so the first rows are a prefix of the buffer. H5S_ALL takes the
    // extent of the new dataset: cutting 20 by 3 down to 5 rows writes the first 15 values.
    if (rows > 0) H5Dwrite(dataset.get(), raw.type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.bytes.data());
}

// Replaces a dataset by one of the same extent in chunks of one row, of which
// only the first is written: the other rows are declared but not stored.
inline void dropAllButFirstRow(const fs::path& path, const std::string& name) {
    const h5::File file = detail_::openForWriting(path);
    const detail_::RawDataset raw = detail_::readRaw(file.get(), name);
    // With a single row nothing would be left out.
    ASSERT_GE(raw.dims[0], 2u);
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
    h5::Dataspace space(H5Screate_simple(raw.rank, raw.dims.data(), nullptr));
    h5::PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
    // HDF5 by default allocates a chunk when it is first written. One row per chunk therefore
    // makes the untouched rows missing from storage; with larger chunks, rows sharing the first
    // chunk would be stored too. Reading a missing row yields the fill value, zero by default.
    const std::array<hsize_t, 2> chunk{1, raw.dims[1]};
    H5Pset_chunk(creation.get(), raw.rank, chunk.data());
    h5::Dataset dataset(
        H5Dcreate2(file.get(), name.c_str(), raw.type.get(), space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
    const std::array<hsize_t, 2> start{0, 0};
    // The chunk extents double as the count of the selection, which covers row 0 in full width.
    // This changes only the local dataspace, not the extent of the dataset already created.
    H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, chunk.data(), nullptr);
    h5::Dataspace memorySpace(H5Screate_simple(raw.rank, chunk.data(), nullptr));
    H5Dwrite(dataset.get(), raw.type.get(), memorySpace.get(), space.get(), H5P_DEFAULT, raw.bytes.data());
}

// Replaces a dataset by a chunked one of the same type and the given rows, of
// which nothing is written.
inline void declareRows(const fs::path& path, const std::string& name, hsize_t rows) {
    const h5::File file = detail_::openForWriting(path);
    const detail_::RawDataset raw = detail_::readRaw(file.get(), name);
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
    const std::array<hsize_t, 2> dims{rows, raw.dims[1]};
    h5::Dataspace space(H5Screate_simple(raw.rank, dims.data(), nullptr));
    h5::PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
    // HDF5 rejects a chunk larger than a fixed extent, so rows must be at least 1024; with fewer
    // the creation fails and the assertion below reports it.
    const std::array<hsize_t, 2> chunk{1024, raw.dims[1]};
    H5Pset_chunk(creation.get(), raw.rank, chunk.data());
    h5::Dataset dataset(
        H5Dcreate2(file.get(), name.c_str(), raw.type.get(), space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
}

// Replaces a one-dimensional 64-bit integer dataset by the given values.
inline void replaceIntegers(const fs::path& path, const std::string& name, const std::vector<std::int64_t>& values,
                            int rank = 1) {
    const h5::File file = detail_::openForWriting(path);
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
    const std::array<hsize_t, 3> dims{values.size(), 1, 1};
    h5::Dataspace space(H5Screate_simple(rank, dims.data(), nullptr));
    h5::Dataset dataset(
        H5Dcreate2(file.get(), name.c_str(), H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
    H5Dwrite(dataset.get(), H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
}

// Replaces an attribute by a fixed string, a list of fixed strings, or
// integers of the given count.
inline void replaceAttribute(const fs::path& path, const std::string& object, const std::string& name, hid_t fileType,
                             hid_t memoryType, const void* values, hsize_t count, bool scalar = false) {
    const h5::File file = detail_::openForWriting(path);
    const hid_t target = H5Oopen(file.get(), object.c_str(), H5P_DEFAULT);
    ASSERT_GE(target, 0) << object;
    if (H5Aexists(target, name.c_str()) > 0) H5Adelete(target, name.c_str());
    h5::Dataspace space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr));
    h5::Attribute attribute(H5Acreate2(target, name.c_str(), fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    // Not fatal, because an early return here would skip closing target, which has no wrapper.
    EXPECT_GE(H5Awrite(attribute.get(), memoryType, values), 0);
    // Released by hand so that the attribute is closed before the object it belongs to.
    attribute.reset();
    H5Oclose(target);
}

// How the one chunk of `storeRawChunk` is encoded.
enum class ChunkCoding { raw, deflate, szipHeader };

// Replaces a one-dimensional dataset by one of a single chunk whose stored
// bytes are the first `bytes` bytes of its values: raw, deflated (the filter
// set on the dataset), or behind the 4-byte size header that SZip streams
// begin with (no SZip data follows). The chunk index thereby states what was
// stored, as a file with a patched chunk size or a short filter stream does.
inline void storeRawChunk(const fs::path& path, const std::string& name, std::size_t bytes, ChunkCoding coding) {
    const h5::File file = detail_::openForWriting(path);
    const detail_::RawDataset raw = detail_::readRaw(file.get(), name);
    ASSERT_EQ(raw.rank, 1);
    // Rank and size are checked before the deletion, so arguments that do not fit leave the
    // dataset in place.
    ASSERT_LE(bytes, raw.bytes.size());
    ASSERT_GE(H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT), 0);
    h5::Dataspace space(H5Screate_simple(1, raw.dims.data(), nullptr));
    h5::PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
    // The chunk spans the whole extent, which makes it the only one. A chunk extent of zero is not
    // allowed, so the dataset must not be empty.
    H5Pset_chunk(creation.get(), 1, raw.dims.data());
    // This only records the filter in the dataset, so that a reader knows to inflate. The
    // compression itself happens below, as the direct chunk write bypasses the filters.
    if (coding == ChunkCoding::deflate) H5Pset_deflate(creation.get(), 6);
    if (coding == ChunkCoding::szipHeader) {
        // Fails where the HDF5 library has no SZip encoder. The block size must be even and no
        // larger than the chunk, so 2 suits even tiny datasets.
        ASSERT_GE(H5Pset_szip(creation.get(), H5_SZIP_NN_OPTION_MASK, 2), 0);
    }
    h5::Dataset dataset(
        H5Dcreate2(file.get(), name.c_str(), raw.type.get(), space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
    ASSERT_GE(dataset.get(), 0) << name;
    // For 100 values of 8 bytes and bytes = 400, the raw chunk holds the first 50 values while the
    // dataset still declares 100.
    std::vector<unsigned char> stored(raw.bytes.begin(), raw.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (coding == ChunkCoding::deflate) {
        uLongf size = compressBound(static_cast<uLong>(bytes));
        std::vector<unsigned char> packed(size);
        // size goes in as the capacity, the worst case from compressBound, and comes out as the
        // length used; the resize drops the unused tail. The stream is complete in itself but
        // inflates to only bytes bytes.
        ASSERT_EQ(compress(packed.data(), &size, stored.data(), static_cast<uLong>(bytes)), Z_OK);
        packed.resize(size);
        stored = packed;
    } else if (coding == ChunkCoding::szipHeader) {
        const auto n = static_cast<std::uint32_t>(bytes);
        // The size is stored lowest byte first: 800 gives 32, 3, 0, 0. Four zero bytes stand where
        // the stream would begin.
        stored = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24), 0, 0, 0, 0};
    }
    const hsize_t offset = 0;
    // The filter mask 0 declares that no filter was skipped, so a reader applies the full
    // decoding. The offset is the chunk's position in elements, and stored.size() is recorded as
    // its stored size.
    ASSERT_GE(H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, 0, &offset, stored.size(), stored.data()), 0);
}

// Replaces an existing target and throws if the copy fails, instead of reporting through gtest.
inline void copyFile(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Works on the bytes of the file without HDF5, so handles to it should be closed first. A size
// beyond the current one lengthens the file with zeros instead of cutting it.
inline void cutFile(const fs::path& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

} // namespace selvane::test
