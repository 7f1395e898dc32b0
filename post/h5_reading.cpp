/*
 * Opens HDF5 objects and reads string attributes and whole datasets, turning failures into calls
 * of fail, which the code relies on not to return. The typed dataset readers share readWhole,
 * which opens the dataset, counts its values, compares the count with the caller's expectation and
 * checks that the data is stored. Memory is allocated only after these steps, so a false extent in
 * a damaged file cannot trigger a huge allocation. String attributes take their own path, split by
 * variable and fixed length.
 */
#include "post/h5_reading.hpp"

#include "foundation/exception.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace kalvo::io::h5 {

namespace {

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

} // namespace

Attribute aopen(hid_t location, std::string_view name) {
    if (location <= 0) fail("h5::aopen");
    // A string_view need not end in a null character, which the C interface requires, hence the
    // copy.
    const std::string text(name);
    Attribute attribute(H5Aopen(location, text.c_str(), H5P_DEFAULT));
    // H5Iis_valid gives 0 for an invalid ID and a negative value on error; the test covers both.
    if (H5Iis_valid(attribute.get()) <= 0) fail("Attribute could not be opened");
    return attribute;
}

Dataset dopen2(hid_t location, std::string_view name) {
    const std::string text(name);
    Dataset dataset(H5Dopen2(location, text.c_str(), H5P_DEFAULT));
    if (H5Iis_valid(dataset.get()) <= 0) fail("dopen2 failed");
    return dataset;
}

Dataspace dget_space(hid_t dataset) {
    Dataspace space(H5Dget_space(dataset));
    if (H5Iis_valid(space.get()) <= 0) fail("dget_space failed");
    return space;
}

Group openGroup(hid_t location, std::string_view name) {
    const std::string text(name);
    return Group(gopen2(location, text.c_str()));
}

// A scalar attribute counts as 1 and a null dataspace as 0. The name serves only the messages.
std::uint64_t attributeValueCount(hid_t attribute, std::string_view name) {
    Dataspace space(H5Aget_space(attribute));
    if (H5Iis_valid(space.get()) <= 0) fail("Cannot get the dataspace of attribute " + quoted(name));
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (count < 0) fail("Cannot get the dataspace of attribute " + quoted(name));
    return static_cast<std::uint64_t>(count);
}

std::string readStringAttribute(hid_t location, std::string_view name) {
    const Attribute attribute = aopen(location, name);
    Type type(H5Aget_type(attribute.get()));
    if (H5Iis_valid(type.get()) <= 0 || H5Tget_class(type.get()) != H5T_STRING) fail("Wrong attribute type");
    // One string is read into one buffer; a list of strings would overrun it.
    if (attributeValueCount(attribute.get(), name) != 1)
        fail("Attribute " + quoted(name) + " must hold one string");
    // The answer has three states: positive for variable length, zero for fixed length, negative
    // for an error.
    const htri_t variable = H5Tis_variable_str(type.get());
    if (variable < 0) fail("Wrong attribute type");
    if (variable > 0) {
        // The predefined string type cannot be modified, so a copy is given variable size. H5Aread
        // then stores a pointer to memory that it allocates itself.
        Type memory(H5Tcopy(H5T_C_S1));
        if (memory.get() < 0 || H5Tset_size(memory.get(), H5T_VARIABLE) < 0)
            fail("Reading of variable sized string failed");
        char* text = nullptr;
        if (H5Aread(attribute.get(), memory.get(), &text) < 0) fail("Reading of variable sized string failed");
        // A null pointer stands for a string without content and becomes an empty one.
        std::string value = text != nullptr ? std::string(text) : std::string();
        // The buffer came from the HDF5 library and must go back through its own release function.
        H5free_memory(text);
        return value;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0) fail("Reading of fixed sized string failed");
    // A fixed-length string may fill its size without a terminator. For size 4 and "abcd" the
    // fifth byte stays zero and ends the text.
    std::string buffer(size + 1, '\0');
    if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0) fail("Reading of fixed sized string failed");
    // Building from c_str cuts the result at the first null character, which drops null padding;
    // padding with spaces stays.
    return std::string(buffer.c_str());
}

std::uint64_t datasetValueCount(hid_t dataset, std::string_view path) {
    const Dataspace space = dget_space(dataset);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0) fail("dget_space failed");
    // This must precede the query of the extents, which writes one entry per dimension into an
    // array of two.
    if (rank > 2) fail("ndims cannot exceed 2");
    hsize_t dims[2] = {1, 1};
    if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) fail("dget_space failed");
    // A null dataspace has rank 0 like a scalar, so without this line it would count as one value.
    if (H5Sget_simple_extent_type(space.get()) == H5S_NULL) return 0;
    std::uint64_t count = 1;
    for (int d = 0; d < rank; ++d) {
        // Dividing tests for overflow before multiplying: for 2^33 by 2^33 the second step
        // compares 2^33 with 2^31 - 1 and fails. A zero extent skips the division and makes the
        // count 0.
        if (dims[d] != 0 && count > std::numeric_limits<std::uint64_t>::max() / dims[d])
            fail("Dataset " + quoted(path) + " declares more values than can be held");
        count *= dims[d];
    }
    return count;
}

