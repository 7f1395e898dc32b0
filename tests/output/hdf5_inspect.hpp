/*
 * Turns the contents of HDF5 files into plain C++ values that tests can compare. The readers take
 * an open location and a name, close the handles they opened and leave the caller's location open.
 * An object that cannot be opened is recorded as a test failure and gives an empty or default
 * result, so the test goes on. Stored types are reported apart from values, because numeric reads
 * convert to a native type and would hide a wrong type in the file.
 */
#pragma once
// Read-back helpers over the HDF5 C interface for the output tests, and a
// scratch folder per test.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kalvo::io::test {

namespace fs = std::filesystem;

// A fresh empty folder, removed with everything in it at the end.
class ScratchDir {
public:
    // The random number and the clock value in the name keep test processes that run at the same
    // time out of each other's folders.
    ScratchDir() {
        std::random_device device;
        path_ = fs::temp_directory_path() /
                ("selvane-output-test-" + std::to_string(device()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is left behind silently.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Binary mode keeps line ends and zero bytes as stored. A missing file gives an empty string, not
// an error.
inline std::string readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file; the stream is closed on return, so the bytes can be read back at
// once.
inline void writeFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Counts the HDF5 error reports while it lives (instead of printing them), so
// that a test can require that HDF5 never complained.
class Hdf5ErrorCounter {
public:
    // The present handler is saved before it is replaced. The count is shared by all instances and
    // starts again at zero here, so counters should not overlap.
    Hdf5ErrorCounter() {
        H5Eget_auto2(H5E_DEFAULT, &oldFunction_, &oldData_);
        count() = 0;
        H5Eset_auto2(H5E_DEFAULT, &Hdf5ErrorCounter::onError, nullptr);
    }
    ~Hdf5ErrorCounter() { H5Eset_auto2(H5E_DEFAULT, oldFunction_, oldData_); }
    int errors() const { return count(); }

private:
    // Static, because HDF5 calls a plain C function and is given no object to count in.
    static int& count() {
        static int n = 0;
        return n;
    }
    static herr_t onError(hid_t, void*) {
        ++count();
        return 0;
    }
    H5E_auto2_t oldFunction_ = nullptr;
    void* oldData_ = nullptr;
};

// The defaults are HDF5's own error values, so a property that was not read stands out: a
// floating-point dataset keeps H5T_SGN_ERROR as its sign, and chunk stays empty unless the layout
// is chunked.
struct ObjectInfo {
    H5T_class_t typeClass = H5T_NO_CLASS;
    std::size_t typeSize = 0;
    H5T_sign_t sign = H5T_SGN_ERROR;
    H5T_order_t order = H5T_ORDER_ERROR;
    std::vector<hsize_t> dims;
    H5D_layout_t layout = H5D_LAYOUT_ERROR;
    std::vector<hsize_t> chunk;
    std::vector<H5Z_filter_t> filters;
};

inline ObjectInfo datasetInfo(hid_t location, const std::string& name) {
    ObjectInfo info;
    const hid_t dataset = H5Dopen2(location, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(dataset, 0) << name;
    if (dataset < 0) return info;
    const hid_t type = H5Dget_type(dataset);
    info.typeClass = H5Tget_class(type);
    info.typeSize = H5Tget_size(type);
    // Sign exists for integer types only; asking a floating-point type would raise an HDF5 error,
    // which Hdf5ErrorCounter would count.
    if (info.typeClass == H5T_INTEGER) info.sign = H5Tget_sign(type);
    if (info.typeClass == H5T_INTEGER || info.typeClass == H5T_FLOAT) info.order = H5Tget_order(type);
    H5Tclose(type);
    const hid_t space = H5Dget_space(dataset);
    // A scalar dataset has rank 0 and leaves dims empty.
    const int rank = H5Sget_simple_extent_ndims(space);
    info.dims.resize(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space, info.dims.data(), nullptr);
    H5Sclose(space);
    const hid_t creation = H5Dget_create_plist(dataset);
    info.layout = H5Pget_layout(creation);
    // The chunk shape can be queried for chunked layouts only, and it has the same rank as the
    // dataset.
    if (info.layout == H5D_CHUNKED) {
        info.chunk.resize(static_cast<std::size_t>(rank));
        H5Pget_chunk(creation, rank, info.chunk.data());
    }
    const int filters = H5Pget_nfilters(creation);
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        // Zero tells HDF5 that there is no room for the filter's parameters; only the identifier
        // returned is kept, in the order in which the filters are applied on writing.
        std::size_t n = 0;
        unsigned config = 0;
        info.filters.push_back(H5Pget_filter2(creation, static_cast<unsigned>(i), &flags, &n, nullptr, 0, nullptr,
                                              &config));
    }
    H5Pclose(creation);
    H5Dclose(dataset);
    return info;
}

// memoryType must describe T exactly, since HDF5 writes elements of that type into the vector.
// Several dimensions come back flattened with the last one running fastest: a 4 x 3 dataset gives
// 12 values, row by row.
template <class T>
std::vector<T> readDataset(hid_t location, const std::string& name, hid_t memoryType) {
    const hid_t dataset = H5Dopen2(location, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(dataset, 0) << name;
    if (dataset < 0) return {};
    const hid_t space = H5Dget_space(dataset);
    const auto n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
    H5Sclose(space);
    std::vector<T> values(n);
    // An empty dataset is a valid result and needs no read; its vector may have no buffer to pass.
    if (n > 0) {
        EXPECT_GE(H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << name;
    }
    H5Dclose(dataset);
    return values;
}

inline std::vector<double> readDoubles(hid_t location, const std::string& name) {
    return readDataset<double>(location, name, H5T_NATIVE_DOUBLE);
}
inline std::vector<float> readFloats(hid_t location, const std::string& name) {
    return readDataset<float>(location, name, H5T_NATIVE_FLOAT);
}
// Narrower stored integers are widened on reading; datasetInfo tells the size really stored.
inline std::vector<std::int64_t> readInt64s(hid_t location, const std::string& name) {
    return readDataset<std::int64_t>(location, name, H5T_NATIVE_INT64);
}
inline std::vector<std::uint8_t> readBytes(hid_t location, const std::string& name) {
    return readDataset<std::uint8_t>(location, name, H5T_NATIVE_UINT8);
}

// A fixed-length string attribute: its stored size, its terminator convention
// and its characters as stored.
struct StringAttribute {
    std::size_t size = 0;
    H5T_str_t padding = H5T_STR_ERROR;
    bool scalar = false;
    std::string bytes;
};

// Reads with the attribute's own type, so nothing is converted and padding survives: "abc" stored
// in five bytes comes back as five characters, the last two being whatever the file holds.
inline StringAttribute readStringAttribute(hid_t location, const std::string& name) {
    StringAttribute result;
    const hid_t attribute = H5Aopen(location, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(attribute, 0) << name;
    if (attribute < 0) return result;
    const hid_t type = H5Aget_type(attribute);
    EXPECT_EQ(H5Tget_class(type), H5T_STRING) << name;
    // A variable-length string would be read as a pointer instead of characters.
    EXPECT_EQ(H5Tis_variable_str(type), 0) << name;
    result.size = H5Tget_size(type);
    result.padding = H5Tget_strpad(type);
    const hid_t space = H5Aget_space(attribute);
    // A scalar and an array of one element both hold one value; only the kind of the dataspace
    // tells them apart.
    result.scalar = H5Sget_simple_extent_type(space) == H5S_SCALAR;
    H5Sclose(space);
    result.bytes.assign(result.size, '\0');
    EXPECT_GE(H5Aread(attribute, type, result.bytes.data()), 0);
    H5Tclose(type);
    H5Aclose(attribute);
    return result;
}

// An integer attribute: stored size, sign, shape and the values.
struct IntAttribute {
    std::size_t size = 0;
    H5T_sign_t sign = H5T_SGN_ERROR;
    H5T_order_t order = H5T_ORDER_ERROR;
    bool scalar = false;
    std::vector<std::int64_t> values;
};

inline IntAttribute readIntAttribute(hid_t location, const std::string& name) {
    IntAttribute result;
    const hid_t attribute = H5Aopen(location, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(attribute, 0) << name;
    if (attribute < 0) return result;
    const hid_t type = H5Aget_type(attribute);
    EXPECT_EQ(H5Tget_class(type), H5T_INTEGER) << name;
    result.size = H5Tget_size(type);
    result.sign = H5Tget_sign(type);
    result.order = H5Tget_order(type);
    // The type can be closed before the read, which uses the native 64-bit type instead; the
    // string reader has to keep its type open until after H5Aread.
    H5Tclose(type);
    const hid_t space = H5Aget_space(attribute);
    result.scalar = H5Sget_simple_extent_type(space) == H5S_SCALAR;
    result.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Sclose(space);
    EXPECT_GE(H5Aread(attribute, H5T_NATIVE_INT64, result.values.data()), 0);
    H5Aclose(attribute);
    return result;
}

// Names of the links of a group in creation order (the group must track it)
// or in name order.
inline std::vector<std::string> linkNames(hid_t group, H5_index_t index) {
    std::vector<std::string> names;
    // The C callback cannot capture anything, so the vector travels through the user data pointer.
    // A null start position begins at the first link.
    H5Literate(
        group, index, H5_ITER_INC, nullptr,
        [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            // Zero means carry on; a positive value would end the iteration early.
            return 0;
        },
        &names);
    return names;
}

// Names of the attributes of an object in storage order, which for the few
// attributes of an object is their creation order.
inline std::vector<std::string> attributeNames(hid_t object) {
    std::vector<std::string> names;
    // Works like linkNames, with the vector passed as user data.
    H5Aiterate2(
        object, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
        [](hid_t, const char* name, const H5A_info_t*, void* data) -> herr_t {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &names);
    return names;
}

} // namespace kalvo::io::test
