#pragma once
#include <cstdint>

#include "foundation/morton_id.hpp"

namespace kalvo::tree {

// Flag bits of a cell.
inline constexpr std::uint8_t haloFlag = 1u << 0;
inline constexpr std::uint8_t objectsFlag = 1u << 2;
inline constexpr std::uint8_t activeFlag = 1u << 3;

// One octree cell: its key, the smallest level-21 object key inside it, the
// number of objects, flags and one bit per child present in the tree.
template <unsigned Dim>
struct Orthant {
    Orthant() = default;
    Orthant(bits::MortonID<unsigned long long> key_, std::uint64_t firstObject_, std::uint64_t numObjects_,
            std::uint8_t flags_ = 0, std::uint8_t children_ = 0)
        : key(key_), firstObject(firstObject_), numObjects(numObjects_), flags(flags_), children(children_) {}
    Orthant(const Orthant&) = default;
    Orthant(Orthant&&) = default;
    Orthant& operator=(const Orthant&) = default;
    Orthant& operator=(Orthant&&) = default;
    virtual ~Orthant() = default;

    bool isLeaf() const { return children == 0; }
    bool hasChild(unsigned c) const { return (children >> c) & 1u; }

    bits::MortonID<unsigned long long> key;
    std::uint64_t firstObject = 0;
    std::uint64_t numObjects = 0;
    std::uint8_t flags = 0;
    std::uint8_t children = 0;
};

} // namespace kalvo::tree
