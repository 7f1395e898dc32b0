#include "post/points_input.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/exception.hpp"
#include "mesh/mesh_reader.hpp"

namespace selvane {

namespace {

using Error = kalvo::utility::Exception<std::runtime_error>;

// The count is not trusted for allocation: this much is reserved at most, and
// the list grows with the records actually read.
constexpr std::size_t maxReservedPoints = std::size_t{1} << 16;

void discardLine(std::istream& in) {
    if (in.good()) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

} // namespace

void readXyz(std::istream& in, std::vector<double>& coordinates) {
    in.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    kalvo::grid::skipCommentLines(in);
    std::uint64_t count = 0;
    in >> count;
    discardLine(in);
    kalvo::grid::skipCommentLines(in);

    // A count whose three-fold does not fit (a wrapped "-1" among them) can
    // never be read, so it is refused instead of sizing anything by it.
    if (count > coordinates.max_size() / 3)
        throw Error("Points file announces " + std::to_string(count) + " points, more than can be held");
    coordinates.clear();
    coordinates.reserve(3 * static_cast<std::size_t>(std::min<std::uint64_t>(count, maxReservedPoints)));
    for (std::uint64_t i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0, z = 0.0;
        in >> x >> y >> z;
        coordinates.push_back(x);
        coordinates.push_back(y);
        coordinates.push_back(z);
        discardLine(in);
        kalvo::grid::skipCommentLines(in);
    }
}

std::vector<double> meshNodesAsPoints(const kalvo::grid::GridData& mesh) {
    if (mesh.dim != 3)
        throw Error("A mesh used as evaluation points must have coordinate dimension 3, not " +
                    std::to_string(mesh.dim));
    if (mesh.coordinates.size() / 3 < mesh.numNodes)
        throw Error("Mesh holds fewer coordinates than its " + std::to_string(mesh.numNodes) + " nodes");
    return {mesh.coordinates.begin(), mesh.coordinates.begin() + static_cast<std::ptrdiff_t>(3 * mesh.numNodes)};
}

std::vector<double> readMeshPoints(std::istream& in) {
    kalvo::grid::GridData mesh;
    kalvo::grid::readMesh(mesh, in);
    return meshNodesAsPoints(mesh);
}

} // namespace selvane
