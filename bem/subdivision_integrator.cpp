/*
 * Builds quadrature rules for element pairs that lie close together by cutting both reference
 * elements into cells and mapping one tensor rule onto each pair of cells. build clears the last
 * result, fetches the tensor rule, lets refine collect the leaf pairs and then has appendLeafRule
 * write one block of points per leaf. The cell functions above the class turn an identifier into a
 * scale, an origin and an affine map, which serve both the distance test in refine and the final
 * mapping. The tensor rules outlive a build and are dropped when the order changes.
 */
#include "bem/subdivision_integrator.hpp"

#include "foundation/morton_id.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/reference_element.hpp"
#include "quadrature/rule_bundles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace kalvo::bem {

namespace {

using CellKey = bits::MortonID<unsigned long long, 2>;

// refine relies on the constant to stop before a child identifier overflows. Level 31 takes 1 + 62
// = 63 bits, while level 32 would need 65.
static_assert(CellKey::maxLevel == deepestSubCellLevel);

unsigned levelOf(std::uint64_t id) { return CellKey::level(id); }

[[noreturn]] void notASurfaceElement() { throw std::runtime_error("Reference element is not a surface element"); }

std::array<double, 3> mapPoint(const grid::ElementGeometry& element, const std::array<double, 2>& reference) {
    std::array<double, 3> x{};
    grid::mapPoints(element, std::span<const double>(reference.data(), 2), linalg::matrixView(x.data(), 3, 1));
    return x;
}

} // namespace

// ldexp changes the exponent alone, so the scale is an exact power of two: level 3 gives 0.125.
double subCellScale(std::uint64_t id) { return std::ldexp(1.0, -static_cast<int>(levelOf(id))); }

SubCellOrigin subCellOrigin(std::uint64_t id, std::uint8_t type) {
    SubCellOrigin cell;
    if (type == topo::QUAD) {
        cell.origin = CellKey::corner(id);
        return cell;
    }
    if (type != topo::TRIA) notASurfaceElement();
    // Walk from the root down the path, two bits per level, the top level first.
    const unsigned level = levelOf(id);
    for (unsigned t = 1; t <= level; ++t) {
        // Takes out the child number chosen at level t. Identifier 27 is 1, 2, 3 in base 4: the
        // root, its middle child, then child 3 of that.
        const unsigned k = static_cast<unsigned>(id >> (2 * (level - t))) & 3u;
        // The step carries the sign of the parent, so the children of a turned triangle are laid
        // out in the opposite direction. For identifier 27 the middle child moves the origin to
        // (1, 0.5) and flips the sign; the next step is then -0.25 and the origin ends at (0.75,
        // 0.25).
        const double d = std::ldexp(cell.sign, -static_cast<int>(t));
        switch (k) {
        case 0: break;
        case 1: cell.origin[0] += d; break;
        case 3:
            cell.origin[0] += d;
            cell.origin[1] += d;
            break;
        default: // the middle triangle
            cell.origin[0] += 2.0 * d;
            cell.origin[1] += d;
            cell.sign = -cell.sign;
            break;
        }
    }
    return cell;
}

SubCellMap::SubCellMap(std::uint64_t id, std::uint8_t type) {
    const SubCellOrigin cell = subCellOrigin(id, type);
    // A turned triangle has a negative factor on both axes, so the determinant a * a stays
    // positive and the weights keep their sign.
    const double a = cell.sign * subCellScale(id);
    A = {a, 0.0, 0.0, a};
    b = cell.origin;
}

std::array<double, 2> mapToSubCell(std::uint64_t id, std::uint8_t type) {
    const SubCellMap map(id, type);
    const std::vector<double> c = topo::getCentroid(type);
    return {map.A[0] * c[0] + map.A[2] * c[1] + map.b[0], map.A[1] * c[0] + map.A[3] * c[1] + map.b[1]};
}

std::array<double, 3> subCellCentre(const grid::ElementGeometry& element, std::uint64_t id) {
    return mapPoint(element, mapToSubCell(id, grid::getReferenceElementType(element)));
}

// When both sizes are zero, distinct points give infinity and coinciding points give NaN. refine
// treats the first as separated and the second as not separated.
double separationRatio(const std::array<double, 3>& x, const std::array<double, 3>& y, double a, double b) {
    const double distance = std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
    return distance / std::max(a, b);
}

double separationRatio(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double a, double b,
                       std::uint64_t idx, std::uint64_t idy) {
    return separationRatio(subCellCentre(ex, idx), subCellCentre(ey, idy), a, b);
}

