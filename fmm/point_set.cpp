/*
 * Sorts items, either element centres or given points, along the Morton curve, finds the tree
 * cells that cover them and brings the grid's elements into the same order. Construction runs
 * fixed steps over shared members: box and keys first, then sorting, domain cells, the owner of
 * each input element and the local numbering. The steps that move points go through
 * exchangePoints_, which replaces points, recomputes keys and sorts both together, so keys[k]
 * keeps belonging to the three coordinates from 3k on. Free functions supply the Morton encoding,
 * the in-place permutations and the splitting of grid data by process.
 */
#include "fmm/point_set.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "foundation/exception.hpp"
#include "fmm/tree_partition.hpp"
#include "mesh/element_types.hpp"
#include "mesh/grid_filters.hpp"

namespace kalvo::tree {

std::vector<bits::MortonID<unsigned long long>> mortonIDsOfPoints(std::span<const double> points,
                                                                  const geom::BoundingBox<3>& box) {
    // One scale for all three axes keeps the cells cubes: in a box with extents 4, 2 and 1, a
    // point at the upper y face maps to 0.5 in y, not to 1.
    const double s = box.maxExtent();
    if (points.size() % 3 != 0) throw std::runtime_error("Cannot increment here");
    std::vector<bits::MortonID<unsigned long long>> keys(points.size() / 3);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // 0 / 0 (all points equal) gives NaN, which the encoding maps to 0.
        const bits::MortonID<unsigned long long>::Point p{(points[3 * i] - box.min[0]) / s,
                                                          (points[3 * i + 1] - box.min[1]) / s,
                                                          (points[3 * i + 2] - box.min[2]) / s};
        keys[i] = bits::MortonID<unsigned long long>::encode(p, 21);
    }
    return keys;
}

} // namespace kalvo::tree

