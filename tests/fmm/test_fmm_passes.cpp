#include "tests/support/exception_message.hpp"
#include "tests/support/norms.hpp"
#include "tests/support/execution_policy.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bem/laplace_fund_sol.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/fmm_passes.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/octree.hpp"
#include "fmm/point_charge_tables.hpp"
#include "fmm/point_set.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/exception.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/par_vec.hpp"

using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;

namespace {

namespace kf = kalvo::bem::fmm;
using cplx = std::complex<double>;
using FmmTree = kalvo::tree::Tree<kalvo::fmm::Box<3>>;
using Transfer = kf::FarfieldTransfer<kalvo::bem::LaplaceFundSol<3>>;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using kalvo::sparse::ParVec;

constexpr double fourPi = 12.566370614359172;

// 3000 points on the unit sphere and a tight blob off its centre, so leaves of
// many sizes meet and W and X lists occur.
std::vector<double> sphereAndBlob(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> p;
    for (int i = 0; i < 3000; ++i) {
        double v[3] = {g(rng), g(rng), g(rng)};
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (double c : v) p.push_back(c / r);
    }
    for (int i = 0; i < 600; ++i)
        for (double c : {0.35, -0.2, 0.1}) p.push_back(c + 0.04 * g(rng));
    return p;
}

std::vector<double> charges(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 1.0);
    std::vector<double> q(n);
    for (double& v : q) v = u(rng);
    return q;
}

// Points in key order with their tree, lists and list-box map, and one set of
// expansions of the given column count.
struct Fixture {
    Fixture(std::vector<double> input, std::uint64_t leafSize, std::size_t columns = 1)
        : points(std::move(input), kalvo::worldCommunicator),
          tree(points, kalvo::tree::Options{leafSize, ~std::uint64_t{0}, true}) {
        tree.createLists(0);
        kf::TreeContext::mapListBoxes(listBoxes, tree, points.keys, {});
        bind(columns);
    }

    void bind(std::size_t c) {
        columns = c;
        expansions = kf::Expansions(tree.boxes.size(), rows(), c);
    }

    std::size_t rows() const { return kf::halfStorageSize(degree); }
    std::size_t size() const { return points.keys.size(); }

    kalvo::grid::PointSet points;
    FmmTree tree;
    kf::ListBoxMap listBoxes;
    std::uint64_t degree = 0;
    std::size_t columns = 1;
    kf::Expansions expansions;
};

// The far field of one or more inputs through the five passes, one column each,
// translated in one sweep; result k is the potential of input k at every point.
std::vector<std::vector<double>> farField(Fixture& s, const kf::LeafOperatorTables& tables, const Transfer& transfer,
                                          std::vector<std::vector<double>> inputs,
                                          kf::M2LThreads threads = kf::M2LThreads::policy) {
    const std::size_t c = inputs.size();
    s.bind(c); // zeroed storage of the current degree
    std::vector<std::vector<double>> outputs(c, std::vector<double>(s.size(), 0.0));
    for (std::size_t k = 0; k < c; ++k) {
        ParVec<double> x(kalvo::worldCommunicator, {inputs[k].data(), inputs[k].size(), inputs[k].size(), 1});
        kf::p2m(tables, s.tree, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, k, 1, x);
    }
    transfer.m2mConversion(s.tree, s.expansions, c);
    transfer.m2lConversion(s.tree, s.expansions, s.points.box, c, threads);
    transfer.l2lConversion(s.tree, s.expansions, c);
    for (std::size_t k = 0; k < c; ++k) {
        ParVec<double> y(kalvo::worldCommunicator, {outputs[k].data(), outputs[k].size(), outputs[k].size(), 1});
        kf::l2p(tables, s.tree, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, k, 1, 1.0, y);
    }
    return outputs;
}

double kernel(const std::vector<double>& p, std::size_t i, std::size_t j) {
    const double dx = p[3 * i] - p[3 * j], dy = p[3 * i + 1] - p[3 * j + 1], dz = p[3 * i + 2] - p[3 * j + 2];
    return 1.0 / (fourPi * std::sqrt(dx * dx + dy * dy + dz * dz));
}

