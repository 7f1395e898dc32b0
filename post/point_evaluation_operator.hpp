#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bem/laplace_fund_sol.hpp"
#include "bem/leaf_dofs.hpp"
#include "fmm/expansions.hpp"
#include "fmm/farfield_transfer.hpp"
#include "fmm/leaf_operator.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/partition.hpp"
#include "post/point_dof_layout.hpp"
#include "post/point_evaluation_context.hpp"
#include "post/point_near_field.hpp"
#include "settings/bem_settings.hpp"

namespace kalvo::bem::fmm {

// The single-layer potential phi(x) = (1/4 pi) int sigma(y) / |x - y| dy of
// a density in an L2 space on the context's surface grid, and its gradient
// with respect to x, at every target of the context. Two channels run side by
// side, each with its own space, density and coefficient column: the
// potential channel (column 0) and the field channel (column 1).
//
// The far field goes through the expansions of the context's tree, the
// sources of the boxes in a target leaf's U list through the near field.
// The operator keeps its own expansion coefficients and only reads the
// context, which must outlive it.
class PointEvaluationOperator {
public:
    using Vector = sparse::ParVec<double>;

    // orders = {potential order, field order}.
    PointEvaluationOperator(const PointEvaluationContext& context, std::array<std::uint64_t, 2> orders,
                            const Settings& settings, const EvalQuadratureSettings& quadrature, Communicator comm);

    PointEvaluationOperator(const PointEvaluationOperator&) = delete;
    PointEvaluationOperator& operator=(const PointEvaluationOperator&) = delete;

    // inputs = {field-channel density, potential-channel density} over the two
    // spaces; outputs = {field (3 per target), potential (1 per target)} over
    // the point layouts; added to, never cleared.
    void apply(const std::array<const Vector*, 2>& inputs, const std::array<Vector*, 2>& outputs) const;

    // After an apply, one mark per target in target-grid order: 1 where the
    // target lies on or next to the surface, closer to an element than its
    // refined rule resolves (a fraction minRelDist * 0.5^5 of the element's
    // size); the field there means nothing.
    const std::vector<std::uint8_t>& unresolvedTargets() const { return unresolved_; }

    void applyLeafOperators(const std::array<const Vector*, 2>& inputs) const;
    void applyLeafPasses(const std::array<Vector*, 2>& outputs) const;
    void applyNearField(const std::array<const Vector*, 2>& inputs, const std::array<Vector*, 2>& outputs) const;

    Communicator comm;
    const PointEvaluationContext& context;
    DensitySpace fieldSpace;
    DensitySpace potentialSpace;
    LeafDofs fieldSourceDofs;
    LeafDofs potentialSourceDofs;
    fe::PointDofLayoutPair pointLayouts;
    // Target leaf DOF maps over the target range table: vector, then scalar layout.
    LeafDofs targetVectorDofs;
    LeafDofs targetScalarDofs;
    Settings settings;
    // Two columns per box (potential, field channel); rebuilt by every apply,
    // which is why a const apply may write them.
    mutable Expansions expansions;
    LeafOperatorTables fieldSourceTables;
    LeafOperatorTables potentialSourceTables;
    FarfieldTransfer<LaplaceFundSol<3>> transfer;
    NearFieldRecord nearField;
    std::uint64_t maxPotentialBoxDofs = 0;
    std::uint64_t maxFieldBoxDofs = 0;

private:
    // The sources of a leaf of some X list, at the quadrature points of its
    // elements: the points, and per channel (potential, field) the weighted
    // basis values that turn the leaf's density values into point charges
    // (rows: points; entries: value, position in the leaf's DOF list).
    struct XLeafQuadrature {
        struct Weights {
            std::vector<std::size_t> rowStart;
            std::vector<double> values;
            std::vector<std::uint64_t> positions;
        };
        std::uint64_t key = 0;
        std::vector<double> points;
        std::array<Weights, 2> weights;
    };

    void makeXLeaves_();
    void applyXLists_(const std::array<const Vector*, 2>& inputs) const;
    void requireVectors_(const std::array<const Vector*, 2>& inputs, const std::array<Vector*, 2>& outputs) const;

    std::vector<XLeafQuadrature> xLeaves_;
    mutable std::vector<std::uint8_t> unresolved_;
    std::unordered_map<std::uint64_t, std::size_t> xLeafIndex_;
};

} // namespace kalvo::bem::fmm
