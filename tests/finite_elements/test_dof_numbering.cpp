/*
 * Checks the global DOF numbering of several finite element spaces on small grids of triangles and
 * quadrilaterals, and the edge orientation that makes neighbouring elements agree. The helper
 * number() runs the whole chain: count per entity, build the containers, merge them into element
 * lists, derive the reversed-edge flags. The numbering tests compare this with counts and
 * incidences worked out from the corner lists. The orientation tests instead draw random global
 * coefficients, evaluate the field from both sides of each shared edge and measure the jump, with
 * the orientation step and without it. The last test repeats the numbering on pool workers and
 * compares it with a serial run.
 */
#include "tests/support/grid_fixtures.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/dof_numbering.hpp"
#include "finite_elements/edge_orientation.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::makeGrid;

namespace {

namespace fe = kalvo::fe;
using fe::DofContainer;
using fe::DofContainers;
using fe::EdgeOrientation;
using kalvo::topo::Entity;
using kalvo::topo::Grid;
using kalvo::topo::QUAD;
using kalvo::topo::RET;
using kalvo::topo::TRIA;
using ::testing::ElementsAre;
using U = std::vector<std::uint64_t>;
using Elements = std::vector<std::vector<std::size_t>>;

// A 4 x 3 patch of cells, each a quadrilateral or two triangles, with shuffled
// node identifiers and every element's corners rotated and, for some, reversed.
Elements mixedMesh(unsigned seed) {
    // The 5 x 4 nodes get the identifiers 5, 8, ..., 62 in shuffled order, so neither the
    // identifiers nor their order can be mistaken for vertex indices.
    constexpr std::size_t nx = 4, ny = 3;
    std::mt19937 gen(seed);
    std::vector<std::size_t> ids((nx + 1) * (ny + 1));
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = 5 + 3 * k;
    std::shuffle(ids.begin(), ids.end(), gen);
    const auto node = [&](std::size_t i, std::size_t j) { return ids[i + (nx + 1) * j]; };
    std::bernoulli_distribution coin(0.5);
    Elements elements;
    // The corners are taken by value because they are rotated and perhaps reversed in place. Both
    // keep the polygon and its edges but change which corner is local 0 and which way each edge
    // runs.
    const auto add = [&](std::vector<std::size_t> corners) {
        const auto shift = std::uniform_int_distribution<std::ptrdiff_t>(0, std::ssize(corners) - 1)(gen);
        std::rotate(corners.begin(), corners.begin() + shift, corners.end());
        if (coin(gen)) std::reverse(corners.begin(), corners.end());
        elements.push_back(corners);
    };
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i) {
            // Corners a, b, c, d go round the cell. Case 1 cuts it along the diagonal a-c, the
            // default case along b-d.
            const std::size_t a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            switch (std::uniform_int_distribution<int>(0, 2)(gen)) {
            case 0: add({a, b, c, d}); break;
            case 1: add({a, b, c}); add({a, c, d}); break;
            default: add({a, b, d}); add({b, c, d}); break;
            }
        }
    return elements;
}

// The results of std::shuffle and the standard distributions may differ between library
// implementations, so one seed does not promise one mesh everywhere. Tests that need triangles,
// quadrilaterals or reversed edges therefore assert that these occur.
constexpr unsigned meshSeed = 20261217;

// The numbering of one space: per-codimension containers, element lists, orientation.
struct Numbering {
    // Indexed by entity dimension: vertices, edges, faces. The containers below are indexed by
    // codimension, so vertices are owned[0] but containers[2], and faces are owned[2] but
    // containers[0].
    std::array<std::uint64_t, 3> owned{};
    DofContainers containers;
    // Holds no entities until fillDofContainer in number() gives it one run per element.
    DofContainer elementDofs{false, 0, 0, 0};
    EdgeOrientation orientation;
};

