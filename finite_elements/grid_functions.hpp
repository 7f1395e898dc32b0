#pragma once
#include "finite_elements/fe_space.hpp"
#include "finite_elements/geometry.hpp"
#include "finite_elements/surface_grid.hpp"
#include "finite_elements/unreachable.hpp"
#include "foundation/parallel_for.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/reference_element.hpp"
#include "mesh/topology.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

// Grid functions: fields on the surface grid evaluated on one element at
// reference points (two coordinates per point). Each declares which geometric
// quantities it needs; an evaluation computes exactly those once per element
// and point list and shares them between the operands of a composite. Operands
// are held by reference and must outlive the function.
namespace kalvo::fun {

// Values at m points, c components each: component j of point i at values[i c + j].
struct PointValues {
    std::vector<double> values;
    std::size_t components = 0;
    std::size_t count = 0;

    PointValues() = default;
    PointValues(std::size_t c, std::size_t m) : values(c * m, 0.0), components(c), count(m) {}
    double operator()(std::size_t i, std::size_t j) const { return values[i * components + j]; }
    double& operator()(std::size_t i, std::size_t j) { return values[i * components + j]; }
};

// The geometric quantities a function needs, in view-flag order.
struct NeedFlags {
    bool needsPoints = false;
    bool needsNormals = false;
    bool needsJacobians = false;
    bool needsIntegrationElements = false;

    std::uint8_t viewFlags() const {
        return static_cast<std::uint8_t>((needsPoints ? 1 : 0) | (needsNormals ? 2 : 0) | (needsJacobians ? 4 : 0) |
                                         (needsIntegrationElements ? 8 : 0));
    }
    NeedFlags operator|(const NeedFlags& o) const {
        return {needsPoints || o.needsPoints, needsNormals || o.needsNormals, needsJacobians || o.needsJacobians,
                needsIntegrationElements || o.needsIntegrationElements};
    }
};

namespace detail_ {

inline std::size_t numPoints_(std::span<const double> points) { return points.size() / 2; }

// The geometry of one evaluation: a buffer and the view over it, filled at the points.
struct FilledGeometry_ {
    std::vector<double> buffer;
    grid::ElementGeometryView view;

    FilledGeometry_(const NeedFlags& flags, const grid::ElementGeometry& element, std::span<const double> points) {
        const std::size_t m = numPoints_(points);
        view.referenceType = grid::getReferenceElementType(element);
        view.flags = flags.viewFlags();
        view.numPoints = m;
        buffer.assign(m * grid::ElementGeometryView::doublesPerPoint(view.flags), 0.0);
        view.data = buffer.data();
        view.update(element, points.data());
    }
};

// Every function: evaluate = fill the geometry it needs, then evaluateWithGeometry.
template <class Derived>
struct GridFunction_ {
    PointValues evaluate(const grid::ElementGeometry& element, std::span<const double> points) const {
        const auto& self = static_cast<const Derived&>(*this);
        const FilledGeometry_ geometry(self.flags, element, points);
        return self.evaluateWithGeometry(element, points, geometry.view);
    }
};

} // namespace detail_

// Scalar values times unit normals (3 rows, one column per point).
PointValues timesNormal(const PointValues& scalar, linalg::MatrixView<const double> normals);

// A constant of type T: double (1 component) or std::array<double, 3> (3).
template <class Traits, class T, int I = 1>
class Constant : public detail_::GridFunction_<Constant<Traits, T, I>> {
public:
    static constexpr std::size_t components = std::is_same_v<T, double> ? 1 : 3;

    explicit Constant(T v) : value(v) {}

    PointValues evaluateWithGeometry(const grid::ElementGeometry&, std::span<const double> points,
                                     const grid::ElementGeometryView&) const {
        const std::size_t m = detail_::numPoints_(points);
        PointValues result(components, m);
        for (std::size_t i = 0; i < m; ++i) {
            if constexpr (components == 1) result(i, 0) = value;
            else
                for (std::size_t j = 0; j < 3; ++j) result(i, j) = value[j];
        }
        return result;
    }

    NeedFlags flags{};
    T value;
};

// The function of a coefficient vector of an L2, H1 or HCurl space.
//   L2: the shape values divided by the integration element (a density);
//   H1: coefficients brought into the element's edge orientation;
//   HCurl: reference vectors mapped to surface vectors (3 components), edge signs applied.
template <class B, class Traits = grid::GridTraits<2, 3>, class T = double, int I = 0>
class FEFun : public detail_::GridFunction_<FEFun<B, Traits, T, I>> {
    static_assert(B::kind == 0 || B::kind == 1 || B::kind == 3, "FE functions of H1, HCurl and L2 spaces");

public:
    static constexpr std::size_t components = B::kind == 1 ? 3 : 1;

