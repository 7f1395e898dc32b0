#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fmm/box.hpp"
#include "foundation/morton_id.hpp"
#include "mesh/bounding_box.hpp"
#include "post/src_trg_tree.hpp"

// The far field of a source/target tree is only as good as the separation of
// what its boxes hold. The interaction lists judge separation by the boxes'
// cells alone; but expansions are taken about the cell centres, and when the
// targets stretch the tree's bounding box, the sources sit in corners of large
// cells, far from those centres. A pair the lists call separated can then be
// almost touching in terms of what it holds, and its truncated expansion is
// worse than the degree promises. Whether the error at a point was small then
// depended on which other points shaped the tree.
//
// The acceptance test here measures each far-field pair on its content: the
// radius a of the sources about the source cell's centre (element extents
// included), the radius b of the targets about the target cell's centre, and
// the distance d of the centres. A pair whose ratio exceeds the acceptance
// ratio is split into the pairs of the children of the larger side, down to
// the leaves, where it is taken by a multipole evaluated at the points, a
// local expansion of the sources, or direct integration. Every far-field pair
// that remains meets the ratio, so the truncation error at a point is bounded
// by the degree and the ratio alone, whatever the other points are.
namespace kalvo::bem::fmm {

using SrcTrgBoxTree = kalvo::tree::SrcTrgTree<kalvo::fmm::Box<3>>;

// Largest ratio accepted for a far-field pair: (a + b) / d for a
// multipole-to-local pair, a / (d - b) for a multipole evaluated at the
// targets, b / (d - a) for sources expanded into a local expansion. The
// truncation error of degree p goes as ratio^(p+1).
inline constexpr double acceptanceRatio = 0.4;

// The radii of what every box holds about its cell centre, by box index: -1
// where the box holds no sources (targets).
struct ContentRadii {
    std::vector<double> sources;
    std::vector<double> targets;
};

// sourceCentres and sourceReach: element centres (3 each) and the largest
// distance of an element's nodes from its centre, in source-ID order;
// targetCentres: the points, in target-ID order. The ID lists are ascending.
ContentRadii contentRadii(const SrcTrgBoxTree& tree, const geom::BoundingBox<3>& box,
                          std::span<const bits::MortonID<unsigned long long>> sourceIds,
                          std::span<const double> sourceCentres, std::span<const double> sourceReach,
                          std::span<const bits::MortonID<unsigned long long>> targetIds,
                          std::span<const double> targetCentres);

// How a pair of a target box and a source box is taken.
enum class FarFieldPath { m2l, m2p, p2l, direct };

// The separation ratio of a pair for a path (see acceptanceRatio); infinity
// where the boxes' contents overlap.
double separationRatio(FarFieldPath path, const SrcTrgBoxTree& tree, const ContentRadii& radii,
                       const geom::BoundingBox<3>& box, std::size_t target, std::size_t source);

// Rewrites the V, W and X lists of every non-halo target box so that each of
// their pairs meets the ratio (see above); the pairs that fail are split, and
// what reaches the leaves unaccepted moves to the U lists. The lists keep
// covering every source exactly once for every target. Lists of other boxes
// are left alone.
void acceptFarField(SrcTrgBoxTree& tree, const ContentRadii& radii, const geom::BoundingBox<3>& box, double ratio);

} // namespace kalvo::bem::fmm
