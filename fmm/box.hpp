#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fmm/orthant.hpp"

namespace kalvo::fmm {

using KeyList = std::vector<std::uint64_t>;

// The one empty list of the process that stands for every absent list.
inline const KeyList& emptyList() {
    static const KeyList list;
    return list;
}

// The list, or the shared empty list when it is absent.
inline const KeyList& listOrEmpty(const std::unique_ptr<KeyList>& list) { return list ? *list : emptyList(); }

// Appends keys to a present list. Keys for an absent list are refused: they
// would otherwise go into the shared empty list.
inline void appendToList(std::unique_ptr<KeyList>& list, const KeyList& keys) {
    if (keys.empty()) return;
    if (!list) throw std::runtime_error("EmptyList has been resized!!!");
    list->insert(list->end(), keys.begin(), keys.end());
}

// An octree cell with its four interaction lists (near field U, multipole-to-
// local V, W and X), each absent until the list builders make it.
template <unsigned Dim>
struct Orthant : tree::Orthant<Dim> {
    using KeyList = fmm::KeyList;

    Orthant() = default;
    explicit Orthant(const tree::Orthant<Dim>& cell) : tree::Orthant<Dim>(cell) {}

    const KeyList& getU() const { return listOrEmpty(U); }
    const KeyList& getV() const { return listOrEmpty(V); }
    const KeyList& getW() const { return listOrEmpty(W); }
    const KeyList& getX() const { return listOrEmpty(X); }

    // Declared in this order so that X, W, V and U are released in that order.
    std::unique_ptr<KeyList> U;
    std::unique_ptr<KeyList> V;
    std::unique_ptr<KeyList> W;
    std::unique_ptr<KeyList> X;
};

// A cell of the FMM tree with its lists; its expansion coefficients belong to
// the operator that applies over the tree (bem::fmm::Expansions, by box index).
template <unsigned Dim>
struct Box : Orthant<Dim> {
    Box() = default;
    explicit Box(const tree::Orthant<Dim>& cell) : Orthant<Dim>(cell) {}

    // Appends the keys to the U list of every leaf at or below this box, in
    // child order, keeping each U list sorted (a key may then occur twice).
    // Stops early when there is nothing to pass on.
    template <class TreeT>
    void pushXListToLeaves(const KeyList& keys, TreeT& tree) {
        if (this->isLeaf()) {
            appendToList(this->U, keys);
            if (this->U) std::sort(this->U->begin(), this->U->end());
            return;
        }
        if (keys.empty()) return;
        for (unsigned c = 0; c < 8; ++c)
            if (this->hasChild(c)) tree.at(bits::MortonKey::child(this->key, c)).pushXListToLeaves(keys, tree);
    }
};

} // namespace kalvo::fmm
