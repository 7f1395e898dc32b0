/*
 * Rebuilds the far-field lists of a source/target tree so that each pair kept in them is separated
 * well enough by what its two boxes hold. contentRadii reduces the points to one source and one
 * target radius per box, and separationRatio relates two such radii to the distance of the box
 * centres. acceptFarField sends each listed pair through Refinement::take, which accepts it for
 * one of the lists or recurses into children. The new lists grow beside the tree and replace the
 * old ones once all pairs are taken. Radii, bounding box and tree must belong together, because
 * boxes are matched by index.
 */
#include "post/far_field_acceptance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fmm/interaction_lists.hpp"
#include "fmm/leaf_operator.hpp"

namespace kalvo::bem::fmm {

namespace {

using Key = bits::MortonID<unsigned long long>;
using Tree = SrcTrgBoxTree;

// Real radii are never negative, so a box whose single point lies on its centre (radius 0) still
// differs from an empty one.
constexpr double none = -1.0;
constexpr double infinity = std::numeric_limits<double>::infinity();

// The positions [first, last) of the level-21 IDs inside the cell of a key.
std::pair<std::size_t, std::size_t> idsInside(std::span<const Key> ids, Key key) {
    // Each level adds three bits to an ID. A key one level above the finest has shift 3, so its ID
    // 40 covers the IDs 320 to 327.
    const unsigned shift = 3 * (Key::maxLevel - Key::level(key));
    const unsigned long long first = key.id() << shift;
    const unsigned long long last = first | ((1ull << shift) - 1);
    // Both searches rely on ascending IDs. A cell without points gives two equal positions, an
    // empty range.
    const auto lo = std::partition_point(ids.begin(), ids.end(), [&](Key k) { return k.id() < first; });
    const auto hi = std::partition_point(lo, ids.end(), [&](Key k) { return k.id() <= last; });
    return {static_cast<std::size_t>(lo - ids.begin()), static_cast<std::size_t>(hi - ids.begin())};
}

double distance(const std::array<double, 3>& a, const double* b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The largest distance from the centre of what lies in [first, last), each
// point widened by its reach (none: points).
double radiusAbout(const std::array<double, 3>& centre, std::pair<std::size_t, std::size_t> range,
                   std::span<const double> points, std::span<const double> reach) {
    // An empty range gives 0 and not none, so the caller has to decide from the flags whether a
    // box holds anything.
    double r = 0.0;
    for (std::size_t i = range.first; i < range.second; ++i)
        r = std::max(r, distance(centre, &points[3 * i]) + (reach.empty() ? 0.0 : reach[i]));
    return r;
}

// Working state of one acceptFarField call. The lists are indexed by target box, and a pair that
// starts at one target may end in the lists of its descendants.
struct Refinement {
    Tree& tree;
    const ContentRadii& radii;
    const geom::BoundingBox<3>& box;
    double ratio;
    // New lists by box index.
    std::vector<kalvo::fmm::KeyList> u, v, w, x;

    double ratioOf(FarFieldPath path, std::size_t t, std::size_t s) const {
        return separationRatio(path, tree, radii, box, t, s);
    }

    bool holds(std::size_t i, std::uint8_t flag) const { return tree.boxes[i].flags & flag; }

    // Children without the flag are skipped because they add no interaction, and separationRatio
    // throws for a box whose radius is none.
    template <class F>
    void forChildren(std::size_t i, std::uint8_t flag, const F& f) const {
        const auto& b = tree.boxes[i];
        for (unsigned c = 0; c < 8; ++c) {
            if (!b.hasChild(c)) continue;
            const std::size_t child = tree.index(Key::child(b.key, c));
            if (holds(child, flag)) f(child);
        }
    }

    // Takes the pair by the cheapest path that meets the ratio, or splits it.
    // A multipole-to-local translation costs least; a multipole evaluated at a
    // leaf's points costs a few harmonics per point; a leaf's sources
    // expanded about a box centre cost harmonics at every quadrature point of
    // its elements, so a target box is split first wherever its children can
    // still be reached by translations. Between two leaves what is left is
    // integrated directly.
    void take(std::size_t t, std::size_t s) {
        // Each recursive call moves one of the two boxes down a level, so the splitting ends at
        // two leaves at the latest.
        const auto& target = tree.boxes[t];
        const auto& source = tree.boxes[s];
        const std::uint64_t sourceKey = source.key.id();
        // With ratio 0.4, radii 1 and 1 at distance 5 give exactly 0.4 and are accepted; at
        // distance 4 they give 0.5 and go on.
        if (ratioOf(FarFieldPath::m2l, t, s) <= ratio) {
            v[t].push_back(sourceKey);
            return;
        }
        const bool sourceLeaf = source.isLeaf();
        // Only the source can still be split here. For two leaves with a = 2, b = 0.5, d = 5 and
        // ratio 0.4, m2p gives 0.44 and fails, while p2l gives 0.17 and puts the source into x.
        if (target.isLeaf()) {
            if (ratioOf(FarFieldPath::m2p, t, s) <= ratio)
                w[t].push_back(sourceKey);
            else if (!sourceLeaf)
                forChildren(s, Tree::sourcesFlag, [&](std::size_t c) { take(t, c); });
            else if (ratioOf(FarFieldPath::p2l, t, s) <= ratio)
                x[t].push_back(sourceKey);
            else
                u[t].push_back(sourceKey);
            return;
        }
        if (sourceLeaf) {
            // No child of the target box comes closer to the sources than d - b,
            // so none is reached by a translation while a > ratio (d + b).
            const double d = centreDistance(t, s);
            // Example with b = 1, d = 6 and ratio 0.4, where the bound is 2.8: a = 3 rules
            // translations out, and p2l gives 1/3, so the source goes into x here; a = 2 stays
            // below the bound and the target is split.
            const bool noTranslation = radii.sources[s] > ratio * (d + radii.targets[t]);
            if (noTranslation && ratioOf(FarFieldPath::p2l, t, s) <= ratio)
                x[t].push_back(sourceKey);
            else
                forChildren(t, Tree::targetsFlag, [&](std::size_t c) { take(c, s); });
            return;
        }
        // Split the side that holds its content wider.
        if (radii.sources[s] >= radii.targets[t])
            forChildren(s, Tree::sourcesFlag, [&](std::size_t c) { take(t, c); });
        else
            forChildren(t, Tree::targetsFlag, [&](std::size_t c) { take(c, s); });
    }

    double centreDistance(std::size_t t, std::size_t s) const {
        return distance(boxCentre(tree.boxes[t].key, box), boxCentre(tree.boxes[s].key, box).data());
    }
};

} // namespace

// Each box is measured from its own points, not from its children's radii, which refer to other
// centres and would give only a looser bound.
ContentRadii contentRadii(const SrcTrgBoxTree& tree, const geom::BoundingBox<3>& box, std::span<const Key> sourceIds,
                          std::span<const double> sourceCentres, std::span<const double> sourceReach,
                          std::span<const Key> targetIds, std::span<const double> targetCentres) {
    // radiusAbout indexes the arrays without checks, so a short one would be read past its end.
    if (sourceCentres.size() != 3 * sourceIds.size() || sourceReach.size() != sourceIds.size() ||
        targetCentres.size() != 3 * targetIds.size())
        throw std::invalid_argument("contentRadii: the centres do not match the ID lists");
    ContentRadii radii{std::vector<double>(tree.boxes.size(), none), std::vector<double>(tree.boxes.size(), none)};
    for (std::size_t i = 0; i < tree.boxes.size(); ++i) {
        const auto& b = tree.boxes[i];
        // Halo boxes keep none in both lists, even if their flags announce content.
        if (b.flags & kalvo::tree::haloFlag) continue;
        const std::array<double, 3> c = boxCentre(b.key, box);
        if (b.flags & Tree::sourcesFlag)
            radii.sources[i] = radiusAbout(c, idsInside(sourceIds, b.key), sourceCentres, sourceReach);
        if (b.flags & Tree::targetsFlag)
            radii.targets[i] = radiusAbout(c, idsInside(targetIds, b.key), targetCentres, {});
    }
    return radii;
}

double separationRatio(FarFieldPath path, const SrcTrgBoxTree& tree, const ContentRadii& radii,
                       const geom::BoundingBox<3>& box, std::size_t target, std::size_t source) {
    const double a = radii.sources.at(source);
    const double b = radii.targets.at(target);
    if (a < 0.0 || b < 0.0) throw std::invalid_argument("separationRatio: a box of the pair holds nothing");
    const std::array<double, 3> ct = boxCentre(tree.boxes[target].key, box);
    const std::array<double, 3> cs = boxCentre(tree.boxes[source].key, box);
    const double d = distance(ct, cs.data());
    // A divisor of zero or less means that one content reaches the other's centre. With d = 3 and
    // b = 4 the plain quotient would be negative and pass as a very good ratio.
    const auto over = [](double r, double q) { return q > 0.0 ? r / q : infinity; };
    switch (path) {
    case FarFieldPath::m2l:
        return over(a + b, d);
    case FarFieldPath::m2p:
        // d - b is the least distance a target can have from the source centre: a = 1, b = 2, d =
        // 5 gives 1/3.
        return over(a, d - b);
    case FarFieldPath::p2l:
        return over(b, d - a);
    case FarFieldPath::direct:
        return 0.0;
    }
    return infinity;
}

void acceptFarField(SrcTrgBoxTree& tree, const ContentRadii& radii, const geom::BoundingBox<3>& box, double ratio) {
    const std::size_t n = tree.boxes.size();
    if (radii.sources.size() != n || radii.targets.size() != n)
        throw std::invalid_argument("acceptFarField: the radii do not match the tree");
    Refinement r{tree, radii, box, ratio, std::vector<kalvo::fmm::KeyList>(n), std::vector<kalvo::fmm::KeyList>(n),
                 std::vector<kalvo::fmm::KeyList>(n), std::vector<kalvo::fmm::KeyList>(n)};
    const auto owns = [&](const auto& b) {
        return !(b.flags & kalvo::tree::haloFlag) && (b.flags & Tree::targetsFlag);
    };
    // No list is replaced in this loop: a split pair can add to a descendant's new lists while
    // that box's old lists are still to be read.
    for (std::size_t t = 0; t < n; ++t) {
        const auto& b = tree.boxes[t];
        if (!owns(b)) continue;
        // The three lists are treated alike, so a pair from W or X is first tried as a translation
        // and may change lists.
        for (const kalvo::fmm::KeyList* list : {&b.getV(), &b.getW(), &b.getX()})
            for (const std::uint64_t s : *list) r.take(t, tree.index(Key(s)));
    }
    // Pairs arrive in traversal order; sorting leaves each list with ascending keys.
    const auto replace = [](std::unique_ptr<kalvo::fmm::KeyList>& list, kalvo::fmm::KeyList& keys) {
        std::sort(keys.begin(), keys.end());
        list = std::make_unique<kalvo::fmm::KeyList>(std::move(keys));
    };
    for (std::size_t t = 0; t < n; ++t) {
        auto& b = tree.boxes[t];
        if (!owns(b)) continue;
        replace(b.V, r.v[t]);
        replace(b.W, r.w[t]);
        replace(b.X, r.x[t]);
        // Old U entries are kept untested beside the pairs that ended in direct integration. They
        // are copied before b.U gets its new list.
        kalvo::fmm::KeyList& near = r.u[t];
        const kalvo::fmm::KeyList& old = b.getU();
        near.insert(near.end(), old.begin(), old.end());
        replace(b.U, near);
    }
}

} // namespace kalvo::bem::fmm
