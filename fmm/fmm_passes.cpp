#include "fmm/fmm_passes.hpp"

#include "bem/laplace_fund_sol.hpp"


namespace kalvo::bem::fmm {

void localToElement(const LeafOperator& P, ConstCoefficientView coefficients, std::span<std::complex<double>> a) {
    if (coefficients.size != P.rows || a.size() != P.cols) throw std::runtime_error("Sizes don't match");
    // Kept per thread: this runs for every leaf and W box of every apply.
    thread_local std::vector<std::complex<double>> scratch;
    scratch.assign(coefficients.data, coefficients.data + coefficients.size);
    const std::uint64_t p = P.degree;
    for (std::uint64_t n = 1; n <= p; ++n)
        for (std::uint64_t m = 1; m <= n; ++m) scratch[halfStorageIndex(n, m)] *= 2.0;
    for (auto& s : scratch) s *= k1; // the kernel factor 1 / (4 pi)
    linalg::gemv(P.view(), linalg::vectorView<const std::complex<double>>(scratch.data(), scratch.size()),
                 linalg::vectorView(a.data(), a.size()), linalg::Op::ConjTrans, 1.0, 1.0);
}

} // namespace kalvo::bem::fmm
