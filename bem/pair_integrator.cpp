/*
 * Sizes the buffers for integrating pairs of elements and decides which pairs may use the regular
 * rule. The constructor derives from the kernel kinds which unit normals are read, and shapes the
 * geometries and view buffers to match. The isAdmissible overloads go from elements to sizes to
 * centres and end in one ratio test. compositeIntegrator lends a second set of buffers for larger
 * point-pair counts.
 */
#include "bem/pair_integrator.hpp"

#include "bem/laplace_fund_sol.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kalvo::bem {

namespace {

using View = grid::ElementGeometryView;

std::vector<std::int32_t> sortedUnique(std::vector<std::int32_t> kinds) {
    std::sort(kinds.begin(), kinds.end());
    // std::unique drops only neighbouring repeats, so the sort must come first: {5, 2, 5} becomes
    // {2, 5}.
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

bool readsNormalsX(const std::vector<std::int32_t>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](std::int32_t k) { return k == GradXNX || k == FunNXNY; });
}

bool readsNormalsY(const std::vector<std::int32_t>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(),
                       [](std::int32_t k) { return k == GradYNY || k == GradYNYGradX || k == FunNXNY; });
}

// Gives the row shape that the PointPairGeometry constructor demands. For n = 10 with normals at x
// only it is {10, 30, 30, 0}, and the zero row later makes hasNormalsY() false.
std::vector<std::size_t> pairRows(std::uint64_t n, bool normalsX, bool normalsY) {
    return {n, 3 * n, normalsX ? 3 * n : 0, normalsY ? 3 * n : 0};
}

} // namespace

// Members are initialised in the order the class declares them, so kernelKinds and settings are
// ready for the members that read them. The view flags are declared later than the buffers, which
// is why the buffer sizes derive the same flags again instead of reading rowViewFlags and
// columnViewFlags.
PairIntegrator::PairIntegrator(std::vector<std::int32_t> kinds, std::uint64_t numRegularPairs,
                               std::uint64_t numPointPairs, QuadratureSettings quadrature, std::uint64_t rowDofs,
                               std::uint64_t columnDofs, std::uint8_t rowFlags)
    : kernelKinds(sortedUnique(std::move(kinds))), maxRowDofs(rowDofs), maxColumnDofs(columnDofs),
      settings(quadrature),
      regularGeometry(pairRows(numRegularPairs, readsNormalsX(kernelKinds), readsNormalsY(kernelKinds))),
      pointPairGeometry(pairRows(numPointPairs, readsNormalsX(kernelKinds), readsNormalsY(kernelKinds))),
      regularValues(kernelKinds, numRegularPairs), pointPairValues(kernelKinds, numPointPairs),
      geometryBuffers(View::doublesPerPoint(static_cast<std::uint8_t>(
                          View::POINTS | rowFlags | (readsNormalsX(kernelKinds) ? View::NORMALS : 0))) *
                          numPointPairs,
                      View::doublesPerPoint(
                          static_cast<std::uint8_t>(View::POINTS | (readsNormalsY(kernelKinds) ? View::NORMALS : 0))) *
                          numPointPairs),
      basisBuffers(numPointPairs, rowDofs, columnDofs),
      subdivision(settings.quasiOrder, settings.quasiAdm, settings.quasiMaxLevel),
      rowViewFlags(static_cast<std::uint8_t>(View::POINTS | rowFlags |
                                             (readsNormalsX(kernelKinds) ? View::NORMALS : 0))),
      columnViewFlags(
          static_cast<std::uint8_t>(View::POINTS | (readsNormalsY(kernelKinds) ? View::NORMALS : 0))) {}

// A request beyond the kept capacity replaces the integrator and ends the references returned
// before: with capacity 64, asking for 50 reuses it and asking for 100 rebuilds it.
PairIntegrator& PairIntegrator::compositeIntegrator(std::uint64_t numPointPairs) {
    if (!composite_ || composite_->pointPairCapacity() < numPointPairs)
        composite_ = std::make_unique<PairIntegrator>(kernelKinds, 0, numPointPairs, settings, maxRowDofs,
                                                      maxColumnDofs, rowViewFlags);
    return *composite_;
}

double elementSize(const grid::ElementGeometry& element) { return std::sqrt(2.0 * grid::computeElementMeasure(element)); }

bool PairIntegrator::isAdmissible(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey) const {
    // Tested here as well as in the last overload, so that no element measure is computed when the
    // check is off.
    if (settings.quasiAdm <= 0.0 || settings.quasiOrder == 0) return true;
    return isAdmissible(ex, ey, elementSize(ex), elementSize(ey));
}

bool PairIntegrator::isAdmissible(const grid::ElementGeometry& ex, const grid::ElementGeometry& ey, double sx,
                                  double sy) const {
    if (settings.quasiAdm <= 0.0 || settings.quasiOrder == 0) return true;
    return isAdmissible(subCellCentre(ex, 1), subCellCentre(ey, 1), sx, sy);
}

bool PairIntegrator::isAdmissible(const std::array<double, 3>& cx, const std::array<double, 3>& cy, double sx,
                                  double sy) const {
    if (settings.quasiAdm <= 0.0 || settings.quasiOrder == 0) return true;
    const double ratio = separationRatio(cx, cy, sx, sy);
    return ratio >= settings.quasiAdm; // false for NaN
}

} // namespace kalvo::bem
