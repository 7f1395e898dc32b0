/*
 * Builds small two-dimensional grids from corner lists and compares their derived tables, look-ups
 * and iterators with results worked out by hand. Most expected arrays rest on one numbering rule:
 * sides are numbered as they are first met, element by element, and an edge keeps the direction of
 * the element that met it first. Look-ups go the other way, from a set of nodes in any order back
 * to an index, through hash maps whose hits are confirmed by comparing nodes. Failures are
 * compared by their exact text, so rewording an exception breaks these tests.
 */
#include "tests/support/grid_fixtures.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/execution_policy.hpp"
#include "mesh/topology.hpp"

#include "foundation/exception.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/tiny_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using kalvo::test::makeGrid;

using kalvo::test::messageOf;

using namespace kalvo::topo;
using V = std::vector<std::size_t>;
using Edge = Grid<2>::Edge;

namespace {

using RuntimeException = kalvo::utility::Exception<std::runtime_error>;

// Copies the nodes, so the result no longer depends on the storage behind the entity; an entity
// without nodes gives an empty vector.
V nodesOf(const Entity<2>& e) { return {e.nodes, e.nodes + e.count}; }

// The entity refers to the vector's buffer, so the vector must outlive it. A braced list inside a
// call lives until the end of that full expression, which is long enough for a look-up.
Entity<2> temp(const V& nodes) { return {nodes.data(), nodes.size()}; }

} // namespace

