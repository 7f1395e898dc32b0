/*
 * Divides the Morton-ordered unit cube into blocks, counts the objects in each and sorts keys
 * while recording where they came from. Keys carry a leading 1 bit followed by three bits per
 * level, so shifting right by three gives the parent and the root is 1. The block builder extends
 * its seeds to both corners of the cube and fills the gaps between neighbours with the coarsest
 * cells that fit. Counting needs blocks and object keys already sorted, and asks a Partition which
 * process holds each block; a Partition answers only after it has been finalized.
 */
#include "fmm/tree_partition.hpp"

#include <algorithm>
#include <deque>
#include <sstream>

#include <fmt/format.h>

#include "foundation/exception.hpp"
#include "foundation/lists.hpp"

namespace kalvo::tree {

using RuntimeError = utility::Exception<std::runtime_error>;

Partition::Partition(std::vector<Key> firstKeys, std::vector<Key> lastKeys, std::vector<bool> activeFlags)
    : lastIds(std::move(lastKeys)), firstIds(std::move(firstKeys)), active(std::move(activeFlags)) {}

Partition Partition::single(Key first, Key last) {
    Partition p({first}, {last}, {true});
    p.finalize();
    return p;
}

std::vector<int> Partition::check(Key key) const {
    // The binary searches below rely on both key arrays being ordered, so an unfinalized partition
    // is refused rather than searched. With a single process the answer is rank 0 whatever the key
    // or the active flag.
    if (!finalized) throw RuntimeError("kalvo::tree::Partition::check not finalized");
    if (lastIds.size() == 1) return {0};
    // First process whose last key is not before the key, last process whose
    // first key is not after it.
    const auto lo = std::partition_point(lastIds.begin(), lastIds.end(),
                                         [&](const Key& l) { return bits::lessAtCommonLevel(l, key); });
    const auto hi = std::partition_point(firstIds.begin(), firstIds.end(),
                                         [&](const Key& f) { return !bits::lessAtCommonLevel(key, f); });
    // For ranges 8-9 and 12-13, key 9 gives lo = 0 and hi = 1, so rank 0. Key 10 lies in the gap:
    // lo and hi are both 1 and the list stays empty. A key that overlaps several ranges yields
    // several ranks, less the inactive ones.
    std::vector<int> ranks;
    for (auto p = lo - lastIds.begin(); p < hi - firstIds.begin(); ++p)
        if (static_cast<std::size_t>(p) < active.size() && active[static_cast<std::size_t>(p)])
            ranks.push_back(static_cast<int>(p));
    return ranks;
}

std::string Partition::toString() const {
    std::ostringstream s;
    s << "( ";
    for (std::size_t p = 0; p < firstIds.size(); ++p) {
        if (p > 0) s << ", ";
        // Inactive processes still print a placeholder, so the position in the text equals the
        // rank.
        if (p < active.size() && active[p])
            s << "[ " << firstIds[p].id() << "/" << lastIds[p].id() << " ]";
        else
            s << "[/]";
    }
    s << " )";
    if (!finalized) s << " not finalized! ";
    return s.str();
}

namespace detail_ {

unsigned long long commonAncestor(unsigned long long a, unsigned long long b) {
    const unsigned la = Key::level(a), lb = Key::level(b);
    // Both keys are first brought to the coarser level, since only keys of equal depth can be
    // stepped up together. Keys 67 and 69 are both children of 8 and meet there; 67 and 9 become 8
    // and 9, then meet at the root 1. If one key contains the other, the containing key is
    // returned.
    const unsigned m = std::min(la, lb);
    a >>= 3 * (la - m);
    b >>= 3 * (lb - m);
    while (a != b) {
        a >>= 3;
        b >>= 3;
    }
    return a;
}

} // namespace detail_

namespace {

bool properlyContains(unsigned long long outer, unsigned long long inner) {
    return outer != inner && Key::contains(outer, inner);
}

} // namespace

// Fills the space strictly between two cells with the coarsest cells that fit, leaving out both
// ends. For 8 and 11 the common ancestor is 1, and of its children 8 to 15 only 9 and 10 are
// taken. The ends must differ and be in Morton order; nested ends leave no gap and give an empty
// result.
std::vector<Key> completeRegion(Key a, Key b) {
    if (a == b) throw RuntimeError("Input morton IDs are identical: not allowed");
    if (!bits::mortonLess(a, b)) throw RuntimeError(fmt::format("Violation of prerequisite {} < {}", a.id(), b.id()));
    std::vector<Key> result;
    if (Key::contains(a, b) || Key::contains(b, a)) return result;
    const unsigned long long h = detail_::commonAncestor(a, b);
    std::deque<unsigned long long> queue;
    for (unsigned c = 0; c < 8; ++c) queue.push_back(Key::child(h, c));
    while (!queue.empty()) {
        const unsigned long long j = queue.front();
        queue.pop_front();
        // A cell equal to either end is neither taken nor split.
        if (bits::mortonLess(a, j) && bits::mortonLess(j, b) && !properlyContains(j, b)) {
            // An ancestor of b may itself sort before b, so containment is tested separately:
            // taking such a cell whole would cover b too.
            result.push_back(j);
        } else if (properlyContains(j, a) || properlyContains(j, b)) {
            // Only cells strictly above an end are split, so the descent stops at the level of the
            // deeper end. Cells outside the interval fall through both branches and are dropped.
            for (unsigned c = 0; c < 8; ++c) queue.push_back(Key::child(j, c));
        }
    }
    // The queue runs level by level, so a coarse cell can be found before finer ones that precede
    // it in space.
    std::sort(result.begin(), result.end(), [](Key x, Key y) { return bits::mortonLess(x, y); });
    return result;
}

std::vector<Key> makeCoarseBlocks(std::vector<Key> seeds, const std::vector<bool>& activeFlags) {
    RemoveOverlaps{seeds};
    const auto firstActive = std::find(activeFlags.begin(), activeFlags.end(), true);
    // A reverse iterator's index is rend - it - 1: for flags {false, true} that is 2 - 0 - 1 = 1.
    // Both the first and the last active index must equal this rank, so the call succeeds only
    // when it is the sole active process.
    const auto lastActive = std::find(activeFlags.rbegin(), activeFlags.rend(), true);
    const int rank = kalvo::rank(worldCommunicator);
    if (firstActive == activeFlags.end() || firstActive - activeFlags.begin() != rank ||
        activeFlags.rend() - lastActive - 1 != rank)
        throw RuntimeError("Failed to identify first and last active processes");

    // Start at the origin of the unit cube.
    if (!seeds.empty()) {
        const unsigned long long f = seeds.front();
        // The comparison cell is the first one at level 20, so F is at most level 20 and F << 3
        // still fits in 64 bits. For a first seed of 11, F is 1 and cell 8 is put in front.
        // Nothing is added when the seed already contains the corner or is F's first child.
        const unsigned long long F = detail_::commonAncestor(f, 1ull << 60);
        if (F != f && (F << 3) != f) seeds.insert(seeds.begin(), Key(F << 3));
    } else {
        // Without seeds the level-21 cell at the origin starts the list; the next step then meets
        // it at the root and appends 15, the root's last child.
        seeds.push_back(Key(1ull << 63));
    }
    // End at the far corner.
    if (!seeds.empty()) {
        const unsigned long long l = seeds.back();
        // The mirror of the start, using the last cell at level 20: a last seed of 11 gives G = 1,
        // and 15 is appended.
        const unsigned long long G = detail_::commonAncestor(l, (1ull << 61) - 1);
        if (G != l && ((G << 3) | 7) != l) seeds.push_back(Key((G << 3) | 7));
    } else {
        seeds.push_back(Key(~0ull));
    }

    std::vector<Key> blocks;
    // Each seed is followed by its gap, so the blocks come out in order. Seeds 8, 11, 15 give 8,
    // 9, 10, 11, 12, 13, 14, 15. Equal or unordered neighbours make completeRegion throw.
    for (std::size_t i = 0; i + 1 < seeds.size(); ++i) {
        blocks.push_back(seeds[i]);
        const std::vector<Key> gap = completeRegion(seeds[i], seeds[i + 1]);
        blocks.insert(blocks.end(), gap.begin(), gap.end());
    }
    blocks.push_back(seeds.back());
    return blocks;
}

std::vector<std::uint64_t> distributeBlocksAndPoints(std::span<const Key> blocks, std::span<const Key> keys,
                                                     Communicator comm) {
    if (!detail_::sortedByNormalizedKey(blocks.begin(), blocks.end()))
        throw RuntimeError("Blocks are not sorted correctly");
    if (!std::is_sorted(keys.begin(), keys.end())) throw RuntimeError("Points are not sorted correctly");

    // Without objects a placeholder key still yields a partition of one entry, so the blocks are
    // kept and all counts end at 0. One entry also means that the size check below accepts only a
    // communicator of one process.
    const Partition partition =
        keys.empty() ? Partition::single(Key(0), Key(0)) : Partition::single(keys.front(), keys.back());
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));

    // Blocks per process that holds them, in block order.
    std::vector<std::vector<Key>> sendBlocks(partition.firstIds.size());
    for (const Key b : blocks)
        for (const int p : partition.check(b)) sendBlocks[static_cast<std::size_t>(p)].push_back(b);
    if (sendBlocks.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");
    const std::vector<Key> received = sendBlocks[static_cast<std::size_t>(kalvo::rank(comm))];

    // Objects inside each received block; the upper bound is searched
    // directly so that the last level-21 cell needs no key + 1.
    std::vector<std::uint64_t> receivedCounts(received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Comparing at the block's own level makes every object key inside the block equal to it,
        // so the two bounds enclose exactly its objects.
        const unsigned m = Key::level(received[i]);
        const auto lo = bits::lowerBoundAtLevel(keys.begin(), keys.end(), received[i], m);
        const auto hi = bits::upperBoundAtLevel(lo, keys.end(), received[i], m);
        receivedCounts[i] = static_cast<std::uint64_t>(hi - lo);
    }

    std::vector<std::vector<std::uint64_t>> sendCounts{receivedCounts};
    if (sendCounts.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");

    std::vector<std::uint64_t> counts(blocks.size(), 0);
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Counts go back by position, so counts[i] belongs to blocks[i] whatever order the
        // received blocks have.
        const auto it = std::lower_bound(blocks.begin(), blocks.end(), received[i],
                                         [](Key x, Key y) { return bits::mortonLess(x, y); });
        if (it == blocks.end() || *it != received[i])
            throw RuntimeError("Failed to find " + std::to_string(received[i].id()));
        counts[static_cast<std::size_t>(it - blocks.begin())] += sendCounts[0][i];
    }
    return counts;
}

