#include "electrostatics/charge_system.hpp"
#include "linear_algebra/solvers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace kalvo;
using selvane::ChargeSystem;
using selvane::ConstVector;
using selvane::Vector;

// A dense n x n matrix (column-major) applied as y += A x.
struct Dense {
    std::size_t n;
    std::vector<double> a;
    void operator()(ConstVector x, Vector y) const {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) y[i] += a[i + n * j] * x[j];
    }
    double operator()(std::size_t i, std::size_t j) const { return a[i + n * j]; }
};

Dense randomMatrix(std::size_t n, unsigned seed, double diagonal) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    Dense d{n, std::vector<double>(n * n)};
    for (auto& v : d.a) v = u(gen);
    for (std::size_t i = 0; i < n; ++i) d.a[i + n * i] += diagonal;
    return d;
}

// Six DOFs: 0-1 an electrode, 2-3 a floating conductor, 4-5 a dielectric interface.
struct Fixture {
    static constexpr std::size_t n = 6;
    Dense V = randomMatrix(n, 1, 2.0);
    Dense K = randomMatrix(n, 2, 0.0);
    Dense M = randomMatrix(n, 3, 1.0);
    std::vector<bool> conductor{true, true, true, true, false, false};
    std::vector<bool> interface{false, false, false, false, true, true};
    double epsPlus = 4.0, epsMinus = 1.0;

    ChargeSystem make(bool interfaces) {
        ChargeSystem s(n, 1, interfaces);
        s.single = V;
        s.block = [this](ConstVector x, Vector tK, Vector tV) {
            K(x, tK);
            V(x, tV);
        };
        s.mass = M;
        s.conductorMask = &conductor;
        s.interfaceMask = &interface;
        for (std::size_t j = 4; j < 6; ++j) {
            s.massCoefficient[j] = -(epsPlus + epsMinus) / 2;
            s.kCoefficient[j] = epsPlus - epsMinus;
        }
        s.A[2] = 0.7;
        s.A[3] = 0.4;
        s.B[2] = 1.5;
        s.B[3] = -0.5;
        for (std::size_t j = 0; j < n; ++j) {
            s.dV[j] = V(j, j);
            if (interface[j]) s.dI[j] = s.massCoefficient[j] * M(j, j) + s.kCoefficient[j] * K(j, j);
        }
        return s;
    }

    // The system matrix written out row by row.
    std::vector<double> dense(const ChargeSystem& s, bool interfaces) const {
        const std::size_t N = n + 1;
        std::vector<double> S(N * N, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                double v = V(i, j);
                if (interfaces) {
                    v = conductor[i] ? V(i, j) : 0.0;
                    if (interface[i]) v += s.massCoefficient[i] * M(i, j) + s.kCoefficient[i] * K(i, j);
                }
                S[i + N * j] = v;
            }
            S[i + N * n] = -s.A[i];
            S[n + N * i] = s.B[i];
        }
        return S;
    }
};

TEST(ChargeSystem, AppliesTheRowsOfEachKindOfDof) {
    for (const bool interfaces : {false, true}) {
        Fixture f;
        ChargeSystem s = f.make(interfaces);
        const std::vector<double> S = f.dense(s, interfaces);
        const std::size_t N = s.size();
        for (std::size_t c = 0; c < N; ++c) {
            std::vector<double> x(N, 0.0), y(N, 5.0); // y is overwritten, not added to
            x[c] = 1.0;
            s.apply(linalg::vectorView(std::as_const(x)), linalg::vectorView(y));
            for (std::size_t r = 0; r < N; ++r)
                EXPECT_NEAR(y[r], S[r + N * c], 1e-15) << "interfaces=" << interfaces << " row " << r << " col " << c;
        }
    }
}

TEST(ChargeSystem, PreconditionerDividesByTheDiagonalOfEachRowKind) {
    Fixture f;
    for (const bool interfaces : {false, true}) {
        ChargeSystem s = f.make(interfaces);
        std::vector<double> x{1, 2, 3, 4, 5, 6, 7}, y(7, 0.0);
        s.precondition(linalg::vectorView(std::as_const(x)), linalg::vectorView(y));
        for (std::size_t j = 0; j < 6; ++j) {
            const double d = interfaces && f.interface[j] ? s.dI[j] : s.dV[j];
            EXPECT_DOUBLE_EQ(y[j], x[j] / d) << j;
        }
        EXPECT_EQ(y[6], 7.0); // the floating potential is not preconditioned
    }
    // DOFs in neither mask get nothing once interfaces exist (their rows are zero).
    f.conductor[0] = false;
    ChargeSystem s = f.make(true);
    std::vector<double> x(7, 1.0), y(7, 9.0);
    s.precondition(linalg::vectorView(std::as_const(x)), linalg::vectorView(y));
    EXPECT_EQ(y[0], 0.0);
}