template <class B>
Numbering number(const Grid<2>& grid, const B& basis) {
    // The order matters: build fills the per-codimension containers, and fillDofContainer reads
    // them to put together the element lists. The orientation needs only the grid and the basis.
    Numbering n;
    const fe::DofData<B> data(grid, basis, kalvo::worldCommunicator);
    n.owned = data.ownedCount;
    data.build(n.containers);
    fe::fillDofContainer(n.elementDofs, grid, n.containers);
    n.orientation = EdgeOrientation(grid, basis);
    return n;
}

// Grid-wide index of local edge l, which joins corner l to corner l + 1, the last one wrapping
// round to corner 0. The edge is found whichever way the element runs it.
std::size_t edgeOf(const Grid<2>& grid, const Entity<2>& element, std::size_t l) {
    std::array<std::size_t, 2> storage{};
    return grid.findSubEntity(kalvo::topo::getSubEntity(element, 1, l, storage), true);
}

// std::span has no operator==, so runs are copied into vectors to be compared as a whole.
U asVector(std::span<const std::uint64_t> s) { return {s.begin(), s.end()}; }

TEST(DofNumbering, H1OnAMixedGridNumbersEveryEntityOnce) {
    const Grid<2> grid = makeGrid(mixedMesh(meshSeed));
    const std::size_t V = grid.numVertices(), E = grid.numEdges();
    std::size_t T = 0, Q = 0;
    for (const Entity<2>& el : grid.elements()) ++(el.count == 3 ? T : Q);
    ASSERT_GT(T, 0u);
    ASSERT_GT(Q, 0u);

    // Elements of each vertex and edge, from the corner lists alone.
    std::vector<std::set<std::size_t>> vertexElements(V), edgeElements(E);
    // A polygon has as many edges as corners, so one loop over el.count serves both.
    for (const Entity<2>& el : grid.elements())
        for (std::size_t l = 0; l < el.count; ++l) {
            vertexElements[grid.vertexIndex(el.nodes[l])].insert(el.index());
            edgeElements[edgeOf(grid, el, l)].insert(el.index());
        }

    for (std::uint64_t p = 1; p <= 4; ++p) {
        SCOPED_TRACE("order " + std::to_string(p));
        const fe::Basis<2, 0, 1> basis(p);
        const Numbering n = number(grid, basis);
        // For p = 3 this gives 2 per edge, 1 per triangle and 4 per quadrilateral. At p = 1 the
        // unsigned p - 2 wraps around, but the factor p - 1 = 0 still makes the product 0.
        const std::uint64_t perEdge = p - 1, perTria = (p - 1) * (p - 2) / 2, perQuad = (p - 1) * (p - 1);
        EXPECT_THAT(n.owned, ElementsAre(V, E * perEdge, T * perTria + Q * perQuad));
        const std::uint64_t total = V + E * perEdge + T * perTria + Q * perQuad;
        EXPECT_EQ(n.containers[2] != nullptr, true);
        EXPECT_EQ(n.containers[1] != nullptr, p > 1);
        // At p = 2 a quadrilateral has one interior DOF and a triangle none, so whether the face
        // container exists depends on the grid and not on the order alone.
        EXPECT_EQ(n.containers[0] != nullptr, p > 2 || (p == 2 && Q > 0));

        // Vertices first, then edges, then faces, each run contiguous in grid order.
        for (std::size_t v = 0; v < V; ++v) EXPECT_THAT(n.containers[2]->dofs(v), ElementsAre(v));
        if (p > 1) {
            for (std::size_t e = 0; e < E; ++e)
                for (std::size_t k = 0; k < perEdge; ++k) EXPECT_EQ(n.containers[1]->dofs(e)[k], V + e * perEdge + k);
        }
        if (n.containers[0]) {
            // Face runs differ in length between the two element types, so a running counter
            // replaces the product used for edges. It must end exactly at the total.
            std::uint64_t next = V + E * perEdge;
            for (const Entity<2>& el : grid.elements())
                for (const std::uint64_t d : n.containers[0]->dofs(el.index())) EXPECT_EQ(d, next++);
            EXPECT_EQ(next, total);
        }

        // Element lists: vertex runs, edge runs, face run; every DOF listed by
        // exactly the elements that contain its entity, once each.
        std::map<std::uint64_t, std::set<std::size_t>> listedBy;
        for (const Entity<2>& el : grid.elements()) {
            const auto list = n.elementDofs.dofs(el.index());
            ASSERT_EQ(list.size(), basis.numDofs(el.type()));
            EXPECT_EQ(std::set<std::uint64_t>(list.begin(), list.end()).size(), list.size());
            for (std::size_t l = 0; l < el.count; ++l) {
                EXPECT_EQ(list[l], grid.vertexIndex(el.nodes[l]));
                // The run is expected in stored order even where the element traverses the edge
                // backwards. The lists carry no orientation; that is left to the flags and to the
                // step that applies them.
                const std::size_t e = edgeOf(grid, el, l);
                for (std::size_t k = 0; k < perEdge; ++k)
                    EXPECT_EQ(list[el.count + l * perEdge + k], V + e * perEdge + k);
            }
            for (const std::uint64_t d : list) listedBy[d].insert(el.index());
        }
        // The size is checked before the lookups below, since operator[] on a map would insert
        // missing keys. With total distinct unsigned keys and total - 1 as the largest, the keys
        // are exactly 0 to total - 1, without gaps.
        ASSERT_EQ(listedBy.size(), total);
        EXPECT_EQ(listedBy.rbegin()->first, total - 1);
        for (std::size_t v = 0; v < V; ++v) EXPECT_EQ(listedBy[v], vertexElements[v]);
        for (std::size_t e = 0; e < E; ++e)
            for (std::size_t k = 0; k < perEdge; ++k) EXPECT_EQ(listedBy[V + e * perEdge + k], edgeElements[e]);

        // Reversed-edge flags against each element's own run of each edge.
        if (p == 1) {
            // With one DOF per vertex and none on edges there is nothing to orient, and the flags
            // stay empty instead of holding a zero per element.
            EXPECT_TRUE(n.orientation.flags.empty());
            continue;
        }
        ASSERT_EQ(n.orientation.flags.size(), grid.numElements());
        std::size_t reversedShared = 0;
        for (const Entity<2>& el : grid.elements())
            for (std::size_t l = 0; l < el.count; ++l) {
                const std::size_t e = edgeOf(grid, el, l);
                const bool against = grid.edgeNodes[e][0] != el.nodes[l];
                // The other stored end must then be this corner. Without this check a wrongly
                // looked up edge would merely count as reversed.
                ASSERT_EQ(grid.edgeNodes[e][against ? 1 : 0], el.nodes[l]);
                EXPECT_EQ(n.orientation.flags[el.index()].test(l), against) << el.index() << ' ' << l;
                // The element that introduced the edge runs it in the stored direction.
                if (el.index() == *edgeElements[e].begin()) {
                    // The set is ordered, so its first entry is the lowest element index, the
                    // element that met this edge first.
                    EXPECT_FALSE(against);
                }
                if (against && edgeElements[e].size() > 1) ++reversedShared;
            }
        // Makes sure that the flag comparison above has also seen set bits on edges with two
        // elements.
        EXPECT_GT(reversedShared, 0u);
        // A triangle uses bits 0 to 2 and a quadrilateral bits 0 to 3; the rest must stay clear,
        // because the tests also compare the flags as whole values.
        for (const Entity<2>& el : grid.elements())
            for (std::size_t bit = el.count; bit < 8; ++bit) EXPECT_FALSE(n.orientation.flags[el.index()].test(bit));
    }
}