TEST(Topology, TwoTrianglesSharingAnEdge) {
    const Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4}}, {5, 5});
    EXPECT_EQ(g.vertexIds, (V{1, 2, 3, 4}));
    // The first triangle gives edges 0 to 2. The second starts with side (3, 2), which is already
    // edge 1, so just (2, 4) and (4, 3) are new and become 3 and 4.
    EXPECT_EQ(g.edgeNodes, (std::vector<Edge>{{1, 2}, {2, 3}, {3, 1}, {2, 4}, {4, 3}}));
    // Slots 0 to 3 hold the numbers of vertices, edges, triangles and quadrilaterals.
    EXPECT_EQ(g.counts, (std::array<std::size_t, 8>{4, 5, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g.tags, (V{5, 5}));
    // Tags are kept per element, regions once per distinct tag, so two elements tagged 5 leave one
    // region.
    EXPECT_EQ(g.regions, (V{5}));
    EXPECT_EQ(g.elementNodes.sizes, (V{3, 3}));
    // Offsets hold the start of each row without a closing end entry; the length of a row comes
    // from sizes.
    EXPECT_EQ(g.elementNodes.offsets, (V{0, 3}));
    EXPECT_EQ(g.elementNodes.values, (V{1, 2, 3, 3, 2, 4}));
    EXPECT_EQ(g.edgeMap.size(), 5u);
    EXPECT_EQ(g.elementMap.size(), 2u);
    EXPECT_EQ(g.ownership, nullptr);
    // the second triangle runs the shared edge (2, 3) backwards
    EXPECT_FALSE(sharedEdgeRunsAlike(g.element(0), g.element(1)));

    const detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(g);
    EXPECT_EQ(edgeToElements.sizes, (V{1, 2, 1, 1, 1}));
    // Rows one after another: edge 0 has {0}, the shared edge 1 has {0, 1}, edge 2 has {0}, and
    // edges 3 and 4 have {1} each.
    EXPECT_EQ(edgeToElements.values, (V{0, 0, 1, 0, 1, 1}));
    const detail_::EntityToSubEntity elementToEdges(g);
    EXPECT_EQ(elementToEdges.sizes, (V{3, 3}));
    // A row follows the element's own side order: the second triangle's sides (3, 2), (2, 4), (4,
    // 3) are edges 1, 3, 4.
    EXPECT_EQ(elementToEdges.values, (V{0, 1, 2, 1, 3, 4}));
}

TEST(Topology, QuadrilateralsAndSparseNodeIds) {
    const Grid<2> quad = makeGrid({{10, 20, 30, 40}});
    EXPECT_EQ(quad.edgeNodes, (std::vector<Edge>{{10, 20}, {20, 30}, {30, 40}, {40, 10}}));
    EXPECT_EQ(quad.counts, (std::array<std::size_t, 8>{4, 4, 0, 1, 0, 0, 0, 0}));

    // mixed shapes, IDs neither contiguous nor from 0; vertex 0 is the smallest ID
    const Grid<2> g = makeGrid({{900, 7, 55}, {7, 12, 13, 55}}, {4, 2});
    EXPECT_EQ(g.vertexIds, (V{7, 12, 13, 55, 900}));
    // A vertex index is the position of the ID in the ascending vertexIds, so 7 gives 0 and 900
    // gives 4.
    EXPECT_EQ(g.vertexIndex(7), 0u);
    EXPECT_EQ(g.vertexIndex(900), 4u);
    EXPECT_EQ(g.edgeNodes, (std::vector<Edge>{{900, 7}, {7, 55}, {55, 900}, {7, 12}, {12, 13}, {13, 55}}));
    EXPECT_EQ(g.counts, (std::array<std::size_t, 8>{5, 6, 1, 1, 0, 0, 0, 0}));
    // Regions come out ascending, whatever the order of the element tags.
    EXPECT_EQ(g.regions, (V{2, 4}));
    EXPECT_FALSE(sharedEdgeRunsAlike(g.element(0), g.element(1)));
    const detail_::EntityToSubEntity elementToEdges(g);
    EXPECT_EQ(elementToEdges.sizes, (V{3, 4}));
    // The quadrilateral's last side, 55 back to 7, closes on edge 1 of the triangle, hence the 1
    // at the end of its row.
    EXPECT_EQ(elementToEdges.values, (V{0, 1, 2, 3, 4, 5, 1}));
}

TEST(Topology, NonManifoldEdgeListsAllItsElements) {
    // All three triangles hold the node pair {1, 2}, the second one running it from 2 to 1;
    // direction does not split it into two edges.
    const Grid<2> g = makeGrid({{1, 2, 3}, {2, 1, 4}, {1, 2, 5}});
    const detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(g);
    EXPECT_EQ(edgeToElements.sizes[0], 3u);
    EXPECT_EQ(V(edgeToElements.row(0).begin(), edgeToElements.row(0).end()), (V{0, 1, 2}));
    // Nine sides in all, three of which are the same edge: 9 - 2 = 7.
    EXPECT_EQ(g.counts[1], 7u);
}

// A 50 x 50 grid of squares, each cut into two triangles (5000 elements, the
// edge look-ups run on the pool): both maps are the same with 1 and 16
// workers, every local edge maps to the edge of its node set, and every edge
// lists the elements that hold it, ascending.
TEST(Topology, EdgeMapsOfALargeGridAlikeForOneAndSixteenWorkers) {
    constexpr std::size_t n = 50;
    // IDs start at 1 and advance by n + 1 = 51 per step of i: node(0, 0) is 1, node(1, 0) is 52
    // and node(50, 50) is 2601.
    const auto node = [](std::size_t i, std::size_t j) { return i * (n + 1) + j + 1; };
    std::vector<std::vector<std::size_t>> elements;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // The two triangles of a square share the diagonal from node(i, j) to node(i + 1, j +
            // 1) and run it in opposite directions.
            elements.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1)});
            elements.push_back({node(i, j), node(i + 1, j + 1), node(i, j + 1)});
        }
    const Grid<2> g = makeGrid(elements);
    std::vector<V> edgesOf, elementsOf;
    for (const std::size_t threads : {1u, 16u}) {
        // Both maps are built while this object lives, so they are computed with the worker count
        // under test.
        const kalvo::test::ScopedWorkerCount workers(threads);
        const detail_::EntityToSubEntity elementToEdges(g);
        const detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(g);
        edgesOf.push_back(elementToEdges.values);
        elementsOf.push_back(edgeToElements.values);
        // The detailed walk is done for 16 workers alone; the equalities after the loop carry its
        // findings over to the run with one worker.
        if (threads == 1) continue;
        for (std::size_t e = 0; e < g.numElements(); ++e) {
            const auto row = elementToEdges.row(e);
            // Stops the test here on a wrong row length, because the loop below reads three
            // entries of the row.
            ASSERT_EQ(row.size(), 3u);
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t a = elements[e][k], b = elements[e][(k + 1) % 3];
                const Edge edge = g.edgeNodes[row[k]];
                // Either direction is right, since the edge is stored the way its first element
                // runs it.
                EXPECT_TRUE((edge == Edge{a, b}) || (edge == Edge{b, a})) << e << " " << k;
                const auto holders = edgeToElements.row(row[k]);
                EXPECT_NE(std::find(holders.begin(), holders.end(), e), holders.end()) << e;
                EXPECT_TRUE(std::is_sorted(holders.begin(), holders.end()));
            }
        }
    }
    EXPECT_EQ(edgesOf[0], edgesOf[1]);
    EXPECT_EQ(elementsOf[0], elementsOf[1]);
    // Each triangle is listed once under each of its three edges, so the rows add up to 15000
    // entries; an edge between two triangles counts twice.
    EXPECT_EQ(elementsOf[0].size(), 3 * g.numElements());
}

