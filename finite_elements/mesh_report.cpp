/*
 * Reports on a surface mesh through io::out: element type counts, the bounding box of the nodes,
 * and a table of quality extremes. printMeshInfo drives the run; it works on the raw GridData
 * first and only then builds the SurfaceGrid and the edge maps for printMeshMetrics. There
 * metricOver feeds each row from one per-element function, so those functions run concurrently and
 * share the grid, rules and maps as read-only data. Angles are computed in radians and leave
 * cornerAngles and mutualAngles in degrees. The geom helpers at the end supply the corner angle
 * and the eigenvalues behind the condition number.
 */
#include "finite_elements/mesh_report.hpp"

#include "foundation/parallel_for.hpp"
#include "foundation/stream_bundle.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/element_types.hpp"
#include "mesh/reference_element.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ios>
#include <source_location>
#include <stdexcept>
#include <string>

namespace kalvo::grid {

namespace {

// 180 / pi, applied once when a pair of extremes is returned: acos(0) = 1.5708 becomes 90.
constexpr double degreesPerRadian = 57.29577951308232;

// Every type of the element table that has attributes, in report order.
constexpr std::array<std::uint64_t, 29> reportedTypes{0,   102, 103, 104, 203, 206, 210, 304, 308, 309,
                                                      316, 404, 410, 420, 508, 520, 527, 532, 564, 606,
                                                      615, 618, 626, 640, 705, 713, 714, 725, 730};

ElementGeometry elementGeometry(const SurfaceGrid& grid, std::size_t i) {
    return grid.geometry->element(grid.topology->element(i).nodeIds(), i);
}

// Unit normals (3 per point) of element i at the points of the rule of its shape.
std::vector<double> normalsAt(const SurfaceGrid& grid, std::size_t i, const quad::SurfaceRules& rules) {
    // The shape picks the rule, and the rule's point count sizes the result, so elements of
    // different shapes can return arrays of different lengths.
    const ElementGeometry g = elementGeometry(grid, i);
    const std::uint8_t shape = getReferenceElementType(g);
    const quad::QuadratureInterface<2> rule = rules.rule(shape);
    std::vector<double> normals(3 * rule.numPoints);
    ElementGeometryView view;
    view.referenceType = shape;
    // The view holds a bare pointer into the vector, which therefore has its full size beforehand
    // and is not resized before update has written the normals.
    view.data = normals.data();
    view.flags = ElementGeometryView::NORMALS;
    view.numPoints = rule.numPoints;
    view.update(g, rule.points);
    return normals;
}

// Work per element of the rows: one element's own values, measured 1,800 to
// 4,200 ns, and the mutual angles (the normals of the element and its
// neighbours), measured 42,000 to 72,000 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
constexpr thread::ItemCost ownCost{2500.0};
constexpr thread::ItemCost mutualCost{50'000.0};

// One row of the metrics table: valuesOf(i) gives element i's (minimum,
// maximum). The elements are cut into consecutive chunks, each reduced on the
// pool in element order, and the chunk results merged in chunk order: ties
// keep the lower index as in one pass, so the row does not depend on the
// worker count. A failure is that of the lowest failing element.
template <class F>
MeshMetric metricOver(std::size_t numElements, thread::ItemCost cost, const F& valuesOf,
                      const std::source_location& where = std::source_location::current()) {
    const auto chunks = thread::makeRanges(std::size_t{0}, numElements, cost, where);
    // One slot per chunk, written only by the task that reduces that chunk, so the reduction needs
    // no lock.
    std::vector<MeshMetric> partial(chunks.size());
    const auto reduce = [&](const thread::Range<std::size_t>& chunk) {
        MeshMetric& metric = partial[chunk.index];
        for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
            // update compares strictly, so a NaN from valuesOf changes neither extreme.
            const auto [lo, hi] = valuesOf(i);
            metric.update(lo, hi, i);
        }
    };
    thread::forEachRange(chunks, reduce);
    // Starts from the sentinels of MeshMetric; with no elements they stay, and the row shows the
    // largest index value as ID.
    MeshMetric metric;
    for (const MeshMetric& p : partial) {
        // Strict comparison keeps the earlier chunk on a tie: if one chunk found 0.5 at element 7
        // and a later one 0.5 at element 130, the row reports 7. Merging with <= would report 130.
        if (p.min < metric.min) {
            metric.min = p.min;
            metric.minIndex = p.minIndex;
        }
        if (p.max > metric.max) {
            metric.max = p.max;
            metric.maxIndex = p.maxIndex;
        }
    }
    return metric;
}

// The column widths must match the header line in printMeshMetrics. The brackets around the unit
// take two characters, which the caller has already added to w2.
void printRow(std::ostream& os, const std::string& name, std::size_t w1, const std::string& unit, std::size_t w2,
              const MeshMetric& metric) {
    os << fmt::format("#{:>{}} {:<{}} {:>12.4f} {:>6} {:>12.4f} {:>6}\n", name, w1, "[" + unit + "]", w2, metric.min,
                      metric.minIndex, metric.max, metric.maxIndex);
}

} // namespace

// Counts into an array parallel to reportedTypes, so the result follows the table's order and not
// the mesh's: types 206, 203, 203 give (203, 2), (206, 1).
std::vector<std::pair<std::uint64_t, std::uint64_t>> countElementTypes(const GridData& data) {
    std::array<std::uint64_t, reportedTypes.size()> counts{};
    for (const std::uint64_t type : data.elementTypes) {
        const auto it = std::find(reportedTypes.begin(), reportedTypes.end(), type);
        // A type code that is not in the table is left out of the counts without an error.
        if (it != reportedTypes.end()) ++counts[static_cast<std::size_t>(it - reportedTypes.begin())];
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    for (std::size_t k = 0; k < reportedTypes.size(); ++k)
        if (counts[k] > 0) result.emplace_back(reportedTypes[k], counts[k]);
    return result;
}

void printPoint(std::ostream& stream, const std::array<double, 3>& point) {
    stream << "{";
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) stream << ",";
        // The blank stands where a minus sign would, so that the coordinates of the two box
        // corners line up.
        if (point[k] >= 0.0) stream << " ";
        stream << std::right << std::setprecision(5) << std::scientific << point[k];
    }
    stream << "}";
    // Only the notation goes back to the default; the precision of 5 and the right alignment
    // remain set on the stream.
    stream.unsetf(std::ios_base::floatfield);
}

