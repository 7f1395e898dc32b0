#include "output/h5_reading.hpp"

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kalvo::io::h5 {

namespace {

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

// A name HDF5 gives for an identifier (its path in the file, or the file's
// name), empty when it has none.
template <class Get>
std::string nameFrom(Get get) {
    const ssize_t length = get(nullptr, 0);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (get(text.data(), text.size()) != length) return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string objectPath(hid_t location) {
    const std::string path =
        nameFrom([&](char* text, std::size_t size) { return H5Iget_name(location, text, size); });
    return path.empty() ? "/" : path;
}

std::string pathOf(hid_t location, std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string parent = objectPath(location);
    if (parent.back() != '/') parent += '/';
    return parent + std::string(name);
}

std::string fileOf(hid_t location) {
    return nameFrom([&](char* text, std::size_t size) { return H5Fget_name(location, text, size); });
}

// "'<path>' in the result file '<file>'", the file left out when HDF5 has no
// name for it.
std::string inFile(hid_t location, const std::string& path) {
    const std::string file = fileOf(location);
    return quoted(path) + (file.empty() ? std::string() : " in the result file " + quoted(file));
}

// Throws what `describe` says unless id is a valid identifier. The system's
// reason of a failed call is taken before `describe` and H5Iis_valid run,
// since both call HDF5, which clears it.
template <class Describe>
void requireValid(hid_t id, Describe describe) {
    if (id < 0) {
        const std::string reason = systemReason();
        fail(describe(), reason);
    }
    if (H5Iis_valid(id) <= 0) refuse(describe());
}

} // namespace

void requireLinkInFile(hid_t location, std::string_view name) {
    const std::string text(name);
    H5L_info_t info{};
    // A link that cannot be looked up is left to the open that follows, which
    // names what it cannot open.
    if (H5Lget_info(location, text.c_str(), &info, H5P_DEFAULT) < 0 || info.type == H5L_TYPE_HARD) return;
    const std::string where = inFile(location, pathOf(location, name));
    const std::string advice = "; a result file of selvane holds its groups and datasets itself";
    if (info.type == H5L_TYPE_SOFT) {
        // The target's text (the file's own bytes, shown escaped) is read only
        // when it is of a sensible length.
        std::string target;
        if (info.u.val_size > 0 && info.u.val_size <= 4096) {
            std::string value(info.u.val_size, '\0');
            if (H5Lget_val(location, text.c_str(), value.data(), value.size(), H5P_DEFAULT) >= 0)
                target = io::shownText(value.c_str(), 200);
        }
        refuse("The link " + where + " is a soft link" + (target.empty() ? "" : " to " + quoted(target)) + advice);
    }
    if (info.type == H5L_TYPE_EXTERNAL) {
        std::string file;
        std::string object;
        if (info.u.val_size > 0 && info.u.val_size <= 4096) {
            std::string value(info.u.val_size, '\0');
            const char* otherFile = nullptr;
            const char* otherObject = nullptr;
            if (H5Lget_val(location, text.c_str(), value.data(), value.size(), H5P_DEFAULT) >= 0 &&
                H5Lunpack_elink_val(value.data(), value.size(), nullptr, &otherFile, &otherObject) >= 0 &&
                otherFile != nullptr && otherObject != nullptr) {
                file = io::shownText(otherFile, 200);
                object = io::shownText(otherObject, 200);
            }
        }
        refuse("The link " + where + " leads out of the file" +
               (file.empty() ? "" : ", to " + quoted(object) + " in " + quoted(file)) + advice);
    }
    refuse("The link " + where + " is of the user-defined type " + std::to_string(static_cast<int>(info.type)) +
           advice);
}

Attribute aopen(hid_t location, std::string_view name) {
    if (location <= 0) refuse("h5::aopen");
    const std::string text(name);
    Attribute attribute(H5Aopen(location, text.c_str(), H5P_DEFAULT));
    requireValid(attribute.get(), [&] {
        return "Attribute could not be opened: the attribute " + quoted(name) + " of " +
               inFile(location, objectPath(location)) + " cannot be opened";
    });
    return attribute;
}

Dataset dopen2(hid_t location, std::string_view name) {
    requireLinkInFile(location, name);
    const std::string text(name);
    Dataset dataset(H5Dopen2(location, text.c_str(), H5P_DEFAULT));
    requireValid(dataset.get(), [&] {
        return "dopen2 failed: the dataset " + inFile(location, pathOf(location, name)) + " cannot be opened";
    });
    return dataset;
}

Dataspace dget_space(hid_t dataset) {
    Dataspace space(H5Dget_space(dataset));
    requireValid(space.get(), [] { return std::string("dget_space failed"); });
    return space;
}

Group openGroup(hid_t location, std::string_view name) {
    if (location <= 0) refuse("h5::gopen2");
    requireLinkInFile(location, name);
    const std::string text(name);
    Group group(H5Gopen2(location, text.c_str(), H5P_DEFAULT));
    requireValid(group.get(), [&] {
        return "Group could not be opened: the group " + inFile(location, pathOf(location, name)) +
               " cannot be opened";
    });
    return group;
}

std::uint64_t attributeValueCount(hid_t attribute, std::string_view name) {
    Dataspace space(H5Aget_space(attribute));
    requireValid(space.get(), [&] { return "Cannot get the dataspace of attribute " + quoted(name); });
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (count < 0) fail("Cannot get the dataspace of attribute " + quoted(name));
    return static_cast<std::uint64_t>(count);
}

void checkAttributeShape(hid_t attribute, hid_t type, std::string_view name, std::uint64_t count) {
    Dataspace space(H5Aget_space(attribute));
    requireValid(space.get(), [&] { return "Cannot get the dataspace of attribute " + quoted(name); });
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0 || rank > 1) {
        const std::string message = "Attribute " + quoted(name) +
                                    " must be one value or a list of values, not of rank " + std::to_string(rank);
        if (rank < 0) fail(message);
        refuse(message);
    }
    const std::size_t size = H5Tget_size(type);
    if (size == 0) fail("Cannot get the type of attribute " + quoted(name));
    // Variable-length data is stored as references into the file's heap.
    if (H5Tget_class(type) == H5T_VLEN || H5Tis_variable_str(type) > 0) return;
    if (size > (std::uint64_t{1} << 20) || H5Aget_storage_size(attribute) != count * size)
        refuse("Attribute " + quoted(name) + " is damaged: " + std::to_string(H5Aget_storage_size(attribute)) +
               " bytes stored for " + std::to_string(count) + " values of " + std::to_string(size) + " bytes");
}

std::string readStringAttribute(hid_t location, std::string_view name) {
    const Attribute attribute = aopen(location, name);
    Type type(H5Aget_type(attribute.get()));
    requireValid(type.get(), [] { return std::string("Wrong attribute type"); });
    const H5T_class_t typeClass = H5Tget_class(type.get());
    if (typeClass == H5T_NO_CLASS) fail("Wrong attribute type");
    if (typeClass != H5T_STRING) refuse("Wrong attribute type");
    // One string is read into one buffer; a list of strings would overrun it.
    if (attributeValueCount(attribute.get(), name) != 1)
        refuse("Attribute " + quoted(name) + " must hold one string");
    checkAttributeShape(attribute.get(), type.get(), name, 1);
    const htri_t variable = H5Tis_variable_str(type.get());
    if (variable < 0) fail("Wrong attribute type");
    if (variable > 0) {
        Type memory(H5Tcopy(H5T_C_S1));
        if (memory.get() < 0 || H5Tset_size(memory.get(), H5T_VARIABLE) < 0)
            fail("Reading of variable sized string failed");
        char* text = nullptr;
        if (H5Aread(attribute.get(), memory.get(), &text) < 0) fail("Reading of variable sized string failed");
        std::string value = text != nullptr ? std::string(text) : std::string();
        H5free_memory(text);
        return value;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0) fail("Reading of fixed sized string failed");
    std::string buffer(size + 1, '\0');
    if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0) fail("Reading of fixed sized string failed");
    return std::string(buffer.c_str());
}

