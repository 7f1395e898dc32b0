/*
 * Checks how edge DOFs are matched between elements that run a shared edge in opposite directions.
 * A record keeps one flag byte per element, where bit m says that local edge m runs against its
 * stored direction, and for the sign patterns it also keeps a table of signs for each of 16 flag
 * values. An operation finds the flags through the element's index, then reverses or negates the
 * runs of edge DOFs that follow the vertex DOFs. Tests of single operations overwrite a flag byte
 * through recordWithFlags, so the expected positions follow from plain arithmetic. The refusal
 * tests drive the operations through one table and check that a rejected call leaves its data as
 * it was.
 */
#include "tests/support/grid_fixtures.hpp"
#include "tests/support/exception_message.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/edge_orientation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::expectThrowWith;
using kalvo::test::makeGrid;

namespace {

using kalvo::fe::EdgeOrientation;
using kalvo::topo::Entity;
using kalvo::topo::Grid;
using kalvo::utility::Bitset;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Pattern = EdgeOrientation::SignPattern;
using U = std::vector<std::uint64_t>;
using D = std::vector<double>;

// Consecutive values are all distinct, so an entry that moved or changed sign shows up in a
// comparison. Starting at 1 rather than 0 matters for the sign tests: -0.0 compares equal to 0.0,
// so a wrongly negated zero would go unnoticed.
D iota(std::size_t n, double first = 1.0) {
    D v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = first + static_cast<double>(i);
    return v;
}

// One triangle (nodes 1 2 3) and one quadrilateral (nodes 2 1 4 5) sharing the
// edge 1-2, which the quadrilateral runs against its stored direction.
struct TwoElements : ::testing::Test {
    // The order of the elements matters. The triangle comes first and fixes the stored direction
    // of edge 1-2, so the quadrilateral is the one that gets a flag; the tests also rely on
    // indices 0 and 1.
    Grid<2> grid = makeGrid({{1, 2, 3}, {2, 1, 4, 5}});
    // Both entities are initialised from grid, and members are initialised in declaration order,
    // so grid has to stay declared above them.
    Entity<2> tria = grid.element(0);
    Entity<2> quad = grid.element(1);
};

TEST(EdgeRunHelpers, FlipAndReverseOnlyForNonPositiveOrientation) {
    const U letters{'a', 'b', 'c', 'd', 'e'};
    // Zero counts as reversed, just like -1. Only a positive orientation leaves the run alone.
    for (const std::int16_t o : {-1, 0}) {
        U v = letters;
        kalvo::fe::reverseDofOrder(o, v);
        EXPECT_THAT(v, ElementsAre('e', 'd', 'c', 'b', 'a'));
    }
    U same = letters;
    kalvo::fe::reverseDofOrder(1, same);
    EXPECT_EQ(same, letters);
    // An even length has no middle element that stays in place, so this covers the case the five
    // letters cannot.
    D even{1, 2, 3, 4};
    kalvo::fe::reverseDofOrder(-1, even);
    EXPECT_THAT(even, ElementsAre(4, 3, 2, 1));

    struct Case {
        void (*flip)(std::int16_t, std::span<double>);
        std::int16_t orientation;
        D expected;
    };
    // Positions count from 0, so the odd flip negates entries 1 and 3 of five, and the even flip
    // negates 0, 2 and 4. Orientation 2 shows that the test is for the sign and not for the value
    // 1.
    const std::vector<Case> cases{
        {kalvo::fe::flipOddOrientation, -1, {1, -1, 1, -1, 1}},
        {kalvo::fe::flipEvenOrientation, -1, {-1, 1, -1, 1, -1}},
        {kalvo::fe::flipOddOrientation, 0, {1, -1, 1, -1, 1}},
        {kalvo::fe::flipOddOrientation, 1, {1, 1, 1, 1, 1}},
        {kalvo::fe::flipEvenOrientation, 2, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        D v(5, 1.0);
        c.flip(c.orientation, v);
        EXPECT_EQ(v, c.expected) << c.orientation;
    }
}

TEST_F(TwoElements, FlagsMarkEdgesRunAgainstTheirStoredDirection) {
    // The arguments are DOFs per vertex, DOFs per edge and the sign pattern. The flags depend on
    // the grid alone, so these counts only have to be nonzero on the edges for flags to be
    // recorded.
    const EdgeOrientation o(grid, 1, 2, Pattern::FlipOdd);
    ASSERT_EQ(o.flags.size(), 2u);
    EXPECT_EQ(o.flags[0].value(), 0u);
    // Quadrilateral edge 0 is 2-1, stored as 1-2; edges 1 to 3 are its own.
    EXPECT_EQ(o.flags[1].value(), 1u);
    // A quadrilateral uses bits 0 to 3. The upper half of the byte must stay clear, because the
    // whole byte serves as the index into a table of 16 sign lists.
    for (std::size_t bit = 4; bit < 8; ++bit) EXPECT_FALSE(o.flags[1].test(bit));
}

TEST(EdgeOrientationFlags, OnlyTheSecondEdgeReversed) {
    // The second triangle runs 3-2 on its edge 1, stored 2-3 by the first.
    const Grid<2> grid = makeGrid({{1, 2, 3}, {4, 3, 2}});
    const EdgeOrientation o(grid, 0, 1, Pattern::FlipEven);
    // Edges 4-3 and 2-4 occur first in this triangle and so keep its direction. Only bit 1 is set,
    // which gives the value 2.
    EXPECT_EQ(o.flags[1].value(), 2u);
    EXPECT_TRUE(o.flags[1].test(1));
    // The set holds eight bits, so 7 is the last valid position and 8 is refused instead of being
    // dropped silently.
    EXPECT_THROW(Bitset().set(8), std::out_of_range);
    expectThrowWith<std::out_of_range>([] { Bitset().set(8); }, "Bitset::set");
}

TEST_F(TwoElements, SignTablesPerKind) {
    // HCurl of order 1: one DOF per edge, negated exactly on the flagged edges.
    const EdgeOrientation hcurl(grid, kalvo::fe::Basis<2, 1, 1>(1));
    EXPECT_EQ(hcurl.dofsPerVertex, 0u);
    EXPECT_EQ(hcurl.dofsPerEdge, 1u);
    // The table index l is itself a flag byte, and entry m belongs to edge m. For l = 5 = 0101b,
    // edges 0 and 2 get -1. The lists cover four edges even though a triangle only reads the first
    // three.
    for (std::size_t l = 0; l < 16; ++l) {
        ASSERT_EQ(hcurl.signs[l].size(), 4u);
        for (std::size_t m = 0; m < 4; ++m) EXPECT_EQ(hcurl.signs[l][m], ((l >> m) & 1u) ? -1.0 : 1.0) << l << m;
    }
    // H1 of order 4: three DOFs per edge, the middle one odd.
    const EdgeOrientation h1(grid, kalvo::fe::Basis<2, 0, 1>(4));
    EXPECT_EQ(h1.dofsPerVertex, 1u);
    EXPECT_EQ(h1.dofsPerEdge, 3u);
    // DOF k of edge m sits at 3m + k. Flag byte 5 marks edges 0 and 2, so the middle DOFs at 1 and
    // 7 are negated; byte 10 marks edges 1 and 3, which gives 4 and 10.
    EXPECT_THAT(h1.signs[0], ElementsAreArray(D(12, 1.0)));
    EXPECT_THAT(h1.signs[5], ElementsAre(1, -1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1));
    EXPECT_THAT(h1.signs[10], ElementsAre(1, 1, 1, 1, -1, 1, 1, 1, 1, 1, -1, 1));
    // HCurl of order 3: even positions of flagged edges.
    const EdgeOrientation hcurl3(grid, kalvo::fe::Basis<2, 1, 1>(3));
    // Byte 8 marks edge 3, whose run starts at 3 x 3 = 9. Positions 0 and 2 within it are negated,
    // hence entries 9 and 11.
    EXPECT_THAT(hcurl3.signs[8], ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1));
    EXPECT_EQ(h1.flags.size(), 2u);
    EXPECT_EQ(h1.flags[1].value(), 1u);

    // Nodal spaces: flags only, from the counts of the nodal basis.
    const EdgeOrientation lagrange(grid, kalvo::fe::Basis<2, 4, 1>(3));
    EXPECT_EQ(lagrange.dofsPerVertex, 1u);
    EXPECT_EQ(lagrange.dofsPerEdge, 2u);
    EXPECT_EQ(lagrange.flags.size(), 2u);
    for (const auto& s : lagrange.signs) EXPECT_TRUE(s.empty());

    // Nothing on edges: nothing recorded.
    for (const EdgeOrientation& o : {EdgeOrientation(grid, kalvo::fe::Basis<2, 3, 1>(2)),
                                     EdgeOrientation(grid, kalvo::fe::Basis<2, 0, 1>(1)),
                                     EdgeOrientation(grid, kalvo::fe::Basis<2, 4, 1>(1))}) {
        EXPECT_EQ(o.dofsPerEdge, 0u);
        EXPECT_TRUE(o.flags.empty());
        for (const auto& s : o.signs) EXPECT_TRUE(s.empty());
    }
}

TEST_F(TwoElements, WithoutEdgeDofsEveryOperationReturnsAtOnce) {
    const EdgeOrientation o(grid, kalvo::fe::Basis<2, 0, 1>(1));
    // Built without an index, so it cannot be looked up in the flags. This entity and the pentagon
    // below are refused by records that do have edge DOFs; passing them here with empty data shows
    // that the early return comes before those checks.
    const Entity<2> temporary(tria.nodes, 3);
    const std::size_t five[5] = {1, 2, 3, 4, 5};
    const Entity<2> pentagon(five, 5, 0);
    for (const Entity<2>& e : {temporary, pentagon}) {
        D v;
        U u;
        o.applyEdgeSigns(e, v);
        o.applyDofSignsToVector(e, v);
        o.reverseEdgeDofs(e, u);
        o.reverseEdgeColumns(e, {});
        o.applyDofSignsToRows(e, {});
        o.applyDofSignsToColumns(e, kalvo::linalg::MatrixView<double>{});
        o.applyDofSignsToColumns(e, kalvo::linalg::MatrixView<std::complex<double>>{});
    }
}

// Records with a chosen flag byte for element 0 of a one-triangle grid and
// element 1 of the two-element grid.
EdgeOrientation recordWithFlags(const Grid<2>& grid, std::size_t perVertex, std::size_t perEdge, Pattern pattern,
                                std::size_t element, std::uint8_t byte) {
    EdgeOrientation o(grid, perVertex, perEdge, pattern);
    // Only the chosen element is overwritten; the other keeps the flags computed from the grid.
    // With at(), an element number beyond the grid throws instead of writing out of bounds.
    o.flags.at(element) = Bitset(byte);
    return o;
}

TEST_F(TwoElements, ReverseEdgeDofsReversesFlaggedRuns) {
    // Triangle, edge 1 flagged, two DOFs per edge after one per vertex: 5 and 6 swap.
    const EdgeOrientation o = recordWithFlags(grid, 1, 2, Pattern::None, 0, 0b010);
    U dofs{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    o.reverseEdgeDofs(tria, dofs);
    EXPECT_THAT(dofs, ElementsAre(0, 1, 2, 3, 4, 6, 5, 7, 8, 9));
    // Nine values are exactly the 3 vertex and 6 edge entries, with nothing behind them. The ten
    // above also have one trailing entry, which must stay in place.
    D values = iota(9, 0.0);
    o.reverseEdgeDofs(tria, values);
    EXPECT_THAT(values, ElementsAre(0, 1, 2, 3, 4, 6, 5, 7, 8));

    // Quadrilateral, edges 0 and 3 flagged, three per edge: runs 4-6 and 13-15.
    const EdgeOrientation q = recordWithFlags(grid, 1, 3, Pattern::None, 1, 0b1001);
    // A run starts at 4 + 3m: edge 0 covers 4 to 6 and edge 3 covers 13 to 15. Entry 16 lies
    // behind the edge DOFs and is not touched.
    U quadDofs(17);
    for (std::size_t i = 0; i < quadDofs.size(); ++i) quadDofs[i] = i;
    q.reverseEdgeDofs(quad, quadDofs);
    EXPECT_THAT(quadDofs, ElementsAre(0, 1, 2, 3, 6, 5, 4, 7, 8, 9, 10, 11, 12, 15, 14, 13, 16));
}

TEST_F(TwoElements, ReverseEdgeColumnsSwapsOuterColumnsOfFlaggedEdges) {
    // p = 3, no vertex DOFs, triangle edge 2 flagged: columns 6 and 8 swap, 7 stays.
    const EdgeOrientation o = recordWithFlags(grid, 0, 3, Pattern::None, 0, 0b100);
    const std::size_t rows = 2, cols = 10;
    D values = iota(rows * cols);
    o.reverseEdgeColumns(tria, kalvo::linalg::matrixView(values.data(), rows, cols));
    D expected = iota(rows * cols);
    // Storage is column by column with two rows, so column c occupies entries 2c and 2c + 1.
    // Swapping columns 6 and 8 therefore exchanges 12 with 16 and 13 with 17.
    std::swap(expected[12], expected[16]);
    std::swap(expected[13], expected[17]);
    EXPECT_EQ(values, expected);

    // One DOF per edge: nothing moves.
    const EdgeOrientation single = recordWithFlags(grid, 1, 1, Pattern::None, 0, 0b111);
    D unchanged = iota(6 * 3);
    single.reverseEdgeColumns(tria, kalvo::linalg::matrixView(unchanged.data(), 3, 6));
    EXPECT_EQ(unchanged, iota(6 * 3));
}

TEST_F(TwoElements, ApplyEdgeSignsMultipliesEdgeEntries) {
    // H1 of order 3 on the quadrilateral: 4 vertex, 8 edge and 4 face entries.
    for (const std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{0b0110}}) {
        const EdgeOrientation o = recordWithFlags(grid, 1, 2, Pattern::FlipOdd, 1, byte);
        D values = iota(16);
        o.applyEdgeSigns(quad, values);
        D expected = iota(16);
        if (byte != 0) {
            // Edge DOF k of edge m is entry 4 + 2m + k. With k = 1 this gives 7 for edge 1 and 9
            // for edge 2; the face entries 12 to 15 keep their sign.
            expected[7] = -expected[7];   // edge 1, second DOF
            expected[9] = -expected[9];   // edge 2, second DOF
        }
        EXPECT_EQ(values, expected) << int(byte);
        // The coefficient-vector form is the same selection.
        D again = iota(16);
        o.applyDofSignsToVector(quad, again);
        EXPECT_EQ(again, expected);
    }
}

// Every operation of a record on one element with one data size, for the refusal table.
std::vector<std::pair<std::string, std::function<void(const EdgeOrientation&, const Entity<2>&, std::size_t)>>>
allOperations() {
    using Op = std::function<void(const EdgeOrientation&, const Entity<2>&, std::size_t)>;
    // Here n is the length along the DOF direction: the vector length, the row count for
    // applyDofSignsToRows, or the column count for the other matrix forms, whose second dimension
    // is 2. Each entry catches a refusal, checks that the data still holds its initial values, and
    // rethrows so that the caller can check type and message.
    return {
        {"reverseEdgeDofs", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             U v(n, 7);
             try {
                 o.reverseEdgeDofs(e, v);
             } catch (...) {
                 EXPECT_EQ(v, U(n, 7));
                 throw;
             }
         })},
        {"applyEdgeSigns", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             D v = iota(n);
             try {
                 o.applyEdgeSigns(e, v);
             } catch (...) {
                 EXPECT_EQ(v, iota(n));
                 throw;
             }
         })},
        {"applyDofSignsToVector", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             D v = iota(n);
             try {
                 o.applyDofSignsToVector(e, v);
             } catch (...) {
                 EXPECT_EQ(v, iota(n));
                 throw;
             }
         })},
        {"reverseEdgeColumns", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             D v = iota(2 * n);
             try {
                 o.reverseEdgeColumns(e, kalvo::linalg::matrixView(v.data(), 2, n));
             } catch (...) {
                 EXPECT_EQ(v, iota(2 * n));
                 throw;
             }
         })},
        {"applyDofSignsToRows", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             D v = iota(2 * n);
             try {
                 o.applyDofSignsToRows(e, kalvo::linalg::matrixView(v.data(), n, 2));
             } catch (...) {
                 EXPECT_EQ(v, iota(2 * n));
                 throw;
             }
         })},
        {"applyDofSignsToColumns", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             D v = iota(2 * n);
             try {
                 o.applyDofSignsToColumns(e, kalvo::linalg::matrixView(v.data(), 2, n));
             } catch (...) {
                 EXPECT_EQ(v, iota(2 * n));
                 throw;
             }
         })},
        {"applyDofSignsToColumns complex", Op([](const EdgeOrientation& o, const Entity<2>& e, std::size_t n) {
             std::vector<std::complex<double>> v(2 * n, {1.0, 2.0});
             try {
                 o.applyDofSignsToColumns(e, kalvo::linalg::matrixView(v.data(), 2, n));
             } catch (...) {
                 EXPECT_EQ(v, std::vector<std::complex<double>>(2 * n, {1.0, 2.0}));
                 throw;
             }
         })},
    };
}

