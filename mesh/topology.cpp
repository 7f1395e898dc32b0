#include "mesh/topology.hpp"

#include "mesh/tiny_vector.hpp"
#include "foundation/parallel_for.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sstream>

namespace kalvo::topo {

namespace {

std::size_t elementSize_(std::size_t size) {
    surfaceShape(size); // refuses any other count
    return size;
}

std::size_t sortedHash_(const std::size_t* ids, std::size_t count) {
    const utility::TinyVector sorted = utility::TinyVector(ids, count).sorted();
    return hashNodeSet(sorted.data(), sorted.size());
}

[[noreturn]] void lookupFailure_(const char* which, const Entity<2>& entity) {
    std::ostringstream text;
    text << "Failing (" << which << ") to find subEntity ={ ";
    for (std::size_t k = 0; k < entity.count; ++k) text << entity.nodes[k] << ' ';
    text << "}" << '\n';
    throw utility::Exception<std::runtime_error>(text.str());
}

// Temporary edge entities received from other processes, over their own storage.
struct ReceivedEdges_ {
    utility::Lists<std::size_t> packed;
    std::vector<std::vector<Entity<2>>> byProcess;
};

// Exchange of queued edges between the members of the communicator. With one
// member the packed record is what it receives; the checks stay in force.
ReceivedEdges_ exchangeEdges_(const std::vector<std::vector<const Grid<2>::Edge*>>& toSend, Communicator comm) {
    const auto members = static_cast<std::size_t>(size(comm));
    if (toSend.size() != members) throw std::runtime_error("Sizes don't match");
    std::vector<std::size_t> sizes;
    sizes.reserve(toSend.size());
    for (const auto& list : toSend) sizes.push_back(2 * list.size());
    ReceivedEdges_ received;
    received.packed = utility::Lists<std::size_t>(sizes);
    for (std::size_t p = 0; p < toSend.size(); ++p) {
        auto row = received.packed.row(p);
        for (std::size_t k = 0; k < toSend[p].size(); ++k) {
            row[2 * k] = (*toSend[p][k])[0];
            row[2 * k + 1] = (*toSend[p][k])[1];
        }
    }
    if (received.packed.numRows() != members)
        throw std::runtime_error("To-be-sent list does not have the right size");
    received.byProcess.resize(members);
    for (std::size_t p = 0; p < members; ++p) {
        const auto row = received.packed.row(p);
        for (std::size_t k = 0; k + 1 < row.size(); k += 2)
            received.byProcess[p].emplace_back(row.data() + k, 2, temporaryIndex);
    }
    return received;
}

} // namespace

Grid<2>::Grid(std::size_t numElements, std::span<const std::size_t> corners, std::span<const std::size_t> offsets,
              std::span<const std::size_t> elementTags) {
    // The input arrays must cover what the counts announce.
    if (offsets.size() < numElements + 1 || elementTags.size() < numElements || offsets[numElements] > corners.size())
        throw std::runtime_error("Sizes don't match");

    // Vertices: the distinct corner node IDs, ascending.
    vertexIds.assign(corners.begin(), corners.begin() + static_cast<std::ptrdiff_t>(offsets[numElements]));
    std::sort(vertexIds.begin(), vertexIds.end());
    vertexIds.erase(std::unique(vertexIds.begin(), vertexIds.end()), vertexIds.end());
    counts[POINT] = vertexIds.size();

    // Elements.
    std::vector<std::size_t> sizes(numElements);
    for (std::size_t i = 0; i < numElements; ++i) {
        sizes[i] = elementSize_(offsets[i + 1] - offsets[i]);
        ++counts[sizes[i] == 3 ? TRIA : QUAD];
    }
    elementNodes = utility::Lists<std::size_t>(sizes);
    for (std::size_t i = 0; i < numElements; ++i)
        std::copy_n(corners.begin() + static_cast<std::ptrdiff_t>(offsets[i]), sizes[i],
                    elementNodes.row(i).begin());

    tags.assign(elementTags.begin(), elementTags.begin() + static_cast<std::ptrdiff_t>(numElements));
    regions = tags;
    std::sort(regions.begin(), regions.end());
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());