namespace kalvo::grid {

namespace {

using RuntimeError = utility::Exception<std::runtime_error>;
using Key = PointSet::Key;

// Walks the cycles of the permutation; one visited bit per position.
template <class Move>
void followCycles(std::span<const std::size_t> permutation, Move move) {
    // Position k ends up with the old value of position permutation[k]. For {2, 0, 1} and values
    // {a, b, c}: a is saved, position 0 takes c, position 2 takes b, and position 1 closes the
    // cycle with the saved a, giving {c, a, b}.
    const std::size_t n = permutation.size();
    std::vector<bool> visited(n, false);
    for (std::size_t s = 0; s < n; ++s) {
        if (visited[s]) continue;
        // move(to, from) with from = n standing for the saved value of s.
        std::size_t k = s;
        // The first move of the cycle overwrites position s, but its old value is needed last, so
        // it is saved before the walk.
        move(n, s);
        while (true) {
            visited[k] = true;
            const std::size_t next = permutation[k];
            // Meeting a visited position other than the start means a duplicate index: {1, 1}
            // copies value 1 to position 0, then finds 1 pointing at itself. Moves already made
            // are not undone when this throws.
            if (next >= n || (visited[next] && next != s)) throw std::runtime_error("Sizes don't match");
            // Tested before the ordinary move, because in a cycle longer than one, position s has
            // already been overwritten. A fixed point just gets its own saved value back.
            if (next == s) {
                move(k, n);
                break;
            }
            move(k, next);
            k = next;
        }
    }
}

template <class T>
void permuteValues(std::span<const std::size_t> permutation, std::vector<T>& values) {
    if (permutation.size() != values.size()) throw std::runtime_error("Sizes don't match");
    T saved{};
    const std::size_t n = values.size();
    followCycles(permutation, [&](std::size_t to, std::size_t from) {
        if (to == n)
            saved = values[from];
        else if (from == n)
            values[to] = saved;
        else
            values[to] = values[from];
    });
}

void sortKeysAndPoints(std::vector<Key>& keys, std::vector<double>& points) {
    std::vector<std::size_t> idx(keys.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // Stable, so that points with equal keys keep their input order in every step.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return keys[a].id() < keys[b].id(); });
    // The sort reads keys through idx, so keys may change only after it has finished. The same idx
    // then goes over both arrays, which keeps point k with key k.
    permuteInPlace(idx, keys);
    permuteInPlace(idx, std::span<double>(points.data(), 3 * keys.size()));
}

} // namespace

// Coordinates of the nodes of element e in incidence order, dim values per node. nodeIds must be
// ascending, since each id is found by binary search. An e without a closing offset fails with the
// out_of_range of at().
std::vector<double> ElementsToPoints(const GridData& input, std::size_t e) {
    std::vector<double> result;
    const std::size_t dim = static_cast<std::size_t>(input.dim);
    for (std::uint64_t k = input.elementOffsets.at(e); k < input.elementOffsets.at(e + 1); ++k) {
        if (k >= input.incidence.size())
            throw std::runtime_error("ElementsToPoints: entity id " + std::to_string(k) + " not found " +
                                     std::to_string(input.incidence.size()));
        const std::uint64_t id = input.incidence[k];
        const auto it = std::lower_bound(input.nodeIds.begin(), input.nodeIds.end(), id);
        const std::size_t n = static_cast<std::size_t>(it - input.nodeIds.begin());
        // With dim 3 and nodeIds {4, 7, 9}, id 7 gives n = 1: coordinates 3 to 5 are read, so at
        // least 6 must exist. The end test comes first because the end iterator must not be
        // dereferenced.
        if (it == input.nodeIds.end() || *it != id || dim * (n + 1) > input.coordinates.size())
            throw std::runtime_error("ElementsToPoints: node " + std::to_string(id) + " not found");
        result.insert(result.end(), input.coordinates.begin() + static_cast<std::ptrdiff_t>(dim * n),
                      input.coordinates.begin() + static_cast<std::ptrdiff_t>(dim * (n + 1)));
    }
    return result;
}

void permuteInPlace(std::span<const std::size_t> permutation, std::vector<std::uint64_t>& values) {
    permuteValues(permutation, values);
}

void permuteInPlace(std::span<const std::size_t> permutation, std::vector<Key>& values) {
    permuteValues(permutation, values);
}

void permuteInPlace(std::span<const std::size_t> permutation, std::span<double> points) {
    // The permutation counts points while the array counts coordinates, so each move carries a
    // whole triple and two indices need six values.
    if (points.size() != 3 * permutation.size()) throw std::runtime_error("Sizes don't match");
    double saved[3] = {0, 0, 0};
    const std::size_t n = permutation.size();
    followCycles(permutation, [&](std::size_t to, std::size_t from) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (to == n)
                saved[a] = points[3 * from + a];
            else if (from == n)
                points[3 * to + a] = saved[a];
            else
                points[3 * to + a] = points[3 * from + a];
        }
    });
}

std::vector<GridData> splitGridData(const GridData& input, const utility::Lists<std::size_t>& sendLists) {
    std::vector<GridData> pieces;
    // Row r names the input elements for process r. An empty row still adds a piece, so that piece
    // r stays at index r.
    for (std::size_t r = 0; r < sendLists.numRows(); ++r) pieces.push_back(FilterElements(input, sendLists.row(r)));
    return pieces;
}

std::vector<GridData> exchangeGridData(const std::vector<GridData>& pieces) {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(worldCommunicator));
    // Element and node counts per destination, sent ahead of the data.
    std::vector<std::uint64_t> elementCounts, nodeCounts;
    for (const GridData& piece : pieces) {
        elementCounts.push_back(piece.numElements);
        nodeCounts.push_back(piece.numNodes);
    }
    // The pieces are indexed by rank, so there must be one for each process, even for a process
    // that gets no elements.
    if (elementCounts.size() != numProcs || nodeCounts.size() != numProcs)
        throw std::runtime_error("To-be-sent list does not have the right size");
    return {pieces[static_cast<std::size_t>(kalvo::rank(worldCommunicator))]};
}

