/*
 * Reads string attributes and whole datasets from an HDF5 file and refuses, with a message that
 * names the place, a file whose contents do not bear out what it declares. Opening a group or
 * dataset looks at the link before following it, so that objects come from the file itself. The
 * dataset readers pass through readWhole, which checks type, extent, expected count and stored
 * data in that order before it allocates the result. Messages often need HDF5 calls of their own,
 * so the system's reason of a failed call is saved before the message is built.
 */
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
    // The first call, without a buffer, asks for the length alone; the second fills a buffer with
    // one more byte for the terminator. A name whose length differs between the two calls counts
    // as none.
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
    // An absolute name stands as it is; a relative one is joined to the parent's path, so "b"
    // below "/a" gives "/a/b" and below the root "/b", without a doubled slash. objectPath does
    // not return an empty text, which back() relies on.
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

// Looks at the link itself, since opening through HDF5 would follow a soft or external link
// without a word. It returns quietly for a hard link; for the other kinds it throws, so it has to
// run before the open.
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
            // H5Lunpack_elink_val does not copy: both pointers lead into value, so the texts are
            // taken while value is in scope.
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
    // A scalar dataspace counts as 1 value, a null dataspace as 0, and a list of 3 as 3.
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
        // A negative rank is a failed HDF5 call and gets its reason; a rank above 1 is a fault of
        // the content, with no failed call behind it.
        if (rank < 0) fail(message);
        refuse(message);
    }
    const std::size_t size = H5Tget_size(type);
    if (size == 0) fail("Cannot get the type of attribute " + quoted(name));
    // Variable-length data is stored as references into the file's heap.
    if (H5Tget_class(type) == H5T_VLEN || H5Tis_variable_str(type) > 0) return;
    // For fixed-size values the stored bytes have to be exactly count times size, so 3 values of 4
    // bytes need 12. The limit of 1048576 bytes on one value is tested first, which keeps absurd
    // sizes out of the product.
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
    // The two kinds of string need different buffers: for variable length HDF5 allocates the text
    // and hands back a pointer, for fixed length the caller provides the bytes.
    const htri_t variable = H5Tis_variable_str(type.get());
    if (variable < 0) fail("Wrong attribute type");
    if (variable > 0) {
        Type memory(H5Tcopy(H5T_C_S1));
        if (memory.get() < 0 || H5Tset_size(memory.get(), H5T_VARIABLE) < 0)
            fail("Reading of variable sized string failed");
        char* text = nullptr;
        if (H5Aread(attribute.get(), memory.get(), &text) < 0) fail("Reading of variable sized string failed");
        std::string value = text != nullptr ? std::string(text) : std::string();
        // The text was allocated inside HDF5 and has to be released by it, after the copy into
        // value is made.
        H5free_memory(text);
        return value;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0) fail("Reading of fixed sized string failed");
    // The stored bytes may fill the whole width without a terminator, as writeStringAttribute
    // leaves them: "abc" is 3 bytes, and the fourth byte of the buffer ends it. The return copies
    // up to the first null byte, so an empty value stored as one null byte comes back empty.
    std::string buffer(size + 1, '\0');
    if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0) fail("Reading of fixed sized string failed");
    return std::string(buffer.c_str());
}

std::string fileNameOf(hid_t location) { return fileOf(location); }

std::uint64_t datasetValueCount(hid_t dataset, std::string_view path) {
    const Dataspace space = dget_space(dataset);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0) fail("dget_space failed");
    // The rank is tested before the extents are fetched, because HDF5 writes one entry per
    // dimension and dims has room for two.
    if (rank > 2) refuse("ndims cannot exceed 2");
    hsize_t dims[2] = {1, 1};
    if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) fail("dget_space failed");
    // A null dataspace has no dimensions, so the product below would give 1 for it, as it rightly
    // does for a scalar.
    if (H5Sget_simple_extent_type(space.get()) == H5S_NULL) return 0;
    std::uint64_t count = 1;
    for (int d = 0; d < rank; ++d) {
        // Dividing the maximum tells before the multiplication whether it would wrap: for dims
        // {2^40, 2^30} the count is 2^40 at the second step, above (2^64 - 1) / 2^30, and the
        // dataset is refused. A dimension of 0 is kept out of the division and makes the count 0.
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
    // The output is thrown away, since the count is what matters, so one buffer of at most 1 MiB
    // is used again for each round. The extra byte lets a stream that is too long show itself:
    // with a limit of 16384 the total reaches 16385 and the loop ends.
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
    // Z_BUF_ERROR means that the input ran out before the stream's end. It is not refused here:
    // the total so far is returned, and checkChunks compares it with the size of a chunk.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        refuse(fmt::format("Dataset {} is damaged: chunk {} is no valid deflate stream", quoted(path), index));
    return total;
}