// Field values on the shared edges, sampled from every element containing
// the edge in the grid's stored direction. Each element's local coefficients
// are the global ones of its DOF list after `orient`; `evaluate` gives the
// element's functions at reference points (function-major, `blocks` blocks).
// HCurl fields (two blocks) are compared by their tangential component.
struct EdgeSamples {
    // Stays 0 when no edge is shared, so a small value means something only together with a
    // positive sharedEdges.
    double largestJump = 0.0;
    std::size_t sharedEdges = 0;
};

using Evaluate = std::function<std::vector<double>(RET, const std::vector<double>&)>;
using Orient = std::function<void(const Entity<2>&, std::span<const std::uint64_t>, const std::vector<double>&,
                                  std::vector<double>&)>;

EdgeSamples sampleEdges(const Grid<2>& grid, const Numbering& n, const std::vector<double>& global,
                        const Orient& orient, const Evaluate& evaluate, std::size_t blocks) {
    // The ends and the midpoint, plus points of which none mirrors another about 0.5, so that a
    // trace read backwards is compared at truly different positions.
    const std::vector<double> s{0.0, 0.13, 0.37, 0.5, 0.71, 0.94, 1.0};
    std::map<std::size_t, std::vector<std::vector<double>>> traces;
    for (const Entity<2>& el : grid.elements()) {
        const RET type = el.type();
        std::vector<double> local;
        // The number of coefficients that orient writes sets F, the number of functions; evaluate
        // must return blocks * F * m values to match it.
        orient(el, n.elementDofs.dofs(el.index()), global, local);
        const std::size_t F = local.size();
        for (std::size_t l = 0; l < el.count; ++l) {
            const std::size_t e = edgeOf(grid, el, l);
            const bool against = grid.edgeNodes[e][0] != el.nodes[l];
            const double* a = kalvo::topo::getVertexCoordinates(type, l);
            const double* b = kalvo::topo::getVertexCoordinates(type, (l + 1) % el.count);
            std::vector<double> points;
            for (const double g : s) {
                // Both sides must sample the same physical point. For g = 0.13 an element running
                // the edge backwards uses t = 0.87 along its own direction.
                const double t = against ? 1.0 - g : g;
                points.push_back((1 - t) * a[0] + t * b[0]);
                points.push_back((1 - t) * a[1] + t * b[1]);
            }
            const std::vector<double> values = evaluate(type, points);
            const std::size_t m = s.size();
            EXPECT_EQ(values.size(), blocks * F * m);
            std::vector<double> trace(m, 0.0);
            for (std::size_t k = 0; k < m; ++k)
                for (std::size_t f = 0; f < F; ++f) {
                    // Values are ordered by block, then function, then point, so the second
                    // component of function f at point k sits F * m entries further on. Using the
                    // full reference edge vector, not a unit one, needs no element geometry: the
                    // covariant map of H(curl) fields preserves this product, so elements of
                    // different shape can be compared directly.
                    double v = values[f * m + k];
                    // Tangential component along the stored direction of the edge.
                    if (blocks == 2)
                        v = (v * (b[0] - a[0]) + values[F * m + f * m + k] * (b[1] - a[1])) * (against ? -1.0 : 1.0);
                    trace[k] += local[f] * v;
                }
            traces[e].push_back(trace);
        }
    }
    EdgeSamples result;
    for (const auto& [e, sides] : traces) {
        // A boundary edge has a single trace and nothing to be compared with.
        if (sides.size() < 2) continue;
        ++result.sharedEdges;
        // Each further side is compared with the first one found.
        for (std::size_t side = 1; side < sides.size(); ++side)
            for (std::size_t k = 0; k < s.size(); ++k)
                result.largestJump = std::max(result.largestJump, std::abs(sides[side][k] - sides[0][k]));
    }
    return result;
}