TEST(Topology, ElementsWithOtherThanThreeOrFourCorners) {
    // Five, two and no corners; the bad element comes after a good triangle, so the check has to
    // reach beyond the first element.
    for (const V& element : {V{1, 2, 3, 4, 5}, V{1, 2}, V{}}) {
        EXPECT_EQ(messageOf([&] { makeGrid({{1, 2, 3}, element}); }), "2-dim can only have 3 or 4 nodes");
    }
    // arrays shorter than the counts announce are refused, not read past
    const V corners{1, 2, 3};
    // One element needs two offsets, its start and its end, and one tag. The three calls lack the
    // end offset, let it point past the three corners, and lack the tag.
    EXPECT_THROW(Grid<2>(1, corners, V{0}, V{1}), std::runtime_error);
    EXPECT_THROW(Grid<2>(1, corners, V{0, 4}, V{1}), std::runtime_error);
    EXPECT_THROW(Grid<2>(1, corners, V{0, 3}, V{}), std::runtime_error);
    // Without elements the offsets still need their single leading 0.
    const Grid<2> empty(0, V{}, V{0}, V{});
    EXPECT_EQ(empty.numElements(), 0u);
    EXPECT_EQ(empty.counts, (std::array<std::size_t, 8>{}));
}

TEST(Topology, OwnershipAndCompletionSteps) {
    Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4}}, {8, 3});
    // Caught by hand rather than through messageOf, so that the exception type is checked together
    // with the text.
    try {
        g.gatherTags();
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "Ownerships has not been created yet");
    }
    g.synchronizeEdgeOrientation(); // without the record: nothing to do, nothing changes
    // Before the ownership record exists, the owner is reported as 0 instead of as an error.
    EXPECT_EQ(g.owner(0, 1), 0u);
    g.createOwnerships(kalvo::worldCommunicator);
    ASSERT_NE(g.ownership, nullptr);
    // Codimensions 0, 1 and 2 are elements, edges and vertices of a two-dimensional grid; 3 is out
    // of range.
    for (std::size_t codim = 0; codim < 3; ++codim) EXPECT_EQ(g.owner(codim, 0), 0u);
    EXPECT_THROW(g.owner(3, 0), std::out_of_range);
    EXPECT_EQ(g.ownership->comm, 0);
    // A copy, because the next call works on the grid's own edge list and the comparison needs the
    // state before it.
    const auto edgesBefore = g.edgeNodes;
    g.synchronizeEdgeOrientation();
    g.gatherTags();
    EXPECT_EQ(g.edgeNodes, edgesBefore);
    EXPECT_EQ(g.regions, (V{3, 8}));

    Grid<2> moved = std::move(g);
    EXPECT_NE(moved.ownership, nullptr);
    // The element is looked up by its nodes, so this needs both the node table and the element map
    // to have moved along.
    EXPECT_EQ(moved.index(moved.element(1)), 1u);
}

TEST(EntityLookup, HashOfNodeSets) {
    struct Case {
        V ids;
        std::size_t hash;
    };
    const std::vector<Case> cases{
        {{0}, 0xa8c7f832281a39c5ULL},
        {{1}, 0x89cd31291d2aefa4ULL},
        {{1, 2}, 0xf5b02df6ae5c030dULL},
        {{1, 2, 3}, 0x848a6598f744c2afULL},
    };
    // The exact values pin the hash function itself; a changed hash fails here even if the
    // look-ups still agree with one another.
    for (const auto& c : cases) EXPECT_EQ(hashNodeSet(c.ids.data(), c.ids.size()), c.hash);
    const V reversed{2, 1};
    // The hash depends on the order of the nodes, so a node set must be sorted before it is
    // hashed, for storing as well as for searching.
    EXPECT_NE(hashNodeSet(reversed.data(), 2), 0xf5b02df6ae5c030dULL);
}

