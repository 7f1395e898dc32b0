#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmm/abpx.hpp"
#include "foundation/exception.hpp"
#include "foundation/thread_pool.hpp"
#include "tests/support/exception_message.hpp"

using kalvo::linalg::ABPX;
using kalvo::linalg::vectorView;
using kalvo::test::expectThrowWith;

namespace {

using Key = kalvo::tree::Key;
using Cell = kalvo::tree::Orthant<3>;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;

const std::string invalidLine = "(EE) ABPX::apply tree not valid - do not apply preconditioner\n";

std::size_t keyOf(double x, double y, double z) { return Key::encode({x, y, z}, 21).id(); }

// Points in octants 0, 1 and 2 of the root.
const std::size_t k0 = keyOf(0.1, 0.1, 0.1);
const std::size_t k1 = keyOf(0.9, 0.1, 0.1);
const std::size_t k2 = keyOf(0.1, 0.9, 0.1);
// Two points of octant 7 that part at level 2.
const std::size_t k7a = keyOf(0.6, 0.6, 0.6);
const std::size_t k7b = keyOf(0.9, 0.9, 0.9);

// A tree made by hand: the root (key 1) and the given leaves below it.
ABPX::TreeType rootWithLeaves(const std::vector<Cell>& leaves) {
    std::vector<Cell> cells;
    std::uint8_t mask = 0;
    for (const Cell& c : leaves) mask = static_cast<std::uint8_t>(mask | (1u << (c.key.id() & 7u)));
    cells.emplace_back(Key(1), leaves.front().firstObject, leaves.size(), 0, mask);
    cells.insert(cells.end(), leaves.begin(), leaves.end());
    ABPX::TreeType t;
    t.build(cells, kalvo::tree::Partition::single(cells.front().key, cells.back().key));
    return t;
}

std::vector<double> applied(ABPX& p, const std::vector<double>& in, double fill = 99.0) {
    std::vector<double> out(in.size(), fill);
    p.apply(vectorView(in), vectorView(out));
    return out;
}

std::vector<double> preconditioned(ABPX& p, const std::vector<double>& in, double fill = 99.0) {
    std::vector<double> out(in.size(), fill);
    p.precondition(vectorView(in), vectorView(out));
    return out;
}

class ABPXTest : public ::testing::Test {
protected:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};

// --- the multilevel sum on small trees with results by hand ---------------

// One leaf, the root at level 0: out = w * (1 / rootSize) * (w * v) / w.
TEST_F(ABPXTest, SingleLeafIsTheRoot) {
    const std::vector<std::size_t> ids{k0};
    const std::vector<double> w{2.0};
    ABPX p(ids, w, 4.0);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.tree.numLevels, 1u);
    ASSERT_EQ(p.tree.boxes.size(), 1u);
    EXPECT_EQ(p.tree.boxes[0].key.id(), 1u);
    EXPECT_EQ(preconditioned(p, {3.0}), std::vector<double>{1.5});
    // Without the weights: (1 / 4) * 3 / 2.
    EXPECT_EQ(applied(p, {3.0}), std::vector<double>{0.375});
}

// Two leaves of weight 1 below the root: the root adds (1 - 2) * (a + b) / 2 / rootSize,
// each leaf 2 * value / rootSize.
TEST_F(ABPXTest, TwoLeavesBelowTheRoot) {
    struct Case {
        double a, b, rootSize, outA, outB;
    };
    const Case cases[] = {
        {1.0, 3.0, 1.0, 0.0, 4.0},
        {1.0, 3.0, 2.0, 0.0, 2.0},
        {-2.0, 5.0, 1.0, -5.5, 8.5},
    };
    const std::vector<std::size_t> ids{k0, k1};
    const std::vector<double> w{1.0, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b << ", root size " << c.rootSize);
        ABPX p(ids, w, c.rootSize);
        ASSERT_TRUE(p.valid);
        ASSERT_EQ(p.tree.numLevels, 2u);
        ASSERT_EQ(p.tree.nonHaloLeafList().size(), 2u);
        EXPECT_EQ(applied(p, {c.a, c.b}), (std::vector<double>{c.outA, c.outB}));
    }
}

