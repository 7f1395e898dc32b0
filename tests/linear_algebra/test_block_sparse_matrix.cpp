/*
 * Checks a sparse matrix stored as dense blocks over lists of row and column IDs, along with the
 * pattern that lays those blocks out. The usual path is to add keyed blocks to a BlockPattern, let
 * allocate turn it into zeroed blocks over one value array, accumulate values with addBlock, and
 * then compare products or the diagonal with a plain dense reference. addBlock is given IDs and no
 * key, so several tests pin down which block receives a contribution and which error appears when
 * none fits. Inputs are mostly small integers, so sums are exact and can be compared with plain
 * equality, even across worker counts.
 */
#include "linear_algebra/block_sparse_matrix.hpp"
#include "tests/linear_algebra/test_support.hpp"
#include "tests/support/execution_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace la = kalvo::linalg;
namespace sp = kalvo::sparse;
using kalvo::test::messageOf;
using kalvo::test::RuntimeError;
using Ids = std::vector<std::size_t>;
using Vec = sp::ParVec<double>;
using CbrMatrix = sp::cbr::ParMatrix<double>;

namespace {

// Wraps the vector without copying, so it must outlive the view. Values are read column by column:
// entry (i, j) sits at i + j * rows, as the fills further down write it.
la::MatrixView<const double> viewOf(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    return {v.data(), rows * cols, rows, cols};
}

// Stored value of (row ID, column ID) summed over all blocks.
double entry(const CbrMatrix& A, std::size_t row, std::size_t col) {
    // Two blocks may hold the same (row, column) pair, and the matrix value is then their sum. A
    // pair held by no block gives 0.
    double sum = 0;
    for (const auto& b : A.blocks)
        for (std::size_t i = 0; i < b.rowIds.size(); ++i)
            for (std::size_t j = 0; j < b.colIds.size(); ++j)
                if (b.rowIds[i] == row && b.colIds[j] == col) sum += b.matrix(i, j);
    return sum;
}

} // namespace

// A near field of 600 blocks of 24 x 24 (345,600 values, zeroed on the pool
// with 16 workers): a second allocation over the written storage of the first
// starts from zero again, with 1 and with 16 workers.
TEST(BlockSparseMatrix, LargeAllocationStartsFromZero) {
    sp::cbr::BlockPattern pattern;
    const std::size_t blocks = 600, size = 24;
    for (std::size_t k = 0; k < blocks; ++k) {
        Ids rows(size), cols(size);
        for (std::size_t i = 0; i < size; ++i) {
            // IDs within one block must be distinct, because the pattern merges duplicates and the
            // value count asserted below would shrink. Rows are 24 consecutive numbers modulo 2000
            // (block 83 has 1992 to 1999, then 0 to 15), and columns span only 23 * 13 = 299, so
            // neither list repeats.
            rows[i] = (k * size + i) % 2000;
            cols[i] = (k * 7 + i * 13) % 2000;
        }
        pattern.add(k, rows, cols);
    }
    for (const std::size_t threads : {1u, 16u}) {
        const kalvo::test::ScopedWorkerCount workers(threads);
        CbrMatrix A(kalvo::worldCommunicator, 2000, 2000);
        A.allocate(pattern);
        ASSERT_EQ(A.values.values.size(), blocks * size * size);
        // Fresh memory may happen to hold zeros, so the storage is made nonzero first. Any value
        // the second allocate failed to reset would still be 1.5 and lower the count of zeros.
        std::fill(A.values.values.begin(), A.values.values.end(), 1.5);
        A.allocate(pattern);
        EXPECT_EQ(std::count(A.values.values.begin(), A.values.values.end(), 0.0),
                  static_cast<std::ptrdiff_t>(blocks * size * size))
            << threads << " workers";
    }
}

