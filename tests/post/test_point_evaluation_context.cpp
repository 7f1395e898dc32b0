/*
 * Builds evaluation contexts for a sphere surface and various point clouds and checks the
 * resulting tree by brute force. checkContext recomputes flags, ranges, interaction lists and
 * position maps from the sorted IDs of targets and sources and compares them with what the context
 * stores. The tests differ mainly in the clouds and leaf sizes they feed it: spread, far and
 * clustered, absent or coincident points. The last test covers failing lookups instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmm/point_set.hpp"
#include "mesh/mesh_reader.hpp"
#include "post/point_cloud.hpp"
#include "post/far_field_acceptance.hpp"
#include "post/point_evaluation_context.hpp"
#include "fmm/leaf_operator.hpp"
#include "tests/support/point_fixtures.hpp"
#include "tests/support/case_files.hpp"

namespace {

using kalvo::bem::fmm::ListBoxRange;
using kalvo::bem::fmm::PointEvaluationContext;
using kalvo::grid::GridData;
using Key = PointEvaluationContext::Key;
using Tree = PointEvaluationContext::TreeType;

using kalvo::test::readCase;

// n points with radii spread over [0.2, 3] in random directions.
std::vector<double> shellPoints(std::size_t n, unsigned seed) { return kalvo::test::shellPoints(n, 0.2, 3.0, seed); }

using kalvo::test::leafOptions;

// Tells whether id lies in box by lifting id to the level of box and comparing keys. A key gains
// one octal digit per level, so box 017 contains the IDs whose ancestor at level 1 is 017, and the
// root 1 contains them all.
bool below(std::uint64_t box, Key id) {
    const unsigned l = Key::level(box);
    return Key::ancestorAtLevel(id.id(), l) == box;
}

// Every structural promise of the context, checked by brute force.
void checkContext(const PointEvaluationContext& c, const GridData& points, const GridData& surface) {
    const Tree& tree = c.tree;
    ASSERT_EQ(c.numTargets(), points.numElements);
    ASSERT_EQ(c.numSources(), surface.numElements);
    // Sorted IDs are what makes a range of first and count sufficient: the IDs below one box then
    // stand next to each other.
    ASSERT_TRUE(std::is_sorted(c.targetIds.begin(), c.targetIds.end()));
    ASSERT_TRUE(std::is_sorted(c.sourceIds.begin(), c.sourceIds.end()));

    // Flags: bit 3 exactly on boxes above a target, bit 2 above a source.
    for (const auto& box : tree.boxes) {
        const bool hasTarget = std::any_of(c.targetIds.begin(), c.targetIds.end(), [&](Key k) { return below(box.key, k); });
        const bool hasSource = std::any_of(c.sourceIds.begin(), c.sourceIds.end(), [&](Key k) { return below(box.key, k); });
        EXPECT_EQ(bool(box.flags & Tree::targetsFlag), hasTarget) << box.key.id();
        EXPECT_EQ(bool(box.flags & Tree::sourcesFlag), hasSource) << box.key.id();
        // Lists describe what acts on the targets of a box, so a box without targets must have
        // none.
        if (!hasTarget) {
            EXPECT_TRUE(box.getU().empty() && box.getV().empty() && box.getW().empty() && box.getX().empty());
        }
        for (const auto* list : {&box.getU(), &box.getV(), &box.getW(), &box.getX()})
            for (const std::uint64_t k : *list) EXPECT_TRUE(tree.at(Key(k)).flags & Tree::sourcesFlag);
    }

    // Target ranges: every target in exactly one leaf range, which holds the targets below the leaf.
    std::vector<int> seen(c.numTargets(), 0);
    for (const std::size_t i : tree.nonHaloLeafList()) {
        const auto& leaf = tree.boxes[i];
        const bool hasTarget = leaf.flags & Tree::targetsFlag;
        ASSERT_EQ(c.targetRanges.contains(leaf.key.id()), hasTarget);
        if (!hasTarget) {
            // The tree's lookup must agree with the range map: a leaf without targets has no datum
            // and is refused.
            EXPECT_THROW(tree.findTargetDatum(leaf.key), std::runtime_error);
            continue;
        }
        const ListBoxRange r = c.targetRanges.at(leaf.key.id());
        EXPECT_EQ(tree.findTargetDatum(leaf.key).count, r.count);
        // The datum stores the ID of the first target, whereas the range stores its index in the
        // sorted list, hence the detour through targetIds.
        EXPECT_EQ(tree.findTargetDatum(leaf.key).first, c.targetIds[r.first].id());
        // Tests all targets and not just those in the range, so both a foreign target inside and a
        // missed one outside are found. A range with first 4 and count 3 covers 4, 5 and 6.
        for (std::size_t k = 0; k < c.numTargets(); ++k) {
            const bool inside = k >= r.first && k < r.first + r.count;
            EXPECT_EQ(inside, below(leaf.key, c.targetIds[k]));
            if (inside) ++seen[k];
        }
    }
    // Zero would mean that a target belongs to no leaf, two that leaf ranges overlap.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));

    // Source ranges: every U and X key of a box and every source leaf, with the sources below it.
    std::set<std::uint64_t> expected;
    // A set is used because the same key can stand in the lists of several boxes.
    for (const auto& box : tree.boxes) {
        for (const std::uint64_t k : box.getU()) expected.insert(k);
        for (const std::uint64_t k : box.getX()) expected.insert(k);
        if (box.isLeaf() && (box.flags & Tree::sourcesFlag)) expected.insert(box.key.id());
    }
    // Equal sizes, together with the lookup of each expected key below, rule out surplus keys in
    // the map.
    ASSERT_EQ(c.sourceRanges.size(), expected.size());
    for (const std::uint64_t key : expected) {
        ASSERT_TRUE(c.sourceRanges.contains(key)) << key;
        const ListBoxRange r = c.sourceRanges.at(key);
        std::size_t count = 0;
        for (std::size_t k = 0; k < c.numSources(); ++k) {
            const bool inside = k >= r.first && k < r.first + r.count;
            EXPECT_EQ(inside, below(key, c.sourceIds[k])) << key << " " << k;
            count += below(key, c.sourceIds[k]);
        }
        // The loop above stops at the last source and cannot notice a range that runs past it;
        // comparing the counts does.
        EXPECT_EQ(count, r.count);
    }

    // Far field: every source reaches every target leaf exactly once, through
    // the leaf's U and W lists or the V and X lists of the leaf and its
    // ancestors, and every V, W and X pair is separated by what its boxes hold.
    const auto sourcesBelow = [&](std::uint64_t key) {
        std::vector<std::size_t> ids;
        for (std::size_t k = 0; k < c.numSources(); ++k)
            if (below(key, c.sourceIds[k])) ids.push_back(k);
        return ids;
    };
    const auto centre = [&](std::uint64_t key) { return kalvo::bem::fmm::boxCentre(key, c.boundingBox()); };
    const auto distance = [](const std::array<double, 3>& a, const double* b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    // Radius of the sources below a box about its centre, element nodes included.
    const auto sourceRadius = [&](std::uint64_t key) {
        double r = 0.0;
        for (const std::size_t k : sourcesBelow(key)) {
            // Takes the nodes and not the element centres, because an element is assigned to a box
            // by its centre and can reach beyond that box.
            const std::vector<double> nodes = kalvo::grid::ElementsToPoints(c.distribution.localGrids[1], k);
            for (std::size_t n = 0; n < nodes.size(); n += 3) r = std::max(r, distance(centre(key), &nodes[n]));
        }
        return r;
    };
    const auto targetRadius = [&](std::uint64_t key) {
        // Targets are points without extent, so their centres are enough. targetCentres is indexed
        // like targetIds.
        double r = 0.0;
        for (std::size_t k = 0; k < c.numTargets(); ++k)
            if (below(key, c.targetIds[k])) r = std::max(r, distance(centre(key), &c.targetCentres[3 * k]));
        return r;
    };
    // The small factor absorbs rounding in pairs that lie right on the acceptance limit.
    const double ratio = kalvo::bem::fmm::acceptanceRatio * (1.0 + 1e-12);
    for (const auto& box : tree.boxes) {
        if (!(box.flags & Tree::targetsFlag)) continue;
        const double b = targetRadius(box.key.id());
        const std::array<double, 3> t = centre(box.key.id());
        for (const std::uint64_t k : box.getV()) {
            const double d = distance(t, centre(k).data());
            // For V pairs both sides are boxes, so the radii of sources and targets together are
            // measured against the distance of the centres.
            EXPECT_LE(sourceRadius(k) + b, ratio * d) << "V pair " << box.key.id() << " " << k;
        }
        for (const std::uint64_t k : box.getW()) {
            const double d = distance(t, centre(k).data());
            // For W pairs the sources are seen from single targets, which can be nearer than the
            // box centre by up to b. With d = 10 and b = 2, the source radius is measured against
            // 8.
            EXPECT_LE(sourceRadius(k), ratio * (d - b)) << "W pair " << box.key.id() << " " << k;
        }
        for (const std::uint64_t k : box.getX()) {
            const double d = distance(t, centre(k).data());
            // X mirrors W: the target radius is compared with the distance left after subtracting
            // the source radius.
            EXPECT_LE(b, ratio * (d - sourceRadius(k))) << "X pair " << box.key.id() << " " << k;
        }
        // Coverage is counted at leaves because a target receives its contributions there,
        // including those inherited from larger boxes.
        if (!box.isLeaf()) continue;
        std::vector<int> reached(c.numSources(), 0);
        const auto add = [&](std::uint64_t key) {
            for (const std::size_t k : sourcesBelow(key)) ++reached[k];
        };
        for (const std::uint64_t k : box.getU()) add(k);
        for (const std::uint64_t k : box.getW()) add(k);
        // Dropping three bits gives the parent key: 0175, 017, 01, then 0, which ends the walk
        // after the root has been visited.
        for (std::uint64_t a = box.key.id(); a != 0; a >>= 3) {
            const auto& ancestor = tree.at(Key(a));
            for (const std::uint64_t k : ancestor.getV()) add(k);
            for (const std::uint64_t k : ancestor.getX()) add(k);
        }
        // A count of zero is a source that is left out, two a source that would contribute twice.
        EXPECT_TRUE(std::all_of(reached.begin(), reached.end(), [](int n) { return n == 1; }))
            << "sources of leaf " << box.key.id();
    }

    // Position maps: input point k sits at its position in the point grid, input element e
    // (its centre) at its position in the surface grid.
    ASSERT_EQ(c.targetPositions.size(), c.numTargets());
    // Compares coordinates exactly, so the grid must hold the input values unchanged. Coincident
    // points cannot be told apart by this check.
    for (std::size_t k = 0; k < c.numTargets(); ++k) {
        const auto& p = c.targetGrid.point(c.targetPositions.at(k));
        for (int a = 0; a < 3; ++a) EXPECT_EQ(p[a], points.coordinates[3 * k + a]);
    }
    std::vector<double> centres(3 * surface.numElements);
    kalvo::grid::PointSet::fromElementCentres(surface, centres);
    ASSERT_EQ(c.sourcePositions.size(), c.numSources());
    for (std::size_t e = 0; e < c.numSources(); ++e) {
        const std::size_t at = c.sourcePositions.at(e);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(c.sourceCentres[3 * at + a], centres[3 * e + a]);
    }
    // With one process there are no neighbours to receive sources from.
    EXPECT_TRUE(c.haloSourceIds.empty());
}

TEST(PointEvaluationContext, SphereWithPointsInsideAndOutside) {
    const GridData surface = readCase("sphere-tria6-coarse.mesh");
    const std::vector<double> xyz = shellPoints(300, 7);
    const GridData points = kalvo::grid::makePointCloudData(xyz, {});
    for (const std::size_t leafSize : {1u, 8u, 40u}) {
        const PointEvaluationContext c(points, surface, leafOptions(leafSize), 0, kalvo::worldCommunicator);
        checkContext(c, points, surface);
        if (leafSize == 8) {
            // Adaptive lists at this size: some target leaf has a W list, some box an X list.
            bool w = false, x = false;
            // checkContext would also pass if these lists were empty in the whole tree, as its
            // loops over them would do nothing. This makes sure the W and X checks have pairs to
            // work on.
            for (const auto& b : c.tree.boxes) {
                w = w || !b.getW().empty();
                x = x || !b.getX().empty();
            }
            EXPECT_TRUE(w);
            EXPECT_TRUE(x);
        }
    }
}

// Points far out stretch the tree's box, so that the sphere sits in the
// corners of its cells; a tight cluster of points makes deep target leaves.
TEST(PointEvaluationContext, FarAndClusteredPointsAroundASphere) {
    const GridData surface = readCase("sphere-tria6-coarse.mesh");
    std::vector<double> xyz = kalvo::test::shellPoints(200, 9.5, 10.0, 2);
    const std::vector<double> near = kalvo::test::shellPoints(100, 1.05, 1.5, 3);
    xyz.insert(xyz.end(), near.begin(), near.end());
    // Adding 2.0 to each coordinate moves the small ball of radius 0.02 to the point (2, 2, 2),
    // clear of the sphere.
    for (const double x : kalvo::test::shellPoints(60, 0.0, 0.02, 4)) xyz.push_back(x + 2.0);
    const GridData points = kalvo::grid::makePointCloudData(xyz, {});
    for (const std::size_t leafSize : {8u, 60u}) {
        const PointEvaluationContext c(points, surface, leafOptions(leafSize), 0, kalvo::worldCommunicator);
        checkContext(c, points, surface);
    }
}

// With no targets the interaction lists are all empty, so source ranges can come from the leaves
// with sources alone, and the general check must still hold.
TEST(PointEvaluationContext, NoTargets) {
    const GridData surface = readCase("sphere-tria3-coarse.mesh");
    const GridData points = kalvo::grid::makePointCloudData(std::vector<double>{}, {});
    const PointEvaluationContext c(points, surface, leafOptions(10), 0, kalvo::worldCommunicator);
    EXPECT_EQ(c.numTargets(), 0u);
    EXPECT_TRUE(c.targetRanges.empty());
    EXPECT_TRUE(c.tree.targetData.empty());
    checkContext(c, points, surface);
    // Only the source leaves' own keys are mapped.
    std::size_t sourceLeaves = 0;
    for (const std::size_t i : c.tree.nonHaloLeafList()) sourceLeaves += bool(c.tree.boxes[i].flags & Tree::sourcesFlag);
    EXPECT_EQ(c.sourceRanges.size(), sourceLeaves);
}

TEST(PointEvaluationContext, CoincidentTargetsAndATargetOnAnElementCentre) {
    const GridData surface = readCase("sphere-tria3-coarse.mesh");
    std::vector<double> centres(3 * surface.numElements);
    kalvo::grid::PointSet::fromElementCentres(surface, centres);
    // Input points 0 to 2 coincide and point 3 stands apart; the centre of element 17, appended
    // next, becomes point 4.
    std::vector<double> xyz = {0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 2.0, -1.0, 0.5};
    xyz.insert(xyz.end(), centres.begin() + 3 * 17, centres.begin() + 3 * 18);
    const GridData points = kalvo::grid::makePointCloudData(xyz, {});
    const PointEvaluationContext c(points, surface, leafOptions(4), 0, kalvo::worldCommunicator);
    checkContext(c, points, surface);
    // The three equal points share one leaf and are counted one by one.
    const Key same = c.targetIds[c.targetPositions.at(0)];
    std::size_t sharing = 0;
    for (const auto& [key, r] : c.targetRanges)
        if (below(key, same)) {
            ++sharing;
            // At least three, as another target may fall into the same leaf.
            EXPECT_GE(r.count, 3u);
        }
    EXPECT_EQ(sharing, 1u);
    // The point on element 17's centre has the element's ID and shares its leaf.
    const Key onCentre = c.targetIds[c.targetPositions.at(4)];
    // Points and element centres are keyed in the same box, so equal coordinates give equal IDs.
    EXPECT_EQ(onCentre, c.sourceIds[c.sourcePositions.at(17)]);
    for (const std::size_t i : c.tree.nonHaloLeafList()) {
        const auto& leaf = c.tree.boxes[i];
        if (!below(leaf.key, onCentre)) continue;
        EXPECT_TRUE(leaf.flags & Tree::targetsFlag);
        EXPECT_TRUE(leaf.flags & Tree::sourcesFlag);
        const auto& u = leaf.getU();
        // The leaf must stand in its own U list, through which the source at the target's position
        // reaches it.
        EXPECT_TRUE(std::find(u.begin(), u.end(), leaf.key.id()) != u.end());
    }
}

TEST(PointEvaluationContext, LookupFailures) {
    const GridData surface = readCase("sphere-tria3-coarse.mesh");
    const std::vector<double> xyz = {3.0, 3.0, 3.0};
    const GridData points = kalvo::grid::makePointCloudData(xyz, {});
    const PointEvaluationContext c(points, surface, leafOptions(10), 0, kalvo::worldCommunicator);
    try {
        // Key 1 is the root. It exists as a box, as the lookup further down shows, but has no
        // target or source datum of its own.
        c.tree.findTargetDatum(Key(1));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to find target datum for ID 1");
    }
    try {
        c.tree.findSourceDatum(Key(1));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to find source datum for ID 1");
    }
    EXPECT_EQ(c.tree.box(Key(1)).key, Key(1));
    // The literal is octal. A missing box is reported as out_of_range, unlike the runtime_error of
    // the datum lookups.
    EXPECT_THROW(c.tree.box(Key(0777)), std::out_of_range);
    try {
        c.targetGrid.vertex(99);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to find vertex 99 (dim=0, entity dim=0)");
    }
    // A box with a wrong (too small) object count is refused.
    const std::vector<Key> ids = {Key(c.targetIds[0])};
    EXPECT_NO_THROW(PointEvaluationContext::leafObjects(Key(1), 0, 1, ids));
    try {
        PointEvaluationContext::leafObjects(Key(1), 0, 0, ids);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Found more targets than objects in leaf");
    }
}

} // namespace
