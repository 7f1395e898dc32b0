/*
 * Tests how element centres or plain coordinates become a sorted set of Morton-keyed points, and
 * how that set feeds an octree. A small builder makes meshes; PointSet takes the centres, encodes
 * them relative to their bounding box, sorts them, and reorders the elements to match. The tests
 * then check the maps between input order and key order, the domains that cover the cube, and the
 * local grid. Input order and key order are both in play throughout: inputKeys follows the first,
 * keys and points follow the second, and order and localIndex link the two.
 */
#include "tests/support/grid_fixtures.hpp"
#include "tests/support/exception_message.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.hpp"
#include "foundation/thread_pool.hpp"
#include "fmm/box.hpp"
#include "fmm/octree.hpp"
#include "fmm/point_set.hpp"
#include "fmm/tree_partition.hpp"

using kalvo::test::expectSameRecord;

using kalvo::test::messageOf;

namespace {

using kalvo::grid::GridData;
using kalvo::grid::PointSet;
using Key = kalvo::bits::MortonID<unsigned long long>;
using ull = unsigned long long;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;

// A record builder: nodes with ascending IDs, elements by type and node IDs.
struct MeshBuilder {
    GridData g;
    // IDs start at 1 and rise with each node. The tests that need missing or unsorted IDs break
    // this rule on purpose.
    std::uint64_t addNode(double x, double y, double z) {
        const std::uint64_t id = g.numNodes + 1;
        g.nodeIds.push_back(id);
        g.coordinates.insert(g.coordinates.end(), {x, y, z});
        ++g.numNodes;
        return id;
    }
    // The offset is pushed after the nodes, so it marks where this element's nodes end. Node IDs
    // are not checked, which lets a test refer to a node that does not exist.
    void addElement(std::uint64_t type, std::vector<std::uint64_t> nodes, std::uint64_t tag = 1) {
        g.elementTypes.push_back(type);
        g.elementTags.push_back(tag);
        g.incidence.insert(g.incidence.end(), nodes.begin(), nodes.end());
        g.elementOffsets.push_back(g.incidence.size());
        ++g.numElements;
    }
};

// Latitude-longitude sphere: triangles at the poles, quadrilaterals between.
GridData sphere(unsigned nLat, unsigned nLon, double r = 1.0) {
    MeshBuilder m;
    const double pi = std::numbers::pi;
    const std::uint64_t north = m.addNode(0, 0, r);
    // nLat has to be at least 2, because the polar triangles use the first and the last ring. Each
    // of the nLon strips gets two triangles and nLat - 2 quadrilaterals, so the mesh has nLat *
    // nLon elements.
    std::vector<std::vector<std::uint64_t>> ring(nLat - 1);
    for (unsigned i = 1; i < nLat; ++i) {
        const double t = pi * i / nLat;
        for (unsigned j = 0; j < nLon; ++j) {
            const double p = 2 * pi * j / nLon;
            ring[i - 1].push_back(m.addNode(r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r * std::cos(t)));
        }
    }
    const std::uint64_t south = m.addNode(0, 0, -r);
    for (unsigned j = 0; j < nLon; ++j) {
        // The modulo joins the last meridian to the first and closes the sphere without duplicate
        // nodes.
        const unsigned k = (j + 1) % nLon;
        m.addElement(203, {north, ring[0][j], ring[0][k]});
        for (unsigned i = 0; i + 1 < nLat - 1; ++i) m.addElement(304, {ring[i][j], ring[i + 1][j], ring[i + 1][k], ring[i][k]});
        // Takes k before j so that the nodes run the same way round, seen from outside, as in the
        // other elements.
        m.addElement(203, {south, ring[nLat - 2][k], ring[nLat - 2][j]});
    }
    return m.g;
}

std::vector<double> centres(const GridData& g) {
    std::vector<double> c(3 * g.numElements);
    PointSet::fromElementCentres(g, c);
    return c;
}

class PointSetTest : public ::testing::Test {
protected:
    // Tests change the global thread count. Setting it before and after each one keeps a test that
    // stops early from passing its count on.
    void SetUp() override { kalvo::thread::setNumThreads(4); }
    void TearDown() override { kalvo::thread::setNumThreads(4); }
};

TEST_F(PointSetTest, CentresAreMeansOfAllNodes) {
    MeshBuilder m;
    for (int i = 0; i < 8; ++i) m.addNode(i, 2.0 * i, -1.0 * i);
    m.addElement(203, {1, 2, 3});
    m.addElement(308, {1, 2, 3, 4, 5, 6, 7, 8});  // midside nodes count as well
    m.addElement(0, {7});
    const std::vector<double> c = centres(m.g);
    // Node i + 1 lies at (i, 2i, -i), so each centre is the mean of i times (1, 2, -1): 1 for the
    // first three nodes, 28 / 8 = 3.5 for all eight, 6 for node 7. These values are exact in
    // binary, which allows the comparison without a tolerance.
    const std::vector<double> expected = {1, 2, -1, 3.5, 7, -3.5, 6, 12, -6};
    EXPECT_EQ(c, expected);

    // Three elements need nine values, so eight are one too few.
    std::vector<double> small(8);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { PointSet::fromElementCentres(m.g, small); }),
              "Provided coordinate span is too small");

    // Coordinates beyond the third are not used; below three the rest stays 0.
    MeshBuilder flat;
    flat.g.dim = 2;
    flat.g.nodeIds = {1, 2};
    flat.g.coordinates = {1, 2, 3, 6};
    flat.g.numNodes = 2;
    flat.addElement(102, {1, 2});
    EXPECT_EQ(centres(flat.g), (std::vector<double>{2, 4, 0}));
}

