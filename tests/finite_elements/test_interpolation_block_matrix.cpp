#include "finite_elements/interpolation_block_matrix.hpp"
#include "finite_elements/interpolation_functionals.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <thread>
#include <string>
#include <vector>

namespace {

using kalvo::linalg::DenseMatrix;
using kalvo::linalg::vectorView;
using kalvo::sfun::InterpolationBlockMatrix;

std::vector<double> solveWith(const InterpolationBlockMatrix& m, const std::vector<double>& rhs, std::size_t n,
                              double fill = 0.0) {
    std::vector<double> sol(n, fill);
    m.solve(vectorView(rhs), vectorView(sol));
    return sol;
}

// An H1-shaped system with every block present: 2 vertex, 1 edge and 2 face
// DOFs, the face block tall (3 functionals). The right-hand side is made from
// a known solution, so the forward substitution must return it exactly up to
// rounding; the face rows are consistent, so least squares is exact too.
TEST(InterpolationBlockMatrix, ForwardSubstitutionThroughAllBlockRows) {
    InterpolationBlockMatrix m(0);
    const DenseMatrix vv(2, 2, {2.0, 1.0, 0.0, 3.0});
    const DenseMatrix ee(1, 1, {4.0});
    const DenseMatrix ev(1, 2, {1.0, -1.0});
    const DenseMatrix ff(3, 2, {1.0, 0.0, 1.0, 0.0, 1.0, 1.0});
    const DenseMatrix fe(3, 1, {1.0, 2.0, 3.0});
    const DenseMatrix fv(3, 2, {0.5, 0.0, 1.0, 0.0, 2.0, -1.0});
    // Any insertion order.
    m.insert(0, 1, fe);
    m.insert(2, 2, vv);
    m.insert(0, 0, ff);
    m.insert(1, 2, ev);
    m.insert(0, 2, fv);
    m.insert(1, 1, ee);
    m.finish();
    EXPECT_EQ(m.rowOffsets(), (std::vector<std::uint64_t>{0, 2, 3, 6}));
    EXPECT_EQ(m.colOffsets(), (std::vector<std::uint64_t>{0, 2, 3, 5}));
    // Diagonal blocks go into the pseudo-inverses; off-diagonal blocks stay.
    EXPECT_EQ(m.block(0, 0), nullptr);
    EXPECT_EQ(m.block(2, 2), nullptr);
    ASSERT_NE(m.block(2, 1), nullptr);

    const std::vector<double> x{1.0, -2.0, 0.5, 3.0, -1.0};
    // b = L x, with L assembled from the blocks above.
    std::vector<double> b(6, 0.0);
    b[0] = 2 * x[0];
    b[1] = 1 * x[0] + 3 * x[1];
    b[2] = 4 * x[2] + 1 * x[0] - 1 * x[1];
    for (std::size_t r = 0; r < 3; ++r)
        b[3 + r] = ff(r, 0) * x[3] + ff(r, 1) * x[4] + fe(r, 0) * x[2] + fv(r, 0) * x[0] + fv(r, 1) * x[1];
    const auto sol = solveWith(m, b, 5);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(sol[i], x[i], 1e-14) << i;
}

TEST(InterpolationBlockMatrix, TallBlockGivesTheLeastSquaresSolution) {
    // L2 (one block row): sol = P_0 rhs. For A = [1 0; 0 1; 1 1] and
    // b = (1, 2, 4) the normal equations give (4/3, 7/3).
    InterpolationBlockMatrix m(3);
    EXPECT_EQ(m.numBlockRows(), 1u);
    m.insert(0, 0, DenseMatrix(3, 2, {1.0, 0.0, 1.0, 0.0, 1.0, 1.0}));
    m.finish();
    const auto sol = solveWith(m, {1.0, 2.0, 4.0}, 2);
    EXPECT_NEAR(sol[0], 4.0 / 3.0, 1e-14);
    EXPECT_NEAR(sol[1], 7.0 / 3.0, 1e-14);
}

TEST(InterpolationBlockMatrix, OnlyTheVertexBlockFillsOnlyTheVertexDofs) {
    // H1 of order 1: the edge and face rows have no diagonal block.
    InterpolationBlockMatrix m(0);
    m.insert(2, 2, DenseMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    m.finish();
    EXPECT_EQ(m.rowOffsets(), (std::vector<std::uint64_t>{0, 3, 3, 3}));
    EXPECT_EQ(m.colOffsets(), (std::vector<std::uint64_t>{0, 3, 3, 3}));
    ASSERT_EQ(m.numPseudoInverses(), 3u);
    EXPECT_NE(m.pseudoInverse(0), nullptr);
    EXPECT_EQ(m.pseudoInverse(1), nullptr);
    EXPECT_EQ(m.pseudoInverse(2), nullptr);
    EXPECT_EQ(solveWith(m, {1.0, 3.0, 6.0}, 3), (std::vector<double>{1.0, 3.0, 6.0}));
}

TEST(InterpolationBlockMatrix, RefusalsTable) {
    const auto finished = [] {
        InterpolationBlockMatrix m(1);
        m.insert(1, 1, DenseMatrix(2, 2, {1, 0, 0, 1}));
        m.finish();
        return m;
    };
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    const std::vector<Case> cases{
        {"solve before finish, all blocks present",
         [] {
             InterpolationBlockMatrix m(3);
             m.insert(0, 0, DenseMatrix(1, 1, {1.0}));
             solveWith(m, {1.0}, 1);
         },
         "InterpolationBlockMatrix::solve:finish() has not been called!"},
        {"rhs one short", [&] { solveWith(finished(), {1.0}, 2); }, "InterpolationBlockMatrix::solve:Rhs is insufficient!"},
        {"rhs one long", [&] { solveWith(finished(), {1.0, 2.0, 3.0}, 2); },
         "InterpolationBlockMatrix::solve:Rhs is insufficient!"},
        {"sol one short", [&] { solveWith(finished(), {1.0, 2.0}, 1); },
         "InterpolationBlockMatrix::solve:Sol is insufficient!"},
        {"sol one long", [&] { solveWith(finished(), {1.0, 2.0}, 3); },
         "InterpolationBlockMatrix::solve:Sol is insufficient!"},
        {"codimensions above the diagonal",
         [] { InterpolationBlockMatrix(0).insert(2, 1, DenseMatrix(1, 1)); },
         "kalvo::sfun::InterpolationBlockMatrix::insert:Invalid codimensions (2,1)"},
        {"codimension past the top", [] { InterpolationBlockMatrix(1).insert(0, 2, DenseMatrix(1, 1)); },
         "kalvo::sfun::InterpolationBlockMatrix::insert:Invalid codimensions (0,2)"},
        {"kind without interpolation", [] { InterpolationBlockMatrix m(4); },
         "kalvo::sfun::InterpolationBlockMatrix: no interpolation for basis kind 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(kalvo::test::messageOf<std::runtime_error>(c.action), c.message) << c.name;
}

TEST(InterpolationBlockMatrix, FailedChecksLeaveTheSolutionUntouched) {
    InterpolationBlockMatrix m(3);
    m.insert(0, 0, DenseMatrix(1, 1, {2.0}));
    m.finish();
    std::vector<double> sol{7.0, 7.0};
    const std::vector<double> rhs{1.0};
    EXPECT_THROW(m.solve(vectorView(rhs), vectorView(sol)), std::runtime_error);
    EXPECT_EQ(sol, (std::vector<double>{7.0, 7.0}));
}

TEST(InterpolationBlockMatrix, SecondInsertIntoASlotIsRefusedAndKeepsTheFirst) {
    InterpolationBlockMatrix m(0);
    m.insert(1, 2, DenseMatrix(1, 1, {5.0}));
    kalvo::test::expectThrowWith<std::runtime_error>([&] { m.insert(1, 2, DenseMatrix(1, 1, {9.0})); },
                                                     "kalvo::sfun::InterpolationBlockMatrix::insert:Matrix block already exists!");
    ASSERT_NE(m.block(1, 0), nullptr);
    EXPECT_EQ((*m.block(1, 0))(0, 0), 5.0);
}

TEST(InterpolationBlockMatrix, FinishReportsAFailingBlockOnStandardErrorAndThrows) {
    // Block row 1 of HCurl (the face, codimension 0) with fewer rows than columns.
    InterpolationBlockMatrix m(1);
    m.insert(1, 1, DenseMatrix(1, 1, {1.0}));
    m.insert(0, 0, DenseMatrix(1, 2, {1.0, 1.0}));
    testing::internal::CaptureStderr();
    const std::string message = kalvo::test::messageOf<std::runtime_error>([&] { m.finish(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "kalvo::linalg::ThinQRDecomposition::compute_: !(M >= N)");
    EXPECT_EQ(err, "(EE) InterpolationBlockMatrix::finish: Issue for row = 1, rowCodim = 0\n"
                   "(EE)  kalvo::linalg::ThinQRDecomposition::compute_: !(M >= N)\n");
    // The rows before the failure keep their inverses; the failing block stays.
    EXPECT_EQ(m.numPseudoInverses(), 1u);
    EXPECT_NE(m.block(1, 1), nullptr);
}

TEST(InterpolationBlockMatrix, SolveIsConsistentFromManyThreadsAtOnce) {
    // solve keeps its work local: concurrent calls on one matrix agree.
    InterpolationBlockMatrix m(1);
    m.insert(1, 1, DenseMatrix(2, 2, {2, 0, 1, 4}));
    m.insert(0, 1, DenseMatrix(1, 2, {1, 1}));
    m.insert(0, 0, DenseMatrix(1, 1, {3}));
    m.finish();
    std::vector<std::vector<double>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 200; ++r) results[t] = solveWith(m, {2.0, 4.0, 9.0}, 3);
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), 3u);
        EXPECT_NEAR(r[0], 0.5, 1e-15);
        EXPECT_NEAR(r[1], 1.0, 1e-15);
        EXPECT_NEAR(r[2], (9.0 - 1.5) / 3.0, 1e-15);
    }
}

// ---------------------------------------------------------------------------
// Blocks built from the bases.

using namespace kalvo::sfun;

TEST(InterpolationBlocks, SliceSplitsIntoEqualHalvesOrRefuses) {
    std::vector<double> data{1, 2, 3, 4};
    const auto halves = helper::slice<2>(std::span<double>(data));
    EXPECT_EQ(halves[0].data(), data.data());
    EXPECT_EQ(halves[1].data(), data.data() + 2);
    EXPECT_EQ(halves[1].size(), 2u);
    std::vector<double> odd{1, 2, 3};
    kalvo::test::expectThrowWith<std::runtime_error>([&] { helper::slice<2>(std::span<double>(odd)); },
                                                     "kalvo::sfun::helper::slice::Sizes do not match!");
}

// The H1 edge functions of order 2 are quadratic along their edge with
// tangential derivative of L2 norm^2 4/3 on [0, 1]; the moments carry |t_e|, so
// the long edge 2 of the triangle (|t| = sqrt 2) gets 4 sqrt(2)/3. Different
// edges do not couple. Tolerance: rules of order 4 integrate the degree-2
// integrands exactly; 1e-14 covers rounding.
TEST(InterpolationBlocks, H1TriangleOrderTwoEdgeBlockIsDiagonalWithTheEdgeLengths) {
    InterpolationBlockMatrix m(0);
    insertInterpolationBlocks(H1Basis<TRIA>(2), m);
    const auto* ee = m.block(1, 1);
    ASSERT_NE(ee, nullptr);
    ASSERT_EQ(ee->rows, 3u);
    ASSERT_EQ(ee->cols, 3u);
    const double expected[3] = {4.0 / 3.0, 4.0 / 3.0, 4.0 * std::sqrt(2.0) / 3.0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR((*ee)(i, j), i == j ? expected[i] : 0.0, 1e-14) << i << j;
    // The vertex block is computed and is the identity; no face block at p = 2.
    const auto* vv = m.block(0, 0);
    ASSERT_NE(vv, nullptr);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR((*vv)(i, j), i == j ? 1.0 : 0.0, 1e-15);
    EXPECT_EQ(m.block(2, 2), nullptr);
    EXPECT_NE(m.block(1, 0), nullptr);
}

TEST(InterpolationBlocks, HCurlOrderOneEdgeBlockIsTheIdentityWithoutLengthFactor) {
    // The tangential component of edge function e along its own edge is 1 and
    // vanishes along the others; the HCurl moments carry no |t_e|.
    InterpolationBlockMatrix tri(1);
    insertInterpolationBlocks(HCurlBasis<TRIA>(1), tri);
    InterpolationBlockMatrix quad(1);
    insertInterpolationBlocks(HCurlBasis<QUAD>(1), quad);
    for (const auto* m : {&tri, &quad}) {
        const auto* ee = m->block(0, 0);
        ASSERT_NE(ee, nullptr);
        for (std::size_t i = 0; i < ee->rows; ++i)
            for (std::size_t j = 0; j < ee->cols; ++j) EXPECT_NEAR((*ee)(i, j), i == j ? 1.0 : 0.0, 1e-14);
        EXPECT_EQ(m->block(1, 1), nullptr); // no face block at p = 1
    }
    EXPECT_EQ(tri.block(0, 0)->rows, 3u);
    EXPECT_EQ(quad.block(0, 0)->rows, 4u);
}

TEST(InterpolationBlocks, L2OrderZeroBlockIsTheMassOfTheConstant) {
    // The one function is 1/area: its mass is 1/area, 2 on the triangle, 1 on the square.
    InterpolationBlockMatrix tri(3);
    insertInterpolationBlocks(L2Basis<TRIA>(0), tri);
    InterpolationBlockMatrix quad(3);
    insertInterpolationBlocks(L2Basis<QUAD>(0), quad);
    ASSERT_EQ(tri.block(0, 0)->rows, 1u);
    ASSERT_EQ(tri.block(0, 0)->cols, 1u);
    EXPECT_NEAR((*tri.block(0, 0))(0, 0), 2.0, 1e-14);
    EXPECT_NEAR((*quad.block(0, 0))(0, 0), 1.0, 1e-14);
}

TEST(InterpolationBlocks, BlockShapesFollowTheGroupsOfTheOrder) {
    struct Shape {
        const char* name;
        std::size_t i, j, rows, cols;
    };
    {
        InterpolationBlockMatrix m(0);
        insertInterpolationBlocks(H1Basis<QUAD>(2), m); // one face function already at p = 2
        for (const Shape& s : {Shape{"VV", 0, 0, 4, 4}, Shape{"EE", 1, 1, 4, 4}, Shape{"EV", 1, 0, 4, 4},
                               Shape{"FF", 2, 2, 1, 1}, Shape{"FE", 2, 1, 1, 4}, Shape{"FV", 2, 0, 1, 4}}) {
            const auto* b = m.block(s.i, s.j);
            ASSERT_NE(b, nullptr) << s.name;
            EXPECT_EQ(b->rows, s.rows) << s.name;
            EXPECT_EQ(b->cols, s.cols) << s.name;
        }
    }
    {
        InterpolationBlockMatrix m(1);
        insertInterpolationBlocks(HCurlBasis<TRIA>(2), m); // 2 face functions, 1 gradient row
        for (const Shape& s : {Shape{"EE", 0, 0, 6, 6}, Shape{"FF", 1, 1, 3, 2}, Shape{"FE", 1, 0, 3, 6}}) {
            const auto* b = m.block(s.i, s.j);
            ASSERT_NE(b, nullptr) << s.name;
            EXPECT_EQ(b->rows, s.rows) << s.name;
            EXPECT_EQ(b->cols, s.cols) << s.name;
        }
        m.finish(); // the tall face block has full column rank
        EXPECT_EQ(m.rowOffsets().back(), 9u);
        EXPECT_EQ(m.colOffsets().back(), 8u);
    }
    {
        InterpolationBlockMatrix m(0);
        insertInterpolationBlocks(H1Basis<TRIA>(3), m);
        ASSERT_NE(m.block(2, 2), nullptr);
        EXPECT_EQ(m.block(2, 2)->rows, 1u);
        EXPECT_EQ(m.block(2, 1)->cols, 6u);
    }
}

TEST(InterpolationBlocks, EdgeTablesCarryTheTangentOfTheLongEdge) {
    // Triangle edge 2 runs from (1,1) to (0,0): t = (-1,-1); the H1 functional
    // scales by sqrt 2, the HCurl functional by 1.
    const EdgeMoments<TRIA, H1Basis<TRIA>> h1(H1Basis<TRIA>(2), 4);
    EXPECT_DOUBLE_EQ(h1.tangents[2][0], -1.0);
    EXPECT_DOUBLE_EQ(h1.tangents[2][1], -1.0);
    EXPECT_DOUBLE_EQ(h1.scales[2], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(h1.scales[0], 1.0);
    const EdgeMoments<TRIA, HCurlBasis<TRIA>> hcurl(HCurlBasis<TRIA>(2), 4);
    EXPECT_DOUBLE_EQ(hcurl.scales[2], 1.0);
    // The edge points run along the edges in rule order.
    const std::size_t n = hcurl.numPoints() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = hcurl.points[2 * (2 * n + i)];
        EXPECT_DOUBLE_EQ(hcurl.points[2 * (2 * n + i) + 1], x); // on the diagonal y = x
    }
}

TEST(InterpolationBlocks, RuleOrderZeroIsRefused) {
    EXPECT_EQ(kalvo::test::messageOf<std::runtime_error>(
                  [] { FaceValueMoments<TRIA>(L2Basis<TRIA>(1), 0); }),
              "0-th order not allowed");
    EXPECT_EQ(kalvo::test::messageOf<std::runtime_error>(
                  [] { EdgeMoments<QUAD, H1Basis<QUAD>>(H1Basis<QUAD>(2), 0); }),
              "0-th order not allowed");
}

} // namespace
