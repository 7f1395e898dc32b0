#pragma once
// Interaction lists of the octree. Boxes that own a computation are those with
// the active bit; boxes taken into a list are those with the holds-objects bit.
// The main tree sets both on every leaf; a source/target tree sets them apart.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fmm/box.hpp"
#include "fmm/octree.hpp"
#include "fmm/orthant.hpp"

namespace kalvo::tree {

namespace detail_ {

inline bool holdsObjects(const Orthant<3>& b) { return b.flags & objectsFlag; }
inline bool isActive(const Orthant<3>& b) { return b.flags & activeFlag; }
inline bool isHalo(const Orthant<3>& b) { return b.flags & haloFlag; }

inline std::vector<unsigned long long> neighbours(Key key) {
    std::vector<unsigned long long> result;
    for (const auto& offset : Key::neighborOffsets(key)) result.push_back(Key::shifted(key, offset));
    return result;
}

inline void sortUnique(fmm::KeyList& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Below a cell: the leaves holding objects among the descendants that touch b,
// descending only through cells that touch b.
template <class BoxT>
void adjacentLeavesBelow(const Tree<BoxT>& tree, const BoxT& cell, Key b, fmm::KeyList& out) {
    for (unsigned c = 0; c < 8; ++c) {
        if (!cell.hasChild(c)) continue;
        const Key e = Key::child(cell.key, c);
        if (!Key::adjacent(e, b)) continue;
        const BoxT& child = tree.at(e);
        if (child.isLeaf() && holdsObjects(child))
            out.push_back(e);
        else
            adjacentLeavesBelow(tree, child, b, out);
    }
}

// Below a cell: the first descendants that do not touch b (and hold objects),
// descending through those that do.
template <class BoxT>
void separatedBelow(const Tree<BoxT>& tree, const BoxT& cell, Key b, fmm::KeyList& out) {
    for (unsigned c = 0; c < 8; ++c) {
        if (!cell.hasChild(c)) continue;
        const Key e = Key::child(cell.key, c);
        const BoxT& child = tree.at(e);
        if (Key::adjacent(e, b))
            separatedBelow(tree, child, b, out);
        else if (holdsObjects(child))
            out.push_back(e);
    }
}

inline std::runtime_error missingParent() { return std::runtime_error("Cannot find parent? "); }

} // namespace detail_

// b itself and every leaf holding objects that touches b, on b's level, finer
// or coarser; empty unless b is a leaf and not halo.
template <class BoxT>
fmm::KeyList createUList(Key key, const Tree<BoxT>& tree) {
    fmm::KeyList result;
    const BoxT& b = tree.at(key);
    if (!b.isLeaf() || detail_::isHalo(b)) return result;
    if (detail_::holdsObjects(b)) result.push_back(key);
    for (const unsigned long long n : detail_::neighbours(key)) {
        if (const BoxT* nb = tree.find(n)) {
            if (nb->isLeaf() && detail_::holdsObjects(*nb))
                result.push_back(n);
            else
                detail_::adjacentLeavesBelow(tree, *nb, key, result);
            continue;
        }
        // A coarser leaf covers the neighbour cell.
        for (unsigned long long a = n; a != 1;) {
            a >>= 3;
            if (const BoxT* ab = tree.find(a)) {
                if (ab->isLeaf() && detail_::holdsObjects(*ab) && !Key::contains(a, key)) result.push_back(a);
                break;
            }
        }
    }
    detail_::sortUnique(result);
    return result;
}

// The children of the parent's neighbours that do not touch b and hold
// objects, leaves or not; empty for the root.
template <class BoxT>
fmm::KeyList createVList(Key key, const Tree<BoxT>& tree) {
    fmm::KeyList result;
    if (key == 1) return result;
    const Key p = Key::parent(key);
    if (!tree.find(p)) throw detail_::missingParent();
    for (const unsigned long long q : detail_::neighbours(p)) {
        const BoxT* qb = tree.find(q);
        if (!qb) continue;
        for (unsigned c = 0; c < 8; ++c) {
            if (!qb->hasChild(c)) continue;
            const Key d = Key::child(q, c);
            if (!Key::adjacent(d, key) && detail_::holdsObjects(tree.at(d))) result.push_back(d);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Inside the subtrees of b's same-level neighbours: the boxes, leaves or not,
// that do not touch b while their parent does; empty unless b is a leaf and
// not halo.
template <class BoxT>
fmm::KeyList createWList(Key key, const Tree<BoxT>& tree) {
    fmm::KeyList result;
    const BoxT& b = tree.at(key);
    if (!b.isLeaf() || detail_::isHalo(b)) return result;
    for (const unsigned long long n : detail_::neighbours(key)) {
        const BoxT* nb = tree.find(n);
        if (nb && !nb->isLeaf()) detail_::separatedBelow(tree, *nb, key, result);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The leaves holding objects, on the parent's level or coarser, that touch
// b's parent but not b; empty above level 2. The dual of W.
template <class BoxT>
fmm::KeyList createXList(Key key, const Tree<BoxT>& tree) {
    fmm::KeyList result;
    if (key <= 15) return result;
    const Key p = Key::parent(key);
    if (!tree.find(p)) throw detail_::missingParent();
    for (unsigned long long d = p; d != 1; d >>= 3)
        for (const unsigned long long n : detail_::neighbours(d)) {
            const BoxT* nb = tree.find(n);
            if (nb && nb->isLeaf() && detail_::holdsObjects(*nb) && Key::adjacent(n, p) && !Key::adjacent(n, key))
                result.push_back(n);
        }
    std::sort(result.begin(), result.end());
    return result;
}

// The non-halo leaves inside the cell of the key, in box order: per level one
// search for the key's descendants among the non-halo leaves.
template <class BoxT>
fmm::KeyList nonHaloLeavesBelow(const Tree<BoxT>& tree, Key key) {
    const std::vector<std::size_t>& leaves = tree.nonHaloLeafList();
    fmm::KeyList result;
    const unsigned level = Key::level(key);
    for (unsigned l = level; l < tree.numLevels; ++l) {
        const unsigned shift = 3 * (l - level);
        // The last descendant is formed without key + 1, which wraps for the
        // last cell of the deepest level.
        const unsigned long long first = key.id() << shift;
        const unsigned long long last = first | ((1ull << shift) - 1);
        const auto keyOf = [&](std::size_t i) { return tree.boxes[i].key.id(); };
        const auto lo =
            std::partition_point(leaves.begin(), leaves.end(), [&](std::size_t i) { return keyOf(i) < first; });
        const auto hi = std::partition_point(lo, leaves.end(), [&](std::size_t i) { return keyOf(i) <= last; });
        for (auto it = lo; it != hi; ++it) result.push_back(keyOf(*it));
    }
    return result;
}

template <class BoxT>
void Tree<BoxT>::createInteractionLists() {
    for (BoxT& b : boxes) {
        if (detail_::isHalo(b) || !detail_::isActive(b)) continue;
        b.U = std::make_unique<fmm::KeyList>(createUList(b.key, *this));
        b.V = std::make_unique<fmm::KeyList>(createVList(b.key, *this));
        b.W = std::make_unique<fmm::KeyList>(createWList(b.key, *this));
        b.X = std::make_unique<fmm::KeyList>(createXList(b.key, *this));
    }
}

template <class BoxT>
void Tree<BoxT>::moveWListToNearField(Key key) {
    BoxT& b = at(key);
    if (!b.isLeaf()) return;
    fmm::KeyList near;
    for (const std::uint64_t w : b.getW()) {
        const fmm::KeyList below = nonHaloLeavesBelow(*this, w);
        near.insert(near.end(), below.begin(), below.end());
    }
    fmm::appendToList(b.U, near);
    if (b.U) std::sort(b.U->begin(), b.U->end());
    b.W.reset();
}

template <class BoxT>
void Tree<BoxT>::createDirectLists() {
    fmm::KeyList sources;
    for (const std::size_t i : leafList())
        if (detail_::holdsObjects(boxes[i])) sources.push_back(boxes[i].key);
    detail_::sortUnique(sources);
    for (const std::size_t i : leafList()) {
        BoxT& b = boxes[i];
        if (detail_::isActive(b) && !detail_::isHalo(b)) b.U = std::make_unique<fmm::KeyList>(sources);
    }
    for (BoxT& b : boxes) {
        b.V.reset();
        b.W.reset();
        b.X.reset();
    }
}

template <class BoxT>
void Tree<BoxT>::createSingleLevelLists() {
    const std::vector<std::size_t>& leafIndices = leafList();
    if (leafIndices.empty()) return;
    const unsigned reference = Key::level(boxes[leafIndices.front()].key);
    const auto check = [&](const BoxT& leaf) {
        if (Key::level(leaf.key) != reference)
            throw std::runtime_error("Single level algorithm requires leaves all on the same level");
    };
    for (const std::size_t i : leafIndices) {
        BoxT& b = boxes[i];
        if (!detail_::isActive(b)) continue;
        check(b);
        fmm::KeyList u = createUList(b.key, *this);
        fmm::KeyList v;
        for (const std::size_t j : leafIndices) {
            check(boxes[j]);
            if (!std::binary_search(u.begin(), u.end(), boxes[j].key.id())) v.push_back(boxes[j].key);
        }
        std::sort(v.begin(), v.end());
        b.U = std::make_unique<fmm::KeyList>(std::move(u));
        b.V = std::make_unique<fmm::KeyList>(std::move(v));
    }
}

template <class BoxT>
void Tree<BoxT>::createLists(int listAlgorithm) {
    if (listAlgorithm == 5) {
        createSingleLevelLists();
        return;
    }
    createInteractionLists();
    if (listAlgorithm == 1 || listAlgorithm == 3)
        for (const BoxT& b : boxes) moveWListToNearField(b.key);
    if (listAlgorithm == 2 || listAlgorithm == 3)
        for (BoxT& b : boxes) {
            const fmm::KeyList copy = b.getX();
            b.pushXListToLeaves(copy, *this);
            b.X.reset();
        }
    if (listAlgorithm == 4) createDirectLists();
}

} // namespace kalvo::tree
