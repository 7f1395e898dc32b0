#include "fmm/tree_context.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fmm/interaction_lists.hpp"
#include "foundation/stream_bundle.hpp"

namespace kalvo::bem::fmm {

namespace {

// The last local grid data record holds the local elements in key order.
const kalvo::grid::GridData& keyOrderedGrid(const kalvo::grid::PointSet& points) {
    if (points.localGrids.empty()) throw std::out_of_range("TreeContext: the point set holds no local grid data");
    return points.localGrids.back();
}

// The largest distance from an element's centre (the point that places it in
// the tree) to one of its nodes.
double largestElementReach(const kalvo::grid::GridData& data) {
    const std::size_t dim = static_cast<std::size_t>(data.dim);
    const std::vector<double> centres = kalvo::grid::PointSet::elementCentres(data);
    double reach = 0.0;
    for (std::size_t e = 0; e < data.numElements; ++e) {
        const std::vector<double> nodes = kalvo::grid::ElementsToPoints(data, e);
        for (std::size_t n = 0; n + dim <= nodes.size(); n += dim) {
            double d2 = 0.0;
            for (std::size_t a = 0; a < 3 && a < dim; ++a) d2 += std::pow(nodes[n + a] - centres[3 * e + a], 2);
            reach = std::max(reach, std::sqrt(d2));
        }
    }
    return reach;
}

} // namespace

// A uniform tree refined below the size of its elements lets elements reach
// far out of their leaf boxes: boxes that the lists treat as separated then
// hold elements that touch or overlap, and the expansions between them
// diverge. The uniform depth is therefore limited to the deepest level whose
// cells are no smaller than the largest element reach; a warning names the
// level used. Adaptive trees are built as asked.
kalvo::tree::Options separatingOptions(const kalvo::tree::Options& options, const kalvo::grid::GridData& data,
                                       const kalvo::geom::BoundingBox<3>& box) {
    if (options.adaptive) return options;
    const double reach = largestElementReach(data);
    const double side = box.maxExtent();
    const std::size_t deepest = kalvo::bits::MortonID<unsigned long long>::maxLevel;
    std::size_t level = 0;
    while (level < std::min<std::size_t>(options.maxLevel, deepest) &&
           std::ldexp(side, -static_cast<int>(level + 1)) >= reach)
        ++level;
    if (level >= options.maxLevel || level == deepest) return options;
    std::ostringstream line;
    line << "(WW) Uniform tree limited to level " << level << " instead of maxLevel " << options.maxLevel
         << ": deeper leaf boxes would be smaller than the largest element (reach " << reach << ")\n";
    kalvo::io::err << line.str();
    kalvo::tree::Options limited = options;
    limited.maxLevel = level;
    return limited;
}

TreeContext::TreeContext(const kalvo::grid::GridData& data, const kalvo::tree::Options& options, const int& listAlgorithm,
                         Communicator comm)
    : points(data, comm), grid(keyOrderedGrid(points), comm), tree(points, separatingOptions(options, data, points.box)),
      listBoxes(8) {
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