TEST(BlockPattern, MergesByKeyAndKeepsKeyOrder) {
    sp::cbr::BlockPattern pattern;
    // Keys arrive as 9, 7, 2 but are read back as 2, 7, 9, so a position in the pattern follows
    // the key and not the order of insertion. ID lists are sorted and freed of duplicates too: {3,
    // 1, 3} becomes {1, 3}.
    pattern.add(9, Ids{4}, Ids{4});
    pattern.add(7, Ids{3, 1, 3}, Ids{5});
    pattern.add(2, Ids{0}, Ids{1, 0});
    // Key 7 already exists, so no fourth entry appears. Its rows stay {1, 3}, without the 9 passed
    // here, while its columns end up as {2, 5}.
    pattern.insert(7, Ids{9}, Ids{2, 5});
    ASSERT_EQ(pattern.size(), 3u);
    EXPECT_EQ(pattern[0].key, 2u);
    EXPECT_EQ(pattern[0].cols, (Ids{0, 1}));
    EXPECT_EQ(pattern[1].key, 7u);
    EXPECT_EQ(pattern[1].rows, (Ids{1, 3}));
    EXPECT_EQ(pattern[1].cols, (Ids{2, 5}));
    EXPECT_EQ(pattern[2].key, 9u);

    CbrMatrix A(kalvo::worldCommunicator, 10, 10);
    A.allocate(pattern);
    ASSERT_EQ(A.blocks.size(), 3u);
    // Matrix blocks keep the pattern's order, so index 1 is key 7 in both.
    EXPECT_EQ(Ids(A.blocks[1].rowIds.begin(), A.blocks[1].rowIds.end()), (Ids{1, 3}));
    EXPECT_EQ(A.blocks[1].matrix.rows, 2u);
    EXPECT_EQ(A.blocks[1].matrix.cols, 2u);
    // The value array has exactly one slot per block entry, with no padding: 2 for key 2, 4 for
    // key 7 and 1 for key 9, so 7 zeros.
    EXPECT_EQ(std::vector<double>(A.values.values.begin(), A.values.values.end()),
              std::vector<double>(1 * 2 + 2 * 2 + 1 * 1, 0.0));
    EXPECT_TRUE(A.nonLocalRows.empty());
    EXPECT_TRUE(A.nonLocalCols.empty());
}

TEST(BlockSparseMatrix, AddBlockLocatesRowsAndColumnsById) {
    sp::cbr::BlockPattern pattern;
    pattern.add(7, Ids{1, 3}, Ids{2, 5});
    CbrMatrix A(kalvo::worldCommunicator, 10, 10);
    A.allocate(pattern);
    const std::vector<double> block{10, 20}; // rows {3, 1}, column {5}
    // The caller's row order differs from the stored {1, 3}. The first value, 10, has to land in
    // row 3 because that ID comes first in the call, not in the block's first row.
    A.addBlock(Ids{3, 1}, Ids{5}, viewOf(block, 2, 1));
    EXPECT_EQ(entry(A, 3, 5), 10.0);
    EXPECT_EQ(entry(A, 1, 5), 20.0);
    A.addBlock(Ids{3, 1}, Ids{5}, viewOf(block, 2, 1)); // twice doubles
    EXPECT_EQ(entry(A, 3, 5), 20.0);
    // Repeated IDs match once but add once per occurrence.
    const std::vector<double> twice{1, 2};
    A.addBlock(Ids{1, 1}, Ids{2}, viewOf(twice, 2, 1));
    EXPECT_EQ(entry(A, 1, 2), 3.0);

    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addBlock(Ids{}, Ids{5}, viewOf(block, 0, 1)); }),
              "Failed to find rows that match");
    // Row 1 is in the block but row 4 is not. A block qualifies only if it holds every requested
    // row; a partial match counts as none.
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addBlock(Ids{1, 4}, Ids{5}, viewOf(block, 2, 1)); }),
              "Failed to find rows that match");
    A.addBlock(Ids{1}, Ids{}, viewOf(block, 1, 0)); // one candidate, no columns: nothing to add
    // Column 4 is not in the block: the entries of row 1 before it stay.
    const std::vector<double> row{100, 200};
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addBlock(Ids{1}, Ids{2, 4}, viewOf(row, 1, 2)); }),
              "Failed to find col ID");
    // The 3 left by the repeated-row call plus the 100 written before column 4 failed. With a
    // single candidate block, columns are looked up while adding and nothing is rolled back, so a
    // caller that catches this error keeps a partly added row.
    EXPECT_EQ(entry(A, 1, 2), 103.0);
}