void printPoint(const std::array<double, 3>& point) { printPoint(io::out, point); }

// The type counts are already printed when a coordinate dimension below 3 makes this throw. The
// checks and the box use the raw data, so they come before the grid is built.
void printMeshInfo(const GridData& data, Communicator comm) {
    std::ostream& os = io::out;
    os << "# Element type occurrences: \n";
    for (const auto& [type, count] : countElementTypes(data))
        os << fmt::format("#     {:<8}:  {:<10}\n", elementTypeName(type), count);

    // The box reads three coordinates per node, so a smaller dimension is
    // refused here rather than read past the coordinates.
    if (data.dim < 3) throw std::runtime_error("Input coordinate dimension too small");
    // Takes the smaller of the stated node count and the nodes the coordinates really cover, so
    // the copy below stays in range: 10 stated nodes with 27 coordinates in dimension 3 give 9.
    // The dimension check above also rules out a division by zero.
    const std::uint64_t numNodes = std::min<std::uint64_t>(data.numNodes, data.coordinates.size() / data.dim);
    // Repacks to exactly three numbers per node; with a larger dimension the further coordinates
    // of each node are skipped.
    std::vector<double> xyz(3 * numNodes);
    for (std::uint64_t i = 0; i < numNodes; ++i)
        for (std::uint64_t k = 0; k < 3; ++k) xyz[3 * i + k] = data.coordinates[i * data.dim + k];
    const geom::BoundingBox<3> box(xyz, comm);
    os << "# Bounding box: [";
    printPoint(os, box.min);
    os << " ---\n#                ";
    printPoint(os, box.max);
    os << "]\n";

    const SurfaceGrid grid(data, comm);
    const quad::SurfaceRules rules4(4);
    const quad::SurfaceRules rules9(9);
    const topo::detail_::SubEntityToEntity<2, 1, 2, 0> edgeToElements(*grid.topology);
    const topo::detail_::EntityToSubEntity elementToEdges(*grid.topology);
    os << "# Mesh metrics: \n";
    // The context holds references to these locals, so it must not be kept beyond this call.
    printMeshMetrics(grid, rules4, NeighbourContext{grid, edgeToElements, elementToEdges, rules9});
    os.flush();
}

