#pragma once
#include "finite_elements/h1_shape_functions.hpp"
#include "finite_elements/hcurl_shape_functions.hpp"
#include "finite_elements/shape_function_types.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace kalvo::sfun {

namespace detail_ {

// The generator a basis function of reference type RT holds for the kind G.
template <std::uint8_t RT, class G>
struct GeneratorOf_ {
    using type = G;
};
template <std::uint8_t RT>
struct GeneratorOf_<RT, P1::P1_Kind1_JacobiGenerator> {
    using type = P1::JacobiGenerator<RT>;
};

// Kinds whose basis exists at order 0 (the element-wise constants) say so here.
template <class G>
struct AllowsOrderZero_ : std::false_type {};

} // namespace detail_

// All hierarchical shape functions of one space kind (generator G) and one order
// on the reference triangle (RT = TRIA) or square (RT = QUAD), in element order:
// vertex functions vertex by vertex, then edge functions edge by edge with
// increasing polynomial index, then the face functions. The same order numbers
// the element's degrees of freedom. Immutable after construction; evaluation is
// const, allocates nothing and may run on several threads at once.
//
// Kinds other than H1 and HCurl plug in through their generator: it is built
// from (order, RT) when it offers that constructor, else from the order, and
// evaluates the whole element with values(points, out) / derivatives(points, out).
template <std::uint8_t RT, class G>
class HierarchicalBasisFunction {
    static_assert(RT == TRIA || RT == QUAD, "hierarchical bases exist on the triangle and the square");

public:
    using Kind = G;
    using Generator = typename detail_::GeneratorOf_<RT, G>::type;
    static constexpr std::uint8_t referenceType = RT;
    static constexpr std::size_t numVertices = RT == TRIA ? 3 : 4;
    static constexpr std::size_t numEdges = RT == TRIA ? 3 : 4;

    explicit HierarchicalBasisFunction(std::uint64_t order) : order_(checkedOrder_(order)), generator_(make_(order)) {}

    std::uint64_t order() const { return order_; }
    const Generator& generator() const { return generator_; }

    // Number of functions F of the element.
    std::size_t numFunctions() const {
        if constexpr (isH1) return generator_.template numFunctions<RT>();
        else return generator_.numFunctions();
    }

    // Values of all functions at the n points (HCurl: the x block, then the y
    // block); returns F n, the doubles written per block.
    std::size_t values(Points points, Output out) const {
        double* o = out.data;
        if constexpr (isH1) {
            for (std::size_t v = 0; v < numVertices; ++v) o += generator_.template evalNode_<RT>(v, points, o);
            for (std::size_t e = 0; e < numEdges; ++e) o += generator_.template evalEdge_<RT>(e, points, o);
            o += generator_.template evalFace_<RT>(points, o);
            return static_cast<std::size_t>(o - out.data);
        } else if constexpr (isHCurl) {
            const std::size_t block = numFunctions() * points.numPoints();
            double* oy = out.data + block;
            std::size_t written = 0;
            for (std::size_t e = 0; e < numEdges; ++e) written += generator_.edge_(e, points, o + written, oy + written);
            written += generator_.face_(points, o + written, oy + written);
            return written;
        } else {
            return generator_.values(points, out);
        }
    }

    // H1: the d/dx block, then the d/dy block; HCurl: one block of curls
    // dv_y/dx - dv_x/dy. Returns F n.
    std::size_t derivatives(Points points, Output out) const {
        double* o = out.data;
        if constexpr (isH1) {
            const std::size_t block = numFunctions() * points.numPoints();
            double* oy = out.data + block;
            std::size_t written = 0;
            for (std::size_t v = 0; v < numVertices; ++v)
                written += generator_.template evalNode_<RT>(v, points, o + written, oy + written);
            for (std::size_t e = 0; e < numEdges; ++e)
                written += generator_.template evalEdge_<RT>(e, points, o + written, oy + written);
            written += generator_.template evalFace_<RT>(points, o + written, oy + written);
            return written;
        } else if constexpr (isHCurl) {
            for (std::size_t e = 0; e < numEdges; ++e) o += generator_.edge_(e, points, o);
            o += generator_.face_(points, o);
            return static_cast<std::size_t>(o - out.data);
        } else {
            return generator_.derivatives(points, out);
        }
    }

private:
    static constexpr bool isH1 = std::is_same_v<G, P0::LegendreGenerator>;
    static constexpr bool isHCurl = std::is_same_v<G, P1::P1_Kind1_JacobiGenerator>;

