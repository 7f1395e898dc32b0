#pragma once
// Damage to an HDF5 file that its API cannot make, done on the file's bytes:
// a changed field in a dataset's stored type, a chunk filed under another
// position in its chunk index. The places are found in the file's own
// structures (version 1 object headers, version 1 B-trees, 8-byte addresses,
// as HDF5 writes by default), never at fixed offsets. Only the HDF5 C API
// and the standard library are used, so that any test can include this.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace selvane::test::hdf5_patch {

namespace fs = std::filesystem;

inline std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::uint64_t littleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k)
        value |= std::uint64_t{static_cast<unsigned char>(bytes.at(at + k))} << (8 * k);
    return value;
}

inline void putLittleEndian(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value) {
    for (std::size_t k = 0; k < size; ++k) bytes.at(at + k) = static_cast<char>((value >> (8 * k)) & 0xff);
}

// Where the data of the first message of the type starts in the dataset's
// version 1 object header (3 is the datatype message); 0 when not found.
inline std::size_t headerMessage(const fs::path& path, const char* dataset, unsigned type) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 0;
    H5O_info_t info{};
    const herr_t status = H5Oget_info_by_name2(file, dataset, &info, H5O_INFO_BASIC, H5P_DEFAULT);
    H5Fclose(file);
    if (status < 0) return 0;
    const std::string bytes = bytesOf(path);
    const auto header = static_cast<std::size_t>(info.addr);
    if (bytes.at(header) != 1) return 0;
    const std::size_t messages = littleEndian(bytes, header + 2, 2);
    const std::size_t end = header + 16 + littleEndian(bytes, header + 8, 4);
    std::size_t at = header + 16;
    for (std::size_t m = 0; m < messages && at + 8 <= end; ++m) {
        if (littleEndian(bytes, at, 2) == type) return at + 8;
        at += 8 + littleEndian(bytes, at + 2, 2);
    }
    return 0;
}

// Fields of a datatype message's data: the class bit fields (bytes 1 to 3,
// for a real the sign bit's position in byte 2; bit 0 of byte 1 is the byte
// order), then the bit offset (2 bytes at 8), the precision (2 bytes at 10),
// and for a real the exponent bias (4 bytes at 16).
enum class TypeField { byteOrder, signBit, bitOffset, precision, exponentBias };

// Sets the field of the dataset's stored type (for the byte order: 1 is
// big-endian).
inline void setTypeField(const fs::path& path, const char* dataset, TypeField field, std::uint64_t value) {
    const std::size_t data = headerMessage(path, dataset, 3);
    ASSERT_GT(data, 0u) << "no datatype message found for " << dataset;
    std::string bytes = bytesOf(path);
    switch (field) {
    case TypeField::byteOrder:
        bytes.at(data + 1) = static_cast<char>((bytes.at(data + 1) & ~1) | (value & 1));
        break;
    case TypeField::signBit: bytes.at(data + 2) = static_cast<char>(value); break;
    case TypeField::bitOffset: putLittleEndian(bytes, data + 8, 2, value); break;
    case TypeField::precision: putLittleEndian(bytes, data + 10, 2, value); break;
    case TypeField::exponentBias: putLittleEndian(bytes, data + 16, 4, value); break;
    }
    writeBytes(path, bytes);
}

// Sets, in the key of the dataset's first chunk in its chunk index, the
// offset of dimension `dimension`: 0 and 1 are the rows and columns, the
// dataset's rank the extra dimension that the index keeps for the bytes of a
// value. The chunk stays stored, but not where reading looks for it.
inline void fileFirstChunkAt(const fs::path& path, const char* dataset, int dimension, std::uint64_t offset) {
    haddr_t address = HADDR_UNDEF;
    int rank = 0;
    {
        const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
        const hid_t space = H5Dget_space(set);
        rank = H5Sget_simple_extent_ndims(space);
        hsize_t position[2] = {0, 0};
        unsigned mask = 0;
        hsize_t size = 0;
        H5Dget_chunk_info(set, space, 0, position, &mask, &address, &size);
        H5Sclose(space);
        H5Dclose(set);
        H5Fclose(file);
    }
    ASSERT_NE(address, HADDR_UNDEF) << dataset << " has no stored chunk";
    ASSERT_LE(dimension, rank);
    // A B-tree node: "TREE", node type (1: chunks), level, entries used, two
    // sibling addresses, then key 0, child 0, key 1, ...; a chunk key is the
    // chunk's size, its filter mask and rank + 1 offsets of 8 bytes.
    const std::size_t keySize = 8 + 8 * (static_cast<std::size_t>(rank) + 1);
    std::string bytes = bytesOf(path);
    for (std::size_t at = bytes.find("TREE"); at != std::string::npos; at = bytes.find("TREE", at + 1)) {
        if (at + 24 + keySize + 8 > bytes.size() || bytes.at(at + 4) != 1 || bytes.at(at + 5) != 0) continue;
        if (littleEndian(bytes, at + 24 + keySize, 8) != address) continue;
        putLittleEndian(bytes, at + 24 + 8 + 8 * static_cast<std::size_t>(dimension), 8, offset);
        writeBytes(path, bytes);
        return;
    }
    FAIL() << "no chunk index node found for " << dataset;
}

// Replaces a dataset by one of the same shape, stored in another type; HDF5
// converts the values on writing (and clips what the type cannot hold).
inline void storeAs(const fs::path& path, const char* dataset, hid_t storedType) {
    const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t old = H5Dopen2(file, dataset, H5P_DEFAULT);
    ASSERT_GE(old, 0) << dataset;
    const hid_t space = H5Dget_space(old);
    const auto count = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
    std::vector<double> values(count);
    H5Dread(old, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(old);
    H5Ldelete(file, dataset, H5P_DEFAULT);
    const hid_t replaced = H5Dcreate2(file, dataset, storedType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(replaced, 0) << dataset;
    // Conversion exceptions (values out of the type's range) are clipped.
    const hid_t transfer = H5Pcreate(H5P_DATASET_XFER);
    EXPECT_GE(H5Dwrite(replaced, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, transfer, values.data()), 0);
    H5Pclose(transfer);
    H5Dclose(replaced);
    H5Sclose(space);
    H5Fclose(file);
}

} // namespace selvane::test::hdf5_patch