// The given rules serve the condition number only; the mutual angles take theirs from the context.
void printMeshMetrics(const SurfaceGrid& grid, const quad::SurfaceRules& rules, const NeighbourContext& context) {
    std::ostream& os = io::out;
    const std::array<std::string, 4> names{"Measure", "Corner angle", "Condition number", "Mutual angle"};
    const std::array<std::string, 4> units{std::string("L") + "*L", "degree", "-", "degree"};
    // Widths follow the longest entry. Units gain 2 for their brackets, so "degree" needs 8
    // characters, and names gain one blank.
    std::size_t w1 = 0, w2 = 0;
    for (const auto& name : names) w1 = std::max(w1, name.size());
    for (const auto& unit : units) w2 = std::max(w2, unit.size());
    w1 += 1;
    w2 += 2;
    os << fmt::format("#{:>{}} {:<{}} {:>12} {:>6} {:>12} {:>6}\n", "Name", w1, "Unit", w2, "Min", "ID", "Max", "ID");

    const std::size_t numElements = grid.topology->numElements();
    // The area is a single value per element, so it is passed as both minimum and maximum; the
    // condition number below does the same.
    printRow(os, names[0], w1, units[0], w2, metricOver(numElements, ownCost, [&](std::size_t i) {
                 const double area = computeElementMeasure(elementGeometry(grid, i));
                 return std::pair<double, double>{area, area};
             }));
    printRow(os, names[1], w1, units[1], w2,
             metricOver(numElements, ownCost, [&](std::size_t i) { return cornerAngles(elementGeometry(grid, i)); }));
    printRow(os, names[2], w1, units[2], w2, metricOver(numElements, ownCost, [&](std::size_t i) {
                 const double value = conditionNumber(elementGeometry(grid, i), rules);
                 return std::pair<double, double>{value, value};
             }));
    // Uses the higher cost because each call also evaluates the normals of the neighbours.
    printRow(os, names[3], w1, units[3], w2,
             metricOver(numElements, mutualCost, [&](std::size_t i) { return mutualAngles(i, context); }));
}

// Measures between straight chords from a corner to the far ends of its edges, so the curvature of
// an edge does not enter. A flat equilateral triangle gives (60, 60).
std::pair<double, double> cornerAngles(const ElementGeometry& element) {
    const std::uint8_t shape = getReferenceElementType(element);
    const std::size_t numCorners = topo::numSubEntities(shape, 2);
    const std::size_t numEdges = topo::numSubEntities(shape, 1);
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (std::size_t v = 0; v < numCorners; ++v) {
        // The corner, then the other end of every local edge through it.
        std::vector<double> reference;
        const double* corner = topo::getVertexCoordinates(shape, v);
        reference.insert(reference.end(), corner, corner + 2);
        for (std::size_t l = 0; l < numEdges; ++l) {
            const topo::SubEntityNodes ends = topo::getSubEntityNodes(shape, 1, l);
            // Two edges of a triangle or quadrilateral meet at a corner, so three points are
            // collected, as many as vertexAngle reads.
            if (ends[0] != v && ends[1] != v) continue;
            const double* other = topo::getVertexCoordinates(shape, ends[0] == v ? ends[1] : ends[0]);
            reference.insert(reference.end(), other, other + 2);
        }
        std::vector<std::array<double, 3>> points(reference.size() / 2);
        // Views the array of points as a matrix of three rows with one column per point, which
        // mapPoints fills in place.
        mapPoints(element, reference, linalg::matrixView(points.front().data(), 3, points.size()));
        const double angle = geom::vertexAngle(points);
        lo = std::min(lo, angle);
        hi = std::max(hi, angle);
    }
    return {lo * degreesPerRadian, hi * degreesPerRadian};
}