    static std::uint64_t checkedOrder_(std::uint64_t order) {
        if (order < 1 && !detail_::AllowsOrderZero_<G>::value)
            throw std::runtime_error(
                "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces");
        return order;
    }
    static Generator make_(std::uint64_t order) {
        if constexpr (std::is_constructible_v<Generator, std::uint64_t, std::uint8_t>) return Generator(order, RT);
        else return Generator(order);
    }

    std::uint64_t order_;
    Generator generator_;
};

// ------------------------------------------------------------------------
// Per-sub-entity entry points, shaped for plain function pointers
// (basis function, sub-entity index, points, output blocks) -> doubles written
// per block. Face forms ignore the index. Output blocks hold only the functions
// of that sub-entity, function-major.

template <std::uint8_t RT>
using H1Basis = HierarchicalBasisFunction<RT, P0::LegendreGenerator>;
template <std::uint8_t RT>
using HCurlBasis = HierarchicalBasisFunction<RT, P1::P1_Kind1_JacobiGenerator>;

// Pointer types of the one-block and two-block forms.
template <class Basis>
using SubEntityBlockFn = std::size_t (*)(const Basis&, std::size_t, Points, Output);
template <class Basis>
using SubEntityBlockPairFn = std::size_t (*)(const Basis&, std::size_t, Points, Output, Output);

template <std::uint8_t RT>
std::size_t h1VertexValues(const H1Basis<RT>& b, std::size_t v, Points points, Output out) {
    return b.generator().template evalNode_<RT>(v, points, out.data);
}
template <std::uint8_t RT>
std::size_t h1VertexGradients(const H1Basis<RT>& b, std::size_t v, Points points, Output dx, Output dy) {
    return b.generator().template evalNode_<RT>(v, points, dx.data, dy.data);
}
template <std::uint8_t RT>
std::size_t h1EdgeValues(const H1Basis<RT>& b, std::size_t e, Points points, Output out) {
    return b.generator().template evalEdge_<RT>(e, points, out.data);
}
template <std::uint8_t RT>
std::size_t h1EdgeGradients(const H1Basis<RT>& b, std::size_t e, Points points, Output dx, Output dy) {
    return b.generator().template evalEdge_<RT>(e, points, dx.data, dy.data);
}
template <std::uint8_t RT>
std::size_t h1FaceValues(const H1Basis<RT>& b, std::size_t, Points points, Output out) {
    return b.generator().template evalFace_<RT>(points, out.data);
}
template <std::uint8_t RT>
std::size_t h1FaceGradients(const H1Basis<RT>& b, std::size_t, Points points, Output dx, Output dy) {
    return b.generator().template evalFace_<RT>(points, dx.data, dy.data);
}

template <std::uint8_t RT>
std::size_t hcurlEdgeValues(const HCurlBasis<RT>& b, std::size_t e, Points points, Output x, Output y) {
    return b.generator().edge_(e, points, x.data, y.data);
}
template <std::uint8_t RT>
std::size_t hcurlEdgeCurls(const HCurlBasis<RT>& b, std::size_t e, Points points, Output curl) {
    return b.generator().edge_(e, points, curl.data);
}
template <std::uint8_t RT>
std::size_t hcurlFaceValues(const HCurlBasis<RT>& b, std::size_t, Points points, Output x, Output y) {
    return b.generator().face_(points, x.data, y.data);
}
template <std::uint8_t RT>
std::size_t hcurlFaceCurls(const HCurlBasis<RT>& b, std::size_t, Points points, Output curl) {
    return b.generator().face_(points, curl.data);
}

} // namespace kalvo::sfun
