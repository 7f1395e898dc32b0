/*
 * Checks how finite element spaces number their DOFs on small grids, and how support lists and
 * sparsity patterns are derived from that numbering. A space yields the DOF list of each element
 * and a partition of the owned range. Support lists invert the element lists into the elements
 * around each DOF, and a sparsity pattern counts, for each row, the distinct columns it couples
 * with, separating owned columns from the rest. Partitions narrower than the real one stand in for
 * DOFs owned elsewhere, so one process is enough to reach those branches.
 */
#include "finite_elements/fe_space.hpp"
#include "finite_elements/sparsity_pattern.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/grid_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using fe::Basis;
using fe::FESpace;

// Closed cube surface: node 1 + x + 2y + 4z at corner (x, y, z), six quadrilaterals.
topo::Grid<2> cube() {
    // The surface is closed, so each edge belongs to two quadrilaterals: 8 vertices, 6 x 4 / 2 =
    // 12 edges and 6 faces. The expected DOF counts below build on these numbers.
    return test::makeGrid({{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5}, {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}});
}

// Two triangles sharing the edge 2-3.
topo::Grid<2> twoTriangles() { return test::makeGrid({{1, 2, 3}, {3, 2, 4}}); }

TEST(FESpace, DofCountsOnAClosedCube) {
    const auto grid = cube();
    struct Case {
        const char* name;
        std::uint64_t numDofs;
        std::uint64_t expected;
    };
    // Each count is the sum over vertices, edges and faces. H1 with p = 3 gives 8 + 12 x 2 + 6 x 4
    // = 56, and HCurl with p = 2 gives 12 x 2 + 6 x 4 = 48. Three components triple the 8 vertex
    // DOFs to 24.
    const std::vector<Case> cases{
        {"H1 p=1", FESpace<Basis<2, 0, 1>>(1, grid, 0).numDofs, 8},
        {"H1 p=2", FESpace<Basis<2, 0, 1>>(2, grid, 0).numDofs, 26},
        {"H1 p=3", FESpace<Basis<2, 0, 1>>(3, grid, 0).numDofs, 56},
        {"HCurl p=1", FESpace<Basis<2, 1, 1>>(1, grid, 0).numDofs, 12},
        {"HCurl p=2", FESpace<Basis<2, 1, 1>>(2, grid, 0).numDofs, 48},
        {"L2 p=0", FESpace<Basis<2, 3, 1>>(0, grid, 0).numDofs, 6},
        {"L2 p=1", FESpace<Basis<2, 3, 1>>(1, grid, 0).numDofs, 24},
        {"Lagrange p=2", FESpace<Basis<2, 4, 1>>(2, grid, 0).numDofs, 26},
        {"Lagrange x3 p=1", FESpace<Basis<2, 4, 3>>(1, grid, 0).numDofs, 24},
    };
    for (const auto& c : cases) EXPECT_EQ(c.numDofs, c.expected) << c.name;
}

TEST(FESpace, OneProcessOwnsEveryDofAndHasNoGhosts) {
    const auto grid = cube();
    const FESpace<Basis<2, 0, 1>> h1(3, grid, 0);
    EXPECT_EQ(h1.numLocalDofs, h1.numDofs);
    // The offsets bound a half-open range, so {0, 56} means that the single process owns DOFs 0 to
    // 55.
    EXPECT_EQ(h1.partition.offsets, (std::vector<std::size_t>{0, 56}));
    EXPECT_TRUE(h1.ghostDofs.empty());
    EXPECT_TRUE(h1.ghosts().empty());
    EXPECT_EQ(h1.numVertexDofs, 8u);
    EXPECT_EQ(h1.numEdgeDofs, 24u);
    EXPECT_EQ(h1.numFaceDofs, 24u);
    EXPECT_EQ(h1.buildCounts, nullptr);
    ASSERT_NE(h1.interpolator, nullptr);
    EXPECT_EQ(h1.interpolator->quad().parameter, 7u);
    // Every element lists (p+1)^2 DOFs, each number below numDofs.
    for (std::uint64_t e = 0; e < 6; ++e) {
        const auto run = h1.elementDofs.dofs(e);
        // For p = 3 the 16 entries are 4 vertex, 4 x 2 edge and 4 face DOFs.
        EXPECT_EQ(run.size(), 16u);
        for (const auto d : run) EXPECT_LT(d, 56u);
    }
}

