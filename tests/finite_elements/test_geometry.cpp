/*
 * Checks surface element geometry against polynomial maps whose points, derivatives and areas are
 * known in closed form. For most single-element tests the helpers put the mesh nodes at the images
 * of the reference nodal points, build a Geometry from that mesh, and take an ElementGeometry out
 * of it. The element is then evaluated directly or through an ElementGeometryView, which writes
 * the selected blocks into a buffer owned by the caller and must be updated before its offsets are
 * read. Area, normal and volume tests on whole surfaces go through SurfaceGrid and loop over its
 * elements.
 */
#include "tests/support/exception_message.hpp"
#include "finite_elements/geometry.hpp"

#include "mesh/element_types.hpp"
#include "finite_elements/surface_grid.hpp"
#include "mesh/sphere_mesh.hpp"
#include "quadrature/simplex_rules.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::messageOf;

using namespace kalvo::grid;
using kalvo::grid::test_meshes::makeMesh;
using kalvo::grid::test_meshes::MeshElement;
using Point = std::array<double, 3>;

namespace {

Geometry geometryOf(const GridData& d) {
    return Geometry(d.numElements, d.numNodes, d.incidence, d.elementOffsets, d.elementTypes, d.nodeIds,
                    d.coordinates, d.dim);
}

// Number of corner nodes, whatever the order: the type is first reduced to its linear counterpart,
// so Tria10 gives 3 and Quad16 gives 4.
std::size_t cornerCount(std::uint64_t type) { return numElementNodes(linearElementType(type)); }

// A polynomial in the reference coordinates: sum of c x^i y^j.
struct Term {
    // The term {-0.2, 1, 1} is -0.2 x y. Exponents must not be negative, because dx and dy drop
    // every term whose exponent is not above zero.
    double c;
    int i;
    int j;
};
using Poly = std::vector<Term>;

// An empty polynomial evaluates to zero, which the flat maps use for their third coordinate.
// Constant terms survive at the origin because std::pow(0, 0) is 1.
double value(const Poly& p, double x, double y) {
    double s = 0.0;
    for (const auto& t : p) s += t.c * std::pow(x, t.i) * std::pow(y, t.j);
    return s;
}
// Terms without x are skipped rather than multiplied by zero: at x = 0 the power x^-1 is infinite,
// and 0 times infinity would turn the sum into NaN.
double dx(const Poly& p, double x, double y) {
    double s = 0.0;
    for (const auto& t : p)
        if (t.i > 0) s += t.c * t.i * std::pow(x, t.i - 1) * std::pow(y, t.j);
    return s;
}
// The guard on the exponent matters here in practice: insidePoints contains (0.5, 0), where y^-1
// would be infinite for every term without y.
double dy(const Poly& p, double x, double y) {
    double s = 0.0;
    for (const auto& t : p)
        if (t.j > 0) s += t.c * t.j * std::pow(x, t.i) * std::pow(y, t.j - 1);
    return s;
}

using PolyMap = std::array<Poly, 3>;

// Reference nodal points of every surface type, in the node order of the mesh file.
std::vector<std::array<double, 2>> nodalPoints(std::uint64_t type) {
    // Corners come first, then the nodes of each edge in the direction the boundary is walked,
    // then interior nodes. The reference triangle is 0 <= y <= x <= 1, with its third corner at
    // (1, 1) and not at (0, 1). On Tria10 the edge from (1, 1) back to the origin therefore lists
    // (2/3, 2/3) before (1/3, 1/3).
    const double h = 0.5, a = 1.0 / 3.0, b = 2.0 / 3.0;
    switch (type) {
    case ET::Tria3: return {{0, 0}, {1, 0}, {1, 1}};
    case ET::Tria6: return {{0, 0}, {1, 0}, {1, 1}, {h, 0}, {1, h}, {h, h}};
    case ET::Tria10: return {{0, 0}, {1, 0}, {1, 1}, {a, 0}, {b, 0}, {1, a}, {1, b}, {b, b}, {a, a}, {b, a}};
    case ET::Quad4: return {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    case ET::Quad8: return {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {h, 0}, {1, h}, {h, 1}, {0, h}};
    case ET::Quad9: return {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {h, 0}, {1, h}, {h, 1}, {0, h}, {h, h}};
    case ET::Quad16:
        return {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {a, 0}, {b, 0}, {1, a}, {1, b},
                {b, 1}, {a, 1}, {0, b}, {0, a}, {a, a}, {b, a}, {b, b}, {a, b}};
    default: throw std::logic_error("not a surface type");
    }
}

// One element of the given type whose nodes are the images of its nodal points.
GridData elementMesh(std::uint64_t type, const PolyMap& f) {
    std::vector<Point> nodes;
    MeshElement e{type, 7, {}};
    for (const auto& [x, y] : nodalPoints(type)) {
        nodes.push_back({value(f[0], x, y), value(f[1], x, y), value(f[2], x, y)});
        // Node ids start at 1 and follow nodalPoints: the size is read after the push, so the
        // first node gets id 1. The incidence is therefore simply 1, 2, 3 and so on.
        e.nodes.push_back(nodes.size());
    }
    return makeMesh(nodes, {e});
}

// Evaluates element 0 of a mesh whose first element is a surface element. Only the corner ids are
// passed, taken from the front of the incidence where corners precede the other nodes. The
// Geometry supplies any high-order nodes from its own record.
ElementGeometry onlyElement(const Geometry& g, const GridData& d) {
    std::vector<std::size_t> corners(d.incidence.begin(),
                                     d.incidence.begin() + static_cast<std::ptrdiff_t>(cornerCount(d.elementTypes[0])));
    return g.element(corners, 0);
}

std::vector<double> insidePoints(std::uint64_t type) {
    // Points are stored flat as x, y pairs, four per shape. On the triangle each must satisfy y <=
    // x, which is why the square has its own list: (0.2, 0.7) lies outside the triangle. The last
    // pair of each list sits on an edge, so the boundary is covered as well.
    if (getReferenceElementType(type) == 2) return {0.3, 0.1, 0.7, 0.5, 0.9, 0.85, 0.5, 0.0};
    return {0.2, 0.7, 0.55, 0.35, 0.9, 0.1, 1.0, 0.5};
}

// One polynomial per space coordinate. A map must stay inside the span of the element's shape
// functions, otherwise interpolation at the nodes no longer reproduces it and the tight tolerances
// fail. For example x^2 y is allowed on Quad8, but x^2 y^2 needs Quad9.
struct MapCase {
    const char* name;
    std::uint64_t type;
    PolyMap f;
};

// Maps each type reproduces exactly: linear, quadratic, cubic on the triangle;
// bilinear, serendipity, biquadratic, bicubic on the square.
const std::vector<MapCase> curvedMaps{
    {"Tria3", ET::Tria3, {{{{1, 0, 0}, {2, 1, 0}, {-1, 0, 1}}, {{0.5, 1, 0}, {3, 0, 1}}, {{-1, 1, 0}, {1, 0, 1}, {2, 0, 0}}}}},
    {"Tria6", ET::Tria6, {{{{1, 1, 0}, {0.3, 0, 2}}, {{1, 0, 1}, {-0.2, 1, 1}}, {{0.5, 2, 0}, {0.1, 0, 0}}}}},
    {"Tria10", ET::Tria10, {{{{1, 1, 0}, {0.2, 2, 1}}, {{1, 0, 1}, {0.1, 3, 0}}, {{0.3, 0, 3}, {-0.4, 1, 1}}}}},
    {"Quad4", ET::Quad4, {{{{1, 1, 0}, {0.3, 1, 1}}, {{1, 0, 1}}, {{0.5, 1, 1}}}}},
    {"Quad8", ET::Quad8, {{{{1, 1, 0}, {0.2, 2, 1}}, {{1, 0, 1}, {0.3, 1, 2}}, {{0.4, 2, 0}, {-0.1, 0, 2}}}}},
    {"Quad9", ET::Quad9, {{{{1, 1, 0}, {0.2, 2, 2}}, {{1, 0, 1}}, {{0.3, 2, 1}}}}},
    {"Quad16", ET::Quad16, {{{{1, 1, 0}, {0.1, 3, 3}}, {{1, 0, 1}, {0.2, 2, 1}}, {{0.3, 3, 2}}}}},
};

// Flat maps whose area element is a polynomial, so the areas are exact.
struct AreaCase {
    const char* name;
    std::uint64_t type;
    PolyMap f;
    double area;
};
// The area is the integral of the Jacobian determinant over the reference shape. For Tria6 the map
// (x, y + x y) has determinant 1 + x, and on the triangle y runs from 0 to x, so the area is the
// integral of (1 + x) x over [0, 1], which is 1/2 + 1/3 = 5/6. For Quad9 the determinant 1 + 2 x^2
// y integrates to 1 + 2 * 1/3 * 1/2 = 4/3.
const std::vector<AreaCase> flatMaps{
    {"Tria3", ET::Tria3, {{{{2, 1, 0}}, {{3, 0, 1}}, {}}}, 3.0},
    {"Tria6", ET::Tria6, {{{{1, 1, 0}}, {{1, 0, 1}, {1, 1, 1}}, {}}}, 5.0 / 6.0},
    {"Tria10", ET::Tria10, {{{{1, 1, 0}}, {{1, 0, 1}, {1, 2, 1}}, {}}}, 0.75},
    {"Quad4", ET::Quad4, {{{{1, 1, 0}, {1, 1, 1}}, {{1, 0, 1}}, {}}}, 1.5},
    {"Quad8", ET::Quad8, {{{{1, 1, 0}}, {{1, 0, 1}, {1, 2, 1}}, {}}}, 4.0 / 3.0},
    {"Quad9", ET::Quad9, {{{{1, 1, 0}}, {{1, 0, 1}, {1, 2, 2}}, {}}}, 4.0 / 3.0},
    {"Quad16", ET::Quad16, {{{{1, 1, 0}}, {{1, 0, 1}, {1, 3, 1}}, {}}}, 1.25},
};

// Sums the element measures. Each topology element passes its corner ids together with its index,
// since the index selects the element's type and high-order nodes in the geometry.
double surfaceArea(const GridData& d) {
    const SurfaceGrid grid(d, 0);
    double area = 0.0;
    for (const auto& e : grid.topology->elements())
        area += computeElementMeasure(grid.geometry->element(e.nodeIds(), e.index()));
    return area;
}

} // namespace

// Interpolation at the nodes reproduces a map of the element's own degree, so
// points and Jacobians match the map anywhere (up to rounding, 1e-13).
TEST(ElementGeometry, ReproducesMapsOfItsDegree) {
    for (const auto& c : curvedMaps) {
        SCOPED_TRACE(c.name);
        const GridData d = elementMesh(c.type, c.f);
        const Geometry g = geometryOf(d);
        const ElementGeometry e = onlyElement(g, d);
        EXPECT_EQ(e.numNodes, numElementNodes(c.type));
        const std::vector<double> ref = insidePoints(c.type);
        const std::size_t n = ref.size() / 2;
        // Both results are stored by columns, one column per point: x holds three coordinates, j
        // holds the x-derivative in entries 0 to 2 and the y-derivative in entries 3 to 5.
        std::vector<double> x(3 * n), j(6 * n);
        mapPoints(e, ref, kalvo::linalg::matrixView(x.data(), 3, n));
        mapJacobians(e, ref, kalvo::linalg::matrixView(j.data(), 6, n));
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t k = 0; k < 3; ++k) {
                const double u = ref[2 * q], v = ref[2 * q + 1];
                EXPECT_NEAR(x[3 * q + k], value(c.f[k], u, v), 1e-13);
                EXPECT_NEAR(j[6 * q + k], dx(c.f[k], u, v), 1e-12);
                // For point q = 1 and coordinate k = 2 this reads entry 6 + 3 + 2 = 11.
                // Derivatives get a ten times wider tolerance than the points.
                EXPECT_NEAR(j[6 * q + 3 + k], dy(c.f[k], u, v), 1e-12);
            }
    }
}