void PointSet::fromElementCentres(const GridData& input, std::span<double> coordinates) {
    const std::size_t E = static_cast<std::size_t>(input.numElements);
    if (coordinates.size() < 3 * E) throw std::runtime_error("Provided coordinate span is too small");
    const std::size_t dim = static_cast<std::size_t>(input.dim);
    for (std::size_t e = 0; e < E; ++e) {
        const std::size_t c = static_cast<std::size_t>(numElementNodes(input.elementTypes.at(e)));
        const std::vector<double> nodes = ElementsToPoints(input, e);
        double sum[3] = {0, 0, 0};
        // With two coordinates per node the third sum stays 0: the nodes (0, 0), (3, 0) and (0, 3)
        // give the centre (1, 1, 0). An element with fewer nodes than its type demands fails in
        // at().
        for (std::size_t n = 0; n < c; ++n)
            for (std::size_t a = 0; a < 3 && a < dim; ++a) sum[a] += nodes.at(dim * n + a);
        for (std::size_t a = 0; a < 3; ++a) coordinates[3 * e + a] = sum[a] / static_cast<double>(c);
    }
}

void PointSet::scatterToPoints(std::span<const std::uint64_t> values, std::span<std::uint64_t> result) const {
    scatter_(values, result);
}

void PointSet::sortByKey_() { sortKeysAndPoints(keys, points); }

// Keeps the first r points, where r is the length of this process's row; the indices in the row
// are not read. box must be set before the call, because the keys are computed from it.
void PointSet::exchangePoints_(const utility::Lists<std::size_t>& lists) {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    if (lists.numRows() != numProcs) throw std::runtime_error("List size does not match communicator");
    // This process receives the points of its own row, in their current order.
    const std::size_t r = lists.sizes[static_cast<std::size_t>(kalvo::rank(comm))];
    std::vector<double> received(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(3 * std::min(r, points.size() / 3)));
    points.swap(received);
    // Rebuilding the keys gives them the same count as the points that stayed, as the sort
    // requires. In an unchanged box a point gets the same key as before.
    keys = tree::mortonIDsOfPoints(points, box);
    sortByKey_();
}

std::vector<double> PointSet::elementCentres(const GridData& input) {
    std::vector<double> centres(3 * static_cast<std::size_t>(input.numElements), 0.0);
    fromElementCentres(input, centres);
    return centres;
}

// The element centres are distributed first; the local grid follows the
// elements to their processes. With fewer than two elements there is nothing
// to distribute: the local grid is the input as it is.
PointSet::PointSet(const GridData& input, Communicator communicator)
    : PointSet(elementCentres(input), communicator) {
    localGrids.assign(1, GridData{});
    // Same limit as in the delegated constructor, which returns before it fills sendLists and
    // order; buildLocalGrid_ depends on both.
    if (input.numElements < 2) {
        localGrids[0] = input;
        return;
    }
    buildLocalGrid_(input);
}

// The construction, step by step.
PointSet::PointSet(std::vector<double> itemPoints, Communicator communicator)
    : comm(communicator),
      elementPartition(communicator, itemPoints.size() / 3),
      pointPartition(elementPartition),
      points(std::move(itemPoints)),
      localIndex(8),
      gridComm(communicator) {
    localIndex.max_load_factor(1.0f);
    if (points.size() % 3 != 0) throw std::runtime_error("Point list length is not a multiple of 3");
    keyPoints_();
    // The steps below read keys.front() and keys.back(), which an empty set does not have. With
    // zero or one point, domains stays at the root cell, Key(1).
    if (points.size() / 3 < 2) return;
    // The order is binding: domains come from sorted keys, points are gathered by domain, and
    // owners are looked up in the key range that the gathering leaves.
    sortGlobally_();
    findDomains_();
    distributeDomains_();
    gatherDomainPoints_();
    assignElementsToProcesses_();
    numberLocalElements_();
}

// One point per item, keyed and sorted along the Morton curve.
void PointSet::keyPoints_() {
    box = geom::BoundingBox<3>(points, comm);
    keys = tree::mortonIDsOfPoints(points, box);
    // Copied before the sort, so inputKeys[i] stays the key of input item i. The owners and send
    // lists are later built from these positions.
    inputKeys = keys;
    sortByKey_();
    {
        // A single row listing every index, so no point is dropped. exchangePoints_ accepts one
        // row only when the communicator has one process.
        utility::Lists<std::size_t> all(std::vector<std::size_t>{keys.size()});
        std::iota(all.values.begin(), all.values.end(), std::size_t{0});
        exchangePoints_(all);
    }
    pointPartition = sparse::Partition(comm, keys.size());
    domains = {Key(1)};
}