// The size of a chunk after the filters that were not skipped for it, walked
// back from the stored bytes; what the filters cannot tell is refused.
std::uint64_t decodedSize(std::vector<unsigned char> bytes, const std::vector<H5Z_filter_t>& filters,
                          unsigned skipped, std::uint64_t needed, std::string_view path, hsize_t index) {
    std::uint64_t size = bytes.size();
    // Says whether bytes still holds the data that size measures. Inflating and reading the SZip
    // header yield a size without the data, after which a further decompression cannot be
    // measured. For the pipeline deflate then checksum, a stored chunk of 104 bytes first loses
    // the 4 bytes of the checksum, and the other 100 are inflated to be counted.
    bool haveBytes = true;
    for (std::size_t i = filters.size(); i-- > 0;) {
        // A set bit i means that filter i was not applied to this chunk on writing. The mask has
        // 32 bits, so the index is tested before the shift.
        if (i < 32 && (skipped & (1u << i)) != 0) continue;
        switch (filters[i]) {
        case H5Z_FILTER_FLETCHER32:
            // Fewer bytes than the checksum takes give 0, which cannot equal the size of a chunk
            // and is refused by checkChunks.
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
            // The bytes 00 40 00 00 give 0x40 << 8, which is 16384. Widening to 64 bits first
            // keeps the shift by 24 out of signed int.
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

// The extent of a chunked dataset and its chunk shape, rank 1 or 2.
struct ChunkGrid {
    int rank = 1;
    hsize_t dims[2] = {1, 1};
    hsize_t chunk[2] = {1, 1};
    std::uint64_t positions = 1; // chunk positions that the extent covers

    std::string text(const hsize_t* values) const {
        return rank == 1 ? fmt::format("({})", values[0]) : fmt::format("({}, {})", values[0], values[1]);
    }
};

// Walks the chunk index entry by entry and tests for each chunk its position, its place in the
// file and its decoded size. chunkBytes is the size of a full chunk after decoding; stored is the
// number of entries, which checkStored has compared with the grid.
void checkChunks(hid_t dataset, hid_t space, hid_t creation, std::string_view path, hsize_t stored,
                 std::uint64_t chunkBytes, const ChunkGrid& grid) {
    const std::vector<H5Z_filter_t> filters = filtersOf(creation, path);
    // HDF5 returns a new reference to the file, which the owner closes; the caller's own file
    // identifier stays open.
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
        // Reading looks a chunk up by its position: one filed elsewhere is
        // never found, and its part of the extent reads as fill values.
        for (int d = 0; d < grid.rank; ++d)
            if (offset[d] % grid.chunk[d] != 0 || offset[d] >= grid.dims[d])
                refuse(fmt::format("Dataset {} is damaged: its chunk index files chunk {} at {}, which is no chunk "
                                   "position of its extent {} in chunks of {}",
                                   inFile(dataset, std::string(path)), i, grid.text(offset), grid.text(grid.dims),
                                   grid.text(grid.chunk)));
        // Comparing with fileSize - address avoids the sum, which could wrap: in a file of 1000
        // bytes, a chunk of 200 at 900 is refused as 200 exceeds 100. The test also bounds the
        // buffer allocated below by the size of the file.
        if (address == HADDR_UNDEF || address > fileSize || size > fileSize - address)
            refuse(fmt::format("Dataset {} is damaged: chunk {} lies outside the file", quoted(path), i));
        // A chunk for which the whole pipeline was skipped holds plain values, so its stored size
        // is compared directly.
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
        // A chunk at the edge of the extent is stored in full: 1000 doubles in chunks of 300 make
        // 4 chunks of 2400 bytes, the last included. So the sizes have to be equal, and a larger
        // chunk is refused like a shorter one.
        if (decoded != chunkBytes)
            refuse(fmt::format("Dataset {} is damaged: chunk {} holds {} bytes{}, {} needed", quoted(path), i,
                               decoded, unfiltered ? "" : " decoded", chunkBytes));
    }
}

// Every chunk position of the extent must be found by the lookup that
// reading does. The index can list as many chunks at the right positions and
// still not find one there: its keys hold one more offset (for the bytes of a
// value), which H5Dget_chunk_info and H5Dget_chunk_info_by_coord pass over
// but the lookup compares. A direct read of the chunk uses that lookup, so
// each chunk is read once that way. The positions are as many as the stored
// chunks, whose sizes were checked against the file.
void checkChunkPositions(hid_t dataset, std::string_view path, const ChunkGrid& grid) {
    // Chunks per row of chunks, rounded up. For an extent of {10, 3} in chunks of {4, 2} that is
    // (3 + 1) / 2 = 2, and the grid has 3 * 2 = 6 positions; k = 5 becomes the offset {5 / 2 * 4,
    // 5 % 2 * 2} = {8, 2}, with integer division.
    const hsize_t across = grid.rank == 2 ? (grid.dims[1] + grid.chunk[1] - 1) / grid.chunk[1] : 1;
    std::vector<unsigned char> bytes;
    for (std::uint64_t k = 0; k < grid.positions; ++k) {
        hsize_t offset[2] = {k / across * grid.chunk[0], grid.rank == 2 ? k % across * grid.chunk[1] : 0};
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(dataset, offset, &mask, &address, &size) < 0)
            fail("Cannot get the chunks of dataset " + quoted(path));
        std::uint32_t filters = 0;
        // The buffer grows to the largest chunk seen and is kept between rounds. H5Dread_chunk is
        // given no length, so the buffer has to hold size bytes before the call.
        if (address != HADDR_UNDEF) bytes.resize(std::max<std::size_t>(bytes.size(), size));
        if (address == HADDR_UNDEF || H5Dread_chunk(dataset, H5P_DEFAULT, offset, &filters, bytes.data()) < 0)
            refuse(fmt::format("Dataset {} is damaged: its chunk index finds no chunk at {}, which its extent {} in "
                               "chunks of {} needs; its values there would read as fill values",
                               inFile(dataset, std::string(path)), grid.text(offset), grid.text(grid.dims),
                               grid.text(grid.chunk)));
    }
}

// Refuses a dataset whose declared values are not all stored in the file: a
// chunk that was never written, a contiguous block shorter than the extent,
// or more unfiltered bytes than the whole file has. Reading such a dataset
// would give fill values, or allocate for data that is not there.
void checkStored(hid_t dataset, std::string_view path, std::uint64_t count) {
    // Without values there is nothing that could be missing; an empty dataset with no chunk
    // written is valid.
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
    // When count times valueSize would wrap, bytes is set to the largest value instead, so the
    // comparisons below still see a size that is too large.
    const bool wide = count > std::numeric_limits<std::uint64_t>::max() / valueSize;
    const std::uint64_t bytes = wide ? std::numeric_limits<std::uint64_t>::max() : count * valueSize;

    // Unfiltered values need at least their own size in the file. With filters a small file may
    // rightly declare more, so there the chunks are measured instead.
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
        ChunkGrid grid;
        grid.rank = H5Sget_simple_extent_ndims(space.get());
        if (grid.rank < 0) fail("Cannot get the chunks of dataset " + quoted(path));
        // The grid has room for two dimensions, so the rank is limited before HDF5 writes extents
        // and chunk sizes into it.
        if (grid.rank < 1 || grid.rank > 2) refuse("Cannot get the chunks of dataset " + quoted(path));
        if (H5Sget_simple_extent_dims(space.get(), grid.dims, nullptr) < 0 ||
            H5Pget_chunk(creation.get(), grid.rank, grid.chunk) != grid.rank)
            fail("Cannot get the chunks of dataset " + quoted(path));
        std::uint64_t chunkValues = 1;
        for (int d = 0; d < grid.rank; ++d) {
            if (grid.chunk[d] == 0) refuse("Cannot get the chunks of dataset " + quoted(path));
            // Rounds up, as a partly filled chunk counts in full: (1000 + 299) / 300 = 4.
            grid.positions *= (grid.dims[d] + grid.chunk[d] - 1) / grid.chunk[d];
            chunkValues *= grid.chunk[d];
        }
        const std::uint64_t chunks = grid.positions;
        hsize_t stored = 0;
        // The stored number has to match the grid exactly. Fewer chunks mean values that were not
        // written; more mean entries at positions that the extent does not have, or a position
        // listed twice.
        if (H5Dget_num_chunks(dataset, space.get(), &stored) < 0)
            fail("Cannot get the chunks of dataset " + quoted(path));
        if (stored < chunks)
            refuse(what + " is truncated: " + std::to_string(stored) + " of " + std::to_string(chunks) +
                   " chunks stored");
        if (stored > chunks)
            refuse(fmt::format("Dataset {} is damaged: its chunk index holds {} chunks, where its extent {} in "
                               "chunks of {} has {}",
                               inFile(dataset, std::string(path)), stored, grid.text(grid.dims),
                               grid.text(grid.chunk), chunks));
        // The sizes are tested first, because the second walk allocates and reads by the sizes
        // that the index states.
        checkChunks(dataset, space.get(), creation.get(), path, stored, chunkValues * valueSize, grid);
        checkChunkPositions(dataset, path, grid);
    } else if (filters == 0) {
        // Reached for layouts without chunks. A contiguous block that was never allocated reports
        // 0 bytes and is refused here.
        if (H5Dget_storage_size(dataset) < bytes) refuse(what + " is truncated: fewer bytes stored than declared");
    }
}

