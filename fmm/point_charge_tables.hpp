#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bem/leaf_dofs.hpp"
#include "bem/list_box_map.hpp"
#include "fmm/leaf_operator.hpp"
#include "fmm/solid_harmonics.hpp"
#include "foundation/exception.hpp"
#include "mesh/bounding_box.hpp"

// Point sources as the objects of the tree: item k of the key-sorted point set
// is degree of freedom k, and a leaf operator's column j holds R(y_j - c) or
// S(y_j - c) of the leaf's j-th point. With these tables the passes compute
// sum_j q_j / (4 pi |x - y_j|) over the far pairs, which direct summation
// checks without any boundary element.
namespace kalvo::bem::fmm {

// Leaf-DOF map of point sources: one DOF per item, numbered as the items.
struct PointDofs {};

template <class GridT>
void gatherLeafDofIds(const GridT&, const ListBoxMap& listBoxes, const PointDofs&, std::uint64_t leaf,
                      std::vector<std::size_t>& ids) {
    const ListBoxRange r = LeafElements::find(listBoxes, leaf);
    ids.resize(r.count);
    std::iota(ids.begin(), ids.end(), static_cast<std::size_t>(r.first));
}

// The operator of the points [first, first + count) (three coordinates each)
// about a centre: regular or singular harmonics of degree p.
LeafOperator makePointChargeOperator(std::uint64_t degree, const std::array<double, 3>& centre,
                                     std::span<const double> points, ListBoxRange range, bool singular);

// The table set of point sources over a tree whose objects are the points.
template <class TreeT>
LeafOperatorTables makePointChargeTables(const TreeT& tree, const ListBoxMap& listBoxes,
                                         std::span<const double> points, geom::BoundingBox<3> box,
                                         std::uint64_t degree) {
    LeafOperatorTables tables;
    fillLeafOperatorTables(tables, tree, box,
                           [&](std::uint64_t leaf, const std::array<double, 3>& centre, bool singular) {
                               return makePointChargeOperator(degree, centre, points,
                                                              LeafElements::find(listBoxes, leaf), singular);
                           });
    return tables;
}

} // namespace kalvo::bem::fmm