TEST_F(TwoElements, RefusalsComeBeforeAnyChange) {
    // H1 of order 3: a triangle needs 3 + 3 x 2 = 9 entries, a quadrilateral 12.
    const EdgeOrientation o = recordWithFlags(grid, 1, 2, Pattern::FlipOdd, 0, 0b111);
    const std::size_t five[5] = {1, 2, 3, 4, 5};
    const Entity<2> temporary(tria.nodes, 3);
    // Index 2 is one past the two flag bytes of the grid, so the lookup itself has to fail.
    const Entity<2> pastFlags(tria.nodes, 3, 2);
    const Entity<2> pentagon(five, 5, 0);
    const std::string temporaryText = "This entity is only temporary, to get the index of its original use "
                                      "kalvo::topo::Grid::index( entity ) instead";
    for (const auto& [name, op] : allOperations()) {
        SCOPED_TRACE(name);
        expectThrowWith<std::runtime_error>([&] { op(o, temporary, 12); }, temporaryText);
        expectThrowWith<std::out_of_range>([&] { op(o, pastFlags, 12); }, "invalid vector subscript");
        // Five vertices and five edges would need 5 + 5 x 2 = 15 entries. Passing 20 rules out a
        // refusal for size, so the node count must be the cause.
        expectThrowWith<std::runtime_error>([&] { op(o, pentagon, 20); }, "2-dim can only have 3 or 4 nodes");
        // Data shorter than the element's vertex and edge DOFs is not written past.
        expectThrowWith<std::runtime_error>([&] { op(o, tria, 8); }, "Provided storage too small");
        expectThrowWith<std::runtime_error>([&] { op(o, quad, 11); }, "Provided storage too small");
        // The exact sizes are accepted: interior DOFs are not required. One entry less, 8 or 11,
        // was refused above.
        EXPECT_NO_THROW(op(o, tria, 9));
        EXPECT_NO_THROW(op(o, quad, 12));
    }
}