    // Edges in order of first appearance, in the direction of the element that
    // introduced them; the edge map gets one entry per edge.
    std::array<std::size_t, 4> storage{};
    for (std::size_t i = 0; i < numElements; ++i) {
        const Entity<2> el = element(i);
        const std::size_t localEdges = numSubEntities(el.type(), 1);
        for (std::size_t j = 0; j < localEdges; ++j) {
            const Entity<2> e = getSubEntity(el, 1, j, storage);
            if (findSubEntity(e, false) != temporaryIndex) continue;
            edgeMap.emplace(sortedHash_(e.nodes, 2), edgeNodes.size());
            edgeNodes.push_back({e.nodes[0], e.nodes[1]});
        }
    }
    counts[SEGMENT] = edgeNodes.size();

    // Every element is inserted, also one that repeats another's node set.
    for (std::size_t i = 0; i < numElements; ++i) {
        const auto row = elementNodes.row(i);
        elementMap.emplace(sortedHash_(row.data(), row.size()), i);
    }
}

EntityRange<Grid<2>::ElementIterator> Grid<2>::elements() const {
    const std::size_t n = numElements();
    return {ElementIterator(&elementNodes, 0, n), ElementIterator(&elementNodes, n, n)};
}

EntityRange<Grid<2>::EdgeIterator> Grid<2>::edges() const {
    const std::size_t n = numEdges();
    return {EdgeIterator(&edgeNodes, 0, n), EdgeIterator(&edgeNodes, n, n)};
}

EntityRange<Grid<2>::VertexIterator> Grid<2>::vertices() const {
    const std::size_t n = numVertices();
    return {VertexIterator(&vertexIds, 0, n), VertexIterator(&vertexIds, n, n)};
}

std::size_t Grid<2>::lookup_(const std::unordered_multimap<std::size_t, std::size_t>& map, const Entity<2>& entity,
                             bool fail, bool elementsWanted) const {
    const utility::TinyVector query = utility::TinyVector(entity.nodes, entity.count).sorted();
    const auto [first, last] = map.equal_range(hashNodeSet(query.data(), query.size()));
    if (first == last) {
        if (!fail) return temporaryIndex;
        lookupFailure_("I", entity);
    }
    // Equal keys come back in no fixed order; the smallest matching index is the
    // one inserted first.
    std::size_t found = temporaryIndex;
    for (auto it = first; it != last; ++it) {
        const Entity<2> candidate = elementsWanted ? element(it->second) : edge(it->second);
        if (candidate.count != query.size()) continue;
        if (utility::TinyVector(candidate.nodes, candidate.count).sorted() == query)
            found = std::min(found, it->second);
    }
    if (found == temporaryIndex && fail) lookupFailure_("II", entity);
    return found;
}

std::size_t Grid<2>::index(const Entity<2>& entity) const { return lookup_(elementMap, entity, true, true); }

std::size_t Grid<2>::findSubEntity(const Entity<2>& entity, bool fail) const {
    return lookup_(edgeMap, entity, fail, false);
}

std::size_t Grid<2>::vertexIndex(const Entity<2>& entity) const {
    // The past-the-end entity has no node to look for.
    if (entity.count == 0 || entity.nodes == nullptr)
        throw utility::Exception<std::runtime_error>("Failed to find vertex of an entity without nodes");
    return vertexIndex(entity.nodes[0]);
}

std::size_t Grid<2>::vertexIndex(std::size_t nodeId) const {
    const auto it = std::lower_bound(vertexIds.begin(), vertexIds.end(), nodeId);
    if (it == vertexIds.end() || *it != nodeId)
        throw utility::Exception<std::runtime_error>(
            fmt::format("Failed to find vertex {} (dim={}, entity dim={})", nodeId, 2, 0));
    return static_cast<std::size_t>(it - vertexIds.begin());
}

std::size_t Grid<2>::owner(std::size_t codim, std::size_t entityIndex) const {
    if (!ownership) return static_cast<std::size_t>(rank(worldCommunicator));
    std::size_t lowest = static_cast<std::size_t>(rank(ownership->comm));
    const auto& holders = ownership->holders.at(codim);
    if (const auto it = holders.find(entityIndex); it != holders.end())
        for (const std::size_t r : it->second) lowest = std::min(lowest, r);
    return lowest;
}

void Grid<2>::createOwnerships(Communicator comm) {
    ownership = std::make_unique<Ownerships>();
    ownership->comm = comm;
}