// Sorts the keys in place by radix passes from the lowest digit up, and returns for each sorted
// position the original index. Keys {5, 3, 5} become {3, 5, 5} with permutation {1, 0, 2}.
std::vector<std::size_t> sortPermutation(const RadixSorter& sorter, std::vector<Key>& keys) {
    if (keys.size() != sorter.count) throw std::runtime_error("Constructed with different size");
    const std::size_t n = keys.size();
    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    std::vector<Key> keysOut(n);
    std::vector<std::size_t> permOut(n);
    std::vector<std::size_t> sum(sorter.radix);
    for (unsigned p = 0; p < sorter.passes; ++p) {
        const unsigned shift = p * sorter.width;
        // Digits beyond the word are 0; shifting by 64 or more is undefined.
        auto digit = [&](Key k) -> std::size_t {
            return shift >= 64 ? 0 : static_cast<std::size_t>((k.id() >> shift) % sorter.radix);
        };
        std::fill(sum.begin(), sum.end(), 0);
        for (const Key k : keys) ++sum[digit(k)];
        for (std::size_t d = 1; d < sum.size(); ++d) sum[d] += sum[d - 1];
        // Running backwards while the end positions count down keeps equal digits in their
        // previous order. Later passes depend on this, as it preserves the order set by lower
        // digits. The loop form also handles n = 0 with an unsigned index.
        for (std::size_t i = n; i-- > 0;) {
            const std::size_t pos = --sum[digit(keys[i])];
            keysOut[pos] = keys[i];
            permOut[pos] = perm[i];
        }
        // After the swap the caller's vector holds the latest pass, so the result is in place
        // whether the number of passes is odd or even.
        keys.swap(keysOut);
        perm.swap(permOut);
    }
    return perm;
}

} // namespace kalvo::tree
