#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "fmm/octree.hpp"
#include "fmm/orthant.hpp"
#include "foundation/morton_id.hpp"
#include "settings/tree_options.hpp"

namespace kalvo::tree {

// The sources (bit 2) or targets (bit 3) of one leaf: the level-21 Morton ID
// of its first one and how many there are.
struct LeafDatum {
    std::uint64_t first = 0;
    std::uint64_t count = 0;

    friend bool operator==(const LeafDatum&, const LeafDatum&) = default;
};

using LeafDataMap = std::unordered_map<std::uint64_t, LeafDatum>;

// One octree over two point sets, the sources (element centres) and the
// targets (evaluation points). The objects of the tree's boxes count both
// together; the flags say which kind a box holds: bit 2 sources, bit 3
// targets. Both bits are cleared once the tree is built, so the owner sets
// them leaf by leaf and then propagates them (propagateFlags); the list
// builders then give target boxes lists of source boxes.
template <class BoxT>
class SrcTrgTree : public Tree<BoxT> {
public:
    static constexpr std::uint8_t sourcesFlag = objectsFlag;
    static constexpr std::uint8_t targetsFlag = activeFlag;

    SrcTrgTree() = default;

    // From sorted block keys (Morton order) and the sorted level-21 IDs of
    // all sources and targets together.
    SrcTrgTree(std::span<const Key> blockKeys, std::span<const Key> objectKeys, const Options& options)
        : Tree<BoxT>(blockKeys, objectKeys, options), targetData(8), sourceData(8) {
        targetData.max_load_factor(1.0f);
        sourceData.max_load_factor(1.0f);
        for (BoxT& b : this->boxes) b.flags &= static_cast<std::uint8_t>(0xF3u);
    }

    // The box with the key: "Lookup tables has not been created" while the
    // lookup is incomplete, the map's out_of_range for an absent key.
    BoxT& box(Key key) { return this->at(key); }
    const BoxT& box(Key key) const { return this->at(key); }

    const LeafDatum& findTargetDatum(Key key) const {
        const auto it = targetData.find(key.id());
        if (it == targetData.end())
            throw std::runtime_error("Failed to find target datum for ID " + std::to_string(key.id()));
        return it->second;
    }
    const LeafDatum& findSourceDatum(Key key) const {
        const auto it = sourceData.find(key.id());
        if (it == sourceData.end())
            throw std::runtime_error("Failed to find source datum for ID " + std::to_string(key.id()));
        return it->second;
    }

    LeafDataMap targetData;
    LeafDataMap sourceData;
};

} // namespace kalvo::tree