// ---- Stored type and shape ---------------------------------------------

const char* className(H5T_class_t typeClass) {
    switch (typeClass) {
    case H5T_INTEGER: return "integers";
    case H5T_FLOAT: return "reals";
    case H5T_TIME: return "times";
    case H5T_STRING: return "strings";
    case H5T_BITFIELD: return "bit fields";
    case H5T_OPAQUE: return "opaque values";
    case H5T_COMPOUND: return "compound values";
    case H5T_REFERENCE: return "references";
    case H5T_ENUM: return "enumerated values";
    case H5T_VLEN: return "variable-length values";
    case H5T_ARRAY: return "arrays";
    default: return "values of no known class";
    }
}

const char* orderName(H5T_order_t order) {
    switch (order) {
    case H5T_ORDER_LE: return "little-endian";
    case H5T_ORDER_BE: return "big-endian";
    case H5T_ORDER_VAX: return "in VAX byte order";
    case H5T_ORDER_MIXED: return "in mixed byte order";
    default: return "of no byte order";
    }
}

// How the stored type differs from the wanted one (a standard integer or
// IEEE real), property by property; empty when the two are equal.
std::string typeDifference(hid_t stored, hid_t wanted) {
    if (H5Tequal(stored, wanted) > 0) return {};
    const H5T_class_t storedClass = H5Tget_class(stored);
    const H5T_class_t wantedClass = H5Tget_class(wanted);
    if (storedClass != wantedClass) return std::string("it holds ") + className(storedClass);
    std::vector<std::string> differences;
    // Each text passed in has two placeholders, first for the stored value and then for the wanted
    // one. It arrives as a parameter, so fmt::runtime hands it over without the check at compile
    // time.
    const auto differ = [&](auto a, auto b, const char* what) {
        if (a != b) differences.push_back(fmt::format(fmt::runtime(what), a, b));
    };
    differ(H5Tget_size(stored), H5Tget_size(wanted), "values of {} bytes, not {}");
    const H5T_order_t order = H5Tget_order(stored);
    if (order != H5Tget_order(wanted))
        differences.push_back(fmt::format("{} values, not {}", orderName(order), orderName(H5Tget_order(wanted))));
    differ(H5Tget_precision(stored), H5Tget_precision(wanted), "a precision of {} bits, not {}");
    differ(H5Tget_offset(stored), H5Tget_offset(wanted), "a bit offset of {}, not {}");
    if (storedClass == H5T_INTEGER && H5Tget_sign(stored) != H5Tget_sign(wanted))
        differences.push_back(H5Tget_sign(stored) == H5T_SGN_NONE ? "unsigned values, not signed"
                                                                   : "signed values, not unsigned");
    if (storedClass == H5T_FLOAT) {
        std::size_t a[5] = {};
        std::size_t b[5] = {};
        // HDF5 fills in the sign position, exponent position, exponent size, mantissa position and
        // mantissa size, in this order. A 32-bit IEEE real gives 31, 23, 8, 0, 23, so its exponent
        // is told as 8 bits from bit 23.
        if (H5Tget_fields(stored, &a[0], &a[1], &a[2], &a[3], &a[4]) >= 0 &&
            H5Tget_fields(wanted, &b[0], &b[1], &b[2], &b[3], &b[4]) >= 0) {
            differ(a[0], b[0], "the sign bit at {}, not {}");
            if (a[1] != b[1] || a[2] != b[2])
                differences.push_back(fmt::format("the exponent in {} bits from bit {}, not {} from {}", a[2], a[1],
                                                  b[2], b[1]));
            if (a[3] != b[3] || a[4] != b[4])
                differences.push_back(fmt::format("the mantissa in {} bits from bit {}, not {} from {}", a[4], a[3],
                                                  b[4], b[3]));
        }
        differ(H5Tget_ebias(stored), H5Tget_ebias(wanted), "an exponent bias of {}, not {}");
        if (H5Tget_norm(stored) != H5Tget_norm(wanted)) differences.push_back("another mantissa normalization");
        if (H5Tget_inpad(stored) != H5Tget_inpad(wanted)) differences.push_back("another internal padding");
    }
    // Both pairs start from the same value, so a query that fails for both types adds no
    // difference.
    H5T_pad_t storedPad[2] = {H5T_PAD_ERROR, H5T_PAD_ERROR};
    H5T_pad_t wantedPad[2] = {H5T_PAD_ERROR, H5T_PAD_ERROR};
    H5Tget_pad(stored, &storedPad[0], &storedPad[1]);
    H5Tget_pad(wanted, &wantedPad[0], &wantedPad[1]);
    if (storedPad[0] != wantedPad[0] || storedPad[1] != wantedPad[1]) differences.push_back("other padding bits");
    // HDF5 did not call the types equal, so some text has to be returned: checkType takes an empty
    // one as a match.
    if (differences.empty()) return "another bit layout";
    std::string text = differences.front();
    // Three differences a, b and c are joined as "a, b and c"; a single one stays as it is.
    for (std::size_t i = 1; i < differences.size(); ++i)
        text += (i + 1 == differences.size() ? " and " : ", ") + differences[i];
    return text;
}

