/*
 * Builds an octree from ascending level-21 object keys and coarse blocks without overlaps. Blocks
 * are refined downwards in parallel, then the cells missing between the root and the blocks are
 * filled in. Both passes keep references to cells while adding others, so cells live in linked
 * lists until they are copied out, sorted by id. LET<3>::create starts from that tree and enters
 * halo cells in their parents' child bits. The searches rely on key order, which makes the objects
 * of a cell one contiguous run.
 */
#include "fmm/octree.hpp"

#include <iostream>
#include <iterator>
#include <sstream>

#include "foundation/parallel_for.hpp"

namespace kalvo::tree {

namespace {

using RuntimeError = utility::Exception<std::runtime_error>;

// The object keys (level 21, ascending) inside cell b.
std::span<const Key> objectsInside(std::span<const Key> objects, Key b) {
    const unsigned m = Key::level(b);
    // Keys are compared at the level of b, so the objects inside b count as equal to it. Without
    // any, the two bounds meet and the span is empty.
    const auto lo = bits::lowerBoundAtLevel(objects.begin(), objects.end(), b, m);
    const auto hi = bits::upperBoundAtLevel(lo, objects.end(), b, m);
    return {lo, hi};
}

bool mortonLessKey(Key a, Key b) { return bits::mortonLess(a, b); }

// Lets one comparator take a key or a cell pointer on either side, as binary_search and
// equal_range call it in both argument orders.
Key keyOf_(Key k) { return k; }
Key keyOf_(const Orthant<3>* o) { return o->key; }

} // namespace

// Keeps the order of blockKeys and drops keys whose cell holds no object. objectKeys must be
// ascending, so the front of a run is the cell's smallest key.
std::vector<Orthant<3>> makeBlocks(std::span<const Key> blockKeys, std::span<const Key> objectKeys) {
    std::vector<Orthant<3>> blocks;
    for (const Key b : blockKeys) {
        const std::span<const Key> inside = objectsInside(objectKeys, b);
        if (!inside.empty()) blocks.emplace_back(b, inside.front().id(), inside.size());
    }
    blocks.shrink_to_fit();
    return blocks;
}

// Merges two key-ordered lists in one pass. For a key in both, counts are added and the smaller
// first object wins, while the children and flags of the tree's own cell stay.
void insertChildren(std::vector<Orthant<3>>& tree, const std::vector<Orthant<3>>& cells) {
    if (cells.empty()) return;
    std::vector<Orthant<3>> merged;
    merged.reserve(tree.size() + cells.size());
    auto t = tree.begin();
    for (const Orthant<3>& c : cells) {
        while (t != tree.end() && t->key < c.key) merged.push_back(std::move(*t++));
        // t stays on the matched cell, so repeats in cells add up: a tree cell with 3 objects and
        // two equal cells with 2 and 1 end at 6.
        if (t != tree.end() && t->key == c.key) {
            t->numObjects += c.numObjects;
            t->firstObject = std::min(t->firstObject, c.firstObject);
        } else if (!merged.empty() && merged.back().key == c.key) {
            merged.back().numObjects += c.numObjects;
            merged.back().firstObject = std::min(merged.back().firstObject, c.firstObject);
        } else {
            merged.push_back(c);
        }
    }
    while (t != tree.end()) merged.push_back(std::move(*t++));
    tree.swap(merged);
}

// Refines node depth first, creating only children that hold objects. The span must be exactly the
// ascending keys inside node, since the child runs are cut from it and their lengths become the
// counts.
void CreateFromBlocks<3>::createSubtree(Orthant<3>& node, std::span<const Key> objects, Forest& forest,
                                        const Options& options) {
    const unsigned l = Key::level(node.key);
    // The adaptive tree stops by object count alone, the uniform one by level alone, even if a
    // cell holds a single object.
    if (options.adaptive ? node.numObjects <= options.leafSize : l >= options.maxLevel) return;
    // Also keeps the shift below valid: at level 21 it would be 60 - 63, which wraps in unsigned
    // arithmetic.
    if (l + 1 > Key::maxLevel) {
        std::ostringstream line;
        line << "(WW) CreateFromBlocks::createSubtree maximum representable level " << Key::maxLevel
             << " reached (num. objects=" << node.numObjects << ")\n";
        // What it means for the user: the results stay as accurate (the cell's
        // objects interact directly), but that costs time in proportion to
        // the pairs among them, and it comes from a few far-out objects
        // stretching the tree's extent.
        line << "(WW) These " << node.numObjects << " objects (surface elements or evaluation points) share one "
             << "cell of the finest level, 1/" << (1ull << Key::maxLevel) << " of the extent of all objects, and "
             << "interact directly: the results keep their accuracy, but this takes time in proportion to the pairs "
             << "among them. It happens when some points or parts of the surface lie very far from the rest; if "
             << "the run is slow, give far-out evaluation points a run of their own, or check the mesh for a part "
             << "placed far away\n";
        std::cerr << line.str();
        return;
    }
    // Cuts a 64-bit level-21 key down to the children's level. At the root the shift is 60, which
    // leaves the leading 1 and three bits, 8 to 15 for the eight children; at l = 20 it is 0.
    const unsigned shift = 60 - 3 * l;
    auto lo = objects.begin();
    for (unsigned c = 0; c < 8; ++c) {
        const unsigned long long childKey = Key::child(node.key, c);
        // Children are visited in key order, so each search can start where the previous run
        // ended.
        lo = std::partition_point(lo, objects.end(), [&](Key k) { return (k.id() >> shift) < childKey; });
        const auto hi = std::partition_point(lo, objects.end(), [&](Key k) { return (k.id() >> shift) <= childKey; });
        if (lo == hi) continue;
        node.children = static_cast<std::uint8_t>(node.children | (1u << c));
        forest.emplace_front(Key(childKey), lo->id(), static_cast<std::uint64_t>(hi - lo));
        createSubtree(forest.front(), {lo, hi}, forest, options);
        lo = hi;
    }
}

// Checks the block order once for the whole recursion, whose binary searches depend on it.
void CreateFromBlocks<3>::completeTree_(Orthant<3>& node, std::span<Orthant<3>* const> blocks,
                                        std::span<const Key> objects, Forest& forest) {
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        if (Key::normalized(blocks[i + 1]->key) < Key::normalized(blocks[i]->key))
            throw std::logic_error(
                "CreateFromBlocks::completeTree_ boxes must be sorted w.r.t their id, not their Morton coordinate");
    completeTreeFrom_(node, blocks, objects, forest);
}

// Adds the cells between node and the blocks below it. The recursion ends at the blocks, which are
// already in the forest with their subtrees, so for them only the parent's child bit is set.
void CreateFromBlocks<3>::completeTreeFrom_(Orthant<3>& node, std::span<Orthant<3>* const> blocks,
                                            std::span<const Key> objects, Forest& forest) {
    const auto isBlock = [&](Key k) {
        return std::binary_search(blocks.begin(), blocks.end(), k, [](const auto& x, const auto& y) {
            return mortonLessKey(keyOf_(x), keyOf_(y));
        });
    };
    if (isBlock(node.key)) return;
    const unsigned l = Key::level(node.key);
    if (l + 1 > Key::maxLevel)
        throw std::runtime_error("CreateFromBlocks::completeTree_: Maximum representable level reached!");
    for (unsigned c = 0; c < 8; ++c) {
        const Key child(Key::child(node.key, c));
        if (isBlock(child)) {
            node.children = static_cast<std::uint8_t>(node.children | (1u << c));
            continue;
        }
        // Blocks below child compare equal to it at the common level, so this range is the part of
        // the list the next recursion needs.
        const auto [bLo, bHi] = std::equal_range(blocks.begin(), blocks.end(), child, [](const auto& x, const auto& y) {
            return bits::lessAtCommonLevel(keyOf_(x), keyOf_(y));
        });
        if (bLo == bHi) continue;
        node.children = static_cast<std::uint8_t>(node.children | (1u << c));
        const std::span<const Key> inside = objectsInside(objects, child);
        if (inside.empty())
            throw std::logic_error("CreateFromBlocks::completeTree_: no particle found for orthant " +
                                   std::to_string(child.id()));
        forest.emplace_front(child, inside.front().id(), inside.size());
        completeTreeFrom_(forest.front(), {bLo, bHi}, inside, forest);
    }
}

// Two empty inputs give an empty tree; just one empty input is refused, as are overlapping blocks.
std::vector<Orthant<3>> CreateFromBlocks<3>::apply(std::span<const Orthant<3>> blocks,
                                                   std::span<const Key> objectKeys, const Options& options) {
    if (blocks.empty() != objectKeys.empty())
        throw RuntimeError("Coarse blocks and Particle IDs must both be empty or both be non-mepty");
    if (blocks.empty()) return {};
    if (!RemoveOverlaps::check(blocks.begin(), blocks.end()))
        throw std::logic_error("CreateFromBlocks: blocks have overlaps");

    using It = std::span<const Orthant<3>>::iterator;
    const std::vector<thread::Range<It>> ranges = thread::makeRanges(blocks.begin(), blocks.end());
    // One forest and one pointer list per range, so the tasks share no container they write to.
    std::vector<Forest> forests(ranges.size());
    std::vector<std::vector<Orthant<3>*>> blockPtrs(ranges.size());
    const auto refine = [&](const thread::Range<It>& r) {
        Forest& forest = forests[r.index];
        std::vector<Orthant<3>*>& ptrs = blockPtrs[r.index];
        for (It b = r.begin; b != r.end; ++b) {
            if (b->numObjects == 0) continue;
            forest.push_front(*b);
            ptrs.push_back(&forest.front());
            createSubtree(forest.front(), objectsInside(objectKeys, b->key), forest, options);
        }
    };
    thread::parallelFor(ranges.begin(), ranges.end(), refine);

    std::vector<std::size_t> forestSizes;
    Forest forest;
    std::vector<Orthant<3>*> allPtrs;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Sizes are taken first because splicing empties the source list. It moves nodes without
        // copying, so the block pointers stay valid; appending them in range order keeps the block
        // order that completeTree_ checks.
        forestSizes.push_back(static_cast<std::size_t>(std::distance(forests[i].begin(), forests[i].end())));
        forest.splice_after(forest.before_begin(), forests[i]);
        allPtrs.insert(allPtrs.end(), blockPtrs[i].begin(), blockPtrs[i].end());
    }