TEST_F(TwoElements, SignOperationsRefuseFlagBytesWithoutTable) {
    // The sign tables cover bytes 0 to 15, so 16 is the first value without one. Its only set bit
    // is bit 4, which belongs to no edge of a triangle, so the reversals find nothing to do.
    const EdgeOrientation o = recordWithFlags(grid, 1, 2, Pattern::FlipOdd, 0, 16);
    for (const auto& [name, op] : allOperations()) {
        SCOPED_TRACE(name);
        if (name.starts_with("reverse")) {
            EXPECT_NO_THROW(op(o, tria, 9)); // reversals read only the bits of the edges
        } else {
            expectThrowWith<std::out_of_range>([&] { op(o, tria, 9); }, "invalid array<T, N> subscript");
        }
    }
    // A nodal record has flags but no sign tables.
    const EdgeOrientation nodal(grid, kalvo::fe::Basis<2, 4, 1>(2));
    // Nine values exceed the 4 vertex and 4 edge DOFs needed here, so the exception comes from the
    // empty sign list and not from the size check.
    D v = iota(9);
    EXPECT_THROW(nodal.applyEdgeSigns(quad, v), std::out_of_range);
    EXPECT_EQ(v, iota(9));
}

TEST_F(TwoElements, RowSignsOfH1EdgeDofs) {
    // H1 of order 3, triangle with edge 1 reversed: rows 3 + 2 and 3 + 3 are
    // edge 1's DOFs, scaled by +1 and -1; 10 rows in all.
    const EdgeOrientation o = recordWithFlags(grid, 1, 2, Pattern::FlipOdd, 0, 0b010);
    const std::size_t rows = 10, cols = 3;
    D block = iota(rows * cols);
    o.applyDofSignsToRows(tria, kalvo::linalg::matrixView(block.data(), rows, cols));
    D expected = iota(rows * cols);
    // Row 6 is 3 + 2 x 1 + 1, the second DOF of edge 1. With ten rows per column, it appears at
    // entries 6, 16 and 26.
    for (std::size_t j = 0; j < cols; ++j) expected[6 + j * rows] = -expected[6 + j * rows];
    EXPECT_EQ(block, expected);
    // Signs are their own inverse.
    o.applyDofSignsToRows(tria, kalvo::linalg::matrixView(block.data(), rows, cols));
    EXPECT_EQ(block, iota(rows * cols));
    // Flag byte 0 leaves the block as it is.
    const EdgeOrientation plain = recordWithFlags(grid, 1, 2, Pattern::FlipOdd, 0, 0);
    plain.applyDofSignsToRows(tria, kalvo::linalg::matrixView(block.data(), rows, cols));
    EXPECT_EQ(block, iota(rows * cols));
}

