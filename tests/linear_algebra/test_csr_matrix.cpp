/*
 * Exercises a serial compressed-row matrix of doubles through its methods and its publicly
 * readable arrays. Apart from the check of a new matrix, the tests first call allocate, which
 * fixes the column count and the slots of each row. Values then go into those slots, and products,
 * merging, compaction or iteration are checked against hand-computed results. Refused calls are
 * compared by their exact message, so rewording an error in the library breaks these tests.
 */
#include "linear_algebra/csr_matrix.hpp"
#include "tests/linear_algebra/test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace la = kalvo::linalg;
using kalvo::sparse::csr::freeSlot;
using kalvo::test::messageOf;
using kalvo::test::RuntimeError;
using Csr = kalvo::sparse::csr::Matrix<double>;

namespace {

using Ids = std::vector<std::size_t>;

// Hands the values over as a 1 x n block, so vals[k] belongs to cols[k]. The columns need not be
// sorted, and repeated calls on one row share its fixed capacity.
void insert(Csr& m, std::size_t row, Ids cols, std::vector<double> vals) {
    const Ids rows{row};
    m.addValues(rows, cols, {vals.data(), vals.size(), 1, vals.size()});
}

} // namespace

TEST(CsrMatrix, NewMatrixHasNoRowsAndRefusesProducts) {
    Csr m;
    EXPECT_EQ(m.numRows(), 0u);
    // The offsets array has one entry more than there are rows, so a matrix without rows still
    // holds the leading 0.
    EXPECT_EQ(m.rowOffsets, Ids{0});
    std::vector<double> in, out;
    // The column count of a new matrix is the largest 64-bit value, not 0. An empty input
    // therefore does not match it, and the product is refused instead of silently doing nothing.
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultAdd(la::vectorView(std::as_const(in)), la::vectorView(out), 1.0); }),
              "Input vector has wrong size: size(in)=0 !=  numCols=18446744073709551615");
}

TEST(CsrMatrix, AllocateLaysOutFreeSlots) {
    Csr m;
    const Ids caps{2, 0, 3};
    m.allocate(caps, 4);
    // Offsets are running sums of the capacities: 0, 0+2=2, 2+0=2, 2+3=5. A row without slots
    // repeats the offset before it.
    EXPECT_EQ(m.rowOffsets, (Ids{0, 2, 2, 5}));
    EXPECT_EQ(m.colIds, Ids(5, freeSlot));
    EXPECT_EQ(m.values, std::vector<double>(5, 0.0));
    EXPECT_EQ(m.maxRowLength, 3u);
    Ids sizes(3);
    m.rowSizes(sizes);
    // rowSizes counts slots, not inserted entries: nothing has been stored yet and it already
    // returns the capacities.
    EXPECT_EQ(sizes, caps);
    Ids wrong(2);
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.rowSizes(wrong); }), "Wrong size of input array");
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.row(3); }), "Row ID too large: 3");
}

TEST(CsrMatrix, InsertionKeepsRowsSortedWithinCapacity) {
    Csr m;
    const Ids caps{2, 1};
    m.allocate(caps, 4);
    insert(m, 0, {3}, {30});
    // Column 1 arrives after column 3, so the stored entry has to move up one slot together with
    // its value 30.
    insert(m, 0, {1}, {10});
    EXPECT_EQ((Ids{m.colIds[0], m.colIds[1]}), (Ids{1, 3}));
    EXPECT_EQ(m.values[0], 10.0);
    EXPECT_EQ(m.values[1], 30.0);
    // Columns 1 and 3 fill both slots of row 0. A further column has no place, and that is
    // reported as a column that cannot be found.
    EXPECT_EQ(messageOf<RuntimeError>([&] { insert(m, 0, {2}, {1}); }), "Failed to find column ID: 2");
    insert(m, 0, {3}, {5}); // existing column: op applies
    EXPECT_EQ(m.values[1], 35.0);
    const Ids row0{0};
    const Ids three{0, 1, 2};
    std::vector<double> v3{1, 2, 3};
    // The number of columns in the call is compared with the two slots of the row, even though
    // column 1 is already stored and would need no new slot.
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.addValues(row0, three, {v3.data(), 3, 1, 3}); }),
              "Trying to add more values than anticipated: 3 > 2");
    EXPECT_EQ(m.values[0], 10.0); // nothing of that row inserted
    EXPECT_EQ(messageOf<RuntimeError>([&] { insert(m, 2, {0}, {1}); }), "Row out of range: 2");
    // setValues replaces; a new entry stores the value unchanged.
    const Ids row1{1};
    const Ids col2{2};
    double seven = 7;
    m.setValues(row1, col2, {&seven, 1, 1, 1});
    // The repeat tells replacing from adding: a second add would leave 14. Row 1 has its single
    // slot at index 2, right after the two slots of row 0.
    m.setValues(row1, col2, {&seven, 1, 1, 1});
    EXPECT_EQ(m.values[2], 7.0);
}