// The stored type as the reader is made for, in words for the message.
struct StoredType {
    hid_t type;
    const char* words;
};

// Refuses a dataset stored in another type than `wanted`. A one-byte type
// has no byte order to mind.
void checkType(hid_t dataset, std::string_view path, const StoredType& wanted) {
    Type stored(H5Dget_type(dataset));
    requireValid(stored.get(), [&] { return "Cannot get the type of dataset " + quoted(path); });
    if (H5Tget_class(stored.get()) == H5T_NO_CLASS) fail("Cannot get the type of dataset " + quoted(path));
    Type compared(H5Tcopy(wanted.type));
    requireValid(compared.get(), [&] { return "Cannot get the type of dataset " + quoted(path); });
    if (H5Tget_size(wanted.type) == 1 && H5Tget_class(stored.get()) == H5Tget_class(wanted.type) &&
        H5Tget_size(stored.get()) == 1) {
        // A byte stored as big-endian holds the same value, so the copy of the wanted type takes
        // over the stored order and the comparison does not report it. The predefined type itself
        // is read-only, hence the copy.
        const H5T_order_t order = H5Tget_order(stored.get());
        if (order == H5T_ORDER_LE || order == H5T_ORDER_BE) H5Tset_order(compared.get(), order);
    }
    const std::string difference = typeDifference(stored.get(), compared.get());
    if (!difference.empty())
        refuse(fmt::format("Dataset {} is stored in another type than selvane writes ({}); it must hold {}",
                           inFile(dataset, std::string(path)), difference, wanted.words));
}

