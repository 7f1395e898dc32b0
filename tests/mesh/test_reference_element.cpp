/*
 * Pins the tables for the reference shapes from point to pyramid: how many sub-entities each
 * codimension has, which local nodes they use and in what order, plus corner coordinates,
 * centroids and edge maps. Codimension 0 is the shape itself and the highest one its corners, so
 * node tables, coordinates and edge maps have to agree with each other. Lookups are also driven
 * just past their range to fix the exception type or text.
 */
#include "tests/support/exception_message.hpp"
#include "mesh/reference_element.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::topo;

namespace {

// Copies the view into a vector so that gtest can compare it with a literal list and print both on
// failure.
std::vector<std::size_t> toVector(SubEntityNodes v) { return {v.begin(), v.end()}; }

const std::string notReached = "kalvo::topo::detail_::applyToRets: must not reach this point";

} // namespace

TEST(ReferenceElement, SubEntityCountsByCodimension) {
    // The row is the type number and the column the codimension, so a row is one longer than the
    // dimension. The solids can be checked by corners - edges + faces = 2, for example 5 - 8 + 5
    // for the last row.
    const std::vector<std::vector<std::size_t>> counts{
        {1}, {1, 2}, {1, 3, 3}, {1, 4, 4}, {1, 4, 6, 4}, {1, 6, 12, 8}, {1, 5, 9, 6}, {1, 5, 8, 5}};
    for (std::uint64_t type = 0; type < 8; ++type) {
        for (std::size_t codim = 0; codim < counts[type].size(); ++codim)
            EXPECT_EQ(numSubEntities(type, codim), counts[type][codim]) << type << " " << codim;
        // The row length is the first codimension that does not exist: 3 for a triangle, 1 for a
        // point.
        EXPECT_EQ(messageOf([&] { numSubEntities(type, counts[type].size()); }),
                  "topo::ReferenceElement::numSubEntities::Wrong codim");
    }
    // These hold at compile time, so the counts must stay usable in constant expressions.
    static_assert(ReferenceElement<TRIA>::numSubEntities(1) == 3);
    static_assert(ReferenceElement<PYRAMID>::numSubEntities(2) == 8);
}

TEST(ReferenceElement, SurfaceEdgesRunAroundTheElement) {
    using V = std::vector<std::size_t>;
    EXPECT_EQ(toVector(getSubEntityNodes(TRIA, 0, 0)), (V{0, 1, 2}));
    EXPECT_EQ(toVector(getSubEntityNodes(QUAD, 0, 0)), (V{0, 1, 2, 3}));
    for (std::size_t i = 0; i < 3; ++i) {
        // The modulo closes the loop: the last triangle edge is {2, 0}, not {0, 2}. Edge direction
        // therefore follows the way round the element.
        EXPECT_EQ(toVector(getSubEntityNodes(TRIA, 1, i)), (V{i, (i + 1) % 3}));
        EXPECT_EQ(toVector(getSubEntityNodes(TRIA, 2, i)), (V{i}));
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(toVector(getSubEntityNodes(QUAD, 1, i)), (V{i, (i + 1) % 4}));
        EXPECT_EQ(toVector(getSubEntityNodes(QUAD, 2, i)), (V{i}));
    }
    EXPECT_EQ(toVector(getSubEntityNodes(SEGMENT, 0, 0)), (V{0, 1}));
    EXPECT_EQ(toVector(getSubEntityNodes(SEGMENT, 1, 1)), (V{1}));
    EXPECT_EQ(toVector(getSubEntityNodes(POINT, 0, 0)), (V{0}));
    // views into the constant tables, not copies
    EXPECT_EQ(getSubEntityNodes(TRIA, 1, 2).data(), getSubEntityNodes(TRIA, 1, 2).data());
}

