#pragma once
#include "finite_elements/basis.hpp"
#include "finite_elements/dof_container.hpp"
#include "finite_elements/dof_numbering.hpp"
#include "finite_elements/edge_orientation.hpp"
#include "finite_elements/interpolator.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/communicator.hpp"
#include "linear_algebra/csr_par_matrix.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/entity.hpp"
#include "mesh/topology.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kalvo::fun {
template <class Traits, class T, int I>
class Constant;
} // namespace kalvo::fun

namespace kalvo::fe {

// The coefficient of the assembled Gram matrices.
using ConstantCoefficient = fun::Constant<grid::GridTraits<2, 3>, double, 1>;

// DOF slots of the three per-codimension containers together, and of each one
// (0 for a container that does not exist).
std::uint64_t numDofsOf(const DofContainers& containers);
std::uint64_t numDofsCodim2(const DofContainers& containers); // vertices
std::uint64_t numDofsCodim1(const DofContainers& containers); // edges
std::uint64_t numDofsCodim0(const DofContainers& containers); // faces

// Counts a space records while it is built.
struct SpaceBuildCounts {
    std::uint64_t localDofs = 0;
    std::uint64_t ownedDofs = 0;
    std::uint64_t vertexDofs = 0;
    std::uint64_t edgeDofs = 0;
    std::uint64_t faceDofs = 0;
};

// A finite-element space over the surface topology: the basis description of
// one order, the global DOF numbers of every element (vertex runs, edge runs,
// interior run), the edge orientation of every element, the interpolator and
// the partition of the DOFs. Immutable once built; movable, not copyable (the
// interpolator and the shape-function callables point into the basis, which
// stays put behind its pointer when the space moves).
//
// B is Basis<2, 0, 1> (H1), Basis<2, 1, 1> (HCurl), Basis<2, 3, 1> (L2),
// Basis<2, 4, 1> or Basis<2, 4, 3> (Lagrange, scalar and three-component).
template <class B>
class FESpace {
public:
    using BasisType = B;

    FESpace(std::uint64_t order, const topo::Grid<2>& grid, Communicator comm)
        : basis(std::make_unique<B>(order)), buildCounts(std::make_unique<SpaceBuildCounts>()),
          elementDofs(false, 0, 0, 0) {
        {
            DofData<B> numbering(grid, *basis, comm);
            DofContainers containers;
            numbering.build(containers);
            buildCounts->localDofs = numDofsOf(containers);
            buildCounts->ownedDofs = numbering.numDofsTotal();
            buildCounts->vertexDofs = numDofsCodim2(containers);
            buildCounts->edgeDofs = numDofsCodim1(containers);
            buildCounts->faceDofs = numDofsCodim0(containers);
            fillDofContainer(elementDofs, grid, containers);
        }
        orientation = EdgeOrientation(grid, *basis);
        interpolator = makeInterpolator(*basis);
        numLocalDofs = buildCounts->localDofs;
        numDofs = buildCounts->ownedDofs;
        partition = sparse::Partition(comm, numDofs);
        numVertexDofs = buildCounts->vertexDofs;
        numEdgeDofs = buildCounts->edgeDofs;
        numFaceDofs = buildCounts->faceDofs;
        buildCounts.reset();
    }

    FESpace(FESpace&&) noexcept = default;
    FESpace& operator=(FESpace&&) noexcept = default;
    FESpace(const FESpace&) = delete;
    FESpace& operator=(const FESpace&) = delete;

    // The element-wise DOF lists from the per-codimension containers.
    static void fillDofContainer(DofContainer& target, const topo::Grid<2>& grid, const DofContainers& containers) {
        kalvo::fe::fillDofContainer(target, grid, containers);
    }

    // Edge-orientation signs on the columns of an element block whose columns
    // are the element's DOFs in local order; nothing for spaces without edge DOFs.
    void applyDofSigns(const topo::Entity<2>& element, linalg::MatrixView<double> block) const {
        orientation.applyDofSignsToColumns(element, block);
    }