std::vector<double> randomCoefficients(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c(n);
    for (double& x : c) x = u(gen);
    return c;
}

// at() turns a DOF number beyond the coefficient vector into an exception instead of a stray read.
std::vector<double> gather(std::span<const std::uint64_t> dofs, const std::vector<double>& global) {
    std::vector<double> local;
    for (const std::uint64_t d : dofs) local.push_back(global.at(d));
    return local;
}

template <class B>
Evaluate hierarchicalValues(const B& basis, std::size_t blocks) {
    // The basis is captured by reference, so it must outlive the returned function. The tests keep
    // it as a local variable throughout compareSides.
    return [&basis, blocks](RET type, const std::vector<double>& pts) {
        const kalvo::sfun::Points points{pts.data(), pts.size()};
        const std::size_t m = pts.size() / 2;
        // Points are x, y pairs, hence m is half the length. For a triangle in HCurl of order 1,
        // with 3 functions, 2 blocks and the 7 samples of sampleEdges, this makes 42 values.
        std::vector<double> out(blocks * basis.numDofs(type) * m);
        const kalvo::sfun::Output view{out.data(), out.size(), out.size(), 1};
        if (type == TRIA) std::get<0>(basis.functions).values(points, view);
        else std::get<1>(basis.functions).values(points, view);
        return out;
    };
}

