// The dense products and factorisations are called from every pool worker at
// once. The system's serial BLAS shares work buffers between threads without a
// lock, so these calls must give the same bits from 16 threads as from one.
#include "linear_algebra/dense.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace la = kalvo::linalg;
using C = std::complex<double>;

namespace {

struct Results {
    std::vector<C> gemv, gemvConj, gemm;
    std::vector<double> realGemv, inverse, pseudoInverse;
    bool operator==(const Results& o) const {
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
        };
        return same(gemv, o.gemv) && same(gemvConj, o.gemvConj) && same(gemm, o.gemm) &&
               same(realGemv, o.realGemv) && same(inverse, o.inverse) && same(pseudoInverse, o.pseudoInverse);
    }
};

// Sizes at which the serial BLAS takes its work buffers from the shared pool.
constexpr std::size_t n = 121;

Results compute(const std::vector<C>& a, const std::vector<C>& b, const std::vector<double>& r) {
    Results out;
    out.gemv.assign(n, C(0.0));
    la::gemv(la::matrixView(a.data(), n, n), la::vectorView(b.data(), n), la::vectorView(out.gemv.data(), n));
    out.gemvConj.assign(n, C(0.0));
    la::gemv(la::matrixView(a.data(), n, n), la::vectorView(b.data(), n), la::vectorView(out.gemvConj.data(), n),
             la::Op::ConjTrans);
    out.gemm.assign(n * n, C(0.0));
    la::gemm(n, n, n, a.data(), b.data(), out.gemm.data());
    out.realGemv.assign(n, 0.0);
    la::gemv(la::matrixView(r.data(), n, n), la::vectorView(r.data(), n), la::vectorView(out.realGemv.data(), n));
    out.inverse = r;
    la::invert(la::matrixView(out.inverse.data(), n, n));
    const la::QRPseudoInverse p(la::matrixView(r.data(), n, n / 2));
    out.pseudoInverse = p.P->values;
    return out;
}

} // namespace

TEST(DenseConcurrency, SixteenThreadsGiveTheSerialBits) {
    std::mt19937 g(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<C> a(n * n), b(n * n);
    for (C& v : a) v = C(u(g), u(g));
    for (C& v : b) v = C(u(g), u(g));
    std::vector<double> r(n * n);
    for (double& v : r) v = u(g);
    for (std::size_t i = 0; i < n; ++i) r[i * n + i] += 4.0; // well conditioned

    const Results serial = compute(a, b, r);
    std::vector<int> mismatches(16, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int it = 0; it < 20; ++it)
                if (!(compute(a, b, r) == serial)) ++mismatches[t];
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < 16; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
