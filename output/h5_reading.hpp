#pragma once
// Reading side of the HDF5 layer: owners of opened attributes, datasets and
// dataspaces, string attributes of either kind, and whole-dataset readers that
// check what the file declares before anything is allocated.
#include "output/h5.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::io::h5 {

// Refuses a link of the name under the location that is not a hard link: a
// soft link (a path to follow) or an external or user-defined one (which may
// lead into another file). The message names the link and the file.
void requireLinkInFile(hid_t location, std::string_view name);

// Opened attribute of a location ("h5::aopen" for a location that is not
// positive, "Attribute could not be opened" when HDF5 opens none, followed by
// the attribute, its object and the file).
Attribute aopen(hid_t location, std::string_view name);
// Opened dataset, reached by a hard link only ("dopen2 failed", followed by
// the dataset's path and the file).
Dataset dopen2(hid_t location, std::string_view name);
// The dataspace of a dataset ("dget_space failed").
Dataspace dget_space(hid_t dataset);
// Opened group as an owner, reached by a hard link only ("h5::gopen2",
// "Group could not be opened", followed by the group's path and the file).
Group openGroup(hid_t location, std::string_view name);

// Text of a string attribute, fixed or variable length, up to its first zero
// byte. Fails with "Wrong attribute type" for a non-string attribute and
// refuses an attribute of more than one value.
std::string readStringAttribute(hid_t location, std::string_view name);
// Refuses an attribute of rank above 1, or whose stored bytes differ from
// `count` values of its type (a fixed-size type of at most 1 MiB), before
// anything of it is read.
void checkAttributeShape(hid_t attribute, hid_t type, std::string_view name, std::uint64_t count);
// Number of values an attribute holds (1 for a scalar dataspace).
std::uint64_t attributeValueCount(hid_t attribute, std::string_view name);

// Whole-dataset readers, converting into native 64-bit integers, unsigned
// chars and doubles. The dataset must have at most 2 dimensions ("ndims
// cannot exceed 2"); its value count is the product of its dimensions. When
// `expected` gives a count the dataset must hold exactly that many values.
// All declared values must be stored in the file itself (no external raw
// data, no virtual dataset). Both are checked before the
// target is allocated; a refusal names the dataset by `path` (its full name
// in the file).
//
// Before anything is read, the dataset's stored type must equal the one the
// reader is given (class, size, byte order, precision, bit offset and, for
// reals, the sign, exponent and mantissa fields): HDF5 would convert any
// other, clipping or misreading values without a word. Its shape must be {n}
// (or {n, columns} when `columns` is set), and a chunked dataset must have
// one stored chunk at every chunk position of its extent, found there by the
// lookup that reading uses: a chunk the index files elsewhere would read as
// fill values.
struct Expected {
    static constexpr std::uint64_t any = ~std::uint64_t{0};
    std::uint64_t count = any;
    std::string source; // what gives the count, for the message
    hsize_t columns = 0; // 0: one dimension {n}; otherwise two, {n, columns}
};
// int64 values stored as 64-bit little-endian signed integers.
std::vector<std::int64_t> readInt64Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected = {});
// Bytes stored as 8-bit unsigned integers.
std::vector<std::uint8_t> readUInt8Dataset(hid_t location, std::string_view name, std::string_view path,
                                           const Expected& expected = {});
// Doubles stored as little-endian IEEE reals of 64 bits, or of 32 bits when
// `single` is set.
std::vector<double> readDoubleDataset(hid_t location, std::string_view name, std::string_view path,
                                      const Expected& expected = {}, bool single = false);

// The name of the file that holds an object, empty when HDF5 has none.
std::string fileNameOf(hid_t location);

// Number of values of an opened dataset, with the rank and overflow checks of
// the readers.
std::uint64_t datasetValueCount(hid_t dataset, std::string_view path);

} // namespace kalvo::io::h5