// All three blocks contain rows 1 and 3, so rows alone cannot select one. The requested rows need
// only be a subset: block 1 also holds row 4 and still qualifies.
TEST(BlockSparseMatrix, ColumnsDecideBetweenBlocksSharingRows) {
    sp::cbr::BlockPattern pattern;
    pattern.add(1, Ids{1, 3}, Ids{0, 1});
    pattern.add(2, Ids{1, 3, 4}, Ids{2, 3});
    pattern.add(3, Ids{1, 3}, Ids{2, 3, 4});
    CbrMatrix A(kalvo::worldCommunicator, 5, 5);
    A.allocate(pattern);
    const std::vector<double> v{1, 2};
    A.addBlock(Ids{1, 3}, Ids{3}, viewOf(v, 2, 1)); // blocks 1 and 2 qualify; block 1 comes first
    EXPECT_EQ(A.blocks[1].matrix(0, 1), 1.0);
    // The contribution goes to one block only. Adding it to both candidates would count it twice
    // in products, which sum over blocks.
    EXPECT_EQ(A.blocks[2].matrix(0, 1), 0.0);
    A.addBlock(Ids{3, 1}, Ids{4}, viewOf(v, 2, 1)); // only block 2 holds column 4
    EXPECT_EQ(A.blocks[2].matrix(1, 2), 1.0);
    EXPECT_EQ(A.blocks[2].matrix(0, 2), 2.0);
    // Column 0 is only in block 0 and column 2 only in blocks 1 and 2. A contribution is never
    // split between blocks, so this fails, and with a different message from the single-candidate
    // case.
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addBlock(Ids{1, 3}, Ids{0, 2}, viewOf(v, 1, 2)); }),
              "Failed to find block");
    // With several candidates, an empty column list selects none of them and is an error, whereas
    // with one candidate it was accepted as nothing to add.
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.addBlock(Ids{1, 3}, Ids{}, viewOf(v, 2, 0)); }), "Failed to find block");
}

// Overlapping row groups, a diagonal split over two blocks and a zero-width block.
class FilledBlockSparse : public ::testing::Test {
protected:
    static constexpr std::size_t rows = 6, cols = 5;

    // Keys are added in ascending order, so pattern[0] to pattern[2] are keys 10, 20 and 30. The
    // zero-width block 40 comes last and the fill loop stops before it.
    void SetUp() override {
        pattern.add(10, Ids{0, 1, 2}, Ids{0, 1, 4});
        pattern.add(20, Ids{2, 3}, Ids{1, 2, 3});
        pattern.add(30, Ids{4, 5, 1}, Ids{3, 4});
        pattern.add(40, Ids{3}, Ids{});
        A.allocate(pattern);
        // Integer entries: every sum below is exact.
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& e = pattern[k];
            std::vector<double> block(e.rows.size() * e.cols.size());
            for (std::size_t j = 0; j < e.cols.size(); ++j)
                for (std::size_t i = 0; i < e.rows.size(); ++i) {
                    // Including k makes overlapping blocks contribute different values to the same
                    // entry. Entry (2, 1) gets 1 + 14 + 3 + 0 = 18 from key 10 and 19 from key 20,
                    // so dense holds 37 there.
                    block[i + j * e.rows.size()] = static_cast<double>(1 + e.rows[i] * 7 + e.cols[j] * 3 + k);
                    dense[e.rows[i]][e.cols[j]] += block[i + j * e.rows.size()];
                }
            A.addBlock(e.rows, e.cols, viewOf(block, e.rows.size(), e.cols.size()));
        }
    }

    sp::cbr::BlockPattern pattern;
    CbrMatrix A{kalvo::worldCommunicator, rows, cols};
    // Must start at zero because SetUp accumulates into it.
    double dense[rows][cols] = {};
};