void Grid<2>::synchronizeEdgeOrientation() {
    const Communicator comm = ownership ? ownership->comm : worldCommunicator;
    const auto members = static_cast<std::size_t>(size(comm));
    const auto self = static_cast<std::size_t>(rank(comm));

    // Queue every edge that another process owns (the smallest holding rank).
    std::vector<std::vector<const Edge*>> toSend(members);
    if (ownership) {
        for (std::size_t i = 0; i < edgeNodes.size(); ++i) {
            const std::size_t e = findSubEntity(edge(i), true);
            const std::size_t edgeOwner = owner(1, e);
            if (edgeOwner != self) toSend.at(edgeOwner).push_back(&edgeNodes[e]);
        }
    }

    // Answer each request with the local edge in its stored direction.
    const ReceivedEdges_ requests = exchangeEdges_(toSend, comm);
    std::vector<std::vector<const Edge*>> replies(members);
    for (std::size_t p = 0; p < members; ++p)
        for (const Entity<2>& e : requests.byProcess[p]) replies[p].push_back(&edgeNodes[findSubEntity(e, true)]);

    // Take over the owners' directions.
    const ReceivedEdges_ answers = exchangeEdges_(replies, comm);
    for (const auto& fromProcess : answers.byProcess)
        for (const Entity<2>& e : fromProcess) edgeNodes[findSubEntity(e, true)] = {e.nodes[0], e.nodes[1]};
}

void Grid<2>::gatherTags() {
    if (!ownership) throw utility::Exception<std::runtime_error>("Ownerships has not been created yet");
    const auto members = static_cast<std::size_t>(size(ownership->comm));
    utility::Lists<std::size_t> packed;
    packed.assign({regions});
    // The gathered record: one list per member; with one member, the own list.
    const utility::Lists<std::size_t>& gathered = packed;
    if (gathered.numRows() != members) throw std::runtime_error("To-be-sent list does not have the right size");
    std::vector<std::size_t> all(gathered.values.begin(), gathered.values.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    regions = std::move(all);
}

namespace detail_ {

SubEntityToEntity<2, 1, 2, 0>::SubEntityToEntity(const Grid<2>& grid) {
    constexpr std::size_t empty = temporaryIndex;
    // The edges of every element, looked up once (on the pool), then counted
    // and placed in element order.
    const EntityToSubEntity elementEdges(grid);
    std::vector<std::size_t> edgeCounts(grid.numEdges(), 0);
    for (const std::size_t l : elementEdges.values) ++edgeCounts[l];

    resize(edgeCounts);
    std::fill(values.begin(), values.end(), empty);

    for (const Entity<2>& el : grid.elements()) {
        for (const std::size_t l : elementEdges.row(el.index())) {
            const auto list = row(l);
            const auto slot = std::find(list.begin(), list.end(), empty);
            if (slot == list.end()) {
                std::vector<std::size_t> claimants(list.begin(), list.end());
                claimants.push_back(el.index());
                throw Exception_("(EE) Failed to find slot for last entity (T-junction?)", l, std::move(claimants));
            }
            *slot = el.index();
        }
    }
}

EntityToSubEntity::EntityToSubEntity(const Grid<2>& grid) {
    std::vector<std::size_t> sizes;
    sizes.reserve(grid.numElements());
    for (const Entity<2>& el : grid.elements()) sizes.push_back(numSubEntities(el.type(), 1));
    resize(sizes);
    // Each element fills its own row; the look-ups only read the grid. A failed
    // look-up is that of the lowest element, as in one pass.
    const auto fill = [&](const thread::Range<std::size_t>& chunk) {
        std::array<std::size_t, 4> storage{};
        for (std::size_t e = chunk.begin; e < chunk.end; ++e) {
            const Entity<2> el = grid.element(e);
            const auto list = row(e);
            for (std::size_t j = 0; j < list.size(); ++j)
                list[j] = grid.findSubEntity(getSubEntity(el, 1, j, storage), true);
        }
    };
    // Work per element, three or four hashed look-ups: measured 330 to
    // 690 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr thread::ItemCost elementCost{400.0};
    thread::forEachRange(std::size_t{0}, grid.numElements(), elementCost, fill);
}

} // namespace detail_

} // namespace kalvo::topo
