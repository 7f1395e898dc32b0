#pragma once
#include <cstddef>

namespace kalvo::geom::detail_ {

// Non-owning list of points with Dim coordinates each, stored point after point
// (Layout 1): point k is data[Dim k] .. data[Dim k + Dim - 1]. `size` counts
// doubles; a trailing incomplete point is ignored.
template <int Dim, int Layout = 1>
struct CoordinateSpan_ {
    static_assert(Dim > 0 && Layout == 1, "only interleaved point lists exist");

    const double* data = nullptr;
    std::size_t size = 0;

    std::size_t numPoints() const { return size / Dim; }
    double operator()(std::size_t k, std::size_t d) const { return data[Dim * k + d]; }
};

} // namespace kalvo::geom::detail_
