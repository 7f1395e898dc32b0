#pragma once
// Mesh records built in memory for the geometry, grid and report tests.
#include "mesh/element_types.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/sphere_mesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::grid::test_meshes {

inline GridData meshFromText(const std::string& text) {
    GridData data;
    std::istringstream in(text);
    readMesh(data, in);
    return data;
}

// The same text taken word by word without the reader's checks: records the
// reader refuses (another coordinate dimension, repeated or coincident nodes)
// that the later stages must still handle when a record is made elsewhere.
inline GridData recordFromText(const std::string& text) {
    GridData data;
    std::istringstream in(text);
    std::uint64_t incidences = 0;
    in >> data.dim >> data.numNodes >> data.numElements >> incidences;
    data.nodeIds.resize(data.numNodes);
    data.coordinates.resize(data.numNodes * data.dim);
    for (std::uint64_t n = 0; n < data.numNodes; ++n) {
        in >> data.nodeIds[n];
        for (std::uint64_t d = 0; d < data.dim; ++d) in >> data.coordinates[n * data.dim + d];
    }
    for (std::uint64_t e = 0; e < data.numElements; ++e) {
        std::string token;
        std::uint64_t tag = 0;
        in >> token >> tag;
        const std::uint64_t type = elementTypeFromString(token);
        data.elementTypes.push_back(type);
        data.elementTags.push_back(tag);
        for (std::uint64_t k = 0; k < numElementNodes(type); ++k) {
            std::uint64_t id = 0;
            in >> id;
            data.incidence.push_back(id);
        }
        data.elementOffsets.push_back(data.incidence.size());
    }
    return data;
}

struct MeshElement {
    std::uint64_t type;
    std::uint64_t tag;
    std::vector<std::uint64_t> nodes;
};

// Nodes get the IDs 1, 2, ... in the given order.
inline GridData makeMesh(const std::vector<std::array<double, 3>>& nodes, const std::vector<MeshElement>& elements) {
    GridData data;
    data.numNodes = nodes.size();
    data.numElements = elements.size();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        data.nodeIds.push_back(i + 1);
        data.coordinates.insert(data.coordinates.end(), nodes[i].begin(), nodes[i].end());
    }
    for (const auto& e : elements) {
        data.elementTypes.push_back(e.type);
        data.elementTags.push_back(e.tag);
        data.incidence.insert(data.incidence.end(), e.nodes.begin(), e.nodes.end());
        data.elementOffsets.push_back(data.incidence.size());
    }
    return data;
}

// The unit sphere from an octahedron, 8 k^2 triangles of order p with outward
// normals (see makeSphereMesh).
inline GridData sphereMesh(int k, int p) { return makeSphereMesh(k, p); }

// The unit cube [0, 1]^3 as six outward-oriented quadrilaterals.
inline GridData cubeMesh() {
    std::vector<std::array<double, 3>> nodes;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) nodes.push_back({double(x), double(y), double(z)});
    // Node ID = 1 + x + 2y + 4z.
    const std::vector<MeshElement> faces{{ET::Quad4, 1, {1, 3, 4, 2}}, {ET::Quad4, 1, {5, 6, 8, 7}},
                                         {ET::Quad4, 1, {1, 2, 6, 5}}, {ET::Quad4, 1, {3, 7, 8, 4}},
                                         {ET::Quad4, 1, {1, 5, 7, 3}}, {ET::Quad4, 1, {2, 4, 8, 6}}};
    return makeMesh(nodes, faces);
}

// The same surface with every element's orientation reversed (normals the
// other way).
inline GridData flipped(GridData data) {
    reverseElementOrientation(data);
    return data;
}

} // namespace kalvo::grid::test_meshes
