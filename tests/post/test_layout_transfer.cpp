/*
 * Checks the matrices that carry values from one numbering of elements or points to another,
 * together with a sorted entry store and the index lookups. The typical case shuffles the items,
 * keeps the map from old index to new position, and hands it to the builder with an owner lookup;
 * rows of the result belong to target DOFs and columns to source DOFs. Entries unpacks that sparse
 * result for entry-by-entry checks, while apply multiplies by it or its transpose. Grids need
 * their ownerships before they reach the builder. The refusal tests spoil one input per call and
 * match both exception type and text.
 */
#include "post/layout_transfer.hpp"
#include "post/transfer_rows.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/grid_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace kalvo;
using fe::IndexMap;
using fe::L2Space;
using fe::TransferRows;
using Matrix = sparse::csr::ParMatrix<double>;
using Positions = std::unordered_map<std::uint64_t, std::uint64_t>;

// ---------------------------------------------------------------- insertSorted

TEST(TransferRows, InsertSortedKeepsRowThenColumnOrderAndReplacesEqualKeys) {
    TransferRows rows;
    // The value stored with a key is its index in this list, which shows where each entry came
    // from: {3, 1} is inserted first with 0.0 and must end up sixth of the seven sorted keys,
    // still carrying 0.0.
    const std::vector<std::array<std::uint64_t, 2>> inserts{{3, 1}, {0, 7}, {3, 0}, {1, 2}, {0, 2}, {7, 0}, {1, 9}};
    for (std::size_t k = 0; k < inserts.size(); ++k)
        rows.insertSorted(inserts[k][0], inserts[k][1], static_cast<double>(k));
    rows.insertSorted(3, 0, 42.0); // an equal key takes the new value in place
    rows.insertSorted(0, 2, -1.0);

    const std::vector<TransferRows::Key> expectedKeys{{0, 2}, {0, 7}, {1, 2}, {1, 9}, {3, 0}, {3, 1}, {7, 0}};
    const std::vector<double> expectedValues{-1.0, 1.0, 3.0, 6.0, 42.0, 0.0, 5.0};
    EXPECT_EQ(rows.keys, expectedKeys);
    EXPECT_EQ(rows.values, expectedValues);

    const auto triplets = rows.triplets();
    // The sizes must agree before the loop, which indexes both lists with the same k.
    ASSERT_EQ(triplets.size(), expectedKeys.size());
    for (std::size_t k = 0; k < triplets.size(); ++k) {
        EXPECT_EQ(triplets[k].row, expectedKeys[k].row);
        EXPECT_EQ(triplets[k].col, expectedKeys[k].col);
        EXPECT_EQ(triplets[k].value, expectedValues[k]);
    }
}

// There are 31 * 31 = 961 possible keys for 2000 insertions, so repeated keys are certain and the
// replace path is exercised. The reference is a std::map keyed by pairs, which iterates by row and
// then by column, the same order the rows must keep.
TEST(TransferRows, RandomInsertionsGiveTheSortedDistinctKeysWithTheLastValues) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> index(0, 30);
    TransferRows rows;
    std::map<std::pair<std::uint64_t, std::uint64_t>, double> reference;
    for (int k = 0; k < 2000; ++k) {
        const std::uint64_t r = index(random), c = index(random);
        rows.insertSorted(r, c, k);
        reference[{r, c}] = k;
    }
    // A repeated key that was appended instead of replaced would make rows longer than the
    // reference. Stopping here also keeps the indexing below within range.
    ASSERT_EQ(rows.size(), reference.size());
    std::size_t k = 0;
    for (const auto& [key, value] : reference) {
        EXPECT_EQ(rows.keys[k].row, key.first);
        EXPECT_EQ(rows.keys[k].col, key.second);
        EXPECT_EQ(rows.values[k], value);
        ++k;
    }
}

// ---------------------------------------------------------------- index maps

