/*
 * Checks the distributed compressed-row matrix in a run where one member owns all rows and
 * columns, so the lists of non-local ids stay empty. A matrix is allocated, filled with addValues
 * or setValues and usually assembled before its products run; assembleFromTriplets covers these
 * steps in one call. The products work on ParVec objects whose scattered flag links successive
 * calls: an input must not be flagged, and some products leave their output flagged. Error
 * messages are compared word for word.
 */
#include "linear_algebra/csr_par_matrix.hpp"
#include "tests/linear_algebra/test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace la = kalvo::linalg;
namespace sp = kalvo::sparse;
using kalvo::test::messageOf;
using kalvo::test::RuntimeError;
using Ids = std::vector<std::size_t>;
using Vec = sp::ParVec<double>;

namespace {

// 3 x 3 matrix holding [[1, 2], [3, 4]] at rows and columns {0, 1}.
class SmallCsr : public ::testing::Test {
protected:
    // The block is stored column by column, so {1, 3, 2, 4} means rows (1, 2) and (3, 4). Row 2
    // gets two slots as well but stays empty, which leaves room for a later insertion.
    void SetUp() override {
        const Ids none, caps0{2, 2, 2}, caps1{0, 0, 0};
        A.allocate(none, none, caps0, caps1, none, none);
        const Ids rc{0, 1};
        const std::vector<double> block{1, 3, 2, 4};
        A.addValues(rc, rc, {block.data(), 4, 2, 2});
    }

    sp::csr::ParMatrix<double> A{kalvo::worldCommunicator, 3, 3};
    std::vector<double> xs{1, 1, 1};
    std::vector<double> ys{10, 20, 30};
    // The view points into xs, so the plain vectors must be declared before the ParVec members,
    // which are initialised in declaration order. Products write through y into ys, and that is
    // where the tests read results.
    Vec x{kalvo::worldCommunicator, la::vectorView(xs)};
    Vec y{kalvo::worldCommunicator, la::vectorView(ys)};
};

} // namespace

TEST(CsrParMatrix, DifferentCommunicatorsRefused) {
    // The two partitions differ only in their first argument, 0 against 1, so the size cannot be
    // the cause of the refusal.
    EXPECT_EQ(messageOf<RuntimeError>([] { sp::csr::ParMatrix<double>(sp::Partition(0, 2), sp::Partition(1, 2)); }),
              "Using different communicators not supported");
}

TEST(CsrParMatrix, OneMemberRefusesNonLocalLists) {
    sp::csr::ParMatrix<double> A(kalvo::worldCommunicator, 3, 3);
    const Ids none, caps{1, 1, 1}, zeros{0, 0, 0}, owned{1}, beyond{3}, one{1};
    // Row 1 lies inside the range owned by the single member and so may not be listed as
    // non-local.
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.allocate(owned, none, caps, zeros, one, one); }),
              "Expected only non-local IDs here");
    using LogicError = kalvo::utility::Exception<std::logic_error>;
    // Index 3 is one past the last column: the upper bound printed in the message does not belong
    // to the range. This failure is a logic_error, unlike the one above.
    EXPECT_EQ(messageOf<LogicError>([&] { A.allocate(none, beyond, caps, zeros, none, none); }),
              "Partition: index 3 outside partition: [0, 3]");
}

TEST_F(SmallCsr, MultAddAfterAssemblyAddsRowSums) {
    A.assemble();
    EXPECT_TRUE(A.assembled);
    A.multAdd(x, y, 1.0);
    // Row sums 1+2=3 and 3+4=7 are added to 10 and 20, while the empty row 2 keeps its 30.
    EXPECT_EQ(ys, (std::vector<double>{13, 27, 30}));
    EXPECT_FALSE(x.scattered);
    EXPECT_FALSE(y.scattered); // assembled: the output's flag is not touched
}

TEST_F(SmallCsr, InsertionOutsideTheRangesFails) {
    const Ids bad{3}, good{0};
    const double v = 1;
    // An id outside the owned range is looked up among the non-local rows. That list is empty
    // here, so even a row beyond the matrix is reported as non-local.
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addValues(bad, good, {&v, 1, 1, 1}); }),
              "Failed to find non-local row: 3");
    const Ids col5{5};
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.setValues(good, col5, {&v, 1, 1, 1}); }),
              "Failed to find non-local col: 5");
}