TEST(CsrMatrix, ProductsAgreeWithDenseReference) {
    // 3 x 4 matrix, row 1 empty, free slots left in rows 0 and 2.
    const double dense[3][4] = {{1, 0, 2, 0}, {0, 0, 0, 0}, {0, -3, 0, 4}};
    Csr m;
    const Ids caps{3, 1, 3};
    m.allocate(caps, 4);
    insert(m, 0, {2, 0}, {2, 1});
    insert(m, 2, {3, 1}, {4, -3});
    const std::vector<double> x{1, 2, 3, 4};
    std::vector<double> y{1, 1, 1};
    // y[0] becomes 1 + 2 * (1*1 + 2*3) = 15 and the empty row keeps its 1. The free slots must be
    // passed over, because freeSlot is no column and cannot index x.
    m.matMultAdd(la::vectorView(x), la::vectorView(y), 2.0);
    for (std::size_t i = 0; i < 3; ++i) {
        double ref = 1;
        for (std::size_t j = 0; j < 4; ++j) ref += 2.0 * dense[i][j] * x[j];
        EXPECT_EQ(y[i], ref);
    }
    const std::vector<double> u{1, 5, -1};
    std::vector<double> z(4, 0.5);
    // The roles of rows and columns swap, so u has one entry per row. For example z[1] = 0.5 + 3 *
    // (-3) * (-1) = 9.5; such values are exact in binary, which permits EXPECT_EQ.
    m.matMultTransAdd(la::vectorView(u), la::vectorView(z), 3.0);
    for (std::size_t j = 0; j < 4; ++j) {
        double ref = 0.5;
        for (std::size_t i = 0; i < 3; ++i) ref += 3.0 * dense[i][j] * u[i];
        EXPECT_EQ(z[j], ref);
    }
    // The prefilled 9 shows what gets written: rows without a stored diagonal entry receive 0,
    // while the fourth element lies past the three rows and keeps its 9.
    std::vector<double> diag(4, 9.0);
    m.getDiagonal(la::vectorView(diag));
    EXPECT_EQ(diag, (std::vector<double>{1, 0, 0, 9})); // row 2 holds only other columns
    std::vector<double> small(2);
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.getDiagonal(la::vectorView(small)); }), "Provided storage too small");
}

TEST(CsrMatrix, ProductChecks) {
    Csr m;
    const Ids caps{1, 1};
    m.allocate(caps, 2);
    std::vector<double> buffer(4, 0.0);
    la::VectorView<double> first{buffer.data(), 2, 2, 1}, second{buffer.data() + 2, 2, 2, 1};
    // Covers buffer[1] and buffer[2], so it shares one element with each of the other two views. A
    // partial overlap has to be refused just like an identical view.
    la::VectorView<double> shifted{buffer.data() + 1, 2, 2, 1};
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultAdd(first, first, 1.0); }), "In- and output vectors must not overlap");
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultTransAdd(first, shifted, 1.0); }),
              "In- and output vectors must not overlap");
    m.matMultAdd(first, second, 1.0); // adjacent storage is fine
    // With two rows and two columns, the vector of length 2 passes its own check, so each message
    // below comes from the one of length 3.
    std::vector<double> three(3), two(2);
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultAdd(la::vectorView(std::as_const(two)), la::vectorView(three), 1.0); }),
              "Output vector has wrong size: size(out)=3 != numRows=2");
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultTransAdd(la::vectorView(std::as_const(two)), la::vectorView(three), 1.0); }),
              "Output vector has wrong size: size(out)=3 !=  numCols=2");
    EXPECT_EQ(messageOf<RuntimeError>([&] { m.matMultTransAdd(la::vectorView(std::as_const(three)), la::vectorView(two), 1.0); }),
              "Input vector has wrong size: size(in)=3 != numRows=2");
}