// Global sort; stable, so with ascending keys nothing moves.
void PointSet::sortGlobally_() {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::vector<std::size_t> perm = tree::sortPermutation(
        tree::RadixSorter(keys.size(), 4, 16, 16, sparse::Partition(comm, keys.size())), keys);
    std::vector<std::vector<std::size_t>> rows(numProcs);
    for (const std::size_t g : perm) rows[static_cast<std::size_t>(pointPartition.owner(g))].push_back(g);
    if (rows.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");
    // The permutation holds global positions; subtracting the first offset makes them local to
    // process 0. With offset 100, position 103 becomes 3.
    for (std::size_t& g : rows[0]) g -= pointPartition.offsets[0];
    utility::Lists<std::size_t> lists;
    lists.assign(rows);
    exchangePoints_(lists);
}

// Domain cells: the coarsest cells of the key range, completed to a cover.
void PointSet::findDomains_() {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::size_t myRank = static_cast<std::size_t>(kalvo::rank(comm));
    const Key a = keys.front(), b = keys.back();
    std::vector<Key> blocks;
    // All points share one level-21 cell, so there is no region between the ends and that cell is
    // the only block.
    if (a == b) {
        blocks = {a};
    } else {
        std::vector<Key> s = {a};
        const std::vector<Key> between = tree::completeRegion(a, b);
        s.insert(s.end(), between.begin(), between.end());
        s.push_back(b);
        // The smallest level is the coarsest. If s has levels 21, 5, 4, 5, 21, only the level-4
        // cell becomes a block. If nothing lies between a and b, both are at level 21 and both are
        // kept.
        unsigned coarsest = Key::maxLevel;
        for (const Key k : s) coarsest = std::min(coarsest, Key::level(k));
        for (const Key k : s)
            if (Key::level(k) == coarsest) blocks.push_back(k);
    }
    std::vector<bool> active(numProcs, false);
    active[myRank] = true;
    domains = tree::makeCoarseBlocks(blocks, active);
    // The tree constructor takes its block keys in Morton order, so the domains are left sorted
    // that way.
    std::sort(domains.begin(), domains.end(), [](Key x, Key y) { return bits::mortonLess(x, y); });
}

// Domain distribution: every domain stays with the one process.
void PointSet::distributeDomains_() {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::size_t myRank = static_cast<std::size_t>(kalvo::rank(comm));
    const std::vector<std::uint64_t> counts = tree::distributeBlocksAndPoints(domains, keys, comm);
    (void)counts;
    std::vector<std::vector<Key>> rows(numProcs);
    for (const Key d : domains) rows[0].push_back(d);
    if (rows.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");
    domains = rows[myRank];
    std::sort(domains.begin(), domains.end(), [](Key x, Key y) { return bits::mortonLess(x, y); });
}

// Points of the domains, domain after domain.
void PointSet::gatherDomainPoints_() {
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::size_t myRank = static_cast<std::size_t>(kalvo::rank(comm));
    const tree::Partition partition = tree::Partition::single(keys.front(), keys.back());
    std::vector<std::vector<Key>> rows(numProcs);
    for (const Key d : domains)
        for (const int p : partition.check(d)) rows[static_cast<std::size_t>(p)].push_back(d);
    if (rows.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");
    std::vector<std::size_t> indices;
    for (const Key d : rows[myRank]) {
        const unsigned l = Key::level(d);
        const auto f = bits::lowerBoundAtLevel(keys.begin(), keys.end(), d, l);
        // The lower bound is the first key not before d, which may already lie in a later cell.
        // The domain holds points only if the ancestor of that key at level l is d itself;
        // otherwise it adds no indices.
        if (f == keys.end() || bits::keyAtLevel(*f, l) != d.id()) continue;
        // Searched as an upper bound: d + 1 would wrap to 0 for the last
        // level-21 cell and lose its points.
        const auto last = bits::upperBoundAtLevel(f, keys.end(), d, l);
        for (auto it = f; it != last; ++it) indices.push_back(static_cast<std::size_t>(it - keys.begin()));
    }
    utility::Lists<std::size_t> lists;
    // The length of this row decides how many points survive the exchange, so a point in no domain
    // lowers the count and a point in two overlapping domains raises it.
    lists.assign({indices});
    exchangePoints_(lists);
    pointPartition = sparse::Partition(comm, keys.size());
}

// Elements to processes: the owner of every input element, the send lists,
// and the order of the received elements by key.
void PointSet::assignElementsToProcesses_() {
    const std::size_t E = inputKeys.size();
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::size_t myRank = static_cast<std::size_t>(kalvo::rank(comm));
    // The range comes from the gathered keys, while the lookups below use the keys of the input.
    // An input element must therefore still fall to exactly one process, or construction fails.
    const tree::Partition partition = tree::Partition::single(keys.front(), keys.back());
    owners.assign(E, 0);
    std::vector<std::size_t> rowSizes(numProcs, 0);
    for (std::size_t i = 0; i < E; ++i) {
        const std::vector<int> procs = partition.check(inputKeys[i]);
        if (procs.size() > 1)
            throw RuntimeError(fmt::format("Particle {} can only belong to more than one domain", inputKeys[i].id()));
        if (procs.empty()) {
            std::cerr << "(EE) " + partition.toString() + "\n";
            throw RuntimeError(fmt::format("Particle {} does not belong to any domain", inputKeys[i].id()));
        }
        owners[i] = procs[0];
        ++rowSizes[static_cast<std::size_t>(procs[0])];
    }
    // The counts fix the row lengths, then a cursor per row fills them. Owners {0, 1, 0} give
    // sizes {2, 1} and rows {0, 2} and {1}, so elements stay in input order within a row.
    sendLists = utility::Lists<std::size_t>(rowSizes);
    std::vector<std::size_t> fill(numProcs, 0);
    for (std::size_t i = 0; i < E; ++i) {
        const std::size_t p = static_cast<std::size_t>(owners[i]);
        sendLists.row(p)[fill[p]++] = i;
    }

    // Filled in the same input order as the send lists, so position x in a key row and in the
    // matching row of sendLists means the same element. order relies on this.
    std::vector<std::vector<Key>> keyRows(numProcs);
    for (std::size_t i = 0; i < E; ++i) {
        const std::vector<int> procs = partition.check(inputKeys[i]);
        if (procs.size() != 1)
            throw RuntimeError("Things are not correctly setup: a particle can only belong to one domain");
        keyRows[static_cast<std::size_t>(procs[0])].push_back(inputKeys[i]);
    }
    if (keyRows.size() != numProcs) throw std::runtime_error("To-be-sent list does not have the right size");
    const std::vector<Key>& received = keyRows[myRank];
    if (received.size() != keys.size()) throw RuntimeError("Expected to receive as many IDs as I have points");
    // order[k] is the received position of the element with the k-th smallest key: ids {9, 4, 6}
    // give {1, 2, 0}. Equal keys keep their input order, as in sortKeysAndPoints, so both sorts
    // agree on ties.
    order.resize(received.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return received[x].id() < received[y].id(); });
}

// Local numbering of the elements: global element index to local position.
void PointSet::numberLocalElements_() {
    const std::size_t E = inputKeys.size();
    std::vector<std::uint64_t> global(E);
    for (std::size_t i = 0; i < E; ++i) global[i] = elementPartition.offsets[0] + i;
    std::vector<std::uint64_t> atPoint(keys.size());
    scatterToPoints(global, atPoint);
    // Inverts the list: atPoint {2, 0, 1} stores 2 -> 0, 0 -> 1 and 1 -> 2, so a global element
    // index leads to its position in key order.
    for (std::size_t k = 0; k < atPoint.size(); ++k) localIndex[static_cast<std::size_t>(atPoint[k])] = k;
}

// Local grid data in key order.
void PointSet::buildLocalGrid_(const GridData& input) {
    std::vector<GridData> received = exchangeGridData(splitGridData(input, sendLists));
    localGrids[0] = MergeGridData(received);
    // order counts positions in the send-list row, so it is applied once, straight after the
    // merge. Local element k then belongs to point k, the numbering that localIndex uses.
    reorderElements(localGrids[0], order);
}

} // namespace kalvo::grid