TEST(TransferIndexMaps, OwnerAndPositionLookupsAndTheirRefusals) {
    const std::vector<int> owners{0, 0, 0, 0, 0};
    const IndexMap points = fe::ownerMapOf(owners, 0);
    // The offset is added to the index before the lookup: surface(1) reads entry 3 + 1 = 4, the
    // last of the five, and surface(2) would need entry 5 and is refused. With offset 9 even index
    // 0 is out of range.
    const IndexMap surface = fe::ownerMapOf(owners, 3); // surface items follow 3 points
    EXPECT_EQ(points(4), 0u);
    EXPECT_EQ(surface(1), 0u);
    test::expectThrowWith<std::out_of_range>([&] { points(5); }, "invalid vector subscript");
    test::expectThrowWith<std::out_of_range>([&] { surface(2); }, "invalid vector subscript");
    test::expectThrowWith<std::out_of_range>([&] { fe::ownerMapOf(owners, 9)(0); }, "invalid vector subscript");

    // Keys need not be contiguous here, so a missing key such as 5 has to be refused and not
    // mapped to some default position.
    const Positions positions{{4, 0}, {9, 2}};
    const IndexMap position = fe::positionMapOf(positions);
    EXPECT_EQ(position(9), 2u);
    test::expectThrowWith<std::out_of_range>([&] { position(5); }, "invalid unordered_map<K, T> key");
}

// ---------------------------------------------------------------- helpers

// Entry (r, c) of an assembled one-process matrix, 0 where none is stored;
// also counts the stored entries per row and column.
struct Entries {
    explicit Entries(const Matrix& m) : rows(m.ownedRowCount()), cols(m.ownedColCount()), count(rows * cols, 0) {
        // Column indices are taken from block0 alone, so the matrix may have no columns outside
        // the local block; otherwise entries would be missing from the map.
        EXPECT_TRUE(m.nonLocalCols.empty());
        for (std::size_t r = 0; r < rows; ++r) {
            const auto [ids, vals] = m.block0.row(r);
            for (std::size_t k = 0; k < m.block0.rowEntries(r); ++k) {
                // Values are summed, so an entry stored twice as 1.0 shows up as 2.0 and fails
                // expectPermutation instead of being hidden by an overwrite.
                value[{r, ids[k]}] += vals.data[k];
                ++count[r * cols + ids[k]];
            }
        }
    }
    // Uses find because operator[] would insert a zero entry, which a const method cannot do and
    // which would distort the entry counts in expectPermutation.
    double at(std::size_t r, std::size_t c) const {
        const auto it = value.find({r, c});
        return it == value.end() ? 0.0 : it->second;
    }
    // Must stay declared before count: members are initialised in declaration order, and the size
    // of count is computed from rows * cols.
    std::size_t rows, cols;
    std::vector<int> count;
    std::map<std::pair<std::size_t, std::size_t>, double> value;
};

// Every row and every column holds exactly one entry, and it is 1.0.
void expectPermutation(const Entries& e) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on
    // with its own checks.
    ASSERT_EQ(e.rows, e.cols);
    // Counts distinct keys per row and column. A stored zero is also a key, and it is caught by
    // the comparison with 1.0 below.
    std::vector<int> perRow(e.rows, 0), perCol(e.cols, 0);
    for (const auto& [key, v] : e.value) {
        EXPECT_EQ(v, 1.0) << key.first << ", " << key.second;
        ++perRow[key.first];
        ++perCol[key.second];
    }
    for (std::size_t i = 0; i < e.rows; ++i) {
        EXPECT_EQ(perRow[i], 1) << "row " << i;
        EXPECT_EQ(perCol[i], 1) << "column " << i;
    }
}

// y = M x and z = M^T y on plain vectors.
std::vector<double> apply(const Matrix& m, std::vector<double> x, bool transposed) {
    // The result has one value per column for the transposed product and one per row otherwise. It
    // starts at zero because both products add to what the output already holds.
    std::vector<double> y(transposed ? m.ownedColCount() : m.ownedRowCount(), 0.0);
    // Both vectors are views on the storage of x and y, so the product lands directly in the y
    // that is returned. x is taken by value to give the view storage of its own.
    sparse::ParVec<double> in(0, linalg::vectorView(x)), out(0, linalg::vectorView(y));
    if (transposed) m.multTransAdd(in, out, 1.0);
    else m.multAdd(in, out, 1.0);
    return y;
}

// The fixed seed gives the same values on every run, so a failing case can be repeated.
std::vector<double> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = value(random);
    return v;
}

// A mixed patch: triangles and quadrilaterals sharing edges, tags 1, 2, ...
const std::vector<std::vector<std::size_t>> patch{{1, 2, 5, 4}, {2, 3, 6},    {2, 6, 5},    {4, 5, 8, 7},
                                                  {5, 6, 9},    {5, 9, 8},    {3, 10, 6},   {6, 10, 11, 9},
                                                  {7, 8, 12},   {8, 9, 13, 12}, {9, 11, 13}, {10, 14, 11}};