// Largest jump with the orientation step and without it (the control shows the
// step is what makes the traces agree).
template <class B>
std::pair<EdgeSamples, EdgeSamples> compareSides(const Grid<2>& grid, const B& basis, const Orient& orient,
                                                 const Evaluate& evaluate, std::size_t blocks) {
    // Both runs share one numbering and one coefficient vector, so the orientation step is the
    // only thing that can make their jumps differ.
    const Numbering n = number(grid, basis);
    const std::uint64_t numDofs = n.owned[0] + n.owned[1] + n.owned[2];
    const std::vector<double> global = randomCoefficients(numDofs, 7 + static_cast<unsigned>(basis.order));
    const Orient plain = [](const Entity<2>&, std::span<const std::uint64_t> dofs, const std::vector<double>& g,
                            std::vector<double>& local) { local = gather(dofs, g); };
    // The first result is with the orientation step, the second is the control without it; the
    // callers unpack them in this order.
    return {sampleEdges(grid, n, global, orient, evaluate, blocks),
            sampleEdges(grid, n, global, plain, evaluate, blocks)};
}

// Tolerance: values of order one summed over at most 25 functions.
constexpr double tolerance = 1e-12;

TEST(EdgeOrientationAcrossElements, H1SignsMakeTracesAgree) {
    const Grid<2> grid = makeGrid(mixedMesh(meshSeed));
    for (std::uint64_t p = 1; p <= 4; ++p) {
        SCOPED_TRACE("order " + std::to_string(p));
        const fe::Basis<2, 0, 1> basis(p);
        const EdgeOrientation o(grid, basis);
        // Signs belong to the element's local positions, so they are applied after gathering. The
        // global coefficients stay untouched, as the neighbour reads the same ones.
        const Orient signs = [&o](const Entity<2>& el, std::span<const std::uint64_t> dofs,
                                  const std::vector<double>& g, std::vector<double>& local) {
            local = gather(dofs, g);
            o.applyDofSignsToVector(el, local);
        };
        const auto [withSigns, without] = compareSides(grid, basis, signs, hierarchicalValues(basis, 1), 1);
        // Guards against passing on a grid without shared edges, where the largest jump would be
        // 0.
        EXPECT_GT(withSigns.sharedEdges, 5u);
        EXPECT_LT(withSigns.largestJump, tolerance);
        // Odd-index edge functions exist from order 3 on; below, nothing flips.
        if (p >= 3) EXPECT_GT(without.largestJump, 1e-3);
        else EXPECT_LT(without.largestJump, tolerance);
    }
}

