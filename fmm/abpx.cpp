/*
 * Applies an additive multilevel preconditioner on an octree whose leaves stand for single points.
 * The constructors check the points and match them with the leaves, which decides whether the
 * object is valid. apply loads the input into the leaves, sums it up to the root, scales the
 * average of each box by a factor of its size and adds the results back down to the leaves;
 * precondition wraps this in a diagonal scaling. The intermediate sums live in the tree's boxes,
 * so two calls on one object must not overlap.
 */
#include "fmm/abpx.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.hpp"

namespace kalvo::linalg {

namespace {

using RuntimeError = utility::Exception<std::runtime_error>;
using Key = tree::Key;

// A key holds three bits per level below a leading marker bit, so 21 levels fill bits 0 to 62 and
// the marker sits at bit 63.
constexpr std::uint64_t level21Marker = std::uint64_t{1} << 63;

} // namespace

ABPX::ABPX(std::span<const std::size_t> ids, std::span<const double> w, double size) {
    checkInput_(ids, w, size);
    // The tree places a key by its path from the root, so only level-21 keys
    // (marker bit 63) are points.
    for (const std::size_t id : ids)
        if (!(static_cast<std::uint64_t>(id) & level21Marker))
            throw RuntimeError("ABPX: point ID is not a level-21 Morton key: " + std::to_string(id));

    const std::vector<Key> keys(ids.begin(), ids.end());
    // The marker bit with no level digits below it is the root key.
    const std::vector<Key> root{Key(1)};
    // Distinct level-21 keys always separate, so a leaf size of 1 gives one leaf per point.
    tree::Options options;
    options.leafSize = 1;
    tree = TreeType(root, keys, options);
    pointIds.assign(ids.begin(), ids.end());
    weights.assign(w.begin(), w.end());
    rootSize = size;
    attachPoints_();
}

// Takes a finished tree instead of building one. The level of the IDs is not checked here;
// attachPoints_ decides whether tree and points fit, and either throws or leaves the object not
// valid.
ABPX::ABPX(TreeType t, std::span<const std::size_t> ids, std::span<const double> w, double size) {
    checkInput_(ids, w, size);
    tree = std::move(t);
    pointIds.assign(ids.begin(), ids.end());
    weights.assign(w.begin(), w.end());
    rootSize = size;
    attachPoints_();
}

// Runs before any member is set. The size test is written as a negation so that NaN fails it too,
// and comparing neighbours is enough to prove the whole list strictly ascending.
void ABPX::checkInput_(std::span<const std::size_t> ids, std::span<const double> w, double size) const {
    if (w.size() != ids.size())
        throw RuntimeError("ABPX: " + std::to_string(w.size()) + " weights for " + std::to_string(ids.size()) +
                           " points");
    // The box scaling divides by the edge length.
    if (!(size > 0.0) || !std::isfinite(size))
        throw RuntimeError("ABPX: root size must be positive and finite: " + fmt::format("{}", size));
    // Positions are found by binary search, and two points with one key cannot
    // both own a leaf.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (ids[i] == ids[i - 1]) throw RuntimeError("ABPX: duplicate point ID: " + std::to_string(ids[i]));
        if (ids[i] < ids[i - 1])
            throw RuntimeError("ABPX: point IDs are not ascending: " + std::to_string(ids[i - 1]) + " before " +
                               std::to_string(ids[i]));
    }
}

// A point that no non-halo leaf stands for would never receive an output
// entry, so it is refused. A non-halo leaf without its point, or a tree
// without its level ranges, lookup or leaf list, leaves the object not valid.
void ABPX::attachPoints_() {
    valid = false;
    // The point IDs of the non-halo leaves, sorted because leaf order need not be ID order and the
    // search below needs it.
    std::vector<std::size_t> carried;
    if (tree.hasNonHaloLeaves) {
        carried.reserve(tree.nonHaloLeaves.size());
        for (const std::size_t i : tree.nonHaloLeaves) carried.push_back(tree.boxes.at(i).firstObject);
        std::sort(carried.begin(), carried.end());
    }
    for (const std::size_t id : pointIds)
        if (!std::binary_search(carried.begin(), carried.end(), id))
            throw RuntimeError("ABPX: no leaf carries point ID: " + std::to_string(id));

    if (!tree.hasNonHaloLeaves || tree.lookup.size() != tree.boxes.size()) return;
    // With fewer than two levels both tree passes return at once, so level ranges are not required
    // then.
    if (tree.numLevels >= 2 && (!tree.hasLevelBegins || tree.levelBegin.size() < tree.numLevels + 1)) return;
    // The reverse check: apply looks up the point of each non-halo leaf, and position_ would throw
    // for one that is not listed.
    for (const std::size_t id : carried)
        if (!std::binary_search(pointIds.begin(), pointIds.end(), id)) return;
    valid = true;
}

std::size_t ABPX::position_(std::uint64_t id) const {
    const auto it = std::lower_bound(pointIds.begin(), pointIds.end(), id);
    if (it == pointIds.end() || *it != id) throw std::runtime_error("ABPX: Failed to find point ID: " + std::to_string(id));
    return static_cast<std::size_t>(it - pointIds.begin());
}

