/*
 * Checks the Laplace kernel 1/(4 pi r) and its derivatives, with d = x - y and r = |d|. Points and
 * normals become a PointPairGeometry, evaluate fills one block of KernelValues for each requested
 * kind, and the tests read the blocks back by kind. Blocks are component-major over the n pairs
 * present: component c of pair i sits at c * n + i. Expected values come from hand-worked unit
 * cases and from central differences; the remaining tests cover refusals, direct calls on plain
 * buffers and buffer sizes.
 */
#include "bem/kernel_values.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/operator_traits.hpp"
#include "bem/pair_buffers.hpp"
#include "bem/point_pair_geometry.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/geometry_views.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalvo::bem;
using kalvo::grid::ElementGeometryView;
using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;
using Vec = std::array<double, 3>;

namespace {

using PointSet = kalvo::test::PointGeometry;

// Pairs x_i with y_i, carrying both normal rows.
PointPairGeometry pairsOf(const std::vector<Vec>& x, const std::vector<Vec>& nx, const std::vector<Vec>& y,
                          const std::vector<Vec>& ny) {
    const std::size_t n = x.size();
    // Room for n distances, 3n difference entries and 3n entries for each of the two normal rows.
    // Zeros in the last two places make pairs without normals, which the kinds 2, 4, 6 and 7
    // refuse.
    PointPairGeometry g({n, 3 * n, 3 * n, 3 * n});
    const PointSet xs(x, nx), ys(y, ny);
    pointwiseDifferences(g, xs.view, ys.view);
    return g;
}

const Vec e1{1, 0, 0}, e2{0, 1, 0}, minusE1{-1, 0, 0}, origin{0, 0, 0};

// Reference value that shares no code with the kernel under test. The sum, root and division run
// in long double, so the central differences taken from it lose less to cancellation.
long double G(const Vec& x, const Vec& y) {
    long double r2 = 0;
    for (int k = 0; k < 3; ++k) r2 += static_cast<long double>(x[k] - y[k]) * (x[k] - y[k]);
    return 1.0L / (4.0L * std::numbers::pi_v<long double> * std::sqrt(r2));
}

} // namespace

TEST(LaplaceKernel, ConstantsAreTheNearestDoubles) {
    const long double pi = std::numbers::pi_v<long double>;
    for (const auto& [k, exact] : {std::pair{k1, 1.0L / (4.0L * pi)}, std::pair{k3, 3.0L / (4.0L * pi)}}) {
        // A constant is the nearest double when its error is strictly below that of both
        // neighbours, the next double towards 1 and the next towards 0.
        const long double here = std::fabs(static_cast<long double>(k) - exact);
        EXPECT_LT(here, std::fabs(static_cast<long double>(std::nextafter(k, 1.0)) - exact));
        EXPECT_LT(here, std::fabs(static_cast<long double>(std::nextafter(k, 0.0)) - exact));
    }
    EXPECT_EQ(k1, 0.07957747154594767);
    EXPECT_EQ(k3, 0.238732414637843);
}

TEST(LaplaceKernel, KindNamesAndWidths) {
    const std::vector<std::string> names{"Function",   "GradientX", "<GradX,NX>",   "GradientY",
                                         "<GradY,NY>", "HessianX",  "<GradY,NY>,x", "Fun<NX,NY>"};
    // Width is the storage a kind takes per pair, which can exceed its results: kinds 2 and 4 take
    // 3 values but give one, and kind 6 takes 9 but gives 3.
    const std::vector<std::uint64_t> widths{1, 3, 3, 3, 3, 9, 9, 1};
    for (std::int32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(evaluationKindName(k), names[static_cast<std::size_t>(k)]);
        EXPECT_EQ(evaluationKindWidth(k), widths[static_cast<std::size_t>(k)]);
    }
    // 8 is the first number past the known kinds and -1 the last before them, so both ends of the
    // range are tried.
    for (const std::int32_t k : {8, -1, 100}) {
        expectThrowWith<std::runtime_error>([k] { evaluationKindName(k); },
                                            "Cannot identify type of fundamental solution evaluation");
        expectThrowWith<std::runtime_error>([k] { evaluationKindWidth(k); },
                                            "Cannot identify type of fundamental solution evaluation");
    }
    static_assert(OperatorTraits<2, 3, 3>::kernelKind == GradXNX && OperatorTraits<0, 0, 3>::testBasisKind == 0);
}

