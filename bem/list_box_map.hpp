#pragma once
#include <cstdint>
#include <unordered_map>

namespace kalvo::bem::fmm {

// The elements of one box: [first, first + count) in the tree context's
// element numbering (local elements in object-key order, then halo elements).
struct ListBoxRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;

    friend bool operator==(const ListBoxRange&, const ListBoxRange&) = default;
};

// Box key -> element range of every box named in a U or X list of a
// non-halo box.
using ListBoxMap = std::unordered_map<std::uint64_t, ListBoxRange>;

} // namespace kalvo::bem::fmm