// Exact areas of flat curved elements (area elements of degree at most 3,
// integrated exactly by the order-5 rule); the normal is +z everywhere.
TEST(ElementGeometry, MeasureAndNormalsOfFlatCurvedElements) {
    for (const auto& c : flatMaps) {
        SCOPED_TRACE(c.name);
        const GridData d = elementMesh(c.type, c.f);
        const Geometry g = geometryOf(d);
        const ElementGeometry e = onlyElement(g, d);
        EXPECT_NEAR(computeElementMeasure(e), c.area, 1e-14);
        const std::vector<double> ref = insidePoints(c.type);
        const std::size_t n = ref.size() / 2;
        // Only normals are requested, so their block starts at the front of the buffer and can be
        // read without an offset. The fill value -7 makes an unwritten entry fail the comparisons
        // below.
        std::vector<double> normals(3 * n, -7.0);
        ElementGeometryView view{getReferenceElementType(e), normals.data(), ElementGeometryView::NORMALS, n};
        view.update(e, ref.data());
        for (std::size_t q = 0; q < n; ++q) {
            EXPECT_NEAR(normals[3 * q], 0.0, 1e-15);
            EXPECT_NEAR(normals[3 * q + 1], 0.0, 1e-15);
            EXPECT_DOUBLE_EQ(normals[3 * q + 2], 1.0);
        }
    }
}