// The near field by direct summation over the U lists.
void addNearField(const Fixture& s, const std::vector<double>& q, std::vector<double>& phi) {
    const auto& p = s.points.points;
    for (const std::size_t i : s.tree.nonHaloLeafList()) {
        const auto& leaf = s.tree.boxes[i];
        const kf::ListBoxRange a = s.listBoxes.at(leaf.key);
        for (const std::uint64_t u : leaf.getU()) {
            const kf::ListBoxRange b = s.listBoxes.at(u);
            for (std::size_t t = a.first; t < a.first + a.count; ++t)
                for (std::size_t r = b.first; r < b.first + b.count; ++r)
                    if (t != r) phi[t] += q[r] * kernel(p, t, r);
        }
    }
}

std::vector<double> direct(const Fixture& s, const std::vector<double>& q) {
    std::vector<double> phi(s.size(), 0.0);
    for (std::size_t t = 0; t < s.size(); ++t)
        for (std::size_t r = 0; r < s.size(); ++r)
            if (t != r) phi[t] += q[r] * kernel(s.points.points, t, r);
    return phi;
}

using kalvo::test::relativeError;

bool anyList(const FmmTree& tree, bool w) {
    return std::any_of(tree.boxes.begin(), tree.boxes.end(),
                       [w](const auto& b) { return !(w ? b.getW() : b.getX()).empty(); });
}

class FmmPasses : public kalvo::test::PoolTest {};

// The points are kept in key order, so a leaf's points are one index range.
TEST_F(FmmPasses, PointsFollowTheirKeys) {
    Fixture s(sphereAndBlob(1), 10);
    const auto again = kalvo::tree::mortonIDsOfPoints(s.points.points, s.points.box);
    ASSERT_EQ(again.size(), s.points.keys.size());
    for (std::size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i].id(), s.points.keys[i].id()) << i;
}

// Far field of the passes plus the near field of the U lists against direct
// summation. The bounds are those of a rotation-based expansion with the
// separation of the V lists (a source box at least one box width away): the
// error falls geometrically with the degree, by roughly (sqrt(3)/3)^p at worst.
TEST_F(FmmPasses, PointChargesMatchDirectSummation) {
    const std::vector<double> input = sphereAndBlob(2);
    struct Bound {
        std::uint64_t degree;
        double bound;
    };
    const std::vector<Bound> bounds = {{3, 5e-3}, {5, 5e-4}, {8, 5e-5}, {10, 1e-5}};
    for (const std::uint64_t leafSize : {5u, 12u, 20u}) {
        Fixture s(input, leafSize);
        ASSERT_TRUE(anyList(s.tree, true)) << "no W list, leaf size " << leafSize;
        ASSERT_TRUE(anyList(s.tree, false)) << "no X list, leaf size " << leafSize;
        const std::vector<double> q = charges(s.size(), 3);
        const std::vector<double> reference = direct(s, q);
        std::vector<double> near(s.size(), 0.0);
        addNearField(s, q, near);
        std::vector<double> errors;
        for (const Bound& b : bounds) {
            s.degree = b.degree;
            const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, b.degree);
            const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, b.degree, s.points.box.maxExtent());
            std::vector<double> phi = farField(s, tables, transfer, {q})[0];
            for (std::size_t i = 0; i < phi.size(); ++i) phi[i] += near[i];
            const double e = relativeError(phi, reference);
            errors.push_back(e);
            EXPECT_LE(e, b.bound) << "degree " << b.degree << ", leaf size " << leafSize;
        }
        EXPECT_LE(5.0 * errors[2], errors[1]) << "degree 8 against 5, leaf size " << leafSize;
    }
}

std::vector<double> bitsOf(std::span<const cplx> v) {
    std::vector<double> r(2 * v.size());
    std::memcpy(r.data(), v.data(), r.size() * sizeof(double));
    return r;
}

// Two inputs in one two-column sweep give bitwise what two one-column sweeps give.
TEST_F(FmmPasses, TwoColumnSweepEqualsTwoOneColumnSweeps) {
    Fixture s(sphereAndBlob(4), 8);
    s.degree = 6;
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, s.degree);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, s.degree, s.points.box.maxExtent());
    const std::vector<double> a = charges(s.size(), 5), b = charges(s.size(), 6);
    const auto both = farField(s, tables, transfer, {a, b});
    const auto first = farField(s, tables, transfer, {a});
    const auto second = farField(s, tables, transfer, {b});
    EXPECT_EQ(both[0], first[0]);
    EXPECT_EQ(both[1], second[0]);
    EXPECT_NE(both[0], both[1]);
}

