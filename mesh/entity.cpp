/*
 * Hashes node lists, extracts sub-entities and compares neighbouring elements by their node IDs.
 * The orientation test first counts the common nodes, then builds the edges of both elements
 * through getSubEntity and compares their end nodes. Entities only point at node IDs, so the
 * storage behind them must outlive them.
 */
#include "mesh/entity.hpp"

#include "mesh/tiny_vector.hpp"

namespace kalvo::topo {

namespace {

constexpr std::size_t fnvOffset_ = 0xcbf29ce484222325ULL;
constexpr std::size_t fnvPrime_ = 0x100000001b3ULL;

std::size_t fnv1a_(std::size_t id) {
    std::size_t h = fnvOffset_;
    for (int byte = 0; byte < 8; ++byte) {
        h ^= (id >> (8 * byte)) & 0xFFu; // least significant byte first
        h *= fnvPrime_;
    }
    return h;
}

} // namespace

std::size_t hashNodeSet(const std::size_t* ids, std::size_t count) {
    // An empty list returns before ids is read, so a null pointer is fine here.
    if (count == 0) return fnvOffset_;
    std::size_t h = fnv1a_(ids[0]);
    for (std::size_t k = 1; k < count; ++k) h ^= (h >> 2) + (h << 6) + fnv1a_(ids[k]) + 0x9E37779B9ULL;
    return h;
}

Entity<2> getSubEntity(const Entity<2>& element, std::size_t codim, std::size_t i, std::span<std::size_t> storage) {
    const SubEntityNodes local = getSubEntityNodes(element.type(), codim, i);
    if (local.size() > storage.size()) throw std::runtime_error("Provided storage too small");
    for (std::size_t k = 0; k < local.size(); ++k) storage[k] = element.nodes[local[k]];
    // The entity points into storage, so reusing that buffer changes the nodes of an earlier
    // result.
    return {storage.data(), local.size(), temporaryIndex};
}

std::vector<std::size_t> commonVertices(const Entity<2>& a, const Entity<2>& b) {
    const utility::TinyVector sa = utility::TinyVector(a.nodes, a.count).sorted();
    const utility::TinyVector sb = utility::TinyVector(b.nodes, b.count).sorted();
    std::vector<std::size_t> common;
    std::size_t i = 0, j = 0;
    // Merge of two sorted lists: 4, 7, 9 and 4, 9, 12 match at 4, skip 7, match at 9 and end.
    while (i < sa.size() && j < sb.size()) {
        if (sa[i] < sb[j]) {
            ++i;
        } else if (sb[j] < sa[i]) {
            ++j;
        } else {
            common.push_back(sa[i]);
            ++i;
            ++j;
        }
    }
    return common;
}

bool sharedEdgeRunsAlike(const Entity<2>& a, const Entity<2>& b) {
    if (commonVertices(a, b).size() != 2) return false;
    bool found = false;
    bool alike = false;
    // Two buffers, because edgeA must stay intact while edgeB is rebuilt in the inner loop.
    std::array<std::size_t, 2> ea{}, eb{};
    const std::size_t na = numSubEntities(a.type(), 1);
    const std::size_t nb = numSubEntities(b.type(), 1);
    for (std::size_t i = 0; i < na; ++i) {
        const Entity<2> edgeA = getSubEntity(a, 1, i, ea);
        for (std::size_t j = 0; j < nb; ++j) {
            const Entity<2> edgeB = getSubEntity(b, 1, j, eb);
            const bool opposite = edgeA.nodes[0] == edgeB.nodes[1] && edgeA.nodes[1] == edgeB.nodes[0];
            const bool same = !opposite && edgeA.nodes[0] == edgeB.nodes[0] && edgeA.nodes[1] == edgeB.nodes[1];
            if (!opposite && !same) continue;
            // The loops run on after a match so that a second one is noticed.
            if (found) throw utility::Exception<std::runtime_error>("Cannot find edge twice");
            found = true;
            alike = same;
        }
    }
    // Reached when the two common nodes do not form an edge in both elements.
    if (!found) throw utility::Exception<std::runtime_error>("Cannot find edge at all?");
    return alike;
}

} // namespace kalvo::topo