// One pair x = (1, 0, 0), y = 0 (d = e1, r = 1): the entries of every kind.
TEST(LaplaceKernel, EntriesForUnitDifference) {
    struct Case {
        std::vector<std::int32_t> kinds;
        Vec nx, ny;
        std::int32_t kind;          // block to read
        std::vector<double> values; // its defined entries
    };
    // The Hessian of the function is k3 d_i d_j / r^5 - k1 delta_ij / r^3. For d = e1 and r = 1
    // this is k3 - k1 along d and -k1 across it. It is written as a difference because entries are
    // compared exactly.
    const double h = k3 - k1;
    // The x-gradient is -k1 d / r^3, here (-k1, 0, 0), and the y-gradient its negative. So kind 2
    // with nx = e1 gives -k1, with nx = e2 gives 0, and kind 4 with ny = e1 gives +k1. Kind 6 is
    // minus the Hessian times ny: -h in the first entry for e1, +k1 in the second for e2.
    const std::vector<Case> cases{
        {{0, 2}, e1, e1, 0, {k1}},
        {{0, 2}, e1, e1, 2, {-k1}},
        {{0, 2}, e2, e1, 2, {0.0}},
        {{4}, e2, e1, 4, {k1}},
        {{4}, e2, e2, 4, {0.0}},
        {{7}, e1, e1, 7, {k1}},
        {{7}, e1, e2, 7, {0.0}},
        {{1}, e1, e1, 1, {-k1, 0, 0}},
        {{3}, e1, e1, 3, {k1, 0, 0}},
        {{5}, e1, e1, 5, {0.15915494309189532, 0, 0, 0, -k1, 0, 0, 0, -k1}},
        {{6}, e1, e1, 6, {-h, 0, 0}},
        {{6}, e1, e2, 6, {0, k1, 0}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, e1, e1, 4, {k1}},
        // Normals turned the other way flip the sign of every projected kind.
        {{0, 2}, minusE1, e1, 2, {k1}},
        {{4}, e2, minusE1, 4, {-k1}},
        {{6}, e1, minusE1, 6, {h, 0, 0}},
        {{7}, e1, minusE1, 7, {-k1}},
        {{7}, minusE1, minusE1, 7, {k1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        auto g = pairsOf({e1}, {c.nx}, {origin}, {c.ny});
        KernelValues v(c.kinds, 1);
        LaplaceFundSol<3>{}.evaluate(g, v);
        const double* block = v.block(c.kind);
        // Only the listed entries are compared; a projected kind has further room in its block
        // whose content is not checked. The comparison is exact, though 0.0 and -0.0 count as
        // equal.
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(block[i], c.values[i]) << "entry " << i;
    }
}

// Several pairs at once (component-major layout over n), against long-double
// central differences of G itself.
TEST(LaplaceKernel, DerivativesMatchDifferencesOfTheFunction) {
    const std::vector<Vec> x{{0.3, -0.2, 0.5}, {1.0, 2.0, -1.0}, {-0.4, 0.1, 0.05}};
    const std::vector<Vec> y{{-0.5, 0.4, 0.1}, {0.2, 0.3, 0.4}, {0.4, -0.3, 0.6}};
    auto unit = [](Vec v) {
        const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (auto& c : v) c /= s;
        return v;
    };
    const std::vector<Vec> nx{unit({1, 2, 3}), unit({-1, 0, 1}), unit({0.2, -0.7, 0.1})};
    const std::vector<Vec> ny{unit({0, 1, -1}), unit({3, 1, 1}), unit({-0.5, 0.5, 2})};
    const std::size_t n = x.size();
    auto g = pairsOf(x, nx, y, ny);
    KernelValues v({0, 1, 2, 3, 4, 5, 6, 7}, 5); // capacity above n: blocks are laid out for n
    LaplaceFundSol<3>{}.evaluate(g, v);

    const double step = 1e-4;
    // The point is taken by value, so the caller's point stays where it was and both sides of a
    // difference start from the same place.
    auto shifted = [](Vec p, int k, double s) {
        p[k] += s;
        return p;
    };
    // d/dx_k G and d/dy_k G by central differences (truncation ~ step^2, well below 1e-7 here).
    auto dGdx = [&](const Vec& a, const Vec& b, int k) {
        return static_cast<double>((G(shifted(a, k, step), b) - G(shifted(a, k, -step), b)) / (2 * step));
    };
    auto dGdy = [&](const Vec& a, const Vec& b, int k) {
        return static_cast<double>((G(a, shifted(b, k, step)) - G(a, shifted(b, k, -step))) / (2 * step));
    };
    // Reference for kind 4: the y-gradient by differences, projected on the normal at y.
    // Differencing it once more in x gives the reference for kind 6.
    auto dnyG = [&](const Vec& a, const Vec& b, const Vec& nb) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += dGdy(a, b, k) * nb[k];
        return s;
    };
    const double tol = 1e-7;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        // The function values of these pairs lie between about 0.03 and 0.08, so 1e-16 allows only
        // a few rounding units. The looser tolerances below belong to the differenced references.
        EXPECT_NEAR(v.block(0)[i], static_cast<double>(G(x[i], y[i])), 1e-16);
        double dnx = 0, dny = 0, dot = 0;
        for (int k = 0; k < 3; ++k) {
            // The stride is the pair count n = 3, not the capacity 5: component 2 of pair 1 is
            // read at 2 * 3 + 1 = 7.
            EXPECT_NEAR(v.block(1)[k * n + i], dGdx(x[i], y[i], k), tol);
            EXPECT_NEAR(v.block(3)[k * n + i], dGdy(x[i], y[i], k), tol);
            dnx += dGdx(x[i], y[i], k) * nx[i][k];
            dny += dGdy(x[i], y[i], k) * ny[i][k];
            dot += nx[i][k] * ny[i][k];
            // Hessian column k: x-derivative of the analytic x-gradient.
            for (int j = 0; j < 3; ++j) {
                LaplaceFundSol<3> kernel;
                auto gp = pairsOf({shifted(x[i], k, step)}, {nx[i]}, {y[i]}, {ny[i]});
                auto gm = pairsOf({shifted(x[i], k, -step)}, {nx[i]}, {y[i]}, {ny[i]});
                KernelValues vp({1}, 1), vm({1}, 1);
                kernel.evaluate(gp, vp);
                kernel.evaluate(gm, vm);
                // Entry (j, k) of pair i sits at (3j + k) * n + i, for example 19 for j = 2, k =
                // 0, i = 1. The shifted stores hold one pair each, so there component j is simply
                // at index j. The Hessian is symmetric, so this check does not tell j and k apart.
                EXPECT_NEAR(v.block(5)[(3 * j + k) * n + i], (vp.block(1)[j] - vm.block(1)[j]) / (2 * step), 1e-6);
            }
            // Kind 6: x-derivative of the double-layer kernel.
            const double d6 = (dnyG(shifted(x[i], k, step), y[i], ny[i]) - dnyG(shifted(x[i], k, -step), y[i], ny[i])) /
                              (2 * step);
            // The reference nests one difference quotient in another, so the errors of the inner
            // one are divided by the step again; hence the widest tolerance here.
            EXPECT_NEAR(v.block(6)[k * n + i], d6, 1e-5);
        }
        // After the projection the result for pair i stands at index i, in the first n entries of
        // a block with room for three components.
        EXPECT_NEAR(v.block(2)[i], dnx, tol);
        EXPECT_NEAR(v.block(4)[i], dny, tol);
        EXPECT_NEAR(v.block(7)[i], static_cast<double>(G(x[i], y[i])) * dot, 1e-16);
    }
}