TEST(FESpace, ElementListsOfTheLowestOrders) {
    const auto grid = cube();
    // L2 of order 0: element e holds e alone; no vertex or edge DOFs, no orientation.
    const FESpace<Basis<2, 3, 1>> l2(0, grid, 0);
    for (std::uint64_t e = 0; e < 6; ++e) EXPECT_EQ(std::vector<std::uint64_t>(l2.elementDofs.dofs(e).begin(),
                                                                              l2.elementDofs.dofs(e).end()),
                                                    std::vector<std::uint64_t>{e});
    EXPECT_EQ(l2.numVertexDofs, 0u);
    EXPECT_EQ(l2.numEdgeDofs, 0u);
    EXPECT_EQ(l2.numFaceDofs, 6u);
    EXPECT_TRUE(l2.orientation.flags.empty());
    // H1 of order 1: the vertex indices of the element's corners.
    const FESpace<Basis<2, 0, 1>> h1(1, grid, 0);
    for (const auto& element : grid.elements()) {
        std::vector<std::uint64_t> expected;
        // Node ids are the numbers given in the element definition, while DOFs count from 0, so
        // the ids must go through vertexIndex before they can be compared.
        for (const auto id : element.nodeIds()) expected.push_back(grid.vertexIndex(id));
        const auto run = h1.elementDofs.dofs(element.index());
        EXPECT_EQ(std::vector<std::uint64_t>(run.begin(), run.end()), expected);
    }
    // HCurl of order 1: one DOF per edge.
    const FESpace<Basis<2, 1, 1>> hcurl(1, grid, 0);
    EXPECT_EQ(hcurl.numDofs, grid.numEdges());
}

TEST(FESpace, RefusedOrdersEndConstruction) {
    const auto grid = cube();
    const std::string order = "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces";
    // Order 0 gives the same message for all three kinds tested here. The Lagrange kind also has
    // an upper limit with a message of its own, reached with order 4.
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { FESpace<Basis<2, 0, 1>>(0, grid, 0); }), order);
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { FESpace<Basis<2, 1, 1>>(0, grid, 0); }), order);
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { FESpace<Basis<2, 4, 1>>(0, grid, 0); }), order);
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { FESpace<Basis<2, 4, 1>>(4, grid, 0); }),
              "Supported orders are 1, 2, and 3");
}

TEST(FESpace, MovingKeepsTheInterpolatorPointingIntoTheBasis) {
    const auto grid = cube();
    FESpace<Basis<2, 4, 1>> original(2, grid, 0);
    // The interpolator refers to function tables inside the basis. The basis is held through a
    // pointer, so its address survives the move and those references stay valid; storing it by
    // value would leave them pointing into the moved-from space.
    const auto* basis = original.basis.get();
    FESpace<Basis<2, 4, 1>> moved(std::move(original));
    EXPECT_EQ(moved.basis.get(), basis);
    EXPECT_EQ(&moved.interpolator->tria(), &moved.basis->functions.tria);
    EXPECT_EQ(&moved.interpolator->quad(), &moved.basis->functions.quad);
    EXPECT_EQ(moved.numDofs, 26u);
}

TEST(FESpace, ApplyDofSignsFlipsTheColumnsOfReversedEdges) {
    // H1 of order 3: the second DOF of a reversed edge (odd polynomial index) flips.
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 0, 1>> h1(3, grid, 0);
    const auto element = grid.element(1); // runs the shared edge 3 -> 2 against its stored direction 2 -> 3
    const std::size_t n = h1.basis->numDofs(topo::TRIA);
    std::vector<double> block(2 * n, 1.0);
    h1.applyDofSigns(element, {block.data(), block.size(), 2, n});
    std::vector<double> expected(2 * n, 1.0);
    const auto flags = h1.orientation.flags[1];
    // Column 3 + 2l + 1 is the second DOF of edge l, behind three vertex columns, and each column
    // has two rows. The shared edge is local edge 0 here, so column 4 flips, which is entries 8
    // and 9.
    for (std::size_t l = 0; l < 3; ++l)
        if (flags.test(l)) expected[2 * (3 + 2 * l + 1)] = expected[2 * (3 + 2 * l + 1) + 1] = -1.0;
    EXPECT_EQ(block, expected);
    // Guards against an empty test: with no flag set, the expected block would be all ones and the
    // comparison above would pass without any sign being applied.
    EXPECT_NE(std::count(block.begin(), block.end(), -1.0), 0);
}