// Largest over smallest singular value of the Jacobian taken relative to the ideal shape, at the
// worst quadrature point. The ideal shape scores 1: for a triangle, columns (1, 0, 0) and (-0.5,
// 0.866, 0) become (1, 0, 0) and (0, 1, 0). A quadrilateral with columns (2, 0, 0) and (0, 1, 0)
// scores 2.
double conditionNumber(const ElementGeometry& element, const quad::SurfaceRules& rules) {
    const std::uint8_t shape = getReferenceElementType(element);
    // Maps the ideal shape (equilateral triangle, unit square) onto the reference element.
    const std::array<double, 4> ideal = shape == topo::TRIA
                                            ? std::array<double, 4>{1.0, 0.0, 0.5773502691896258, 1.1547005383792517}
                                            : std::array<double, 4>{1.0, 0.0, 0.0, 1.0};
    const quad::QuadratureInterface<2> rule = rules.rule(shape);
    const std::size_t n = rule.numPoints;
    std::vector<double> jacobians(6 * n);
    mapJacobians(element, {rule.points, 2 * n}, linalg::matrixView(jacobians.data(), 6, n));
    double worst = std::numeric_limits<double>::lowest();
    for (std::size_t q = 0; q < n; ++q) {
        const double* j = jacobians.data() + 6 * q;
        // Jacobian times ideal, a 3 x 2 matrix stored by columns.
        std::array<double, 6> jm{};
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t r = 0; r < 3; ++r) jm[r + 3 * c] = j[r] * ideal[2 * c] + j[r + 3] * ideal[2 * c + 1];
        // Gram matrix of the two columns; its eigenvalues are the squared singular values, hence
        // the square roots below. Only b >= a is summed and then mirrored, which keeps it exactly
        // symmetric for the solver.
        std::array<double, 4> g{};
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t b = a; b < 2; ++b) {
                double sum = 0.0;
                for (std::size_t r = 0; r < 3; ++r) sum += jm[r + 3 * a] * jm[r + 3 * b];
                g[a + 2 * b] = sum;
                g[b + 2 * a] = sum;
            }
        std::array<double, 4> vectors{};
        std::array<double, 2> lambda{};
        geom::symmetricEigenvalues({g.data(), 4, 2, 2}, {vectors.data(), 4, 2, 2}, {lambda.data(), 2, 2, 1});
        // The eigenvalues come unsorted, so both ends are picked here. A smaller eigenvalue of
        // exactly zero beside a positive one, an element squeezed flat in one direction, gives
        // infinity.
        const double value = std::sqrt(std::max(lambda[0], lambda[1])) / std::sqrt(std::min(lambda[0], lambda[1]));
        worst = std::max(worst, value);
    }
    return worst;
}

// Compares the normal at every rule point of the element with the normal at every rule point of
// each edge neighbour, not just at points near the shared edge. Coplanar, consistently oriented
// neighbours give 0.
std::pair<double, double> mutualAngles(std::size_t element, const NeighbourContext& context) {
    const auto& [grid, edgeToElements, elementToEdges, rules] = context;
    const topo::Grid<2>& topology = *grid.topology;
    const topo::Entity<2> self = topology.element(element);
    const std::vector<double> own = normalsAt(grid, element, rules);
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (const std::size_t edge : elementToEdges.row(element)) {
        for (const std::size_t other : edgeToElements.row(edge)) {
            // The row of an edge can list the element itself, which is no neighbour, and indices
            // from numElements() on are not looked up.
            if (other == element || other >= topology.numElements()) continue;
            // Alike directions mean the two are oriented inconsistently.
            const bool alike = topo::sharedEdgeRunsAlike(self, topology.element(other));
            const std::vector<double> theirs = normalsAt(grid, other, rules);
            for (std::size_t i = 0; i < own.size(); i += 3)
                for (std::size_t j = 0; j < theirs.size(); j += 3) {
                    double c = own[i] * theirs[j] + own[i + 1] * theirs[j + 1] + own[i + 2] * theirs[j + 2];
                    // Rounding can take the product of two unit normals slightly past 1, where
                    // acos returns NaN.
                    c = std::clamp(c, -1.0, 1.0);
                    // With inconsistent orientation one normal points to the other side, and
                    // negating the cosine flips it back: a flat pair has c = -1 and still yields
                    // acos(1) = 0.
                    const double angle = alike ? std::acos(-c) : std::acos(c);
                    lo = std::min(lo, angle);
                    hi = std::max(hi, angle);
                }
        }
    }
    // Without a neighbour the starting values overflow to plus and minus infinity here, which
    // MeshMetric::update does not accept as extremes, so such an element leaves the row unchanged.
    return {lo * degreesPerRadian, hi * degreesPerRadian};
}

} // namespace kalvo::grid