// Takes the grid by value and returns it with ownerships created, so a grid can be built and
// prepared in one expression. The builder refuses a stored grid that lacks them.
topo::Grid<2> withOwnerships(topo::Grid<2> grid) {
    grid.createOwnerships(worldCommunicator);
    return grid;
}

// The patch with its elements in the order given by `order` (position p holds
// original element order[p]), and the map from original element to position.
struct Reordered {
    topo::Grid<2> grid;
    Positions position;
};
// Builds the grid and its inverse map in one pass. With order {2, 0, 1}, position 0 holds original
// element 2, so the map gets 2 -> 0, 0 -> 1 and 1 -> 2. The tag is the original index plus one and
// so moves along with its element.
Reordered reorder(const std::vector<std::size_t>& order) {
    std::vector<std::vector<std::size_t>> elements;
    std::vector<std::size_t> tags;
    Positions position;
    for (std::size_t p = 0; p < order.size(); ++p) {
        elements.push_back(patch[order[p]]);
        tags.push_back(order[p] + 1);
        position[order[p]] = p;
    }
    return {withOwnerships(test::makeGrid(elements, tags)), position};
}

// Returns each index from 0 to n - 1 exactly once. The standard does not fix which permutation
// std::shuffle yields for a seed, so callers must derive their expectations from the returned
// order.
std::vector<std::size_t> shuffled(std::size_t n, unsigned seed) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

// ---------------------------------------------------------------- surface transfer

TEST(SurfaceTransferMatrix, ReorderedSurfaceGivesThePermutationOfTheDensityDofs) {
    const topo::Grid<2> stored = withOwnerships(test::makeGrid(patch));
    // The 12 elements occupy entries 5 to 16, which is why the owner lookup below gets offset 5.
    const std::vector<int> owners(patch.size() + 5, 0); // 5 evaluation points first, then the elements
    for (const std::uint64_t p : {0, 1, 2}) {
        SCOPED_TRACE("order " + std::to_string(p));
        // Each order p gets its own seed and with it its own shuffle.
        const Reordered target = reorder(shuffled(patch.size(), 11 + static_cast<unsigned>(p)));
        const L2Space from(p, stored, worldCommunicator), to(p, target.grid, worldCommunicator);
        const Matrix m = fe::makeSurfaceTransferMatrix(stored, target.grid, from, to, fe::ownerMapOf(owners, 5),
                                                       fe::positionMapOf(target.position));
        // Fixes the orientation of the matrix: rows are DOFs of the target space, columns DOFs of
        // the stored space. The entry checks below use e.at(target, stored) accordingly.
        ASSERT_EQ(m.ownedRowCount(), to.numDofs);
        ASSERT_EQ(m.ownedColCount(), from.numDofs);
        const Entries e(m);
        expectPermutation(e);
        // Local DOF k of stored element i lands on local DOF k of its new position.
        for (std::size_t i = 0; i < patch.size(); ++i) {
            const auto d = from.elementDofs.dofs(i);
            const auto t = to.elementDofs.dofs(target.position.at(i));
            // Guards t[k] in the loop below, and states that an element keeps its number of DOFs
            // when it moves.
            ASSERT_EQ(d.size(), t.size());
            for (std::size_t k = 0; k < d.size(); ++k) EXPECT_EQ(e.at(t[k], d[k]), 1.0) << i << "/" << k;
        }
        // There and back is the identity, exactly.
        const std::vector<double> x = randomValues(from.numDofs, 3);
        const std::vector<double> y = apply(m, x, false);
        // Exact comparison is valid because each row and column holds a single 1.0: the products
        // copy values without rounding, and the transpose of a permutation is its inverse.
        EXPECT_EQ(apply(m, y, true), x);
    }
}

