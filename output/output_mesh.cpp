#include "output/output_mesh.hpp"

#include "finite_elements/geometry.hpp"
#include "foundation/exception.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/reference_element.hpp"
#include "mesh/topology.hpp"

#include <algorithm>
#include <stdexcept>

namespace kalvo::io {

namespace {

// Reference coordinates of the order-2 Lagrange nodes in local order: the
// corners, the midpoints of the edges in reference order, then the centre of
// a quadrilateral.
std::vector<double> referenceNodes(topo::RET shape) {
    std::vector<double> nodes;
    const std::size_t corners = shape == topo::TRIA ? 3 : 4;
    for (std::size_t a = 0; a < corners; ++a) {
        const double* x = topo::getVertexCoordinates(shape, a);
        nodes.insert(nodes.end(), {x[0], x[1]});
    }
    for (std::size_t j = 0; j < corners; ++j) {
        const auto edge = topo::getSubEntityNodes(shape, 1, j);
        const double* a = topo::getVertexCoordinates(shape, edge[0]);
        const double* b = topo::getVertexCoordinates(shape, edge[1]);
        nodes.insert(nodes.end(), {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])});
    }
    if (shape == topo::QUAD) {
        const auto centre = topo::getCentroid(shape);
        nodes.insert(nodes.end(), centre.begin(), centre.end());
    }
    return nodes;
}

std::size_t vertexCountOf(const topo::Grid<2>& topology, std::size_t element) {
    const std::size_t n = topology.element(element).nodeIds().size();
    if (n != 3 && n != 4) throw std::runtime_error("2-dim can only have 3 or 4 nodes");
    return n;
}

} // namespace

std::size_t OutputMesh::localPoint(std::uint64_t number, const char* missing) const {
    if (number >= firstPoint && number < endPoint) return static_cast<std::size_t>(number - firstPoint);
    const auto it = std::lower_bound(ghostPoints.begin(), ghostPoints.end(), number);
    if (it == ghostPoints.end() || *it != number) throw utility::Exception<std::runtime_error>(missing);
    return numOwnedPoints() + static_cast<std::size_t>(it - ghostPoints.begin());
}

OutputMesh buildOutputMesh(const grid::SurfaceGrid& grid, Communicator comm) {
    if (!grid.topology) throw std::runtime_error("The surface grid has no topology");
    const topo::Grid<2>& topology = *grid.topology;
    const std::size_t numElements = topology.numElements();
    OutputMesh mesh;
    mesh.cellOffsets.push_back(0);
    std::size_t quadrilaterals = 0;
    for (std::size_t e = 0; e < numElements; ++e) {
        const std::size_t vertices = vertexCountOf(topology, e);
        mesh.cellShapes.push_back(vertices == 3 ? 2 : 3);
        mesh.cellOffsets.push_back(mesh.cellOffsets.back() + (vertices == 3 ? 6 : 9));
        if (vertices == 4) ++quadrilaterals;
    }
    if (!grid.geometry) throw std::runtime_error("The surface grid has no geometry");

    const std::size_t numVertices = topology.numVertices();
    const std::size_t numEdges = topology.numEdges();
    const std::size_t numPoints = numVertices + numEdges + quadrilaterals;
    // One process owns every node and every element.
    (void)comm;
    mesh.firstPoint = 0;
    mesh.endPoint = numPoints;
    mesh.firstCell = 0;
    mesh.endCell = numElements;
    mesh.cellIds.resize(numElements);
    for (std::size_t e = 0; e < numElements; ++e) mesh.cellIds[e] = e;

    const topo::detail_::EntityToSubEntity edgesOf(topology);
    mesh.coordinates.assign(3 * numPoints, 0.0);
    std::vector<bool> placed(numPoints, false);
    mesh.cellNodes.reserve(mesh.cellOffsets.back());
    std::vector<double> physical(27);
    std::size_t quadrilateral = 0;
    const std::vector<double> triangleNodes = referenceNodes(topo::TRIA);
    const std::vector<double> quadrilateralNodes = referenceNodes(topo::QUAD);
    for (std::size_t e = 0; e < numElements; ++e) {
        const topo::Entity<2> element = topology.element(e);
        const auto corners = element.nodeIds();
        const bool triangle = corners.size() == 3;
        const std::size_t count = triangle ? 6 : 9;
        std::vector<std::uint64_t> nodes;
        for (const std::size_t corner : corners) nodes.push_back(topology.vertexIndex(corner));
        const auto edges = edgesOf.row(e);
        for (std::size_t j = 0; j < edges.size(); ++j) nodes.push_back(numVertices + edges[j]);
        if (!triangle) nodes.push_back(numVertices + numEdges + quadrilateral++);

        const grid::ElementGeometry geometry = grid.geometry->element(element);
        const std::span<const double> reference =
            triangle ? std::span<const double>(triangleNodes) : std::span<const double>(quadrilateralNodes);
        grid::mapPoints(geometry, reference, linalg::matrixView(physical.data(), 3, count));
        for (std::size_t l = 0; l < count; ++l) {
            const std::size_t p = static_cast<std::size_t>(nodes[l]);
            if (placed[p]) continue;
            placed[p] = true;
            for (std::size_t c = 0; c < 3; ++c) mesh.coordinates[3 * p + c] = physical[3 * l + c];
        }
        mesh.cellNodes.insert(mesh.cellNodes.end(), nodes.begin(), nodes.end());
    }
    return mesh;
}

std::vector<double> sampleAtPoints(const OutputMesh& mesh,
                                   const std::function<double(const std::array<double, 3>&)>& field) {
    std::vector<double> values(mesh.numPoints());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = field(mesh.point(i));
    return values;
}

std::vector<std::array<double, 3>> cellCentres(const grid::SurfaceGrid& grid) {
    const topo::Grid<2>& topology = *grid.topology;
    std::vector<std::array<double, 3>> centres(topology.numElements());
    for (std::size_t e = 0; e < centres.size(); ++e) {
        const grid::ElementGeometry geometry = grid.geometry->element(topology.element(e));
        const std::vector<double> centroid = topo::getCentroid(grid::getReferenceElementType(geometry));
        grid::mapPoints(geometry, centroid, linalg::matrixView(centres[e].data(), 3, 1));
    }
    return centres;
}

} // namespace kalvo::io
