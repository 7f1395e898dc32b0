#pragma once
// Mesh records built in memory for the geometry, grid and report tests.
#include "mesh/element_types.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/mesh_reader.hpp"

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

// Integer weights (times p) of the three corners at the nodes of a triangle of
// order p, in the node order of the mesh file.
inline std::vector<std::array<int, 3>> triangleNodeWeights(int p) {
    std::vector<std::array<int, 3>> w{{p, 0, 0}, {0, p, 0}, {0, 0, p}};
    const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& edge : edges)
        for (int j = 1; j < p; ++j) {
            std::array<int, 3> x{0, 0, 0};
            x[static_cast<std::size_t>(edge[0])] = p - j;
            x[static_cast<std::size_t>(edge[1])] = j;
            w.push_back(x);
        }
    if (p == 3) w.push_back({1, 1, 1});
    return w;
}

// The unit sphere from an octahedron: every face cut into k x k triangles of
// order p whose nodes are projected onto the sphere. Corners run
// counter-clockwise seen from outside, so the normals point outwards. Nodes are
// shared between elements, identified exactly by their integer position on the
// octahedron.
inline GridData sphereMesh(int k, int p) {
    const std::array<std::array<double, 3>, 6> vertices{
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    std::vector<std::array<int, 3>> faces;
    for (int sx = 0; sx < 2; ++sx)
        for (int sy = 0; sy < 2; ++sy)
            for (int sz = 0; sz < 2; ++sz) {
                const int x = sx, y = 2 + sy, z = 4 + sz;
                // A reflection (odd number of negative axes) reverses the corner order.
                if ((sx + sy + sz) % 2 == 0) faces.push_back({x, y, z});
                else faces.push_back({x, z, y});
            }
    const std::uint64_t type = p == 1 ? ET::Tria3 : p == 2 ? ET::Tria6 : ET::Tria10;
    const int n = k * p;
    std::map<std::vector<std::pair<int, int>>, std::uint64_t> ids;
    std::vector<std::array<double, 3>> nodes;
    std::vector<MeshElement> elements;
    const auto nodeId = [&](const std::array<int, 3>& face, int s, int t) {
        const std::array<int, 3> weights{n - s - t, s, t};
        std::vector<std::pair<int, int>> key;
        for (std::size_t i = 0; i < 3; ++i)
            if (weights[i] > 0) key.emplace_back(face[i], weights[i]);
        std::sort(key.begin(), key.end());
        const auto [it, inserted] = ids.emplace(key, nodes.size() + 1);
        if (inserted) {
            std::array<double, 3> x{0, 0, 0};
            for (const auto& [v, w] : key)
                for (std::size_t c = 0; c < 3; ++c) x[c] += w * vertices[static_cast<std::size_t>(v)][c];
            const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            for (double& c : x) c /= r;
            nodes.push_back(x);
        }
        return it->second;
    };
    const auto addElement = [&](const std::array<int, 3>& face, const std::array<std::array<int, 2>, 3>& corners) {
        MeshElement e{type, 1, {}};
        for (const auto& w : triangleNodeWeights(p)) {
            int s = 0, t = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                s += w[i] * corners[i][0];
                t += w[i] * corners[i][1];
            }
            e.nodes.push_back(nodeId(face, s, t));
        }
        elements.push_back(e);
    };
    for (const auto& face : faces)
        for (int s = 0; s < k; ++s)
            for (int t = 0; s + t < k; ++t) {
                addElement(face, {{{s, t}, {s + 1, t}, {s, t + 1}}});
                if (s + t + 2 <= k) addElement(face, {{{s + 1, t}, {s + 1, t + 1}, {s, t + 1}}});
            }
    return makeMesh(nodes, elements);
}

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

// The same surface with every element's orientation reversed (normals the other
// way): corners in reverse order, edge nodes moved along (Tria6: the midpoints
// of 0-2, 2-1, 1-0). Handles Tria3, Tria6 and Quad4.
inline GridData flipped(GridData data) {
    for (std::size_t e = 0; e < data.numElements; ++e) {
        auto* n = data.incidence.data() + data.elementOffsets[e];
        const std::uint64_t type = data.elementTypes[e];
        if (type == ET::Tria3) {
            std::swap(n[1], n[2]);
        } else if (type == ET::Quad4) {
            std::swap(n[1], n[3]);
        } else if (type == ET::Tria6) {
            std::swap(n[1], n[2]);
            std::swap(n[3], n[5]);
        }
    }
    return data;
}

} // namespace kalvo::grid::test_meshes
