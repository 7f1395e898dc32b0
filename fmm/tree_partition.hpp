#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/communicator.hpp"
#include "foundation/morton_id.hpp"
#include "linear_algebra/partition.hpp"

namespace kalvo::tree {

using Key = bits::MortonID<unsigned long long>;

// Morton range of each process: first and last key, an active flag (the
// process holds objects) and whether the partition is complete.
class Partition {
public:
    Partition() = default;
    Partition(std::vector<Key> firstKeys, std::vector<Key> lastKeys, std::vector<bool> activeFlags);

    // The partition of one process holding the keys first..last.
    static Partition single(Key first, Key last);

    void finalize() { finalized = true; }

    // Ranks of the active processes whose range holds the key (a key inside
    // or above a range bound counts as inside).
    std::vector<int> check(Key key) const;

    std::string toString() const;

    std::vector<Key> lastIds;
    std::vector<Key> firstIds;
    std::vector<bool> active;
    bool finalized = false;
};

namespace detail_ {

inline unsigned long long keyOf(unsigned long long k) { return k; }
template <class C>
    requires requires(const C& c) { c.key; }
unsigned long long keyOf(const C& c) {
    return static_cast<unsigned long long>(c.key);
}

// Nearest common ancestor: both keys at the coarser level, then up until equal.
unsigned long long commonAncestor(unsigned long long a, unsigned long long b);

// One of the two cells contains the other.
inline bool overlap(unsigned long long a, unsigned long long b) {
    return Key::contains(a, b) || Key::contains(b, a);
}

template <class It>
bool sortedByNormalizedKey(It first, It last) {
    for (It it = first; it != last && std::next(it) != last; ++it)
        if (Key::normalized(keyOf(*std::next(it))) < Key::normalized(keyOf(*it))) return false;
    return true;
}

} // namespace detail_

// The coarsest cells strictly between a and b in Morton order that cover the
// gap between them, in Morton order.
std::vector<Key> completeRegion(Key a, Key b);

// Removes every cell that overlaps its successor from a list sorted by
// normalised key; works on keys and on cell records with a key.
struct RemoveOverlaps {
    template <class V>
    explicit RemoveOverlaps(V& list) {
        if (list.size() < 2) return;
        if (!detail_::sortedByNormalizedKey(list.begin(), list.end()))
            throw std::logic_error("RemoveOverlaps: orthants not sorted according their Morton ID");
        std::size_t out = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool last = i + 1 == list.size();
            if (last || !detail_::overlap(detail_::keyOf(list[i]), detail_::keyOf(list[i + 1]))) {
                if (out != i) list[out] = std::move(list[i]);
                ++out;
            }
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
    }

    // True when no cell overlaps its successor.
    template <class It>
    static bool check(It first, It last) {
        if (std::distance(first, last) < 2) return true;
        if (!detail_::sortedByNormalizedKey(first, last))
            throw std::logic_error("RemoveOverlaps::check: orthants not sorted according their Morton ID");
        for (It it = first; std::next(it) != last; ++it)
            if (detail_::overlap(detail_::keyOf(*it), detail_::keyOf(*std::next(it)))) return false;
        return true;
    }
};

// A complete, non-overlapping cover of the unit cube in Morton order that
// contains the seed cells (sorted in Morton order).
std::vector<Key> makeCoarseBlocks(std::vector<Key> seeds, const std::vector<bool>& activeFlags);

// Number of object keys inside each block.
std::vector<std::uint64_t> distributeBlocksAndPoints(std::span<const Key> blocks, std::span<const Key> keys,
                                                     Communicator comm);

// Least-significant-digit radix sort set-up: key count, digit width in bits,
// number of buckets, number of passes and the partition of the keys over the
// processes (one range here).
struct RadixSorter {
    RadixSorter(std::size_t count_, unsigned width_, unsigned radix_, unsigned passes_,
                sparse::Partition partition_ = {})
        : count(count_), width(width_), radix(radix_), passes(passes_), partition(std::move(partition_)) {
        if (radix == 0) throw std::invalid_argument("RadixSorter: radix must be positive");
    }
    std::size_t count;
    unsigned width;
    unsigned radix;
    unsigned passes;
    sparse::Partition partition;
};

// Sorts the keys ascending in place (stable) and returns for every position
// the index the key there came from.
std::vector<std::size_t> sortPermutation(const RadixSorter& sorter, std::vector<Key>& keys);

} // namespace kalvo::tree