TEST(ElementGeometry, CornerOrderFixesTheNormal) {
    const std::vector<Point> nodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        std::vector<std::uint64_t> corners;
        double nz;
    };
    // With corners 1, 2, 3 the Jacobian columns are (1, 0, 0) and (-1, 1, 0), whose cross product
    // is (0, 0, 1). Swapping the first two corners gives (-1, 0, 0) and (0, 1, 0), hence (0, 0,
    // -1).
    for (const Case& c : {Case{{1, 2, 3}, 1.0}, Case{{2, 1, 3}, -1.0}}) {
        const GridData d = makeMesh(nodes, {{ET::Tria3, 1, c.corners}});
        const SurfaceGrid grid(d, 0);
        const ElementGeometry e = grid.geometry->element(grid.topology->element(0).nodeIds(), 0);
        // The area carries no sign: both corner orders give 0.5, the integration element 1 times
        // the reference area 1/2.
        EXPECT_NEAR(computeElementMeasure(e), 0.5, 1e-14);
        const std::vector<double> ref{0.2, 0.1, 0.9, 0.3};
        // 0x0F selects all four blocks: points, normals, Jacobians and integration elements, in
        // that order in the buffer.
        std::vector<double> buffer(2 * ElementGeometryView::doublesPerPoint(0x0F));
        ElementGeometryView view{2, buffer.data(), 0x0F, 2};
        view.update(e, ref.data());
        for (std::size_t q = 0; q < 2; ++q) {
            EXPECT_EQ(buffer[view.offset(1) + 3 * q + 2], c.nz);
            EXPECT_EQ(buffer[view.offset(3) + q], 1.0);
            // Jacobian columns: X = c0 (1 - u) + c1 (u - v) + c2 v.
            const double* jac = buffer.data() + view.offset(2) + 6 * q;
            const Point& c0 = nodes[c.corners[0] - 1];
            const Point& c1 = nodes[c.corners[1] - 1];
            const Point& c2 = nodes[c.corners[2] - 1];
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_DOUBLE_EQ(jac[k], c1[k] - c0[k]);
                EXPECT_DOUBLE_EQ(jac[3 + k], c2[k] - c1[k]);
                const double u = ref[2 * q], v = ref[2 * q + 1];
                // Points are the first block, so no offset is added here.
                EXPECT_NEAR(buffer[3 * q + k], c0[k] * (1 - u) + c1[k] * (u - v) + c2[k] * v, 1e-15);
            }
        }
    }
}

TEST(ElementGeometry, Quad9WithStraightMidNodesIsTheBilinearSquare) {
    // Nodes 5 to 8 are the edge midpoints and node 9 is the centre, which makes the biquadratic
    // interpolation collapse to the bilinear one. The two elements must then agree in every block
    // and not only in area.
    const GridData quad4 = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{ET::Quad4, 1, {1, 2, 3, 4}}});
    const GridData quad9 = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0},
                                     {0, 0.5, 0}, {0.5, 0.5, 0}},
                                    {{ET::Quad9, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}});
    const Geometry g4 = geometryOf(quad4), g9 = geometryOf(quad9);
    const ElementGeometry e4 = onlyElement(g4, quad4), e9 = onlyElement(g9, quad9);
    EXPECT_EQ(g9.order, 2u);
    EXPECT_NEAR(computeElementMeasure(e4), 1.0, 1e-14);
    EXPECT_NEAR(computeElementMeasure(e9), 1.0, 1e-14);
    const std::vector<double> ref{0.1, 0.8, 0.5, 0.5, 0.75, 0.25};
    // Three points with 13 doubles each: 3 for the point, 3 for the normal, 6 for the Jacobian and
    // 1 for the integration element.
    std::vector<double> b4(3 * 13), b9(3 * 13);
    ElementGeometryView v4{3, b4.data(), 0x0F, 3}, v9{3, b9.data(), 0x0F, 3};
    v4.update(e4, ref.data());
    v9.update(e9, ref.data());
    for (std::size_t k = 0; k < b4.size(); ++k) EXPECT_NEAR(b4[k], b9[k], 1e-14) << k;
}

