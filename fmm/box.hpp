#pragma once
#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fmm/orthant.hpp"
#include "linear_algebra/matrix_view.hpp"

namespace kalvo::fmm {

using KeyList = std::vector<std::uint64_t>;

namespace detail_ {

// The one empty list of the process that stands for every absent list.
// Readers only ever see it as const; it is checked before each read, so a
// list that was grown through it is caught instead of read as a real list.
inline KeyList& sharedEmptyList() {
    static KeyList list;
    return list;
}

} // namespace detail_

inline const KeyList& emptyList() { return detail_::sharedEmptyList(); }

inline void checkEmptyList() {
    if (!detail_::sharedEmptyList().empty()) throw std::runtime_error("EmptyList has been resized!!!");
}

// The list, or the shared empty list when it is absent.
inline const KeyList& listOrEmpty(const std::unique_ptr<KeyList>& list) {
    checkEmptyList();
    return list ? *list : emptyList();
}

// Appends keys to a present list. Keys for an absent list are refused: they
// would otherwise go into the shared empty list.
inline void appendToList(std::unique_ptr<KeyList>& list, const KeyList& keys) {
    checkEmptyList();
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

// A cell of the FMM tree: lists plus views of its multipole and local
// coefficients.
template <unsigned Dim>
struct Box : Orthant<Dim> {
    using View = linalg::MatrixView<std::complex<double>>;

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

    // The coefficients live in the operator that binds them; the tree's shape
    // and lists are fixed once built, so an operator binds these views through
    // a const tree.
    void bindCoefficients(View multipoleView, View localView) const {
        multipole = multipoleView;
        local = localView;
    }

    mutable View multipole;
    mutable View local;
};

} // namespace kalvo::fmm
