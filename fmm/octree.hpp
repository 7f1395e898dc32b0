#pragma once
#include <algorithm>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "fmm/box.hpp"
#include "foundation/morton_id.hpp"
#include "fmm/orthant.hpp"
#include "fmm/tree_partition.hpp"
#include "settings/tree_options.hpp"

namespace kalvo::tree {

// One cell per block key that holds objects, in block order, with its first
// object key and object count.
std::vector<Orthant<3>> makeBlocks(std::span<const Key> blockKeys, std::span<const Key> objectKeys);

// The cell with the given key in a key-sorted range.
template <class It>
It LookUp(It first, It last, Key key) {
    const It it = std::lower_bound(first, last, key, [](const auto& o, Key k) { return o.key < k; });
    if (it == last || it->key != key)
        throw std::runtime_error("LookUp: Failed to find object with id " + std::to_string(key.id()));
    return it;
}

// Merges a key-sorted list of cells into a key-sorted tree: a key already
// present adds its object count and keeps the smaller first object; new keys
// are inserted at their sorted position.
void insertChildren(std::vector<Orthant<3>>& tree, const std::vector<Orthant<3>>& cells);

template <unsigned Dim>
struct CreateFromBlocks;

// Refines coarse blocks into subtrees and completes the tree above them.
template <>
struct CreateFromBlocks<3> {
    using Forest = std::forward_list<Orthant<3>>;

    // The complete octree of non-empty cells, sorted by key, each key once.
    static std::vector<Orthant<3>> apply(std::span<const Orthant<3>> blocks, std::span<const Key> objectKeys,
                                         const Options& options);

    // Refines the cell at the head of the forest by the options; objects are
    // the object keys inside the cell.
    static void createSubtree(Orthant<3>& node, std::span<const Key> objects, Forest& forest, const Options& options);

private:
    static void completeTree_(Orthant<3>& node, std::span<Orthant<3>* const> blocks, std::span<const Key> objects,
                              Forest& forest);
    static void completeTreeFrom_(Orthant<3>& node, std::span<Orthant<3>* const> blocks,
                                  std::span<const Key> objects, Forest& forest);
};

} // namespace kalvo::tree

namespace kalvo::fmm {

template <unsigned Dim>
struct LET;

// The locally essential tree: the local tree plus the cells other processes
// send. In one process nothing is received.
template <>
struct LET<3> {
    static std::vector<tree::Orthant<3>> create(std::span<const tree::Orthant<3>> blocks,
                                                std::span<const tree::Key> objectKeys, const tree::Options& options,
                                                const tree::Partition& partition, Communicator comm);

    // Cells whose neighbourhood a process would send for a key: its parent and
    // the parent's in-domain neighbours; nothing for the root.
    static std::vector<tree::Key> neighbourRule(tree::Key key);
};

} // namespace kalvo::fmm

namespace kalvo::tree {

template <class BoxT>
class Tree;

// The interaction lists of one box (definitions in fmm/interaction_lists.hpp).
template <class BoxT>
fmm::KeyList createUList(Key key, const Tree<BoxT>& tree);
template <class BoxT>
fmm::KeyList createVList(Key key, const Tree<BoxT>& tree);
template <class BoxT>
fmm::KeyList createWList(Key key, const Tree<BoxT>& tree);
template <class BoxT>
fmm::KeyList createXList(Key key, const Tree<BoxT>& tree);
template <class BoxT>
fmm::KeyList nonHaloLeavesBelow(const Tree<BoxT>& tree, Key key);

// The octree as one key-sorted array of boxes with level ranges, a key lookup,
// leaf lists and flags. The box type derives from Orthant<3>.
template <class BoxT>
class Tree {
public:
    using box_type = BoxT;
    using RuntimeError = utility::Exception<std::runtime_error>;

    Tree() = default;
    Tree(Tree&&) = default;
    Tree& operator=(Tree&&) = default;
    virtual ~Tree() = default;

    // From sorted block keys (Morton order) and sorted object keys.
    Tree(std::span<const Key> blockKeys, std::span<const Key> objectKeys, const Options& options) {
        const std::vector<Orthant<3>> blocks = makeBlocks(blockKeys, objectKeys);
        const Partition p = blocks.empty() ? Partition::single(Key(0), Key(0))
                                           : Partition::single(blocks.front().key, blocks.back().key);
        build(fmm::LET<3>::create(blocks, objectKeys, options, p, worldCommunicator), p);
    }

    // From a point set's block keys (`domains`) and sorted object keys (`keys`).
    template <class PointSetT>
        requires requires(const PointSetT& ps) {
            ps.domains;
            ps.keys;
        }
    Tree(const PointSetT& points, const Options& options) : Tree(points.domains, points.keys, options) {}