TEST_F(FilledBlockSparse, ProductsMatchDenseReference) {
    std::vector<double> xs{1, -2, 3, 0.5, -1}, ys(rows, 1.0);
    // The vectors work directly on the storage of xs and ys, which is why the product can be
    // checked in ys afterwards.
    Vec x(kalvo::worldCommunicator, la::vectorView(xs)), y(kalvo::worldCommunicator, la::vectorView(ys));
    // Computes y += 2 * A * x. Starting ys at 1 reveals a product that overwrites y instead of
    // adding to it.
    A.multAdd(x, y, 2.0);
    for (std::size_t i = 0; i < rows; ++i) {
        double ref = 1.0;
        for (std::size_t j = 0; j < cols; ++j) ref += 2.0 * dense[i][j] * xs[j];
        EXPECT_DOUBLE_EQ(ys[i], ref) << i;
    }
    std::vector<double> us{1, 0, -1, 2, 1, -3}, zs(cols, 0.0);
    Vec u(kalvo::worldCommunicator, la::vectorView(us)), z(kalvo::worldCommunicator, la::vectorView(zs));
    A.multTransAdd(u, z, 1.0);
    for (std::size_t j = 0; j < cols; ++j) {
        double ref = 0.0;
        for (std::size_t i = 0; i < rows; ++i) ref += dense[i][j] * us[i];
        EXPECT_EQ(zs[j], ref) << j;
    }
    std::vector<double> hs(cols, 0.0);
    Vec hv(kalvo::worldCommunicator, la::vectorView(hs));
    // For real values conjugation changes nothing, so the Hermitian product must equal the
    // transposed one exactly.
    A.multHermAdd(u, hv, 1.0);
    EXPECT_EQ(hs, zs);
    // alpha 0 adds zeros.
    const std::vector<double> before = ys;
    A.multAdd(x, y, 0.0);
    EXPECT_EQ(ys, before);
}

TEST_F(FilledBlockSparse, DiagonalSumsOverBlocks) {
    std::vector<double> d(rows, -1.0);
    // The output is overwritten, not added to: the initial -1 must vanish everywhere, including
    // row 5, which has no diagonal entry.
    A.getDiagonal(la::vectorView(d));
    for (std::size_t i = 0; i < rows; ++i) EXPECT_EQ(d[i], i < cols ? dense[i][i] : 0.0) << i;
    EXPECT_EQ(d[5], 0.0); // row 5 is nowhere a column
    std::vector<double> shortD(rows - 1, 7.0);
    EXPECT_EQ(messageOf<RuntimeError>([&] { A.getDiagonal(la::vectorView(shortD)); }), "Sizes don't match");
    // The length must equal the row count, and it is checked before anything is written, so the 7s
    // survive the failed call.
    EXPECT_EQ(shortD, std::vector<double>(rows - 1, 7.0));
}

TEST_F(FilledBlockSparse, ConcurrentFillEqualsSerialFill) {
    // Needs 16 threads: each adds every block once, split into single rows, so many
    // threads hit the same entries at once.
    constexpr int threads = 16;
    CbrMatrix B(kalvo::worldCommunicator, rows, cols);
    // Allocation finishes before any thread starts; only addBlock runs concurrently. Using the
    // same pattern gives B the same value layout as A, which the element-by-element comparison at
    // the end relies on.
    B.allocate(pattern);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&B, this] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto& e = pattern[k];
                    for (std::size_t i = 0; i < e.rows.size(); ++i) {
                        std::vector<double> row(e.cols.size());
                        for (std::size_t j = 0; j < e.cols.size(); ++j)
                            row[j] = static_cast<double>(1 + e.rows[i] * 7 + e.cols[j] * 3 + k);
                        const Ids r{e.rows[i]};
                        // A single row may sit in two blocks, so the columns pick the target. Row
                        // 1 with columns {0, 1, 4} fits only key 10, and with {3, 4} only key 30.
                        B.addBlock(r, e.cols, viewOf(row, 1, e.cols.size()));
                    }
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    ASSERT_EQ(B.values.values.size(), A.values.values.size());
    for (std::size_t k = 0; k < A.values.values.size(); ++k) {
        // 16 threads times 50 rounds add each value 800 times, so entry (0, 0), which is 1 in A,
        // must be 800 here. A lost update leaves less, and integer sums do not depend on the order
        // of the threads.
        EXPECT_EQ(B.values.values[k], threads * 50 * A.values.values[k]) << k;
    }
}