    FEFun(const fe::FESpace<B>& s, const sparse::ParVec<double>& coefficients, const topo::Grid<2>& grid)
        : space(&s), second(&coefficients), topology(&grid) {
        flags.needsJacobians = B::kind == 1;
        flags.needsIntegrationElements = B::kind != 0;
    }

    PointValues evaluateWithGeometry(const grid::ElementGeometry& element, std::span<const double> points,
                                     const grid::ElementGeometryView& view) const;

    NeedFlags flags{};
    const fe::FESpace<B>* space;
    const sparse::ParVec<double>* first = nullptr;
    const sparse::ParVec<double>* second;
    const topo::Grid<2>* topology;
};

// A scalar function times the unit normal.
template <class S>
class NormalProduct : public detail_::GridFunction_<NormalProduct<S>> {
public:
    static constexpr std::size_t components = 3;

    explicit NormalProduct(const S& s) : operand(&s) {
        flags = s.flags;
        flags.needsNormals = true;
    }

    PointValues evaluateWithGeometry(const grid::ElementGeometry& element, std::span<const double> points,
                                     const grid::ElementGeometryView& view) const {
        const PointValues s = operand->evaluateWithGeometry(element, points, view);
        return timesNormal(s, {const_cast<double*>(view.normals()), 3 * view.numPoints, 3, view.numPoints});
    }

    NeedFlags flags{};
    const S* operand;
};

template <class A, class B>
class Sum : public detail_::GridFunction_<Sum<A, B>> {
public:
    static constexpr std::size_t components = B::components;

    Sum(const A& a, const B& b) : flags(a.flags | b.flags), first(&a), second(&b) {}

    PointValues evaluateWithGeometry(const grid::ElementGeometry& element, std::span<const double> points,
                                     const grid::ElementGeometryView& view) const {
        PointValues a = first->evaluateWithGeometry(element, points, view);
        const PointValues b = second->evaluateWithGeometry(element, points, view);
        if (a.values.empty()) a = PointValues(b.components, b.count);
        if (a.values.size() != b.values.size()) throw std::runtime_error("Sum: operands of different shapes");
        for (std::size_t k = 0; k < a.values.size(); ++k) a.values[k] += b.values[k];
        return a;
    }

    NeedFlags flags{};
    const A* first;
    const B* second;
};

// A scalar function times a vector function.
template <class S, class V>
class Product : public detail_::GridFunction_<Product<S, V>> {
public:
    static constexpr std::size_t components = V::components;

    Product(const S& s, const V& v) : flags(s.flags | v.flags), scalar(&s), vector(&v) {}

    PointValues evaluateWithGeometry(const grid::ElementGeometry& element, std::span<const double> points,
                                     const grid::ElementGeometryView& view) const {
        const PointValues w = scalar->evaluateWithGeometry(element, points, view);
        const PointValues b = vector->evaluateWithGeometry(element, points, view);
        PointValues result(b.components, b.count);
        for (std::size_t i = 0; i < b.count; ++i)
            for (std::size_t j = 0; j < b.components; ++j) result(i, j) = b(i, j) * w(i, 0);
        return result;
    }

    NeedFlags flags{};
    const S* scalar;
    const V* vector;
};

// A callable as a grid function of C components. The callable fills a
// zero-filled C x m column-major view (one column per point) and may take
//   (const grid::ElementGeometry&, const grid::ElementGeometryView& filled,
//    std::span<const double> referencePoints, linalg::MatrixView<double> out)   (full form),
//   (const grid::ElementGeometry&, std::span<const double> referencePoints, linalg::MatrixView<double> out), or
//   (const grid::ElementGeometry&, linalg::MatrixView<double> out).
// The view holds the blocks of `flags` (none unless the caller sets them).
template <class F, class Traits = grid::GridTraits<2, 3>, std::size_t C = 1, int I = 1, class T = double>
class Wrapper : public detail_::GridFunction_<Wrapper<F, Traits, C, I, T>> {
public:
    static constexpr std::size_t components = C;

    explicit Wrapper(const F& f, NeedFlags needs = {}) : flags(needs), callable(&f) {}