namespace {

// Refuses a dataset whose declared values are not all stored in the file: a
// chunk that was never written, a contiguous block shorter than the extent,
// or more unfiltered bytes than the whole file has. Reading such a dataset
// would give fill values, or allocate for data that is not there.
void checkStored(hid_t dataset, std::string_view path, std::uint64_t count) {
    if (count == 0) return;
    const std::string what = "Dataset " + quoted(path);
    Type type(H5Dget_type(dataset));
    if (H5Iis_valid(type.get()) <= 0) fail("Cannot get the type of dataset " + quoted(path));
    const std::size_t valueSize = H5Tget_size(type.get());
    if (valueSize == 0) fail("Cannot get the type of dataset " + quoted(path));
    PropertyList creation(H5Dget_create_plist(dataset));
    if (H5Iis_valid(creation.get()) <= 0) fail("Cannot get the creation properties of dataset " + quoted(path));
    const int filters = H5Pget_nfilters(creation.get());
    if (filters < 0) fail("Cannot get the creation properties of dataset " + quoted(path));
    // If the byte count overflows, it is set to the largest value, so the size comparisons below
    // refuse the dataset instead of seeing a small wrapped number.
    const bool wide = count > std::numeric_limits<std::uint64_t>::max() / valueSize;
    const std::uint64_t bytes = wide ? std::numeric_limits<std::uint64_t>::max() : count * valueSize;

    // Filters such as compression can make the stored data smaller than the declared bytes, so
    // sizes are compared only without them.
    if (filters == 0) {
        // H5Iget_file_id returns an ID that the caller has to close, so it is held in a File.
        const File file(H5Iget_file_id(dataset));
        hsize_t fileSize = 0;
        if (file.get() < 0 || H5Fget_filesize(file.get(), &fileSize) < 0)
            fail("Cannot get the size of the file of dataset " + quoted(path));
        if (bytes > fileSize) fail(what + " declares more data than the file holds");
    }

    const H5D_layout_t layout = H5Pget_layout(creation.get());
    if (layout == H5D_CHUNKED) {
        const Dataspace space = dget_space(dataset);
        const int rank = H5Sget_simple_extent_ndims(space.get());
        hsize_t dims[2] = {1, 1};
        hsize_t chunk[2] = {1, 1};
        // The rank is tested first, since the calls after it fill arrays of two entries.
        if (rank < 1 || rank > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 ||
            H5Pget_chunk(creation.get(), rank, chunk) != rank)
            fail("Cannot get the chunks of dataset " + quoted(path));
        std::uint64_t chunks = 1;
        for (int d = 0; d < rank; ++d) {
            if (chunk[d] == 0) fail("Cannot get the chunks of dataset " + quoted(path));
            // Rounds up, as a partly filled chunk at the edge is stored too: extent 10 with chunk
            // 4 needs 3. The product over the dimensions is the number of chunks for full
            // coverage.
            chunks *= (dims[d] + chunk[d] - 1) / chunk[d];
        }
        hsize_t stored = 0;
        if (H5Dget_num_chunks(dataset, space.get(), &stored) < 0)
            fail("Cannot get the chunks of dataset " + quoted(path));
        if (stored < chunks)
            fail(what + " is truncated: " + std::to_string(stored) + " of " + std::to_string(chunks) +
                 " chunks stored");
    } else if (filters == 0) {
        // HDF5 returns 0 both for unallocated storage and on error; since bytes is positive here,
        // either case is refused.
        if (H5Dget_storage_size(dataset) < bytes) fail(what + " is truncated: fewer bytes stored than declared");
    }
}

// T and memoryType must describe the same type, because H5Dread writes count elements of
// memoryType into a vector of T. The name opens the dataset, while path only appears in messages.
template <class T>
std::vector<T> readWhole(hid_t location, std::string_view name, std::string_view path, const Expected& expected,
                         hid_t memoryType) {
    const Dataset dataset = dopen2(location, name);
    const std::uint64_t count = datasetValueCount(dataset.get(), path);
    if (expected.count != Expected::any && count != expected.count)
        fail("Dataset " + quoted(path) + " holds " + std::to_string(count) + " values, but " + expected.source +
             " gives " + std::to_string(expected.count));
    if (count > std::vector<T>().max_size()) fail("Dataset " + quoted(path) + " declares more values than can be held");
    checkStored(dataset.get(), path, count);
    std::vector<T> values(count);
    // An empty dataset skips the read and returns an empty vector.
    if (count > 0 && H5Dread(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        fail("Reading of dataset " + quoted(path) + " failed");
    return values;
}

} // namespace

// HDF5 converts from the stored number type while reading, so 32-bit integers in the file arrive
// widened.
std::vector<std::int64_t> readInt64Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::int64_t>(location, name, path, expected, H5T_NATIVE_INT64);
}

// Stored values outside 0 to 255 are clamped by the default conversion: 300 arrives as 255, with
// no error.
std::vector<std::uint8_t> readUInt8Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::uint8_t>(location, name, path, expected, H5T_NATIVE_UCHAR);
}

std::vector<double> readDoubleDataset(hid_t location, std::string_view name, std::string_view path,
                                      const Expected& expected) {
    return readWhole<double>(location, name, path, expected, H5T_NATIVE_DOUBLE);
}

} // namespace kalvo::io::h5
