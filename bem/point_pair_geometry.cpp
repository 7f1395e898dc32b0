/*
 * Turns the points of two element views into a list of point pairs with differences, distances and
 * the normals the geometry has rows for. pairDifferences forms the full product of both point
 * sets, while pointwiseDifferences joins points of equal index. Both run all their checks before
 * the first write, so a refused call leaves the earlier pairs intact. Storage is not resized by a
 * call, so only the first numPairs entries of a row belong to the current pairs.
 */
#include "bem/point_pair_geometry.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kalvo::bem {

namespace {

std::string sizesText(const std::vector<std::size_t>& sizes) {
    std::string s = "{";
    for (std::size_t i = 0; i < sizes.size(); ++i) s += (i ? ", " : "") + std::to_string(sizes[i]);
    return s + "}";
}

using View = grid::ElementGeometryView;

// Start of the points block of a view, refusing a view without one.
const double* pointsOf(const View& v, const char* side) {
    const std::size_t start = v.offset(0); // refuses a view that was never filled
    if (!(v.flags & View::POINTS))
        throw std::runtime_error(std::string("Point-pair geometry needs the points of the ") + side + " element");
    return v.data + start;
}

// Start of the normals block of a view when the pair row needs it, else null.
const double* normalsOf(const View& v, bool needed, const char* side) {
    if (!needed) return nullptr;
    const std::size_t start = v.offset(1);
    if (!(v.flags & View::NORMALS))
        throw std::runtime_error(std::string("Point-pair geometry needs the unit normals of the ") + side + " element");
    return v.data + start;
}

void checkCapacity(const PointPairGeometry& g, std::uint64_t nx, std::uint64_t ny) {
    const std::uint64_t cap = g.capacity();
    // Equivalent to nx * ny > cap, but the product cannot overflow. With cap = 10 and nx = 3 the
    // quotient is 3, so ny = 3 passes (9 pairs) and ny = 4 is refused (12 pairs).
    if (nx != 0 && ny > cap / nx)
        throw std::runtime_error("Point-pair geometry holds " + std::to_string(cap) + " pairs, asked for " +
                                 std::to_string(nx) + " x " + std::to_string(ny));
}

} // namespace

PointPairGeometry::PointPairGeometry(std::vector<std::size_t> rowSizes) {
    // The length is tested first, so the later terms never index past a short list. {10, 30, 0,
    // 30} is accepted, {10, 30, 10, 0} is not.
    const bool shaped = rowSizes.size() == 4 && rowSizes[1] == 3 * rowSizes[0] &&
                        (rowSizes[2] == 0 || rowSizes[2] == 3 * rowSizes[0]) &&
                        (rowSizes[3] == 0 || rowSizes[3] == 3 * rowSizes[0]);
    if (!shaped)
        throw std::runtime_error("Point-pair geometry needs row sizes {N, 3N, 3N or 0, 3N or 0}, got " +
                                 sizesText(rowSizes));
    rows = utility::Lists<double>(rowSizes);
}

void pairDifferences(PointPairGeometry& g, const View& xv, const View& yv) {
    const std::uint64_t nx = xv.numPoints, ny = yv.numPoints;
    const double* xp = pointsOf(xv, "test");
    const double* yp = pointsOf(yv, "trial");
    const double* xn = normalsOf(xv, g.hasNormalsX(), "test");
    const double* yn = normalsOf(yv, g.hasNormalsY(), "trial");
    // This is the last check that can throw; writes to g have to stay below it to keep g unchanged
    // on failure.
    checkCapacity(g, nx, ny);

    const std::uint64_t n = nx * ny;
    g.numPairs = n;
    double* d = g.differences();
    for (std::uint64_t j = 0; j < ny; ++j)
        for (std::uint64_t i = 0; i < nx; ++i) {
            // With nx = 3 and ny = 2, x point 2 and y point 1 form pair 5. The normals below use
            // the same index, so the entries of a pair line up across the rows.
            const std::uint64_t p = j * nx + i;
            for (int c = 0; c < 3; ++c) d[3 * p + c] = xp[3 * i + c] - yp[3 * j + c];
        }
    double* r = g.distances();
    for (std::uint64_t p = 0; p < n; ++p)
        r[p] = std::sqrt((d[3 * p] * d[3 * p] + d[3 * p + 1] * d[3 * p + 1]) + d[3 * p + 2] * d[3 * p + 2]);
    if (xn) {
        double* out = g.normalsX();
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t i = 0; i < nx; ++i)
                for (int c = 0; c < 3; ++c) out[3 * (j * nx + i) + c] = xn[3 * i + c];
    }
    // The y normal stays the same over a run of nx pairs, whereas the x normals repeat as a whole
    // block for each y point.
    if (yn) {
        double* out = g.normalsY();
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t i = 0; i < nx; ++i)
                for (int c = 0; c < 3; ++c) out[3 * (j * nx + i) + c] = yn[3 * j + c];
    }
}

void pointwiseDifferences(PointPairGeometry& g, const View& xv, const View& yv) {
    const std::uint64_t n = xv.numPoints;
    // Compared before the capacity check, which is given only n and would not notice a longer y
    // view.
    if (n != yv.numPoints) throw std::runtime_error("Expected equal number of points");
    const double* xp = pointsOf(xv, "test");
    const double* yp = pointsOf(yv, "trial");
    const double* xn = normalsOf(xv, g.hasNormalsX(), "test");
    const double* yn = normalsOf(yv, g.hasNormalsY(), "trial");
    checkCapacity(g, n, 1);

    g.numPairs = n;
    double* d = g.differences();
    for (std::uint64_t i = 0; i < 3 * n; ++i) d[i] = xp[i] - yp[i];
    double* r = g.distances();
    // std::hypot avoids overflow and underflow in the squares. The result may differ in the last
    // bits from the plain square root in pairDifferences.
    for (std::uint64_t i = 0; i < n; ++i) r[i] = std::hypot(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
    if (xn) {
        double* out = g.normalsX();
        for (std::uint64_t i = 0; i < 3 * n; ++i) out[i] = xn[i];
    }
    if (yn) {
        double* out = g.normalsY();
        for (std::uint64_t i = 0; i < 3 * n; ++i) out[i] = yn[i];
    }
}

} // namespace kalvo::bem