    PointValues evaluateWithGeometry(const grid::ElementGeometry& element, std::span<const double> points,
                                     const grid::ElementGeometryView& view) const {
        const std::size_t m = detail_::numPoints_(points);
        PointValues result(C, m);
        const linalg::MatrixView<double> out{result.values.data(), result.values.size(), C, m};
        using Element = const grid::ElementGeometry&;
        using View = const grid::ElementGeometryView&;
        using Out = linalg::MatrixView<double>;
        if constexpr (std::is_invocable_v<const F&, Element, View, std::span<const double>, Out>)
            (*callable)(element, view, points, out);
        else if constexpr (std::is_invocable_v<const F&, Element, std::span<const double>, Out>)
            (*callable)(element, points, out);
        else
            (*callable)(element, out);
        return result;
    }

    NeedFlags flags{};
    const F* callable;
};

// Samples f at the reference centroid of every element into out, C values per
// element at (offsets[0] + i) C + j. Chunks of elements run on the pool; every
// element writes only its own entries. An output of another owned size than
// C x the element partition's first range is refused before anything is written.
template <class F>
void sampleOnCells(const sparse::Partition& elementPartition, const F& f, const grid::SurfaceGrid& grid,
                   sparse::ParVec<double>& out) {
    constexpr std::size_t c = F::components;
    const std::size_t begin = elementPartition.offsets.at(0);
    const std::size_t end = elementPartition.offsets.at(1);
    if (out.local.size != c * (end - begin)) throw std::runtime_error("Output ParVec has the wrong size");
    const topo::Grid<2>& topology = *grid.topology;
    const auto chunk = [&](const thread::Range<std::size_t>& r) {
        for (std::size_t i = r.begin; i < r.end; ++i) {
            const grid::ElementGeometry g = grid.geometry->element(topology.element(i));
            const std::vector<double> centroid = topo::getCentroid(grid::getReferenceElementType(g));
            const PointValues v = f.evaluate(g, std::span<const double>(centroid.data(), 2));
            for (std::size_t j = 0; j < c; ++j) out.setValue((begin + i) * c + j, v(0, j));
        }
    };
    // Work per element, its shape functions at the sample points: measured
    // 1,700 to 4,100 ns, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr thread::ItemCost elementCost{3000.0};
    thread::forEachRange(std::size_t{0}, topology.numElements(), elementCost, chunk);
}

// ---------------------------------------------------------------------------

template <class B, class Traits, class T, int I>
PointValues FEFun<B, Traits, T, I>::evaluateWithGeometry(const grid::ElementGeometry& element,
                                                         std::span<const double> points,
                                                         const grid::ElementGeometryView& view) const {
    const std::size_t m = detail_::numPoints_(points);
    const std::uint8_t type = grid::getReferenceElementType(element);
    if (type != topo::TRIA && type != topo::QUAD) fe::detail_::mustNotReach_();
    const std::size_t k = space->basis->numDofs(type);
    const std::size_t blocks = B::kind == 1 ? 2 : 1;
    std::vector<double> shapes(blocks * k * m, 0.0);
    const sfun::Points at{points.data(), 2 * m};
    if (type == topo::TRIA) std::get<0>(space->basis->functions).values(at, {shapes.data()});
    else std::get<1>(space->basis->functions).values(at, {shapes.data()});

    const auto run = space->elementDofs.dofs(element.index);
    const sparse::ParVec<double>& vector = first ? *first : *second;
    std::vector<double> u(run.size());
    for (std::size_t q = 0; q < run.size(); ++q) u[q] = vector.getValue(run[q]);
    // The run and the shape values must describe the same functions.
    if (u.size() != k) throw std::runtime_error("FEFun: element DOF count differs from the basis");

    PointValues result(components, m);
    if constexpr (B::kind == 3) {
        const double* J = view.integrationElements();
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t q = 0; q < k; ++q) shapes[i + m * q] *= 1.0 / J[i];
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t q = 0; q < k; ++q) result(i, 0) += u[q] * shapes[i + m * q];
    } else if constexpr (B::kind == 0) {
        space->orientation.applyEdgeSigns(topology->element(element.index), u);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t q = 0; q < k; ++q) result(i, 0) += u[q] * shapes[i + m * q];
    } else {
        std::vector<double> surface(3 * k * m, 0.0);
        grid::surfaceMetricGradients({shapes.data(), shapes.size(), m, 2 * k}, view.jacobians(),
                                     view.integrationElements(), {surface.data(), surface.size(), m, 3 * k});
        space->orientation.applyEdgeSigns(topology->element(element.index), u);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                for (std::size_t q = 0; q < k; ++q) result(i, j) += u[q] * surface[i + m * (j * k + q)];
    }
    return result;
}

} // namespace kalvo::fun