TEST(LaplaceKernel, NothingWrittenForNoPairsOrNoKinds) {
    // The four numbers only reserve room; no differences are computed into g, so it holds no
    // pairs.
    PointPairGeometry g({4, 12, 12, 12});
    KernelValues v({0, 2, 6}, 4);
    // A value the kernel would not produce by chance, so that even a write of zeros would show.
    std::fill(v.blocks.values.begin(), v.blocks.values.end(), 7.0);
    LaplaceFundSol<3>{}.evaluate(g, v); // numPairs 0
    for (const double value : v.blocks.values) EXPECT_EQ(value, 7.0);

    auto one = pairsOf({e1}, {e1}, {origin}, {e1});
    KernelValues none({}, 1);
    LaplaceFundSol<3>{}.evaluate(one, none);
    EXPECT_TRUE(none.blocks.values.empty());
}

TEST(LaplaceKernel, StoreLayoutAndLookupErrors) {
    KernelValues v({0, 2, 5}, 4);
    // Each size is the capacity times the width of the kind: 4 * 1, 4 * 3 and 4 * 9.
    EXPECT_EQ(v.blocks.sizes, (std::vector<std::size_t>{4, 12, 36}));
    EXPECT_EQ(v.blockIndex, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(v.scratch.size(), 12u);
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(v.offsetOf(2), 1u);
    // offsetOf gives the position of a kind in the requested list, not its number or an offset in
    // values: kind 5 is the third of {0, 2, 5}.
    EXPECT_EQ(v.offsetOf(5), 2u);

    expectThrowWith<std::runtime_error>([] { KernelValues({2, 0}, 1); }, "Require a sorted list");
    KernelValues w({0, 2}, 1);
    // A known kind that was not requested is reported by name, while a number outside the known
    // kinds gets the other message.
    expectThrowWith<std::runtime_error>([&] { w.offsetOf(5); }, "Failed to find HessianX");
    expectThrowWith<std::runtime_error>([&] { w.offsetOf(8); },
                                        "Cannot identify type of fundamental solution evaluation");
    expectThrowWith<std::runtime_error>([] { KernelValues({0, 9}, 1); },
                                        "Cannot identify type of fundamental solution evaluation");
}

// More pairs than the store was made for, or a missing normal row: refused before
// any block is written.
TEST(LaplaceKernel, RefusesPairsBeyondCapacityOrWithoutNormals) {
    auto two = pairsOf({e1, e2}, {e1, e1}, {origin, origin}, {e1, e1});
    KernelValues small({0, 2}, 1);
    std::fill(small.blocks.values.begin(), small.blocks.values.end(), 7.0);
    EXPECT_EQ(messageOf([&] { LaplaceFundSol<3>{}.evaluate(two, small); }),
              "Kernel values hold room for 1 pairs, asked for 2");
    // applyNormals can be called without evaluate, so it has to refuse too many pairs by itself.
    EXPECT_EQ(messageOf([&] { small.applyNormals(two); }), "Kernel values hold room for 1 pairs, asked for 2");
    for (const double value : small.blocks.values) EXPECT_EQ(value, 7.0);

    PointPairGeometry plain({1, 3, 0, 0});
    const PointSet xs({e1}), ys({origin});
    pairDifferences(plain, xs.view, ys.view);
    for (const std::int32_t kind : {2, 4, 6, 7}) {
        KernelValues v({0, kind}, 1);
        EXPECT_EQ(messageOf([&] { LaplaceFundSol<3>{}.evaluate(plain, v); }),
                  "Kernel " + evaluationKindName(kind) + " needs normals the point pairs lack");
        // Kind 0 needs no normals and would have received k1 for this pair. Its block still holds
        // zero, so the missing normals are noticed before the first kind is written.
        EXPECT_EQ(v.blocks.values[0], 0.0);
    }
    // These four kinds use only distances and differences, so the same pair without normals is
    // accepted; r = 1 gives k1.
    KernelValues plainKinds({0, 1, 3, 5}, 1);
    LaplaceFundSol<3>{}.evaluate(plain, plainKinds);
    EXPECT_EQ(plainKinds.block(0)[0], k1);
}

TEST(LaplaceKernel, KernelFunctionsOnCallerViews) {
    // The post program's own buffers: distances n x 1, differences 3 x n, output n w.
    const std::vector<double> r{2.0, 4.0};
    // One column of three per pair: (2, 0, 0) with r = 2, then (0, 0, -4) with r = 4. The output
    // is component-major instead, so out[0] is -k1 * 2 / 8 = -k1 / 4, and out[5], component 2 of
    // pair 1, is k1 * 4 / 64 = k1 / 16.
    const std::vector<double> d{2.0, 0.0, 0.0, 0.0, 0.0, -4.0};
    std::vector<double> out(6, 0.0);
    laplace::gradient({r.data(), 2, 2, 1}, {d.data(), 6, 3, 2}, {out.data(), 6, 6, 1});
    EXPECT_DOUBLE_EQ(out[0], -k1 / 4.0);
    EXPECT_DOUBLE_EQ(out[5], k1 / 16.0);
    std::vector<double> tooSmall(5);
    EXPECT_EQ(messageOf([&] { laplace::gradient({r.data(), 2, 2, 1}, {d.data(), 6, 3, 2}, {tooSmall.data(), 5, 5, 1}); }),
              "Kernel block holds 5 values, 6 needed");
    EXPECT_EQ(messageOf([&] { laplace::hessian({r.data(), 2, 2, 1}, {d.data(), 6, 3, 2}, {out.data(), 6, 6, 1}); }),
              "Kernel block holds 6 values, 18 needed");
    // Reuses the first two entries of out, overwriting gradient values; the second becomes k1 / r
    // = k1 / 4.
    laplace::value({r.data(), 2, 2, 1}, {out.data(), 2, 2, 1});
    EXPECT_EQ(out[1], k1 / 4.0);
}

TEST(PairBuffers, SizesOfBothRecords) {
    // With two arguments the buffers have exactly the lengths given. The three-argument form below
    // makes four zeroed buffers, with lengths 6, 2, 9 and 3 times the first argument 5.
    const PairBuffers geometry(12, 9);
    ASSERT_EQ(geometry.size(), 2u);
    EXPECT_EQ(geometry[0].size(), 12u);
    EXPECT_EQ(geometry[1].size(), 9u);
    const PairBuffers basis(5, 3, 1);
    ASSERT_EQ(basis.size(), 4u);
    EXPECT_EQ(basis[0].size(), 30u);
    EXPECT_EQ(basis[1].size(), 10u);
    EXPECT_EQ(basis[2].size(), 45u);
    EXPECT_EQ(basis[3].size(), 15u);
    for (std::size_t i = 0; i < 4; ++i)
        for (const double v : basis[i]) EXPECT_EQ(v, 0.0);
}