// A halo leaf contributes neither weight nor value and gets no output entry.
TEST_F(ABPXTest, HaloLeafTakesNoPart) {
    const std::vector<std::size_t> ids{k0, k1};
    const std::vector<double> w{1.0, 1.0};
    ABPX p(rootWithLeaves({Cell(Key(8), k0, 1), Cell(Key(9), k1, 1), Cell(Key(10), k2, 1, kalvo::tree::haloFlag)}),
           ids, w, 1.0);
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.tree.nonHaloLeafList().size(), 2u);
    EXPECT_EQ(applied(p, {1.0, 3.0}), (std::vector<double>{0.0, 4.0}));
    EXPECT_EQ(p.tree.at(Key(10)).weightSum, 0.0);
    EXPECT_EQ(p.tree.at(Key(10)).valueSum, 0.0);
    EXPECT_EQ(p.tree.at(Key(1)).weightSum, 2.0);
}

// A box whose weights sum to 0 contributes 0 instead of 0/0 or v/0.
TEST_F(ABPXTest, ZeroWeightBoxContributesNothing) {
    {
        // Through precondition: the zero-weight leaf's own result would be 0/0,
        // and the output 0 * NaN. The other two points: root -(v2 + v3) / 2, their
        // level-1 box -2 (v2 + v3) / 2, their leaves 4 v.
        const std::vector<std::size_t> ids{k0, k7a, k7b};
        ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        const std::vector<double> w{0.0, 1.0, 1.0};
        ABPX p(ids, w, 1.0);
        ASSERT_TRUE(p.valid);
        ASSERT_EQ(p.tree.numLevels, 3u);
        EXPECT_EQ(preconditioned(p, {5.0, 1.0, 3.0}), (std::vector<double>{0.0, -2.0, 6.0}));
    }
    {
        // Through apply on a single leaf of weight 0: v / 0 would be infinite.
        const std::vector<std::size_t> ids{k0};
        const std::vector<double> w{0.0};
        ABPX p(ids, w, 1.0);
        EXPECT_EQ(applied(p, {5.0}), std::vector<double>{0.0});
        EXPECT_EQ(preconditioned(p, {5.0}), std::vector<double>{0.0});
    }
}

// An object with no points builds an empty tree and applies to empty vectors.
TEST_F(ABPXTest, NoPoints) {
    ABPX p(std::vector<std::size_t>{}, std::vector<double>{}, 1.0);
    EXPECT_TRUE(p.tree.boxes.empty());
    EXPECT_TRUE(applied(p, {}).empty());
    EXPECT_TRUE(preconditioned(p, {}).empty());
}

// --- an object that is not valid applies as the identity --------------------

TEST_F(ABPXTest, InvalidAppliesAsIdentityWithItsLine) {
    // The leaf of k1 has no point: the tree cannot be used.
    const std::vector<std::size_t> ids{k0};
    const std::vector<double> w{2.0};
    ABPX p(rootWithLeaves({Cell(Key(8), k0, 1), Cell(Key(9), k1, 1)}), ids, w, 1.0);
    EXPECT_FALSE(p.valid);

    testing::internal::CaptureStderr();
    const std::vector<double> out1 = applied(p, {3.0});
    const std::vector<double> out2 = preconditioned(p, {3.0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), invalidLine + invalidLine);
    EXPECT_EQ(out1, std::vector<double>{3.0});
    // W * I * W.
    EXPECT_EQ(out2, std::vector<double>{12.0});

    // A default object too, also when in and out are one vector.
    ABPX empty;
    EXPECT_FALSE(empty.valid);
    std::vector<double> v{1.0, -2.0, 7.0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(applied(empty, v), v);
    empty.apply(vectorView(v), vectorView(v));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), invalidLine + invalidLine);
    EXPECT_EQ(v, (std::vector<double>{1.0, -2.0, 7.0}));
}

// --- construction refuses what it cannot use --------------------------------