TEST(SurfaceTransferMatrix, SameNumberingGivesTheIdentity) {
    const topo::Grid<2> grid = withOwnerships(test::makeGrid(patch));
    const std::vector<int> owners(patch.size(), 0);
    Positions same;
    for (std::size_t i = 0; i < patch.size(); ++i) same[i] = i;
    const L2Space space(1, grid, worldCommunicator);
    const Matrix m = fe::makeSurfaceTransferMatrix(grid, grid, space, space, fe::ownerMapOf(owners, 0),
                                                   fe::positionMapOf(same));
    const Entries e(m);
    expectPermutation(e);
    // The permutation check admits one 1.0 anywhere in a row; finding it on the diagonal for each
    // row leaves the identity as the only possibility.
    for (std::size_t i = 0; i < space.numDofs; ++i) EXPECT_EQ(e.at(i, i), 1.0);
    const std::vector<double> x = randomValues(space.numDofs, 5);
    EXPECT_EQ(apply(m, x, false), x);
}

TEST(SurfaceTransferMatrix, Refusals) {
    const topo::Grid<2> stored = withOwnerships(test::makeGrid(patch));
    const Reordered target = reorder(shuffled(patch.size(), 2));
    const std::vector<int> owners(patch.size(), 0);
    // The space called other sits on the same target grid as to and differs from it in order
    // alone, so the refusal can be put down to the order.
    const L2Space from(1, stored, worldCommunicator), to(1, target.grid, worldCommunicator),
        other(2, target.grid, worldCommunicator);
    // The wrapper counts lookups to show how far the builder got. Later calls raise the counter
    // too, so the check for zero has to follow the first refusal directly.
    int ownerCalls = 0;
    const IndexMap owner = [&](std::uint64_t i) {
        ++ownerCalls;
        return fe::ownerMapOf(owners, 0)(i);
    };
    const IndexMap position = fe::positionMapOf(target.position);

    // Another order is refused before any entity is sent.
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::makeSurfaceTransferMatrix(stored, target.grid, from, other, owner, position); },
        "FE degrees don't match as they have to");
    EXPECT_EQ(ownerCalls, 0);

    const topo::Grid<2> noOwnerships = test::makeGrid(patch);
    test::expectThrowWith<utility::Exception<std::runtime_error>>(
        [&] { fe::makeSurfaceTransferMatrix(noOwnerships, target.grid, from, to, owner, position); },
        "Ownerships has not been created yet");

    // An owner outside the one-member communicator.
    const IndexMap elsewhere = [](std::uint64_t i) { return i == 4 ? std::uint64_t{2} : std::uint64_t{0}; };
    // Rank 0 is the sole member of the communicator. A single entity, element 4, with owner 2 is
    // enough to make the call fail.
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::makeSurfaceTransferMatrix(stored, target.grid, from, to, elsewhere, position); },
        "To-be-sent list does not have the right size");

    // The lookups' own refusals pass through.
    Positions partial = target.position;
    partial.erase(7);
    test::expectThrowWith<std::out_of_range>(
        [&] { fe::makeSurfaceTransferMatrix(stored, target.grid, from, to, owner, fe::positionMapOf(partial)); },
        "invalid unordered_map<K, T> key");
    // Five owners serve elements 0 to 4; element 5 is the first index without one.
    const std::vector<int> shortOwners(5, 0);
    test::expectThrowWith<std::out_of_range>(
        [&] { fe::makeSurfaceTransferMatrix(stored, target.grid, from, to, fe::ownerMapOf(shortOwners, 0), position); },
        "invalid vector subscript");

    // A quadrilateral sent onto a triangle.
    Positions swapped = target.position;
    // The map stays one-to-one and each lookup still succeeds, so the failure comes from comparing
    // the DOF counts of the paired elements.
    std::swap(swapped[0], swapped[1]); // element 0 is a quadrilateral, element 1 a triangle
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::makeSurfaceTransferMatrix(stored, target.grid, from, to, owner, fe::positionMapOf(swapped)); },
        "From/To element have different number of DOFs");
}

