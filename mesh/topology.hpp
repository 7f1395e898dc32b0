#pragma once
#include "foundation/communicator.hpp"
#include "foundation/lists.hpp"
#include "mesh/entity.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvo::topo {

// Which processes hold each entity, per codimension (element, edge, vertex),
// keyed by entity index; empty in a one-process run, where rank 0 owns all.
struct Ownerships {
    std::array<std::unordered_map<std::size_t, std::vector<std::size_t>>, 3> holders;
    Communicator comm = worldCommunicator;
};

template <std::size_t Dim>
class Grid;

// Topology of a surface grid: triangles and quadrilaterals by the node IDs of
// their corners, the edges and vertices derived from them, region tags, and the
// hash maps that find an entity from its node set.
//
// Numbering: element i is the i-th input element; vertices are the distinct
// corner node IDs in ascending order; edges are numbered in order of first
// appearance (elements in order, local edges in reference order) and stored in
// the direction of the element that introduced them.
template <>
class Grid<2> {
public:
    using Edge = std::array<std::size_t, 2>;
    using ElementIterator = EntityIterator<2, const utility::Lists<std::size_t>>;
    using EdgeIterator = EntityIterator<2, const std::vector<Edge>>;
    using VertexIterator = EntityIterator<2, const std::vector<std::size_t>>;

    // numElements elements; element i has the corners corners[offsets[i] .. offsets[i+1]-1]
    // and the region tag tags[i]. The arrays are read, not kept.
    Grid(std::size_t numElements, std::span<const std::size_t> corners, std::span<const std::size_t> offsets,
         std::span<const std::size_t> tags);

    Grid(Grid&&) noexcept = default;
    Grid& operator=(Grid&&) noexcept = default;

    EntityRange<ElementIterator> elements() const;
    EntityRange<EdgeIterator> edges() const;
    EntityRange<VertexIterator> vertices() const;

    std::size_t numElements() const { return elementNodes.numRows(); }
    std::size_t numEdges() const { return edgeNodes.size(); }
    std::size_t numVertices() const { return vertexIds.size(); }

    Entity<2> element(std::size_t i) const { return detail_::loadEntity_(elementNodes, i); }
    Entity<2> edge(std::size_t i) const { return detail_::loadEntity_(edgeNodes, i); }
    Entity<2> vertex(std::size_t i) const { return detail_::loadEntity_(vertexIds, i); }

    // Element index of an entity with an element's node set (any order; the
    // smallest index when several elements share the node set).
    std::size_t index(const Entity<2>& entity) const;
    // Edge index of an entity with an edge's node set, from either direction;
    // a missing edge throws when fail is set, else gives temporaryIndex.
    std::size_t findSubEntity(const Entity<2>& entity, bool fail) const;
    // Vertex index of the entity's first node ID.
    std::size_t vertexIndex(const Entity<2>& entity) const;
    std::size_t vertexIndex(std::size_t nodeId) const;

    // Rank owning entity `index` of a codimension: the lowest rank among the
    // processes holding it; without an ownership record the own rank owns all.
    std::size_t owner(std::size_t codim, std::size_t index) const;

    // Attaches a new, empty ownership record over the communicator.
    void createOwnerships(Communicator comm);
    // Gives every edge the direction stored by the process that owns it.
    void synchronizeEdgeOrientation();
    // Replaces the region list by the union over all processes.
    void gatherTags();

    utility::Lists<std::size_t> elementNodes; // corner node IDs per element, local vertex order
    std::vector<Edge> edgeNodes;              // per edge its two node IDs, stored direction
    std::vector<std::size_t> vertexIds;       // distinct corner node IDs, ascending
    std::array<std::size_t, 8> counts{};      // by reference type: [0] vertices, [1] edges, [2] triangles, [3] quads
    std::vector<std::size_t> tags;            // region tag per element
    std::vector<std::size_t> regions;         // distinct tags, ascending
    std::unordered_multimap<std::size_t, std::size_t> edgeMap;    // sorted-node hash -> edge index
    std::unordered_multimap<std::size_t, std::size_t> elementMap; // sorted-node hash -> element index
    std::unique_ptr<Ownerships> ownership;

private:
    std::size_t lookup_(const std::unordered_multimap<std::size_t, std::size_t>& map, const Entity<2>& entity,
                        bool fail, bool elements) const;
};

namespace detail_ {

template <std::size_t Dim, std::size_t SubCodim, std::size_t GridDim, std::size_t EntityCodim>
class SubEntityToEntity;

// For every edge (edge order) the indices of the elements that contain it, ascending.
template <>
class SubEntityToEntity<2, 1, 2, 0> : public utility::Lists<std::size_t> {
public:
    // More elements claim an edge than were counted for it.
    class Exception_ : public std::exception {
    public:
        Exception_(std::string message, std::size_t edge, std::vector<std::size_t> elements)
            : message_(std::move(message)), edge_(edge), elements_(std::move(elements)) {}
        const char* what() const noexcept override { return message_.c_str(); }
        std::size_t edge() const { return edge_; }
        const std::vector<std::size_t>& elements() const { return elements_; }

    private:
        std::string message_;
        std::size_t edge_;
        std::vector<std::size_t> elements_;
    };

    explicit SubEntityToEntity(const Grid<2>& grid);
};

// For every element (element order) the edge index of each local edge.
class EntityToSubEntity : public utility::Lists<std::size_t> {
public:
    explicit EntityToSubEntity(const Grid<2>& grid);
};

} // namespace detail_

} // namespace kalvo::topo