TEST(ElementGeometry, DegenerateElementHasZeroIntegrationElement) {
    // The three nodes lie on one line, so both Jacobian columns equal (1, 1, 1) and their cross
    // product is exactly zero.
    const GridData d = makeMesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{ET::Tria3, 1, {1, 2, 3}}});
    const Geometry g = geometryOf(d);
    const ElementGeometry e = onlyElement(g, d);
    const std::vector<double> ref{0.5, 0.25};
    std::vector<double> buffer(4);
    ElementGeometryView view{2, buffer.data(), ElementGeometryView::NORMALS | ElementGeometryView::INTEGRATION_ELEMENTS,
                             1};
    view.update(e, ref.data());
    // The normals take entries 0 to 2, so the integration element is entry 3. It is exactly zero,
    // and the normal, a zero vector divided by zero length, is not finite. Code that uses normals
    // has to expect this on collapsed elements, as nothing is thrown.
    EXPECT_EQ(buffer[3], 0.0);
    EXPECT_FALSE(std::isfinite(buffer[0]));
    EXPECT_EQ(computeElementMeasure(e), 0.0);
}

TEST(ElementGeometryView, BlockOffsets) {
    using V = ElementGeometryView;
    const std::uint64_t n = 5;
    struct Case {
        std::uint8_t flags;
        std::array<std::size_t, 4> offsets;
    };
    // An offset is the total size of the selected blocks that come before the asked one, and it is
    // defined for absent blocks too. With points and Jacobians and n = 5, normals and Jacobians
    // both report 15, because the absent normals take no room, and integration elements report 45.
    const std::vector<Case> cases{
        {V::POINTS | V::JACOBIANS, {0, 3 * n, 3 * n, 9 * n}},
        {V::JACOBIANS, {0, 0, 0, 6 * n}},
        {V::NORMALS | V::INTEGRATION_ELEMENTS, {0, 0, 3 * n, 3 * n}},
        {0x0F, {0, 3 * n, 6 * n, 12 * n}},
        {0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The FILLED flag is set by hand, because offset refuses a view that was never filled. A
        // null buffer is enough: offsets depend only on the flags and the number of points.
        V view{2, nullptr, static_cast<std::uint8_t>(c.flags | V::FILLED), n};
        for (int code = 0; code < 4; ++code)
            EXPECT_EQ(view.offset(code), c.offsets[static_cast<std::size_t>(code)]) << int(c.flags) << " " << code;
    }
    V filled{2, nullptr, V::POINTS | V::FILLED, n};
    EXPECT_EQ(messageOf([&] { filled.offset(4); }), "Unknown access code: 4");
    EXPECT_EQ(messageOf([&] { filled.offset(-1); }), "Unknown access code: -1");
    // Code 0 is a valid block, so the missing FILLED flag is the only reason for this refusal.
    V fresh{2, nullptr, V::POINTS | V::JACOBIANS, n};
    EXPECT_EQ(messageOf([&] { fresh.offset(0); }), "ElementGeometryView has never been filled");
}

// Every selection of blocks, on curved elements: each present block sits at its
// offset and holds the values of the analytic map (points, Jacobian columns,
// |J1 x J2| and the normalised cross product), whichever path computed them.
TEST(ElementGeometryView, EverySelectionOfBlocksOnCurvedElements) {
    for (const std::uint64_t type : {ET::Tria10, ET::Quad8}) {
        SCOPED_TRACE(type);
        // Every type in the loop must have an entry in curvedMaps, since the iterator is
        // dereferenced directly.
        const auto it = std::find_if(curvedMaps.begin(), curvedMaps.end(), [&](const MapCase& c) { return c.type == type; });
        const PolyMap& f = it->f;
        const GridData d = elementMesh(type, f);
        const Geometry g = geometryOf(d);
        const ElementGeometry e = onlyElement(g, d);
        const std::vector<double> ref = insidePoints(type);
        const std::size_t n = ref.size() / 2;
        // Runs through the 15 non-empty combinations of the four block flags.
        for (std::uint8_t flags = 1; flags < 16; ++flags) {
            SCOPED_TRACE(int(flags));
            // One extra double behind the requested blocks keeps its fill value unless update
            // writes too far.
            std::vector<double> buffer(n * ElementGeometryView::doublesPerPoint(flags) + 1, -7.0);
            ElementGeometryView view{getReferenceElementType(e), buffer.data(), flags, n};
            view.update(e, ref.data());
            EXPECT_EQ(buffer.back(), -7.0); // nothing past the requested blocks
            for (std::size_t q = 0; q < n; ++q) {
                const double u = ref[2 * q], v = ref[2 * q + 1];
                Point j1{}, j2{};
                for (std::size_t k = 0; k < 3; ++k) {
                    j1[k] = dx(f[k], u, v);
                    j2[k] = dy(f[k], u, v);
                }
                // Cross product of the two analytic Jacobian columns. Its length is the expected
                // integration element, and dividing by that length gives the expected unit normal.
                const Point c{j1[1] * j2[2] - j1[2] * j2[1], j1[2] * j2[0] - j1[0] * j2[2], j1[0] * j2[1] - j1[1] * j2[0]};
                const double size = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                for (std::size_t k = 0; k < 3; ++k) {
                    if (flags & ElementGeometryView::POINTS) {
                        EXPECT_NEAR(buffer[view.offset(0) + 3 * q + k], value(f[k], u, v), 1e-13);
                    }
                    if (flags & ElementGeometryView::NORMALS) {
                        EXPECT_NEAR(buffer[view.offset(1) + 3 * q + k], c[k] / size, 1e-12);
                    }
                    if (flags & ElementGeometryView::JACOBIANS) {
                        EXPECT_NEAR(buffer[view.offset(2) + 6 * q + k], j1[k], 1e-12);
                        EXPECT_NEAR(buffer[view.offset(2) + 6 * q + 3 + k], j2[k], 1e-12);
                    }
                }
                if (flags & ElementGeometryView::INTEGRATION_ELEMENTS) {
                    EXPECT_NEAR(buffer[view.offset(3) + q], size, 1e-12);
                }
            }
        }
    }
}

// Filled from shape values evaluated beforehand (as for rules whose points
// recur for many elements), every block is bitwise the one update computes.
TEST(ElementGeometryView, ShapeValuesGiveTheSameBlocksBitwise) {
    for (const std::uint64_t type : {ET::Tria6, ET::Tria10, ET::Quad8}) {
        SCOPED_TRACE(type);
        const auto it = std::find_if(curvedMaps.begin(), curvedMaps.end(), [&](const MapCase& c) { return c.type == type; });
        const GridData d = elementMesh(type, it->f);
        const Geometry g = geometryOf(d);
        const ElementGeometry e = onlyElement(g, d);
        const std::vector<double> ref = insidePoints(type);
        const std::size_t n = ref.size() / 2, m = e.nodes.size();
        // One row per point in both matrices. Values have one column per node, gradients two per
        // node, one for each reference direction.
        std::vector<double> values(n * m), gradients(2 * n * m);
        e.shapeValues(ref, kalvo::linalg::matrixView(values.data(), n, m));
        e.shapeGradients(ref, kalvo::linalg::matrixView(gradients.data(), n, 2 * m));
        for (std::uint8_t flags = 1; flags < 16; ++flags) {
            SCOPED_TRACE(int(flags));
            const std::size_t size = n * ElementGeometryView::doublesPerPoint(flags);
            // The two buffers start with different values, so an entry that neither path writes
            // would show up as a difference instead of comparing equal.
            std::vector<double> direct(size, -7.0), cached(size, -5.0);
            ElementGeometryView a{getReferenceElementType(e), direct.data(), flags, n};
            ElementGeometryView b{getReferenceElementType(e), cached.data(), flags, n};
            a.update(e, ref.data());
            b.updateFromShapes(e, values.data(), gradients.data());
            EXPECT_EQ(direct, cached);
        }
    }
}

TEST(ElementGeometryView, UpdateWithoutPointsOnlyMarksFilled) {
    const GridData d = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{ET::Tria3, 1, {1, 2, 3}}});
    const Geometry g = geometryOf(d);
    // The view points at a single double although all blocks are selected. This is enough because
    // zero points need zero doubles, and any write would change the sentinel. The reference points
    // may be null for the same reason.
    double sentinel = 42.0;
    ElementGeometryView view{2, &sentinel, 0x0F, 0};
    view.update(onlyElement(g, d), nullptr);
    EXPECT_EQ(view.flags, 0x0F | ElementGeometryView::FILLED);
    EXPECT_EQ(sentinel, 42.0);
    EXPECT_EQ(view.offset(3), 0u);
}

