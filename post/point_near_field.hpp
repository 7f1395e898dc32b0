#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bem/element_geometry_table.hpp"
#include "bem/kernel_values.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/point_pair_geometry.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/basis_cache.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "quadrature/rule_bundles.hpp"
#include "settings/bem_settings.hpp"

// The near field of the point evaluation: the potential and its gradient at
// target points of the single-layer density on the source elements of a box,
// by direct quadrature. Targets close to an element (relative to its size)
// get a rule refined towards them; the others share the element's regular
// rule. The L2 density basis is the shape function over the integration
// element, so no integration element enters: sigma dA = sum c_j phi_j w.
namespace kalvo::bem::fmm {

using DensitySpace = fe::FESpace<fe::Basis<2, 3, 1>>;

// What the near field precomputes once per operator, read concurrently.
struct NearFieldRecord {
    // Order 0 throws std::runtime_error "0-th order not allowed".
    NearFieldRecord(const grid::SurfaceGrid& grid, const DensitySpace& fieldSpace, const DensitySpace& potentialSpace,
                    const EvalQuadratureSettings& settings);

    NearFieldRecord(const NearFieldRecord&) = delete;
    NearFieldRecord& operator=(const NearFieldRecord&) = delete;

    const grid::SurfaceGrid& grid;
    const DensitySpace* fieldSpace;
    const DensitySpace* potentialSpace;
    quad::SurfaceRules rules;
    // Positions of the regular rule's points per source element.
    ElementGeometryTable geometry;
    // Shape values times rule weight at those points, both spaces.
    fe::BasisCache basis;
    std::uint64_t order = 0;
    double minRelDist = 0.0;
    // Per element: sqrt(2 area) and the image of the reference centroid.
    std::vector<double> sizes;
    std::vector<std::array<double, 3>> centroids;
    // Largest element DOF count of each space and largest rule point count.
    std::uint64_t maxFieldDofs = 0;
    std::uint64_t maxPotentialDofs = 0;
    std::uint64_t maxRulePoints = 0;
};

// Deepest sub-cell level of a refined rule: at most 4^5 = 1024 sub-cells.
inline constexpr std::uint64_t nearFieldDepthLimit = 5;

// One worker's refined rule for one target and element.
struct NearFieldScratch {
    NearFieldScratch(const quad::SurfaceRules& rules, double minRelDist);

    const quad::SurfaceRules* rules;
    std::uint64_t order;
    double minRelDist;
    std::uint64_t depthLimit = nearFieldDepthLimit;
    std::vector<std::uint64_t> cells;   // accepted sub-cells, latest first
    std::vector<double> points;         // composed reference points, 2 each
    std::vector<double> weights;        // composed weights
    bool initialized = false;
    // A sub-cell at the depth limit was taken although its centre lies
    // within minRelDist times its size of the target: the target lies on or
    // next to the element, closer than the rule can resolve.
    bool unresolved = false;
};

// Level of a sub-cell ID (1 is level 0, 4..7 level 1, ...).
std::uint64_t subCellLevel(std::uint64_t id);

// Selects the sub-cells of element `element` (reference type `type`, size h)
// for target x from `id` downwards: a cell of level L is taken when its
// centre is farther than minRelDist * h * 0.5^L from x, or at the depth limit.
void quadraturePointsByLevel(NearFieldScratch& scratch, const std::array<double, 3>& x,
                             const grid::ElementGeometry& element, std::uint8_t type, double h, std::uint64_t id);

// The refined rule of target x on the element: the rule of the order mapped
// into every selected sub-cell, weights times the sub-cell's determinant.
void surfaceQuadraturePoints(NearFieldScratch& scratch, const std::array<double, 3>& x,
                             const grid::ElementGeometry& element, double h);

// Pair and kernel buffers of one worker, sized for `capacity` pairs.
struct EvaluationResultBuffer {
    explicit EvaluationResultBuffer(std::uint64_t capacity);

    PointPairGeometry pairs;
    KernelValues kernel;
};

// m targets (3 doubles each) against Q source points (3 doubles each) with
// weighted shape values (Q x Dp potential space, Q x Df field space): adds
// K * W into the potential block (m x Dp) and, per component, into the
// three field blocks (m x Df each, one after another). More pairs than the
// buffer holds, or blocks smaller than that, throw std::runtime_error
// before anything is written.
void evaluateDirect(std::span<const double> targets, std::span<const double> sourcePoints,
                    linalg::MatrixView<const double> potentialShapes, linalg::MatrixView<const double> fieldShapes,
                    EvaluationResultBuffer& buffer, std::span<double> potentialBlock, std::span<double> fieldBlock);

// One dispatch: the targets of one leaf against the elements of one source box.
struct NearFieldTask {
    const NearFieldRecord* record = nullptr;
    std::uint64_t boxKey = 0;
    ListBoxRange elements;
    const LeafDofs* fieldDofs = nullptr;
    const LeafDofs* potentialDofs = nullptr;
    std::span<const double> fieldValues;     // the box's density values, leaf DOF map order
    std::span<const double> potentialValues;
    std::span<const double> targets;         // 3 doubles per target
    std::span<double> potential;             // n values
    std::span<double> field;                 // 3n values, x y z per target
    std::span<std::uint8_t> unresolved;      // n marks, or none: set to 1 for a target the rule cannot resolve
};

// The body a worker runs on elements [first, end) of a task's box. Its
// scratch and buffers are sized for the record and n targets once, so one
// worker serves every dispatch of a target leaf in turn.
class NearFieldWorker {
public:
    NearFieldWorker(const NearFieldRecord& record, std::size_t numTargets);

    // Tasks of another target count, or with outputs of other sizes, are refused.
    void operator()(const NearFieldTask& task, std::uint64_t first, std::uint64_t end);

private:
    void element_(std::uint64_t e);
    void addElementBlock_(std::uint64_t e);

    const NearFieldRecord& record_;
    const NearFieldTask* task_ = nullptr;
    std::size_t n_;
    NearFieldScratch scratch_;
    EvaluationResultBuffer buffer_;
    std::vector<double> potentialBlock_, fieldBlock_;
    std::vector<double> subPotential_, subField_;
    std::vector<double> subTargets_;
    std::vector<std::size_t> subIndices_;
    std::vector<std::size_t> nearIndices_;
    std::vector<double> composedPositions_, composedPotential_, composedField_;
};

} // namespace kalvo::bem::fmm
