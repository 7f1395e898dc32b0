/*
 * Answers questions about the corners, edges and faces of eight reference shapes from constant
 * tables. Each shape's table struct is the base of a shared layer of checked lookups, and
 * ReferenceElement binds that layer to a RET value for use at compile time. The run-time functions
 * pass through applyToRets, which switches on the type and calls a lambda with the matching
 * ReferenceElement. Sub-entities are addressed by codimension, counted down from the shape's own
 * dimension: 0 is the shape itself and the dimension gives its corners. Nothing here is mutable,
 * and views and pointers returned refer to static tables, so they stay valid.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace kalvo::topo {

// Reference element type: the hundreds of a mesh element type code.
enum RET : std::uint8_t { POINT = 0, SEGMENT = 1, TRIA = 2, QUAD = 3, TETRA = 4, HEXA = 5, PRISM = 6, PYRAMID = 7 };

// Refuses a surface element whose node count fits neither shape.
[[noreturn]] inline void notASurfaceElement() { throw std::runtime_error("2-dim can only have 3 or 4 nodes"); }

// Reference shape of a surface element by its corner count: 3 a triangle, 4 a quadrilateral.
inline RET surfaceShape(std::size_t corners) {
    if (corners == 3) return TRIA;
    if (corners == 4) return QUAD;
    notASurfaceElement();
}

// Local vertex numbers of one sub-entity, a view into constant tables.
using SubEntityNodes = std::span<const std::size_t>;

namespace detail_ {

// Fills the unused fourth slot of triangular faces in the tables. It can never be a vertex number,
// and faceNodes_ cuts the view to three entries so that callers do not see it.
inline constexpr std::size_t filler_ = std::numeric_limits<std::size_t>::max();

[[noreturn]] inline void mustNotReach_() {
    throw std::runtime_error("kalvo::topo::detail_::applyToRets: must not reach this point");
}

// The text of an out-of-bounds fixed-size array subscript, the same on every platform.
[[noreturn]] inline void badArraySubscript_() { throw std::out_of_range("invalid array<T, N> subscript"); }

// Shared static operations over the tables of one shape (Data is the shape's table struct).
template <class Data>
struct ReferenceElementOps_ : Data {
    // For the hexahedron, codim 1, 2 and 3 give 6 faces, 12 edges and 8 corners. The check matters
    // because counts has four entries for every shape: codim 3 on a triangle would otherwise read
    // a 0, and codim 4 would read past the array.
    static constexpr std::size_t numSubEntities(std::size_t codim) {
        if (codim > Data::dim) throw std::runtime_error("topo::ReferenceElement::numSubEntities::Wrong codim");
        return Data::counts[codim];
    }

    static constexpr SubEntityNodes getSubEntityNodes(std::size_t codim, std::size_t i) {
        if (codim > Data::dim) throw std::runtime_error("topo::ReferenceElement::getSubEntityNodes::Wrong codim");
        if (i >= Data::counts[codim]) badArraySubscript_();
        // Codim 0 is tested before the corner case because both conditions hold for the point.
        if (codim == 0) return {Data::vertexList.data(), Data::vertexList.size()};
        // A corner is a view of length one into vertexList, which saves a separate corner table.
        if (codim == Data::dim) return {Data::vertexList.data() + i, 1};
        // The compile-time test is required since the point and the segment have no edgeList. What
        // counts as an edge depends on the dimension: codim 1 on a triangle, codim 2 on a solid.
        if constexpr (Data::dim >= 2) {
            if (Data::dim - codim == 1) return {Data::edgeList[i].data(), 2};
        }
        // Only codim 1 of a solid gets this far; for lower dimensions the cases above cover every
        // codim.
        return faceNodes_(i);
    }

    // Type of sub-entity i of a codimension (only faces of solids differ by i).
    static constexpr RET getSubEntityType(std::size_t codim, std::size_t i = 0) {
        if (codim > Data::dim) throw std::runtime_error("topo::ReferenceElement::getSubEntityType::Wrong codim");
        if (codim == 0) return Data::type;
        if (codim == Data::dim) return POINT;
        if (Data::dim - codim == 1) return SEGMENT;
        // Only the faces of solids look at i; the cases above give the same answer for every i.
        return faceType_(i);
    }

    // Corners are stored one after the other with dim values each, so corner 2 of the
    // quadrilateral starts at entry 4 and reads (1, 1). The point has no coordinates, and its null
    // result must not be read.
    static const double* getVertexCoordinates(std::size_t a) {
        if (a >= Data::numVertices) badArraySubscript_();
        if constexpr (Data::dim == 0) return nullptr;
        else return Data::vertexCoordinates.data() + a * Data::dim;
    }

    static std::vector<double> getCentroid() {
        // Averaging the corners would give (0.4, 0.4, 0.2), pulled towards the four base corners.
        // The centroid of the solid lies a quarter of the way from the base centre to the apex,
        // which gives the values below.
        if constexpr (Data::type == PYRAMID) {
            return {0.375, 0.375, 0.25};
        } else {
            // For the other shapes the corner mean is the centroid: the triangle gives (2/3, 1/3).
            // The point yields an empty vector.
            std::vector<double> c(Data::dim, 0.0);
            for (std::size_t a = 0; a < Data::numVertices; ++a)
                for (std::size_t k = 0; k < Data::dim; ++k) c[k] += Data::vertexCoordinates[a * Data::dim + k];
            const double scale = 1.0 / static_cast<double>(Data::numVertices);
            for (double& x : c) x *= scale;
            return c;
        }
    }

private:
    // The face's type decides the length of the view: face 0 of the prism gives the three nodes 0,
    // 2, 1, face 2 the four nodes 0, 1, 4, 3. Only solids have a faceList, hence the compile-time
    // branch.
    static constexpr SubEntityNodes faceNodes_(std::size_t i) {
        if constexpr (Data::dim == 3) {
            if (i >= Data::faceList.size()) badArraySubscript_();
            return {Data::faceList[i].data(), Data::faceTypes[i] == TRIA ? std::size_t{3} : std::size_t{4}};
        } else {
            (void)i;
            mustNotReach_();
        }
    }
    static constexpr RET faceType_(std::size_t i) {
        if constexpr (Data::dim == 3) {
            if (i >= Data::faceTypes.size()) badArraySubscript_();
            return Data::faceTypes[i];
        } else {
            (void)i;
            mustNotReach_();
        }
    }
};

using Edges_ = std::array<std::size_t, 2>;
using Face_ = std::array<std::size_t, 4>;
inline constexpr std::size_t X_ = filler_;

// The table structs share one layout that the lookups rely on: counts is indexed by codimension,
// with counts[0] equal to 1, counts[dim] equal to numVertices and zeros beyond dim. Here dim is 0,
// so a single entry plays both parts.
struct PointData_ {
    static constexpr RET type = POINT;
    static constexpr std::size_t dim = 0, numVertices = 1;
    static constexpr std::array<std::size_t, 4> counts{1, 0, 0, 0};
    static constexpr std::array<std::size_t, 1> vertexList{0};
    static constexpr std::array<double, 0> vertexCoordinates{};
};
struct SegmentData_ {
    static constexpr RET type = SEGMENT;
    static constexpr std::size_t dim = 1, numVertices = 2;
    static constexpr std::array<std::size_t, 4> counts{1, 2, 0, 0};
    static constexpr std::array<std::size_t, 2> vertexList{0, 1};
    static constexpr std::array<double, 2> vertexCoordinates{0.0, 1.0};
};
// Edge i runs from corner i to the next one, and the last closes the loop, counter-clockwise. The
// third corner is (1, 1), whereas the triangles at the base of the tetrahedron and the prism have
// (0, 1), so coordinates cannot be carried over unchanged.
struct TriaData_ {
    static constexpr RET type = TRIA;
    static constexpr std::size_t dim = 2, numVertices = 3;
    static constexpr std::array<std::size_t, 4> counts{1, 3, 3, 0};
    static constexpr std::array<std::size_t, 3> vertexList{0, 1, 2};
    static constexpr std::array<double, 6> vertexCoordinates{0.0, 0.0, 1.0, 0.0, 1.0, 1.0};
    static constexpr std::array<Edges_, 3> edgeList{{{0, 1}, {1, 2}, {2, 0}}};
};
// The edges form a closed counter-clockwise loop, edge 3 running from corner 3 back to 0. Their
// direction fixes the direction of the edge parametrisation below.
struct QuadData_ {
    static constexpr RET type = QUAD;
    static constexpr std::size_t dim = 2, numVertices = 4;
    static constexpr std::array<std::size_t, 4> counts{1, 4, 4, 0};
    static constexpr std::array<std::size_t, 4> vertexList{0, 1, 2, 3};
    static constexpr std::array<double, 8> vertexCoordinates{0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0};
    static constexpr std::array<Edges_, 4> edgeList{{{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
};
// Faces of the solids list their corners counter-clockwise as seen from outside, so the right-hand
// rule gives an outward normal: face 0, in the order 0, 2, 1, points to -z. Reordering a face's
// nodes can flip that normal. Edges of the solids run from the lower to the higher corner number.
struct TetraData_ {
    static constexpr RET type = TETRA;
    static constexpr std::size_t dim = 3, numVertices = 4;
    static constexpr std::array<std::size_t, 4> counts{1, 4, 6, 4};
    static constexpr std::array<std::size_t, 4> vertexList{0, 1, 2, 3};
    static constexpr std::array<double, 12> vertexCoordinates{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    static constexpr std::array<Edges_, 6> edgeList{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
    static constexpr std::array<Face_, 4> faceList{{{0, 2, 1, X_}, {0, 1, 3, X_}, {0, 3, 2, X_}, {1, 2, 3, X_}}};
    static constexpr std::array<RET, 4> faceTypes{TRIA, TRIA, TRIA, TRIA};
};
// Corners 0 to 3 go round the bottom and 4 to 7 lie directly above them. Faces come as bottom, y =
// 0, x = 1, y = 1, x = 0, top.
struct HexaData_ {
    static constexpr RET type = HEXA;
    static constexpr std::size_t dim = 3, numVertices = 8;
    static constexpr std::array<std::size_t, 4> counts{1, 6, 12, 8};
    static constexpr std::array<std::size_t, 8> vertexList{0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr std::array<double, 24> vertexCoordinates{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                                              0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    static constexpr std::array<Edges_, 12> edgeList{
        {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}}};
    static constexpr std::array<Face_, 6> faceList{
        {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}}};
    static constexpr std::array<RET, 6> faceTypes{QUAD, QUAD, QUAD, QUAD, QUAD, QUAD};
};
// Corner i + 3 lies above corner i, and edges 6 to 8 join these pairs. The two triangles precede
// the three quadrilaterals, and faceTypes must keep the same order as faceList because it sets how
// many nodes are read.
struct PrismData_ {
    static constexpr RET type = PRISM;
    static constexpr std::size_t dim = 3, numVertices = 6;
    static constexpr std::array<std::size_t, 4> counts{1, 5, 9, 6};
    static constexpr std::array<std::size_t, 6> vertexList{0, 1, 2, 3, 4, 5};
    static constexpr std::array<double, 18> vertexCoordinates{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1};
    static constexpr std::array<Edges_, 9> edgeList{
        {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {3, 5}, {0, 3}, {1, 4}, {2, 5}}};
    static constexpr std::array<Face_, 5> faceList{
        {{0, 2, 1, X_}, {3, 4, 5, X_}, {0, 1, 4, 3}, {2, 0, 3, 5}, {1, 2, 5, 4}}};
    static constexpr std::array<RET, 5> faceTypes{TRIA, TRIA, QUAD, QUAD, QUAD};
};
// The apex, corner 4, stands above corner 0 and not above the centre of the base. The base is the
// last face, after the four triangles.
struct PyramidData_ {
    static constexpr RET type = PYRAMID;
    static constexpr std::size_t dim = 3, numVertices = 5;
    static constexpr std::array<std::size_t, 4> counts{1, 5, 8, 5};
    static constexpr std::array<std::size_t, 5> vertexList{0, 1, 2, 3, 4};
    static constexpr std::array<double, 15> vertexCoordinates{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
    static constexpr std::array<Edges_, 8> edgeList{{{0, 1}, {1, 2}, {2, 3}, {0, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}}};
    static constexpr std::array<Face_, 5> faceList{
        {{0, 1, 4, X_}, {1, 2, 4, X_}, {2, 3, 4, X_}, {3, 0, 4, X_}, {0, 3, 2, 1}}};
    static constexpr std::array<RET, 5> faceTypes{TRIA, TRIA, TRIA, TRIA, QUAD};
};

} // namespace detail_

// Fixed data of one reference shape: corners, sub-entity counts and local vertex
// lists per codimension, sub-entity types, barycentre. Only static members.
// The reference triangle is 0 <= y <= x <= 1 with corners (0,0), (1,0), (1,1).
template <RET T>
struct ReferenceElement;

template <> struct ReferenceElement<POINT> : detail_::ReferenceElementOps_<detail_::PointData_> {};
template <> struct ReferenceElement<SEGMENT> : detail_::ReferenceElementOps_<detail_::SegmentData_> {};
template <> struct ReferenceElement<TRIA> : detail_::ReferenceElementOps_<detail_::TriaData_> {};
template <> struct ReferenceElement<QUAD> : detail_::ReferenceElementOps_<detail_::QuadData_> {};
template <> struct ReferenceElement<TETRA> : detail_::ReferenceElementOps_<detail_::TetraData_> {};
template <> struct ReferenceElement<HEXA> : detail_::ReferenceElementOps_<detail_::HexaData_> {};
template <> struct ReferenceElement<PRISM> : detail_::ReferenceElementOps_<detail_::PrismData_> {};
template <> struct ReferenceElement<PYRAMID> : detail_::ReferenceElementOps_<detail_::PyramidData_> {};

namespace detail_ {

// Calls f with the ReferenceElement instance of a run-time type (low 8 bits).
// applyToRets<2> is the surface form: it refuses the three-dimensional shapes.
template <std::size_t MaxDim = 3, class F>
decltype(auto) applyToRets(std::uint64_t type, F&& f) {
    // Only the low 8 bits select the shape, so a full type code must be reduced to its hundreds
    // first: 504 would be masked to 248 and refused. Since the return type is deduced, f has to
    // return the same type for every shape.
    switch (type & 0xFFu) {
    case POINT: return f(ReferenceElement<POINT>{});
    case SEGMENT: return f(ReferenceElement<SEGMENT>{});
    case TRIA: return f(ReferenceElement<TRIA>{});
    case QUAD: return f(ReferenceElement<QUAD>{});
    case TETRA:
        // With MaxDim 2 this call is not even compiled, so f need not accept solids; the break
        // then leads to the exception at the end.
        if constexpr (MaxDim >= 3) return f(ReferenceElement<TETRA>{});
        break;
    case HEXA:
        if constexpr (MaxDim >= 3) return f(ReferenceElement<HEXA>{});
        break;
    case PRISM:
        if constexpr (MaxDim >= 3) return f(ReferenceElement<PRISM>{});
        break;
    case PYRAMID:
        if constexpr (MaxDim >= 3) return f(ReferenceElement<PYRAMID>{});
        break;
    default: break;
    }
    mustNotReach_();
}

} // namespace detail_

// Run-time forms: the reference type comes first.
inline std::size_t numSubEntities(std::uint64_t type, std::size_t codim) {
    // The object passed in is empty and serves only to carry its type; decltype(r) reaches the
    // static member.
    return detail_::applyToRets(type, [codim](auto r) { return decltype(r)::numSubEntities(codim); });
}

// Surface form by default (types 0 to 3); getSubEntityNodes<3> also serves solids.
template <std::size_t MaxDim = 2>
SubEntityNodes getSubEntityNodes(std::uint64_t type, std::size_t codim, std::size_t i) {
    // By default a solid is refused before codim and i are looked at. With MaxDim 3, type PRISM,
    // codim 1 and i 2 give the nodes 0, 1, 4, 3.
    return detail_::applyToRets<MaxDim>(type,
                                        [codim, i](auto r) { return decltype(r)::getSubEntityNodes(codim, i); });
}

// The default i suits every case but the faces of solids, where it means face 0: a pyramid then
// answers TRIA although its face 4 is a QUAD.
inline RET getSubEntityType(std::uint64_t type, std::size_t codim, std::size_t i = 0) {
    return detail_::applyToRets(type, [codim, i](auto r) { return decltype(r)::getSubEntityType(codim, i); });
}

// Pointer to the dimension coordinates of corner a (null for the point).
inline const double* getVertexCoordinates(std::uint64_t type, std::size_t a) {
    return detail_::applyToRets(type, [a](auto r) { return decltype(r)::getVertexCoordinates(a); });
}

// The length of the result is the dimension of the shape, so callers can read it off the vector.
inline std::vector<double> getCentroid(std::uint64_t type) {
    return detail_::applyToRets(type, [](auto r) { return decltype(r)::getCentroid(); });
}

// Maps a parameter t on an edge of the reference triangle or quadrilateral to
// (1 - t) A + t B, A and B the edge's first and second corner.
template <RET T>
struct ReferenceElementParametrization {
    static_assert(T == TRIA || T == QUAD, "edges are parametrised on the triangle and the quadrilateral");
    using Map = std::function<void(std::span<const double>, std::span<double>)>;

    // Returns a map that takes any number of parameters and writes one x, y pair for each.
    // Parameters are not limited to 0 to 1; values outside extend the edge's line.
    template <std::size_t Codim>
    static Map get(std::size_t i) {
        static_assert(Codim == 1, "only edges are parametrised");
        if (i >= ReferenceElement<T>::numSubEntities(1)) detail_::badArraySubscript_();
        const auto nodes = ReferenceElement<T>::getSubEntityNodes(1, i);
        const double* a = ReferenceElement<T>::getVertexCoordinates(nodes[0]);
        const double* b = ReferenceElement<T>::getVertexCoordinates(nodes[1]);
        // The end points are copied into the closure, so the returned map depends on no local
        // variable of this call.
        const std::array<double, 4> ends{a[0], a[1], b[0], b[1]};
        return [ends](std::span<const double> t, std::span<double> out) {
            if (out.size() < 2 * t.size()) throw std::runtime_error("Provided storage too small");
            // On edge 2 of the triangle, from (1, 1) to (0, 0), t = 0.25 gives (0.75, 0.75).
            // Results are interleaved, which is why the output needs at least twice as many
            // entries as there are parameters.
            for (std::size_t j = 0; j < t.size(); ++j) {
                out[2 * j] = (1.0 - t[j]) * ends[0] + t[j] * ends[2];
                out[2 * j + 1] = (1.0 - t[j]) * ends[1] + t[j] * ends[3];
            }
        };
    }
};

} // namespace kalvo::topo