TEST(CsrMatrix, AddMergesPatterns) {
    Csr a, b, c;
    const Ids caps{3};
    a.allocate(caps, 6);
    b.allocate(caps, 6);
    insert(a, 0, {1, 5}, {10, 20});
    insert(b, 0, {2}, {7});
    // Each row is merged by column: 2*10=20, 3*7=21, 2*20=40. The 3 + 3 slots come out as 5, as if
    // one free slot of a had paired with one of b.
    Csr::add(2.0, a, 3.0, b, c);
    EXPECT_EQ(c.rowOffsets, (Ids{0, 5}));
    EXPECT_EQ(c.colIds, (Ids{1, 2, 5, freeSlot, freeSlot}));
    EXPECT_EQ(c.values, (std::vector<double>{20, 21, 40, 0, 0}));

    Csr other, out;
    const Ids two{1, 1};
    other.allocate(two, 6);
    EXPECT_EQ(messageOf<RuntimeError>([&] { Csr::add(1, a, 1, other, out); }), "Number of rows are not equal");
    Csr narrow;
    narrow.allocate(caps, 5);
    EXPECT_EQ(messageOf<RuntimeError>([&] { Csr::add(1, a, 1, narrow, out); }), "Number of columns are not equal");
}

TEST(CsrMatrix, RemoveIfCompactsAndClearResets) {
    Csr m;
    const Ids caps{2, 3};
    m.allocate(caps, 3);
    insert(m, 0, {0, 1}, {1e-12, 5});
    insert(m, 1, {2}, {6});
    // Free slots are dropped and counted in the return value along with the matching entries, so
    // the result can exceed the number of entries the predicate was meant for.
    const std::size_t removed = m.removeIf([](std::size_t, std::size_t, double v) { return std::abs(v) < 1e-10; });
    EXPECT_EQ(removed, 3u); // one small entry and two free slots of row 1
    EXPECT_EQ(m.rowOffsets, (Ids{0, 1, 2}));
    EXPECT_EQ(m.colIds, (Ids{1, 2}));
    EXPECT_EQ(m.maxRowLength, 1u);
    EXPECT_EQ(m.numCols, 3u);

    std::vector<std::pair<std::size_t, std::size_t>> seen;
    // Recording the calls shows the order, row by row. Removing everything empties the rows but
    // keeps them, hence three zero offsets for two rows.
    m.removeIf([&](std::size_t r, std::size_t c, double) {
        seen.emplace_back(r, c);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(m.numRows(), 2u);
    EXPECT_EQ(m.rowOffsets, (Ids{0, 0, 0}));
    EXPECT_EQ(m.maxRowLength, 0u);

    // Unlike removeIf, clear also gives up the rows and the column count; the matrix can then be
    // allocated again with another shape.
    m.clear();
    EXPECT_EQ(m.numCols, 0u);
    EXPECT_EQ(m.numRows(), 0u);
    const Ids again{2};
    m.allocate(again, 3);
    EXPECT_EQ(m.colIds, Ids(2, freeSlot));
}

TEST(CsrMatrix, EntryIteratorSkipsEmptyRows) {
    Csr m;
    const Ids caps{1, 0, 0, 2};
    m.allocate(caps, 2);
    std::vector<std::size_t> rows;
    // The iterator stops at free slots too: nothing was inserted, yet row 3 appears once for each
    // of its two slots.
    for (auto it = m.beginEntries(); !(it == m.endEntries()); ++it) rows.push_back(it->row);
    EXPECT_EQ(rows, (Ids{0, 3, 3}));
    // Dereferencing the end position gives an empty optional, not an invalid access.
    EXPECT_FALSE((*m.endEntries()).has_value());
}
