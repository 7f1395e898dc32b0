#pragma once
#include "finite_elements/geometry.hpp"
#include "foundation/lists.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo::bem {

// A list of point pairs (x on the test element, y on the trial element) with
// their differences d = x - y, distances |d| and, where the owner's kernels read
// them, the unit normals at x and at y. Sized once for a capacity of N pairs.
class PointPairGeometry {
public:
    static constexpr std::size_t DISTANCES = 0;
    static constexpr std::size_t DIFFERENCES = 1;
    static constexpr std::size_t NORMALS_X = 2;
    static constexpr std::size_t NORMALS_Y = 3;

    // Row sizes {N, 3N, 3N or 0, 3N or 0}; any other shape is refused with
    // std::runtime_error, since the pair construction relies on it.
    explicit PointPairGeometry(std::vector<std::size_t> rowSizes);

    std::uint64_t capacity() const { return rows.sizes[DISTANCES]; }
    bool hasNormalsX() const { return rows.sizes[NORMALS_X] != 0; }
    bool hasNormalsY() const { return rows.sizes[NORMALS_Y] != 0; }

    const double* distances() const { return rows.values.data() + rows.offsets[DISTANCES]; }
    const double* differences() const { return rows.values.data() + rows.offsets[DIFFERENCES]; }
    const double* normalsX() const { return rows.values.data() + rows.offsets[NORMALS_X]; }
    const double* normalsY() const { return rows.values.data() + rows.offsets[NORMALS_Y]; }
    double* distances() { return rows.values.data() + rows.offsets[DISTANCES]; }
    double* differences() { return rows.values.data() + rows.offsets[DIFFERENCES]; }
    double* normalsX() { return rows.values.data() + rows.offsets[NORMALS_X]; }
    double* normalsY() { return rows.values.data() + rows.offsets[NORMALS_Y]; }

    std::uint64_t numPairs = 0;
    utility::Lists<double> rows;
};

// Pairs every point of xv with every point of yv: pair p = j nx + i joins x point
// i and y point j (x runs fastest). Throws std::runtime_error, leaving g
// unchanged, when nx ny exceeds the capacity of g or a view lacks the points or
// a normals block that g needs.
void pairDifferences(PointPairGeometry& g, const grid::ElementGeometryView& xv, const grid::ElementGeometryView& yv);

// Pairs the i-th point of xv with the i-th point of yv. Different point counts
// throw std::runtime_error "Expected equal number of points"; the other checks
// are those of pairDifferences. g is unchanged after a failure.
void pointwiseDifferences(PointPairGeometry& g, const grid::ElementGeometryView& xv,
                          const grid::ElementGeometryView& yv);

} // namespace kalvo::bem
