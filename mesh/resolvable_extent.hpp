#pragma once
#include "mesh/bounding_box.hpp"

#include <string>

namespace kalvo::geom {

// The extents (largest side of the bounding box, in the mesh's units) on which
// a solve or an evaluation gives results that scale exactly with the units,
// for every expansion degree the settings allow. The expansions are formed in
// the mesh's units, so their terms grow as the extent to the power of the
// degree: at degree 40 the sphere of the examples gives non-finite expansions
// at an extent of 2e9 and exact results at 2e8. Below an extent of about 3e-16
// its charge is no longer exact; the lower bound keeps four decades of margin
// for meshes whose elements are far smaller than their extent.
inline constexpr double minResolvableExtent = 1e-12;
inline constexpr double maxResolvableExtent = 1e8;
// Coordinates farther from the origin than this many extents are spaced more
// coarsely than half the finest cell of the tree (2^-21 of the extent): the
// points can no longer be told apart as the tree's keys tell them apart.
inline constexpr double maxOffsetInExtents = 2147483648.0; // 2^31

// Empty when the box of the points lies within these bounds; otherwise what
// is wrong, as a sentence part: "spans 2e+150, ...", for a message that starts
// with what the points are.
std::string extentProblem(const BoundingBox<3>& box);

} // namespace kalvo::geom