TEST_F(PointSetTest, BadNodeReferencesFail) {
    MeshBuilder m;
    for (int i = 0; i < 3; ++i) m.addNode(i, 0, 0);
    m.addElement(203, {1, 2, 9});
    EXPECT_EQ(messageOf<std::runtime_error>([&] { PointSet(m.g, 0); }), "ElementsToPoints: node 9 not found");

    MeshBuilder unsorted;
    for (int i = 0; i < 3; ++i) unsorted.addNode(i, 0, 0);
    // All three nodes exist, but their IDs no longer ascend. This must fail as well; only the
    // exception type is pinned.
    unsorted.g.nodeIds = {3, 1, 2};
    unsorted.addElement(203, {1, 2, 3});
    unsorted.addElement(203, {1, 2, 3});
    EXPECT_THROW(PointSet(unsorted.g, 0), std::runtime_error);

    MeshBuilder shortIncidence;
    for (int i = 0; i < 3; ++i) shortIncidence.addNode(i, 0, 0);
    shortIncidence.addElement(203, {1, 2, 3});
    // The element still claims three nodes, so its entry at position 2 now lies past the end of
    // the incidence list.
    shortIncidence.g.incidence.pop_back();
    EXPECT_EQ(messageOf<std::runtime_error>([&] { kalvo::grid::ElementsToPoints(shortIncidence.g, 0); }),
              "ElementsToPoints: entity id 2 not found 2");
}

TEST_F(PointSetTest, KeysOfPointsScaleByTheLargestSide) {
    const std::vector<double> pts = {0, 0, 0, 1, 0.5, 0.25};
    const kalvo::geom::BoundingBox<3> box(pts);
    EXPECT_EQ(box.maxExtent(), 1.0);
    const auto keys = kalvo::tree::mortonIDsOfPoints(pts, box);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].id(), 1ull << 63);
    // One scale serves all three axes, so the shorter sides keep their proportion. The far corner
    // maps to the last cell, 2097151; 0.5 * 2097151 = 1048575.5 and 0.25 * 2097151 = 524287.75 are
    // rounded down.
    EXPECT_EQ(keys[1].id(), Key::fromCellCoordinates({2097151, 1048575, 524287}, 21));

    // All points equal: 0 / 0 counts as 0.
    const std::vector<double> same = {2, 2, 2, 2, 2, 2};
    for (const Key k : kalvo::tree::mortonIDsOfPoints(same, kalvo::geom::BoundingBox<3>(same)))
        EXPECT_EQ(k.id(), 1ull << 63);

    EXPECT_EQ(messageOf<RuntimeError>([&] { kalvo::tree::mortonIDsOfPoints(pts, kalvo::geom::BoundingBox<3>()); }),
              "BBox has not been reduced");
    // Four values are one point and a third of the next, so the walk in steps of three cannot end
    // cleanly.
    const std::vector<double> partial = {0, 0, 0, 1};
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { kalvo::tree::mortonIDsOfPoints(partial, kalvo::geom::BoundingBox<3>(pts)); }),
              "Cannot increment here");
}