void ABPX::requireLevelBegins_() const {
    if (tree.numLevels >= 2 && (tree.levelBegin.empty() || tree.levelBegin.size() < tree.numLevels + 1))
        throw RuntimeError("Level begins have not been created");
}

// Computes W A W in, with W the diagonal of the weights and A the map of apply. Since the input is
// copied first, in and out may share storage. On a tree that is not valid, apply is the identity,
// so a weight of 2 and an input of 3 give 12.
void ABPX::precondition(VectorView<const double> in, VectorView<double> out) {
    const std::size_t n = in.size;
    if (weights.size() != n)
        throw RuntimeError("ABPX: input has " + std::to_string(n) + " entries for " +
                           std::to_string(weights.size()) + " weights");
    if (out.size != n)
        throw RuntimeError("ABPX: output has " + std::to_string(out.size) + " entries, the input " +
                           std::to_string(n));
    Matrix t(n, 1, std::vector<double>(in.begin(), in.end()));
    for (std::size_t i = 0; i < n; ++i) t.values[i] = t.values[i] * weights[i];
    apply(vectorView(t.values.data(), n), out);
    for (std::size_t i = 0; i < n; ++i) out[i] = out[i] * weights[i];
}

void ABPX::apply(VectorView<const double> in, VectorView<double> out) {
    if (out.size != in.size)
        throw RuntimeError("ABPX: output has " + std::to_string(out.size) + " entries, the input " +
                           std::to_string(in.size));
    if (!valid) {
        std::cerr << "(EE) ABPX::apply tree not valid - do not apply preconditioner\n";
        // The identity keeps a Krylov solve linear; a stale output would not.
        if (out.data != in.data) std::copy(in.begin(), in.end(), out.begin());
        return;
    }
    if (in.size != pointIds.size())
        throw RuntimeError("ABPX: input has " + std::to_string(in.size) + " entries for " +
                           std::to_string(pointIds.size()) + " points");

    // Resets every box, since the upward pass adds to what is there and would otherwise pile onto
    // the sums of the previous call. Halo leaves start at zero and so add neither value nor
    // weight.
    for (Box& b : tree.boxes) {
        if (b.isLeaf() && !(b.flags & tree::haloFlag)) {
            const std::size_t pos = position_(b.firstObject);
            b.weightSum = weights[pos];
            b.valueSum = in[pos];
        } else {
            b.weightSum = 0.0;
            b.valueSum = 0.0;
        }
        b.result = 0.0;
    }

    restrict_();

    for (Box& b : tree.boxes) {
        const unsigned level = Key::level(b.key);
        // h is the edge length rootSize / 2^level. With rootSize 1, a leaf at level 1 has h = 0.5
        // and c = 2, while the root above it has c = 1 - 2 = -1. An inner box subtracts the factor
        // of its children's size, so the factors on a path from root to leaf add up to 1 /
        // rootSize, here 1.
        const double h = 2.0 * rootSize * std::pow(0.5, static_cast<double>(level + 1));
        const double c = b.isLeaf() ? 1.0 / h : 1.0 / h - 1.0 / (0.5 * h);
        // A box without weight has nothing to average: it contributes nothing.
        b.result = b.weightSum == 0.0 ? 0.0 : (c / b.weightSum) * b.valueSum;
    }

    prolongate_();

    // Each point has a non-halo leaf, as attachPoints_ made sure, so every entry of out is
    // written. The input was read in full before this, which allows in and out to be the same
    // vector.
    for (const std::size_t i : tree.nonHaloLeafList()) {
        const Box& leaf = tree.boxes[i];
        out[position_(leaf.firstObject)] = leaf.result;
    }
}

void ABPX::restrict_() {
    if (tree.numLevels < 2) return;
    requireLevelBegins_();
    // Starts at the second finest level, as the finest has no children, and ends at the root: 4
    // levels give l = 2, 1, 0. Going upwards, a child's sums are complete before its parent reads
    // them.
    for (std::uint64_t l = tree.numLevels - 1; l-- > 0;) {
        for (std::uint64_t i = tree.levelBegin[l]; i < tree.levelBegin[l + 1]; ++i) {
            Box& b = tree.boxes[i];
            if (b.isLeaf()) continue;
            for (unsigned k = 0; k < 8; ++k) {
                if (!b.hasChild(k)) continue;
                const Box& child = tree.at(Key(Key::child(b.key, k)));
                b.valueSum += child.valueSum;
                b.weightSum += child.weightSum;
            }
        }
    }
}

// The counterpart of restrict_, from the root down. A box must have received its parent's result
// before it passes its own on; each leaf then holds the sum over itself and all its ancestors.
void ABPX::prolongate_() {
    if (tree.numLevels < 2) return;
    requireLevelBegins_();
    for (std::uint64_t l = 0; l + 1 < tree.numLevels; ++l) {
        for (std::uint64_t i = tree.levelBegin[l]; i < tree.levelBegin[l + 1]; ++i) {
            const Box& b = tree.boxes[i];
            if (b.isLeaf()) continue;
            for (unsigned k = 0; k < 8; ++k)
                if (b.hasChild(k)) tree.at(Key(Key::child(b.key, k))).result += b.result;
        }
    }
}

} // namespace kalvo::linalg