// Row groups of 100 rows, each held by two blocks that share all or some of
// its rows; distinct groups share no row, so the products by rows add each
// group's blocks on their own, while every column is shared between groups.
// 384,000 entries: with 16 workers the products run on the pool. Integer
// entries and inputs make both products exact, so they equal a plain product
// of the summed dense matrix; fractional inputs give the same bits for 1 and
// 16 workers. Needs 16 workers.
TEST(BlockSparseMatrix, ProductsOfDisjointRowGroupsMatchAPlainProduct) {
    constexpr std::size_t groups = 12, groupRows = 100, blockCols = 200, rows = groups * groupRows, cols = 1000;
    sp::cbr::BlockPattern pattern;
    const auto range = [](std::size_t first, std::size_t count) {
        Ids ids(count);
        for (std::size_t i = 0; i < count; ++i) ids[i] = first + i;
        return ids;
    };
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * groupRows;
        // Even groups: both blocks hold all rows; odd groups: they share 20.
        const Ids a = g % 2 == 0 ? range(first, groupRows) : range(first, 60);
        const Ids b = g % 2 == 0 ? range(first, groupRows) : range(first + 40, 60);
        // Taking the start modulo 800 keeps all 200 columns below 1000. For group 8 the second
        // block would start at 824 and wraps to 24.
        pattern.add(2 * g, a, range((g * 37) % (cols - blockCols), blockCols));
        pattern.add(2 * g + 1, b, range((g * 53 + 400) % (cols - blockCols), blockCols));
    }
    std::vector<std::vector<double>> dense(rows, std::vector<double>(cols, 0.0));
    std::vector<double> xs(cols), us(rows), fractions(cols);
    for (std::size_t j = 0; j < cols; ++j) {
        xs[j] = static_cast<double>(j % 7) - 3.0;
        fractions[j] = 1.0 / static_cast<double>(3 + j % 11);
    }
    for (std::size_t i = 0; i < rows; ++i) us[i] = static_cast<double>(i % 5) - 2.0;

    std::vector<double> fractionalProduct;
    for (const std::size_t threads : {1u, 16u}) {
        const kalvo::test::ScopedWorkerCount workers(threads);
        CbrMatrix A(kalvo::worldCommunicator, rows, cols);
        A.allocate(pattern);
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            const auto& e = pattern[k];
            std::vector<double> block(e.rows.size() * e.cols.size());
            for (std::size_t j = 0; j < e.cols.size(); ++j)
                for (std::size_t i = 0; i < e.rows.size(); ++i) {
                    const double v = static_cast<double>((e.rows[i] * 7 + e.cols[j] * 3 + k) % 11) - 5.0;
                    block[i + j * e.rows.size()] = v;
                    // The reference is built once, in the first pass; adding in the second pass
                    // too would double it.
                    if (threads == 1) dense[e.rows[i]][e.cols[j]] += v;
                }
            // Both blocks of an even group hold the same rows, so only columns tell them apart.
            // Their ranges are equally wide but start at different columns, so neither contains
            // the other and each call finds its own block.
            A.addBlock(e.rows, e.cols, viewOf(block, e.rows.size(), e.cols.size()));
        }

        std::vector<double> ys(rows, 1.0), zs(cols, -1.0);
        Vec x(kalvo::worldCommunicator, la::vectorView(xs)), y(kalvo::worldCommunicator, la::vectorView(ys));
        A.multAdd(x, y, 2.0);
        Vec u(kalvo::worldCommunicator, la::vectorView(us)), z(kalvo::worldCommunicator, la::vectorView(zs));
        A.multTransAdd(u, z, 1.0);
        for (std::size_t i = 0; i < rows; ++i) {
            double ref = 1.0;
            for (std::size_t j = 0; j < cols; ++j) ref += 2.0 * dense[i][j] * xs[j];
            // Exact equality is justified: entries of dense are at most 10 in size and inputs at
            // most 3, so every partial sum is a small integer that a double holds exactly.
            ASSERT_EQ(ys[i], ref) << "row " << i << ", " << threads << " workers";
        }
        for (std::size_t j = 0; j < cols; ++j) {
            double ref = -1.0;
            for (std::size_t i = 0; i < rows; ++i) ref += dense[i][j] * us[i];
            ASSERT_EQ(zs[j], ref) << "column " << j << ", " << threads << " workers";
        }

        std::vector<double> fs(rows, 0.0);
        Vec f(kalvo::worldCommunicator, la::vectorView(fractions)), out(kalvo::worldCommunicator, la::vectorView(fs));
        A.multAdd(f, out, 1.0);
        if (threads == 1) {
            for (std::size_t i = 0; i < rows; ++i) {
                // Collects the sum of absolute terms, because rounding error grows with that and
                // not with the result, which may cancel to near zero. A row has at most 400 stored
                // entries, and 400 roundings of about 1.1e-16 stay below the 1e-13 allowed.
                double ref = 0.0, size = 0.0;
                for (std::size_t j = 0; j < cols; ++j) {
                    ref += dense[i][j] * fractions[j];
                    size += std::abs(dense[i][j] * fractions[j]);
                }
                // Rounding of at most a few hundred additions of terms below size.
                ASSERT_NEAR(fs[i], ref, 1e-13 * size) << "row " << i;
            }
            // Kept as the baseline for the next pass, so the pass with 1 worker has to come first.
            fractionalProduct = fs;
        } else {
            // No tolerance here: fractional sums depend on the order of additions, so a row's
            // contributions must be added in the same order whatever the number of workers.
            EXPECT_EQ(fs, fractionalProduct);
        }
    }
}