TEST(Geometry, HighOrderNodesOfSurfaceElementsOnly) {
    // Two Tria6, one Tet10 and one Quad8 (all order 2).
    std::vector<Point> nodes;
    // The first coordinate is the loop index, so all nodes are distinct and a wrongly picked node
    // is noticed. The node with id k is nodes[k - 1].
    for (int i = 0; i < 30; ++i) nodes.push_back({double(i), double(i * i % 7), double(i % 3)});
    const GridData d = makeMesh(nodes, {{ET::Tria6, 1, {1, 2, 3, 4, 5, 6}},
                                        {ET::Tet10, 2, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
                                        {ET::Tria6, 3, {3, 2, 7, 8, 9, 10}},
                                        {ET::Quad8, 4, {21, 22, 23, 24, 25, 26, 27, 28}}});
    const Geometry g = geometryOf(d);
    EXPECT_EQ(g.order, 2u);
    // Elements are renumbered among the surface elements alone: the Tet10 is skipped, so the
    // second Tria6, third in the mesh, has index 1.
    EXPECT_EQ(g.elementTypes, (std::vector<std::uint64_t>{ET::Tria6, ET::Tria6, ET::Quad8}));
    ASSERT_NE(g.highOrder, nullptr);
    EXPECT_EQ(g.highOrder->nodeIds, (std::vector<std::uint64_t>{4, 5, 6, 8, 9, 10, 25, 26, 27, 28}));
    // Element i owns the ids from offsets[i] up to offsets[i + 1]. The Tria6 contribute 3 nodes
    // each and the Quad8 contributes 4, which gives 0, 3, 6, 10. Corners are not stored here.
    EXPECT_EQ(g.highOrder->offsets, (std::vector<std::uint64_t>{0, 3, 6, 10}));
    // The caller supplies the corners 3, 2, 7. The geometry appends ids 8, 9, 10, the range from 3
    // to 6 of the high-order record, and keeps both orders.
    const std::vector<std::size_t> corners{3, 2, 7};
    const ElementGeometry e = g.element(corners, 1);
    EXPECT_EQ(e.type, ET::Tria6);
    EXPECT_EQ(e.index, 1u);
    ASSERT_EQ(e.numNodes, 6u);
    const std::vector<std::size_t> ids{3, 2, 7, 8, 9, 10};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(e.nodes[k], nodes[ids[k] - 1]);
}

TEST(Geometry, OrderOneAndOrderThreeRecords) {
    const GridData linear = test_meshes::cubeMesh();
    const Geometry g1 = geometryOf(linear);
    EXPECT_EQ(g1.order, 1u);
    // Linear elements are described by their corners alone, so no high-order record is built and
    // element takes its nodes from the given ids.
    EXPECT_EQ(g1.highOrder, nullptr);
    const std::vector<std::size_t> corners{2, 4, 8, 6};
    const ElementGeometry e = g1.element(corners, 5);
    EXPECT_EQ(e.numNodes, 4u);
    EXPECT_EQ(e.nodes, (std::vector<Point>{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}));

    // Relies on Quad16 being the last entry of curvedMaps. Of its 16 nodes 4 are corners, which
    // leaves the 12 in the offsets below.
    const GridData cubic = elementMesh(ET::Quad16, curvedMaps.back().f);
    const Geometry g3 = geometryOf(cubic);
    EXPECT_EQ(g3.order, 3u);
    ASSERT_NE(g3.highOrder, nullptr);
    EXPECT_EQ(g3.highOrder->offsets, (std::vector<std::uint64_t>{0, 12}));

    // Volume elements alone: no surface element, no high-order record.
    std::vector<Point> nodes(10, Point{0, 0, 0});
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i][0] = double(i);
    const Geometry volume = geometryOf(makeMesh(nodes, {{ET::Tet10, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}));
    // The order is taken from volume elements as well, so it is 2 although the list of surface
    // types is empty.
    EXPECT_EQ(volume.order, 2u);
    EXPECT_TRUE(volume.elementTypes.empty());
    EXPECT_EQ(volume.highOrder, nullptr);
}

TEST(Geometry, RefusedRecords) {
    const std::vector<Point> nodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 0.5, 0}};
    // Tria3 has order 1 and Tria6 order 2. One geometry holds a single order, so the mixture is
    // refused on construction.
    GridData mixed = makeMesh(nodes, {{ET::Tria3, 1, {1, 2, 3}}, {ET::Tria6, 1, {1, 2, 4, 5, 6, 7}}});
    EXPECT_EQ(messageOf([&] { geometryOf(mixed); }),
              "ElementInfo: A list of mixed order elements has been provided (min=1, max=2)");

    GridData flat = makeMesh(nodes, {{ET::Tria3, 1, {1, 2, 3}}});
    flat.dim = 2;
    // The coordinates are shortened together with the dimension, so the array still matches two
    // values per node and the dimension itself is what gets refused.
    flat.coordinates.resize(2 * flat.numNodes);
    EXPECT_EQ(messageOf([&] { geometryOf(flat); }), "Input coordinate dimension too small");

    GridData twice = makeMesh(nodes, {{ET::Tria3, 1, {1, 2, 3}}});
    // The third node takes the id of the second, which makes the lookup from id to coordinates
    // ambiguous.
    twice.nodeIds[2] = 2;
    EXPECT_EQ(messageOf([&] { geometryOf(twice); }),
              "kalvo::grid::Coordinates::Coordinates():Node '2' seems to be a duplicate!");

    // A missing node is found when the element is evaluated, not when the geometry is built.
    const GridData missing = makeMesh(nodes, {{ET::Tria3, 1, {1, 2, 99}}});
    const Geometry g = geometryOf(missing);
    const std::vector<std::size_t> corners{1, 2, 99};
    EXPECT_THROW(g.element(corners, 0), std::out_of_range);
}

