#include "fmm/tree_context.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fmm/interaction_lists.hpp"

namespace kalvo::bem::fmm {

namespace {

// The last local grid data record holds the local elements in key order.
const kalvo::grid::GridData& keyOrderedGrid(const kalvo::grid::PointSet& points) {
    if (points.localGrids.empty()) throw std::out_of_range("TreeContext: the point set holds no local grid data");
    return points.localGrids.back();
}

} // namespace

TreeContext::TreeContext(const kalvo::grid::GridData& data, const kalvo::tree::Options& options, const int& listAlgorithm,
                         Communicator comm)
    : points(data, comm), grid(keyOrderedGrid(points), comm), tree(points, options), listBoxes(8) {
    listBoxes.max_load_factor(1.0f);
    const int algorithm = listAlgorithm;
    tree.createLists(algorithm);
    mapListBoxes(listBoxes, tree, points.keys, haloKeys);
}

void TreeContext::mapListBoxes(ListBoxMap& map, const TreeType& tree, std::span<const Key> objectKeys,
                               std::span<const Key> haloKeys) {
    const auto position = [](std::span<const Key> keys, unsigned long long first) -> std::size_t {
        const auto it = std::lower_bound(keys.begin(), keys.end(), first,
                                         [](Key k, unsigned long long v) { return k.id() < v; });
        if (it == keys.end() || it->id() != first) return keys.size();
        return static_cast<std::size_t>(it - keys.begin());
    };
    for (const auto& box : tree.boxes) {
        if (box.flags & kalvo::tree::haloFlag) continue;
        kalvo::fmm::KeyList named = box.getU();
        const kalvo::fmm::KeyList& x = box.getX();
        named.insert(named.end(), x.begin(), x.end());
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const std::uint64_t key : named) {
            if (map.contains(key)) continue;
            const auto& listBox = tree.at(key);
            const unsigned long long first = listBox.firstObject;
            std::size_t index = 0;
            if (listBox.flags & kalvo::tree::haloFlag) {
                const std::size_t p = position(haloKeys, first);
                if (p == haloKeys.size()) throw std::runtime_error("Failed to find halo " + std::to_string(first));
                index = objectKeys.size() + p;
            } else {
                index = position(objectKeys, first);
                if (index == objectKeys.size()) throw std::runtime_error("Failed to find " + std::to_string(first));
            }
            map.emplace(key, ListBoxRange{index, listBox.numObjects});
        }
    }
}

} // namespace kalvo::bem::fmm
