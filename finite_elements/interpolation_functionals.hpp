#pragma once
#include "finite_elements/h1_shape_functions.hpp"
#include "finite_elements/hcurl_shape_functions.hpp"
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/interpolation_block_matrix.hpp"
#include "finite_elements/l2_shape_functions.hpp"
#include "linear_algebra/dense.hpp"
#include "mesh/reference_element.hpp"
#include "quadrature/rule_bundles.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

// The moments with which projection-based interpolation measures a function on
// the reference triangle or square, and the blocks of the local interpolation
// matrix that hold the same moments of the basis functions.
//
// A functional is a weighted sum over its points. It is applied either to a
// function given by functors (called once per point, in point order, with the
// reference point and an output of the sample's size) or, while a block is
// built, to a basis function whose samples are read from a table; both go
// through the same per-point accumulation. All tables are function-major
// (function j at point i at j N + i); vector tables are the x block followed by
// the y block. Gradients and curls are taken in reference coordinates.
namespace kalvo::sfun {

namespace helper {

// Splits a contiguous array into N consecutive views of equal length.
template <std::size_t N, class T>
std::array<std::span<T>, N> slice(std::span<T> data) {
    static_assert(N > 0, "at least one part");
    if (data.size() % N != 0) throw std::runtime_error("kalvo::sfun::helper::slice::Sizes do not match!");
    const std::size_t part = data.size() / N;
    std::array<std::span<T>, N> parts;
    for (std::size_t k = 0; k < N; ++k) parts[k] = data.subspan(k * part, part);
    return parts;
}

} // namespace helper

namespace detail_ {

template <std::uint8_t RT>
using RefElement_ = topo::ReferenceElement<static_cast<topo::RET>(RT)>;

template <std::uint8_t RT>
constexpr std::size_t numVertices_() {
    return RT == TRIA ? 3 : 4;
}

// Calls a functor f(xi, sample) at point k of an interleaved point list.
template <class F>
void callAt_(F& f, const std::vector<double>& points, std::size_t k, double* sample, std::size_t n) {
    f(std::span<const double>(points.data() + 2 * k, 2), std::span<double>(sample, n));
}

// A rule view and its points and weights copied out.
struct RuleCopy_ {
    std::vector<double> points;
    std::vector<double> weights;
    std::size_t size() const { return weights.size(); }
};
inline RuleCopy_ copyRule_(std::size_t numPoints, std::size_t dim, const double* points, const double* weights) {
    return {std::vector<double>(points, points + dim * numPoints), std::vector<double>(weights, weights + numPoints)};
}
inline RuleCopy_ surfaceRule_(std::uint64_t order, std::uint8_t rt) {
    const quad::SurfaceRules rules(order);
    const auto rule = rules.rule(rt);
    return copyRule_(rule.numPoints, 2, rule.points, rule.weights);
}
inline RuleCopy_ lineRule_(std::uint64_t order) {
    const quad::LineRules rules(order);
    const auto rule = rules.gauss.getRule(order);
    return copyRule_(rule.numPoints, 1, rule.points, rule.weights);
}

} // namespace detail_

// ---------------------------------------------------------------------------
// Vertex evaluation (H1): one row per vertex, l_v(u) = u(v).
template <std::uint8_t RT>
struct VertexEvaluation {
    static constexpr std::size_t numRows = detail_::numVertices_<RT>();

    // The reference vertices, two coordinates each, in vertex order.
    static std::vector<double> points() {
        std::vector<double> p;
        for (std::size_t v = 0; v < numRows; ++v) {
            const double* x = detail_::RefElement_<RT>::getVertexCoordinates(v);
            p.push_back(x[0]);
            p.push_back(x[1]);
        }
        return p;
    }

    // The value functor writes each vertex value straight into its row.
    template <class Value>
    void apply(Value&& value, double* rows) const {
        const std::vector<double> p = points();
        for (std::size_t v = 0; v < numRows; ++v) detail_::callAt_(value, p, v, rows + v, 1);
    }
};

// ---------------------------------------------------------------------------
// Edge moments of H1 (Basis = H1Basis<RT>) and HCurl (Basis = HCurlBasis<RT>).
// Per edge e with tangent t_e = vb - va, rows j = 0 .. n_e - 1:
//   H1:    m_{e,j}(u) = |t_e| sum_i w_i (grad u(x_e(s_i)) . t_e) T_e[j][i],  T_e[j][i] = grad phi_{e,j} . t_e
//   HCurl: m_{e,j}(u) =       sum_i w_i (u(x_e(s_i)) . t_e)      T_e[j][i],  T_e[j][i] = psi_{e,j} . t_e
// The sample of a point is two numbers: the gradient (H1) or the value (HCurl).
template <std::uint8_t RT, class Basis>
class EdgeMoments {
    static constexpr bool isH1_ = std::is_same_v<typename Basis::Kind, P0::LegendreGenerator>;
    static_assert(isH1_ || std::is_same_v<typename Basis::Kind, P1::P1_Kind1_JacobiGenerator>,
                  "edge moments exist for H1 and HCurl");

public:
    static constexpr std::size_t numEdges = detail_::numVertices_<RT>();