TEST(SurfaceTransferMatrix, SubEntityBlocksOfAnL2ElementCoverItsOwnBlockOnly) {
    const fe::Basis<2, 3, 1> basis(2);
    // The pair is the first local DOF and the number of DOFs. At order 2 a triangle has 3 * 4 / 2
    // = 6 and a quadrilateral 3 * 3 = 9, all in the element's own block.
    EXPECT_EQ(fe::subEntityDofBlock(basis, topo::TRIA, 0, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 6}));
    EXPECT_EQ(fe::subEntityDofBlock(basis, topo::QUAD, 0, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 9}));
    for (std::size_t k = 0; k < 4; ++k) {
        // Edges (1) and vertices (2) own nothing in this basis. Just the count is compared, so the
        // start of an empty block is left open.
        EXPECT_EQ(fe::subEntityDofBlock(basis, topo::QUAD, 1, k).second, 0u);
        EXPECT_EQ(fe::subEntityDofBlock(basis, topo::QUAD, 2, k).second, 0u);
    }
    // A hierarchical H1 basis of order 3 on a triangle: 3 vertex DOFs, 2 per
    // edge, 1 inside, in that order.
    const fe::Basis<2, 0, 1> h1(3);
    // Vertices come first with one DOF each, so vertex 2 starts at 2.
    EXPECT_EQ(fe::subEntityDofBlock(h1, topo::TRIA, 2, 2), (std::pair<std::uint64_t, std::uint64_t>{2, 1}));
    // Edge 1 starts after 3 vertex DOFs and the 2 of edge 0, at 3 + 2 * 1 = 5.
    EXPECT_EQ(fe::subEntityDofBlock(h1, topo::TRIA, 1, 1), (std::pair<std::uint64_t, std::uint64_t>{5, 2}));
    // The interior follows all three edges, at 3 + 3 * 2 = 9.
    EXPECT_EQ(fe::subEntityDofBlock(h1, topo::TRIA, 0, 0), (std::pair<std::uint64_t, std::uint64_t>{9, 1}));
}

// ---------------------------------------------------------------- point transfer

// A point layout: c consecutive DOFs per point, numbered in point order.
struct PointLayout {
    // The order p plays no part in the numbering; it is merely reported by order(), which lets a
    // test provoke an order mismatch between otherwise equal layouts.
    PointLayout(std::uint64_t n, std::uint64_t c, std::uint64_t p = 0)
        : elementDofs(true, n, n * c, 0), numDofs(n * c), basisOrder(p) {
        std::vector<std::uint64_t> ids(c);
        for (std::uint64_t i = 0; i < n; ++i) {
            // With c = 3, point 2 gets the DOFs 6, 7 and 8.
            for (std::uint64_t j = 0; j < c; ++j) ids[j] = c * i + j;
            elementDofs.set(i, c, ids.data());
        }
    }
    std::uint64_t order() const { return basisOrder; }
    fe::DofContainer elementDofs;
    std::uint64_t numDofs;
    std::uint64_t basisOrder;
};

// Points are numbered 0 to n - 1 and share tag 1. Passing false for ownerships yields the grid
// that the builder has to refuse.
grid::PointGridData pointGrid(std::size_t n, bool ownerships = true) {
    std::vector<std::uint64_t> ids(n), tags(n, 1);
    std::iota(ids.begin(), ids.end(), std::uint64_t{0});
    grid::PointGridData g(n, ids, tags);
    if (ownerships) g.ownership = std::make_unique<topo::Ownerships>();
    return g;
}

TEST(PointTransferMatrix, ComponentsOfAPointMapToTheSameComponentsOfItsTarget) {
    const std::size_t n = 23;
    const grid::PointGridData input = pointGrid(n), targets = pointGrid(n);
    const std::vector<std::size_t> order = shuffled(n, 9); // target position p holds input point order[p]
    Positions position;
    // Inverts the shuffle, since the builder asks where an input point goes and not what a target
    // position holds.
    for (std::size_t p = 0; p < n; ++p) position[order[p]] = p;
    const std::vector<int> owners(n + 40, 0); // the points come first in the owner list
    for (const std::uint64_t c : {1, 3}) {
        SCOPED_TRACE(std::to_string(c) + " DOFs per point");
        const PointLayout from(n, c), to(n, c);
        const Matrix m = fe::makePointTransferMatrix(input, targets, from, to, fe::ownerMapOf(owners, 0),
                                                     fe::positionMapOf(position));
        const Entries e(m);
        expectPermutation(e);
        // With c = 3, input point 2 at position 5 and component j = 1, the 1.0 stands in row 3 * 5
        // + 1 = 16 and column 3 * 2 + 1 = 7.
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < c; ++j) EXPECT_EQ(e.at(c * position[i] + j, c * i + j), 1.0);

        // Values computed at the targets come back to the input points through the transpose.
        std::vector<double> atTargets(n * c);
        // Each value names its input point and component: component 2 of input point 4 is 402
        // wherever the point sits. As j stays below 100, no two values coincide.
        for (std::size_t p = 0; p < n; ++p)
            for (std::uint64_t j = 0; j < c; ++j) atTargets[c * p + j] = 100.0 * static_cast<double>(order[p]) + j;
        const std::vector<double> atInput = apply(m, atTargets, true);
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < c; ++j) EXPECT_EQ(atInput[c * i + j], 100.0 * static_cast<double>(i) + j);
        EXPECT_EQ(apply(m, atInput, false), atTargets);
    }
}

