#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "bem/list_box_map.hpp"
#include "finite_elements/surface_grid.hpp"
#include "fmm/box.hpp"
#include "foundation/communicator.hpp"
#include "foundation/morton_id.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/grid_data.hpp"
#include "post/point_cloud_grid.hpp"
#include "post/point_distribution.hpp"
#include "post/src_trg_tree.hpp"
#include "settings/tree_options.hpp"

namespace kalvo::bem::fmm {

// Everything spatial that the evaluation of a surface density at points
// needs: the targets (points) and sources (surface elements) distributed
// together, the point grid and the surface grid in that order, one octree
// over both in which target boxes list source boxes, and the tables that
// turn a box key into its contiguous range of sources or targets.
//
// Built completely by the constructor and only read afterwards (the
// operator keeps its expansion coefficients itself).
class PointEvaluationContext {
public:
    using Key = bits::MortonID<unsigned long long>;
    using TreeType = kalvo::tree::SrcTrgTree<kalvo::fmm::Box<3>>;
    using PositionMap = std::unordered_map<std::uint64_t, std::uint64_t>;

    // targets: a point cloud (point elements of one node each); sources: the
    // surface elements. listAlgorithm as for the solver's tree context.
    PointEvaluationContext(const kalvo::grid::GridData& targets, const kalvo::grid::GridData& sources,
                           const kalvo::tree::Options& options, const int& listAlgorithm, Communicator comm);

    PointEvaluationContext(const PointEvaluationContext&) = delete;
    PointEvaluationContext& operator=(const PointEvaluationContext&) = delete;

    const geom::BoundingBox<3>& boundingBox() const { return distribution.box; }
    std::size_t numTargets() const { return targetIds.size(); }
    std::size_t numSources() const { return sourceIds.size(); }

    // The leaf's items in an ascending level-21 ID list: {first position,
    // count}; {list size, 0} when it holds none. More than the box's object
    // count throws "Found more targets than objects in leaf".
    static ListBoxRange leafObjects(Key key, std::uint64_t firstObject, std::uint64_t numObjects,
                                    std::span<const Key> ids);

    // Members in construction order; released in reverse.
    Communicator comm;
    kalvo::grid::PointDistribution distribution;
    kalvo::grid::PointCloudGrid targetGrid;
    kalvo::grid::SurfaceGrid sourceGrid;
    TreeType tree;
    ListBoxMap sourceRanges;
    ListBoxMap targetRanges;
    std::vector<Key> sourceIds;
    std::vector<Key> targetIds;
    std::vector<Key> haloSourceIds;
    PositionMap sourcePositions;
    PositionMap targetPositions;
    // Target points and source element centres, three doubles each, in grid order.
    std::vector<double> targetCentres;
    std::vector<double> sourceCentres;

private:
    void markLeaves_();
    void buildLists_(int listAlgorithm);
    void pruneEmptyHalos_();
    void mapSourceRanges_();
    void mapTargetRanges_();
    void mapPositions_();
};

} // namespace kalvo::bem::fmm