namespace kalvo::geom {

// Needs at least three points and ignores further ones. A chord of zero length gives NaN, which
// std::min and std::max in cornerAngles pass over because the running extreme is their first
// argument.
double vertexAngle(std::span<const std::array<double, 3>> points) {
    std::array<double, 3> u{}, w{};
    for (std::size_t k = 0; k < 3; ++k) {
        u[k] = points[1][k] - points[0][k];
        w[k] = points[2][k] - points[0][k];
    }
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double c = 0.0;
    for (std::size_t k = 0; k < 3; ++k) c += (u[k] / lu) * (w[k] / lw);
    // Rounding can push the cosine of a straight or folded corner past 1.
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// Works on a copy of the matrix, rotating until the off-diagonal part stops shrinking, and
// collects the rotations in v. For the matrix with 2 on the diagonal and 1 beside it, the first
// rotation already gives the eigenvalues 1 and 3.
int symmetricEigenvalues(linalg::MatrixView<const double> a, linalg::MatrixView<double> eigenvectors,
                         linalg::MatrixView<double> eigenvalues) {
    constexpr double threshold = 1.4901161193847656e-8; // 2^-26
    constexpr int maxSweeps = 50;
    std::array<double, 4> m{a(0, 0), a(1, 0), a(0, 1), a(1, 1)}; // column-major
    std::array<double, 4> v{1.0, 0.0, 0.0, 1.0};
    const auto at = [](std::array<double, 4>& x, std::size_t i, std::size_t j) -> double& { return x[i + 2 * j]; };
    double previous = std::numeric_limits<double>::infinity();
    int sweeps = 0;
    while (sweeps < maxSweeps) {
        ++sweeps;
        std::size_t p = 0, q = 1;
        // Picks the larger off-diagonal entry; the two can differ by rounding after a rotation.
        if (std::abs(at(m, 1, 0)) > std::abs(at(m, 0, 1))) std::swap(p, q);
        const double apq = at(m, p, q);
        double c = 1.0, s = 0.0;
        // An entry at or below the threshold keeps c = 1 and s = 0, an identity rotation, which
        // also avoids dividing by a zero apq.
        if (std::abs(apq) > threshold) {
            const double theta = (at(m, q, q) - at(m, p, p)) / (2.0 * apq);
            // The root of smaller magnitude of t*t + 2*theta*t - 1 = 0, so the rotation is at most
            // 45 degrees. theta = 0 must count as positive to give t = 1.
            const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
            c = 1.0 / std::sqrt(t * t + 1.0);
            s = t * c;
        }
        std::array<double, 4> r{};
        at(r, p, p) = c;
        at(r, q, q) = c;
        at(r, p, q) = s;
        at(r, q, p) = -s;
        // m = r^T m r, v = v r.
        std::array<double, 4> mr{}, next{}, vr{};
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 2; ++j) {
                at(mr, i, j) = at(m, i, 0) * at(r, 0, j) + at(m, i, 1) * at(r, 1, j);
                at(vr, i, j) = at(v, i, 0) * at(r, 0, j) + at(v, i, 1) * at(r, 1, j);
            }
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 2; ++j) at(next, i, j) = at(r, 0, i) * at(mr, 0, j) + at(r, 1, i) * at(mr, 1, j);
        m = next;
        v = vr;
        const double off = at(m, 0, 1) * at(m, 0, 1) + at(m, 1, 0) * at(m, 1, 0);
        // At least four sweeps are made, so a diagonal matrix returns 4. The negated comparison
        // also ends the loop when off is NaN.
        if (sweeps >= 4 && !(off < previous)) break;
        previous = off;
    }
    // Column k of the eigenvectors belongs to eigenvalue k; both are written densely by columns
    // and in no sorted order.
    for (std::size_t k = 0; k < 4; ++k) eigenvectors.data[k] = v[k];
    eigenvalues.data[0] = m[0];
    eigenvalues.data[1] = m[3];
    return sweeps;
}

} // namespace kalvo::geom
