/*
 * Distributes target points and source elements together, builds one octree over both and derives
 * the tables that turn a leaf key into a run of consecutive targets or sources. Leaves are first
 * flagged with what they hold, the interaction lists are created on the flagged tree, halo leaves
 * without sources are dropped from them, and only then are the lists read to fill the range
 * tables. A leaf's contents are first kept as a starting ID and a count, and the later mapping
 * steps turn that ID into a position. Lookups in the ID lists are binary searches, so those lists
 * must be ascending.
 */
#include "post/point_evaluation_context.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "fmm/interaction_lists.hpp"
#include "fmm/orthant.hpp"
#include "fmm/point_set.hpp"
#include "fmm/tree_context.hpp"
#include "linear_algebra/partition.hpp"
#include "post/far_field_acceptance.hpp"

namespace kalvo::bem::fmm {

namespace {

using kalvo::tree::haloFlag;
using Tree = PointEvaluationContext::TreeType;

constexpr std::uint8_t sourcesFlag = Tree::sourcesFlag;
constexpr std::uint8_t targetsFlag = Tree::targetsFlag;

// Position of an ID in an ascending list, or the list size when absent.
std::size_t positionOf(std::span<const PointEvaluationContext::Key> ids, std::uint64_t id) {
    // The search lands on the first of several equal IDs, so coinciding centres still give the
    // start of their run. With IDs 3, 7, 7, 9 a search for 7 gives 1, while a search for 8 stops
    // at 9 and reports the size, 4.
    const auto it = std::lower_bound(ids.begin(), ids.end(), id,
                                     [](PointEvaluationContext::Key k, std::uint64_t v) { return k.id() < v; });
    if (it == ids.end() || it->id() != id) return ids.size();
    return static_cast<std::size_t>(it - ids.begin());
}

// A point element has a single node, which is its own centre, so the same call serves for the
// target points and for the centres of the surface elements.
std::vector<double> centresOf(const kalvo::grid::GridData& record) {
    std::vector<double> centres(3 * static_cast<std::size_t>(record.numElements));
    kalvo::grid::PointSet::fromElementCentres(record, centres);
    return centres;
}

// The largest distance of each element's nodes from its centre.
std::vector<double> elementReach(const kalvo::grid::GridData& record, std::span<const double> centres) {
    // An element without nodes keeps a reach of 0. With the centre at the origin and nodes (1, 0,
    // 0) and (3, 4, 0) the distances are 1 and 5, so the reach is 5.
    std::vector<double> reach(static_cast<std::size_t>(record.numElements), 0.0);
    const std::size_t dim = static_cast<std::size_t>(record.dim);
    for (std::size_t e = 0; e < reach.size(); ++e) {
        const std::vector<double> nodes = kalvo::grid::ElementsToPoints(record, e);
        // Nodes are packed with dim coordinates each, while centres take three per element
        // whatever dim is, hence the two strides.
        for (std::size_t k = 0; k + dim <= nodes.size(); k += dim) {
            double s = 0.0;
            for (std::size_t a = 0; a < 3 && a < dim; ++a) s += (nodes[k + a] - centres[3 * e + a]) * (nodes[k + a] - centres[3 * e + a]);
            reach[e] = std::max(reach[e], std::sqrt(s));
        }
    }
    return reach;
}

} // namespace

// Relies on Morton order: IDs below one ancestor are neighbours in an ascending list. The run
// starts at the first ID not below firstObject and ends at the first one with another ancestor at
// the leaf's level. If positions 4, 5 and 6 lie in the leaf, the result is {4, 3}.
ListBoxRange PointEvaluationContext::leafObjects(Key key, std::uint64_t firstObject, std::uint64_t numObjects,
                                                 std::span<const Key> ids) {
    const auto from = std::lower_bound(ids.begin(), ids.end(), firstObject,
                                       [](Key k, std::uint64_t v) { return k.id() < v; });
    const unsigned level = Key::level(key);
    const auto inside = [&](Key id) { return Key::ancestorAtLevel(id, level) == key.id(); };
    // When the leaf holds none of these IDs, the search lands on an ID of a later box or on the
    // end of the list; both count as empty.
    if (from == ids.end() || !inside(*from)) return {ids.size(), 0};
    const auto to = std::find_if_not(from, ids.end(), inside);
    const auto count = static_cast<std::uint64_t>(to - from);
    // Targets and sources share the tree, so one kind can at most fill the leaf's object count. A
    // longer run means that the list and the tree disagree.
    if (count > numObjects) throw std::runtime_error("Found more targets than objects in leaf");
    return {static_cast<std::uint64_t>(from - ids.begin()), count};
}

// The grids and the tree are built from the distribution, so it has to be initialised before them.
// In the body, centres precede IDs, IDs precede flags, and flags precede lists. Pruning precedes
// the source ranges, which are looked up for whatever keys the lists still name.
PointEvaluationContext::PointEvaluationContext(const kalvo::grid::GridData& targets,
                                               const kalvo::grid::GridData& sources,
                                               const kalvo::tree::Options& options, const int& listAlgorithm,
                                               Communicator communicator)
    : comm(communicator), distribution(targets, sources, comm), targetGrid(distribution.localGrids.at(0), comm),
      sourceGrid(distribution.localGrids.at(1), comm), tree(distribution.domains, distribution.keys, separatingOptions(options, sources, distribution.box)),
      sourceRanges(8), targetRanges(8), sourcePositions(8), targetPositions(8) {
    sourceRanges.max_load_factor(1.0f);
    targetRanges.max_load_factor(1.0f);
    sourcePositions.max_load_factor(1.0f);
    targetPositions.max_load_factor(1.0f);
    const int algorithm = listAlgorithm;

    targetCentres = centresOf(distribution.localGrids[0]);
    sourceCentres = centresOf(distribution.localGrids[1]);
    targetIds = kalvo::tree::mortonIDsOfPoints(targetCentres, distribution.box);
    sourceIds = kalvo::tree::mortonIDsOfPoints(sourceCentres, distribution.box);

    markLeaves_();
    buildLists_(algorithm);
    // Only source elements get a reach, because a target is a single point and does not extend
    // beyond its centre.
    const std::vector<double> reach = elementReach(distribution.localGrids[1], sourceCentres);
    acceptFarField(tree,
                   contentRadii(tree, distribution.box, sourceIds, sourceCentres, reach, targetIds, targetCentres),
                   distribution.box, acceptanceRatio);
    pruneEmptyHalos_();
    mapSourceRanges_();
    mapTargetRanges_();
    mapPositions_();
}

// Halo leaves are flagged as source leaves without a look at their contents; buildLists_ and
// pruneEmptyHalos_ settle that later. A non-halo leaf holding both kinds gets both flags. The
// flags are propagated last, once those of the leaves are complete.
void PointEvaluationContext::markLeaves_() {
    // Flags every non-halo leaf holding some of the ids and records its range.
    const auto mark = [this](const auto& ids, std::uint8_t flag, auto& data) {
        for (const std::size_t i : tree.nonHaloLeafList()) {
            auto& leaf = tree.boxes[i];
            const ListBoxRange r = leafObjects(leaf.key, leaf.firstObject, leaf.numObjects, ids);
            if (r.count == 0) continue;
            leaf.flags |= flag;
            // Keeps the ID of the first item, not its position. The mapping steps recover the
            // position with positionOf, which finds the same entry even among equal IDs.
            data[leaf.key.id()] = {ids[r.first].id(), r.count};
        }
    };
    mark(targetIds, targetsFlag, tree.targetData);
    for (const std::size_t i : tree.leafList())
        if (tree.boxes[i].flags & haloFlag) tree.boxes[i].flags |= sourcesFlag;
    mark(sourceIds, sourcesFlag, tree.sourceData);
    tree.propagateFlags();
}

void PointEvaluationContext::buildLists_(int listAlgorithm) {
    tree.createLists(listAlgorithm);
    // Halo leaves take their sources from the halo ID list (empty with one process).
    for (const std::size_t i : tree.leafList()) {
        auto& leaf = tree.boxes[i];
        if (!(leaf.flags & haloFlag)) continue;
        const ListBoxRange r = leafObjects(leaf.key, leaf.firstObject, leaf.numObjects, haloSourceIds);
        // Such a leaf gets no datum, so pruneEmptyHalos_ must take its key out of the lists before
        // mapSourceRanges_ looks for one.
        if (r.count == 0) continue;
        if (!(leaf.flags & sourcesFlag)) throw std::runtime_error("All halos have sources!");
        tree.sourceData[leaf.key.id()] = {haloSourceIds[r.first].id(), r.count};
    }
}

// Collects the halo leaves named in U and X lists of non-halo boxes, then removes those for which
// haloSourceIds holds nothing. If that list is empty, every halo named there goes.
void PointEvaluationContext::pruneEmptyHalos_() {
    kalvo::fmm::KeyList halos;
    for (const auto& box : tree.boxes) {
        if (box.flags & haloFlag) continue;
        for (const kalvo::fmm::KeyList* list : {&box.getU(), &box.getX()})
            for (const std::uint64_t k : *list)
                if (tree.at(Key(k)).flags & haloFlag) halos.push_back(k);
    }
    std::sort(halos.begin(), halos.end());
    halos.erase(std::unique(halos.begin(), halos.end()), halos.end());
    // Filled in the order of the sorted halos, so it is ascending too, as the binary search below
    // requires.
    kalvo::fmm::KeyList empty;
    for (const std::uint64_t k : halos) {
        const auto& h = tree.at(Key(k));
        if (leafObjects(h.key, h.firstObject, h.numObjects, haloSourceIds).count == 0) empty.push_back(k);
    }
    if (empty.empty()) return;
    const auto prune = [&](std::unique_ptr<kalvo::fmm::KeyList>& list) {
        if (!list) return;
        const auto end = std::remove_if(list->begin(), list->end(), [&](std::uint64_t k) {
            return std::binary_search(empty.begin(), empty.end(), k);
        });
        if (end != list->end()) list->erase(end, list->end());
    };
    for (auto& box : tree.boxes) {
        if (box.flags & haloFlag) continue;
        prune(box.U);
        prune(box.X);
    }
}

// Local and halo sources share one index space, local ones first. With 100 local sources, position
// 5 in the halo list becomes index 105.
void PointEvaluationContext::mapSourceRanges_() {
    for (const auto& box : tree.boxes) {
        if (box.flags & haloFlag) continue;
        kalvo::fmm::KeyList named = box.getU();
        const kalvo::fmm::KeyList& x = box.getX();
        named.insert(named.end(), x.begin(), x.end());
        // The leaf's own key is added so that its sources get a range even when no U or X list
        // names it.
        if (box.isLeaf() && (box.flags & sourcesFlag)) named.push_back(box.key.id());
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const std::uint64_t key : named) {
            // Several boxes can name the same leaf; the first one to do so settles its range.
            if (sourceRanges.contains(key)) continue;
            const kalvo::tree::LeafDatum& datum = tree.findSourceDatum(Key(key));
            std::size_t index = 0;
            if (tree.at(Key(key)).flags & haloFlag) {
                const std::size_t p = positionOf(haloSourceIds, datum.first);
                if (p == haloSourceIds.size())
                    throw std::runtime_error("Failed to find halo " + std::to_string(datum.first));
                index = sourceIds.size() + p;
            } else {
                index = positionOf(sourceIds, datum.first);
                if (index == sourceIds.size()) throw std::runtime_error("Failed to find " + std::to_string(datum.first));
            }
            sourceRanges.emplace(key, ListBoxRange{index, datum.count});
        }
    }
}