// Refuses a dataset of another shape than {n}, or {n, columns}.
void checkShape(hid_t dataset, std::string_view path, hsize_t columns) {
    const Dataspace space = dget_space(dataset);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    // Room for two dimensions is enough because readWhole calls datasetValueCount first, which
    // refuses a higher rank.
    hsize_t dims[2] = {1, 1};
    if (rank < 0 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) fail("dget_space failed");
    const int wantedRank = columns == 0 ? 1 : 2;
    // A columns value of 0 asks for a list. With columns 3 the extent {10, 3} passes, while {30}
    // and {10, 2} are refused even though {30} holds as many values.
    if (rank == wantedRank && (columns == 0 || dims[1] == columns)) return;
    std::string shape = rank == 0 ? "no dimensions" : fmt::format("the shape ({}", dims[0]);
    if (rank == 2) shape += fmt::format(", {}", dims[1]);
    if (rank > 0) shape += ")";
    refuse(fmt::format("Dataset {} has {}; selvane writes it {}", inFile(dataset, std::string(path)), shape,
                       columns == 0 ? std::string("as a list, of the shape (n)")
                                    : fmt::format("with {} columns, of the shape (n, {})", columns, columns)));
}

template <class T>
std::vector<T> readWhole(hid_t location, std::string_view name, std::string_view path, const Expected& expected,
                         hid_t memoryType, const StoredType& storedType) {
    // The name is used to open the dataset and path to name it in most messages. T and memoryType
    // have to describe the same type, since HDF5 writes memoryType values into the vector of T.
    const Dataset dataset = dopen2(location, name);
    checkType(dataset.get(), path, storedType);
    const std::uint64_t count = datasetValueCount(dataset.get(), path);
    checkShape(dataset.get(), path, expected.columns);
    // Both numbers count values and not rows: 10 rows of 3 columns are 30.
    if (expected.count != Expected::any && count != expected.count)
        refuse("Dataset " + quoted(path) + " holds " + std::to_string(count) + " values, but " + expected.source +
               " gives " + std::to_string(expected.count));
    if (count > std::vector<T>().max_size())
        refuse("Dataset " + quoted(path) + " declares more values than can be held");
    // Comes before the allocation, so that memory is not taken for values that the file merely
    // declares.
    checkStored(dataset.get(), path, count);
    std::vector<T> values(count);
    // An empty dataset is not read, as the vector has no buffer to offer. For the others HDF5
    // converts from the stored type to memoryType where they differ.
    if (count > 0 && H5Dread(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        fail("Reading of dataset " + quoted(path) + " failed");
    return values;
}

} // namespace

std::vector<std::int64_t> readInt64Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::int64_t>(location, name, path, expected, H5T_NATIVE_INT64,
                                   {H5T_STD_I64LE, "64-bit little-endian signed integers"});
}

std::vector<std::uint8_t> readUInt8Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected) {
    return readWhole<std::uint8_t>(location, name, path, expected, H5T_NATIVE_UCHAR,
                                   {H5T_STD_U8LE, "8-bit unsigned integers"});
}

std::vector<double> readDoubleDataset(hid_t location, std::string_view name, std::string_view path,
                                      const Expected& expected, bool single) {
    // Single precision is widened to double by HDF5 while reading. checkType wants the exact
    // width, so single has to match how the file was written; 64-bit values with single set are
    // refused.
    return readWhole<double>(location, name, path, expected, H5T_NATIVE_DOUBLE,
                             single ? StoredType{H5T_IEEE_F32LE, "32-bit little-endian IEEE reals"}
                                    : StoredType{H5T_IEEE_F64LE, "64-bit little-endian IEEE reals"});
}

} // namespace kalvo::io::h5
