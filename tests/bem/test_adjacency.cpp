#include "bem/adjacency.hpp"
#include "foundation/exception.hpp"
#include "tests/support/exception_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalvo::bem;
using kalvo::test::expectThrowWith;
using kalvo::test::messageOf;
using Ids = std::vector<std::size_t>;
using Error = kalvo::utility::Exception<std::runtime_error>;

namespace {

// The sorted intersection, as the element-pair integration computes it.
Ids sharedOf(Ids a, Ids b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    Ids out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Adjacency detect(const Ids& x, const Ids& y) { return detectAdjacency(x, y, sharedOf(x, y)); }

} // namespace

TEST(Adjacency, CasesLocalIndicesAndOrientation) {
    struct Case {
        Ids x, y;
        std::int32_t caseCode;
        std::uint64_t localX, localY;
        bool same;
    };
    const std::vector<Case> cases{
        {{1, 2, 3}, {4, 5, 6}, 0, 0, 0, false},
        {{7, 3, 9}, {7, 3, 9}, 3, 0, 0, false},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 3, 0, 0, false},
        {{1, 2, 3}, {4, 3, 5}, 1, 2, 1, false},
        {{1, 2, 3, 4}, {9, 8, 4}, 1, 3, 2, false},
        {{1, 2, 3}, {2, 1, 4}, 2, 0, 2, false}, // edge 0 of Ey runs 2 -> 1: offset 3 - 1 - 0
        {{1, 2, 3}, {4, 1, 2}, 2, 0, 1, true},  // edge 1 of Ey runs 1 -> 2
        {{1, 2, 3, 4}, {3, 2, 5}, 2, 1, 2, false},
        {{1, 2, 3, 4}, {5, 6, 4, 3}, 2, 2, 4 - 1 - 2, false}, // edge 2 of Ey runs 4 -> 3
        {{1, 2, 3, 4}, {5, 1, 4, 6}, 2, 3, 4 - 1 - 1, false}, // edge 3 of Ex 4 -> 1, edge 1 of Ey 1 -> 4
        {{4, 1, 5}, {1, 4, 6, 7}, 2, 0, 3, false},            // edge 0 of Ey runs 1 -> 4
        {{5, 4, 1}, {4, 1, 6, 7}, 2, 1, 0, true},             // edge 1 of Ex and edge 0 of Ey run 4 -> 1
    };
    for (const auto& c : cases) {
        const Adjacency a = detect(c.x, c.y);
        SCOPED_TRACE("Ex " + std::to_string(c.x[0]) + ".., Ey " + std::to_string(c.y[0]) + "..");
        EXPECT_EQ(a.caseCode, c.caseCode);
        EXPECT_EQ(a.localX, c.localX);
        EXPECT_EQ(a.localY, c.localY);
        EXPECT_EQ(a.sameOrientation, c.same);
    }
}

// Two distinct elements over the same vertices in another order would be
// integrated as one element with one parametrisation: refused, naming both lists.
TEST(Adjacency, OverlapOfDifferentVertexListsIsRefused) {
    struct Case {
        Ids x, y;
        std::string lists;
    };
    const std::vector<Case> cases{
        {{7, 3, 9}, {3, 7, 9}, "Ex (7, 3, 9), Ey (3, 7, 9)"},          // flipped duplicate
        {{7, 3, 9}, {3, 9, 7}, "Ex (7, 3, 9), Ey (3, 9, 7)"},          // rotated duplicate
        {{1, 2, 3, 4}, {4, 3, 2, 1}, "Ex (1, 2, 3, 4), Ey (4, 3, 2, 1)"},
        {{1, 2, 3}, {1, 2, 3, 6}, "Ex (1, 2, 3), Ey (1, 2, 3, 6)"},    // a triangle inside a quadrilateral
        {{1, 2, 3, 6}, {1, 2, 3}, "Ex (1, 2, 3, 6), Ey (1, 2, 3)"},
    };
    for (const auto& c : cases)
        expectThrowWith<Error>([&] { detect(c.x, c.y); },
                               "Overlapping elements with different vertex lists (a duplicated or flipped element?): " +
                                   c.lists);
}

TEST(Adjacency, Failures) {
    // Three shared vertices of two quadrilaterals.
    expectThrowWith<std::runtime_error>([] { detect({1, 2, 3, 4}, {1, 2, 3, 5}); }, "Must not reach this point");
    // Shared lists that do not belong to the elements.
    expectThrowWith<Error>([] { detectAdjacency(Ids{1, 2, 3}, Ids{4, 5, 6}, Ids{5}); },
                           "VA case: failed to find common ID");
    expectThrowWith<Error>([] { detectAdjacency(Ids{1, 2, 3, 4}, Ids{1, 3, 5}, Ids{1, 3}); },
                           "Failed to find edge in Ex"); // 1 and 3 are opposite corners of Ex
    expectThrowWith<Error>([] { detectAdjacency(Ids{1, 3, 5}, Ids{1, 2, 3, 4}, Ids{1, 3}); },
                           "Failed to find edge in Ey");
    expectThrowWith<std::runtime_error>([] { detectAdjacency(Ids{1, 2, 3, 4, 5}, Ids{1, 2, 6}, Ids{1, 2}); },
                                        "2-dim can only have 3 or 4 nodes");
}