    EdgeMoments(const Basis& basis, std::uint64_t ruleOrder)
        : basisFunction(basis), rule_(detail_::lineRule_(ruleOrder)) {
        const std::size_t N = rule_.size();
        numEdgeFunctions = basis.generator().numEdgeFunctions();
        points.assign(2 * numEdges * N, 0.0);
        tables.assign(numEdges * numEdgeFunctions * N, 0.0);
        std::vector<double> buffer(2 * numEdgeFunctions * N);
        for (std::size_t e = 0; e < numEdges; ++e) {
            const auto nodes = detail_::RefElement_<RT>::getSubEntityNodes(1, e);
            const double* a = detail_::RefElement_<RT>::getVertexCoordinates(nodes[0]);
            const double* b = detail_::RefElement_<RT>::getVertexCoordinates(nodes[1]);
            tangents[e] = {b[0] - a[0], b[1] - a[1]};
            scales[e] = isH1_ ? std::hypot(tangents[e][0], tangents[e][1]) : 1.0;

            std::span<double> edgePoints(points.data() + 2 * e * N, 2 * N);
            topo::ReferenceElementParametrization<static_cast<topo::RET>(RT)>::template get<1>(e)(rule_.points,
                                                                                                   edgePoints);
            const Points at{edgePoints.data(), edgePoints.size()};
            auto halves = helper::slice<2>(std::span<double>(buffer));
            if constexpr (isH1_)
                h1EdgeGradients<RT>(basis, e, at, {halves[0].data()}, {halves[1].data()});
            else
                hcurlEdgeValues<RT>(basis, e, at, {halves[0].data()}, {halves[1].data()});
            double* table = tables.data() + e * numEdgeFunctions * N;
            for (std::size_t k = 0; k < numEdgeFunctions * N; ++k)
                table[k] = halves[0][k] * tangents[e][0] + halves[1][k] * tangents[e][1];
        }
    }

    std::size_t numRows() const { return numEdges * numEdgeFunctions; }
    std::size_t numPoints() const { return numEdges * rule_.size(); }
    static constexpr std::size_t sampleSize = 2;

    // Adds the contribution of point k (edge k / N, rule point k % N).
    void add(std::size_t k, const double* sample, double* rows) const {
        const std::size_t N = rule_.size();
        const std::size_t e = k / N;
        const std::size_t i = k % N;
        const double f = scales[e] * rule_.weights[i] * (sample[0] * tangents[e][0] + sample[1] * tangents[e][1]);
        const double* table = tables.data() + e * numEdgeFunctions * N;
        double* r = rows + e * numEdgeFunctions;
        for (std::size_t j = 0; j < numEdgeFunctions; ++j) r[j] += f * table[j * N + i];
    }

    // The function through its functor (H1: the derivative functor, HCurl: the
    // value functor), edge by edge, point by point.
    template <class F>
    void apply(F&& f, double* rows) const {
        std::array<double, 2> sample{};
        for (std::size_t k = 0; k < numPoints(); ++k) {
            sample = {0.0, 0.0};
            detail_::callAt_(f, points, k, sample.data(), 2);
            add(k, sample.data(), rows);
        }
    }

    Basis basisFunction;
    std::size_t numEdgeFunctions = 0;
    std::vector<double> points; // all edges' rule points, edge by edge
    std::array<std::array<double, 2>, numEdges> tangents{};
    std::array<double, numEdges> scales{};
    std::vector<double> tables; // per edge n_e x N

private:
    detail_::RuleCopy_ rule_;
};

// ---------------------------------------------------------------------------
// Face gradient moments (H1): m_{f,k}(u) = sum_i w_i grad u(x_i) . grad phi_{f,k}(x_i).
template <std::uint8_t RT>
class FaceGradientMoments {
public:
    FaceGradientMoments(const H1Basis<RT>& basis, std::uint64_t ruleOrder)
        : basisFunction(basis), rule_(detail_::surfaceRule_(ruleOrder, RT)) {
        const std::size_t N = rule_.size();
        numFaceFunctions = basis.generator().template numFaceFunctions<RT>();
        gradients.assign(2 * numFaceFunctions * N, 0.0);
        auto halves = helper::slice<2>(std::span<double>(gradients));
        h1FaceGradients<RT>(basis, 0, {rule_.points.data(), rule_.points.size()}, {halves[0].data()},
                            {halves[1].data()});
    }