// Each box's M2L contributions are added by one task in V-list order, so the
// result does not depend on the policy, the thread count or who runs M2L.
// Uses 16 workers for one run.
TEST_F(FmmPasses, PoliciesAndThreadCountsAgreeBitwise) {
    Fixture s(sphereAndBlob(7), 6);
    s.degree = 5;
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, s.degree);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, s.degree, s.points.box.maxExtent());
    const std::vector<double> q = charges(s.size(), 8);

    kalvo::thread::executionPolicy = 0;
    const auto serial = farField(s, tables, transfer, {q});
    const std::vector<double> serialCoefficients = bitsOf(s.expansions.values());
    const auto serialOnPool = farField(s, tables, transfer, {q}, kf::M2LThreads::pool);
    kalvo::thread::executionPolicy = 2;
    kalvo::thread::setNumThreads(1);
    const auto one = farField(s, tables, transfer, {q});
    kalvo::thread::setNumThreads(16);
    const auto sixteen = farField(s, tables, transfer, {q});
    EXPECT_EQ(bitsOf(s.expansions.values()), serialCoefficients);
    EXPECT_EQ(serial, serialOnPool);
    EXPECT_EQ(serial, one);
    EXPECT_EQ(serial, sixteen);
}

// The tables of a tree with W and X lists: the operator of every (leaf, box)
// pair is made once (an X pair is also a W pair of its partner, whose operator
// the tables keep), and the tables are bitwise the same made serially and on
// 16 workers (uses 16 workers).
TEST_F(FmmPasses, LeafOperatorTablesMakeEveryPairOnce) {
    Fixture s(sphereAndBlob(2), 5);
    ASSERT_TRUE(anyList(s.tree, true));
    ASSERT_TRUE(anyList(s.tree, false));
    const std::uint64_t degree = 4;
    std::mutex mutex;
    std::map<std::tuple<std::uint64_t, double, double, double>, int> made;
    std::size_t singularMade = 0;
    kf::LeafOperatorTables counted;
    kf::fillLeafOperatorTables(counted, s.tree, s.points.box,
                               [&](std::uint64_t leaf, const std::array<double, 3>& centre, bool singular) {
                                   {
                                       const std::lock_guard<std::mutex> lock(mutex);
                                       ++made[{leaf, centre[0], centre[1], centre[2]}];
                                       if (singular) ++singularMade;
                                   }
                                   return kf::makePointChargeOperator(degree, centre, s.points.points,
                                                                      kf::LeafElements::find(s.listBoxes, leaf),
                                                                      singular);
                               });
    for (const auto& [key, times] : made) EXPECT_EQ(times, 1);
    EXPECT_EQ(singularMade, counted.singularOperators().size());

    kalvo::thread::executionPolicy = 0;
    const auto serial = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, degree);
    kalvo::thread::executionPolicy = 2;
    kalvo::thread::setNumThreads(16);
    const auto pooled = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, degree);
    ASSERT_EQ(serial.regularOperators().size(), pooled.regularOperators().size());
    ASSERT_EQ(serial.singularOperators().size(), pooled.singularOperators().size());
    for (const auto& [key, op] : serial.regularOperators())
        EXPECT_EQ(bitsOf(op.matrix), bitsOf(pooled.regularOperators().at(key).matrix));
    for (const auto& [key, op] : serial.singularOperators())
        EXPECT_EQ(bitsOf(op.matrix), bitsOf(pooled.singularOperators().at(key).matrix));
}

TEST_F(FmmPasses, M2LPolicyFailures) {
    Fixture s(sphereAndBlob(9), 20);
    s.degree = 3;
    s.bind(1);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, 3, s.points.box.maxExtent());
    kalvo::thread::executionPolicy = 1;
    expectThrowWith<RuntimeError>([&] { transfer.m2lConversion(s.tree, s.expansions, s.points.box, 1); }, "TBB not available");
    // On the pool the policy is not read at all.
    EXPECT_NO_THROW(transfer.m2lConversion(s.tree, s.expansions, s.points.box, 1, kf::M2LThreads::pool));
    kalvo::thread::executionPolicy = 7;
    expectThrowWith<RuntimeError>([&] { transfer.m2lConversion(s.tree, s.expansions, s.points.box, 1); }, "No policy recognised");
    kalvo::thread::executionPolicy = 2;
    // More columns than the views hold are refused, never read past.
    EXPECT_THROW(transfer.m2lConversion(s.tree, s.expansions, s.points.box, 2), RuntimeError);
    EXPECT_THROW(transfer.m2mConversion(s.tree, s.expansions, 2), RuntimeError);
    EXPECT_THROW(transfer.l2lConversion(s.tree, s.expansions, 2), RuntimeError);
}