TEST(OutputSpaces, OrderTwoOnOneQuadrilateral) {
    const auto grid = test::makeGrid({{1, 2, 3, 4}});
    const fe::OutputSpaces spaces(2, grid, 0);
    // Order 2 on one quadrilateral has 4 vertex, 4 edge and 1 face DOFs, 9 in all. The vector
    // space triples this to 27, and the cell space has one DOF per element.
    EXPECT_EQ(spaces.scalar.numDofs, 9u);
    EXPECT_EQ(spaces.vector.numDofs, 27u);
    EXPECT_EQ(spaces.cells.numDofs, 1u);
    EXPECT_EQ(spaces.numElements, 1u);
    EXPECT_EQ(spaces.elementPartition.offsets, (std::vector<std::size_t>{0, 1}));
}

// ---------------------------------------------------------------------------
// Support lists and sparsity patterns.

std::vector<std::uint64_t> rowCounts(const fe::SparsityPattern& p) { return p.ownedLocalCounts; }

TEST(SparsityPattern, TwoTrianglesSharingAnEdge) {
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 0, 1>> h1(1, grid, 0);
    const FESpace<Basis<2, 1, 1>> hcurl(1, grid, 0);
    const FESpace<Basis<2, 3, 1>> l2(0, grid, 0);

    // Vertices 2 and 3 (indices 1, 2) lie in both elements.
    const fe::SparsityPattern p11(grid, h1.elementDofs, h1.elementDofs, h1.partition, h1.partition);
    // Columns reached through both elements count once. Vertex 1 sees 3 + 3 entries, of which the
    // two shared vertices repeat, leaving 4; vertex 0 lies in one triangle and sees 3.
    EXPECT_EQ(rowCounts(p11), (std::vector<std::uint64_t>{3, 4, 4, 3}));
    EXPECT_EQ(p11.rowBegin, 0u);
    EXPECT_EQ(p11.rowEnd, 4u);
    EXPECT_TRUE(p11.nonOwnedRows.empty());
    EXPECT_TRUE(p11.nonLocalCols.empty());
    EXPECT_EQ(p11.ownedNonLocalCounts, std::vector<std::uint64_t>(4, 0));

    // Gradient pattern: an edge row couples with the vertices of the elements holding it.
    const fe::SparsityPattern grad(grid, hcurl.elementDofs, h1.elementDofs, hcurl.partition, h1.partition);
    std::vector<std::uint64_t> expected;
    for (const auto& edge : grid.edges()) {
        // The comparison uses node ids 2 and 3, which are vertex indices 1 and 2. Testing both
        // ends in either order makes it independent of the stored edge direction.
        const bool shared = (edge.nodeIds()[0] == 2 || edge.nodeIds()[0] == 3) &&
                            (edge.nodeIds()[1] == 2 || edge.nodeIds()[1] == 3);
        expected.push_back(shared ? 4 : 3);
    }
    EXPECT_EQ(rowCounts(grad), expected);
    EXPECT_EQ(grad.colEnd, 4u);

    // L2 of order 0: every element with itself only.
    const fe::SparsityPattern cells(grid, l2.elementDofs, l2.elementDofs, l2.partition, l2.partition);
    EXPECT_EQ(rowCounts(cells), (std::vector<std::uint64_t>{1, 1}));
}

TEST(SparsityPattern, RelationsWidenOrEmptyTheRows) {
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 3, 1>> l2(0, grid, 0);
    // The callable replaces the default relation, in which an element couples only with itself.
    // Returning both elements gives each row two columns, and returning none leaves the rows in
    // place with a count of zero.
    const fe::SparsityPattern wide(grid, l2.elementDofs, l2.elementDofs, l2.partition, l2.partition,
                                   [](std::uint64_t) { return std::vector<std::uint64_t>{0, 1}; });
    EXPECT_EQ(rowCounts(wide), (std::vector<std::uint64_t>{2, 2}));
    const fe::SparsityPattern none(grid, l2.elementDofs, l2.elementDofs, l2.partition, l2.partition,
                                   [](std::uint64_t) { return std::vector<std::uint64_t>{}; });
    EXPECT_EQ(rowCounts(none), (std::vector<std::uint64_t>{0, 0}));
}

