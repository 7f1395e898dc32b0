#include "tests/support/exception_message.hpp"
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bem/laplace_fund_sol.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/solid_harmonics.hpp"
#include "fmm/translation.hpp"

using kalvo::test::messageOf;

namespace {

using cplx = std::complex<double>;
using kalvo::bem::fmm::CoefficientView;
using kalvo::bem::fmm::ConstCoefficientView;
using kalvo::bem::fmm::halfStorageIndex;
using kalvo::bem::fmm::halfStorageSize;
using Point = std::array<double, 3>;
using Transfer = kalvo::bem::fmm::FarfieldTransfer<kalvo::bem::LaplaceFundSol<3>>;

constexpr double pi = 3.141592653589793;

CoefficientView view(std::vector<cplx>& v, std::size_t cols = 1) { return {v.data(), v.size(), v.size() / cols, cols}; }

std::vector<cplx> harmonics(bool singular, std::uint64_t p, Point const& x) {
    std::vector<cplx> v(halfStorageSize(p));
    if (singular)
        kalvo::bem::fmm::singularHarmonics(p, 1, x.data(), v.data());
    else
        kalvo::bem::fmm::regularHarmonics(p, 1, x.data(), v.data());
    return v;
}

double maxRelDiff(std::vector<cplx> const& a, std::vector<cplx> const& b) {
    double scale = 0.0, d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::abs(b[i]));
        d = std::max(d, std::abs(a[i] - b[i]));
    }
    return d / scale;
}

// Offset of child j from its parent's centre, in units of a quarter of the parent edge.
Point childOffset(unsigned j) { return {(j & 1u) ? 1.0 : -1.0, (j & 2u) ? 1.0 : -1.0, (j & 4u) ? 1.0 : -1.0}; }

TEST(PowerOverFactorial, RunningProduct) {
    struct Case {
        double x;
        std::uint64_t a;
        double expected;
    };
    for (Case const& c : std::vector<Case>{{2.0, 0, 1.0}, {0.0, 0, 1.0}, {2.0, 1, 2.0}, {2.0, 3, 8.0 / 6.0}, {0.5, 4, 0.0625 / 24.0},
                                           {-1.5, 3, -3.375 / 6.0}, {0.0, 2, 0.0}, {10.0, 10, 1e10 / 3628800.0}})
        EXPECT_NEAR(kalvo::bem::fmm::powerOverFactorial(c.x, c.a), c.expected, 1e-15 * (1 + std::abs(c.expected))) << c.x << "^" << c.a;
}

TEST(ChildDirections, AnglesInChildOrder) {
    double const lo = 2.186276035465284, hi = 0.9553166181245093, q = 0.7853981633974483, t = 2.356194490192345;
    std::vector<std::array<double, 2>> const up = {{lo, -t}, {lo, -q}, {lo, t}, {lo, q}, {hi, -t}, {hi, -q}, {hi, t}, {hi, q}};
    std::vector<std::array<double, 2>> const down = {{hi, q}, {hi, t}, {hi, -q}, {hi, -t}, {lo, q}, {lo, t}, {lo, -q}, {lo, -t}};
    auto const m2m = kalvo::bem::fmm::childDirections(false);
    auto const l2l = kalvo::bem::fmm::childDirections(true);
    for (std::size_t j = 0; j < 8; ++j)
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(m2m[j][k], up[j][k], 1e-15) << j;
            EXPECT_NEAR(l2l[j][k], down[j][k], 1e-15) << j;
        }
}

// A unit charge at the child centre has the multipole set R(0, 0) = 1; moved to the
// parent it is the set of a charge at the child's offset: R(n, m)(d).
TEST(RotationM2M, UnitMonopoleBecomesRegularHarmonicsOfTheOffset) {
    std::uint64_t const p = 8;
    double const scale = 2.5;
    std::uint64_t const level = 1;
    kalvo::bem::fmm::RotationM2M const m2m(p, scale);
    double const quarter = scale * std::pow(0.5, static_cast<double>(level)) / 4;
    for (unsigned j = 0; j < 8; ++j) {
        std::vector<cplx> child(halfStorageSize(p), 0.0), parent(halfStorageSize(p), 0.0);
        child[0] = 1.0;
        std::array<CoefficientView, 8> children{};
        children[j] = view(child);
        m2m.apply(level, children, view(parent));
        Point d = childOffset(j);
        for (double& x : d) x *= quarter;
        EXPECT_LT(maxRelDiff(parent, harmonics(false, p, d)), 1e-14) << "child " << j;
    }
}