std::uint64_t datasetValueCount(hid_t dataset, std::string_view path) {
    const Dataspace space = dget_space(dataset);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0) fail("dget_space failed");
    if (rank > 2) refuse("ndims cannot exceed 2");
    hsize_t dims[2] = {1, 1};
    if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) fail("dget_space failed");
    if (H5Sget_simple_extent_type(space.get()) == H5S_NULL) return 0;
    std::uint64_t count = 1;
    for (int d = 0; d < rank; ++d) {
        if (dims[d] != 0 && count > std::numeric_limits<std::uint64_t>::max() / dims[d])
            refuse("Dataset " + quoted(path) + " declares more values than can be held");
        count *= dims[d];
    }
    return count;
}

namespace {

// ---- Stored chunks -----------------------------------------------------
//
// HDF5 copies a whole chunk out of the buffer that holds the chunk as stored
// (unfiltered) or as decoded (filtered), trusting that buffer to be as large
// as the chunk. A chunk index or a filter stream that gives fewer bytes makes
// it read past the buffer, so every chunk is measured first.

// The filters of a dataset's pipeline, in the order they were applied on writing.
std::vector<H5Z_filter_t> filtersOf(hid_t creation, std::string_view path) {
    const int count = H5Pget_nfilters(creation);
    if (count < 0) fail("Cannot get the creation properties of dataset " + quoted(path));
    std::vector<H5Z_filter_t> filters;
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0;
        std::size_t values = 0;
        unsigned config = 0;
        const H5Z_filter_t id = H5Pget_filter2(creation, static_cast<unsigned>(i), &flags, &values, nullptr, 0,
                                               nullptr, &config);
        if (id < 0) fail("Cannot get the creation properties of dataset " + quoted(path));
        filters.push_back(id);
    }
    return filters;
}