// A matrix without blocks acts as zero: products leave y as it was, while getDiagonal still writes
// zeros over the 9s. The matrix is square, so the same x and y fit both products.
TEST(BlockSparseMatrix, EmptyPattern) {
    CbrMatrix A(kalvo::worldCommunicator, 3, 3);
    A.allocate(sp::cbr::BlockPattern{});
    std::vector<double> xs{1, 2, 3}, ys{4, 5, 6}, d(3, 9.0);
    Vec x(kalvo::worldCommunicator, la::vectorView(xs)), y(kalvo::worldCommunicator, la::vectorView(ys));
    A.multAdd(x, y, 1.0);
    A.multTransAdd(x, y, 1.0);
    EXPECT_EQ(ys, (std::vector<double>{4, 5, 6}));
    A.getDiagonal(la::vectorView(d));
    EXPECT_EQ(d, std::vector<double>(3, 0.0));
}

TEST(BlockSparseMatrix, IdsBeyondTheOwnedRangeAreRefused) {
    sp::cbr::BlockPattern pattern;
    // The pattern knows no matrix size and accepts row 3; the range is checked only in allocate.
    // The upper bound in the message is exclusive, so a matrix of 3 rows takes IDs 0 to 2.
    pattern.add(0, Ids{0, 3}, Ids{0});
    CbrMatrix A(kalvo::worldCommunicator, 3, 3);
    using LogicError = kalvo::utility::Exception<std::logic_error>;
    EXPECT_EQ(messageOf<LogicError>([&] { A.allocate(pattern); }), "Partition: index 3 outside partition: [0, 3]");
}