TEST(SparsityPattern, ColumnsOutsideTheOwnedRangeAreCountedApart) {
    // A column partition owning only DOFs 0 and 1 of the four vertices.
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 0, 1>> h1(1, grid, 0);
    const sparse::Partition narrow(0, 2);
    const fe::SparsityPattern p(grid, h1.elementDofs, h1.elementDofs, h1.partition, narrow);
    EXPECT_EQ(p.nonLocalCols, (std::vector<std::uint64_t>{2, 3}));
    // The owned and non-owned counts split the full row lengths 3, 4, 4, 3. Row 3 couples with
    // columns 1, 2 and 3: only column 1 is owned, which gives 1 and 2.
    EXPECT_EQ(p.ownedLocalCounts, (std::vector<std::uint64_t>{2, 2, 2, 1}));
    EXPECT_EQ(p.ownedNonLocalCounts, (std::vector<std::uint64_t>{1, 2, 2, 2}));
}

TEST(SupportLists, OwnedAndNonOwnedLists) {
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 0, 1>> h1(1, grid, 0);
    const auto all = [](std::uint64_t) { return true; };
    // The partition owns DOFs 0 and 1; 2 and 3 are used locally but owned elsewhere.
    const fe::SupportLists lists(h1.elementDofs, sparse::Partition(0, 2), all);
    EXPECT_EQ(lists.nonOwnedIds_, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(lists.get(0), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(lists.get(1), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(lists.get(2), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(lists.get(3), (std::vector<std::uint64_t>{1}));
    // The same get serves owned and non-owned DOFs, so a number found in neither group has to
    // throw; an empty list would look like a DOF without elements.
    test::expectThrowWith<std::runtime_error>([&] { lists.get(99); }, "Failed to find non-owned ID: 99");
    // The predicate filters elements.
    const fe::SupportLists second(h1.elementDofs, h1.partition, [](std::uint64_t e) { return e == 1; });
    // DOF 0 belongs to element 0 alone, which the predicate rejects. An owned DOF whose elements
    // are all filtered out has an empty list and is not an error.
    EXPECT_TRUE(second.get(0).empty());
    EXPECT_EQ(second.get(1), (std::vector<std::uint64_t>{1}));
}

TEST(SupportLists, ListsThatDoNotFillUpAreRefused) {
    // A predicate that answers differently in the counting and the filling pass.
    const auto grid = test::makeGrid({{1, 2, 3}});
    const FESpace<Basis<2, 0, 1>> h1(1, grid, 0);
    int calls = 0;
    // Slots are reserved while counting but never filled, so they keep the largest 64-bit value as
    // the mark of a free slot, and the final check finds it.
    const auto firstPassOnly = [&](std::uint64_t) { return calls++ == 0; };
    // Every list is wholly unfilled: the first free slot is at position 0.
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::SupportLists(h1.elementDofs, h1.partition, firstPassOnly); },
        "Support list of owned DoFs holds an invalid index for DoF 0: owned_[0][0] = " +
            std::to_string(std::numeric_limits<std::uint64_t>::max()));
    // The lambdas share this counter by reference, so it has to be reset before each construction.
    // Now nothing is reserved, and the first insertion during filling finds no room.
    calls = 0;
    const auto secondPassOnly = [&](std::uint64_t) { return calls++ == 1; };
    test::expectThrowWith<std::runtime_error>([&] { fe::SupportLists(h1.elementDofs, h1.partition, secondPassOnly); },
                                              "List for element already full");
    // Non-owned lists are checked alike.
    calls = 0;
    // The range from 0 to 0 owns nothing, which sends all three DOFs to the non-owned lists. The
    // expected text names owned_ here too, so it must be matched as written.
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::SupportLists(h1.elementDofs, sparse::Partition(0, 0), firstPassOnly); },
        "Support list of nonOwned DoFs holds an invalid index for DoF 0: owned_[0][0] = " +
            std::to_string(std::numeric_limits<std::uint64_t>::max()));
}

TEST(SparsityPattern, PartitionsNeedTwoOffsets) {
    const auto grid = twoTriangles();
    const FESpace<Basis<2, 3, 1>> l2(0, grid, 0);
    // A default-constructed partition lacks the two offsets that bound the owned range. Only the
    // row side is left empty here; the column partition is a valid one.
    EXPECT_THROW(fe::SparsityPattern(grid, l2.elementDofs, l2.elementDofs, sparse::Partition(), l2.partition),
                 std::out_of_range);
}

} // namespace
