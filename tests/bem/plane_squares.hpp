#pragma once
// Unit squares of one plane and their halves, carried into a general position,
// with the closed forms of the double integral of 1 / |x - y| over their pairs.
#include "tests/bem/coulomb_closed_forms.hpp"
#include "tests/bem/singular_pair_harness.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace kalvo::test::plane {

// The plane z = 0 carried into a general position by a rotation and a shift, so
// that every coordinate of the differences takes part.
inline Vec3 place(double u, double v) {
    const double c1 = std::cos(0.7), s1 = std::sin(0.7), c2 = std::cos(-0.4), s2 = std::sin(-0.4);
    // Rotate about z by 0.7, then about x by -0.4.
    const double x = c1 * u - s1 * v, y = s1 * u + c1 * v;
    return {x + 0.3, c2 * y + 1.1, s2 * y - 2.0};
}

// Vertices of the plane by grid position: id = 10 i + j + 1 at (i, j), 0 <= i, j <= 2.
inline std::size_t id(int i, int j) { return static_cast<std::size_t>(10 * i + j + 1); }
inline FlatElement element(std::initializer_list<std::pair<int, int>> corners) {
    FlatElement e;
    for (const auto& [i, j] : corners) {
        e.ids.push_back(id(i, j));
        e.corners.push_back(place(i, j));
    }
    return e;
}

// Squares A = [0,1]^2, B = [1,2] x [0,1], C = [1,2]^2, counter-clockwise.
inline const FlatElement A = element({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
inline const FlatElement B = element({{1, 0}, {2, 0}, {2, 1}, {1, 1}});
inline const FlatElement C = element({{1, 1}, {2, 1}, {2, 2}, {1, 2}});
// Halves of the squares by their diagonal from the lower left corner: 1 below, 2 above.
inline const FlatElement A1 = element({{0, 0}, {1, 0}, {1, 1}});
inline const FlatElement A2 = element({{0, 0}, {1, 1}, {0, 1}});
inline const FlatElement B1 = element({{1, 0}, {2, 0}, {2, 1}});
inline const FlatElement B2 = element({{1, 0}, {2, 1}, {1, 1}});
inline const FlatElement C1 = element({{1, 1}, {2, 1}, {2, 2}});
inline const FlatElement C2 = element({{1, 1}, {2, 2}, {1, 2}});

// Closed forms (of the integral of 1 / |x - y|; times 1 / (4 pi) for V).
inline const double squareSelf = rectanglePairIntegral(0, 1, 0, 1, 0, 1, 0, 1);
inline const double squaresEdge = rectanglePairIntegral(0, 1, 0, 1, 1, 2, 0, 1);
inline const double squaresVertex = rectanglePairIntegral(0, 1, 0, 1, 1, 2, 1, 2);
inline const double halfSelf = triangleSelfIntegral(1.0, 1.0, std::sqrt(2.0));
// The square is two halves: I(square) = 2 I(half) + 2 I(half, other half).
inline const double halvesEdge = 0.5 * squareSelf - halfSelf;

// Pairs without a closed form of their own, from a 20-digit integration of
// the analytic potential of one polygon over the other (tanh-sinh rules): the
// vertex-adjacent halves A1 and C1, A1 and C2, and A with the halves of B.
inline const double halvesVertexAlike = 0.19295416767488909484;   // A1, C1 (diagonals in line)
inline const double halvesVertexCrossed = 0.18152194159979397799; // A1, C2
inline const double squareHalfVertex = 0.44730934608852196286;    // A, B1
inline const double squareHalfEdge = 0.66481934376048431558;      // A, B2

} // namespace kalvo::test::plane