TEST(EntityLookup, FindsEntitiesByNodeSet) {
    const Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4}});
    EXPECT_EQ(g.index(temp({2, 4, 3})), 1u);
    EXPECT_EQ(g.index(g.element(0)), 0u);
    // The flag decides what a miss does: true throws, false returns temporaryIndex.
    EXPECT_EQ(g.findSubEntity(temp({3, 2}), true), 1u);
    EXPECT_EQ(g.findSubEntity(temp({2, 3}), true), 1u);
    EXPECT_EQ(g.findSubEntity(temp({4, 3}), true), 4u);
    EXPECT_EQ(g.findSubEntity(temp({1, 4}), false), temporaryIndex);
    EXPECT_EQ(g.vertexIndex(temp({4})), 3u);
    for (std::size_t e = 0; e < g.numEdges(); ++e) EXPECT_EQ(g.findSubEntity(g.edge(e), true), e);

    // Three triangles on the same node set: the element map keeps an entry for each, and a look-up
    // by nodes returns the lowest index. Even element 2 itself is found as 0, so index(entity)
    // need not give back the position the entity was taken from.
    const Grid<2> twice = makeGrid({{5, 6, 7}, {8, 6, 5}, {7, 5, 6}});
    EXPECT_EQ(twice.index(temp({6, 7, 5})), 0u);
    EXPECT_EQ(twice.index(twice.element(2)), 0u);
    EXPECT_EQ(twice.elementMap.size(), 3u);
}

TEST(EntityLookup, FailuresCarryTheirTexts) {
    Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4}});
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Named vectors, because the lambdas below hold references to them and run later. Nine nodes
    // are one more than a TinyVector takes.
    const V missingElement{1, 2, 4}, missingEdge{4, 1}, tooMany{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Messages list the nodes in the order given, so {4, 1} is printed as 4 1 and not sorted.
    // Dereferencing end() supplies an entity without nodes, for which the vertex look-up has a
    // text of its own.
    const std::vector<Case> cases{
        {[&] { g.index(temp(missingElement)); }, "Failing (I) to find subEntity ={ 1 2 4 }\n"},
        {[&] { g.findSubEntity(temp(missingEdge), true); }, "Failing (I) to find subEntity ={ 4 1 }\n"},
        {[&] { g.vertexIndex(5); }, "Failed to find vertex 5 (dim=2, entity dim=0)"},
        {[&] { g.vertexIndex(0); }, "Failed to find vertex 0 (dim=2, entity dim=0)"},
        {[&] { g.index(temp(tooMany)); }, "TinyVector::CAPACITY exceeded"},
        {[&] { g.vertexIndex(*g.vertices().end()); }, "Failed to find vertex of an entity without nodes"},
        {[&] { g.index(*g.elements().end()); }, "Failing (I) to find subEntity ={ }\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.call), c.message);
    // The loop compares texts only; these two lines fix the exception type.
    EXPECT_THROW(g.index(temp(missingElement)), RuntimeException);
    EXPECT_THROW(g.vertexIndex(5), RuntimeException);

    // a key shared with another node set (a hash collision) finds no match
    const V stranger{7, 8};
    // Puts the hash of the sorted nodes {7, 8} on edge 0, which is really {1, 2}. The key is then
    // found but the nodes differ, which gives text (II), while (I) stands for a key that is
    // absent.
    g.edgeMap.emplace(hashNodeSet(stranger.data(), 2), 0);
    EXPECT_EQ(messageOf([&] { g.findSubEntity(temp({8, 7}), true); }), "Failing (II) to find subEntity ={ 8 7 }\n");
    EXPECT_EQ(g.findSubEntity(temp({8, 7}), false), temporaryIndex);
    // the grid stays usable after failures
    EXPECT_EQ(g.findSubEntity(temp({2, 1}), true), 0u);
}

TEST(EntityLookup, SubEntitiesAreTemporary) {
    const Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4}});
    std::array<std::size_t, 4> storage{};
    // Arguments are the codimension and the local number: side 2 of {3, 2, 4} runs from the last
    // corner back to the first, giving {4, 3}.
    const Entity<2> e = getSubEntity(g.element(1), 1, 2, storage);
    EXPECT_EQ(nodesOf(e), (V{4, 3}));
    EXPECT_TRUE(e.isTemporary());
    EXPECT_EQ(messageOf([&] { e.index(); }), "This entity is only temporary, to get the index of its original use "
                                             "kalvo::topo::Grid::index( entity ) instead");
    // A temporary entity has no index of its own, but its nodes still lead to edge 4. This is the
    // last use of it before the storage is handed out again.
    EXPECT_EQ(g.findSubEntity(e, true), 4u);
    EXPECT_EQ(nodesOf(getSubEntity(g.element(1), 2, 1, storage)), (V{2}));
    EXPECT_EQ(nodesOf(getSubEntity(g.element(0), 0, 0, storage)), (V{1, 2, 3}));
    // Two slots are enough for an edge but not for the three nodes of a whole triangle.
    std::array<std::size_t, 2> small{};
    EXPECT_EQ(messageOf([&] { getSubEntity(g.element(0), 0, 0, small); }), "Provided storage too small");
    // A triangle has sides 0 to 2, so side 3 fails on the subscript although the storage would
    // hold an edge.
    EXPECT_EQ(messageOf([&] { getSubEntity(g.element(0), 1, 3, small); }), "invalid array<T, N> subscript");
    const V five{1, 2, 3, 4, 5};
    EXPECT_EQ(messageOf([&] { getSubEntity(temp(five), 1, 0, storage); }), "2-dim can only have 3 or 4 nodes");
    EXPECT_EQ(messageOf([&] { temp(five).type(); }), "2-dim can only have 3 or 4 nodes");
}