PointPairRule tensorPointPairs(const quad::QuadratureInterface<2>& ruleX, const quad::QuadratureInterface<2>& ruleY) {
    const std::size_t nx = ruleX.numPoints, ny = ruleY.numPoints;
    PointPairRule pairs;
    pairs.xPoints.resize(2 * nx * ny);
    pairs.yPoints.resize(2 * nx * ny);
    pairs.weights.resize(nx * ny);
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i) {
            // With three x points, y point 2 and x point 1 meet in pair 2 * 3 + 1 = 7. Points and
            // weights must share this index, because the later steps read them pair by pair.
            const std::size_t p = j * nx + i;
            pairs.xPoints[2 * p] = ruleX.points[2 * i];
            pairs.xPoints[2 * p + 1] = ruleX.points[2 * i + 1];
            pairs.yPoints[2 * p] = ruleY.points[2 * j];
            pairs.yPoints[2 * p + 1] = ruleY.points[2 * j + 1];
            pairs.weights[p] = ruleY.weights[j] * ruleX.weights[i];
        }
    return pairs;
}

SubdivisionIntegrator::SubdivisionIntegrator(std::uint64_t order_, double admissibility_, std::uint64_t levelLimit_)
    : order(order_), admissibility(admissibility_), levelLimit(levelLimit_) {}

std::uint64_t SubdivisionIntegrator::build(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey) {
    // The size is the leg of a right isosceles triangle of the same area: area 0.5 gives 1, while
    // a unit square gives about 1.41.
    return build(ex, ey, std::sqrt(2.0 * grid::computeElementMeasure(ex)),
                 std::sqrt(2.0 * grid::computeElementMeasure(ey)));
}

std::uint64_t SubdivisionIntegrator::build(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double sx,
                                           double sy) {
    numPoints_ = 0;
    xPoints_.clear();
    yPoints_.clear();
    weights_.clear();
    leaves_.clear();
    // Reset before anything below can throw, so a failed build leaves the flag false even if
    // leaves were already collected.
    built_ = false;

    const PointPairRule& tensor = tensorRule_(grid::getReferenceElementType(ex), grid::getReferenceElementType(ey));
    // Sets how many leaves fit. A tensor rule of 256 pairs leaves room for 4194304 / 256 = 16384
    // leaves; one larger than maxPointPairs leaves room for none, and the first leaf throws.
    const std::uint64_t m = tensor.numPoints();

    // Room for the leaves: the whole composite rule stays within maxPointPairs.
    leaves_.capacity = m == 0 ? maxPointPairs : maxPointPairs / m;

    const double r0 = separationRatio(ex, ey, sx, sy, 1, 1);
    const std::uint64_t level = refine(ex, ey, sx, sy, admissibility, levelLimit, 1, 1, leaves_);

    // refine has made the same test on the two roots, so leaves_ holds just the pair (1, 1) here.
    // The root map is the identity for triangles and squares alike, which is why QUAD serves for
    // both elements and the tensor rule is copied unchanged.
    if (r0 > admissibility) {
        appendLeafRule(tensor, SubCellMap(1, topo::QUAD), SubCellMap(1, topo::QUAD), 1.0);
        built_ = true;
        return 0;
    }

    const std::uint8_t typeX = grid::getReferenceElementType(ex);
    const std::uint8_t typeY = grid::getReferenceElementType(ey);
    xPoints_.reserve(2 * leaves_.count * m);
    yPoints_.reserve(2 * leaves_.count * m);
    weights_.reserve(leaves_.count * m);
    // The list runs from the newest leaf to the oldest, and the blocks of m points follow that
    // order, so block q belongs to the q-th pair of leaves().
    for (const auto& [cellX, cellY] : leaves_.pairs) {
        const SubCellMap mapX(cellX, typeX);
        const SubCellMap mapY(cellY, typeY);
        // The weights shrink with the area of both cells. Cells at levels 1 and 2 give 0.25 *
        // 0.0625 = 0.015625.
        appendLeafRule(tensor, mapX, mapY, mapY.det() * mapX.det());
    }
    built_ = true;
    return level;
}

const PointPairRule& SubdivisionIntegrator::tensorRule_(std::uint8_t typeX, std::uint8_t typeY) {
    // order is a public member and may change between builds, so rules made for another order are
    // discarded first. A returned reference stays good until such a change.
    if (tensorOrder_ != order) {
        for (auto& t : tensors_) t.reset();
        tensorOrder_ = order;
    }
    std::optional<PointPairRule>& tensor = tensors_[(typeX == topo::TRIA ? 2u : 0u) + (typeY == topo::TRIA ? 1u : 0u)];
    if (!tensor) {
        // The same bundle serves both elements.
        const quad::SurfaceRules rules(order);
        const quad::QuadratureInterface<2> ruleY = rules.rule(typeY);
        const quad::QuadratureInterface<2> ruleX = rules.rule(typeX);
        tensor = tensorPointPairs(ruleX, ruleY);
    }
    return *tensor;
}