TEST(PointTransferMatrix, Refusals) {
    const std::size_t n = 4;
    const grid::PointGridData input = pointGrid(n), targets = pointGrid(n), bare = pointGrid(n, false);
    Positions position;
    // Reverses the four points, so 0 goes to 3 and 3 to 0.
    for (std::size_t i = 0; i < n; ++i) position[i] = n - 1 - i;
    const std::vector<int> owners(n, 0);
    const IndexMap owner = fe::ownerMapOf(owners, 0);
    // Compared with scalar, vector changes the DOFs per point and otherOrder the order, so each
    // refusal below has a single cause.
    const PointLayout scalar(n, 1), vector(n, 3), otherOrder(n, 1, 1);
    test::expectThrowWith<utility::Exception<std::runtime_error>>(
        [&] { fe::makePointTransferMatrix(bare, targets, scalar, scalar, owner, fe::positionMapOf(position)); },
        "Ownerships has not been created yet");
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::makePointTransferMatrix(input, targets, scalar, otherOrder, owner, fe::positionMapOf(position)); },
        "FE degrees don't match as they have to");
    test::expectThrowWith<std::runtime_error>(
        [&] { fe::makePointTransferMatrix(input, targets, scalar, vector, owner, fe::positionMapOf(position)); },
        "From/To element have different number of DOFs");
    // Done last because the calls above need the complete map; the lookup is built again from the
    // shortened one.
    position.erase(2);
    test::expectThrowWith<std::out_of_range>(
        [&] { fe::makePointTransferMatrix(input, targets, scalar, scalar, owner, fe::positionMapOf(position)); },
        "invalid unordered_map<K, T> key");
}

// Empty input is a valid case: no lookup has to succeed, and the result is a 0 by 0 matrix instead
// of an exception.
TEST(PointTransferMatrix, NoPointsGiveAnEmptyMatrix) {
    const grid::PointGridData none = pointGrid(0);
    const PointLayout empty(0, 3);
    const Positions position;
    const std::vector<int> owners;
    const Matrix m = fe::makePointTransferMatrix(none, none, empty, empty, fe::ownerMapOf(owners, 0),
                                                 fe::positionMapOf(position));
    EXPECT_EQ(m.ownedRowCount(), 0u);
    EXPECT_EQ(m.ownedColCount(), 0u);
}

// ---------------------------------------------------------------- DOFs of point ranges

TEST(PointEntityDofs, CountAndGatherWalkTheRangeInOrder) {
    const PointLayout vector(5, 3);
    const std::vector<std::size_t> ids{10, 11, 12, 13, 14};
    using It = topo::EntityIterator<2, const std::vector<std::size_t>>;
    // The half-open range covers positions 1, 2 and 3. DOFs follow these positions and not the
    // stored IDs 11 to 13, which gives 3 * 1 = 3 up to 3 * 3 + 2 = 11.
    const It first(&ids, 1, ids.size()), last(&ids, 4, ids.size());
    EXPECT_EQ(bem::fmm::countEntityDofs(first, last, vector), 9u);
    // The filler 99 is not an expected DOF, so a slot left unwritten would show.
    std::vector<std::uint64_t> out(9, 99);
    EXPECT_EQ(bem::fmm::gatherEntityDofs(first, last, vector, std::span<std::uint64_t>(out)), 9u);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // One slot short of the nine DOFs in the range.
    std::vector<std::uint64_t> tooShort(8);
    test::expectThrowWith<std::runtime_error>(
        [&] { bem::fmm::gatherEntityDofs(first, last, vector, std::span<std::uint64_t>(tooShort)); },
        "Provided storage too small");
    // An entity made on the fly has no index of its own.
    const std::vector<topo::Entity<2>> temporaries{topo::Entity<2>(ids.data(), 1)};
    test::expectThrowWith<std::runtime_error>(
        [&] { bem::fmm::countEntityDofs(temporaries.begin(), temporaries.end(), vector); },
        "This entity is only temporary, to get the index of its original use kalvo::topo::Grid::index( entity ) "
        "instead");
}

} // namespace