TEST_F(TwoElements, ColumnSignsOfHCurlEdgeDofs) {
    // HCurl of order 1, quadrilateral with edges 0 and 3 reversed: columns 0 and 3 flip.
    const EdgeOrientation o = recordWithFlags(grid, 0, 1, Pattern::FlipEven, 1, 9);
    const std::size_t rows = 3, cols = 4;
    D block = iota(rows * cols);
    o.applyDofSignsToColumns(quad, kalvo::linalg::matrixView(block.data(), rows, cols));
    D expected = iota(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        expected[i] = -expected[i];
        expected[i + 3 * rows] = -expected[i + 3 * rows];
    }
    EXPECT_EQ(block, expected);

    // A complex block: real and imaginary parts change sign together.
    std::vector<std::complex<double>> z(rows * cols);
    // Neither part is zero for any k, so a sign change that missed the real or the imaginary part
    // would be noticed.
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = {double(k) + 1.0, -2.0 * double(k) - 0.5};
    const auto original = z;
    o.applyDofSignsToColumns(quad, kalvo::linalg::matrixView(z.data(), rows, cols));
    for (std::size_t k = 0; k < z.size(); ++k) {
        // Entries are stored by column, so integer division by the row count recovers the column:
        // k = 10 gives 10 / 3 = 3, a flipped one.
        const std::size_t col = k / rows;
        EXPECT_EQ(z[k], (col == 0 || col == 3) ? -original[k] : original[k]) << k;
    }
}

} // namespace