    std::size_t numRows() const { return numFaceFunctions; }
    std::size_t numPoints() const { return rule_.size(); }
    const std::vector<double>& points() const { return rule_.points; }
    static constexpr std::size_t sampleSize = 2;

    void add(std::size_t i, const double* g, double* rows) const {
        const std::size_t N = rule_.size();
        const std::size_t block = numFaceFunctions * N;
        const double w = rule_.weights[i];
        for (std::size_t k = 0; k < numFaceFunctions; ++k)
            rows[k] += w * (g[0] * gradients[k * N + i] + g[1] * gradients[block + k * N + i]);
    }

    template <class Derivative>
    void apply(Derivative&& derivative, double* rows) const {
        std::array<double, 2> g{};
        for (std::size_t i = 0; i < numPoints(); ++i) {
            g = {0.0, 0.0};
            detail_::callAt_(derivative, rule_.points, i, g.data(), 2);
            add(i, g.data(), rows);
        }
    }

    H1Basis<RT> basisFunction;
    std::size_t numFaceFunctions = 0;
    std::vector<double> gradients; // G: x block, y block

private:
    detail_::RuleCopy_ rule_;
};

// ---------------------------------------------------------------------------
// Face curl-and-gradient moments (HCurl): n_f curl rows over the order-r rule,
// c_k(u) = sum_i w_i curl u(x_i) curl psi_{f,k}(x_i), then n_g gradient rows
// over the order-r' rule, g_l(u) = sum_i w'_i u(y_i) . grad phi'_{f,l}(y_i),
// phi' the H1 face functions of order p + 1.
template <std::uint8_t RT>
class FaceCurlGradientMoments {
public:
    FaceCurlGradientMoments(const HCurlBasis<RT>& basis, std::uint64_t curlOrder, std::uint64_t gradientOrder)
        : basisFunction(basis), h1Function(basis.order() + 1), curlRule_(detail_::surfaceRule_(curlOrder, RT)),
          gradientRule_(detail_::surfaceRule_(gradientOrder, RT)) {
        numFaceFunctions = basis.generator().numFaceFunctions();
        numGradientRows = h1Function.generator().template numFaceFunctions<RT>();
        curls.assign(numFaceFunctions * curlRule_.size(), 0.0);
        hcurlFaceCurls<RT>(basis, 0, {curlRule_.points.data(), curlRule_.points.size()}, {curls.data()});
        gradients.assign(2 * numGradientRows * gradientRule_.size(), 0.0);
        auto halves = helper::slice<2>(std::span<double>(gradients));
        h1FaceGradients<RT>(h1Function, 0, {gradientRule_.points.data(), gradientRule_.points.size()},
                            {halves[0].data()}, {halves[1].data()});
    }

    std::size_t numRows() const { return numFaceFunctions + numGradientRows; }
    std::size_t numCurlPoints() const { return curlRule_.size(); }
    std::size_t numGradientPoints() const { return gradientRule_.size(); }
    const std::vector<double>& curlPoints() const { return curlRule_.points; }
    const std::vector<double>& gradientPoints() const { return gradientRule_.points; }

    // Curl sample (1 number) at curl point i.
    void addCurl(std::size_t i, const double* curl, double* rows) const {
        const std::size_t N = curlRule_.size();
        const double f = curlRule_.weights[i] * curl[0];
        for (std::size_t k = 0; k < numFaceFunctions; ++k) rows[k] += f * curls[k * N + i];
    }
    // Value sample (2 numbers) at gradient point i.
    void addValue(std::size_t i, const double* u, double* rows) const {
        const std::size_t N = gradientRule_.size();
        const std::size_t block = numGradientRows * N;
        const double w = gradientRule_.weights[i];
        double* r = rows + numFaceFunctions;
        for (std::size_t l = 0; l < numGradientRows; ++l)
            r[l] += w * (u[0] * gradients[l * N + i] + u[1] * gradients[block + l * N + i]);
    }

