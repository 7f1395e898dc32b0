/*
 * Evaluates element-wise basis functions by computing the H1 functions of the same order and
 * transforming them in place. The constructor integrates the H1 functions once and keeps the
 * results in means_; values() then fills the caller's buffer through h1Values_ and hands it to
 * removeMeans_, which recombines the vertex blocks and shifts the remaining ones by the stored
 * means. The steps share one block order, vertices, edges, face, so a change to it must reach each
 * of them. Order 0 bypasses this path: means_ stays empty and values() writes the constant
 * directly.
 */
#include "finite_elements/l2_shape_functions.hpp"
#include "finite_elements/unreachable.hpp"

#include "linear_algebra/dense.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kalvo::sfun::L2 {

namespace {

// Column k holds the coefficients of new function k in the vertex functions:
// the constant 1/area first, then mean-free combinations. The entries are the
// doubles the basis is defined with (4/3 is 2 - 2/3 in double, one unit in the
// last place above the double nearest 4/3).
constexpr std::array<double, 9> kTriangleRecombination{
    2.0, 2.0, 2.0,                                           //
    -0.6666666666666666, 1.3333333333333335, -0.6666666666666666, //
    -0.6666666666666666, -0.6666666666666666, 1.3333333333333335};
// A bilinear vertex function has mean 1/4 on the square, so column 1 has mean (0.75 - 3 * 0.25) /
// 4 = 0, while column 0 sums the four functions to 1.
constexpr std::array<double, 16> kSquareRecombination{
    1.0, 1.0, 1.0, 1.0,       //
    -0.25, 0.75, -0.25, -0.25, //
    -0.25, -0.25, 0.75, -0.25, //
    -0.25, -0.25, -0.25, 0.75};

// The methods below test for TRIA and treat anything else as the square, so this check is what
// makes their two-way branches valid.
void checkReferenceType(std::uint8_t rt) {
    if (rt != TRIA && rt != QUAD) kalvo::fe::detail_::mustNotReach_();
}

} // namespace

L2LegendreGenerator::L2LegendreGenerator(std::uint64_t order, std::uint8_t referenceType)
    : order_(order), referenceType_(referenceType), h1_(order) {
    checkReferenceType(referenceType);
    if (order_ == 0) return;

    // Means by the element's own rule of order p, which integrates the H1
    // functions of order p exactly.
    const quad::SurfaceRules rules(order_);
    const auto rule = rules.rule(referenceType_);
    const std::size_t m = rule.numPoints;
    const std::size_t f = numFunctions();
    std::vector<double> block(f * m);
    h1Values_({rule.points, 2 * m}, block.data());

    // Dividing by the element's area turns the integral into a mean: the triangle has area 1/2,
    // hence the factor 2.
    const double scale = referenceType_ == TRIA ? 2.0 : 1.0;
    means_.assign(f, 0.0);
    for (std::size_t k = 0; k < f; ++k) {
        double integral = 0.0;
        for (std::size_t q = 0; q < m; ++q) integral += rule.weights[q] * block[k * m + q];
        means_[k] = scale * integral;
    }
    means_[0] = 0.0;
}

std::size_t L2LegendreGenerator::numFunctions() const {
    const std::size_t p = order_;
    return referenceType_ == TRIA ? (p + 1) * (p + 2) / 2 : (p + 1) * (p + 1);
}

// Each eval call returns the number of doubles it wrote, which places the next block directly
// behind it. The vertex blocks must come first because removeMeans_ addresses them as the leading
// columns.
std::size_t L2LegendreGenerator::h1Values_(Points points, double* out) const {
    double* o = out;
    if (referenceType_ == TRIA) {
        for (std::size_t v = 0; v < 3; ++v) o += h1_.evalNode_<TRIA>(v, points, o);
        for (std::size_t e = 0; e < 3; ++e) o += h1_.evalEdge_<TRIA>(e, points, o);
        o += h1_.evalFace_<TRIA>(points, o);
    } else {
        for (std::size_t v = 0; v < 4; ++v) o += h1_.evalNode_<QUAD>(v, points, o);
        for (std::size_t e = 0; e < 4; ++e) o += h1_.evalEdge_<QUAD>(e, points, o);
        o += h1_.evalFace_<QUAD>(points, o);
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t L2LegendreGenerator::values(Points points, Output out) const {
    const std::size_t n = points.numPoints();
    if (order_ == 0) {
        std::fill(out.data, out.data + n, referenceType_ == TRIA ? 2.0 : 1.0);
        return n;
    }
    const std::size_t written = h1Values_(points, out.data);
    removeMeans_(out.data, n);
    return written;
}

// Expects raw H1 values and must run once per buffer, since a second pass would recombine and
// shift again.
void L2LegendreGenerator::removeMeans_(double* out, std::size_t n) const {
    if (order_ == 0) return;
    const std::size_t nv = numVertices_();
    const double* recombination = referenceType_ == TRIA ? kTriangleRecombination.data() : kSquareRecombination.data();

    // The product needs its own buffer because its input columns are still being read from `out`.
    std::vector<double> combined(nv * n);
    linalg::gemm(linalg::MatrixView<const double>{out, nv * n, n, nv},
                 linalg::MatrixView<const double>{recombination, nv * nv, nv, nv},
                 linalg::MatrixView<double>{combined.data(), nv * n, n, nv});
    std::copy(combined.begin(), combined.end(), out);

    const std::size_t f = numFunctions();
    // The vertex columns are already settled by the recombination, so the shift starts behind
    // them: for p = 2 on the triangle, at k = 3 of 6.
    for (std::size_t k = nv; k < f; ++k)
        for (std::size_t j = 0; j < n; ++j) out[k * n + j] -= means_[k];
}

} // namespace kalvo::sfun::L2
