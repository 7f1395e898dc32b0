/*
 * Selects, merges and reorders the elements of mesh records and keeps the node lists in step with
 * them. SurfaceElements picks indices by element dimension and passes them to FilterElements,
 * which rebuilds the offsets and fetches coordinates through gatherNodeCoordinates. MergeGridData
 * concatenates its records, sorts the nodes with sortNodesById and lets FilterUnusedNodes reduce
 * them to one entry per used ID. Node lookups are bisections, so they need node IDs in ascending
 * order. Elements refer to nodes by ID, so nodes can be moved or dropped without rewriting the
 * incidence.
 */
#include "mesh/grid_filters.hpp"

#include "mesh/element_types.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kalvo::grid {

namespace {

// std::unique only drops equal neighbours, so the sort has to come first.
void sortUnique_(std::vector<std::uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Offsets of element i's run in the incidence, refusing runs outside it.
std::pair<std::uint64_t, std::uint64_t> runOf_(const GridData& data, std::uint64_t i, const char* who) {
    // Element i needs offsets i and i + 1. The run returned is half open, so its length is the
    // second value minus the first.
    if (i + 1 >= data.elementOffsets.size() || data.elementOffsets[i] > data.elementOffsets[i + 1] ||
        data.elementOffsets[i + 1] > data.incidence.size())
        throw std::runtime_error(std::string(who) + ": element " + std::to_string(i) +
                                 " has no valid run in the incidence table");
    return {data.elementOffsets[i], data.elementOffsets[i + 1]};
}

} // namespace

void gatherNodeCoordinates(std::span<const std::uint64_t> sourceIds, std::span<const double> sourceCoords,
                           std::vector<std::uint64_t>& wanted, std::vector<double>& out) {
    // Handled apart because the row width below is found by dividing by the number of source IDs.
    if (sourceIds.empty()) {
        // Nothing to copy from; an ID that is wanted all the same is missing.
        if (!wanted.empty()) {
            // Sorted so that the message names the smallest missing ID.
            sortUnique_(wanted);
            throw std::runtime_error("gatherNodeCoordinates: node " + std::to_string(wanted.front()) + " not found ");
        }
        return;
    }
    sortUnique_(wanted);
    // Coordinates per node, derived from the sizes: 12 values for 4 IDs give rows of 3.
    const std::size_t a = sourceCoords.size() / sourceIds.size();
    out.resize(a * wanted.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        // Yields the first ID that is not less than the wanted one, so a missing ID shows up
        // either as the end or as a larger ID.
        const auto it = std::lower_bound(sourceIds.begin(), sourceIds.end(), wanted[k]);
        if (it == sourceIds.end() || *it != wanted[k])
            throw std::runtime_error("gatherNodeCoordinates: node " + std::to_string(wanted[k]) + " not found ");
        const auto j = static_cast<std::size_t>(it - sourceIds.begin());
        std::copy_n(sourceCoords.begin() + static_cast<std::ptrdiff_t>(j * a), a,
                    out.begin() + static_cast<std::ptrdiff_t>(k * a));
    }
}

// Works in two passes: the first validates each kept element and builds types, tags and offsets,
// the second copies the node IDs. The second pass relies on the run checks of the first and does
// not repeat them.
GridData FilterElements(const GridData& input, std::span<const std::uint64_t> ids) {
    if (input.numElements == 0) return input;

    std::vector<std::uint64_t> kept;
    kept.reserve(ids.size());
    // For six elements, the indices 4, 1, 4, 9 lose the 9 here and become 1, 4 after the sort.
    for (const std::uint64_t i : ids)
        if (i < input.numElements) kept.push_back(i);
    sortUnique_(kept);

    GridData result;
    result.dim = input.dim;
    result.numElements = kept.size();
    result.elementTypes.resize(kept.size());
    result.elementTags.resize(kept.size());
    result.elementOffsets.assign(kept.size() + 1, 0);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::uint64_t i = kept[k];
        // The record is not run through checkConsistent here, so the element count may exceed the
        // sizes of the vectors; each is therefore checked before it is indexed.
        if (i >= input.elementTypes.size()) {
            std::ostringstream text;
            text << "FilterElements: filter ID " << i << " too high (size=" << input.elementTypes.size() << "): "
                 << "#n=" << input.numNodes << " #e=" << input.numElements << "==" << input.elementTypes.size();
            throw std::runtime_error(text.str());
        }
        if (i >= input.elementTags.size())
            throw std::runtime_error("FilterElements: element " + std::to_string(i) + " has no tag");
        const std::uint64_t count = numElementNodes(input.elementTypes[i]);
        const auto [begin, end] = runOf_(input, i, "FilterElements");
        // The new offsets advance by the type's count while the copy below takes the whole input
        // run, so the two lengths must agree or the offsets would not match the incidence.
        if (end - begin != count)
            throw std::runtime_error("FilterElements: element " + std::to_string(i) + " has " +
                                     std::to_string(end - begin) + " node IDs, its type " +
                                     elementTypeName(input.elementTypes[i]) + " has " + std::to_string(count));
        result.elementTypes[k] = input.elementTypes[i];
        result.elementTags[k] = input.elementTags[i];
        // A running sum: kept elements of 3 and 4 nodes give the offsets 0, 3, 7.
        result.elementOffsets[k + 1] = result.elementOffsets[k] + count;
    }