TEST(Geometry, OnlySurfaceTypesHaveAReferenceShape) {
    for (const std::uint64_t t : {ET::Tria3, ET::Tria6, ET::Tria10}) EXPECT_EQ(getReferenceElementType(t), 2);
    for (const std::uint64_t t : {ET::Quad4, ET::Quad8, ET::Quad9, ET::Quad16}) EXPECT_EQ(getReferenceElementType(t), 3);
    EXPECT_EQ(messageOf([] { getReferenceElementType(ET::Tet4); }),
              "kalvo::grid::detail_::applyToEets: must not reach this point (Tet4)");
    // Being a quadrilateral is not enough: Quad12 is refused like the volume types.
    EXPECT_EQ(messageOf([] { getReferenceElementType(ET::Quad12); }),
              "kalvo::grid::detail_::applyToEets: must not reach this point (Quad12)");
    ElementGeometry segment;
    // Only the type is set. The refusal depends on it alone, so the element needs no nodes.
    segment.type = ET::Segment2;
    EXPECT_EQ(messageOf([&] { computeElementMeasure(segment); }),
              "kalvo::grid::detail_::applyToEets: must not reach this point (Segment2)");
}

TEST(SurfaceArea, CubeOfOrderOne) { EXPECT_NEAR(surfaceArea(test_meshes::cubeMesh()), 6.0, 1e-14); }

