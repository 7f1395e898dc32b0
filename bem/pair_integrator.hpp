#pragma once
#include "bem/kernel_values.hpp"
#include "bem/pair_buffers.hpp"
#include "bem/point_pair_geometry.hpp"
#include "bem/subdivision_integrator.hpp"
#include "finite_elements/basis.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/shape_fun_list.hpp"
#include "settings/bem_settings.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kalvo::bem {

// What the element-pair integration reads of one basis: its kind (0 H1, 3 L2)
// and order, which key the basis value cache, the evaluators of its shape
// functions and its DOF counts on the triangle and the quadrilateral. It
// borrows the basis, which must outlive it.
struct BasisRef {
    int kind = 3;
    std::uint64_t order = 0;
    std::array<fe::ShapeFunction, 2> values; // triangle, quadrilateral
    std::array<std::uint64_t, 2> numDofs{};  // triangle, quadrilateral

    bool sameBasis(const BasisRef& other) const { return kind == other.kind && order == other.order; }
};

template <int K>
BasisRef makeBasisRef(const fe::Basis<2, K, 1>& basis) {
    BasisRef ref;
    ref.kind = K;
    ref.order = basis.order;
    ref.values = {fe::ShapeFunList<2, K>::template BasisFunction_<topo::TRIA>::invoke(false, basis.functions),
                  fe::ShapeFunList<2, K>::template BasisFunction_<topo::QUAD>::invoke(false, basis.functions)};
    ref.numDofs = {basis.numDofs(topo::TRIA), basis.numDofs(topo::QUAD)};
    return ref;
}

// One operator of an instance: the evaluation kind of its kernel and its row
// (test) and column (trial) bases. Its element blocks go to row j of the
// workspace, j its position in the instance.
struct PairOperator {
    std::int32_t kernelKind = 0;
    BasisRef row;
    BasisRef column;
};

// The size sqrt(2 area) of an element, by which the pair tests scale distances.
double elementSize(const grid::ElementGeometry& element);

// The preallocated state of one integration task: point-pair geometries, kernel
// values and basis buffers sized once for the largest regular pair count R and
// the largest paired rule P, and the subdivision integrator of near pairs.
// Reused for every pair of the task; never shared between threads.
class PairIntegrator {
public:
    // kernelKinds: the kinds the instance's operators evaluate (sorted, repeats
    // dropped here). rowViewFlags: what the view of the test element holds at
    // paired points besides the points (integration elements for H1 rows); the
    // unit normals a kind reads are added from the kinds.
    PairIntegrator(std::vector<std::int32_t> kernelKinds, std::uint64_t numRegularPairs, std::uint64_t numPointPairs,
                   QuadratureSettings settings, std::uint64_t maxRowDofs, std::uint64_t maxColumnDofs,
                   std::uint8_t rowViewFlags = grid::ElementGeometryView::POINTS);

    // Whether the pair lies far enough apart for the regular rule: always when
    // quasiAdm <= 0 or quasiOrder = 0; otherwise when the distance of the
    // element centres over sqrt(2 max(area)) is at least quasiAdm (a NaN ratio
    // is not).
    bool isAdmissible(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey) const;
    // The same with the element sizes sqrt(2 area) known (see elementSize).
    bool isAdmissible(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double sx, double sy) const;
    // The same with the element centres (subCellCentre of cell 1) known too.
    bool isAdmissible(const std::array<double, 3>& cx, const std::array<double, 3>& cy, double sx, double sy) const;

    std::uint64_t pointPairCapacity() const { return pointPairGeometry.capacity(); }

    // The buffers of a composite rule of numPointPairs pairs: a second
    // integrator of the same kinds and DOF counts, kept with this one and only
    // grown, so that the subdivided pairs of a task allocate once at most.
    PairIntegrator& compositeIntegrator(std::uint64_t numPointPairs);

    std::vector<std::int32_t> kernelKinds;
    std::uint64_t maxRowDofs;
    std::uint64_t maxColumnDofs;
    QuadratureSettings settings;
    PointPairGeometry regularGeometry;
    PointPairGeometry pointPairGeometry;
    KernelValues regularValues;
    KernelValues pointPairValues;
    PairBuffers geometryBuffers; // views of Ex and Ey at paired points
    PairBuffers basisBuffers;    // row values, column values, weighted row values, weighted column values
    SubdivisionIntegrator subdivision;
    std::uint8_t rowViewFlags;    // contents of the Ex view at paired points
    std::uint8_t columnViewFlags; // contents of the Ey view at paired points

private:
    std::unique_ptr<PairIntegrator> composite_;
};

} // namespace kalvo::bem
