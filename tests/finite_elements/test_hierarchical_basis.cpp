/*
 * Checks the frame around the generators and the callables built on it: the order of functions in
 * an element, the exact extent of the output, empty and odd point lists, the rule for order 0, and
 * the choice of basis by element type. Buffers are mostly filled with NaN or another marker before
 * a call, so unwritten entries show up afterwards. The element-order tests rebuild the full result
 * from the sub-entity functions and compare it with the element-wide evaluation. A small constant
 * generator defined here stands for the kind that exists at order 0.
 */
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "shape_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

// A kind plugged into the frame through its generator, as the element-wise
// constants are: it exists at order 0 and has no derivatives.
namespace test_kind {
// Supplies what the tests below use: a constructor from order and shape, a function count that
// does not depend on the order, and a values function.
struct ConstantGenerator {
    // 2 on the triangle and 1 on the square are the inverse areas of the reference shapes, so the
    // function integrates to 1 over either.
    ConstantGenerator(std::uint64_t order, std::uint8_t rt) : order(order), value(rt == kalvo::sfun::TRIA ? 2.0 : 1.0) {}
    std::size_t numFunctions() const { return 1; }
    // Writes one number per point from out.data on and returns how many it wrote; two points give
    // two entries, whatever the size of the buffer.
    std::size_t values(kalvo::sfun::Points points, kalvo::sfun::Output out) const {
        for (std::size_t k = 0; k < points.numPoints(); ++k) out.data[k] = value;
        return points.numPoints();
    }
    std::uint64_t order;
    double value;
};
} // namespace test_kind

// Lifts the constructor's refusal of order 0 for this generator. The specialisation has to stand
// before the first use that instantiates the trait, hence its place ahead of the tests.
template <>
struct kalvo::sfun::detail_::AllowsOrderZero_<test_kind::ConstantGenerator> : std::true_type {};