    // The derivative functor at the curl points first, then the value functor
    // at the gradient points.
    template <class Value, class Derivative>
    void apply(Value&& value, Derivative&& derivative, double* rows) const {
        for (std::size_t i = 0; i < numCurlPoints(); ++i) {
            double c = 0.0;
            detail_::callAt_(derivative, curlRule_.points, i, &c, 1);
            addCurl(i, &c, rows);
        }
        std::array<double, 2> u{};
        for (std::size_t i = 0; i < numGradientPoints(); ++i) {
            u = {0.0, 0.0};
            detail_::callAt_(value, gradientRule_.points, i, u.data(), 2);
            addValue(i, u.data(), rows);
        }
    }

    HCurlBasis<RT> basisFunction;
    H1Basis<RT> h1Function; // order p + 1
    std::size_t numFaceFunctions = 0;
    std::size_t numGradientRows = 0;
    std::vector<double> curls;     // C
    std::vector<double> gradients; // G': x block, y block

private:
    detail_::RuleCopy_ curlRule_;
    detail_::RuleCopy_ gradientRule_;
};

// ---------------------------------------------------------------------------
// Face value moments (L2): m_k(u) = sum_i w_i u(x_i) V[k][i] over all L2 functions.
template <std::uint8_t RT>
class FaceValueMoments {
public:
    FaceValueMoments(const L2Basis<RT>& basis, std::uint64_t ruleOrder)
        : basisFunction(basis), rule_(detail_::surfaceRule_(ruleOrder, RT)) {
        numFunctions = basis.numFunctions();
        values.assign(numFunctions * rule_.size(), 0.0);
        basis.values({rule_.points.data(), rule_.points.size()}, {values.data()});
    }

    std::size_t numRows() const { return numFunctions; }
    std::size_t numPoints() const { return rule_.size(); }
    const std::vector<double>& points() const { return rule_.points; }
    static constexpr std::size_t sampleSize = 1;

    void add(std::size_t i, const double* u, double* rows) const {
        const std::size_t N = rule_.size();
        const double f = rule_.weights[i] * u[0];
        for (std::size_t k = 0; k < numFunctions; ++k) rows[k] += f * values[k * N + i];
    }

    template <class Value>
    void apply(Value&& value, double* rows) const {
        for (std::size_t i = 0; i < numPoints(); ++i) {
            double u = 0.0;
            detail_::callAt_(value, rule_.points, i, &u, 1);
            add(i, &u, rows);
        }
    }

    L2Basis<RT> basisFunction;
    std::size_t numFunctions = 0;
    std::vector<double> values; // V

private:
    detail_::RuleCopy_ rule_;
};

// ---------------------------------------------------------------------------
// Which sub-entity groups carry DOFs at the basis's order.
template <std::uint8_t RT>
bool h1HasEdgeDofs(std::uint64_t p) {
    return p >= 2;
}
template <std::uint8_t RT>
bool h1HasFaceDofs(std::uint64_t p) {
    return RT == TRIA ? p >= 3 : p >= 2;
}
inline bool hcurlHasFaceDofs(std::uint64_t p) { return p >= 2; }

// Computes the blocks of the local interpolation matrix of a basis and inserts
// them, in the order (vertices, vertices), (edges, edges), (edges, vertices),
// (face, face), (face, edges), (face, vertices), skipping the groups without
// DOFs. The blocks use functionals of rule order 2p (2p + 1 for the L2 block
// and the gradient rows of the HCurl face).
template <std::uint8_t RT>
void insertInterpolationBlocks(const H1Basis<RT>& basis, InterpolationBlockMatrix& matrix);
template <std::uint8_t RT>
void insertInterpolationBlocks(const HCurlBasis<RT>& basis, InterpolationBlockMatrix& matrix);
template <std::uint8_t RT>
void insertInterpolationBlocks(const L2Basis<RT>& basis, InterpolationBlockMatrix& matrix);

extern template void insertInterpolationBlocks<TRIA>(const H1Basis<TRIA>&, InterpolationBlockMatrix&);
extern template void insertInterpolationBlocks<QUAD>(const H1Basis<QUAD>&, InterpolationBlockMatrix&);
extern template void insertInterpolationBlocks<TRIA>(const HCurlBasis<TRIA>&, InterpolationBlockMatrix&);
extern template void insertInterpolationBlocks<QUAD>(const HCurlBasis<QUAD>&, InterpolationBlockMatrix&);
extern template void insertInterpolationBlocks<TRIA>(const L2Basis<TRIA>&, InterpolationBlockMatrix&);
extern template void insertInterpolationBlocks<QUAD>(const L2Basis<QUAD>&, InterpolationBlockMatrix&);

} // namespace kalvo::sfun