TEST_F(ABPXTest, ConstructionRefusals) {
    struct Case {
        std::vector<std::size_t> ids;
        std::vector<double> weights;
        double rootSize;
        std::string message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases{
        {{k0, k1, k1}, {1, 1, 1}, 1.0, "ABPX: duplicate point ID: " + std::to_string(k1)},
        {{k1, k0}, {1, 1}, 1.0,
         "ABPX: point IDs are not ascending: " + std::to_string(k1) + " before " + std::to_string(k0)},
        {{5, k0}, {1, 1}, 1.0, "ABPX: point ID is not a level-21 Morton key: 5"},
        {{k0, k1}, {1}, 1.0, "ABPX: 1 weights for 2 points"},
        {{k0}, {1}, 0.0, "ABPX: root size must be positive and finite: 0"},
        {{k0}, {1}, -2.0, "ABPX: root size must be positive and finite: -2"},
        {{k0}, {1}, inf, "ABPX: root size must be positive and finite: inf"},
        {{k0}, {1}, std::nan(""), "ABPX: root size must be positive and finite: nan"},
    };
    for (const Case& c : cases)
        expectThrowWith<RuntimeError>([&] { ABPX p(c.ids, c.weights, c.rootSize); }, c.message);
}

// A point that no non-halo leaf stands for would never get an output entry.
TEST_F(ABPXTest, PointThatNoLeafCarriesIsRefused) {
    const std::vector<std::size_t> ids{k7a, k7b};
    const std::vector<double> w{1.0, 1.0};
    const std::string message = "ABPX: no leaf carries point ID: " + std::to_string(k7b);
    {
        // A leaf size of 2 keeps both points in the root: k7b is not its first object.
        const std::vector<Key> keys{Key(k7a), Key(k7b)};
        const std::vector<Key> root{Key(1)};
        ABPX::TreeType t(root, keys, kalvo::tree::Options{2, static_cast<std::size_t>(-1), true});
        ASSERT_EQ(t.boxes.size(), 1u);
        expectThrowWith<RuntimeError>([&] { ABPX p(std::move(t), ids, w, 1.0); }, message);
    }
    {
        // k7b only on a halo leaf.
        auto t = rootWithLeaves({Cell(Key(8), k7a, 1), Cell(Key(15), k7b, 1, kalvo::tree::haloFlag)});
        expectThrowWith<RuntimeError>([&] { ABPX p(std::move(t), ids, w, 1.0); }, message);
    }
    {
        // A tree without leaf positions carries nothing.
        expectThrowWith<RuntimeError>([&] { ABPX p(ABPX::TreeType{}, ids, w, 1.0); },
                                      "ABPX: no leaf carries point ID: " + std::to_string(k7a));
    }
}

// --- applying checks the vectors and the tree -------------------------------

TEST_F(ABPXTest, ApplicationRefusals) {
    const std::vector<std::size_t> ids{k0, k1};
    const std::vector<double> w{1.0, 1.0};
    ABPX p(ids, w, 1.0);
    std::vector<double> in3{1, 2, 3}, out2(2), out3(3);
    expectThrowWith<RuntimeError>([&] { p.apply(vectorView(in3), vectorView(out3)); },
                                  "ABPX: input has 3 entries for 2 points");
    expectThrowWith<RuntimeError>([&] { p.apply(vectorView(in3), vectorView(out2)); },
                                  "ABPX: output has 2 entries, the input 3");
    expectThrowWith<RuntimeError>([&] { p.precondition(vectorView(in3), vectorView(out3)); },
                                  "ABPX: input has 3 entries for 2 weights");
    std::vector<double> in2{1, 2}, out1(1);
    expectThrowWith<RuntimeError>([&] { p.precondition(vectorView(in2), vectorView(out1)); },
                                  "ABPX: output has 1 entries, the input 2");

    // A tree taken apart after construction: each missing piece is named.
    struct Case {
        void (*breakIt)(ABPX&);
        std::string message;
    };
    const Case cases[] = {
        {[](ABPX& q) { q.tree.lookup.clear(); }, "Lookup tables has not been created"},
        {[](ABPX& q) { q.tree.levelBegin.clear(); }, "Level begins have not been created"},
        {[](ABPX& q) { q.tree.hasNonHaloLeaves = false; }, "Non-halo leaf positions have not been created"},
    };
    for (const Case& c : cases) {
        ABPX q(ids, w, 1.0);
        c.breakIt(q);
        expectThrowWith<RuntimeError>([&] { q.apply(vectorView(in2), vectorView(in2)); }, c.message);
    }
    ABPX q(ids, w, 1.0);
    q.tree.at(Key(9)).firstObject = k2;
    expectThrowWith<std::runtime_error>([&] { q.apply(vectorView(in2), vectorView(in2)); },
                                        "ABPX: Failed to find point ID: " + std::to_string(k2));
    // A child missing from the lookup.
    ABPX r(ids, w, 1.0);
    r.tree.lookup.erase(9);
    r.tree.lookup.emplace(0, 1);
    EXPECT_THROW(r.apply(vectorView(in2), vectorView(in2)), std::out_of_range);
}

// --- the whole operator against a dense reference ---------------------------

// Deepest level at which two distinct level-21 keys share a cell.
unsigned commonLevel(std::size_t a, std::size_t b) {
    unsigned l = 0;
    while (l < 21 && Key::ancestorAtLevel(a, l + 1) == Key::ancestorAtLevel(b, l + 1)) ++l;
    return l;
}

// P[i][j] = w_i w_j * sum over the boxes B holding both points of c_B / W_B,
// with W_B the weights in B, c_B = 2^L / rootSize for the leaf of a point and
// -2^L / rootSize for a box above; the leaf of a point is one level below the
// deepest cell it shares with another point. Built from the keys alone.
struct DenseReference {
    std::vector<double> P, absSum;
    std::size_t n;

    DenseReference(const std::vector<std::size_t>& keys, const std::vector<double>& w, double rootSize)
        : P(keys.size() * keys.size()), absSum(keys.size() * keys.size()), n(keys.size()) {
        std::vector<unsigned> leafLevel(n, 0);
        std::vector<std::vector<double>> weightAt(n, std::vector<double>(22, 0.0));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                if (i != j) leafLevel[i] = std::max(leafLevel[i], commonLevel(keys[i], keys[j]) + 1);
                const unsigned shared = i == j ? 21 : commonLevel(keys[i], keys[j]);
                for (unsigned l = 0; l <= shared; ++l) weightAt[i][l] += w[j];
            }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const unsigned top = i == j ? leafLevel[i] : commonLevel(keys[i], keys[j]);
                double sum = 0.0, abs = 0.0;
                for (unsigned l = 0; l <= top; ++l) {
                    const double scale = std::ldexp(1.0, static_cast<int>(l)) / rootSize;
                    const double c = l == leafLevel[i] ? scale : -scale;
                    const double term = w[i] * w[j] * c / weightAt[i][l];
                    sum += term;
                    abs += std::abs(term);
                }
                P[i + j * n] = sum;
                absSum[i + j * n] = abs;
            }
    }
};