TEST(RotationM2M, AllChildrenEmptyLeavesTheParent) {
    kalvo::bem::fmm::RotationM2M const m2m(3, 1.0);
    std::vector<cplx> parent(halfStorageSize(3), cplx(0.5, -0.25));
    std::vector<cplx> const before = parent;
    m2m.apply(2, std::array<ConstCoefficientView, 8>{}, view(parent));
    EXPECT_EQ(parent, before);
}

TEST(RotationM2M, RefusesChildAndParentOfDifferentShape) {
    kalvo::bem::fmm::RotationM2M const m2m(3, 1.0);
    std::vector<cplx> child(2 * halfStorageSize(3), 0.0), parent(halfStorageSize(3), 0.0);
    std::array<CoefficientView, 8> children{};
    children[3] = view(child, 2);
    EXPECT_THROW(m2m.apply(2, children, view(parent)), std::runtime_error);
}

// A unit monopole at the source centre gives the local set S(n, m)(c) about the target.
TEST(RotationM2L, UnitMonopoleBecomesSingularHarmonicsOfTheShift) {
    std::uint64_t const p = 8;
    kalvo::bem::fmm::RotationM2L const m2l(p);
    double const h = 0.3;
    for (Point const cell : std::vector<Point>{{2, 0, 0}, {-3, 1, 2}, {0, 0, 2}, {0, 0, -3}, {1, -2, -1}, {-2, 0, 0}, {3, 3, 3}, {0, -2, 1}}) {
        Point const c = {cell[0] * h, cell[1] * h, cell[2] * h};
        std::vector<cplx> source(halfStorageSize(p), 0.0), out(halfStorageSize(p), 0.0);
        source[0] = 1.0;
        m2l.apply(view(source), c, view(out));
        EXPECT_LT(maxRelDiff(out, harmonics(true, p, c)), 1e-13) << cell[0] << " " << cell[1] << " " << cell[2];
    }
}

TEST(RotationM2L, RefusesTheZeroShift) {
    kalvo::bem::fmm::RotationM2L const m2l(3);
    std::vector<cplx> source(halfStorageSize(3), 0.0), out(halfStorageSize(3), 0.0);
    // The angles of the zero shift are those of +z, yet it is no shift between two boxes.
    EXPECT_EQ(messageOf([&] { m2l.apply(view(source), {0.0, 0.0, 0.0}, view(out)); }),
              "The rotation associated to shift c = [0.000000, 0.000000, 0.000000], phi = 0.000000, theta = 0.000000 is not registered");
}

// The multipole of a unit charge at y about c_s is R(y - c_s); its local
// expansion about c_t is S(y - c_t), up to the truncation of the multipole,
// (|y - c_s| / |c_s - c_t|)^(p+1). Shifts that are no cell shift of one level
// get rotations of their own, also those whose quantised angles are the keys
// of a tabulated cell shift (here (1, 0, 3) and (3, 3, 3)): the rotation of
// that cell shift would be off by about 1e-4 here.
TEST(RotationM2L, AnyShiftTranslatesAChargeExactly) {
    std::uint64_t const p = 8;
    kalvo::bem::fmm::RotationM2L const m2l(p);
    Point const offset = {0.05, -0.08, 0.06};
    for (Point const shift : std::vector<Point>{{4.0, 1.0, 0.0}, {0.7, 5.3, -2.1}, {1.0, 0.0, 3.0004}, {1.0, 0.0, 3.0},
                                                {3.0, 3.00003, 3.0}, {-0.5, 0.25, -7.75}}) {
        std::vector<cplx> source = harmonics(false, p, offset), out(halfStorageSize(p), 0.0);
        m2l.apply(view(source), shift, view(out));
        Point const y = {shift[0] + offset[0], shift[1] + offset[1], shift[2] + offset[2]};
        EXPECT_LT(maxRelDiff(out, harmonics(true, p, y)), 1e-8) << shift[0] << " " << shift[1] << " " << shift[2];
    }
}