TEST(ReferenceElement, SolidSubEntities) {
    using V = std::vector<std::size_t>;
    // The faces listed here run counter-clockwise seen from outside. With the corner coordinates
    // tested further down, 0, 2, 1 gives (0,1,0) x (1,0,0) = (0,0,-1), which points away from the
    // fourth corner.
    EXPECT_EQ(toVector(getSubEntityNodes<3>(TETRA, 1, 0)), (V{0, 2, 1}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(TETRA, 2, 5)), (V{2, 3}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(HEXA, 1, 4)), (V{3, 0, 4, 7}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(HEXA, 2, 9)), (V{4, 7}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(HEXA, 3, 7)), (V{7}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PRISM, 1, 0)), (V{0, 2, 1}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PRISM, 1, 2)), (V{0, 1, 4, 3}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PRISM, 2, 2)), (V{0, 2}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PYRAMID, 1, 3)), (V{3, 0, 4}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PYRAMID, 1, 4)), (V{0, 3, 2, 1}));
    EXPECT_EQ(toVector(getSubEntityNodes<3>(PYRAMID, 0, 0)), (V{0, 1, 2, 3, 4}));
    // A prism mixes triangles and quadrilaterals, so the type of a face depends on its index as
    // well as on the codimension.
    EXPECT_EQ(getSubEntityType(PRISM, 1, 1), TRIA);
    EXPECT_EQ(getSubEntityType(PRISM, 1, 2), QUAD);
    EXPECT_EQ(getSubEntityType(PYRAMID, 1, 4), QUAD);
    EXPECT_EQ(getSubEntityType(HEXA, 2, 0), SEGMENT);
    // every edge of a solid has the smaller local vertex first
    for (std::uint64_t type : {TETRA, HEXA, PRISM, PYRAMID})
        for (std::size_t i = 0; i < numSubEntities(type, 2); ++i) {
            // This differs from the surface shapes, where edge 2 of TRIA runs from 2 back to 0;
            // code that relies on ascending edge nodes holds for solids only.
            const auto e = getSubEntityNodes<3>(type, 2, i);
            EXPECT_LT(e[0], e[1]);
        }
}

TEST(ReferenceElement, SubEntityTypesOfSurfaces) {
    EXPECT_EQ(ReferenceElement<TRIA>::getSubEntityType(0), TRIA);
    EXPECT_EQ(ReferenceElement<QUAD>::getSubEntityType(0), QUAD);
    EXPECT_EQ(ReferenceElement<QUAD>::getSubEntityType(1), SEGMENT);
    EXPECT_EQ(ReferenceElement<TRIA>::getSubEntityType(2), POINT);
    EXPECT_EQ(messageOf([] { ReferenceElement<TRIA>::getSubEntityType(3); }),
              "topo::ReferenceElement::getSubEntityType::Wrong codim");
}

TEST(ReferenceElement, LookupFailures) {
    EXPECT_EQ(messageOf([] { getSubEntityNodes(TRIA, 3, 0); }), "topo::ReferenceElement::getSubEntityNodes::Wrong codim");
    // QUAD has edges 0 to 3, so 4 is the first index refused. A bad index throws out_of_range,
    // while a type that does not exist gives a runtime_error.
    EXPECT_THROW(getSubEntityNodes(QUAD, 1, 4), std::out_of_range);
    EXPECT_EQ(messageOf([] { getSubEntityNodes(QUAD, 1, 4); }), "invalid array<T, N> subscript");
    EXPECT_EQ(messageOf([] { getSubEntityNodes(TRIA, 0, 1); }), "invalid array<T, N> subscript");
    EXPECT_EQ(messageOf([] { getSubEntityNodes<3>(PRISM, 1, 5); }), "invalid array<T, N> subscript");
    // the surface form refuses solids, the full form takes them
    EXPECT_EQ(messageOf([] { getSubEntityNodes(TETRA, 1, 0); }), notReached);
    // The view is as long as the face it describes, so callers must take the size from it and not
    // from the solid's type.
    EXPECT_EQ(getSubEntityNodes<3>(PRISM, 1, 0).size(), 3u);
    EXPECT_EQ(getSubEntityNodes<3>(PRISM, 1, 2).size(), 4u);
    // only the low 8 bits select the type; 8 and above are no type
    EXPECT_EQ(numSubEntities(0x102, 1), 3u);
    // 8 is the first number after the last type and 255 the largest the low byte can hold.
    for (std::uint64_t type : {8, 255}) {
        EXPECT_EQ(messageOf([=] { numSubEntities(type, 0); }), notReached);
        EXPECT_EQ(messageOf([=] { getSubEntityNodes<3>(type, 0, 0); }), notReached);
        EXPECT_EQ(messageOf([=] { getVertexCoordinates(type, 0); }), notReached);
        EXPECT_EQ(messageOf([=] { getCentroid(type); }), notReached);
        EXPECT_THROW(getCentroid(type), std::runtime_error);
    }
}