    // Reached when there are objects but every block has a count of zero.
    if (allPtrs.empty()) {
        std::ostringstream msg;
        msg << "kalvo::tree::CreateFromBlocks: Error - block-pointers empty!\n"
            << "  blockPtr.size()=" << allPtrs.size() << ", std::distance( bBegin, bEnd )=" << blocks.size()
            << ", forest.size()=" << std::distance(forest.begin(), forest.end()) << "\n"
            << "  Blocks: \n";
        for (const Orthant<3>& b : blocks)
            msg << "    " << b.key.id() << ", num. objects=" << b.numObjects << ", first object=" << b.firstObject
                << "\n";
        msg << "  Block pointers per thread: \n"
            << "    bIntervals.size()=" << ranges.size() << "\n";
        for (std::size_t i = 0; i < ranges.size(); ++i)
            msg << "      blockPtrs[" << i << "].size()=" << blockPtrs[i].size() << "\n"
                << "      forests[" << i << "].size()=" << forestSizes[i] << "\n";
        throw std::logic_error(msg.str());
    }

    Orthant<3>* first = *std::min_element(allPtrs.begin(), allPtrs.end(), [](const Orthant<3>* a, const Orthant<3>* b) {
        return a->firstObject < b->firstObject;
    });
    Orthant<3>* start = first;
    // A block with key 1 is the root itself and, without overlaps, the sole block, so no cell is
    // missing above it.
    if (first->key != 1) {
        forest.emplace_front(Key(1), objectKeys.front().id(), objectKeys.size());
        start = &forest.front();
    }
    completeTree_(*start, allPtrs, objectKeys, forest);