TEST_F(SmallCsr, ScatteredFlagProtocolOfProducts) {
    A.assemble();
    // The flag is set by hand to imitate a vector still in the scattered state. The product must
    // refuse it before it writes to ys.
    x.scattered = true;
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.multAdd(x, y, 1.0); }), "ParVec is already scattered");
    EXPECT_EQ(ys, (std::vector<double>{10, 20, 30}));
    x.scattered = false;

    // x^T A with x = (1, 1, 1): column sums (4, 6, 0).
    A.multTransAdd(x, y, 1.0);
    EXPECT_EQ(ys, (std::vector<double>{14, 26, 30}));
    // A transposed product flags its output even after assembly, in contrast to multAdd. Such a
    // vector cannot serve as an input until the flag is cleared.
    EXPECT_TRUE(y.scattered);
    EXPECT_FALSE(x.scattered);
    sp::gather(A.rowPlan, y); // leaves the flag set
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.multAdd(y, x, 1.0); }), "ParVec is already scattered");
    // Neither gather nor the refused product clears the flag, so the caller has to do it before y
    // is used again.
    y.scattered = false;
    // The entries are real, so the Hermitian product equals the transposed one, and the factor -1
    // takes the column sums off again: 14-4=10 and 26-6=20.
    A.multHermAdd(x, y, -1.0);
    EXPECT_EQ(ys, (std::vector<double>{10, 20, 30}));
}

TEST_F(SmallCsr, MultAddBeforeAssemblyLeavesOutputScattered) {
    A.multAdd(x, y, 2.0);
    EXPECT_EQ(ys, (std::vector<double>{16, 34, 30}));
    // Before assembly multAdd flags its output even when there are no ghost ids, so callers must
    // not take the flag as a sign that ghost values exist.
    EXPECT_TRUE(y.scattered);
    EXPECT_TRUE(y.ghosts.ids.empty());
    EXPECT_FALSE(x.scattered);
}

TEST_F(SmallCsr, Diagonal) {
    std::vector<double> d(3, -1.0), shortOut(2);
    // The diagonal can be read without assembly. The -1 in the last place is overwritten with 0,
    // because row 2 stores nothing.
    A.getDiagonal(la::vectorView(d));
    EXPECT_EQ(d, (std::vector<double>{1, 4, 0}));
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.getDiagonal(la::vectorView(shortOut)); }), "Provided storage too small");
}

TEST_F(SmallCsr, RepeatedAssemblyAndDroppedRowsKeepEntries) {
    A.assemble();
    // These are copies, not references, so that they still show the first state after later calls
    // have worked on the block.
    const std::vector<double> values = A.block0.values;
    const Ids ids = A.block0.colIds;
    A.assemble(true);
    EXPECT_EQ(A.block0.values, values);
    EXPECT_EQ(A.block0.colIds, ids);
    // Dropping the rows also takes back the assembled state, so assemble has to run again. block2
    // loses its rows but keeps its column count, while the owned entries in block0 survive.
    A.dropNonLocalRows_();
    EXPECT_FALSE(A.assembled);
    EXPECT_EQ(A.block2.numRows(), 0u);
    EXPECT_EQ(A.block2.numCols, 3u);
    EXPECT_EQ(A.block3.numCols, 0u);
    A.assemble();
    EXPECT_TRUE(A.assembled);
    EXPECT_EQ(A.block0.values, values);
    EXPECT_EQ(A.block0.colIds, ids);
    // Inserting after assembly is allowed and counts in the next product.
    const Ids r{2}, c{2};
    const double v = 5;
    // This takes a free slot of row 2, so assembling must not have squeezed the unused slots out.
    // The new entry adds 5 * 1 to 30, giving 35.
    A.addValues(r, c, {&v, 1, 1, 1});
    A.multAdd(x, y, 1.0);
    EXPECT_EQ(ys, (std::vector<double>{13, 27, 35}));
}

