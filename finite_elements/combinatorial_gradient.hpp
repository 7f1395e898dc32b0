#pragma once
#include "finite_elements/basis.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/gradient_interpolation.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/csr_par_matrix.hpp"
#include "mesh/topology.hpp"

#include <cmath>

namespace kalvo::fe {

template <class T, int Dim>
class CombinatorialGradient;

// The discrete surface gradient: maps the coefficients of a function in the
// hierarchical H1 space of order p to the coefficients of its gradient in the
// hierarchical HCurl space of the same order (rows HCurl DOFs, columns H1
// DOFs). Built element by element from the reference gradient matrices, with
// the orientation signs of both spaces; entries below 1e-10 in magnitude are
// not stored. It is the assembled matrix itself.
template <>
class CombinatorialGradient<double, 2> : public sparse::csr::ParMatrix<double> {
public:
    using Matrix = sparse::csr::ParMatrix<double>;
    using HCurlSpace = FESpace<Basis<2, 1, 1>>;
    using H1Space = FESpace<Basis<2, 0, 1>>;
    using ElementRange = topo::EntityRange<topo::Grid<2>::ElementIterator>;

    // Entries strictly below this magnitude are dropped.
    static constexpr double dropTolerance = 1e-10;
    static bool negligible(double value) { return std::abs(value) < dropTolerance; }

    CombinatorialGradient(const topo::Grid<2>& grid, const HCurlSpace& hcurl, const H1Space& h1, Communicator comm);

    // Allocated from the sparsity pattern of the two spaces, not filled.
    static Matrix makeMatrix(const topo::Grid<2>& grid, const HCurlSpace& hcurl, const H1Space& h1,
                             Communicator comm);
    // Sets the element blocks of the elements of the range (owned ones only).
    static void fill(const GradientInterpolationData& data, const topo::Grid<2>& grid, const ElementRange& elements,
                     const HCurlSpace& hcurl, const H1Space& h1, Matrix& matrix);
};

} // namespace kalvo::fe