    // Gram matrix M(i, j) = integral of c phi_i psi_j over the surface between two
    // H1 spaces (rows: rowSpace), with the rule of order q (0 refused), assembled.
    static sparse::csr::ParMatrix<double> massMatrix(const grid::SurfaceGrid& grid, const FESpace& rowSpace,
                                                     const FESpace& colSpace, const ConstantCoefficient& coefficient,
                                                     Communicator comm, std::uint64_t q);
    // The same for two L2 (density) spaces, whose functions are the shape
    // functions divided by the integration element: M(i, j) = sum c w phi_i psi_j / |J|.
    static sparse::csr::ParMatrix<double> bemMatrix(const grid::SurfaceGrid& grid, const FESpace& rowSpace,
                                                    const FESpace& colSpace, const ConstantCoefficient& coefficient,
                                                    Communicator comm, std::uint64_t q);

    // Interpolation of grid functions into the space (finite_elements/space_interpolation.hpp),
    // element by element under the execution policy; shared DOFs are written in
    // element order, so the result does not depend on the worker count.
    //   Lagrange spaces: values at the nodes of a function with as many values as components.
    template <class G, class F>
    void interpolate(const G& grid, const F& f, sparse::ParVec<double>& out) const;
    //   L2 spaces: f the function, g unused.
    template <class G, class F, class H>
    void interpolate(const G& grid, const F& f, const H& g, sparse::ParVec<double>& out) const;
    //   H1 spaces, on the elements the predicate accepts (all other entries 0): f the
    //   function, g its gradient in physical space.
    template <class G, class F, class H, class P>
    void interpolateConditionally(const G& grid, const F& f, const H& g, sparse::ParVec<double>& out,
                                  P predicate) const;

    // One flag per owned DOF: set for the DOFs of the (owned) elements the predicate accepts.
    static std::vector<bool> makeDofMask(const FESpace& space, const topo::Grid<2>& topology,
                                         std::function<bool(topo::Entity<2>)> predicate) {
        std::vector<bool> mask(space.numDofs, false);
        const std::uint64_t first = space.partition.offsets.at(0);
        const std::uint64_t last = space.partition.offsets.at(1);
        const std::size_t self = topology.ownership ? static_cast<std::size_t>(rank(topology.ownership->comm)) : 0;
        for (const topo::Entity<2>& element : topology.elements()) {
            if (topology.ownership && topology.owner(0, element.index()) != self) continue;
            if (!predicate(element)) continue;
            for (const std::uint64_t d : space.elementDofs.dofs(element.index()))
                if (d >= first && d < last) mask[d - first] = true;
        }
        return mask;
    }

    std::uint64_t order() const { return basis->order; }
    std::span<const std::uint64_t> ghosts() const { return ghostDofs; }

    std::unique_ptr<B> basis;
    std::unique_ptr<SpaceBuildCounts> buildCounts; // null once built
    DofContainer elementDofs;
    EdgeOrientation orientation;
    std::unique_ptr<Interpolator<B>> interpolator;
    std::uint64_t numLocalDofs = 0;
    std::uint64_t numDofs = 0;
    sparse::Partition partition;
    std::uint64_t numVertexDofs = 0;
    std::uint64_t numEdgeDofs = 0;
    std::uint64_t numFaceDofs = 0;
    std::vector<std::uint64_t> ghostDofs;
};

// The spaces results are sampled in for output: the scalar and the
// three-component Lagrange space of one order, the element-wise constants,
// and the partition of the elements.
struct OutputSpaces {
    OutputSpaces(std::uint64_t order, const topo::Grid<2>& grid, Communicator comm);

    FESpace<Basis<2, 4, 1>> scalar;
    FESpace<Basis<2, 4, 3>> vector;
    FESpace<Basis<2, 3, 1>> cells;
    sparse::Partition elementPartition;
    std::uint64_t numElements = 0;
};

// The mass matrix exists for the H1 spaces, the density matrix for the L2 spaces.
template <>
sparse::csr::ParMatrix<double> FESpace<Basis<2, 0, 1>>::massMatrix(const grid::SurfaceGrid&, const FESpace&,
                                                                   const FESpace&, const ConstantCoefficient&,
                                                                   Communicator, std::uint64_t);
template <>
sparse::csr::ParMatrix<double> FESpace<Basis<2, 3, 1>>::bemMatrix(const grid::SurfaceGrid&, const FESpace&,
                                                                  const FESpace&, const ConstantCoefficient&,
                                                                  Communicator, std::uint64_t);

extern template class FESpace<Basis<2, 0, 1>>;
extern template class FESpace<Basis<2, 1, 1>>;
extern template class FESpace<Basis<2, 3, 1>>;
extern template class FESpace<Basis<2, 4, 1>>;
extern template class FESpace<Basis<2, 4, 3>>;

} // namespace kalvo::fe