TEST(EdgeOrientationAcrossElements, HCurlSignsMakeTangentialTracesAgree) {
    const Grid<2> grid = makeGrid(mixedMesh(meshSeed));
    for (std::uint64_t p = 1; p <= 3; ++p) {
        SCOPED_TRACE("order " + std::to_string(p));
        const fe::Basis<2, 1, 1> basis(p);
        const EdgeOrientation o(grid, basis);
        const Orient signs = [&o](const Entity<2>& el, std::span<const std::uint64_t> dofs,
                                  const std::vector<double>& g, std::vector<double>& local) {
            local = gather(dofs, g);
            o.applyEdgeSigns(el, local);
        };
        const auto [withSigns, without] = compareSides(grid, basis, signs, hierarchicalValues(basis, 2), 2);
        EXPECT_GT(withSigns.sharedEdges, 5u);
        EXPECT_LT(withSigns.largestJump, tolerance);
        // Unlike for H1, the control fails from order 1 on: the lowest edge function has a
        // tangential component that follows the direction of the edge, so a reversed edge changes
        // its sign.
        EXPECT_GT(without.largestJump, 1e-3);
    }
}

TEST(EdgeOrientationAcrossElements, LagrangeNodeRunsReverse) {
    const Grid<2> grid = makeGrid(mixedMesh(meshSeed));
    for (std::uint64_t p = 1; p <= 3; ++p) {
        SCOPED_TRACE("order " + std::to_string(p));
        const fe::Basis<2, 4, 1> basis(p);
        const EdgeOrientation o(grid, basis);
        const Orient reverse = [&o](const Entity<2>& el, std::span<const std::uint64_t> dofs,
                                    const std::vector<double>& g, std::vector<double>& local) {
            // Nodal functions have no sign to flip; a reversed edge meets its inner nodes in the
            // opposite order. So the DOF list is permuted, on a copy because the span is
            // read-only, and this has to happen before gathering.
            U reordered(dofs.begin(), dofs.end());
            o.reverseEdgeDofs(el, reordered);
            local = gather(reordered, g);
        };
        const Evaluate nodal = [&basis](RET type, const std::vector<double>& pts) {
            const std::size_t m = pts.size() / 2;
            const std::size_t F = basis.numDofs(type);
            // Seen as an m by F matrix whose columns are the functions, which matches the
            // function-by-function order that sampleEdges reads.
            std::vector<double> out(F * m);
            const kalvo::sfun::Points points{pts.data(), pts.size()};
            if (type == TRIA) basis.functions.tria.values(points, kalvo::linalg::matrixView(out.data(), m, F));
            else basis.functions.quad.values(points, kalvo::linalg::matrixView(out.data(), m, F));
            return out;
        };
        const auto [withReversal, without] = compareSides(grid, basis, reverse, nodal, 1);
        EXPECT_GT(withReversal.sharedEdges, 5u);
        EXPECT_LT(withReversal.largestJump, tolerance);
        // Two or more inner nodes per edge exist from order 3 on.
        if (p == 3) EXPECT_GT(without.largestJump, 1e-3);
        else EXPECT_LT(without.largestJump, tolerance);
    }
}