TEST_F(FmmPasses, MissingTreeDataIsNamed) {
    Fixture s(sphereAndBlob(10), 20);
    s.degree = 3;
    s.bind(1);
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, 3);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, 3, s.points.box.maxExtent());
    std::vector<double> v(s.size(), 1.0);
    ParVec<double> x(kalvo::worldCommunicator, {v.data(), v.size(), v.size(), 1});

    // A leaf without its regular operator.
    const kf::LeafOperatorTables empty;
    expectThrowWith<std::out_of_range>([&] { kf::p2m(empty, s.tree, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, x); },
                                       "invalid unordered_map<K, T> key");
    expectThrowWith<std::out_of_range>(
        [&] { kf::l2p(empty, s.tree, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, 1.0, x); },
        "invalid unordered_map<K, T> key");
    expectThrowWith<std::out_of_range>([&] { (void)tables.singular(1, 1); }, "invalid unordered_map<K, T> key");

    FmmTree copy;
    copy.boxes.resize(1);
    copy.numLevels = 5;
    expectThrowWith<RuntimeError>([&] { transfer.m2mConversion(copy, s.expansions, 1); }, "Level begins have not been created");
    expectThrowWith<RuntimeError>([&] { transfer.l2lConversion(copy, s.expansions, 1); }, "Level begins have not been created");
    expectThrowWith<RuntimeError>([&] { kf::p2m(tables, copy, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, x); },
                                  "Non-halo leaf positions have not been created");
    expectThrowWith<RuntimeError>(
        [&] { kf::l2p(tables, copy, s.expansions, s.points, s.listBoxes, kf::PointDofs{}, 0, 1, 1.0, x); },
        "Non-halo leaf positions have not been created");
}

// A tree of one or two levels has no far field: every list but U is empty and
// the passes leave the output alone. With three levels M2M does nothing and
// L2L runs once, yet the far field of the level-2 V lists is complete.
TEST_F(FmmPasses, ShallowTrees) {
    const std::vector<double> input = sphereAndBlob(11);
    for (const std::uint64_t leafSize : {4000u, 1500u}) {
        Fixture s(input, leafSize);
        ASSERT_LE(s.tree.numLevels, 2u);
        s.degree = 4;
        const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, 4);
        EXPECT_TRUE(tables.singularOperators().empty());
        const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, 4, s.points.box.maxExtent());
        const auto phi = farField(s, tables, transfer, {charges(s.size(), 1)});
        EXPECT_TRUE(std::all_of(phi[0].begin(), phi[0].end(), [](double v) { return v == 0.0; }));
    }
    Fixture s(input, 700);
    ASSERT_EQ(s.tree.numLevels, 3u);
    s.degree = 8;
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, 8);
    const Transfer transfer(kalvo::bem::LaplaceFundSol<3>{}, 8, s.points.box.maxExtent());
    const std::vector<double> q = charges(s.size(), 1);
    std::vector<double> phi = farField(s, tables, transfer, {q})[0];
    addNearField(s, q, phi);
    EXPECT_LE(relativeError(phi, direct(s, q)), 5e-5);
}