TEST(ChargeSystem, GmresSolvesTheAssembledSystem) {
    // The preconditioned GMRES solution satisfies the written-out system.
    Fixture f;
    ChargeSystem s = f.make(true);
    const std::vector<double> S = f.dense(s, true);
    const std::size_t N = s.size();
    std::vector<double> b{1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 2.0}, x(N, 0.0);
    linalg::SolverOptions options;
    options.rtol = 1e-13;
    options.restart = 10;
    std::vector<double> work(linalg::gmresWorkspaceSize(N, options.restart), 0.0);
    const auto info = linalg::gmres([&](ConstVector in, Vector out) { s.apply(in, out); },
                                    [&](ConstVector in, Vector out) { s.precondition(in, out); },
                                    linalg::vectorView(std::as_const(b)), linalg::vectorView(x),
                                    linalg::vectorView(work), options);
    EXPECT_GT(info.reason, 0);
    for (std::size_t r = 0; r < N; ++r) {
        double row = 0.0;
        for (std::size_t c = 0; c < N; ++c) row += S[r + N * c] * x[c];
        EXPECT_NEAR(row, b[r], 1e-11) << r;
    }
}

TEST(ChargeFunctional, IsTheFreeChargeOfTheConductor) {
    // With s = K'^T h and t the integrals of the basis functions over the conductor,
    // B^T sigma = (eps+ + eps-)/2 (integral of sigma) - (eps+ - eps-) (integral of K' sigma):
    // the flux eps+ E+.n - eps- E-.n through the conductor surface, E+-.n = +-sigma/2 - K' sigma.
    const std::vector<bool> mask{true, false, true};
    const std::vector<double> s{0.5, 9.0, -1.0}, t{2.0, 9.0, 4.0};
    std::vector<double> column(3, 0.0);
    selvane::addChargeFunctional(mask, 3.0, 1.0, linalg::vectorView(s), linalg::vectorView(t),
                                 linalg::vectorView(column));
    EXPECT_DOUBLE_EQ(column[0], 2.0 * 2.0 - 2.0 * 0.5);
    EXPECT_EQ(column[1], 0.0);
    EXPECT_DOUBLE_EQ(column[2], 2.0 * 4.0 + 2.0 * 1.0);
    // Air on both sides: B = t, so B^T sigma = integral of sigma over the conductor (positive).
    std::vector<double> air(3, 0.0);
    selvane::addChargeFunctional(mask, 1.0, 1.0, linalg::vectorView(s), linalg::vectorView(t),
                                 linalg::vectorView(air));
    EXPECT_DOUBLE_EQ(air[0], 2.0);
    EXPECT_DOUBLE_EQ(air[2], 4.0);
}

TEST(NormalFields, OneSidedConductorsTakeTheSignOfTheirSide) {
    // Outward normals (air on the plus side): du/dn+ = -sigma. Reversed (air on the minus side): du/dn- = +sigma.
    const std::vector<double> plus{1.0, 0.0}, minus{0.0, 1.0}, sigma{2.0, 3.0};
    std::vector<double> out(2, 9.0), in(2, 9.0);
    selvane::normalFieldsOneSided(linalg::vectorView(plus), linalg::vectorView(minus), linalg::vectorView(sigma),
                                  linalg::vectorView(out), linalg::vectorView(in));
    EXPECT_EQ(out, (std::vector<double>{-2.0, 0.0}));
    EXPECT_EQ(in, (std::vector<double>{0.0, 3.0}));
    // The jump relations give the same for K' sigma = +-sigma/2 (no field inside).
    const std::vector<double> k{-1.0, 1.5};
    std::vector<double> out2(2, 9.0), in2(2, 9.0);
    selvane::normalFieldsWithK(linalg::vectorView(plus), linalg::vectorView(minus), linalg::vectorView(sigma),
                               linalg::vectorView(k), linalg::vectorView(out2), linalg::vectorView(in2));
    EXPECT_EQ(out2, out);
    EXPECT_EQ(in2, in);
}

} // namespace