// Inflates at most `limit` + 1 bytes; the count of bytes the stream gives.
std::uint64_t inflatedSize(const std::vector<unsigned char>& in, std::uint64_t limit, std::string_view path,
                           hsize_t index) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) refuse("Cannot decode dataset " + quoted(path));
    std::vector<unsigned char> out(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, 1u << 20)));
    stream.next_in = const_cast<unsigned char*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= limit) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        refuse(fmt::format("Dataset {} is damaged: chunk {} is no valid deflate stream", quoted(path), index));
    return total;
}

// The size of a chunk after the filters that were not skipped for it, walked
// back from the stored bytes; what the filters cannot tell is refused.
std::uint64_t decodedSize(std::vector<unsigned char> bytes, const std::vector<H5Z_filter_t>& filters,
                          unsigned skipped, std::uint64_t needed, std::string_view path, hsize_t index) {
    std::uint64_t size = bytes.size();
    bool haveBytes = true;
    for (std::size_t i = filters.size(); i-- > 0;) {
        if (i < 32 && (skipped & (1u << i)) != 0) continue;
        switch (filters[i]) {
        case H5Z_FILTER_FLETCHER32:
            if (size < 4) return 0;
            size -= 4;
            if (haveBytes) bytes.resize(static_cast<std::size_t>(size));
            break;
        case H5Z_FILTER_SHUFFLE:
            break;
        case H5Z_FILTER_DEFLATE:
            if (!haveBytes) refuse("Dataset " + quoted(path) + " uses filters in an order the reader cannot check");
            size = inflatedSize(bytes, needed, path, index);
            haveBytes = false;
            break;
        case H5Z_FILTER_SZIP:
            // The stream starts with its decoded size (4 bytes, little-endian),
            // which is what HDF5 allocates for it.
            if (!haveBytes || size < 4) return 0;
            size = std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8 | std::uint64_t{bytes[2]} << 16 |
                   std::uint64_t{bytes[3]} << 24;
            haveBytes = false;
            break;
        default:
            refuse(fmt::format("Dataset {} uses the filter {}, which the reader cannot check", quoted(path),
                               static_cast<int>(filters[i])));
        }
    }
    return size;
}

void checkChunks(hid_t dataset, hid_t space, hid_t creation, std::string_view path, hsize_t stored,
                 std::uint64_t chunkBytes) {
    const std::vector<H5Z_filter_t> filters = filtersOf(creation, path);
    const File file(H5Iget_file_id(dataset));
    hsize_t fileSize = 0;
    if (file.get() < 0 || H5Fget_filesize(file.get(), &fileSize) < 0)
        fail("Cannot get the size of the file of dataset " + quoted(path));
    for (hsize_t i = 0; i < stored; ++i) {
        hsize_t offset[2] = {0, 0};
        unsigned skipped = 0;
        haddr_t address = 0;
        hsize_t size = 0;
        if (H5Dget_chunk_info(dataset, space, i, offset, &skipped, &address, &size) < 0)
            fail("Cannot get the chunks of dataset " + quoted(path));
        if (address == HADDR_UNDEF || address > fileSize || size > fileSize - address)
            refuse(fmt::format("Dataset {} is damaged: chunk {} lies outside the file", quoted(path), i));
        const bool unfiltered =
            filters.empty() || std::all_of(filters.begin(), filters.end(), [&, k = 0u](H5Z_filter_t) mutable {
                const bool skip = k < 32 && (skipped & (1u << k)) != 0;
                ++k;
                return skip;
            });
        std::uint64_t decoded = size;
        if (!unfiltered) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
            std::uint32_t mask = 0;
            if (H5Dread_chunk(dataset, H5P_DEFAULT, offset, &mask, bytes.data()) < 0)
                fail(fmt::format("Dataset {} is damaged: chunk {} cannot be read", quoted(path), i));
            decoded = decodedSize(std::move(bytes), filters, mask, chunkBytes, path, i);
        }
        if (decoded != chunkBytes)
            refuse(fmt::format("Dataset {} is damaged: chunk {} holds {} bytes{}, {} needed", quoted(path), i,
                               decoded, unfiltered ? "" : " decoded", chunkBytes));
    }
}