TEST_F(ABPXTest, MatchesDenseReference) {
    std::mt19937_64 rng(2817);
    std::uniform_real_distribution<double> u(0.0, 1.0), wd(0.5, 2.0);
    std::normal_distribution<double> g(0.0, 1e-4);
    std::vector<std::size_t> keys;
    for (int i = 0; i < 100; ++i) keys.push_back(keyOf(u(rng), u(rng), u(rng)));
    // A tight cluster makes the tree deep and uneven.
    for (int i = 0; i < 40; ++i)
        keys.push_back(keyOf(0.3 + g(rng), 0.3 + g(rng), 0.3 + g(rng)));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::size_t n = keys.size();
    std::vector<double> w(n);
    for (double& x : w) x = wd(rng);
    const double rootSize = 2.5;

    ABPX p(keys, w, rootSize);
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.tree.nonHaloLeafList().size(), n);
    EXPECT_GE(p.tree.numLevels, 10u);

    const DenseReference ref(keys, w, rootSize);
    // At most 22 terms, each rounded a few times: the error stays below
    // 100 eps times the sum of their magnitudes; 1e-13 leaves a margin.
    std::vector<double> e(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        e[j] = 1.0;
        const std::vector<double> column = preconditioned(p, e);
        e[j] = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(column[i], ref.P[i + j * n], 1e-13 * ref.absSum[i + j * n]) << i << ", " << j;
    }

    // Linear: a combination of inputs gives the combination of outputs.
    std::vector<double> x(n), y(n), xy(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = u(rng) - 0.5;
        y[i] = u(rng) - 0.5;
        xy[i] = 2.0 * x[i] - 3.0 * y[i];
    }
    const std::vector<double> px = preconditioned(p, x), py = preconditioned(p, y), pxy = preconditioned(p, xy);
    for (std::size_t i = 0; i < n; ++i) {
        double scale = 0.0;
        for (std::size_t j = 0; j < n; ++j) scale += ref.absSum[i + j * n];
        EXPECT_NEAR(pxy[i], 2.0 * px[i] - 3.0 * py[i], 1e-12 * scale);
    }
}

} // namespace
