/*
 * Compares the element type lookups with a hand-written table, then checks how they fail. Each row
 * is run through name, token, linear type, node count, dimension and order, so the lookups must
 * agree with one another as well as with the table. Codes without attributes and tokens without a
 * match must throw with exact messages. The last tests cover the order shared by a list of types
 * and the splitting of text into words.
 */
#include "tests/support/exception_message.hpp"
#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"
#include "mesh/split.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::grid;

namespace {

using RuntimeException = kalvo::utility::Exception<std::runtime_error>;

// The field linear holds the code of the first-order type of the same shape, so 210 (Tria10) maps
// to 203 (Tria3). Point is its own linear type and has order 0.
struct TypeRow {
    std::uint64_t code;
    const char* name;
    std::uint64_t linear, nodes, dim, order;
};

// The whole table, so a typo in any row shows.
const std::vector<TypeRow> typeTable{
    {0, "Point", 0, 1, 0, 0},           {102, "Segment2", 102, 2, 1, 1},    {103, "Segment3", 102, 3, 1, 2},
    {104, "Segment4", 102, 4, 1, 3},    {203, "Tria3", 203, 3, 2, 1},       {206, "Tria6", 203, 6, 2, 2},
    {210, "Tria10", 203, 10, 2, 3},     {304, "Quad4", 304, 4, 2, 1},       {308, "Quad8", 304, 8, 2, 2},
    {309, "Quad9", 304, 9, 2, 2},       {316, "Quad16", 304, 16, 2, 3},     {404, "Tet4", 404, 4, 3, 1},
    {410, "Tet10", 404, 10, 3, 2},      {420, "Tet20", 404, 20, 3, 3},      {508, "Hex8", 508, 8, 3, 1},
    {520, "Hex20", 508, 20, 3, 2},      {527, "Hex27", 508, 27, 3, 2},      {532, "Hex32", 508, 32, 3, 3},
    {564, "Hex64", 508, 64, 3, 3},      {606, "Prism6", 606, 6, 3, 1},      {615, "Prism15", 606, 15, 3, 2},
    {618, "Prism18", 606, 18, 3, 2},    {626, "Prism26", 606, 26, 3, 3},    {640, "Prism40", 606, 40, 3, 3},
    {705, "Pyramid5", 705, 5, 3, 1},    {713, "Pyramid13", 705, 13, 3, 2},  {714, "Pyramid14", 705, 14, 3, 2},
    {725, "Pyramid25", 705, 25, 3, 3},  {730, "Pyramid30", 705, 30, 3, 3},
};

} // namespace

TEST(ElementTypes, TableAttributesNamesAndTokens) {
    for (const auto& row : typeTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(elementTypeName(row.code), row.name);
        EXPECT_EQ(elementTypeFromString(row.name), row.code);
        EXPECT_EQ(elementTypeFromString(std::to_string(row.code)), row.code);
        EXPECT_EQ(linearElementType(row.code), row.linear);
        EXPECT_EQ(numElementNodes(row.code), row.nodes);
        EXPECT_EQ(elementDimension(row.code), row.dim);
        EXPECT_EQ(elementOrder(row.code), row.order);
        // The node count is part of the code.
        EXPECT_EQ(row.code % 100, row.code == 0 ? 0u : row.nodes);
    }
}

// Quad12 can be named and parsed but has no attributes, so a code that came out of
// elementTypeFromString can still make the attribute lookups throw.
TEST(ElementTypes, Quad12AndUnknownCodesHaveNoAttributes) {
    EXPECT_EQ(elementTypeName(312), "Quad12");
    EXPECT_EQ(elementTypeFromString("Quad12"), 312u);
    EXPECT_EQ(elementTypeFromString("312"), 312u);
    EXPECT_EQ(elementTypeName(205), "UNKNOWN");
    const std::vector<std::pair<std::uint64_t, std::string>> cases{{312, "Quad12"}, {205, "UNKNOWN"}, {1, "UNKNOWN"}};
    for (const auto& [code, name] : cases) {
        const std::string expected = "kalvo::grid::detail_::applyToEets: must not reach this point (" + name + ")";
        // The init capture copies the code because a structured binding cannot be captured by name
        // before C++20.
        EXPECT_EQ(messageOf([c = code] { numElementNodes(c); }), expected);
        EXPECT_EQ(messageOf([c = code] { linearElementType(c); }), expected);
        EXPECT_EQ(messageOf([c = code] { elementDimension(c); }), expected);
        EXPECT_EQ(messageOf([c = code] { elementOrder(c); }), expected);
        EXPECT_THROW(elementOrder(code), std::runtime_error);
    }
}

TEST(ElementTypes, TokensThatMatchNothing) {
    // Matching is exact: case, leading zeros, a sign, a trailing blank or a carriage return left
    // from a line ending all spoil it. UNKNOWN is what elementTypeName returns for an unlisted
    // code, and it does not parse back.
    for (const std::string token : {"tria3", "0203", "00", "Tria", "203 ", "", "-203", "Tria3\r", "UNKNOWN"}) {
        EXPECT_EQ(messageOf([&] { elementTypeFromString(token); }), "Failed to identify the ET: " + token);
        EXPECT_THROW(elementTypeFromString(token), RuntimeException);
    }
}

TEST(ElementTypes, ElementInfoGivesTheCommonOrder) {
    EXPECT_EQ(ElementInfo({}), 0u);
    // Triangle, quadrilateral, segment and tetrahedron may be mixed freely as long as their orders
    // agree, here 3.
    const std::vector<std::uint64_t> cubic{210, 316, 104, 420};
    EXPECT_EQ(ElementInfo(cubic), 3u);
    const std::vector<std::uint64_t> quadratic{206, 308, 309};
    EXPECT_EQ(ElementInfo(quadratic), 2u);
    // A point has order 0, so it clashes even with linear triangles.
    const std::vector<std::uint64_t> withPoint{203, 203, 0};
    EXPECT_EQ(messageOf([&] { ElementInfo(withPoint); }),
              "ElementInfo: A list of mixed order elements has been provided (min=0, max=1)");
    const std::vector<std::uint64_t> linearAndQuadratic{203, 206};
    EXPECT_EQ(messageOf([&] { ElementInfo(linearAndQuadratic); }),
              "ElementInfo: A list of mixed order elements has been provided (min=1, max=2)");
    // Quad12 has no order to compare, so the error comes from the attribute lookup and not from
    // the mixed order check.
    const std::vector<std::uint64_t> withQuad12{203, 312};
    EXPECT_EQ(messageOf([&] { ElementInfo(withQuad12); }),
              "kalvo::grid::detail_::applyToEets: must not reach this point (Quad12)");
}

TEST(Split, MaximalRunsWithoutEmptyWords) {
    using kalvo::utility::split;
    using V = std::vector<std::string>;
    // Leading, trailing and repeated separators yield no empty words.
    EXPECT_EQ(split("  3 4  2 6 ", " "), (V{"3", "4", "2", "6"}));
    EXPECT_EQ(split("a\tb c", " "), (V{"a\tb", "c"}));
    // The second argument is a set of single characters, not one separator string: a comma or a
    // semicolon each ends a word.
    EXPECT_EQ(split("a,b;;c", ",;"), (V{"a", "b", "c"}));
    EXPECT_EQ(split("", " "), V{});
    EXPECT_EQ(split("   ", " "), V{});
    EXPECT_EQ(split("word", ""), V{"word"});
}