TEST(DofNumbering, WhichContainersExist) {
    // Four triangles around a square, and the same with one quadrilateral.
    const Grid<2> triangles = makeGrid({{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}});
    // Five vertices and seven edges: the quadrilateral 3-4-1-5 takes the place of the last two
    // triangles, so the edge 4-5 does not exist.
    const Grid<2> mixed = makeGrid({{1, 2, 5}, {2, 3, 5}, {3, 4, 1, 5}});

    // H1 of order 2: a triangle carries no interior DOF.
    const Numbering h1 = number(triangles, fe::Basis<2, 0, 1>(2));
    EXPECT_FALSE(h1.containers[0]);
    EXPECT_TRUE(h1.containers[1] && h1.containers[2]);
    const Numbering h1Mixed = number(mixed, fe::Basis<2, 0, 1>(2));
    ASSERT_TRUE(h1Mixed.containers[0]);
    const DofContainer& faces = *h1Mixed.containers[0];
    EXPECT_TRUE(faces.dofs(0).empty());
    EXPECT_TRUE(faces.dofs(1).empty());
    // Vertices take 0 to 4 and edges 5 to 11, so the only face DOF is 12. The triangles have empty
    // runs, and the quadrilateral lists 4 + 4 + 1 = 9 DOFs with this one last.
    const std::uint64_t first = mixed.numVertices() + mixed.numEdges();
    EXPECT_THAT(faces.dofs(2), ElementsAre(first));
    EXPECT_EQ(faces.maxDofsPerEntity, 1u);
    EXPECT_EQ(h1Mixed.elementDofs.dofs(2).back(), first);
    EXPECT_EQ(h1Mixed.elementDofs.dofs(2).size(), 9u);
    EXPECT_EQ(h1Mixed.elementDofs.maxDofsPerEntity, 9u);

    // L2: only faces; the element list is the face run.
    for (const std::uint64_t p : {0u, 2u}) {
        const Numbering l2 = number(mixed, fe::Basis<2, 3, 1>(p));
        EXPECT_FALSE(l2.containers[1] || l2.containers[2]);
        ASSERT_TRUE(l2.containers[0]);
        for (const Entity<2>& el : mixed.elements())
            EXPECT_EQ(asVector(l2.elementDofs.dofs(el.index())), asVector(l2.containers[0]->dofs(el.index())));
        // The two triangles come first with (p + 1)(p + 2) / 2 DOFs each. For p = 2 they use 0 to
        // 11, so the quadrilateral's 9 DOFs begin at 12.
        EXPECT_EQ(l2.elementDofs.dofs(2).size(), (p + 1) * (p + 1));
        EXPECT_EQ(l2.elementDofs.dofs(2).front(), (p + 1) * (p + 2));
    }

    // HCurl of order 1: only edges; each element lists its edge numbers in local order.
    const Numbering hcurl = number(mixed, fe::Basis<2, 1, 1>(1));
    EXPECT_FALSE(hcurl.containers[0] || hcurl.containers[2]);
    for (const Entity<2>& el : mixed.elements()) {
        U expected;
        for (std::size_t l = 0; l < el.count; ++l) expected.push_back(edgeOf(mixed, el, l));
        EXPECT_EQ(asVector(hcurl.elementDofs.dofs(el.index())), expected);
    }
    // The quadrilateral (3 4 1 5) introduces 3-4 and 4-1; the triangles stored
    // 5-1 and 3-5, which it runs as 1-5 and 5-3.
    EXPECT_EQ(hcurl.orientation.flags[2].value(), 0b1100);

    // Three-component nodal space: three numbers per vertex.
    const Numbering vector = number(mixed, fe::Basis<2, 4, 3>(1));
    // The components of a vertex are numbered consecutively, starting at 3 times its index.
    // Element 0 has the nodes 1, 2 and 5; node 5 is vertex 4, hence 12, 13, 14.
    EXPECT_THAT(vector.owned, ElementsAre(3 * mixed.numVertices(), 0u, 0u));
    EXPECT_THAT(vector.elementDofs.dofs(0), ElementsAre(0, 1, 2, 3, 4, 5, 12, 13, 14));
}

TEST(DofNumbering, ContainerAccessRefusesMissingEntries) {
    const Grid<2> grid = makeGrid({{1, 2, 3}});
    DofContainers containers;
    using Data = fe::DofData<fe::Basis<2, 0, 1>>;
    const fe::Basis<2, 0, 1> basis(1);
    const Data data(grid, basis, kalvo::worldCommunicator);
    EXPECT_EQ(data.numDofsTotal(), 3u);
    // hasDofs counts by dimension, so entry 0 stands for the vertices, while get<2> below takes
    // the codimension and returns the same vertices' container.
    EXPECT_TRUE(data.hasDofs[0]);
    EXPECT_FALSE(data.hasDofs[1]);
    EXPECT_FALSE(data.hasDofs[2]);
    data.build(containers);
    EXPECT_EQ(&Data::get<2>(containers), containers[2].get());
    try {
        Data::get<1>(containers);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DofData<2>::get<1>() is not initialized! (ContainerType)");
    }
    // A const reference selects the other overload of get, which can be told apart by the ending
    // of its message.
    const DofContainers& constant = containers;
    try {
        Data::get<0>(constant);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DofData<2>::get<0>() is not initialized! (const ContainerType)");
    }
    // Building again replaces what the entries held.
    containers[0] = std::make_unique<DofContainer>(true, 0, 0, 0);
    data.build(containers);
    // Order 1 has no face DOFs, so build must reset this entry to null; skipping it would leave
    // the old container in place.
    EXPECT_FALSE(containers[0]);
    EXPECT_THAT(containers[2]->dofIds, ElementsAre(0u, 1u, 2u));
}