// Leaves without targets get no entry, so users of targetRanges have to test targetsFlag before a
// lookup.
void PointEvaluationContext::mapTargetRanges_() {
    for (const std::size_t i : tree.nonHaloLeafList()) {
        const auto& leaf = tree.boxes[i];
        if (!(leaf.flags & targetsFlag)) continue;
        const kalvo::tree::LeafDatum& datum = tree.findTargetDatum(leaf.key);
        const std::size_t p = positionOf(targetIds, datum.first);
        if (p == targetIds.size()) throw std::runtime_error("Failed to find " + std::to_string(datum.first));
        targetRanges.emplace(leaf.key.id(), ListBoxRange{p, datum.count});
    }
}

// Sends each item's original global index through the same redistribution as the items and reads
// off where it ended up. Targets and sources are numbered separately and may share a number, so a
// mark travels along. If indices 7, 2, 3, 4 arrive with marks 0, 1, 1, 0, targets 7 and 4 get
// positions 0 and 1, and sources 2 and 3 also get 0 and 1.
void PointEvaluationContext::mapPositions_() {
    const std::size_t n = distribution.numPoints;
    const std::size_t e = distribution.numSurfaceElements;
    const sparse::Partition targetPartition(comm, n);
    const sparse::Partition sourcePartition(comm, e);
    const std::uint64_t targetBase = targetPartition.localBegin();
    const std::uint64_t sourceBase = sourcePartition.localBegin();
    // Targets take the first n slots and sources the next e, the order in which the distribution
    // received them.
    std::vector<std::uint64_t> indices(n + e), marks(n + e);
    for (std::size_t i = 0; i < n; ++i) {
        indices[i] = targetBase + i;
        marks[i] = 0;
    }
    for (std::size_t i = 0; i < e; ++i) {
        indices[n + i] = sourceBase + i;
        marks[n + i] = 1;
    }
    std::vector<std::uint64_t> localIndices(distribution.keys.size()), localMarks(distribution.keys.size());
    distribution.distribute<std::uint64_t>(indices, localIndices);
    distribution.distribute<std::uint64_t>(marks, localMarks);
    std::vector<std::uint64_t> targetList, sourceList;
    for (std::size_t k = 0; k < localMarks.size(); ++k) {
        if (localMarks[k] == 0)
            targetList.push_back(localIndices[k]);
        else if (localMarks[k] == 1)
            sourceList.push_back(localIndices[k]);
        else
            throw std::runtime_error("Does not make sense");
    }
    for (std::size_t i = 0; i < targetList.size(); ++i) targetPositions[targetList[i]] = i;
    for (std::size_t i = 0; i < sourceList.size(); ++i) sourcePositions[sourceList[i]] = i;
}

} // namespace kalvo::bem::fmm