    result.incidence.reserve(result.elementOffsets.back());
    for (const std::uint64_t i : kept)
        result.incidence.insert(result.incidence.end(),
                                input.incidence.begin() + static_cast<std::ptrdiff_t>(input.elementOffsets[i]),
                                input.incidence.begin() + static_cast<std::ptrdiff_t>(input.elementOffsets[i + 1]));

    // The incidence serves as the list of wanted IDs; the call sorts and de-duplicates this copy
    // in place, which turns it into the node list.
    result.nodeIds = result.incidence;
    gatherNodeCoordinates(input.nodeIds, input.coordinates, result.nodeIds, result.coordinates);
    result.numNodes = result.nodeIds.size();
    return result;
}

GridData SurfaceElements(const GridData& input, std::vector<std::pair<std::uint64_t, std::uint64_t>>& skipped) {
    skipped.clear();
    std::vector<std::uint64_t> surface;
    // An ordered map, so the counts come out ascending by type code.
    std::map<std::uint64_t, std::uint64_t> others;
    for (std::size_t e = 0; e < input.elementTypes.size(); ++e) {
        // Dimension 2 selects the surface elements; the index e, not a node or tag number, is what
        // FilterElements expects.
        if (elementDimension(input.elementTypes[e]) == 2) surface.push_back(e);
        else ++others[input.elementTypes[e]];
    }
    skipped.assign(others.begin(), others.end());
    if (others.empty()) return input;
    return FilterElements(input, surface);
}

// Expects the old node IDs in ascending order, though an ID may occur several times. The incidence
// decides which nodes remain; the offsets and the incidence itself are not touched.
void FilterUnusedNodes(GridData& data) {
    const std::vector<std::uint64_t> oldIds = data.nodeIds;
    const std::vector<double> oldCoords = data.coordinates;

    data.nodeIds = data.incidence;
    sortUnique_(data.nodeIds);
    data.numNodes = data.nodeIds.size();
    data.coordinates.assign(data.dim * data.numNodes, 0.0);

    auto from = oldIds.begin();
    for (std::size_t k = 0; k < data.nodeIds.size(); ++k) {
        const std::uint64_t id = data.nodeIds[k];
        // Both lists ascend, so each search can start where the last one ended. With old IDs 2, 5,
        // 5, 9 and used IDs 5, 9 it stops at positions 1 and 3; the first of equal IDs supplies
        // the coordinates, which is how duplicates disappear.
        from = std::lower_bound(from, oldIds.end(), id);
        if (from == oldIds.end() || *from != id)
            throw std::runtime_error("FilterUnusedNodes: node " + std::to_string(id) + " not found ");
        const auto j = static_cast<std::size_t>(from - oldIds.begin());
        // The node's whole row, up to (j + 1) * dim, must lie inside the old coordinates before it
        // is copied.
        if ((j + 1) * data.dim > oldCoords.size())
            throw std::runtime_error("FilterUnusedNodes: node " + std::to_string(id) + " has no coordinates");
        std::copy_n(oldCoords.begin() + static_cast<std::ptrdiff_t>(j * data.dim), data.dim,
                    data.coordinates.begin() + static_cast<std::ptrdiff_t>(k * data.dim));
    }
}

