#pragma once
#include "finite_elements/coordinate_span.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "mesh/reference_element.hpp"

#include <cstddef>

// Vocabulary shared by the hierarchical shape functions: reference points in,
// function-major blocks out. A block of F functions at n points holds the value
// of function f at point k at index f n + k; two-component results are two
// consecutive blocks, the x block first.
namespace kalvo::sfun {

using topo::QUAD;
using topo::TRIA;

// Reference points, two coordinates each.
using Points = geom::detail_::CoordinateSpan_<2, 1>;
// Output buffer; only its data pointer is used, the caller provides the room.
using Output = linalg::MatrixView<double>;

} // namespace kalvo::sfun
