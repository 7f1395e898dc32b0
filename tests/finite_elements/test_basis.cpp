/*
 * Checks that the degree-of-freedom counts a basis description reports agree with the number of
 * shape functions it carries on triangles and quadrilaterals. The template `describe` reduces a
 * basis of one kind, component count and order to a plain `Described` record, so one loop can
 * compare different kinds. One test compares those records with a hand-written table, another
 * compares their two counts with each other over a range of orders. The rest cover resetting the
 * multiplicity, the refusal of element types and orders, and the kind names.
 */
#include "finite_elements/basis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using kalvo::fe::Basis;
using Counts = std::array<std::uint64_t, 8>;

// What a description of one kind and order reports, plus the number of shape
// functions its shape data really has on each element.
struct Described {
    // Indexed by entity type: vertex, edge, triangle, quadrilateral, with the last four entries
    // zero in every case tabled below.
    Counts dofsPerType;
    Counts multiplicity;
    std::uint64_t triangleDofs;
    std::uint64_t quadDofs;
    std::uint64_t triangleFunctions;
    std::uint64_t quadFunctions;
};

// K selects the kind and C the number of components. The function returns a value, so it can only
// use EXPECT checks, as gtest's ASSERT macros need a void function.
template <int K, int C>
Described describe(std::uint64_t p) {
    const Basis<2, K, C> b(p);
    EXPECT_EQ(b.order, p);
    Described d{b.dofsPerType, b.multiplicity, b.numDofs(kalvo::topo::TRIA), b.numDofs(kalvo::topo::QUAD), 0, 0};
    // Kind 4 stores the functions of a single component, so its count is scaled by C to be
    // comparable with `numDofs`, which includes the multiplicity. The other kinds keep a
    // tuple-like pair, triangle first.
    if constexpr (K == 4) {
        d.triangleFunctions = C * b.functions.tria.numFunctions;
        d.quadFunctions = C * b.functions.quad.numFunctions;
    } else {
        d.triangleFunctions = std::get<0>(b.functions).numFunctions();
        d.quadFunctions = std::get<1>(b.functions).numFunctions();
    }
    return d;
}

struct Case {
    const char* name;
    // Kind and component count are template arguments, so each row wraps its own instantiation.
    // The call is delayed until the loop has set the trace, which labels failures inside
    // `describe` too.
    std::function<Described()> make;
    Counts dofsPerType;
    std::uint64_t multiplicity;
    std::uint64_t triangleDofs;
    std::uint64_t quadDofs;
};