void sortNodesById(std::vector<std::uint64_t>& ids, std::vector<double>& coords, std::uint64_t d) {
    if (ids.empty()) return;
    std::vector<std::size_t> permutation(ids.size());
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    // Sorts positions instead of IDs so that one order can be applied to both vectors: IDs 7, 3, 5
    // give the positions 1, 2, 0. Equal IDs become neighbours.
    std::sort(permutation.begin(), permutation.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
    std::vector<std::uint64_t> sortedIds(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) sortedIds[k] = ids[permutation[k]];
    ids = std::move(sortedIds);
    if (coords.size() != d * ids.size()) throw std::runtime_error("Sizes don't match");
    std::vector<double> sortedCoords(coords.size());
    for (std::size_t k = 0; k < ids.size(); ++k)
        std::copy_n(coords.begin() + static_cast<std::ptrdiff_t>(permutation[k] * d), d,
                    sortedCoords.begin() + static_cast<std::ptrdiff_t>(k * d));
    coords = std::move(sortedCoords);
}

GridData MergeGridData(const std::vector<const GridData*>& list) {
    if (list.empty()) throw std::runtime_error("MergeGridData empty list");
    if (list.size() == 1) return *list.front();

    GridData result;
    result.dim = list.front()->dim;
    result.numNodes = 0;
    result.numElements = 0;
    std::uint64_t incidenceTotal = 0;
    for (const GridData* part : list) {
        if (part->dim != result.dim) throw std::runtime_error("MergeGridData world dimensions do not match");
        // An empty offset table is refused first, since back() needs at least one entry.
        if (part->elementOffsets.empty() || part->elementOffsets.back() > part->incidence.size())
            throw std::runtime_error("MergeGridData: record with an inconsistent incidence table");
        result.numNodes += part->numNodes;
        result.numElements += part->numElements;
        incidenceTotal += part->elementOffsets.back();
    }

    // A new record starts with a single 0 in its offsets; it is removed because the first part
    // brings its own.
    result.elementOffsets.clear();
    std::uint64_t before = 0;
    for (const GridData* part : list) {
        result.coordinates.insert(result.coordinates.end(), part->coordinates.begin(), part->coordinates.end());
        result.nodeIds.insert(result.nodeIds.end(), part->nodeIds.begin(), part->nodeIds.end());
        result.elementTypes.insert(result.elementTypes.end(), part->elementTypes.begin(), part->elementTypes.end());
        result.incidence.insert(result.incidence.end(), part->incidence.begin(), part->incidence.end());
        result.elementTags.insert(result.elementTags.end(), part->elementTags.begin(), part->elementTags.end());
        // Leaves out each part's last offset, since the next part's first one marks the same
        // place. Offsets 0, 3, 6 and 0, 4, with 6 and 4 node IDs, give 0, 3, 6 and then the
        // closing total 10.
        for (std::size_t e = 0; e + 1 < part->elementOffsets.size(); ++e)
            result.elementOffsets.push_back(part->elementOffsets[e] + before);
        before += part->incidence.size();
    }
    result.elementOffsets.push_back(incidenceTotal);

    // Must come before FilterUnusedNodes, which bisects the node IDs and would miss nodes in an
    // unsorted list.
    sortNodesById(result.nodeIds, result.coordinates, result.dim);
    result.numNodes = result.nodeIds.size();
    // Also replaces the node count, which until here still counts shared nodes once per record.
    FilterUnusedNodes(result);
    return result;
}

GridData MergeGridData(const std::vector<GridData>& list) {
    std::vector<const GridData*> pointers;
    pointers.reserve(list.size());
    // The pointers refer to the caller's records and are used only during this call; the result is
    // a record of its own.
    for (const GridData& g : list) pointers.push_back(&g);
    return MergeGridData(pointers);
}

void reorderElements(GridData& data, std::span<const std::uint64_t> p) {
    const std::size_t n = data.elementTypes.size();
    std::vector<bool> seen(n, false);
    if (p.size() != n || data.elementTags.size() != n)
        throw std::runtime_error("reorderElements: the order does not list every element once");
    // With the length equal to n, every index below n and none repeated, p must be a permutation
    // of all elements.
    for (const std::uint64_t i : p) {
        if (i >= n || seen[i]) throw std::runtime_error("reorderElements: the order does not list every element once");
        seen[i] = true;
    }

    // The new tables are built aside, because elements are read from the old ones in arbitrary
    // order and a bad run may still throw; the record changes only once all runs are copied.
    std::vector<std::uint64_t> types(n), tags(n), offsets(n + 1), incidence;
    incidence.reserve(data.incidence.size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t i = p[k];
        const auto [begin, end] = runOf_(data, i, "reorderElements");
        types[k] = data.elementTypes[i];
        tags[k] = data.elementTags[i];
        // Offsets are computed anew since runs differ in length: node counts 3, 4, 3 with the
        // order 2, 0, 1 give the offsets 0, 3, 6 and a final 10.
        offsets[k] = incidence.size();
        incidence.insert(incidence.end(), data.incidence.begin() + static_cast<std::ptrdiff_t>(begin),
                         data.incidence.begin() + static_cast<std::ptrdiff_t>(end));
    }
    offsets[n] = incidence.size();
    data.elementTypes = std::move(types);
    data.elementTags = std::move(tags);
    data.elementOffsets = std::move(offsets);
    data.incidence = std::move(incidence);
}

} // namespace kalvo::grid