namespace {

using kalvo::sfun::H1Basis;
using kalvo::sfun::HCurlBasis;
using kalvo::sfun::HierarchicalBasisFunction;
using kalvo::sfun::QUAD;
using kalvo::sfun::TRIA;
using namespace shape_test;

// NaN differs from itself, so a leftover one makes an exact vector comparison fail; direct checks
// have to use std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <std::uint8_t RT>
struct Shape {
    static constexpr std::uint8_t rt = RT;
    // Serves as the number of edges too, which is the same for both shapes.
    static constexpr std::size_t nv = RT == TRIA ? 3 : 4;
};
template <class S>
class BasisFrame : public ::testing::Test {};
using BothShapes = ::testing::Types<Shape<TRIA>, Shape<QUAD>>;
TYPED_TEST_SUITE(BasisFrame, BothShapes);

// The whole-element evaluation is the concatenation of the per-sub-entity entry
// points in the order vertices, edges, face; each entry point is used through a
// plain function pointer, as the interpolation code does.
TYPED_TEST(BasisFrame, H1ElementOrderIsVerticesThenEdgesThenFace) {
    constexpr auto RT = TypeParam::rt;
    using B = H1Basis<RT>;
    // The pointer types fix one signature for vertex, edge and face functions: basis, sub-entity
    // index, points and output. An entry point that does not match would not compile here.
    const kalvo::sfun::SubEntityBlockFn<B> vertex = &kalvo::sfun::h1VertexValues<RT>, edge = &kalvo::sfun::h1EdgeValues<RT>,
                                           face = &kalvo::sfun::h1FaceValues<RT>;
    // Gradients go to two separate outputs, one per derivative direction.
    const kalvo::sfun::SubEntityBlockPairFn<B> vertexG = &kalvo::sfun::h1VertexGradients<RT>,
                                               edgeG = &kalvo::sfun::h1EdgeGradients<RT>,
                                               faceG = &kalvo::sfun::h1FaceGradients<RT>;
    const auto pts = randomInteriorPoints(RT, 5, 9);
    const std::size_t n = 5;
    for (std::uint64_t p = 1; p <= 5; ++p) {
        const B basis(p);
        const std::size_t F = basis.numFunctions();
        std::vector<double> val(F * n, kNaN), dx(F * n, kNaN), dy(F * n, kNaN);
        std::size_t at = 0;
        // Places each block straight after the last and moves on by the returned length, so a
        // wrong return value shifts whatever follows and breaks the comparisons.
        const auto one = [&](auto fn, std::size_t index) {
            at += fn(basis, index, span(pts), kalvo::sfun::Output{val.data() + at, 0, 0, 0});
        };
        std::size_t atG = 0;
        // One shared offset serves both outputs, since the x and y blocks have equal length.
        const auto two = [&](auto fn, std::size_t index) {
            atG += fn(basis, index, span(pts), kalvo::sfun::Output{dx.data() + atG, 0, 0, 0},
                      kalvo::sfun::Output{dy.data() + atG, 0, 0, 0});
        };
        for (std::size_t v = 0; v < TypeParam::nv; ++v) one(vertex, v), two(vertexG, v);
        // At p = 1 edges and face have no functions and return 0, so the vertex blocks alone fill
        // the buffers.
        for (std::size_t e = 0; e < TypeParam::nv; ++e) one(edge, e), two(edgeG, e);
        one(face, 0), two(faceG, 0);
        // The lengths are checked before the contents: for p = 2 on the triangle, 3 vertex and 3
        // edge functions at 5 points make 30.
        ASSERT_EQ(at, F * n);
        ASSERT_EQ(atG, F * n);
        EXPECT_EQ(evalValues(basis, pts, 1), val);
        // The element-wide layout has all x derivatives before all y derivatives, so the two
        // buffers are joined in that order.
        std::vector<double> grad = dx;
        grad.insert(grad.end(), dy.begin(), dy.end());
        EXPECT_EQ(evalDerivatives(basis, pts, 2), grad);
    }
}

TYPED_TEST(BasisFrame, HCurlElementOrderIsEdgesThenFace) {
    constexpr auto RT = TypeParam::rt;
    using B = HCurlBasis<RT>;
    // The roles are the reverse of the H1 case: values have two components and need two outputs,
    // the curl is scalar and needs one.
    const kalvo::sfun::SubEntityBlockPairFn<B> edge = &kalvo::sfun::hcurlEdgeValues<RT>,
                                               face = &kalvo::sfun::hcurlFaceValues<RT>;
    const kalvo::sfun::SubEntityBlockFn<B> edgeC = &kalvo::sfun::hcurlEdgeCurls<RT>, faceC = &kalvo::sfun::hcurlFaceCurls<RT>;
    const auto pts = randomInteriorPoints(RT, 4, 10);
    const std::size_t n = 4;
    for (std::uint64_t p = 1; p <= 5; ++p) {
        const B basis(p);
        const std::size_t F = basis.numFunctions();
        std::vector<double> vx(F * n, kNaN), vy(F * n, kNaN), curl(F * n, kNaN);
        std::size_t at = 0, atC = 0;
        // The step after the last edge stands for the face, whose functions are then called with
        // index nv.
        for (std::size_t e = 0; e <= TypeParam::nv; ++e) {
            const bool isFace = e == TypeParam::nv;
            at += (isFace ? face : edge)(basis, e, span(pts), kalvo::sfun::Output{vx.data() + at, 0, 0, 0},
                                         kalvo::sfun::Output{vy.data() + at, 0, 0, 0});
            atC += (isFace ? faceC : edgeC)(basis, e, span(pts), kalvo::sfun::Output{curl.data() + atC, 0, 0, 0});
        }
        ASSERT_EQ(at, F * n);
        ASSERT_EQ(atC, F * n);
        std::vector<double> val = vx;
        val.insert(val.end(), vy.begin(), vy.end());
        EXPECT_EQ(evalValues(basis, pts, 2), val);
        EXPECT_EQ(evalDerivatives(basis, pts, 1), curl);
    }
}

TYPED_TEST(BasisFrame, WritesExactlyItsBlocksAndReturnsTheirLength) {
    constexpr auto RT = TypeParam::rt;
    const auto pts = randomInteriorPoints(RT, 3, 4);
    // Runs one basis through both evaluations. The arguments say how many blocks each writes,
    // while the return value is the length of a single block. For H1 on the triangle at p = 2 that
    // is 18, with 18 values and 36 derivatives written.
    const auto check = [&](const auto& basis, std::size_t valueBlocks, std::size_t derivativeBlocks) {
        const std::size_t block = basis.numFunctions() * 3;
        std::vector<double> out(valueBlocks * block + 7, kNaN);
        EXPECT_EQ(basis.values(span(pts), view(out)), block);
        // One comparison covers both sides: entries below the limit must be written, the seven
        // behind it must still be NaN.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(std::isnan(out[i]), i >= valueBlocks * block) << i;
        std::vector<double> der(derivativeBlocks * block + 7, kNaN);
        EXPECT_EQ(basis.derivatives(span(pts), view(der)), block);
        for (std::size_t i = 0; i < der.size(); ++i) EXPECT_EQ(std::isnan(der[i]), i >= derivativeBlocks * block) << i;
    };
    for (std::uint64_t p : {1u, 2u, 4u}) {
        // H1 has one value and two derivatives per function, H(curl) two components and one curl.
        check(H1Basis<RT>(p), 1, 2);
        check(HCurlBasis<RT>(p), 2, 1);
    }
}

TYPED_TEST(BasisFrame, EmptyAndOddPointLists) {
    constexpr auto RT = TypeParam::rt;
    const H1Basis<RT> h1(3);
    const HCurlBasis<RT> hcurl(3);
    std::vector<double> out(400, kNaN);
    const std::vector<double> none;
    // No points means length 0 and no write, which the loop over out confirms for the four calls
    // together.
    EXPECT_EQ(h1.values(span(none), view(out)), 0u);
    EXPECT_EQ(h1.derivatives(span(none), view(out)), 0u);
    EXPECT_EQ(hcurl.values(span(none), view(out)), 0u);
    EXPECT_EQ(hcurl.derivatives(span(none), view(out)), 0u);
    for (double v : out) EXPECT_TRUE(std::isnan(v));
    // Five doubles are two points; the fifth is ignored.
    const std::vector<double> odd{0.6, 0.3, 0.9, 0.2, 0.5};
    const std::vector<double> even(odd.begin(), odd.begin() + 4);
    // The point count also sets the stride between functions, so counting the lone fifth number as
    // a point would move the entries from function 1 on; the comparison with the even list would
    // then fail.
    EXPECT_EQ(h1.values(span(odd), view(out)), 2 * h1.numFunctions());
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 2 * h1.numFunctions()), evalValues(h1, even, 1));
    EXPECT_EQ(hcurl.derivatives(span(odd), view(out)), 2 * hcurl.numFunctions());
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 2 * hcurl.numFunctions()), evalDerivatives(hcurl, even, 1));
}