// Each call either records the pair as a leaf or recurses with at least one cell a level deeper.
// The sizes passed down remain those of the whole elements, and each call scales them by the level
// of its own cells.
std::uint64_t SubdivisionIntegrator::refine(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey,
                                            double sx, double sy, double threshold, std::uint64_t limit,
                                            std::uint64_t idx, std::uint64_t idy, SubdivisionLeaves& leaves) const {
    const unsigned lx = levelOf(idx), ly = levelOf(idy);
    const double u = std::ldexp(sx, -static_cast<int>(lx));
    const double v = std::ldexp(sy, -static_cast<int>(ly));
    // A cell at the deepest level an identifier holds counts as at the limit.
    const std::uint64_t deepest = std::min(limit, deepestSubCellLevel);

    const auto leaf = [&]() -> std::uint64_t {
        // Tested before the insertion, so the list never grows past its capacity and the exception
        // ends the recursion before any point storage is reserved.
        if (leaves.count >= leaves.capacity)
            throw std::runtime_error(fmt::format(
                "Recursive subdivision quadrature of an element pair needs more than {} point pairs "
                "(quasiMaxLevel = {}, quasiOrder = {}, quasiAdm = {}); lower quasiMaxLevel",
                maxPointPairs, levelLimit, order, admissibility));
        leaves.pairs.emplace_front(idx, idy);
        ++leaves.count;
        return std::max(lx, ly);
    };

    // A NaN ratio is no leaf.
    if (separationRatio(ex, ey, u, v, idx, idy) > threshold || (lx >= deepest && ly >= deepest)) return leaf();

    const bool canSplitX = lx < deepestSubCellLevel;
    const bool canSplitY = ly < deepestSubCellLevel;
    // The larger cell is split, or the other one once a cell has reached the limit. The limit ends
    // the recursion only when both cells are there, so the larger element may go deeper: with
    // sizes 8 and 1, limit 1 and no separation, Ex is split down to level 3 before Ey is split
    // once.
    const bool splitX = u > v || ly >= deepest;
    const bool splitY = v > u || lx >= deepest;
    std::uint64_t level = 0;
    if (splitX && canSplitX) {
        for (std::uint64_t k = 0; k < 4; ++k)
            level = std::max(level, refine(ex, ey, sx, sy, threshold, limit, 4 * idx + k, idy, leaves));
    } else if (splitY && canSplitY) {
        // Also when Ex is the larger cell but already at the deepest level.
        for (std::uint64_t k = 0; k < 4; ++k)
            level = std::max(level, refine(ex, ey, sx, sy, threshold, limit, idx, 4 * idy + k, leaves));
    } else if (!splitX && !splitY) {
        // Equal cells below the limit are split together into 16 pairs. If no pair separates,
        // limit 3 gives 16 * 16 * 16 = 4096 leaves and limit 4 gives 65536, beyond the 16384 that
        // a rule of 256 pairs leaves room for.
        for (std::uint64_t k = 0; k < 4; ++k)
            for (std::uint64_t l = 0; l < 4; ++l)
                level = std::max(level, refine(ex, ey, sx, sy, threshold, limit, 4 * idx + k, 4 * idy + l, leaves));
    } else {
        return leaf();
    }
    return level;
}

void SubdivisionIntegrator::appendLeafRule(const PointPairRule& rule, const SubCellMap& mapX, const SubCellMap& mapY,
                                           double factor) {
    const std::uint64_t m = rule.numPoints();
    const auto& a = mapX.A;
    const auto& c = mapY.A;
    for (std::uint64_t p = 0; p < m; ++p) {
        const double x0 = rule.xPoints[2 * p], x1 = rule.xPoints[2 * p + 1];
        const double y0 = rule.yPoints[2 * p], y1 = rule.yPoints[2 * p + 1];
        // The matrices are stored by columns, so entries 0 and 2 form the first row. Points are
        // appended as u, v in the layout of the tensor rule, and the three vectors must grow
        // together to keep pair p aligned.
        xPoints_.push_back(a[0] * x0 + a[2] * x1 + mapX.b[0]);
        xPoints_.push_back(a[1] * x0 + a[3] * x1 + mapX.b[1]);
        yPoints_.push_back(c[0] * y0 + c[2] * y1 + mapY.b[0]);
        yPoints_.push_back(c[1] * y0 + c[3] * y1 + mapY.b[1]);
        weights_.push_back(rule.weights[p] * factor);
    }
    numPoints_ += m;
}

} // namespace kalvo::bem
