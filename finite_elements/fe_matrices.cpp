#include "finite_elements/fe_space.hpp"
#include "foundation/parallel_for.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/sparsity_pattern.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <vector>

namespace kalvo::fe {

namespace {

// The matrix with the entries of the element blocks allocated.
template <class B>
sparse::csr::ParMatrix<double> allocatedMatrix(const topo::Grid<2>& topology, const FESpace<B>& rowSpace,
                                               const FESpace<B>& colSpace, Communicator comm) {
    sparse::csr::ParMatrix<double> matrix(comm, rowSpace.numDofs, colSpace.numDofs);
    const SparsityPattern pattern(topology, rowSpace.elementDofs, colSpace.elementDofs, rowSpace.partition,
                                  colSpace.partition);
    matrix.allocate(pattern.nonOwnedRows, pattern.nonLocalCols, pattern.ownedLocalCounts,
                    pattern.ownedNonLocalCounts, pattern.nonOwnedLocalCounts, pattern.nonOwnedNonLocalCounts);
    return matrix;
}

// The elements of this rank, in element order.
std::vector<std::size_t> ownedElements(const topo::Grid<2>& topology) {
    const std::size_t self = topology.ownership ? static_cast<std::size_t>(rank(topology.ownership->comm)) : 0;
    std::vector<std::size_t> elements;
    elements.reserve(topology.numElements());
    for (const topo::Entity<2>& element : topology.elements()) {
        const std::size_t e = element.index();
        if (topology.ownership && topology.owner(0, e) != self) continue;
        elements.push_back(e);
    }
    return elements;
}

// One element's block of the Gram matrix between two spaces of the same kind.
// density: the functions are shape functions divided by the integration
// element (L2 densities). Only reads the grid, the spaces and the values at
// the rule points, so it runs on any number of threads at once.
template <class B>
class GramElementStep {
public:
    GramElementStep(const grid::SurfaceGrid& grid, const FESpace<B>& rowSpace, const FESpace<B>& colSpace,
                    const ConstantCoefficient& coefficient, std::uint64_t q, bool density,
                    std::span<const std::size_t> elements)
        : grid_(grid), rowSpace_(rowSpace), colSpace_(colSpace), coefficient_(coefficient), rules_(q),
          density_(density) {
        const std::size_t maxRows =
            std::max(rowSpace.basis->numDofs(topo::TRIA), rowSpace.basis->numDofs(topo::QUAD));
        const std::size_t maxCols =
            std::max(colSpace.basis->numDofs(topo::TRIA), colSpace.basis->numDofs(topo::QUAD));
        blockSize = maxRows * maxCols;
        referenceValues_(elements);
    }

    // Room for the block of any element.
    std::size_t blockSize = 0;

    // The block of element e into out (r x s, column-major).
    void operator()(std::size_t e, double* out) const {
        const topo::Grid<2>& topology = *grid_.topology;
        const topo::Entity<2> element = topology.element(e);
        const std::size_t r = rowSpace_.elementDofs.dofs(e).size();
        const std::size_t s = colSpace_.elementDofs.dofs(e).size();
        std::fill(out, out + blockSize, 0.0);
        const topo::RET type = element.type(); // refuses other than 3 or 4 corners
        const grid::ElementGeometry g = grid_.geometry->element(element);
        const auto rule = rules_.rule(type);
        const std::size_t n = rule.numPoints;
        const std::span<const double> points(rule.points, 2 * n);
        std::vector<double> J(n);
        grid::ElementGeometryView view;
        view.referenceType = grid::getReferenceElementType(g);
        view.data = J.data();
        view.flags = grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        view.numPoints = n;
        view.update(g, rule.points);

        const std::size_t slot = type == topo::TRIA ? 0 : 1;
        const auto evaluate = [&](const FESpace<B>& space, const std::vector<double>& reference, std::size_t count) {
            if (space.basis->numDofs(type) != count)
                throw std::runtime_error("Element DOF run does not match the basis of its space");
            std::vector<double> values(reference);
            if (density_)
                for (std::size_t k = 0; k < n; ++k)
                    for (std::size_t f = 0; f < count; ++f) values[k + n * f] *= 1.0 / J[k];
            return values;
        };
        const std::vector<double> phi = evaluate(rowSpace_, rowValues_[slot], r);
        const std::vector<double> psi = evaluate(colSpace_, colValues_[slot], s);
        const fun::PointValues c = coefficient_.evaluate(g, points);

        for (std::size_t k = 0; k < n; ++k) {
            const double a = c(k, 0) * J[k] * rule.weights[k];
            for (std::size_t j = 0; j < s; ++j)
                for (std::size_t i = 0; i < r; ++i) out[i + r * j] += phi[k + n * i] * psi[k + n * j] * a;
        }
    }

private:
    // The functions at the rule points of a shape, the same on every element:
    // made once per shape that occurs among the elements.
    void referenceValues_(std::span<const std::size_t> elements) {
        for (const std::size_t e : elements) {
            const std::size_t corners = grid_.topology->element(e).nodeIds().size();
            if (corners != 3 && corners != 4) continue; // the element step refuses it
            const topo::RET type = corners == 3 ? topo::TRIA : topo::QUAD;
            const std::size_t slot = type == topo::TRIA ? 0 : 1;
            if (!rowValues_[slot].empty()) continue;
            const auto rule = rules_.rule(type);
            const std::size_t n = rule.numPoints;
            const sfun::Points at{rule.points, 2 * n};
            const auto reference = [&](const FESpace<B>& space) {
                std::vector<double> values(space.basis->numDofs(type) * n, 0.0);
                if (type == topo::TRIA) std::get<0>(space.basis->functions).values(at, {values.data()});
                else std::get<1>(space.basis->functions).values(at, {values.data()});
                return values;
            };
            rowValues_[slot] = reference(rowSpace_);
            colValues_[slot] = reference(colSpace_);
        }
    }