TEST(DofNumbering, AnOwnershipRecordOfOneProcessChangesNothing) {
    const Elements elements = mixedMesh(meshSeed);
    const Grid<2> plain = makeGrid(elements);
    Grid<2> owned = makeGrid(elements);
    owned.createOwnerships(kalvo::worldCommunicator);
    // The entry lists process 0 alone, so no DOF may drop out of the owned counts or move to
    // another number. Order 3 puts DOFs on vertices, edges and both kinds of faces.
    owned.ownership->holders[1][0] = {0};
    const fe::Basis<2, 0, 1> basis(3);
    const Numbering a = number(plain, basis);
    const Numbering b = number(owned, basis);
    EXPECT_EQ(a.owned, b.owned);
    EXPECT_EQ(a.elementDofs.dofIds, b.elementDofs.dofIds);
}

// The numbering of several spaces built at once on pool workers equals the one
// built serially: nothing in it depends on threads or shared state.
TEST(DofNumbering, IndependentOfThreads) {
    const Grid<2> grid = makeGrid(mixedMesh(meshSeed + 1));
    // Each order occurs twice, so equal numberings may also be under construction at the same
    // time.
    const std::vector<std::uint64_t> orders{1, 2, 3, 4, 2, 3, 4, 1};
    // Numbering reaches its containers through pointers, whose comparison would tell only whether
    // they are the same object. The snapshot copies the numbers themselves, and a container that
    // does not exist leaves an empty vector.
    struct Snapshot {
        std::array<U, 3> containers;
        U elementDofs;
        std::vector<std::uint8_t> flags;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [&grid](std::uint64_t p) {
        const fe::Basis<2, 0, 1> basis(p);
        const Numbering n = number(grid, basis);
        Snapshot s;
        for (std::size_t c = 0; c < 3; ++c)
            if (n.containers[c]) s.containers[c] = n.containers[c]->dofIds;
        s.elementDofs = n.elementDofs.dofIds;
        for (const auto& f : n.orientation.flags) s.flags.push_back(f.value());
        return s;
    };
    std::vector<Snapshot> serial;
    for (const std::uint64_t p : orders) serial.push_back(snapshot(p));

    // The policy is global to the process and is put back after the loop. The comparisons in
    // between use EXPECT, so a mismatch does not leave the test before that happens.
    const int policy = kalvo::thread::executionPolicy;
    kalvo::thread::executionPolicy = 2;
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        kalvo::thread::setNumThreads(workers);
        // Sized in advance so that each task writes only its own element and needs no lock.
        std::vector<Snapshot> parallel(orders.size());
        std::vector<std::size_t> slots(orders.size());
        // parallelFor walks a range and hands each value to the task, so the indices are written
        // out as a range of their own.
        std::iota(slots.begin(), slots.end(), 0);
        kalvo::thread::parallelFor(slots.begin(), slots.end(),
                                   [&](std::size_t i) { parallel[i] = snapshot(orders[i]); });
        for (std::size_t i = 0; i < orders.size(); ++i) EXPECT_TRUE(parallel[i] == serial[i]) << workers << ' ' << i;
    }
    kalvo::thread::executionPolicy = policy;
    kalvo::thread::setNumThreads(4);
}

} // namespace