TEST(ReferenceElement, CornerCoordinates) {
    // Row type holds its corners one after another, so coordinate k of corner a is at a * dim + k.
    // For TRIA the third corner is (1, 1), not (0, 1): a = 2, k = 1 reads entry 5, which is 1.
    const std::vector<std::vector<double>> corners{
        {},
        {0, 1},
        {0, 0, 1, 0, 1, 1},
        {0, 0, 1, 0, 1, 1, 0, 1},
        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1},
        {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1},
    };
    const std::vector<std::size_t> dims{0, 1, 2, 2, 3, 3, 3, 3};
    for (std::uint64_t type = 1; type < 8; ++type) {
        // Corners are the sub-entities whose codimension equals the dimension, so n is also the
        // first corner index out of range.
        const std::size_t n = numSubEntities(type, dims[type]);
        for (std::size_t a = 0; a < n; ++a) {
            const double* x = getVertexCoordinates(type, a);
            for (std::size_t k = 0; k < dims[type]; ++k) EXPECT_EQ(x[k], corners[type][a * dims[type] + k]);
        }
        // a corner index beyond the corners is refused instead of reading past the table
        EXPECT_EQ(messageOf([=] { getVertexCoordinates(type, n); }), "invalid array<T, N> subscript");
    }
    // A point has one corner but no coordinates, so a valid index gives a null pointer that must
    // not be read. The index is still checked, as the next line shows.
    EXPECT_EQ(getVertexCoordinates(POINT, 0), nullptr);
    EXPECT_THROW(getVertexCoordinates(POINT, 1), std::out_of_range);
    const double* third = getVertexCoordinates(TRIA, 2);
    EXPECT_EQ(third[0], 1.0);
    EXPECT_EQ(third[1], 1.0);
}

TEST(ReferenceElement, Centroids) {
    // These are centroids of the shape, not means of its corners. The two differ for the pyramid:
    // 3/4 of the base centre 0.5 plus 1/4 of the apex 0 gives 0.375, and the height is 1/4,
    // whereas the corner means would be 0.4 and 0.2.
    const std::vector<std::vector<double>> expected{
        {}, {0.5}, {2.0 / 3.0, 1.0 / 3.0}, {0.5, 0.5}, {0.25, 0.25, 0.25}, {0.5, 0.5, 0.5},
        {1.0 / 3.0, 1.0 / 3.0, 0.5}, {0.375, 0.375, 0.25}};
    for (std::uint64_t type = 0; type < 8; ++type) {
        const auto c = getCentroid(type);
        // The size is asserted first because the loop indexes the expected row by c.size(); for a
        // point both are empty.
        ASSERT_EQ(c.size(), expected[type].size()) << type;
        // sums of at most eight zeros and ones scaled once: exact up to one rounding
        for (std::size_t k = 0; k < c.size(); ++k) EXPECT_DOUBLE_EQ(c[k], expected[type][k]) << type;
    }
}

TEST(ReferenceElement, EdgeParametrisation) {
    // 0.25 is off the middle on purpose of direction: an edge run backwards would give 0.75 and
    // fail, while 0.5 would look the same both ways.
    const std::vector<double> t{0.0, 0.25, 1.0};
    struct Case {
        RET type;
        std::size_t edge;
        std::vector<double> points;
    };
    // Points are x, y pairs for the three parameters. Edge 2 of TRIA goes from corner (1, 1) to
    // (0, 0), so t = 0.25 gives (0.75, 0.75).
    const std::vector<Case> cases{
        {TRIA, 0, {0, 0, 0.25, 0, 1, 0}},          {TRIA, 1, {1, 0, 1, 0.25, 1, 1}},
        {TRIA, 2, {1, 1, 0.75, 0.75, 0, 0}},       {QUAD, 0, {0, 0, 0.25, 0, 1, 0}},
        {QUAD, 1, {1, 0, 1, 0.25, 1, 1}},          {QUAD, 2, {1, 1, 0.75, 1, 0, 1}},
        {QUAD, 3, {0, 1, 0, 0.75, 0, 0}},
    };
    for (const auto& c : cases) {
        // The shape is a template argument, so a case known only at run time has to choose between
        // two instantiations.
        const auto map = c.type == TRIA ? ReferenceElementParametrization<TRIA>::get<1>(c.edge)
                                        : ReferenceElementParametrization<QUAD>::get<1>(c.edge);
        // The filler -7 occurs in no expected list, so an entry that the map leaves unwritten
        // makes the comparison fail.
        std::vector<double> out(6, -7.0);
        map(t, out);
        EXPECT_EQ(out, c.points) << int(c.type) << " " << c.edge;
    }
    std::vector<double> out(6);
    ReferenceElementParametrization<TRIA>::get<1>(1)(std::vector<double>{0, 0.5, 1}, out);
    EXPECT_EQ(out, (std::vector<double>{1, 0, 1, 0.5, 1, 1}));
    EXPECT_EQ(messageOf([] { ReferenceElementParametrization<TRIA>::get<1>(3); }), "invalid array<T, N> subscript");
    EXPECT_THROW(ReferenceElementParametrization<QUAD>::get<1>(4), std::out_of_range);
    // Three parameters on a two-dimensional shape need 6 values; the map has to refuse 3 instead
    // of writing past the end.
    std::vector<double> tooSmall(3);
    EXPECT_THROW(ReferenceElementParametrization<QUAD>::get<1>(0)(t, tooSmall), std::runtime_error);
}