    const grid::SurfaceGrid& grid_;
    const FESpace<B>& rowSpace_;
    const FESpace<B>& colSpace_;
    const ConstantCoefficient& coefficient_;
    const quad::SurfaceRules rules_;
    const bool density_;
    std::array<std::vector<double>, 2> rowValues_, colValues_;
};

// Gram matrix between two spaces of the same kind (see GramElementStep);
// without density, the edge-orientation signs of both spaces are applied to
// each element block. The element blocks are integrated on the pool, a batch
// of elements at a time, each into its own slot; the matrix takes them on the
// calling thread in element order, so its sums do not depend on the worker
// count.
template <class B>
sparse::csr::ParMatrix<double> assembleGram(const grid::SurfaceGrid& grid, const FESpace<B>& rowSpace,
                                            const FESpace<B>& colSpace, const ConstantCoefficient& coefficient,
                                            Communicator comm, std::uint64_t q, bool density) {
    const topo::Grid<2>& topology = *grid.topology;
    sparse::csr::ParMatrix<double> matrix = allocatedMatrix(topology, rowSpace, colSpace, comm);
    const std::vector<std::size_t> elements = ownedElements(topology);
    const GramElementStep<B> integrate(grid, rowSpace, colSpace, coefficient, q, density, elements);
    const std::size_t blockSize = integrate.blockSize;

    // Batches bound the buffer. Work per element, the geometry record, the
    // integration elements and the block at the rule points: measured 1,800
    // to 5,200 ns, fem 0 to 1 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr std::size_t batchSize = 16384;
    constexpr thread::ItemCost elementCost{3000.0};
    std::vector<double> blocks(std::min(batchSize, elements.size()) * blockSize);
    for (std::size_t first = 0; first < elements.size(); first += batchSize) {
        const std::size_t last = std::min(elements.size(), first + batchSize);
        thread::forEachRange(first, last, elementCost, [&](const thread::Range<std::size_t>& chunk) {
            for (std::size_t k = chunk.begin; k < chunk.end; ++k)
                integrate(elements[k], &blocks[(k - first) * blockSize]);
        });

        for (std::size_t k = first; k < last; ++k) {
            const std::size_t e = elements[k];
            const topo::Entity<2> element = topology.element(e);
            const auto rows = rowSpace.elementDofs.dofs(e);
            const auto cols = colSpace.elementDofs.dofs(e);
            const linalg::MatrixView<double> block{&blocks[(k - first) * blockSize], rows.size() * cols.size(),
                                                   rows.size(), cols.size()};
            if (!density) {
                rowSpace.orientation.applyDofSignsToRows(element, block);
                colSpace.orientation.applyDofSignsToColumns(element, block);
            }
            matrix.addValues(rows, cols, block);
        }
    }
    matrix.assemble(true);
    return matrix;
}

} // namespace

template <>
sparse::csr::ParMatrix<double> FESpace<Basis<2, 0, 1>>::massMatrix(const grid::SurfaceGrid& grid,
                                                                   const FESpace& rowSpace, const FESpace& colSpace,
                                                                   const ConstantCoefficient& coefficient,
                                                                   Communicator comm, std::uint64_t q) {
    return assembleGram(grid, rowSpace, colSpace, coefficient, comm, q, false);
}

template <>
sparse::csr::ParMatrix<double> FESpace<Basis<2, 3, 1>>::bemMatrix(const grid::SurfaceGrid& grid,
                                                                  const FESpace& rowSpace, const FESpace& colSpace,
                                                                  const ConstantCoefficient& coefficient,
                                                                  Communicator comm, std::uint64_t q) {
    return assembleGram(grid, rowSpace, colSpace, coefficient, comm, q, true);
}

} // namespace kalvo::fe