// The table set holds one regular operator per leaf holding objects and one
// singular operator per W pair; the X pass adds only the pairs the W pass did
// not make (none on a tree where W and X mirror each other).
TEST_F(FmmPasses, TableSetShape) {
    Fixture s(sphereAndBlob(12), 5);
    const auto tables = kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, 2);
    std::size_t leaves = 0, wPairs = 0, xPairs = 0, maxCount = 0;
    for (const std::size_t i : s.tree.nonHaloLeafList()) {
        const auto& leaf = s.tree.boxes[i];
        ++leaves;
        wPairs += leaf.getW().size();
        maxCount = std::max<std::size_t>(maxCount, s.listBoxes.at(leaf.key).count);
        const auto& P = tables.regular(leaf.key);
        EXPECT_EQ(P.rows, 6u);
        EXPECT_EQ(P.cols, s.listBoxes.at(leaf.key).count);
        for (const std::uint64_t w : leaf.getW()) EXPECT_EQ(tables.singular(leaf.key, w).cols, P.cols);
    }
    for (const auto& b : s.tree.boxes) {
        xPairs += b.getX().size();
        for (const std::uint64_t e : b.getX()) EXPECT_NO_THROW((void)tables.singular(e, b.key));
    }
    EXPECT_EQ(tables.regularOperators().size(), leaves);
    EXPECT_EQ(wPairs, xPairs);
    EXPECT_EQ(tables.singularOperators().size(), wPairs);
    EXPECT_EQ(tables.maxColumns(), maxCount);
    expectThrowWith<RuntimeError>(
        [&] { (void)kf::makePointChargeTables(s.tree, s.listBoxes, s.points.points, s.points.box, 1); },
        "Expansion degree must be >= 2");

    // The pair hash: FNV-1a of both keys, combined.
    EXPECT_EQ(kf::detail_::fnv1a(0), 0xa8c7f832281a39c5ull);
    const std::uint64_t a = kf::detail_::fnv1a(73), b = kf::detail_::fnv1a(585);
    EXPECT_EQ(kf::LeafBoxPairHash{}({73, 585}), a ^ (a * 64 + b + a / 4 + 42470963641ull));
}

// A point at the centre of a W-list box makes the singular harmonics infinite:
// the table is refused, naming the leaf and the box, instead of filling every
// later apply with NaN.
TEST_F(FmmPasses, NonFiniteLeafOperatorIsRefused) {
    Fixture s(sphereAndBlob(13), 5);
    for (const std::size_t i : s.tree.nonHaloLeafList()) {
        const auto& leaf = s.tree.boxes[i];
        if (leaf.getW().empty()) continue;
        const std::uint64_t w = leaf.getW().front();
        std::vector<double> moved = s.points.points;
        const auto c = kf::boxCentre(w, s.points.box);
        const std::size_t first = s.listBoxes.at(leaf.key).first;
        for (int a = 0; a < 3; ++a) moved[3 * first + a] = c[a];
        expectThrowWith<RuntimeError>(
            [&] { (void)kf::makePointChargeTables(s.tree, s.listBoxes, moved, s.points.box, 4); },
            "Leaf operator of leaf " + std::to_string(leaf.key.id()) + " about the centre of box " +
                std::to_string(w) + " is not finite: a point of the leaf lies at or next to the expansion centre");
        return;
    }
    FAIL() << "no leaf with a W list";
}

} // namespace

namespace {

// Blocks kept only where a box uses them: the others are empty views, and
// the kept ones are distinct, zeroed and writable.
TEST(Expansions, KeepsOnlyTheBlocksItIsAskedFor) {
    using kalvo::bem::fmm::Expansions;
    const std::vector<unsigned char> needs{Expansions::multipoleBlock, Expansions::localBlock, 0,
                                           Expansions::multipoleBlock | Expansions::localBlock};
    Expansions e(needs, 6, 2);
    EXPECT_EQ(e.values().size(), 4u * 12u);
    for (std::size_t box = 0; box < needs.size(); ++box) {
        EXPECT_EQ(e.multipole(box).empty(), !(needs[box] & Expansions::multipoleBlock)) << box;
        EXPECT_EQ(e.local(box).empty(), !(needs[box] & Expansions::localBlock)) << box;
    }
    e.multipole(0).data[0] = 1.0;
    e.local(1).data[11] = 2.0;
    e.multipole(3).data[5] = 3.0;
    e.local(3).data[0] = 4.0;
    EXPECT_EQ(e.multipole(0).data[0], std::complex<double>(1.0));
    EXPECT_EQ(e.local(1).data[11], std::complex<double>(2.0));
    EXPECT_EQ(e.multipole(3).data[5], std::complex<double>(3.0));
    EXPECT_EQ(e.local(3).data[0], std::complex<double>(4.0));
    e.zero();
    EXPECT_TRUE(std::all_of(e.values().begin(), e.values().end(), [](auto v) { return v == 0.0; }));
    EXPECT_THROW(e.local(4), std::out_of_range);
}

} // namespace
