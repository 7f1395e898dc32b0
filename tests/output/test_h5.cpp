/*
 * Checks the HDF5 helpers by writing with them and inspecting the result with HDF5 itself: the
 * rule for chunk sizes, the closing of handles, and the type, layout, filters, role and values of
 * datasets and attributes. The cases that need a file share one fixture, which creates a new file
 * before each test and closes it afterwards, so dataset names need to be unique only within a
 * test. Tests of successful writes also hold a counter from their first line and end by requiring
 * zero HDF5 errors, so an error that a helper swallowed still fails the test.
 */
#include "output/h5.hpp"

#include "foundation/exception.hpp"
#include "tests/output/hdf5_inspect.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace kalvo::io {
namespace {

using test::datasetInfo;
using Error = utility::Exception<std::runtime_error>;

// One row of the chunk table: the dataset's shape and element size, the two byte limits, and the
// number of rows that one chunk should then hold.
struct ChunkCase {
    int rank;
    hsize_t rows;
    std::size_t elementSize;
    std::size_t minBytes;
    std::size_t maxBytes;
    hsize_t expected;
};

// The upper limit is divided by the bytes in one row, rounding down, and the result is capped by
// the row count. For float triples a row takes 3 * 4 = 12 bytes, and 1048576 / 12 = 87381.3 gives
// 87381 rows.
TEST(H5ChunkRule, RowsPerChunkFollowTheByteLimitsAndTheDatasetSize) {
    const std::vector<ChunkCase> cases{
        {2, 100000, 4, 16384, 1048576, 87381},    // float triples
        {2, 1000, 4, 16384, 1048576, 1000},       // capped by the rows
        {1, 1000000, 4, 16384, 1048576, 262144},  // float scalars
        {1, 1000000, 8, 16384, 1048576, 131072},  // double scalars
        {2, 100000, 8, 16384, 1048576, 43690},    // double triples
        {2, 10, 8, 16384, 1048576, 10},           // a small grid
        {1, 10000000, 1, 16384, 1048576, 1048576}, // bytes
        {1, 5000, 8, 0, 16384, 2048},             // integers with the count limits
        {1, 1, 8, 0, 16384, 1},                   // a count
        {1, 0, 8, 16384, 1048576, 1},             // empty: never a zero chunk
        {2, 0, 8, 16384, 1048576, 1},
    };
    for (const auto& c : cases) {
        // Rank 2 stands for triples here, so the second extent is 3; for rank 1 it is set to 1.
        const h5::FileShape shape{c.rank, {c.rows, c.rank == 1 ? 1u : 3u}};
        EXPECT_EQ(h5::chunkRows(shape, c.elementSize, c.minBytes, c.maxBytes), c.expected)
            << "rank " << c.rank << " rows " << c.rows << " element " << c.elementSize;
    }
}

// The closers take the id by reference and overwrite it with -1 after a real close. That makes a
// second call harmless, which matters because HDF5 may reuse the number of a closed id.
TEST(H5Closers, SkipTheNoneValuesAndCloseOnce) {
    hid_t id = 0;
    // 0 is the value of H5S_ALL and H5P_DEFAULT, which are not handles to be closed. The call
    // reports success and leaves the id at 0.
    EXPECT_EQ(h5::closeDataspace(id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(h5::closePropertyList(id), 0);
    EXPECT_EQ(id, 0);
    // -1 is what HDF5 returns for a failed create or open, so a closer must also accept an id that
    // never became valid.
    id = -1;
    EXPECT_EQ(h5::closeGroup(id), 0);
    EXPECT_EQ(h5::closeFile(id), 0);
    // A real dataspace shows the other path: closed once, reset to -1, then skipped by the second
    // call.
    id = H5Screate(H5S_SCALAR);
    ASSERT_GT(id, 0);
    EXPECT_GE(h5::closeDataspace(id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(h5::closeDataspace(id), 0);
}

// A fresh HDF5 file in a scratch folder, open for the test.
class H5FileTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the file id
    // without checking it.
    void SetUp() override {
        file_ = H5Fcreate((dir_ / "t.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(file_, 0);
    }
    // Runs before the fixture's members are destroyed, so the file is closed while the scratch
    // folder object still exists.
    void TearDown() override { H5Fclose(file_); }

    test::ScratchDir dir_;
    hid_t file_ = -1;
};

// Follows one dataset through all its properties: 30 doubles from 0.5 to 29.5 become 10 rows of 3,
// stored little-endian in a single chunk and without filters.
TEST_F(H5FileTest, DoubleTriplesAreChunkedTypedAndReadBack) {
    test::Hdf5ErrorCounter errors;
    std::vector<double> values(30);
    std::iota(values.begin(), values.end(), 0.5);
    const auto shape = h5::rowsOf3(10);
    // The last two arguments are the filter flags, none here, and the role number; 2 is the number
    // that attributeKindName turns into "Vectors".
    h5::createDataset(file_, "v", values.data(), shape, h5::slabOf(shape), 0, 2);
    const auto info = datasetInfo(file_, "v");
    EXPECT_EQ(info.typeClass, H5T_FLOAT);
    EXPECT_EQ(info.typeSize, 8u);
    EXPECT_EQ(info.order, H5T_ORDER_LE);
    EXPECT_EQ(info.dims, (std::vector<hsize_t>{10, 3}));
    EXPECT_EQ(info.layout, H5D_CHUNKED);
    EXPECT_EQ(info.chunk, (std::vector<hsize_t>{10, 3}));
    EXPECT_TRUE(info.filters.empty());
    EXPECT_EQ(test::readDoubles(file_, "v"), values);
    const hid_t dataset = H5Dopen2(file_, "v", H5P_DEFAULT);
    const auto kind = test::readStringAttribute(dataset, "Attribute");
    // HDF5 keeps a file open while ids of objects in it are open, so each dataset opened by hand
    // is closed before TearDown closes the file.
    H5Dclose(dataset);
    // The role name is stored with its terminator.
    EXPECT_EQ(kind.size, 8u);
    // The explicit length keeps the trailing zero byte in the expected string; built from the
    // literal alone it would end after 7 characters and never match the 8 stored.
    EXPECT_EQ(kind.bytes, std::string("Vectors\0", 8));
    EXPECT_TRUE(kind.scalar);
    EXPECT_EQ(errors.errors(), 0);
}

// Writes one dataset with each creating function, all in the same file, then compares them with a
// table. The numeric types follow from the pointer passed or from the function chosen.
TEST_F(H5FileTest, EveryVariantHasItsTypeChunkAndRole) {
    test::Hdf5ErrorCounter errors;
    const std::vector<float> floats(5, 1.5f);
    const std::vector<double> doubles(5, 2.5);
    const std::vector<std::uint8_t> bytes(5, 1);
    const std::vector<std::int64_t> ints{1, 2, 3, 4, 5};
    const auto shape = h5::rows(5);
    const auto slab = h5::slabOf(shape);
    h5::createDataset(file_, "f", floats.data(), shape, slab, 0, 1);
    h5::createDataset(file_, "d0", doubles.data(), shape, slab, 0, 0);
    // Leaving out the role argument must have the same effect as passing 0 in the line above: no
    // "Attribute" is written.
    h5::createDataset(file_, "d", doubles.data(), shape, slab, 0);
    h5::createByteIdDataset(file_, "ghost", bytes.data(), shape, slab);
    h5::createGlobalIdDataset(file_, "ids", ints.data(), shape, slab);
    h5::createIntegerDataset(file_, "ints", ints.data(), shape, slab, 0, h5::chunkMinBytes, h5::chunkMaxBytes);
    h5::createByteDataset(file_, "bytes", bytes.data(), shape, slab, 0);
    h5::createCountDataset(file_, "count", 42, 0);

    // What each dataset should look like on disk. A null role means that the attribute must be
    // absent, not that it is empty.
    struct Expected {
        const char* name;
        H5T_class_t typeClass;
        std::size_t size;
        const char* role; // nullptr: no "Attribute"
    };
    for (const auto& e : std::vector<Expected>{{"f", H5T_FLOAT, 4, "Scalars"},
                                               {"d0", H5T_FLOAT, 8, nullptr},
                                               {"d", H5T_FLOAT, 8, nullptr},
                                               {"ghost", H5T_INTEGER, 1, nullptr},
                                               {"ids", H5T_INTEGER, 8, "GlobalIds"},
                                               {"ints", H5T_INTEGER, 8, nullptr},
                                               {"bytes", H5T_INTEGER, 1, nullptr},
                                               {"count", H5T_INTEGER, 8, nullptr}}) {
        const auto info = datasetInfo(file_, e.name);
        EXPECT_EQ(info.typeClass, e.typeClass) << e.name;
        EXPECT_EQ(info.typeSize, e.size) << e.name;
        EXPECT_EQ(info.layout, H5D_CHUNKED) << e.name;
        const hid_t dataset = H5Dopen2(file_, e.name, H5P_DEFAULT);
        // H5Aexists returns a positive number, 0 or a negative error code; comparing with > 0
        // keeps an error from counting as present.
        EXPECT_EQ(H5Aexists(dataset, "Attribute") > 0, e.role != nullptr) << e.name;
        if (e.role) {
            EXPECT_EQ(test::readStringAttribute(dataset, "Attribute").bytes, std::string(e.role) + '\0');
        }
        H5Dclose(dataset);
    }
    // Class and size alone do not separate signed from unsigned integers: the byte ids are
    // unsigned and the global ids signed.
    EXPECT_EQ(datasetInfo(file_, "ghost").sign, H5T_SGN_NONE);
    EXPECT_EQ(datasetInfo(file_, "ids").sign, H5T_SGN_2);
    // Even a single number is stored as a chunked dataset, with one row in its one chunk.
    EXPECT_EQ(datasetInfo(file_, "count").chunk, (std::vector<hsize_t>{1}));
    EXPECT_EQ(test::readInt64s(file_, "count"), (std::vector<std::int64_t>{42}));
    EXPECT_EQ(test::readInt64s(file_, "ids"), ints);
    EXPECT_EQ(test::readFloats(file_, "f"), floats);
    EXPECT_EQ(errors.errors(), 0);
}

// At most one compressor is applied, and the checksum comes after it. With both SZIP and DEFLATE
// set, SZIP is taken if the library offers it.
TEST_F(H5FileTest, FlagsChooseTheFilters) {
    test::Hdf5ErrorCounter errors;
    const std::vector<double> values(100, 3.0);
    const auto shape = h5::rows(100);
    // HDF5 can be built without SZIP, and the helper then uses deflate instead. The expected
    // filters are chosen at run time so that the test holds for either build.
    const bool szip = H5Zfilter_avail(H5Z_FILTER_SZIP) > 0;
    struct Case {
        const char* name;
        std::uint8_t flags;
        std::vector<H5Z_filter_t> filters;
    };
    const std::vector<Case> cases{
        {"none", 0, {}},
        {"deflate", h5::DEFLATE, {H5Z_FILTER_DEFLATE}},
        {"szip", h5::SZIP, {szip ? H5Z_FILTER_SZIP : H5Z_FILTER_DEFLATE}},
        {"both", h5::SZIP | h5::DEFLATE, {szip ? H5Z_FILTER_SZIP : H5Z_FILTER_DEFLATE}},
        {"checksum", h5::FLETCHER32, {H5Z_FILTER_FLETCHER32}},
        {"deflateChecksum", h5::DEFLATE | h5::FLETCHER32, {H5Z_FILTER_DEFLATE, H5Z_FILTER_FLETCHER32}},
    };
    for (const auto& c : cases) {
        h5::createDataset(file_, c.name, values.data(), shape, h5::slabOf(shape), c.flags);
        EXPECT_EQ(datasetInfo(file_, c.name).filters, c.filters) << c.name;
        // Reading back matters as much as the filter list, since the values must survive
        // compression and checksum unchanged.
        EXPECT_EQ(test::readDoubles(file_, c.name), values) << c.name;
    }
    // A chunk smaller than one SZip block falls back to deflate.
    const auto tiny = h5::rows(10);
    // Writes the first 10 of the 100 values. Deflate is expected whether or not SZIP is available,
    // so this check does not depend on `szip`.
    h5::createDataset(file_, "tiny", values.data(), tiny, h5::slabOf(tiny), h5::SZIP);
    EXPECT_EQ(datasetInfo(file_, "tiny").filters, (std::vector<H5Z_filter_t>{H5Z_FILTER_DEFLATE}));
    // Byte ids and global ids never take filters.
    const std::vector<std::uint8_t> bytes(100, 0);
    h5::createByteIdDataset(file_, "ghost", bytes.data(), shape, h5::slabOf(shape));
    EXPECT_TRUE(datasetInfo(file_, "ghost").filters.empty());
    EXPECT_EQ(errors.errors(), 0);
}

// With zero rows there is no data to point to, so null pointers must be accepted. The extent stays
// 0 in the file, while the chunk gets one row because HDF5 refuses a chunk dimension of 0.
TEST_F(H5FileTest, EmptyDatasetsAreWrittenWithoutAnyHdf5Error) {
    test::Hdf5ErrorCounter errors;
    const auto scalars = h5::rows(0);
    const auto triples = h5::rowsOf3(0);
    // The cast gives the null pointer an element type, from which createDataset takes the type to
    // store; a bare nullptr has none.
    h5::createDataset(file_, "s", static_cast<const double*>(nullptr), scalars, h5::slabOf(scalars), h5::DEFLATE);
    h5::createDataset(file_, "t", static_cast<const double*>(nullptr), triples, h5::slabOf(triples), 0, 2);
    h5::createByteIdDataset(file_, "g", nullptr, scalars, h5::slabOf(scalars));
    EXPECT_EQ(datasetInfo(file_, "s").dims, (std::vector<hsize_t>{0}));
    EXPECT_EQ(datasetInfo(file_, "s").chunk, (std::vector<hsize_t>{1}));
    EXPECT_EQ(datasetInfo(file_, "t").dims, (std::vector<hsize_t>{0, 3}));
    // Only the row count is raised to 1; the second extent remains 3 as in a filled dataset.
    EXPECT_EQ(datasetInfo(file_, "t").chunk, (std::vector<hsize_t>{1, 3}));
    EXPECT_TRUE(test::readDoubles(file_, "s").empty());
    EXPECT_EQ(errors.errors(), 0);
}

// Readers of the format look at the stored type as well as the value, so size, sign, byte order
// and scalar or array shape are compared too.
TEST_F(H5FileTest, AttributesHaveTheirExactTypesAndValues) {
    test::Hdf5ErrorCounter errors;
    h5::writeStringAttribute(file_, "Type", "UnstructuredGrid");
    h5::writeIntPairAttribute(file_, "Version", 2, 4);
    h5::writeInt32Attribute(file_, "DimFrom", 2);
    // This value exceeds the 32-bit range of about 2.1e9, so a narrowing on the way to the file
    // would show up in the value read back.
    h5::writeInt64Attribute(file_, "Epoch", 1790000000123);

    const auto type = test::readStringAttribute(file_, "Type");
    // "UnstructuredGrid" has exactly 16 characters. This differs from the role attribute of a
    // dataset, where the terminator is counted in the size.
    EXPECT_EQ(type.size, 16u); // no terminator stored
    EXPECT_EQ(type.padding, H5T_STR_NULLTERM);
    EXPECT_TRUE(type.scalar);
    EXPECT_EQ(type.bytes, "UnstructuredGrid");

    const auto version = test::readIntAttribute(file_, "Version");
    EXPECT_EQ(version.size, 4u);
    EXPECT_EQ(version.sign, H5T_SGN_2);
    EXPECT_EQ(version.order, H5T_ORDER_LE);
    EXPECT_FALSE(version.scalar);
    EXPECT_EQ(version.values, (std::vector<std::int64_t>{2, 4}));

    const auto dim = test::readIntAttribute(file_, "DimFrom");
    EXPECT_EQ(dim.size, 4u);
    EXPECT_TRUE(dim.scalar);
    EXPECT_EQ(dim.values, (std::vector<std::int64_t>{2}));
    const auto epoch = test::readIntAttribute(file_, "Epoch");
    EXPECT_EQ(epoch.size, 8u);
    EXPECT_TRUE(epoch.scalar);
    EXPECT_EQ(epoch.values, (std::vector<std::int64_t>{1790000000123}));

    // The names are expected in the order of writing, which is not the alphabetical one.
    EXPECT_EQ(test::attributeNames(file_), (std::vector<std::string>{"Type", "Version", "DimFrom", "Epoch"}));
    EXPECT_EQ(errors.errors(), 0);
}

// The numbers 0 to 12 have names; the neighbours on both sides, -1 and 13, must give the fallback
// text instead of reading past the table.
TEST(H5AttributeKinds, NamesByNumber) {
    const std::vector<std::pair<int, std::string>> cases{
        {0, "None"},       {1, "Scalars"},         {2, "Vectors"},      {3, "Normals"},
        {4, "TCoords"},    {5, "Tensors"},         {6, "GlobalIds"},    {7, "PedigreeIds"},
        {8, "EdgeFlag"},   {9, "Tangents"},        {10, "RationalWeights"},
        {11, "HigherOrderDegrees"},                {12, "ProcessIds"},  {13, "Attribute::UNKNOWN"},
        {-1, "Attribute::UNKNOWN"}};
    for (const auto& [kind, name] : cases) EXPECT_EQ(h5::attributeKindName(kind), name) << kind;
}

// Callers see these texts, so they are compared literally. A parent id of 0 or -1 is reported with
// the helper's own name, while a failure under a valid parent gives a sentence or, for datasets,
// the returned id.
TEST_F(H5FileTest, FailuresThrowTheirFixedTexts) {
    test::Hdf5ErrorCounter quiet; // the failures below make HDF5 report errors
    using kalvo::test::expectThrowWith;
    expectThrowWith<Error>([] { h5::gcreate2(0, "g", H5P_DEFAULT); }, "h5::gcreate2");
    expectThrowWith<Error>([] { h5::gopen2(-1, "g"); }, "h5::gopen2");
    expectThrowWith<Error>([&] { h5::gopen2(file_, "missing"); }, "Group could not be opened");
    // This first creation has to succeed: the next line needs the name "g" to be taken, and the
    // group later serves as a valid parent for attributes.
    h5::Group group(h5::gcreate2(file_, "g", H5P_DEFAULT));
    expectThrowWith<Error>([&] { h5::gcreate2(file_, "g", H5P_DEFAULT); }, "Group could not be created");
    expectThrowWith<Error>([] { h5::createPropertyList(-1); }, "Property creation failed!");
    expectThrowWith<Error>([] { h5::writeStringAttribute(0, "a", "x"); }, "h5::acreate2");
    expectThrowWith<Error>([] { h5::writeIntPairAttribute(-1, "a", 1, 2); }, "h5::acreate2");
    // The first write succeeds and takes the name "a"; the second then fails on the duplicate,
    // with the same text as a duplicate group.
    h5::writeStringAttribute(group.get(), "a", "x");
    expectThrowWith<Error>([&] { h5::writeStringAttribute(group.get(), "a", "y"); }, "Group could not be created");

    const std::vector<double> values(3, 1.0);
    const auto shape = h5::rows(3);
    h5::createDataset(file_, "d", values.data(), shape, h5::slabOf(shape), 0);
    expectThrowWith<Error>([&] { h5::createDataset(file_, "d", values.data(), shape, h5::slabOf(shape), 0); },
                           "dcreate2::failed with hid=-1");
    // A slab outside the dataset is refused instead of being left to HDF5's report.
    expectThrowWith<Error>([&] { h5::createDataset(file_, "e", values.data(), shape, h5::slabOf(shape, 2), 0); },
                           "Cannot write dataset 'e'");
    // Also shows that the counter does register errors, without which the checks for zero in the
    // other tests would prove nothing.
    EXPECT_GT(quiet.errors(), 0);
}

} // namespace
} // namespace kalvo::io