// (-1, -0, 0) is the shift (-1, 0, 0); the sign of the zero must not turn phi = pi into
// the unregistered -pi.
TEST(RotationM2L, NegativeZeroShiftIsTheSameShift) {
    std::uint64_t const p = 5;
    kalvo::bem::fmm::RotationM2L const m2l(p);
    std::vector<cplx> source(halfStorageSize(p), 0.0), a(halfStorageSize(p), 0.0), b(halfStorageSize(p), 0.0);
    source[0] = 1.0;
    source[halfStorageIndex(2, 1)] = cplx(0.3, -0.2);
    m2l.apply(view(source), {-1.0, 0.0, 0.0}, view(a));
    ASSERT_NO_THROW(m2l.apply(view(source), {-1.0, -0.0, -0.0}, view(b)));
    EXPECT_EQ(a, b);
}

// A local set L(1, 0) = 1 is the field z - z0; about the child centre it is
// (z - z1) + dz, that is L(0, 0) = dz and L(1, 0) = 1.
TEST(RotationL2L, LinearFieldKeepsItsSlope) {
    std::uint64_t const p = 6;
    double const scale = 3.0;
    std::uint64_t const level = 2;
    kalvo::bem::fmm::RotationL2L const l2l(p, scale);
    std::vector<cplx> parent(halfStorageSize(p), 0.0);
    parent[halfStorageIndex(1, 0)] = 1.0;
    std::vector<std::vector<cplx>> kids(8, std::vector<cplx>(halfStorageSize(p), 0.0));
    std::array<CoefficientView, 8> children{};
    for (unsigned j = 0; j < 8; ++j)
        if (j != 5) children[j] = view(kids[j]); // one absent child stays untouched
    l2l.apply(level, view(parent), children);
    double const quarter = scale * std::pow(0.5, static_cast<double>(level)) / 4;
    for (unsigned j = 0; j < 8; ++j) {
        std::vector<cplx> expected(halfStorageSize(p), 0.0);
        if (j != 5) {
            expected[0] = childOffset(j)[2] * quarter;
            expected[halfStorageIndex(1, 0)] = 1.0;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_LT(std::abs(kids[j][i] - expected[i]), 1e-14) << "child " << j << " entry " << i;
    }
}

// Point charges through the whole chain: multipole about a leaf, M2M to its parent, M2L
// to a parent box one box apart, L2L down to a leaf, evaluated inside that leaf. The
// truncation error falls geometrically with the degree; a conjugation or sign fault
// leaves an error floor that no degree removes.
struct Chain {
    std::vector<Point> sources, targets;
    std::vector<double> charges[2];
    Point sourceLeaf, targetLeaf; // centres
    Point sourceParent, targetParent;
    unsigned sourceChild, targetChild;
    double scale;
    std::uint64_t parentLevel;
};

Chain makeChain(Point const& parentCellShift, unsigned sourceChild, unsigned targetChild, unsigned seed) {
    Chain ch;
    ch.scale = 1.7;
    ch.parentLevel = 2;
    double const edge = ch.scale / 4; // parent level 2
    ch.targetParent = {0.3, -0.2, 0.1};
    for (int a = 0; a < 3; ++a) ch.sourceParent[a] = ch.targetParent[a] + parentCellShift[a] * edge;
    ch.sourceChild = sourceChild;
    ch.targetChild = targetChild;
    for (int a = 0; a < 3; ++a) {
        ch.sourceLeaf[a] = ch.sourceParent[a] + childOffset(sourceChild)[a] * edge / 4;
        ch.targetLeaf[a] = ch.targetParent[a] + childOffset(targetChild)[a] * edge / 4;
    }
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    double const leafEdge = edge / 2;
    for (int k = 0; k < 50; ++k) {
        ch.sources.push_back({ch.sourceLeaf[0] + leafEdge * u(gen), ch.sourceLeaf[1] + leafEdge * u(gen), ch.sourceLeaf[2] + leafEdge * u(gen)});
        ch.charges[0].push_back(1.0);
        ch.charges[1].push_back(u(gen) < 0 ? -1.0 : 1.0);
    }
    for (int k = 0; k < 40; ++k)
        ch.targets.push_back({ch.targetLeaf[0] + leafEdge * u(gen), ch.targetLeaf[1] + leafEdge * u(gen), ch.targetLeaf[2] + leafEdge * u(gen)});
    return ch;
}

// Relative 2-norm errors of the two columns (unit charges, random signs).
std::array<double, 2> chainError(Transfer const& transfer, Chain const& ch, std::uint64_t p) {
    std::size_t const rows = halfStorageSize(p);
    // Multipole of the charges about the source leaf: sum q R(n, m)(y - c).
    std::vector<cplx> leafM(2 * rows, 0.0), parentM(2 * rows, 0.0), parentL(2 * rows, 0.0), leafL(2 * rows, 0.0);
    for (std::size_t k = 0; k < ch.sources.size(); ++k) {
        Point const y = {ch.sources[k][0] - ch.sourceLeaf[0], ch.sources[k][1] - ch.sourceLeaf[1], ch.sources[k][2] - ch.sourceLeaf[2]};
        auto const R = harmonics(false, p, y);
        for (int col = 0; col < 2; ++col)
            for (std::size_t i = 0; i < rows; ++i) leafM[col * rows + i] += ch.charges[col][k] * R[i];
    }
    std::array<ConstCoefficientView, 8> children{};
    children[ch.sourceChild] = view(leafM, 2);
    transfer.m2m().apply(ch.parentLevel, children, view(parentM, 2));

    Point const shift = {ch.sourceParent[0] - ch.targetParent[0], ch.sourceParent[1] - ch.targetParent[1], ch.sourceParent[2] - ch.targetParent[2]};
    transfer.m2l().apply(view(parentM, 2), shift, view(parentL, 2));

    std::array<CoefficientView, 8> targets{};
    targets[ch.targetChild] = view(leafL, 2);
    transfer.l2l().apply(ch.parentLevel, view(parentL, 2), targets);

    std::array<double, 2> err{};
    for (int col = 0; col < 2; ++col) {
        double num = 0.0, den = 0.0;
        for (Point const& x : ch.targets) {
            double exact = 0.0;
            for (std::size_t k = 0; k < ch.sources.size(); ++k)
                exact += ch.charges[col][k] / std::hypot(x[0] - ch.sources[k][0], x[1] - ch.sources[k][1], x[2] - ch.sources[k][2]);
            // sum over m = -n..n of conj(L) R = order 0 plus twice the real part of m > 0.
            auto const R = harmonics(false, p, {x[0] - ch.targetLeaf[0], x[1] - ch.targetLeaf[1], x[2] - ch.targetLeaf[2]});
            double approx = 0.0;
            for (std::uint64_t n = 0; n <= p; ++n)
                for (std::uint64_t m = 0; m <= n; ++m) {
                    double const term = (std::conj(leafL[col * rows + halfStorageIndex(n, m)]) * R[halfStorageIndex(n, m)]).real();
                    approx += m == 0 ? term : 2 * term;
                }
            num += (approx - exact) * (approx - exact);
            den += exact * exact;
        }
        err[col] = std::sqrt(num / den);
    }
    return err;
}

TEST(FarfieldTransfer, PointChargesThroughM2MM2LL2L) {
    struct Config {
        Point shift;       // between the parents, in parent edges
        unsigned sourceChild, targetChild;
        double boundAt5;   // relative error allowed at degree 5
    };
    // The parents are one box apart in every configuration. The last one puts both leaves
    // on the facing sides, centres three leaf edges apart: the slowest convergence any
    // V-list pair can have, just above 5e-4 at degree 5 and within the other bounds.
    std::vector<Config> const configs = {{{-2, 1, -1}, 3, 4, 5e-4}, {{1, 2, 3}, 0, 7, 5e-4}, {{2, 0, 0}, 0, 0, 5e-4},
                                         {{0, -2, 0}, 2, 2, 5e-4}, {{2, 0, 0}, 0, 1, 1e-3}};
    kalvo::bem::LaplaceFundSol<3> const kernel;
    for (std::size_t c = 0; c < configs.size(); ++c) {
        Chain const ch = makeChain(configs[c].shift, configs[c].sourceChild, configs[c].targetChild, 100 + static_cast<unsigned>(c));
        std::vector<std::pair<std::uint64_t, double>> const bounds = {{3, 5e-3}, {5, configs[c].boundAt5}, {8, 5e-5}, {10, 1e-5}};
        std::array<double, 2> previous = {1.0, 1.0};
        for (std::uint64_t p = 2; p <= 10; ++p) {
            Transfer const transfer(kernel, p, ch.scale);
            auto const err = chainError(transfer, ch, p);
            for (int col = 0; col < 2; ++col) {
                EXPECT_LT(err[col], previous[col]) << "config " << c << " column " << col << " degree " << p;
                previous[col] = err[col];
            }
            for (auto const& [degree, bound] : bounds)
                if (degree == p) {
                    EXPECT_LT(err[0], bound) << "config " << c << " degree " << p;
                }
        }
    }
}

TEST(FarfieldTransfer, TablesAndDegreeRule) {
    kalvo::bem::LaplaceFundSol<3> const kernel;
    Transfer const transfer(kernel, 4, 2.0);
    EXPECT_EQ(transfer.m2m().table().numTheta(), 2u);
    EXPECT_EQ(transfer.m2m().table().numPhi(), 4u);
    EXPECT_EQ(transfer.l2l().table().numTheta(), 2u);
    EXPECT_EQ(transfer.l2l().table().numPhi(), 4u);
    EXPECT_EQ(transfer.m2l().table().numTheta(), 49u);
    EXPECT_EQ(transfer.m2l().table().numPhi(), 32u);
    EXPECT_EQ(transfer.m2m().degree(), 4u);
    EXPECT_EQ(transfer.m2l().degree(), 4u);
    EXPECT_EQ(transfer.l2l().degree(), 4u);
    EXPECT_EQ(transfer.m2m().scale(), 2.0);
    EXPECT_EQ(transfer.l2l().scale(), 2.0);
    for (unsigned long long key : {1ull, 8ull, 1ull << 9, 0xFFFFFFFFFFFFFFFFull}) EXPECT_EQ(transfer.degree(key), 4u) << key;
}

// Every nonzero integer shift of [-3, 3]^3 is registered, whether given in cell units or
// as the difference of two box centres of any size; (4, 1, 0) is not.
TEST(FarfieldTransfer, RegistersEveryCellShift) {
    kalvo::bem::LaplaceFundSol<3> const kernel;
    Transfer const transfer(kernel, 3, 1.0);
    auto const& table = transfer.m2l().table();
    auto registered = [&](Point const& c) {
        return table.isRegistered(std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1]), c[2]), std::atan2(c[1], c[0]));
    };
    int count = 0;
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y)
            for (int z = -3; z <= 3; ++z) {
                if (x == 0 && y == 0 && z == 0) continue;
                ++count;
                EXPECT_TRUE(registered({double(x), double(y), double(z)})) << x << " " << y << " " << z;
                // Centres of two boxes of a tree with an awkward root edge and corner.
                for (double edge : {0.37 / 8, 13.1 / 64, 1.0 / 3}) {
                    Point const corner = {-0.71, 0.123, 5.5};
                    Point t, s, c;
                    for (int a = 0; a < 3; ++a) {
                        double const idx[3] = {5, 6, 4};
                        int const off[3] = {x, y, z};
                        t[a] = corner[a] + (idx[a] + 0.5) * edge;
                        s[a] = corner[a] + (idx[a] + off[a] + 0.5) * edge;
                        c[a] = s[a] - t[a];
                    }
                    EXPECT_TRUE(registered(c)) << x << " " << y << " " << z << " edge " << edge;
                }
            }
    EXPECT_EQ(count, 342);
    EXPECT_FALSE(registered({4, 1, 0}));
}

} // namespace
