/*
 * Turns text point lists or mesh nodes into flat coordinate arrays, x y z per point, and checks
 * the joint extent of points and surface. A text list goes straight from the scanner into the
 * caller's vector, while a mesh stream is first read into a grid record whose nodes are then
 * copied out. The extent check is a separate step on grid records that neither reader runs. Bad
 * input ends in an exception, and no state is kept between calls.
 */
#include "post/points_input.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/mesh_reader.hpp"
#include "mesh/resolvable_extent.hpp"

namespace selvane {

namespace {

using Error = kalvo::utility::Exception<std::runtime_error>;

// The count is not trusted for allocation: this much is reserved at most, and
// the list grows with the records actually read.
constexpr std::size_t maxReservedPoints = std::size_t{1} << 16;

} // namespace

void readXyz(std::istream& in, std::vector<double>& coordinates) {
    kalvo::io::TextScanner text(in);
    if (!text.nextRecord())
        kalvo::io::TextScanner::refuse(text.lastLine(), "the number of points", "got the end of the file");
    const std::uint64_t count = text.number<std::uint64_t>(0, [] { return "the number of points"; });
    // Kept now because text.line() moves on with each record, and the message about surplus points
    // still has to name this line.
    const std::uint64_t countLine = text.line();
    // A file that starts with its first point ("2 0 0") would lose that point.
    if (text.words() != 1)
        throw kalvo::io::TextReadFailure(
            "Line " + std::to_string(countLine) + ": expected the number of points alone on its line, got " +
            kalvo::io::wordCount(text.words()) + ": '" + kalvo::io::shownText(text.text()) +
            "'; a points file begins with a line holding the number of points, then one 'x y z' line per point");
    if (count == 0)
        throw Error("Line " + std::to_string(countLine) +
                    ": the points file announces 0 points; give the number of points and one 'x y z' line per point");
    // A count whose three-fold does not fit can never be read, so it is
    // refused instead of sizing anything by it.
    if (count > coordinates.max_size() / 3)
        throw Error("Points file announces " + std::to_string(count) + " points, more than can be held");
    // Cleared only once the count has been accepted, so a refused count leaves the caller's vector
    // as it was; a failure in a later record leaves the points read so far.
    coordinates.clear();
    // A count of 100000 reserves room for 65536 points, or 196608 doubles, and push_back grows the
    // vector for the rest.
    coordinates.reserve(3 * static_cast<std::size_t>(std::min<std::uint64_t>(count, maxReservedPoints)));
    static const char* const axes[3] = {"x", "y", "z"};
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!text.nextRecord())
            kalvo::io::TextScanner::refuse(text.lastLine(),
                                           "x of point " + std::to_string(i + 1) + " of " + std::to_string(count),
                                           "got the end of the file");
        text.expectWords(3, [&] {
            return "x y z of point " + std::to_string(i + 1) + " of " + std::to_string(count);
        });
        for (std::size_t a = 0; a < 3; ++a)
            coordinates.push_back(text.number<double>(a, [&] {
                return std::string(axes[a]) + " of point " + std::to_string(i + 1) + " of " + std::to_string(count);
            }));
    }
    // Records beyond the count would be dropped without a word.
    if (text.nextRecord())
        throw Error("Line " + std::to_string(text.line()) + ": more points than the " + std::to_string(count) +
                    " that line " + std::to_string(countLine) +
                    " announces; make the count match the point lines, or remove the extra lines");
    text.warnIfCutShort(std::cerr, "points file");
}

std::vector<double> meshNodesAsPoints(const kalvo::grid::GridData& mesh) {
    if (mesh.dim != 3)
        throw Error("A mesh used as evaluation points must have coordinate dimension 3, not " +
                    std::to_string(mesh.dim));
    // Dividing instead of computing 3 * numNodes keeps a huge node count from wrapping around.
    // With 7 coordinates and 3 nodes, 7 / 3 gives 2, which is too few. Past this check the product
    // below fits; coordinates beyond the last node are not copied.
    if (mesh.coordinates.size() / 3 < mesh.numNodes)
        throw Error("Mesh holds fewer coordinates than its " + std::to_string(mesh.numNodes) + " nodes");
    return {mesh.coordinates.begin(), mesh.coordinates.begin() + static_cast<std::ptrdiff_t>(3 * mesh.numNodes)};
}

std::vector<double> readMeshPoints(std::istream& in, const std::string& fileName) {
    kalvo::grid::GridData mesh;
    kalvo::grid::readMesh(mesh, in, fileName);
    return meshNodesAsPoints(mesh);
}

void refuseUnresolvableEvaluation(const kalvo::grid::GridData& points, const kalvo::grid::GridData& surface) {
    kalvo::geom::BoundingBox<3> box;
    for (const kalvo::grid::GridData* data : {&points, &surface}) {
        if (data->dim != 3) continue;
        // The bound is written as i + 3 so that an empty array needs no subtraction below zero,
        // and an incomplete last triple is skipped: 7 coordinates give the points at 0 and 3.
        for (std::size_t i = 0; i + 3 <= data->coordinates.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                box.min[k] = std::min(box.min[k], data->coordinates[i + k]);
                box.max[k] = std::max(box.max[k], data->coordinates[i + k]);
            }
            ++box.count;
        }
    }
    box.reduced = true;
    // An empty string means the extent is accepted; other text is placed in mid-sentence, so it
    // has to read on from "result file".
    if (const std::string problem = kalvo::geom::extentProblem(box); !problem.empty())
        throw Error("The evaluation points and the surface of the result file " + problem +
                    ", or leave out the points farthest out");
}

} // namespace selvane