// Refuses a dataset whose declared values are not all stored in the file: a
// chunk that was never written, a contiguous block shorter than the extent,
// or more unfiltered bytes than the whole file has. Reading such a dataset
// would give fill values, or allocate for data that is not there.
void checkStored(hid_t dataset, std::string_view path, std::uint64_t count) {
    if (count == 0) return;
    const std::string what = "Dataset " + quoted(path);
    Type type(H5Dget_type(dataset));
    requireValid(type.get(), [&] { return "Cannot get the type of dataset " + quoted(path); });
    const std::size_t valueSize = H5Tget_size(type.get());
    if (valueSize == 0) fail("Cannot get the type of dataset " + quoted(path));
    PropertyList creation(H5Dget_create_plist(dataset));
    requireValid(creation.get(), [&] { return "Cannot get the creation properties of dataset " + quoted(path); });
    const int filters = H5Pget_nfilters(creation.get());
    if (filters < 0) fail("Cannot get the creation properties of dataset " + quoted(path));
    // External raw data and virtual datasets read from other files.
    if (H5Pget_external_count(creation.get()) > 0)
        refuse(what + " keeps its values in external files; a result file of selvane holds them itself");
    if (H5Pget_layout(creation.get()) == H5D_VIRTUAL)
        refuse(what + " is a virtual dataset; a result file of selvane holds its values itself");
    const bool wide = count > std::numeric_limits<std::uint64_t>::max() / valueSize;
    const std::uint64_t bytes = wide ? std::numeric_limits<std::uint64_t>::max() : count * valueSize;

    if (filters == 0) {
        const File file(H5Iget_file_id(dataset));
        hsize_t fileSize = 0;
        if (file.get() < 0 || H5Fget_filesize(file.get(), &fileSize) < 0)
            fail("Cannot get the size of the file of dataset " + quoted(path));
        if (bytes > fileSize) refuse(what + " declares more data than the file holds");
    }

    const H5D_layout_t layout = H5Pget_layout(creation.get());
    if (layout == H5D_CHUNKED) {
        const Dataspace space = dget_space(dataset);
        const int rank = H5Sget_simple_extent_ndims(space.get());
        hsize_t dims[2] = {1, 1};
        hsize_t chunk[2] = {1, 1};
        if (rank < 0) fail("Cannot get the chunks of dataset " + quoted(path));
        if (rank < 1 || rank > 2) refuse("Cannot get the chunks of dataset " + quoted(path));
        if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 ||
            H5Pget_chunk(creation.get(), rank, chunk) != rank)
            fail("Cannot get the chunks of dataset " + quoted(path));
        std::uint64_t chunks = 1;
        std::uint64_t chunkValues = 1;
        for (int d = 0; d < rank; ++d) {
            if (chunk[d] == 0) refuse("Cannot get the chunks of dataset " + quoted(path));
            chunks *= (dims[d] + chunk[d] - 1) / chunk[d];
            chunkValues *= chunk[d];
        }
        hsize_t stored = 0;
        if (H5Dget_num_chunks(dataset, space.get(), &stored) < 0)
            fail("Cannot get the chunks of dataset " + quoted(path));
        if (stored < chunks)
            refuse(what + " is truncated: " + std::to_string(stored) + " of " + std::to_string(chunks) +
                   " chunks stored");
        checkChunks(dataset, space.get(), creation.get(), path, stored, chunkValues * valueSize);
    } else if (filters == 0) {
        if (H5Dget_storage_size(dataset) < bytes) refuse(what + " is truncated: fewer bytes stored than declared");
    }
}

template <class T>
std::vector<T> readWhole(hid_t location, std::string_view name, std::string_view path, const Expected& expected,
                         hid_t memoryType) {
    const Dataset dataset = dopen2(location, name);
    const std::uint64_t count = datasetValueCount(dataset.get(), path);
    if (expected.count != Expected::any && count != expected.count)
        refuse("Dataset " + quoted(path) + " holds " + std::to_string(count) + " values, but " + expected.source +
               " gives " + std::to_string(expected.count));
    if (count > std::vector<T>().max_size())
        refuse("Dataset " + quoted(path) + " declares more values than can be held");
    checkStored(dataset.get(), path, count);
    std::vector<T> values(count);
    if (count > 0 && H5Dread(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        fail("Reading of dataset " + quoted(path) + " failed");
    return values;
}

} // namespace

std::vector<std::int64_t> readInt64Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::int64_t>(location, name, path, expected, H5T_NATIVE_INT64);
}

std::vector<std::uint8_t> readUInt8Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::uint8_t>(location, name, path, expected, H5T_NATIVE_UCHAR);
}

std::vector<double> readDoubleDataset(hid_t location, std::string_view name, std::string_view path,
                                      const Expected& expected) {
    return readWhole<double>(location, name, path, expected, H5T_NATIVE_DOUBLE);
}

} // namespace kalvo::io::h5
