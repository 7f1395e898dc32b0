#pragma once
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "mesh/reference_element.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kalvo::topo {

// Index of an entity that is not stored in a grid (a sub-entity made on the fly).
inline constexpr std::size_t temporaryIndex = std::numeric_limits<std::size_t>::max();

template <std::size_t Dim>
class Entity;

// Handle of an element, edge or vertex of a surface topology: its node IDs
// (not owned), their count and its index in the grid.
template <>
class Entity<2> {
public:
    Entity() = default;
    Entity(const std::size_t* nodeIds, std::size_t nodeCount, std::size_t entityIndex = temporaryIndex)
        : nodes(nodeIds), count(nodeCount), index_(entityIndex) {}

    std::size_t index() const {
        if (index_ == temporaryIndex)
            throw std::runtime_error("This entity is only temporary, to get the index of its original use "
                                     "kalvo::topo::Grid::index( entity ) instead");
        return index_;
    }
    bool isTemporary() const { return index_ == temporaryIndex; }

    // Reference type of an element entity: 3 corners a triangle, 4 a quadrilateral.
    RET type() const { return surfaceShape(count); }

    std::span<const std::size_t> nodeIds() const { return {nodes, count}; }

    const std::size_t* nodes = nullptr;
    std::size_t count = 0;

private:
    std::size_t index_ = temporaryIndex;
};

namespace detail_ {

// How entity i is read from each of the grid's containers.
inline Entity<2> loadEntity_(const utility::Lists<std::size_t>& elements, std::size_t i) {
    return {elements.values.data() + elements.offsets[i], elements.sizes[i], i};
}
inline Entity<2> loadEntity_(const std::vector<std::array<std::size_t, 2>>& edges, std::size_t i) {
    return {edges[i].data(), 2, i};
}
inline Entity<2> loadEntity_(const std::vector<std::size_t>& vertices, std::size_t i) {
    return {vertices.data() + i, 1, i};
}

} // namespace detail_

// Iterator over the entities of one codimension; the current entity lives in the
// iterator, past the end it is {null, 0, temporary}.
template <std::size_t Dim, class Container>
class EntityIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Entity<Dim>;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entity<Dim>*;
    using reference = const Entity<Dim>&;

    EntityIterator() = default;
    EntityIterator(Container* container, std::size_t position, std::size_t end)
        : position_(position), end_(end), container_(container) {
        load_();
    }

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    value_type operator[](difference_type n) const { return *(*this + n); }

    EntityIterator& operator++() {
        if (position_ >= end_) throw std::out_of_range("Cannot increment beyond end");
        ++position_;
        load_();
        return *this;
    }
    EntityIterator operator++(int) {
        EntityIterator old = *this;
        ++*this;
        return old;
    }
    EntityIterator& operator--() {
        if (position_ == 0) throw std::out_of_range("Cannot decrement below zero");
        --position_;
        load_();
        return *this;
    }
    EntityIterator operator--(int) {
        EntityIterator old = *this;
        --*this;
        return old;
    }
    EntityIterator& operator+=(difference_type n) {
        if (n >= 0) {
            if (static_cast<std::size_t>(n) > end_ - position_) throw std::out_of_range("Cannot increment beyond end");
            position_ += static_cast<std::size_t>(n);
        } else {
            if (static_cast<std::size_t>(-n) > position_) throw std::out_of_range("Cannot decrement below zero");
            position_ -= static_cast<std::size_t>(-n);
        }
        load_();
        return *this;
    }
    EntityIterator& operator-=(difference_type n) { return *this += -n; }
    friend EntityIterator operator+(EntityIterator it, difference_type n) { return it += n; }
    friend EntityIterator operator+(difference_type n, EntityIterator it) { return it += n; }
    friend EntityIterator operator-(EntityIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const EntityIterator& a, const EntityIterator& b) {
        return static_cast<difference_type>(a.position_) - static_cast<difference_type>(b.position_);
    }

    friend bool operator==(const EntityIterator& a, const EntityIterator& b) {
        return a.container_ == b.container_ && a.position_ == b.position_;
    }
    friend auto operator<=>(const EntityIterator& a, const EntityIterator& b) { return a.position_ <=> b.position_; }

    std::size_t position() const { return position_; }
    std::size_t end() const { return end_; }

private:
    void load_() {
        current_ = position_ < end_ ? detail_::loadEntity_(*container_, position_) : Entity<Dim>{};
    }

    std::size_t position_ = 0;
    std::size_t end_ = 0;
    Container* container_ = nullptr;
    Entity<Dim> current_{};
};

// A begin/end pair that also works in range-based for loops.
template <class It>
struct EntityRange : std::pair<It, It> {
    using std::pair<It, It>::pair;
    It begin() const { return this->first; }
    It end() const { return this->second; }
    std::size_t size() const { return static_cast<std::size_t>(this->second - this->first); }
    bool empty() const { return this->first == this->second; }
};

// 64-bit hash of a node list (FNV-1a of each ID, combined in order). The grids
// hash a sorted copy, so a node set has one key whatever its order.
std::size_t hashNodeSet(const std::size_t* ids, std::size_t count);

// Sub-entity i of codimension codim of an element, its node IDs written into
// caller storage; the result is a temporary entity.
Entity<2> getSubEntity(const Entity<2>& element, std::size_t codim, std::size_t i, std::span<std::size_t> storage);

// Node IDs two entities share, ascending.
std::vector<std::size_t> commonVertices(const Entity<2>& a, const Entity<2>& b);

// Whether two elements run their one shared edge in the same direction
// (consistently oriented neighbours do not).
bool sharedEdgeRunsAlike(const Entity<2>& a, const Entity<2>& b);

} // namespace kalvo::topo