TEST(CsrParMatrix, ProductsAgreeWithDenseReference) {
    // 4 x 5 matrix with integer entries (exact sums), filled block by block with
    // overlapping adds and one set.
    const double dense[4][5] = {{2, 0, 1, 0, 0}, {0, 3, 0, 0, -1}, {4, 0, 0, 5, 0}, {0, 0, 6, 0, 7}};
    // The products below go through the base class, which takes over the matrix once it is filled;
    // the concrete pointer ends with the inner scope.
    std::unique_ptr<sp::ParMatrixBase<double>> base;
    {
        auto A = std::make_unique<sp::csr::ParMatrix<double>>(kalvo::worldCommunicator, 4, 5);
        // Every row of the dense table has exactly two nonzeros, so the setValues calls fill all
        // slots. The refused insertion below depends on that.
        const Ids none, caps0{2, 2, 2, 2}, caps1{0, 0, 0, 0};
        A->allocate(none, none, caps0, caps1, none, none);
        for (std::size_t i = 0; i < 4; ++i) {
            Ids cols;
            std::vector<double> vals;
            for (std::size_t j = 0; j < 5; ++j) {
                if (dense[i][j] != 0) {
                    cols.push_back(j);
                    vals.push_back(dense[i][j]);
                }
            }
            const Ids row{i};
            A->setValues(row, cols, {vals.data(), vals.size(), 1, vals.size()});
        }
        // A block over rows 3, 2 and columns 4, 2: row 3 is added, then row 2 fails
        // (no slot left for column 4) and the added row stays.
        const Ids rows{3, 2}, cols{4, 2};
        // Column by column, b puts 1 at row 3, column 4 and zeros elsewhere. A zero still needs a
        // slot, so row 2 fails on column 4 although nothing would change there.
        const std::vector<double> b{1, 0, 0, 0}, minus{-1};
        EXPECT_EQ(messageOf<RuntimeError>([&] { A->addValues(rows, cols, {b.data(), 4, 2, 2}); }),
                  "Failed to find column ID: 4");
        // Takes back the 1 that the failed call left behind: the entry went from 7 to 8 and must
        // be 7 again to match the dense table.
        A->addValues(Ids{3}, Ids{4}, {minus.data(), 1, 1, 1});
        A->assemble();
        base = std::move(A);
    }
    std::vector<double> xs{1, -2, 3, -4, 5}, ys(4, 1.0);
    Vec x(kalvo::worldCommunicator, la::vectorView(xs)), y(kalvo::worldCommunicator, la::vectorView(ys));
    base->multAdd(x, y, 3.0);
    for (std::size_t i = 0; i < 4; ++i) {
        double ref = 1.0;
        for (std::size_t j = 0; j < 5; ++j) ref += 3.0 * dense[i][j] * xs[j];
        EXPECT_EQ(ys[i], ref) << i;
    }
    std::vector<double> us{1, 2, -1, 1}, zs(5, 0.0);
    Vec u(kalvo::worldCommunicator, la::vectorView(us)), z(kalvo::worldCommunicator, la::vectorView(zs));
    base->multTransAdd(u, z, 1.0);
    for (std::size_t j = 0; j < 5; ++j) {
        double ref = 0.0;
        for (std::size_t i = 0; i < 4; ++i) ref += dense[i][j] * us[i];
        EXPECT_EQ(zs[j], ref) << j;
    }
    std::vector<double> d(4);
    base->getDiagonal(la::vectorView(d));
    // One value is returned per row, and (2, 2) and (3, 3) are not stored, so they read as 0.
    EXPECT_EQ(d, (std::vector<double>{2, 3, 0, 0}));
}

namespace {

// Builders hand the assembled matrix out by value.
sp::csr::ParMatrix<double> fromTriplets(std::size_t rows, std::size_t cols, const std::vector<sp::csr::Triplet>& e) {
    sp::csr::ParMatrix<double> A(kalvo::worldCommunicator, rows, cols);
    // No allocate comes first: this call derives the row sizes from the sorted list and also
    // leaves the matrix assembled.
    A.assembleFromTriplets(e);
    return A;
}

} // namespace

TEST(CsrParMatrix, TripletAssembly) {
    // The position (1, 0) occurs twice and its values are summed to 2.5, so the product gives
    // 2.5*1 + 3*10 = 32.5. Row 1 therefore needs two slots, not three, as the offsets show.
    const std::vector<sp::csr::Triplet> entries{{0, 1, 1.0}, {1, 0, 2.0}, {1, 0, 0.5}, {1, 1, 3.0}, {2, 0, 4.0}};
    const sp::csr::ParMatrix<double> A = fromTriplets(3, 2, entries);
    EXPECT_TRUE(A.assembled);
    std::vector<double> xs{1, 10}, ys(3, 0.0);
    Vec x(kalvo::worldCommunicator, la::vectorView(xs)), y(kalvo::worldCommunicator, la::vectorView(ys));
    A.multAdd(x, y, 1.0);
    EXPECT_EQ(ys, (std::vector<double>{10, 32.5, 4}));
    EXPECT_EQ(A.block0.rowOffsets, (Ids{0, 1, 3, 4}));

    sp::csr::ParMatrix<double> B(kalvo::worldCommunicator, 2, 2);
    const std::vector<std::tuple<std::size_t, std::size_t, double>> unsorted{{1, 0, 1.0}, {0, 1, 1.0}};
    EXPECT_EQ(messageOf<RuntimeError>([&] { B.assembleFromTriplets(unsorted); }),
              "Entries have to be sorted by row and column");
    // The list is sorted, so it passes the order check, and the failure comes from column 2 in a
    // matrix with two columns.
    const std::vector<std::tuple<std::size_t, std::size_t, double>> outside{{0, 0, 1.0}, {0, 2, 1.0}};
    using LogicError = kalvo::utility::Exception<std::logic_error>;
    EXPECT_EQ(messageOf<LogicError>([&] { B.assembleFromTriplets(outside); }),
              "Partition: index 2 outside partition: [0, 2]");
}