TEST(BasisFrame, OrderZeroOnlyForKindsThatHaveIt) {
    const std::string message = "HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces";
    // Takes a callable because the exception comes from the constructor itself; an object built in
    // the argument list would throw outside the try block.
    const auto expectRefused = [&](auto make) {
        try {
            make();
            ADD_FAILURE() << "order 0 accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    expectRefused([] { H1Basis<TRIA>(0); });
    expectRefused([] { H1Basis<QUAD>(0); });
    expectRefused([] { HCurlBasis<TRIA>(0); });
    expectRefused([] { HCurlBasis<QUAD>(0); });
    // The trait specialised above admits this kind. The generator's value, 2 for the triangle and
    // 1 for the square, shows that the frame passes its shape on.
    const HierarchicalBasisFunction<TRIA, test_kind::ConstantGenerator> constant(0);
    EXPECT_EQ(constant.order(), 0u);
    EXPECT_EQ(constant.generator().value, 2.0);
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((HierarchicalBasisFunction<QUAD, test_kind::ConstantGenerator>(0).generator().value), 1.0);
}

TEST(BasisFrame, OrderAndGeneratorAreKept) {
    const HCurlBasis<QUAD> b(4);
    EXPECT_EQ(b.order(), 4u);
    EXPECT_EQ(b.generator().order(), 4u);
    // The H(curl) generator is a template over the shape, while H1 uses one generator type for
    // both shapes and takes the shape as a template argument of its methods.
    static_assert(std::is_same_v<HCurlBasis<QUAD>::Generator, kalvo::sfun::P1::JacobiGenerator<QUAD>>);
    static_assert(std::is_same_v<H1Basis<TRIA>::Generator, kalvo::sfun::P0::LegendreGenerator>);
}

// ---------------------------------------------------------------- shape-function lists

template <class G>
using Pair = std::tuple<HierarchicalBasisFunction<TRIA, G>, HierarchicalBasisFunction<QUAD, G>>;

TEST(ShapeFunList, CallablesEvaluateThePairMemberOfTheirElementType) {
    // The tuple holds the triangle basis first and the square basis second; the std::get calls
    // below rely on that order.
    const Pair<kalvo::sfun::P0::LegendreGenerator> h1{H1Basis<TRIA>(3), H1Basis<QUAD>(3)};
    const Pair<kalvo::sfun::P1::P1_Kind1_JacobiGenerator> hcurl{HCurlBasis<TRIA>(2), HCurlBasis<QUAD>(2)};
    const auto tri = randomInteriorPoints(TRIA, 4, 1);
    const auto quad = randomInteriorPoints(QUAD, 4, 2);
    // The caller passes the full output size, counting all blocks, because the vector comparison
    // needs an exact length; an entry the callable leaves unwritten stays NaN and fails it.
    const auto run = [](const kalvo::fe::ShapeFunction& f, const std::vector<double>& pts, std::size_t size) {
        std::vector<double> out(size, kNaN);
        f(span(pts), view(out));
        return out;
    };
    using H1List = kalvo::fe::ShapeFunList<2, 0>;
    using HCurlList = kalvo::fe::ShapeFunList<2, 1>;
    const auto& t1 = std::get<0>(h1);
    const auto& q1 = std::get<1>(h1);
    // The template argument picks the member of the pair and the flag picks the evaluation: false
    // gives values, true gives derivatives.
    EXPECT_EQ(run(H1List::BasisFunction_<TRIA>::invoke(false, h1), tri, t1.numFunctions() * 4), evalValues(t1, tri, 1));
    EXPECT_EQ(run(H1List::BasisFunction_<TRIA>::invoke(true, h1), tri, 2 * t1.numFunctions() * 4),
              evalDerivatives(t1, tri, 2));
    EXPECT_EQ(run(H1List::BasisFunction_<QUAD>::invoke(false, h1), quad, q1.numFunctions() * 4), evalValues(q1, quad, 1));
    const auto& t2 = std::get<0>(hcurl);
    const auto& q2 = std::get<1>(hcurl);
    // Two components times 8 functions times 4 points, 64 entries; the curls further down fill a
    // single block.
    EXPECT_EQ(run(HCurlList::BasisFunction_<TRIA>::invoke(false, hcurl), tri, 2 * t2.numFunctions() * 4),
              evalValues(t2, tri, 2));
    // Copies of a callable stay bound to the same basis.
    const kalvo::fe::ShapeFunction curls = HCurlList::BasisFunction_<QUAD>::invoke(true, hcurl);
    const kalvo::fe::ShapeFunction copy = curls;
    EXPECT_EQ(run(copy, quad, q2.numFunctions() * 4), evalDerivatives(q2, quad, 1));
}

TEST(ShapeFunList, DerivativesOfTheElementwiseKindWriteNothing) {
    const Pair<test_kind::ConstantGenerator> pair{HierarchicalBasisFunction<TRIA, test_kind::ConstantGenerator>(0),
                                                  HierarchicalBasisFunction<QUAD, test_kind::ConstantGenerator>(0)};
    const std::vector<double> pts{0.5, 0.2, 0.7, 0.1};
    // The marker differs from both constants, so untouched entries can be told from written ones.
    std::vector<double> out(4, -3.0);
    // The generator has no derivatives function, so the callable for the derivative flag has to
    // leave the output alone.
    kalvo::fe::ShapeFunList<2, 3>::BasisFunction_<TRIA>::invoke(true, pair)(span(pts), view(out));
    EXPECT_EQ(out, std::vector<double>(4, -3.0));
    // Two points give two entries of 2.0, the triangle's constant; the rest keeps the marker.
    kalvo::fe::ShapeFunList<2, 3>::BasisFunction_<TRIA>::invoke(false, pair)(span(pts), view(out));
    EXPECT_EQ(out, (std::vector<double>{2.0, 2.0, -3.0, -3.0}));
}

TEST(ShapeFunList, OtherElementTypesAreRefused) {
    const Pair<kalvo::sfun::P0::LegendreGenerator> h1{H1Basis<TRIA>(1), H1Basis<QUAD>(1)};
    const std::string message = "kalvo::topo::detail_::applyToRets: must not reach this point";
    try {
        // invoke itself throws, before a callable is used. The element type is a template
        // argument, yet the refusal comes at run time, so the call must still compile for other
        // types.
        kalvo::fe::ShapeFunList<2, 0>::BasisFunction_<1>::invoke(false, h1);
        ADD_FAILURE() << "segment accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    try {
        // The derivative flag must lead to the same refusal as the value flag.
        kalvo::fe::ShapeFunList<2, 0>::BasisFunction_<4>::invoke(true, h1);
        ADD_FAILURE() << "tetrahedron accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace
