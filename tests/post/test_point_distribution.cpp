#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fmm/point_set.hpp"
#include "foundation/thread_pool.hpp"
#include "mesh/mesh_reader.hpp"
#include "post/point_cloud.hpp"
#include "post/point_distribution.hpp"
#include "tests/support/case_files.hpp"

namespace {

using kalvo::grid::GridData;
using kalvo::grid::PointDistribution;
using kalvo::grid::PointSet;

using kalvo::test::readCase;

std::vector<double> randomPoints(std::size_t n, double extent, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-extent, extent);
    std::vector<double> xyz(3 * n);
    for (double& v : xyz) v = u(rng);
    return xyz;
}

// The node IDs of the elements of a record, element after element.
std::vector<std::uint64_t> elementNodes(const GridData& g) { return g.incidence; }

// The items of both records in the order the distribution must deliver them:
// stably sorted by the level-21 keys of their centres in the common box.
struct Expected {
    std::vector<std::uint64_t> points;   // point indices
    std::vector<std::uint64_t> elements; // surface element indices
};

Expected expectedOrder(const GridData& cloud, const GridData& surface) {
    const std::size_t n = cloud.numElements, e = surface.numElements;
    std::vector<double> c(3 * (n + e));
    PointSet::fromElementCentres(cloud, std::span<double>(c).first(3 * n));
    PointSet::fromElementCentres(surface, std::span<double>(c).subspan(3 * n));
    const auto keys = kalvo::tree::mortonIDsOfPoints(c, kalvo::geom::BoundingBox<3>(c, 0));
    std::vector<std::size_t> items(n + e);
    std::iota(items.begin(), items.end(), std::size_t{0});
    std::stable_sort(items.begin(), items.end(), [&](std::size_t a, std::size_t b) { return keys[a].id() < keys[b].id(); });
    Expected x;
    for (const std::size_t i : items) (i < n ? x.points : x.elements).push_back(i < n ? i : i - n);
    return x;
}

class PointDistributionTest : public testing::Test {
protected:
    void SetUp() override { kalvo::thread::setNumThreads(4); }
};

TEST_F(PointDistributionTest, PointsAndSphereElementsInKeyOrder) {
    const GridData surface = readCase("sphere-tria3-coarse.mesh"); // node IDs 1..162
    const std::vector<double> xyz = randomPoints(200, 1.5, 7);
    // Point IDs 0..199 overlap the surface's node IDs; the pieces must stay apart.
    const GridData cloud = kalvo::grid::makePointCloudData(xyz, {});
    const PointDistribution d(cloud, surface, 0);

    const std::size_t n = 200, e = 320;
    EXPECT_EQ(d.numPoints, n);
    EXPECT_EQ(d.numSurfaceElements, e);
    EXPECT_EQ(d.keys.size(), n + e);
    EXPECT_EQ(d.owners, std::vector<int>(n + e, 0));
    ASSERT_EQ(d.localGrids.size(), 2u);
    EXPECT_EQ(d.haloGrids.size(), 2u);
    EXPECT_EQ(d.haloIndices.size(), 2u);
    EXPECT_TRUE(d.haloGrids[0].incidence.empty() && d.haloIndices[1].empty());

    const Expected x = expectedOrder(cloud, surface);
    const GridData& points = d.localGrids[0];
    const GridData& elements = d.localGrids[1];
    ASSERT_EQ(points.numElements, n);
    ASSERT_EQ(elements.numElements, e);
    // Point element k is the k-th delivered point, with its own coordinates.
    EXPECT_EQ(elementNodes(points), x.points);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t id = points.incidence[k];
        const auto at = std::lower_bound(points.nodeIds.begin(), points.nodeIds.end(), id) - points.nodeIds.begin();
        for (int a = 0; a < 3; ++a) ASSERT_EQ(points.coordinates[3 * at + a], xyz[3 * id + a]);
    }
    // Surface element k is the k-th delivered element, nodes and tag as read.
    for (std::size_t k = 0; k < e; ++k) {
        const std::uint64_t src = x.elements[k];
        const std::vector<std::uint64_t> want(surface.incidence.begin() + 3 * src, surface.incidence.begin() + 3 * src + 3);
        const std::vector<std::uint64_t> got(elements.incidence.begin() + 3 * k, elements.incidence.begin() + 3 * k + 3);
        ASSERT_EQ(got, want) << k;
    }
    EXPECT_EQ(elements.numNodes, surface.numNodes);
    EXPECT_EQ(elements.coordinates, surface.coordinates);

    // Both pieces deliver ascending keys, and all of them together are the point set's keys.
    std::vector<double> pc(3 * n), ec(3 * e);
    PointSet::fromElementCentres(points, pc);
    PointSet::fromElementCentres(elements, ec);
    const auto pk = kalvo::tree::mortonIDsOfPoints(pc, d.box);
    const auto ek = kalvo::tree::mortonIDsOfPoints(ec, d.box);
    EXPECT_TRUE(std::is_sorted(pk.begin(), pk.end()));
    EXPECT_TRUE(std::is_sorted(ek.begin(), ek.end()));
    std::vector<kalvo::bits::MortonID<unsigned long long>> all(pk);
    all.insert(all.end(), ek.begin(), ek.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, d.keys);

    // Per-item values follow the same order: marks split as the pieces do.
    std::vector<std::uint64_t> marks(n + e, 1), delivered(n + e);
    std::fill(marks.begin(), marks.begin() + n, 0);
    d.distribute<std::uint64_t>(marks, delivered);
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), 0u), static_cast<std::ptrdiff_t>(n));
}

TEST_F(PointDistributionTest, FewItems) {
    const GridData surface = readCase("sphere-tria3-coarse.mesh");
    // No points: the surface alone.
    {
        const PointDistribution d(kalvo::grid::makePointCloudData({}, {}), surface, 0);
        ASSERT_EQ(d.localGrids.size(), 2u);
        EXPECT_EQ(d.localGrids[0].numElements, 0u);
        EXPECT_EQ(d.localGrids[1].numElements, 320u);
    }
    // One point and no surface, and nothing at all: too few to sort, still two pieces.
    {
        const std::vector<double> one{1, 2, 3};
        const PointDistribution d(kalvo::grid::makePointCloudData(one, {}), GridData{}, 0);
        ASSERT_EQ(d.localGrids.size(), 2u);
        EXPECT_EQ(d.localGrids[0].coordinates, one);
        EXPECT_EQ(d.localGrids[0].incidence, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(d.localGrids[1].numElements, 0u);
        EXPECT_EQ(d.owners, std::vector<int>{0});
        std::vector<double> out(1);
        d.distribute<double>(std::vector<double>{4.5}, out);
        EXPECT_EQ(out[0], 4.5);
    }
    {
        const PointDistribution d(GridData{}, GridData{}, 0);
        ASSERT_EQ(d.localGrids.size(), 2u);
        EXPECT_TRUE(d.owners.empty());
    }
}

} // namespace
