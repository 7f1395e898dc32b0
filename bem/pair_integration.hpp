#pragma once
#include "bem/element_extents.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/kernel_values.hpp"
#include "bem/laplace_fund_sol.hpp"
#include "bem/pair_buffers.hpp"
#include "bem/pair_integrator.hpp"
#include "bem/pair_workspace.hpp"
#include "bem/point_pair_geometry.hpp"
#include "bem/singular_shape_cache.hpp"
#include "finite_elements/basis_cache.hpp"
#include "finite_elements/geometry.hpp"
#include "mesh/entity.hpp"

#include <cstdint>
#include <span>
#include <string>

// Galerkin element blocks of one pair of surface elements, the test element Ex
// (rows) and the trial element Ey (columns):
//   W_j(k, l) = integral over Ex and Ey of phi_k(x) G_j(x, y) psi_l(y)
// for every operator j of an instance. Touching pairs take the singular tables,
// pairs far enough apart the regular tensor rule with cached basis values, and
// the others a subdivision rule. An H1 side carries the integration element of
// its geometry; an L2 side does not (its functions live on the reference
// element), so for an L2 x L2 pair the block is the integral over the two
// reference elements.
namespace kalvo::bem {

// What the regular path reads: the kernel, the operators, the geometry of every
// row and column element at the points of the regular surface rules (indexed by
// grid element index) and the basis value caches filled at the same points.
struct RegularPathState {
    const LaplaceFundSol<3>& kernel;
    std::span<const PairOperator> operators;
    std::span<const grid::ElementGeometryView> rowGeometry;
    std::span<const grid::ElementGeometryView> columnGeometry;
    const fe::BasisCache& rowCache;
    const fe::BasisCache& columnCache;
    // Sizes and centres of the row and column elements for the admissibility
    // test, made from the geometry records the pairs pass; computed per pair
    // when null (or for records they were not made from).
    const ElementExtents* rowExtents = nullptr;
    const ElementExtents* columnExtents = nullptr;
};

// What the paired-point paths (singular and subdivided) read; without a shape
// cache the touching pairs evaluate the shape functions at their rule points.
struct PointPairState {
    const LaplaceFundSol<3>& kernel;
    std::span<const PairOperator> operators;
    const SingularShapeCache* singularShapes = nullptr;
};

// The element blocks of the pair into row j of W's blocks for operator j (the
// caller has set W to zero). gx and gy are the geometry records of Ex and Ey.
// Blocks with a NaN or infinite value throw kalvo::utility::Exception<
// std::runtime_error> "Regular integration of Ex = [..] and Ey = [..] has NaN or
// Inf values --> aborting" ("Singular" for touching pairs); the block stays in W.
void integratePair(const SurfaceIntegratorSwitch& integratorSwitch, const topo::Entity<2>& ex,
                   const topo::Entity<2>& ey, const grid::ElementGeometry& gx, const grid::ElementGeometry& gy,
                   const RegularPathState& regular, const PointPairState& paired, PairIntegrator& integrator,
                   PairWorkspace& W);

// Tensor rule over the regular rule points of both elements: W_j = A^T K_j C
// with the cached weighted basis values A (row) and C (column).
void integrateRegular(const RegularPathState& regular, const topo::Entity<2>& ex, const topo::Entity<2>& ey,
                      PointPairGeometry& geometry, KernelValues& values, PairWorkspace& W);

// Paired rule of n = |weights| point pairs, with the views of Ex and Ey at the
// paired points and the kernel values over them already made:
// W_j(k, l) = sum over p of K_j,p w_p (J_x,p for H1 rows) phi_k(x_p) psi_l(y_p).
// yView is taken for symmetry with xView but not read: the column spaces are
// L2, whose point weighting is 1.
void integratePointPairs(const PointPairState& paired, std::uint8_t typeX, std::uint8_t typeY,
                         const grid::ElementGeometryView& xView, const grid::ElementGeometryView& yView,
                         PairBuffers& basisBuffers, std::span<const double> xPoints, std::span<const double> yPoints,
                         std::span<const double> weights, const KernelValues& values, PairWorkspace& W);

// "[12, 7, 30]" for the vertex numbers 12, 7, 30; "[]" for none.
std::string formatIdList(std::span<const std::size_t> ids);

} // namespace kalvo::bem
