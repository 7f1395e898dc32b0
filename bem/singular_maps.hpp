#pragma once
#include "bem/singular_table.hpp"
#include "quadrature/quadrature_rule_set.hpp"

#include <cstdint>

// Regularising coordinate maps for element pairs that share the element, an edge
// or a vertex. Each map takes a point (xi, eta1, eta2, eta3) of [0, 1]^4 with its
// weight and gives S point pairs (x on the reference element of the test element
// Ex, y on that of the trial element Ey) with weights; over all sub-domains it
// covers the product of the two reference elements once and puts the singular
// set where the Jacobian factor vanishes. Shared edge in the base position: local
// edge 0 of both elements, run alike; shared vertex: local vertex 0 of both.
//
// Each builder lays out its table (rows as listed below, every value a quiet
// NaN first), evaluates its map for every cube point (outer) and 1-D point
// (inner), point p = s m n + i n + j for sub-domain s, cube point i and 1-D point
// j, and then copies the first x and y rows to every other position of the
// shared vertex or edge in the two elements.
namespace kalvo::bem::singular {

using XiRule = quad::QuadratureInterface<1>;
using EtaRule = quad::QuadratureInterface<3>;

// Coincident: x row 0, y row 1, weights row 2.
SingularTable coincidentQuadQuad(const XiRule& xi, const EtaRule& eta);
SingularTable coincidentTriaTria(const XiRule& xi, const EtaRule& eta);

// Common edge: x rows 0 .. R_x - 1 (shared edge on local edge k of Ex, run from
// its start); then E_y rows with the edge on local edge E_y - 1 - k of Ey run
// backwards; then E_y rows with it on local edge k of Ey run forwards; weights last.
SingularTable edgeQuadQuad(const XiRule& xi, const EtaRule& eta);
SingularTable edgeQuadTria(const XiRule& xi, const EtaRule& eta);
SingularTable edgeTriaQuad(const XiRule& xi, const EtaRule& eta);
SingularTable edgeTriaTria(const XiRule& xi, const EtaRule& eta);

// Common vertex: x rows 0 .. R_x - 1 (shared vertex at local vertex k of Ex), then
// V_y rows with it at local vertex k of Ey, weights last.
SingularTable vertexQuadQuad(const XiRule& xi, const EtaRule& eta);
SingularTable vertexQuadTria(const XiRule& xi, const EtaRule& eta);
SingularTable vertexTriaQuad(const XiRule& xi, const EtaRule& eta);
SingularTable vertexTriaTria(const XiRule& xi, const EtaRule& eta);

// out = A in + b for n reference points (2 values each): A is 2 x 2 in column
// order, b has 2 values; in and out must not overlap. One BLAS product.
void transformPoints(const double* A, const double* b, std::uint64_t n, const double* in, double* out);

} // namespace kalvo::bem::singular
