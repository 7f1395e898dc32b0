#pragma once
#include "finite_elements/geometry.hpp"
#include "quadrature/quadrature_rule_set.hpp"

#include <array>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <utility>
#include <vector>

namespace kalvo::bem {

// Cells of the quad-tree over a reference element (triangle or square) are
// 64-bit identifiers: a marker bit followed by two bits per level, the root 1,
// child k of cell c is 4 c + k (the 2-D Morton key). An identifier holds at most
// 31 levels.
inline constexpr std::uint64_t deepestSubCellLevel = 31;

// 0.5^level of the cell.
double subCellScale(std::uint64_t id);

// Placement of a cell: the cell is the image of the reference element under
// x -> sign * scale * x + origin. Square cells keep their orientation; a
// triangle's middle child (k = 2) is turned by a half turn against its parent.
struct SubCellOrigin {
    double sign = 1.0;
    std::array<double, 2> origin{};
};

// Reference type 2 (triangle) or 3 (square); any other throws
// std::runtime_error "Reference element is not a surface element".
SubCellOrigin subCellOrigin(std::uint64_t id, std::uint8_t type);

// The affine map of the reference element onto a cell: x -> A x + b, A a
// column-major 2 x 2 matrix (sign * scale times the identity).
struct SubCellMap {
    SubCellMap(std::uint64_t id, std::uint8_t type);

    double det() const { return A[0] * A[3] - A[1] * A[2]; }

    std::array<double, 4> A{};
    std::array<double, 2> b{};
};

// The image of the reference element's centroid in the cell.
std::array<double, 2> mapToSubCell(std::uint64_t id, std::uint8_t type);

// The centre of cell id of an element: the image of the reference element's
// centroid in the cell, mapped onto the curved element.
std::array<double, 3> subCellCentre(const grid::ElementGeometry& element, std::uint64_t id);

// Distance of two points over the larger of the sizes a and b.
double separationRatio(const std::array<double, 3>& x, const std::array<double, 3>& y, double a, double b);

// Distance of the centres of cell idx of Ex and cell idy of Ey (in 3-D, on the
// curved elements) over the larger of the sizes a and b.
double separationRatio(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double a, double b,
                       std::uint64_t idx, std::uint64_t idy);

// A rule over pairs of points: pair p is (x point p on the reference element of
// Ex, y point p on that of Ey) with weight p; two coordinates per point.
struct PointPairRule {
    std::vector<double> xPoints;
    std::vector<double> yPoints;
    std::vector<double> weights;

    std::uint64_t numPoints() const { return weights.size(); }
};

// The tensor product of a rule on Ex and a rule on Ey: pair j n_x + i joins x
// point i and y point j with weight w_y,j w_x,i (the x index runs fastest).
PointPairRule tensorPointPairs(const quad::QuadratureInterface<2>& ruleX, const quad::QuadratureInterface<2>& ruleY);

// Leaf pairs (cell of Ex, cell of Ey) of a subdivision, the newest first, with
// their count and the most the composite rule has room for.
struct SubdivisionLeaves {
    std::forward_list<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::uint64_t count = 0;
    std::uint64_t capacity = ~std::uint64_t{0};

    void clear() {
        pairs.clear();
        count = 0;
    }
};

// Composite quadrature of a nearly singular element pair: both elements are cut
// into quad-tree cells, always the larger cell of a pair first, until every cell
// pair is separated (distance of the centres over the larger cell size above the
// admissibility) or both cells have reached the level limit; the tensor rule of
// order `order` is mapped onto every leaf pair.
//
// No cell is split beyond the deepest level an identifier holds, and a pair whose
// composite rule would exceed maxPointPairs is refused (a message names
// quasiMaxLevel) instead of being allocated.
//
// One integrator belongs to one task; build replaces the previous rule.
class SubdivisionIntegrator {
public:
    static constexpr std::uint64_t maxPointPairs = std::uint64_t{1} << 22;

    SubdivisionIntegrator(std::uint64_t order, double admissibility, std::uint64_t levelLimit);

    // Makes the composite rule of the pair; returns the deepest level reached
    // (0 when the plain tensor rule serves).
    std::uint64_t build(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey);
    // The same with the element sizes sqrt(2 area) known.
    std::uint64_t build(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double sx, double sy);

    // Adds the leaf pairs below the cell pair (idx, idy) to `leaves`; returns the
    // deepest level among them. sx and sy are the sizes of the whole elements.
    std::uint64_t refine(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double sx, double sy,
                         double threshold, std::uint64_t limit, std::uint64_t idx, std::uint64_t idy,
                         SubdivisionLeaves& leaves) const;

    // Appends the pairs of `rule`, mapped into the two cells, with the weights
    // times `factor`.
    void appendLeafRule(const PointPairRule& rule, const SubCellMap& mapX, const SubCellMap& mapY, double factor);

    // The composite rule of the last build.
    const std::vector<double>& xPoints() const { return xPoints_; }
    const std::vector<double>& yPoints() const { return yPoints_; }
    const std::vector<double>& weights() const { return weights_; }
    std::uint64_t numPoints() const { return numPoints_; }
    // False until a build has finished.
    bool isBuilt() const { return built_; }
    // The leaf pairs of the last build, in the order of the rule's blocks.
    const SubdivisionLeaves& leaves() const { return leaves_; }

    std::uint64_t order;
    double admissibility;
    std::uint64_t levelLimit;

private:
    // The tensor rule of an (Ex, Ey) type pair (index 2 [Ex a triangle] + [Ey a
    // triangle]), made on first use for `order` and kept for later builds.
    const PointPairRule& tensorRule_(std::uint8_t typeX, std::uint8_t typeY);

    std::array<std::optional<PointPairRule>, 4> tensors_;
    std::uint64_t tensorOrder_ = 0;
    std::vector<double> xPoints_;
    std::vector<double> yPoints_;
    std::vector<double> weights_;
    std::uint64_t numPoints_ = 0;
    SubdivisionLeaves leaves_;
    bool built_ = false;
};

} // namespace kalvo::bem
