#include "mesh/sphere_mesh.hpp"

#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvo::grid {

namespace {

using Error = utility::Exception<std::runtime_error>;

// Largest k * order: node keys pack three coordinates in [-n, n] into 64 bits.
constexpr long long maxLattice_ = 1 << 20;

// Integer weights (times p) of the three corners at the nodes of a triangle of
// order p, in the node order of the mesh file: corners, the points on edges
// 0-1, 1-2, 2-0 (each from its first corner), then the centroid.
std::vector<std::array<int, 3>> triangleNodeWeights_(int p) {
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

} // namespace

GridData makeSphereMesh(int k, int order, const SphereMeshOptions& options) {
    if (k < 1) throw Error("Sphere mesh: the subdivision must be at least 1, got " + std::to_string(k));
    if (order < 1 || order > 3) throw Error("Sphere mesh: the order must be 1, 2 or 3, got " + std::to_string(order));
    if (static_cast<long long>(k) * order > maxLattice_)
        throw Error("Sphere mesh: the subdivision " + std::to_string(k) + " is too fine");
    if (!std::isfinite(options.radius) || !(options.radius > 0.0))
        throw Error("Sphere mesh: the radius must be positive and finite");
    for (const double c : options.centre)
        if (!std::isfinite(c)) throw Error("Sphere mesh: the centre must be finite");

    // Octahedron vertices +x, -x, +y, -y, +z, -z as integer directions.
    const std::array<std::array<long long, 3>, 6> vertices{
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

    const std::uint64_t type = order == 1 ? ET::Tria3 : order == 2 ? ET::Tria6 : ET::Tria10;
    const std::uint64_t nodesPerElement = numElementNodes(type);
    const long long n = static_cast<long long>(k) * order;
    const auto ku = static_cast<std::uint64_t>(k);
    const std::uint64_t numElements = 8 * ku * ku;
    // A closed triangulation with 8 n^2 lattice triangles has 4 n^2 + 2 lattice points.
    const std::uint64_t numNodes = 4 * static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n) + 2;

    GridData data;
    data.dim = 3;
    data.coordinates.reserve(3 * numNodes);
    data.nodeIds.reserve(numNodes);
    data.elementTypes.assign(numElements, type);
    data.elementTags.assign(numElements, options.tag);
    data.elementOffsets.reserve(numElements + 1);
    data.incidence.reserve(numElements * nodesPerElement);

    // A node is the integer point (a, b, c) of the octahedron |a| + |b| + |c| = n
    // that it lies on, so the faces that share an edge find the same node.
    std::unordered_map<std::uint64_t, std::uint64_t> ids;
    ids.reserve(numNodes);
    const auto span = static_cast<std::uint64_t>(2 * n + 1);
    const auto nodeId = [&](const std::array<int, 3>& face, long long s, long long t) {
        const long long weights[3]{n - s - t, s, t};
        std::array<long long, 3> point{0, 0, 0};
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t c = 0; c < 3; ++c) point[c] += weights[i] * vertices[static_cast<std::size_t>(face[i])][c];
        const std::uint64_t key = (static_cast<std::uint64_t>(point[0] + n) * span + static_cast<std::uint64_t>(point[1] + n)) * span +
                                  static_cast<std::uint64_t>(point[2] + n);
        const auto [it, inserted] = ids.emplace(key, data.nodeIds.size() + 1);
        if (inserted) {
            const double x[3]{double(point[0]), double(point[1]), double(point[2])};
            const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            data.nodeIds.push_back(it->second);
            for (std::size_t c = 0; c < 3; ++c) data.coordinates.push_back(options.centre[c] + options.radius * (x[c] / r));
        }
        return it->second;
    };
    const auto weights = triangleNodeWeights_(order);
    const auto addElement = [&](const std::array<int, 3>& face, const std::array<std::array<long long, 2>, 3>& corners) {
        for (const auto& w : weights) {
            long long s = 0, t = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                s += w[i] * corners[i][0];
                t += w[i] * corners[i][1];
            }
            data.incidence.push_back(nodeId(face, s, t));
        }
        data.elementOffsets.push_back(data.incidence.size());
    };
    // Sub-triangle corners on the lattice of order 1; the node weights, which
    // sum to the order, carry them onto the lattice of order p.
    for (const auto& face : faces)
        for (long long s = 0; s < k; ++s)
            for (long long t = 0; s + t < k; ++t) {
                addElement(face, {{{s, t}, {s + 1, t}, {s, t + 1}}});
                if (s + t + 2 <= k) addElement(face, {{{s + 1, t}, {s + 1, t + 1}, {s, t + 1}}});
            }
    data.numElements = numElements;
    data.numNodes = data.nodeIds.size();
    if (options.reversed) reverseElementOrientation(data);
    return data;
}

int sphereSubdivisionFor(std::uint64_t elements) {
    int k = 1;
    const auto count = [](int j) { return 8 * static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(j); };
    const auto distance = [&](int j) { return count(j) > elements ? count(j) - elements : elements - count(j); };
    while (k < maxLattice_ && count(k + 1) <= elements) ++k;
    if (k < maxLattice_ && distance(k + 1) < distance(k)) ++k;
    return k;
}

} // namespace kalvo::grid
