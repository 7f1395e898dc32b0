#pragma once

namespace kalvo::bem {

// Fundamental solution of the Laplace equation, G(x, y) = 1 / (4 pi |x - y|) in 3-D.
// Stateless: operators hold one and pass it by reference; the fast multipole code
// selects its translations by this type.
template <int Dim>
class LaplaceFundSol;

template <>
class LaplaceFundSol<3> {};

} // namespace kalvo::bem