    void build(const std::vector<Orthant<3>>& orthants, const Partition& p) {
        boxes.clear();
        boxes.reserve(orthants.size());
        for (const Orthant<3>& o : orthants) {
            BoxT b;
            b.key = o.key;
            b.firstObject = o.firstObject;
            b.numObjects = o.numObjects;
            b.flags = o.flags;
            b.children = o.children;
            boxes.push_back(std::move(b));
        }
        numLevels = boxes.empty() ? 0 : 1 + Key::level(boxes.back().key);
        levelBegins();
        lookup.clear();
        for (std::size_t i = 0; i < boxes.size(); ++i) lookup.emplace(boxes[i].key.id(), i);
        leafPositions();
        partition = p;
        for (const std::size_t i : leaves) boxes[i].flags |= objectsFlag | activeFlag;
        propagateFlags();
    }

    // Index of the first box of each level, and the box count at the end.
    void levelBegins() {
        levelBegin.assign(numLevels + 1, std::numeric_limits<std::uint64_t>::max());
        auto from = boxes.begin();
        for (std::uint64_t i = 0; i < numLevels; ++i) {
            const unsigned long long first = 1ull << (3 * i);
            from = std::partition_point(from, boxes.end(), [&](const BoxT& b) { return b.key.id() < first; });
            if (from == boxes.end()) throw RuntimeError("Level " + std::to_string(i) + " has no orthant ");
            levelBegin[i] = static_cast<std::uint64_t>(from - boxes.begin());
        }
        levelBegin[numLevels] = boxes.size();
        hasLevelBegins = true;
    }

    void leafPositions() {
        leaves.clear();
        nonHaloLeaves.clear();
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].children == 0) leaves.push_back(i);
        for (const std::size_t i : leaves)
            if (!(boxes[i].flags & haloFlag)) nonHaloLeaves.push_back(i);
        hasLeaves = true;
        hasNonHaloLeaves = true;
    }

    // Parents take over the holds-objects and active bits of their children.
    void propagateFlags() {
        if (!hasLevelBegins) throw RuntimeError("Level begins have not been created");
        const std::uint8_t mask = objectsFlag | activeFlag;
        for (std::uint64_t l = numLevels; l-- > 1;) {
            const std::uint64_t parentLevel = l - 1;
            for (std::uint64_t i = levelBegin[parentLevel]; i < levelBegin[parentLevel + 1]; ++i) {
                BoxT& b = boxes[i];
                for (unsigned c = 0; c < 8; ++c)
                    if (b.hasChild(c)) b.flags |= at(Key::child(b.key, c)).flags & mask;
            }
        }
    }

    BoxT& at(Key key) { return boxes[index(key)]; }
    const BoxT& at(Key key) const { return boxes[index(key)]; }

    BoxT* find(Key key) {
        const auto i = findIndex_(key);
        return i == npos_ ? nullptr : &boxes[i];
    }
    const BoxT* find(Key key) const {
        const auto i = findIndex_(key);
        return i == npos_ ? nullptr : &boxes[i];
    }

    // Position of the box with the key; absent keys fail with the map's out_of_range.
    std::size_t index(Key key) const {
        requireLookup_();
        return lookup.at(key.id());
    }

    // U, V, W and X of every active box that is not halo, each stored as a new
    // list; halo and inactive boxes keep absent lists.
    void createInteractionLists();
    // A leaf's W boxes go to its near field: U takes the non-halo leaves
    // below them and W becomes absent. Boxes with children are left alone.
    void moveWListToNearField(Key key);
    // Direct summation: every active non-halo leaf gets all leaves that hold
    // objects as U; V, W and X are removed from every box.
    void createDirectLists();
    // One level: every active leaf gets U as usual and every other leaf as V.
    // Boxes with children take no part (their lists stay absent), so every
    // far pair is translated once, leaf to leaf.
    void createSingleLevelLists();
    // The lists of a list algorithm: 0 the interaction lists; 1 W moved to the
    // near field; 2 X pushed into the U lists of the leaves below; 3 both;
    // 4 direct summation; 5 one level. Other values give algorithm 0.
    void createLists(int listAlgorithm);

    const std::vector<std::size_t>& leafList() const {
        if (!hasLeaves) throw RuntimeError("Leaf positions have not been created");
        return leaves;
    }
    const std::vector<std::size_t>& nonHaloLeafList() const {
        if (!hasNonHaloLeaves) throw RuntimeError("Non-halo leaf positions have not been created");
        return nonHaloLeaves;
    }

    std::vector<BoxT> boxes;
    std::uint64_t numLevels = 0;
    std::vector<std::uint64_t> levelBegin;
    std::unordered_map<std::uint64_t, std::size_t> lookup;
    std::vector<std::size_t> leaves;
    std::vector<std::size_t> nonHaloLeaves;
    bool hasLeaves = false;
    bool hasNonHaloLeaves = false;
    bool hasLevelBegins = false;
    Partition partition;

private:
    static constexpr std::size_t npos_ = std::numeric_limits<std::size_t>::max();

    void requireLookup_() const {
        if (lookup.size() != boxes.size()) throw RuntimeError("Lookup tables has not been created");
    }
    std::size_t findIndex_(Key key) const {
        requireLookup_();
        const auto it = lookup.find(key.id());
        return it == lookup.end() ? npos_ : it->second;
    }
};

} // namespace kalvo::tree

#include "fmm/interaction_lists.hpp"