// Curved triangulations of the unit sphere: the area error of interpolated
// surfaces of order p falls like h^(p+1), one order more for even p, so like
// h^4 for both orders 2 and 3 (a flat or wrongly interpolated geometry gives
// h^2). Observed rates 3.91, 3.98 (order 2) and 3.90, 3.97 (order 3).
TEST(SurfaceArea, CurvedSpheresConverge) {
    const double exact = 4.0 * std::numbers::pi;
    for (const int order : {2, 3}) {
        SCOPED_TRACE(order);
        std::vector<double> errors;
        // The mesh parameter doubles each time, so h halves and the base-2 logarithm of two
        // successive errors is the convergence rate: an error that drops by a factor of 16 gives
        // rate 4. Three meshes give two rates per order.
        for (const int k : {4, 8, 16})
            errors.push_back(std::abs(surfaceArea(test_meshes::sphereMesh(k, order)) - exact));
        for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
            const double rate = std::log2(errors[i] / errors[i + 1]);
            // The margin of 0.25 admits the observed 3.90 and still rejects the rate 2 of a flat
            // geometry.
            EXPECT_NEAR(rate, 4.0, 0.25) << errors[i] << " " << errors[i + 1];
        }
    }
}

// On a sphere mesh whose corners run counter-clockwise seen from outside every
// normal points away from the centre, close to the radial direction.
TEST(SurfaceArea, SphereNormalsPointOutwards) {
    for (const int order : {1, 2, 3}) {
        SCOPED_TRACE(order);
        const SurfaceGrid grid(test_meshes::sphereMesh(3, order), 0);
        // Two corners of the reference triangle and two points inside it, each with y <= x.
        const std::vector<double> ref{0.0, 0.0, 0.5, 0.25, 0.9, 0.6, 1.0, 1.0};
        for (const auto& element : grid.topology->elements()) {
            const ElementGeometry e = grid.geometry->element(element.nodeIds(), element.index());
            std::vector<double> buffer(4 * 6);
            ElementGeometryView view{2, buffer.data(), ElementGeometryView::POINTS | ElementGeometryView::NORMALS, 4};
            view.update(e, ref.data());
            for (std::size_t q = 0; q < 4; ++q) {
                const double* x = buffer.data() + 3 * q;
                const double* n = buffer.data() + view.offset(1) + 3 * q;
                const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                // The sphere is centred at the origin, so x is itself the radial direction.
                // Dividing by r is needed because points of flat elements lie inside the sphere.
                // The bound 0.9 allows about 26 degrees between normal and radius; an inward
                // normal would give a negative value.
                EXPECT_GT((x[0] * n[0] + x[1] * n[1] + x[2] * n[2]) / r, 0.9);
            }
        }
    }
}

// The geometry's own shape functions interpolate the position X, so their
// surface gradients, weighted with the node coordinates, give the tangential
// projector: sum_k x_k (grad_s phi_k)^T = I - n n^T, on curved elements too.
TEST(SurfaceGradients, NodeWeightedGradientsGiveTheTangentialProjector) {
    for (const std::uint64_t type : {ET::Tria10, ET::Quad8, ET::Quad16}) {
        SCOPED_TRACE(type);
        const auto it = std::find_if(curvedMaps.begin(), curvedMaps.end(), [&](const MapCase& c) { return c.type == type; });
        const GridData d = elementMesh(type, it->f);
        const Geometry g = geometryOf(d);
        const ElementGeometry e = onlyElement(g, d);
        const std::vector<double> ref = insidePoints(type);
        const std::size_t n = ref.size() / 2, m = e.numNodes;
        // Ten doubles per point: 3 for the normal, 6 for the Jacobian and 1 for the integration
        // element. Points are not requested.
        std::vector<double> buffer(n * 10);
        ElementGeometryView view{getReferenceElementType(e), buffer.data(),
                                 ElementGeometryView::NORMALS | ElementGeometryView::JACOBIANS |
                                     ElementGeometryView::INTEGRATION_ELEMENTS,
                                 n};
        view.update(e, ref.data());
        std::vector<double> gradients(n * 2 * m), surface(n * 3 * m, -1.0);
        e.shapeGradients(ref, kalvo::linalg::matrixView(gradients.data(), n, 2 * m));
        surfaceMetricGradients({gradients.data(), gradients.size(), n, 2 * m}, view.jacobians(),
                               view.integrationElements(), kalvo::linalg::matrixView(surface.data(), n, 3 * m));
        for (std::size_t q = 0; q < n; ++q) {
            const double* normal = view.normals() + 3 * q;
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b) {
                    double sum = 0.0;
                    // The surface gradients are stored by columns with n rows. Direction b takes m
                    // consecutive columns, one per node, so for n = 4, m = 10, point 1, direction
                    // 2 and node 3 the entry is 1 + 4 * 23 = 93.
                    for (std::size_t k = 0; k < m; ++k) sum += e.nodes[k][a] * surface[q + n * (b * m + k)];
                    EXPECT_NEAR(sum, (a == b ? 1.0 : 0.0) - normal[a] * normal[b], 1e-12) << q << a << b;
                }
        }
    }
}

TEST(SurfaceGradients, NothingIsWrittenWithoutPoints) {
    double out = 5.0;
    // Zero rows with 6 and 9 columns match a three-node element without points. The null inputs
    // must not be read, and the output keeps its value.
    surfaceMetricGradients({nullptr, 0, 0, 6}, nullptr, nullptr, {&out, 1, 0, 9});
    EXPECT_EQ(out, 5.0);
}