TEST(EntityLookup, CommonVerticesAndSharedEdgeDirection) {
    const V t123{1, 2, 3}, t324{3, 2, 4}, t234{2, 3, 4}, t356{3, 5, 6}, q1234{1, 2, 3, 4}, t135{1, 3, 5},
        q1232{1, 2, 3, 2}, t237{2, 3, 7}, q2323{2, 3, 2, 3};
    EXPECT_EQ(commonVertices(temp(t123), temp(t324)), (V{2, 3}));
    EXPECT_EQ(commonVertices(temp(t123), temp(t356)), (V{3}));
    EXPECT_EQ(commonVertices(temp(q1234), temp(V{5, 6, 7})), V{});
    // Repeated nodes count as often as both sides have them: {2, 2, 3, 3} and {1, 2, 2, 3} share 2
    // twice and 3 once.
    EXPECT_EQ(commonVertices(temp(q2323), temp(q1232)), (V{2, 2, 3}));

    struct Case {
        V a, b;
        bool alike;
    };
    // The answer is true when both elements run the shared side the same way, as 2 to 3 in {1, 2,
    // 3} and {2, 3, 4}. Sharing one vertex, or all three, gives false rather than an exception.
    const std::vector<Case> cases{
        {t123, t324, false}, {t123, t234, true}, {t123, t356, false}, {t123, t123, false}, {q1234, V{2, 1, 9}, false},
        {q1234, V{3, 4, 9, 8}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(sharedEdgeRunsAlike(temp(c.a), temp(c.b)), c.alike);
    // The common nodes 1 and 3 are a diagonal of the quadrilateral, not one of its sides.
    EXPECT_EQ(messageOf([&] { sharedEdgeRunsAlike(temp(q1234), temp(t135)); }), "Cannot find edge at all?");
    // In {1, 2, 3, 2} the pair {2, 3} occurs as side 2 to 3 and again as 3 to 2, so its direction
    // is ambiguous.
    EXPECT_EQ(messageOf([&] { sharedEdgeRunsAlike(temp(q1232), temp(t237)); }), "Cannot find edge twice");
    EXPECT_THROW(sharedEdgeRunsAlike(temp(q1232), temp(t237)), RuntimeException);
}

TEST(EntityIteration, RangesWalkEveryEntityInIndexOrder) {
    const Grid<2> g = makeGrid({{1, 2, 3}, {3, 2, 4, 5}});
    std::vector<V> elements, edges;
    V indices, vertices;
    for (const Entity<2>& e : g.elements()) {
        elements.push_back(nodesOf(e));
        indices.push_back(e.index());
    }
    for (const Entity<2>& e : g.edges()) edges.push_back(nodesOf(e));
    for (const Entity<2>& v : g.vertices()) vertices.push_back(v.nodes[0]);
    EXPECT_EQ(elements, (std::vector<V>{{1, 2, 3}, {3, 2, 4, 5}}));
    EXPECT_EQ(indices, (V{0, 1}));
    EXPECT_EQ(edges, (std::vector<V>{{1, 2}, {2, 3}, {3, 1}, {2, 4}, {4, 5}, {5, 3}}));
    EXPECT_EQ(vertices, (V{1, 2, 3, 4, 5}));

    auto [first, last] = g.edges();
    EXPECT_EQ(std::distance(first, last), 6);
    EXPECT_EQ(g.edges().size(), 6u);
    EXPECT_EQ(std::next(first, 4)->index(), 4u);
    EXPECT_EQ(nodesOf(first[5]), (V{5, 3}));
    auto it = last;
    // Stepping back from the end has to restore a real entity from the empty one, here edge 5.
    --it;
    EXPECT_EQ(it->index(), 5u);
    EXPECT_EQ((last - 6)->index(), 0u);
    EXPECT_TRUE(first < last);
    // past the end the current entity is empty and temporary
    EXPECT_EQ(last->nodes, nullptr);
    EXPECT_EQ(last->count, 0u);
    EXPECT_TRUE(last->isTemporary());
    // iterators of different grids never compare equal
    const Grid<2> other = makeGrid({{1, 2, 3}, {3, 2, 4, 5}});
    EXPECT_FALSE(g.elements().begin() == other.elements().begin());
}

TEST(EntityIteration, StepsOutsideTheRangeAreRefused) {
    const Grid<2> g = makeGrid({{1, 2, 3}});
    const Grid<2> empty(0, V{}, V{0}, V{});
    auto range = empty.elements();
    EXPECT_TRUE(range.begin() == range.end());
    EXPECT_TRUE(range.empty());
    auto end = range.end();
    EXPECT_EQ(messageOf([&] { ++end; }), "Cannot increment beyond end");
    EXPECT_THROW(++end, std::out_of_range);
    auto begin = g.vertices().begin();
    EXPECT_EQ(messageOf([&] { --begin; }), "Cannot decrement below zero");
    EXPECT_THROW(begin--, std::out_of_range);
    // One triangle has three vertices: begin + 3 is the end and still allowed, begin + 4 is
    // refused.
    EXPECT_THROW(begin += 4, std::out_of_range);
    EXPECT_THROW(begin -= 1, std::out_of_range);
    EXPECT_EQ((begin + 3), g.vertices().end());
    auto last = g.elements().end();
    EXPECT_THROW(last++, std::out_of_range);
    EXPECT_EQ(last, g.elements().end()); // a refused step leaves the iterator where it was
}

TEST(TinyVectorTest, HoldsAtMostEightIds) {
    using kalvo::utility::TinyVector;
    const V nine{9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(messageOf([&] { TinyVector(nine.data(), 9); }), "TinyVector::CAPACITY exceeded");
    TinyVector t(nine.data(), 8);
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(messageOf([&] { t.push_back(1); }), "TinyVector::CAPACITY exceeded");
    // sorted() returns a new vector; t keeps its order, as the second comparison shows.
    const TinyVector s = t.sorted();
    EXPECT_EQ(V(s.begin(), s.end()), (V{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(V(t.begin(), t.end()), (V{9, 8, 7, 6, 5, 4, 3, 2}));
    const TinyVector small{4, 1};
    EXPECT_EQ(small.data()[2], 0u); // unused slots hold zero
    EXPECT_TRUE(small.sorted() == (TinyVector{1, 4}));
    // Equality respects order, so node sets have to be sorted before they are compared.
    EXPECT_FALSE(small == (TinyVector{1, 4}));
}
