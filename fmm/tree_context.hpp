#pragma once
#include <span>
#include <vector>

#include "bem/list_box_map.hpp"
#include "finite_elements/surface_grid.hpp"
#include "fmm/box.hpp"
#include "fmm/octree.hpp"
#include "fmm/point_set.hpp"
#include "foundation/communicator.hpp"
#include "foundation/morton_id.hpp"
#include "mesh/grid_data.hpp"
#include "settings/tree_options.hpp"

namespace kalvo::bem::fmm {

// The tree options to build with: adaptive options as given; a uniform depth
// limited to the deepest level whose boxes (the box's largest side halved per
// level) are no smaller than the largest distance from an element's centre to
// its nodes, with a "(WW)" line on standard error when it is limited. Both
// programs build their trees through it.
kalvo::tree::Options separatingOptions(const kalvo::tree::Options& options, const kalvo::grid::GridData& elements,
                                       const kalvo::geom::BoundingBox<3>& box);

// The set-up that the FMM operators of one solver share: the element centres
// as a point set, a surface grid numbered in the Morton order of those
// centres, the octree with its interaction lists, and the element range of
// every box that a U or X list names.
//
// Built completely by the constructor and only read afterwards: each operator
// keeps its expansion coefficients by box index (Expansions).
class TreeContext {
public:
    using Key = bits::MortonID<unsigned long long>;
    using TreeType = kalvo::tree::Tree<kalvo::fmm::Box<3>>;

    // listAlgorithm is read once: 0 the interaction lists (both programs), 1 to
    // 5 the variants of the tree's createLists.
    TreeContext(const kalvo::grid::GridData& data, const kalvo::tree::Options& options, const int& listAlgorithm,
                Communicator comm);

    TreeContext(const TreeContext&) = delete;
    TreeContext& operator=(const TreeContext&) = delete;
    TreeContext(TreeContext&&) = default;
    TreeContext& operator=(TreeContext&&) = default;

    // Enters every box named in the U or X list of a non-halo box, with the
    // position of its first object among the object keys (halo boxes: after
    // the local ones, among the halo keys) and its object count.
    static void mapListBoxes(ListBoxMap& map, const TreeType& tree, std::span<const Key> objectKeys,
                             std::span<const Key> haloKeys);

    // Members in construction order; released in reverse.
    kalvo::grid::PointSet points;
    kalvo::grid::SurfaceGrid grid;
    TreeType tree;
    std::vector<Key> haloKeys;
    ListBoxMap listBoxes;
};

} // namespace kalvo::bem::fmm