// A reversed element covers the same surface with the opposite normal: its
// reference point (x, y) is the original's (x, x - y) on the triangle (corners
// 1 and 2 swapped) and (y, x) on the square (corners 1 and 3 swapped).
TEST(ReverseElementOrientation, SameSurfaceOppositeNormal) {
    for (const auto& c : curvedMaps) {
        SCOPED_TRACE(c.name);
        const GridData d = elementMesh(c.type, c.f);
        // The reversal works in place, so it is applied to a copy, and both geometries are built
        // only afterwards. On curved types the edge and interior nodes have to be reordered along
        // with the corners, otherwise the points compared below would move.
        GridData r = d;
        reverseElementOrientation(r);
        const Geometry gd = geometryOf(d), gr = geometryOf(r);
        const ElementGeometry original = onlyElement(gd, d), reversed = onlyElement(gr, r);
        const std::vector<double> ref = insidePoints(c.type);
        const std::size_t n = ref.size() / 2;
        std::vector<double> mirrored(ref.size());
        for (std::size_t q = 0; q < n; ++q) {
            const double x = ref[2 * q], y = ref[2 * q + 1];
            // On the triangle (0.3, 0.1) becomes (0.3, 0.2), because swapping corners 1 and 2
            // exchanges their weights x - y and y. On the square (0.2, 0.7) becomes (0.7, 0.2).
            mirrored[2 * q] = getReferenceElementType(c.type) == 2 ? x : y;
            mirrored[2 * q + 1] = getReferenceElementType(c.type) == 2 ? x - y : x;
        }
        const std::uint8_t flags = ElementGeometryView::POINTS | ElementGeometryView::NORMALS;
        std::vector<double> a(6 * n), b(6 * n);
        ElementGeometryView va{getReferenceElementType(c.type), a.data(), flags, n};
        ElementGeometryView vb{getReferenceElementType(c.type), b.data(), flags, n};
        // The original is evaluated at the mirrored points and the reversed element at the plain
        // ones, so entry i of both buffers belongs to the same place on the surface.
        va.update(original, mirrored.data());
        vb.update(reversed, ref.data());
        for (std::size_t i = 0; i < 3 * n; ++i) {
            EXPECT_NEAR(vb.points()[i], va.points()[i], 1e-13) << i;
            EXPECT_NEAR(vb.normals()[i], -va.normals()[i], 1e-13) << i;
        }
        EXPECT_NEAR(computeElementMeasure(reversed), computeElementMeasure(original), 1e-13);
    }
}

// (1/3) of the integral of x.n over a generated sphere is its volume 4/3 pi R^3,
// wherever the centre is (the integral of n over a closed surface vanishes),
// with the sign of the normals. The integrand is a polynomial of degree 3p - 2
// on the reference triangle, integrated exactly by the rule of order 8, so the
// only error is the mesh's own: at k = 8 observed relative errors 2.3e-2
// (flat), 8.4e-5 and 1.7e-5 (curved), the same for every radius and centre;
// the tolerances leave a margin of about 1.5. Midside nodes on the flat
// triangles instead of on the sphere would miss the order-2 bound by far.
TEST(SphereMesh, VolumeFromTheNormalsHasTheirSign) {
    const auto volume = [](const GridData& d) {
        const SurfaceGrid grid(d, 0);
        // For order 3 the integrand has degree 3 from the point and 2 from each Jacobian column, 7
        // in total, which the rule of order 8 covers.
        const kalvo::quad::QuadratureRuleSet<2> rules = kalvo::quad::makeTriangleRuleSet(1, 10);
        const kalvo::quad::QuadratureInterface<2> rule = rules.getRule(8);
        const std::size_t n = rule.numPoints;
        std::vector<double> x(3 * n), j(6 * n);
        double sum = 0.0;
        for (const auto& e : grid.topology->elements()) {
            const ElementGeometry g = grid.geometry->element(e.nodeIds(), e.index());
            mapPoints(g, {rule.points, 2 * n}, kalvo::linalg::matrixView(x.data(), 3, n));
            mapJacobians(g, {rule.points, 2 * n}, kalvo::linalg::matrixView(j.data(), 6, n));
            for (std::size_t q = 0; q < n; ++q) {
                const double* a = j.data() + 6 * q;
                const double* b = a + 3;
                const double* p = x.data() + 3 * q;
                // The cross product of the Jacobian columns is used without normalising it. It
                // already contains the area element, so only the rule's weight is multiplied in,
                // and without a square root the integrand stays polynomial.
                sum += rule.weights[q] * (p[0] * (a[1] * b[2] - a[2] * b[1]) + p[1] * (a[2] * b[0] - a[0] * b[2]) +
                                          p[2] * (a[0] * b[1] - a[1] * b[0]));
            }
        }
        return sum / 3.0;
    };
    // Indexed by the element order, so entry 0 is not read.
    const double tolerance[4] = {0.0, 3.5e-2, 1.3e-4, 2.5e-5};
    for (const int order : {1, 2, 3})
        for (const double radius : {1.0, 0.35})
            for (const bool reversed : {false, true}) {
                SCOPED_TRACE(std::to_string(order) + " " + std::to_string(radius) + " " + std::to_string(reversed));
                // The smaller radius is paired with a shifted centre, so one case covers both
                // scaling and translation. The exact comparison is fine because radius comes from
                // the literal list above.
                const Point centre = radius == 1.0 ? Point{0, 0, 0} : Point{0.4, -1.2, 2.5};
                const double exact = 4.0 / 3.0 * std::numbers::pi * radius * radius * radius;
                const double v =
                    volume(makeSphereMesh(8, order, {.radius = radius, .centre = centre, .reversed = reversed}));
                // Dividing by the exact volume makes the error relative, so one tolerance per
                // order serves both radii. A reversed mesh must give -1, as its normals point
                // inwards.
                EXPECT_NEAR(v / exact, reversed ? -1.0 : 1.0, tolerance[order]) << v;
            }
}