// Element counts add up the entities of the closed element. H1 of order 4 has 3*1 + 3*3 + 3 = 15
// on a triangle and 4*1 + 4*3 + 9 = 25 on a quadrilateral.
TEST(Basis, DofsPerEntityAndElement) {
    const std::vector<Case> cases{
        {"H1 order 1", [] { return describe<0, 1>(1); }, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 3, 4},
        {"H1 order 2", [] { return describe<0, 1>(2); }, {1, 1, 0, 1, 0, 0, 0, 0}, 1, 6, 9},
        {"H1 order 4", [] { return describe<0, 1>(4); }, {1, 3, 3, 9, 0, 0, 0, 0}, 1, 15, 25},
        {"HCurl order 1", [] { return describe<1, 1>(1); }, {0, 1, 0, 0, 0, 0, 0, 0}, 1, 3, 4},
        {"HCurl order 3", [] { return describe<1, 1>(3); }, {0, 3, 6, 12, 0, 0, 0, 0}, 1, 15, 24},
        {"L2 order 0", [] { return describe<3, 1>(0); }, {0, 0, 1, 1, 0, 0, 0, 0}, 1, 1, 1},
        {"L2 order 1", [] { return describe<3, 1>(1); }, {0, 0, 3, 4, 0, 0, 0, 0}, 1, 3, 4},
        {"L2 order 3", [] { return describe<3, 1>(3); }, {0, 0, 10, 16, 0, 0, 0, 0}, 1, 10, 16},
        {"Lagrange order 1", [] { return describe<4, 1>(1); }, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 3, 4},
        {"Lagrange order 3", [] { return describe<4, 1>(3); }, {1, 2, 1, 4, 0, 0, 0, 0}, 1, 10, 16},
        {"Lagrange x3 order 1", [] { return describe<4, 3>(1); }, {1, 0, 0, 0, 0, 0, 0, 0}, 3, 9, 12},
        {"Lagrange x3 order 2", [] { return describe<4, 3>(2); }, {1, 1, 0, 1, 0, 0, 0, 0}, 3, 18, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Described d = c.make();
        EXPECT_EQ(d.dofsPerType, c.dofsPerType);
        EXPECT_THAT(d.multiplicity, testing::Each(c.multiplicity));
        EXPECT_EQ(d.triangleDofs, c.triangleDofs);
        EXPECT_EQ(d.quadDofs, c.quadDofs);
        // The DOF count sizes every element block: it must match the functions
        // the shape data evaluates.
        EXPECT_EQ(d.triangleFunctions, c.triangleDofs);
        EXPECT_EQ(d.quadFunctions, c.quadDofs);
    }
}

TEST(Basis, ElementDofsMatchTheShapeFunctionsAtEveryOrder) {
    for (std::uint64_t p = 0; p <= 6; ++p) {
        SCOPED_TRACE(p);
        std::vector<Described> ds{describe<3, 1>(p)};
        // Order 0 exists for kind 3 alone; the constructors of the other kinds throw on it.
        if (p >= 1) {
            ds.push_back(describe<0, 1>(p));
            ds.push_back(describe<1, 1>(p));
        }
        // Kind 4 stops at order 3, so higher orders would throw here.
        if (p >= 1 && p <= 3) ds.push_back(describe<4, 3>(p));
        for (const auto& d : ds) {
            EXPECT_EQ(d.triangleDofs, d.triangleFunctions);
            EXPECT_EQ(d.quadDofs, d.quadFunctions);
        }
    }
}

TEST(Basis, MultiplicityCanBeReset) {
    Basis<2, 0, 1> b(2);
    b.setMultiplicity(2);
    EXPECT_THAT(b.multiplicity, testing::Each(2u));
    // 4 + 4 + 1 = 9 functions at order 2, times the new multiplicity 2.
    EXPECT_EQ(b.numDofs(kalvo::topo::QUAD), 18u);
}

TEST(Basis, NumDofsOnlyForTrianglesAndQuadrilaterals) {
    const Basis<2, 3, 1> b(1);
    // The list leaves out 2 and 3. 258 is 256 + 2, so it would pass as 2 if the type were cut to
    // eight bits before the check.
    for (std::uint64_t type : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 258u})
        EXPECT_THAT([&] { b.numDofs(type); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::StrEq("kalvo::topo::detail_::applyToRets: must not reach this point")))
            << type;
}

TEST(Basis, UnsupportedOrdersAreRefused) {
    const auto hierarchical =
        testing::StrEq("HierarchicalBasisFunction::HierarchicalBasisFunction:Order < 1 only allowed for L2-type spaces");
    using H1 = Basis<2, 0, 1>;
    using HCurl = Basis<2, 1, 1>;
    using Lagrange = Basis<2, 4, 1>;
    using Lagrange3 = Basis<2, 4, 3>;
    EXPECT_THAT([] { H1{0}; }, testing::ThrowsMessage<std::runtime_error>(hierarchical));
    EXPECT_THAT([] { HCurl{0}; }, testing::ThrowsMessage<std::runtime_error>(hierarchical));
    // Order 0 gives the hierarchical message for kind 4 as well; its own message appears for
    // orders above 3.
    EXPECT_THAT([] { Lagrange{0}; }, testing::ThrowsMessage<std::runtime_error>(hierarchical));
    EXPECT_THAT([] { Lagrange3{4}; },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Supported orders are 1, 2, and 3")));
}

TEST(Basis, KindNames) {
    const std::vector<std::string> names{"H1", "HCurl", "HDiv", "L2", "Lagrange", "Point"};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kalvo::fe::basisKindName(k), names[static_cast<std::size_t>(k)]);
    // The values just outside both ends of the valid range 0 to 5.
    for (int k : {-1, 6})
        EXPECT_THAT([k] { kalvo::fe::basisKindName(k); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Cannot identify basis type")))
            << k;
}

} // namespace
