/*
 * Builds a generator's function-independent data: the interpolation blocks are inserted and
 * finished first, then the right-hand-side functionals are created.
 */
#include "finite_elements/hierarchical_dof_generator.hpp"

namespace kalvo::sfun {

template <class Kind, std::uint8_t RT>
HierarchicalDofGenerator<Kind, RT>::HierarchicalDofGenerator(const BasisFunction& basis, std::uint64_t q)
    : basisFunction(basis), parameter(q), blockMatrix(kind) {
    insertInterpolationBlocks(basisFunction, blockMatrix);
    blockMatrix.finish();
    // The rule order q enters only here; the blocks above do not depend on it.
    functionals = std::make_unique<Functionals>(basisFunction, parameter);
}

// The constructor is defined only here, so each further combination needs its own line.
template class HierarchicalDofGenerator<P0::LegendreGenerator, TRIA>;
template class HierarchicalDofGenerator<P0::LegendreGenerator, QUAD>;
template class HierarchicalDofGenerator<P1::P1_Kind1_JacobiGenerator, TRIA>;
template class HierarchicalDofGenerator<P1::P1_Kind1_JacobiGenerator, QUAD>;
template class HierarchicalDofGenerator<L2::L2LegendreGenerator, TRIA>;
template class HierarchicalDofGenerator<L2::L2LegendreGenerator, QUAD>;

} // namespace kalvo::sfun