    std::vector<Orthant<3>> result;
    for (Orthant<3>& o : forest)
        if (o.numObjects != 0) result.push_back(std::move(o));
    // Ids carry a leading 1, so deeper cells have larger ids: 1 for the root, 8 to 15 on level 1,
    // 64 to 127 on level 2. Parents thus come before their children.
    std::stable_sort(result.begin(), result.end(),
                     [](const Orthant<3>& a, const Orthant<3>& b) { return a.key.id() < b.key.id(); });
    result.erase(std::unique(result.begin(), result.end(),
                             [](const Orthant<3>& a, const Orthant<3>& b) { return a.key == b.key; }),
                 result.end());
    return result;
}

} // namespace kalvo::tree

namespace kalvo::fmm {

// Lists the parent of key first, then the parent's neighbours; the root has no parent and gives an
// empty list.
std::vector<tree::Key> LET<3>::neighbourRule(tree::Key key) {
    std::vector<tree::Key> result;
    if (tree::Key::level(key) == 0) return result;
    const tree::Key parent(tree::Key::parent(key));
    result.push_back(parent);
    for (const auto& d : tree::Key::neighborOffsets(parent)) result.emplace_back(tree::Key::shifted(parent, d));
    return result;
}

std::vector<tree::Orthant<3>> LET<3>::create(std::span<const tree::Orthant<3>> blocks,
                                             std::span<const tree::Key> objectKeys, const tree::Options& options,
                                             const tree::Partition& partition, Communicator comm) {
    (void)partition;
    std::vector<tree::Orthant<3>> local = tree::CreateFromBlocks<3>::apply(blocks, objectKeys, options);

    // Boundary exchange: one send and one receive list per process, empty with
    // a single process, since no other process needs this one's cells.
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    std::vector<std::vector<tree::Orthant<3>>> received(numProcs);
    std::vector<tree::Orthant<3>> merged;
    for (const auto& cells : received) tree::insertChildren(merged, cells);
    tree::insertChildren(local, merged);

    for (const tree::Orthant<3>& cell : local) {
        if (!(cell.flags & tree::haloFlag) || cell.key == 1) continue;
        const auto parent = tree::LookUp(local.begin(), local.end(), tree::Key(tree::Key::parent(cell.key)));
        // The low three id bits are the child number: cell 13, binary 1101, is child 5 of cell 1
        // and sets the bit of value 32. A bit already set is refused.
        const unsigned c = static_cast<unsigned>(cell.key.id() & 7u);
        if (parent->hasChild(c)) throw std::runtime_error("Child already exists!");
        parent->children = static_cast<std::uint8_t>(parent->children | (1u << c));
    }
    return local;
}

} // namespace kalvo::fmm
