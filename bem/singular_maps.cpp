/*
 * Builds quadrature tables for element pairs that touch, where a kernel of the distance would be
 * singular. A builder passes its map and sub-domain count to build, which evaluates the map on the
 * product of the 1-D and the 3-D rule and stores points and weights for the base position. The
 * other positions of the shared vertex or edge follow by applying affine maps from row to row, so
 * the order of those steps matters. One weight row serves all positions, because the affine maps
 * preserve area.
 */
#include "bem/singular_maps.hpp"

#include "linear_algebra/dense.hpp"
#include "mesh/reference_element.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace kalvo::bem::singular {

namespace {

// One sub-domain's image of a 4-D rule point.
struct Pair {
    // Reference coordinates (xu, xv) of x and (yu, yv) of y; w is the rule weight times the
    // Jacobian of the map.
    double xu, xv, yu, yv, w;
};

// Writes the S pairs of the rule point (xi, e1, e2, e3) with weight w.
using Map = void (*)(double xi, double e1, double e2, double e3, double w, Pair* out);

enum Contact { VERTEX = 1, EDGE = 2, COINCIDENT = 3 };

// Affine maps of the reference elements onto themselves, A in column order.
struct Affine {
    // The matrix is stored as {a00, a10, a01, a11}, so {0, 1, -1, -1} with b = (1, 0) means (1 -
    // v, u - v).
    std::array<double, 4> A;
    std::array<double, 2> b;
};
// Forward rotation (vertex k to vertex k + 1), its inverse, and the reflection
// that keeps vertex 0 and swaps vertex 1 with the last one.
constexpr Affine triaRotation{{0.0, 1.0, -1.0, -1.0}, {1.0, 0.0}};        // (1 - v, u - v)
constexpr Affine triaInverseRotation{{-1.0, -1.0, 1.0, 0.0}, {1.0, 1.0}}; // (1 - u + v, 1 - u)
// The reference triangle has vertices (0, 0), (1, 0) and (1, 1), that is 0 <= v <= u <= 1. The
// reflection maps (1, 0) to (1, 1) and keeps the origin.
constexpr Affine triaReflection{{1.0, 1.0, 0.0, -1.0}, {0.0, 0.0}};       // (u, u - v)
constexpr Affine quadRotation{{0.0, 1.0, -1.0, 0.0}, {1.0, 0.0}};         // (1 - v, u)
constexpr Affine quadInverseRotation{{0.0, -1.0, 1.0, 0.0}, {0.0, 1.0}};  // (v, 1 - u)
constexpr Affine quadReflection{{0.0, 1.0, 1.0, 0.0}, {0.0, 0.0}};        // (v, u)

const Affine& rotation(topo::RET t) { return t == topo::TRIA ? triaRotation : quadRotation; }
const Affine& inverseRotation(topo::RET t) { return t == topo::TRIA ? triaInverseRotation : quadInverseRotation; }
const Affine& reflection(topo::RET t) { return t == topo::TRIA ? triaReflection : quadReflection; }

std::size_t cornerCount(topo::RET t) { return t == topo::TRIA ? 3 : 4; }

// S must equal the number of pairs that map writes, since the buffer handed to it has exactly S
// entries. A common edge of two triangles gives 3 x rows, 6 y rows and the weights, 10 rows in
// all; coincident elements need just one row for x and one for y.
SingularTable build(Contact contact, topo::RET typeX, topo::RET typeY, std::size_t S, Map map, const XiRule& xiRule,
                    const EtaRule& etaRule) {
    const std::uint64_t n = xiRule.numPoints, m = etaRule.numPoints;
    const std::uint64_t N = S * m * n;
    const std::size_t xRows = contact == COINCIDENT ? 1 : cornerCount(typeX);
    const std::size_t yCount = cornerCount(typeY); // vertices and edges of Ey alike
    const std::size_t yRows = contact == COINCIDENT ? 1 : contact == VERTEX ? yCount : 2 * yCount;

    SingularTable table;
    std::vector<std::size_t> sizes(xRows + yRows, 2 * N);
    sizes.push_back(N);
    table.rows = utility::Lists<double>(sizes);
    table.numPoints = N;
    // Anything left unwritten shows up in the element blocks' NaN check.
    std::fill(table.rows.values.begin(), table.rows.values.end(),
              static_cast<double>(std::numeric_limits<float>::quiet_NaN()));

    auto row = [&table](std::size_t r) { return table.rows.values.data() + table.rows.offsets[r]; };
    double* x = row(0);
    double* y = row(xRows);
    double* w = row(xRows + yRows);
    std::vector<Pair> pairs(S);
    for (std::uint64_t i = 0; i < m; ++i) {
        const double* e = etaRule.points + 3 * i;
        for (std::uint64_t j = 0; j < n; ++j) {
            map(xiRule.points[j], e[0], e[1], e[2], etaRule.weights[i] * xiRule.weights[j], pairs.data());
            for (std::size_t s = 0; s < S; ++s) {
                // Sub-domains are contiguous blocks of m * n points. With S = 2, m = 3 and n = 4
                // the last point is 12 + 8 + 3 = 23 = N - 1.
                const std::uint64_t p = s * m * n + i * n + j;
                x[2 * p] = pairs[s].xu;
                x[2 * p + 1] = pairs[s].xv;
                y[2 * p] = pairs[s].yu;
                y[2 * p + 1] = pairs[s].yv;
                w[p] = pairs[s].w;
            }
        }
    }

    auto apply = [N](const Affine& t, const double* in, double* out) {
        transformPoints(t.A.data(), t.b.data(), N, in, out);
    };
    // Row k is row k - 1 rotated once more, so the rows must be filled in ascending order.
    for (std::size_t k = 1; k < xRows; ++k) apply(rotation(typeX), row(k - 1), row(k));
    if (contact == VERTEX) {
        for (std::size_t k = 1; k < yCount; ++k) apply(rotation(typeY), row(xRows + k - 1), row(xRows + k));
    } else if (contact == EDGE) {
        // The map wrote the base position into the first y row. It is copied to the forward rows
        // before the reflection overwrites it. The reflection turns edge 0 into the last edge run
        // backwards; inverse rotations then step down, for a triangle through edges 2, 1, 0. The
        // temporary is needed because transformPoints cannot work in place.
        const std::size_t opposite = xRows, same = xRows + yCount;
        std::copy(row(opposite), row(opposite) + 2 * N, row(same));
        std::vector<double> reflected(2 * N);
        apply(reflection(typeY), row(opposite), reflected.data());
        std::copy(reflected.begin(), reflected.end(), row(opposite));
        for (std::size_t k = 1; k < yCount; ++k) {
            apply(inverseRotation(typeY), row(opposite + k - 1), row(opposite + k));
            apply(rotation(typeY), row(same + k - 1), row(same + k));
        }
    }
    return table;
}

// ---- coincident ----

void coincidentQuadQuadMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // In all eight sub-domains one coordinate of x - y is xi and the other xi * e1 in size; the
    // eight cases are the two choices of the larger one times four sign combinations. The factor
    // xi in jw vanishes with the distance. With all four inputs at 0.5, f = 0.25, g = 0.375, l =
    // 0.75, m = 0.625 and jw = 0.1875 w. Over the cube jw integrates to 1/8, so eight parts give
    // the full volume 1.
    const double f = (1 - xi) * e3, g = (1 - xi * e1) * e2, l = f + xi, m = g + xi * e1;
    const double jw = (1 - xi) * xi * (1 - xi * e1) * w;
    o[0] = {f, g, l, m, jw};
    o[1] = {g, f, m, l, jw};
    o[2] = {f, m, l, g, jw};
    o[3] = {g, l, m, f, jw};
    o[4] = {l, g, f, m, jw};
    o[5] = {m, f, g, l, jw};
    o[6] = {l, m, f, g, jw};
    o[7] = {m, l, g, f, jw};
}

void coincidentTriaTriaMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // Three maps are each used twice, with x and y exchanged. Both coordinates of x - y carry the
    // factor xi * e1 * e2, which jw contains as well. The integral of jw is 1/24 per part, and six
    // parts give 1/4, the product of two triangle areas of 1/2.
    const double jw = xi * xi * xi * e1 * e1 * e2 * w;
    const double au = xi, av = (1 - e1 + e1 * e2) * xi;
    const double bu = (1 - e1 * e2 * e3) * xi, bv = (1 - e1) * xi;
    o[0] = {au, av, bu, bv, jw};
    o[1] = {bu, bv, au, av, jw};
    const double cu = xi, cv = (1 - e2 + e2 * e3) * e1 * xi;
    const double du = (1 - e1 * e2) * xi, dv = (1 - e2) * e1 * xi;
    o[2] = {cu, cv, du, dv, jw};
    o[3] = {du, dv, cu, cv, jw};
    const double fu = (1 - e1 * e2 * e3) * xi, fv = (1 - e2 * e3) * e1 * xi;
    const double gu = xi, gv = (1 - e2) * e1 * xi;
    o[4] = {fu, fv, gu, gv, jw};
    o[5] = {gu, gv, fu, fv, jw};
}

// ---- common edge ----

void edgeQuadQuadMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // The offset along the edge and both heights above it scale with xi. The first two pairs make
    // the offset the largest of the three, the other four one of the heights. Here a and b slide
    // the pair along the edge and are bounded so that u stays at most 1. The weights sum to 2/12 +
    // 4 * 5/24 = 1.
    const double j0 = (1 - xi) * xi * xi * w;
    const double j1 = (1 - e1 * xi) * xi * xi * w;
    const double a = (1 - xi) * e3, b = (1 - e1 * xi) * e3;
    o[0] = {xi + a, e2 * xi, a, e1 * xi, j0};
    o[1] = {a, e2 * xi, xi + a, e1 * xi, j0};
    o[2] = {b + e1 * xi, e2 * xi, b, xi, j1};
    o[3] = {b + e1 * xi, xi, b, e2 * xi, j1};
    o[4] = {b, e2 * xi, b + e1 * xi, xi, j1};
    o[5] = {b, xi, b + e1 * xi, e2 * xi, j1};
}

void edgeQuadTriaMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // The u values are an offset plus e3 times the remaining length: (1 - e3) * xi + e3 equals xi
    // + e3 * (1 - xi). In the last three pairs the height of x on the quadrilateral is xi, and the
    // triangle's extent shrinks to e1 * xi, which brings the extra e1 into j1. Six parts of 1/12
    // give the volume 1/2.
    const double j0 = (1 - xi) * xi * xi * w;
    const double j1 = e1 * xi * xi * (1 - e1 * xi) * w;
    o[0] = {(1 - e3) * xi + e3, e2 * xi, (1 - e1 - e3) * xi + e3, (1 - e1) * xi, j0};
    o[1] = {(1 - xi) * e3, e2 * xi, (1 - e3) * xi + e3, e1 * xi, j0};
    o[2] = {(1 - e1 - e3) * xi + e3, e2 * xi, (1 - e3) * xi + e3, xi, j0};
    o[3] = {(1 - e3) * e1 * xi + e3, xi, (1 - e2 - e3) * e1 * xi + e3, (1 - e2) * e1 * xi, j1};
    o[4] = {(1 - e1 * xi) * e3, xi, (1 - e1 * xi) * e3 + e1 * xi, e1 * e2 * xi, j1};
    o[5] = {(1 - e2 - e3) * e1 * xi + e3, xi, (1 - e3) * e1 * xi + e3, e1 * xi, j1};
}

void edgeTriaQuadMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // Pair by pair this is edgeQuadTriaMap with x and y exchanged and the same Jacobians, so a
    // change to one has to be mirrored in the other.
    const double j0 = (1 - xi) * xi * xi * w;
    const double j1 = e1 * xi * xi * (1 - e1 * xi) * w;
    o[0] = {(1 - e1 - e3) * xi + e3, (1 - e1) * xi, (1 - e3) * xi + e3, e2 * xi, j0};
    o[1] = {(1 - e3) * xi + e3, e1 * xi, (1 - xi) * e3, e2 * xi, j0};
    o[2] = {(1 - e3) * xi + e3, xi, (1 - e1 - e3) * xi + e3, e2 * xi, j0};
    o[3] = {(1 - e2 - e3) * e1 * xi + e3, (1 - e2) * e1 * xi, (1 - e3) * e1 * xi + e3, xi, j1};
    o[4] = {(1 - e1 * xi) * e3 + e1 * xi, e1 * e2 * xi, (1 - e1 * xi) * e3, xi, j1};
    o[5] = {(1 - e3) * e1 * xi + e3, e1 * xi, (1 - e2 - e3) * e1 * xi + e3, xi, j1};
}

void edgeTriaTriaMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // Here xi also sets the position along the edge, and the offset and both heights scale with xi
    // * e1. The first pair has no factor e2 in its Jacobian, so j0 must not be used for the
    // others: 1/12 + 4 * 1/24 = 1/4 is the volume of the product of two triangles.
    const double x3 = xi * xi * xi;
    const double j0 = x3 * e1 * e1 * w;
    const double j1 = x3 * e1 * e1 * e2 * w;
    o[0] = {xi, e1 * e3 * xi, (1 - e1 * e2) * xi, (1 - e2) * e1 * xi, j0};
    o[1] = {xi, e1 * xi, (1 - e1 * e2 * e3) * xi, (1 - e3) * e1 * e2 * xi, j1};
    o[2] = {(1 - e1 * e2) * xi, (1 - e2) * e1 * xi, xi, e1 * e2 * e3 * xi, j1};
    o[3] = {(1 - e1 * e2 * e3) * xi, (1 - e3) * e1 * e2 * xi, xi, e1 * xi, j1};
    o[4] = {(1 - e1 * e2 * e3) * xi, (1 - e2 * e3) * e1 * xi, xi, e1 * e2 * xi, j1};
}

// ---- common vertex ----

void vertexQuadQuadMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // All four coordinates scale with xi, the distance measure from the shared vertex, and each
    // pair lets a different one be the largest. Four parts of 1/4 fill the volume 1.
    const double jw = xi * xi * xi * w;
    o[0] = {xi, e1 * xi, e2 * xi, e3 * xi, jw};
    o[1] = {e1 * xi, xi, e2 * xi, e3 * xi, jw};
    o[2] = {e1 * xi, e2 * xi, xi, e3 * xi, jw};
    o[3] = {e1 * xi, e2 * xi, e3 * xi, xi, jw};
}

void vertexQuadTriaMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // Within the triangle u is at least v, so only three coordinates can be the largest. When it
    // is not the triangle's u, that triangle is scaled by e2, which adds the factor e2: 1/8 + 1/8
    // + 1/4 = 1/2.
    const double x3 = xi * xi * xi;
    o[0] = {xi, e1 * xi, e2 * xi, e2 * e3 * xi, x3 * e2 * w};
    o[1] = {e1 * xi, xi, e2 * xi, e2 * e3 * xi, x3 * e2 * w};
    o[2] = {e1 * xi, e2 * xi, xi, e3 * xi, x3 * w};
}

void vertexTriaQuadMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // The pairs of vertexQuadTriaMap with x and y exchanged, in the same order.
    const double x3 = xi * xi * xi;
    o[0] = {e2 * xi, e2 * e3 * xi, xi, e1 * xi, x3 * e2 * w};
    o[1] = {e2 * xi, e2 * e3 * xi, e1 * xi, xi, x3 * e2 * w};
    o[2] = {xi, e3 * xi, e1 * xi, e2 * xi, x3 * w};
}

void vertexTriaTriaMap(double xi, double e1, double e2, double e3, double w, Pair* o) {
    // Only the two u coordinates can be the largest, hence two parts of 1/8 each. The second pair
    // exchanges the roles of x and y.
    const double jw = xi * xi * xi * e2 * w;
    o[0] = {xi, e1 * xi, e2 * xi, e2 * e3 * xi, jw};
    o[1] = {e2 * xi, e2 * e3 * xi, xi, e1 * xi, jw};
}

using topo::QUAD;
using topo::TRIA;

} // namespace

// The number passed in each of these builders is the count of o[...] entries its map assigns; both
// must change together.
SingularTable coincidentQuadQuad(const XiRule& xi, const EtaRule& eta) {
    return build(COINCIDENT, QUAD, QUAD, 8, coincidentQuadQuadMap, xi, eta);
}
SingularTable coincidentTriaTria(const XiRule& xi, const EtaRule& eta) {
    return build(COINCIDENT, TRIA, TRIA, 6, coincidentTriaTriaMap, xi, eta);
}
SingularTable edgeQuadQuad(const XiRule& xi, const EtaRule& eta) {
    return build(EDGE, QUAD, QUAD, 6, edgeQuadQuadMap, xi, eta);
}
SingularTable edgeQuadTria(const XiRule& xi, const EtaRule& eta) {
    return build(EDGE, QUAD, TRIA, 6, edgeQuadTriaMap, xi, eta);
}
SingularTable edgeTriaQuad(const XiRule& xi, const EtaRule& eta) {
    return build(EDGE, TRIA, QUAD, 6, edgeTriaQuadMap, xi, eta);
}
SingularTable edgeTriaTria(const XiRule& xi, const EtaRule& eta) {
    return build(EDGE, TRIA, TRIA, 5, edgeTriaTriaMap, xi, eta);
}
SingularTable vertexQuadQuad(const XiRule& xi, const EtaRule& eta) {
    return build(VERTEX, QUAD, QUAD, 4, vertexQuadQuadMap, xi, eta);
}
SingularTable vertexQuadTria(const XiRule& xi, const EtaRule& eta) {
    return build(VERTEX, QUAD, TRIA, 3, vertexQuadTriaMap, xi, eta);
}
SingularTable vertexTriaQuad(const XiRule& xi, const EtaRule& eta) {
    return build(VERTEX, TRIA, QUAD, 3, vertexTriaQuadMap, xi, eta);
}
SingularTable vertexTriaTria(const XiRule& xi, const EtaRule& eta) {
    return build(VERTEX, TRIA, TRIA, 2, vertexTriaTriaMap, xi, eta);
}

void transformPoints(const double* A, const double* b, std::uint64_t n, const double* in, double* out) {
    for (std::uint64_t p = 0; p < n; ++p) {
        // The product below adds to what out holds, so b has to be written first. Without this
        // loop the NaN fill of a fresh table row would survive the addition.
        out[2 * p] = b[0];
        out[2 * p + 1] = b[1];
    }
    linalg::gemm(linalg::MatrixView<const double>{A, 4, 2, 2}, linalg::MatrixView<const double>{in, 2 * n, 2, n},
                 linalg::MatrixView<double>{out, 2 * n, 2, n}, 1.0, 1.0);
}

} // namespace kalvo::bem::singular