TEST_F(PointSetTest, PermuteInPlace) {
    std::vector<std::uint64_t> v = {10, 11, 12, 13, 14};
    const std::vector<std::size_t> p = {3, 0, 4, 1, 2};
    kalvo::grid::permuteInPlace(p, v);
    // The permutation says where each entry comes from: place 0 receives the old v[3] = 13, place
    // 1 the old v[0] = 10.
    EXPECT_EQ(v, (std::vector<std::uint64_t>{13, 10, 14, 11, 12}));
    std::vector<double> pts = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    // For a span of doubles the indices count points, not values, so the coordinates move in
    // threes and the span must be three times as long as the permutation.
    kalvo::grid::permuteInPlace(std::vector<std::size_t>{2, 0, 1}, std::span<double>(pts));
    EXPECT_EQ(pts, (std::vector<double>{2, 2, 2, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { kalvo::grid::permuteInPlace(std::vector<std::size_t>{0}, v); }),
              "Sizes don't match");
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { kalvo::grid::permuteInPlace(std::vector<std::size_t>{0}, std::span<double>(pts)); }),
              "Sizes don't match");
}

TEST_F(PointSetTest, FewerThanTwoElements) {
    MeshBuilder one;
    one.addNode(0, 0, 0);
    one.addNode(1, 0, 0);
    one.addNode(0, 1, 0);
    one.addNode(5, 5, 5);  // unused node stays
    one.addElement(203, {1, 2, 3});
    // A single element leaves nothing to sort or divide: the domain is the whole cube, the local
    // grid equals the input with its unused node, and localIndex stays empty. Code that reads
    // localIndex has to allow for this.
    const PointSet ps(one.g, 0);
    ASSERT_EQ(ps.keys.size(), 1u);
    EXPECT_EQ(ps.domains, std::vector<Key>{Key(1)});
    ASSERT_EQ(ps.localGrids.size(), 1u);
    expectSameRecord(ps.localGrids[0], one.g);
    EXPECT_TRUE(ps.localIndex.empty());

    const PointSet none(GridData{}, 0);
    EXPECT_TRUE(none.keys.empty());
    EXPECT_EQ(none.domains, std::vector<Key>{Key(1)});
    ASSERT_EQ(none.localGrids.size(), 1u);
    EXPECT_EQ(none.localGrids[0].numElements, 0u);
}

TEST_F(PointSetTest, TwoTriangles) {
    MeshBuilder m;
    // Centres (0, 0, 0) and (1, 0.5, 0.25).
    m.addNode(-1, 0, 0);
    m.addNode(1, 1, 0);
    m.addNode(0, -1, 0);
    m.addNode(1, 0.5, 0.25);
    m.addNode(2, 0.5, 0.25);
    m.addNode(0, 0.5, 0.25);
    m.addElement(203, {4, 5, 6}, 7);
    m.addElement(203, {1, 2, 3}, 8);
    const PointSet ps(m.g, 0);
    // The box encloses the centres, not the nodes, whose x values reach from -1 to 2.
    EXPECT_EQ(ps.box.min, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(ps.box.max, (std::array<double, 3>{1, 0.5, 0.25}));
    const ull second = Key::fromCellCoordinates({2097151, 1048575, 524287}, 21);
    EXPECT_EQ(ps.keys, (std::vector<Key>{Key(1ull << 63), Key(second)}));
    EXPECT_EQ(ps.inputKeys, (std::vector<Key>{Key(second), Key(1ull << 63)}));
    EXPECT_EQ(ps.points, (std::vector<double>{0, 0, 0, 1, 0.5, 0.25}));
    // Element 0 has the far centre and element 1 the near one, so key order reverses the input.
    // order gives the input position for each sorted place, and localIndex the sorted place for
    // each input element.
    EXPECT_EQ(ps.order, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(ps.owners, (std::vector<int>{0, 0}));
    EXPECT_EQ(ps.localIndex.at(0), 1u);
    EXPECT_EQ(ps.localIndex.at(1), 0u);
    // The keys lie in 8 and 9; the coarsest cells between them are level-2
    // cells, completed to a cover of the cube.
    std::vector<Key> domains;
    // Cells 64 to 71 fill 8 and 72 to 79 fill 9. The list is in Morton order; as plain integers 10
    // to 15 would come first.
    for (ull k = 64; k < 80; ++k) domains.push_back(Key(k));
    for (ull k = 10; k < 16; ++k) domains.push_back(Key(k));
    EXPECT_EQ(ps.domains, domains);
    const GridData& local = ps.localGrids[0];
    EXPECT_EQ(local.incidence, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(local.elementTags, (std::vector<std::uint64_t>{8, 7}));

    // The values change places along with the elements. The result must have one entry per point,
    // so three entries for two points are refused below.
    std::vector<std::uint64_t> out(2);
    ps.scatterToPoints(std::vector<std::uint64_t>{100, 200}, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{200, 100}));
    std::vector<double> dout(2);
    ps.distribute<double>(std::vector<double>{0.5, 1.5}, dout);
    EXPECT_EQ(dout, (std::vector<double>{1.5, 0.5}));
    std::vector<std::uint64_t> wrong(3);
    EXPECT_EQ(messageOf<RuntimeError>([&] { ps.scatterToPoints(std::vector<std::uint64_t>{1, 2}, wrong); }),
              "Provided result container does not have the right size");
}

TEST_F(PointSetTest, ElementsInReverseKeyOrderAndEqualCentres) {
    // Points along the diagonal, listed from the far corner down; the last two
    // centres lie exactly at the far corner of the box.
    MeshBuilder m;
    const std::vector<double> along = {1.0, 1.0, 0.75, 0.5, 0.25, 0.0};
    for (const double t : along) {
        const auto id = m.addNode(t, t, t);
        m.addElement(0, {id});
    }
    std::reverse(m.g.elementTypes.begin(), m.g.elementTypes.end());
    const PointSet ps(m.g, 0);
    const std::size_t E = along.size();
    ASSERT_EQ(ps.keys.size(), E);
    // A centre at 1.0 falls into the last cell on each axis, so all bits of its key are 1.
    EXPECT_EQ(ps.keys.back().id(), ~0ull);
    EXPECT_EQ(ps.keys[E - 2].id(), ~0ull);
    ASSERT_EQ(ps.localGrids[0].numElements, E);
    // Keys fall as i grows, so the sorted place is the mirror of the input place: i = 5 at the
    // origin goes to 0, i = 2 to 3.
    for (std::size_t i = 2; i < E; ++i) EXPECT_EQ(ps.localIndex.at(i), E - 1 - i);
    // Equal keys keep their input order.
    EXPECT_EQ(ps.localIndex.at(0), E - 2);
    EXPECT_EQ(ps.localIndex.at(1), E - 1);
    EXPECT_EQ(ps.localGrids[0].incidence, (std::vector<std::uint64_t>{6, 5, 4, 3, 1, 2}));
}

TEST_F(PointSetTest, CoincidentCentres) {
    MeshBuilder m;
    for (int i = 0; i < 3; ++i) m.addNode(1, 1, 1);
    m.addElement(0, {1});
    m.addElement(0, {2});
    m.addElement(0, {3});
    const PointSet ps(m.g, 0);
    // The box has no extent, so all centres fall into the first cell. With equal keys throughout,
    // the order of the elements must stay that of the input.
    EXPECT_EQ(ps.keys, std::vector<Key>(3, Key(1ull << 63)));
    ASSERT_EQ(ps.localGrids[0].numElements, 3u);
    EXPECT_EQ(ps.localGrids[0].incidence, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(PointSetTest, SphereCentresGiveAnOctreeWithEveryElementInOneLeaf) {
    const GridData mesh = sphere(40, 80);  // 3200 elements
    const PointSet ps(mesh, 0);
    const std::size_t E = mesh.numElements;
    ASSERT_EQ(ps.keys.size(), E);
    ASSERT_TRUE(std::is_sorted(ps.keys.begin(), ps.keys.end()));
    EXPECT_TRUE(kalvo::tree::RemoveOverlaps::check(ps.domains.begin(), ps.domains.end()));

    // The local elements follow the keys: their centres encode to ps.keys.
    const GridData& local = ps.localGrids[0];
    ASSERT_EQ(local.numElements, E);
    const std::vector<double> c = centres(local);
    // Compared without a tolerance: the reordered elements must keep the order of their own nodes,
    // so that the same sums round the same way.
    EXPECT_EQ(c, ps.points);
    EXPECT_EQ(kalvo::tree::mortonIDsOfPoints(c, ps.box), ps.keys);
    // Ties the two orders together: looking up an input element's sorted place must lead back to
    // the key computed for it.
    for (std::size_t i = 0; i < E; ++i) ASSERT_EQ(ps.keys[ps.localIndex.at(i)], ps.inputKeys[i]);

    const kalvo::tree::Options options{25, ~std::uint64_t{0}, true};
    kalvo::thread::setNumThreads(1);
    const kalvo::tree::Tree<kalvo::fmm::Box<3>> one(ps, options);
    kalvo::thread::setNumThreads(16);  // needs 16 workers
    const kalvo::tree::Tree<kalvo::fmm::Box<3>> sixteen(ps, options);
    kalvo::thread::setNumThreads(4);

    // Checked first because the loop reads both trees by the same index.
    ASSERT_EQ(one.boxes.size(), sixteen.boxes.size());
    for (std::size_t i = 0; i < one.boxes.size(); ++i) {
        ASSERT_EQ(one.boxes[i].key, sixteen.boxes[i].key);
        ASSERT_EQ(one.boxes[i].numObjects, sixteen.boxes[i].numObjects);
        ASSERT_EQ(one.boxes[i].children, sixteen.boxes[i].children);
    }
    // Counts for each sorted point how many leaves claim it. The total of ones at the end must be
    // E, which rules out points that are missed as well as points claimed twice.
    std::vector<int> seen(E, 0);
    for (const std::size_t i : one.leafList()) {
        const auto& b = one.boxes[i];
        EXPECT_LE(b.numObjects, options.leafSize);
        const unsigned l = b.key.level();
        // The leaf's range is found again from its key and compared with the stored count, so the
        // check does not rely on the tree's own numbers.
        const auto lo = kalvo::bits::lowerBoundAtLevel(ps.keys.begin(), ps.keys.end(), b.key, l);
        const auto hi = kalvo::bits::upperBoundAtLevel(lo, ps.keys.end(), b.key, l);
        EXPECT_EQ(static_cast<std::size_t>(hi - lo), b.numObjects);
        for (auto it = lo; it != hi; ++it) ++seen[static_cast<std::size_t>(it - ps.keys.begin())];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(E));
}

} // namespace

namespace {

TEST_F(PointSetTest, CoordinateArrayDistributesLikeTheElementCentres) {
    const GridData mesh = sphere(10, 20);
    const PointSet fromMesh(mesh, 0);
    // Passing the centres directly must give the same result as passing the mesh, field by field,
    // as both describe the same points.
    const PointSet fromPoints(centres(mesh), 0);
    EXPECT_EQ(fromPoints.points, fromMesh.points);
    EXPECT_EQ(fromPoints.keys, fromMesh.keys);
    EXPECT_EQ(fromPoints.inputKeys, fromMesh.inputKeys);
    EXPECT_EQ(fromPoints.domains, fromMesh.domains);
    EXPECT_EQ(fromPoints.order, fromMesh.order);
    EXPECT_EQ(fromPoints.owners, fromMesh.owners);
    EXPECT_EQ(fromPoints.sendLists.values, fromMesh.sendLists.values);
    EXPECT_EQ(fromPoints.localIndex, fromMesh.localIndex);
    // Coordinates alone carry no elements, so there is no grid to reorder.
    EXPECT_TRUE(fromPoints.localGrids.empty());
    ASSERT_EQ(fromMesh.localGrids.size(), 1u);

    EXPECT_EQ(messageOf<std::runtime_error>([] { PointSet ps(std::vector<double>{1, 2, 3, 4}, 0); }),
              "Point list length is not a multiple of 3");
}

} // namespace
