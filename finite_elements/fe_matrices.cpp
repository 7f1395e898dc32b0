#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/sparsity_pattern.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <vector>

namespace kalvo::fe {

namespace {

// Gram matrix between two spaces of the same kind, element by element on the
// calling thread. density: the functions are shape functions divided by the
// integration element (L2 densities); otherwise the edge-orientation signs of
// both spaces are applied to each element block.
template <class B>
sparse::csr::ParMatrix<double> assembleGram(const grid::SurfaceGrid& grid, const FESpace<B>& rowSpace,
                                            const FESpace<B>& colSpace, const ConstantCoefficient& coefficient,
                                            Communicator comm, std::uint64_t q, bool density) {
    const topo::Grid<2>& topology = *grid.topology;
    sparse::csr::ParMatrix<double> matrix(comm, rowSpace.numDofs, colSpace.numDofs);
    {
        const SparsityPattern pattern(topology, rowSpace.elementDofs, colSpace.elementDofs, rowSpace.partition,
                                      colSpace.partition);
        matrix.allocate(pattern.nonOwnedRows, pattern.nonLocalCols, pattern.ownedLocalCounts,
                        pattern.ownedNonLocalCounts, pattern.nonOwnedLocalCounts, pattern.nonOwnedNonLocalCounts);
    }
    const quad::SurfaceRules rules(q);

    const std::size_t maxRows = std::max(rowSpace.basis->numDofs(topo::TRIA), rowSpace.basis->numDofs(topo::QUAD));
    const std::size_t maxCols = std::max(colSpace.basis->numDofs(topo::TRIA), colSpace.basis->numDofs(topo::QUAD));
    std::vector<double> local(maxRows * maxCols);
    const std::size_t self = topology.ownership ? static_cast<std::size_t>(rank(topology.ownership->comm)) : 0;

    for (const topo::Entity<2>& element : topology.elements()) {
        const std::size_t e = element.index();
        if (topology.ownership && topology.owner(0, e) != self) continue;
        const auto rows = rowSpace.elementDofs.dofs(e);
        const auto cols = colSpace.elementDofs.dofs(e);
        const std::size_t r = rows.size();
        const std::size_t s = cols.size();
        std::fill(local.begin(), local.end(), 0.0);

        // Element step.
        const topo::RET type = element.type(); // refuses other than 3 or 4 corners
        const grid::ElementGeometry g = grid.geometry->element(element);
        const auto rule = rules.rule(type);
        const std::size_t n = rule.numPoints;
        const std::span<const double> points(rule.points, 2 * n);
        std::vector<double> J(n);
        grid::ElementGeometryView view;
        view.referenceType = grid::getReferenceElementType(g);
        view.data = J.data();
        view.flags = grid::ElementGeometryView::INTEGRATION_ELEMENTS;
        view.numPoints = n;
        view.update(g, rule.points);

        const auto evaluate = [&](const FESpace<B>& space, std::size_t count) {
            if (space.basis->numDofs(type) != count)
                throw std::runtime_error("Element DOF run does not match the basis of its space");
            std::vector<double> values(count * n, 0.0);
            const sfun::Points at{rule.points, 2 * n};
            if (type == topo::TRIA) std::get<0>(space.basis->functions).values(at, {values.data()});
            else std::get<1>(space.basis->functions).values(at, {values.data()});
            if (density)
                for (std::size_t k = 0; k < n; ++k)
                    for (std::size_t f = 0; f < count; ++f) values[k + n * f] *= 1.0 / J[k];
            return values;
        };
        const std::vector<double> phi = evaluate(rowSpace, r);
        const std::vector<double> psi = evaluate(colSpace, s);
        const fun::PointValues c = coefficient.evaluate(g, points);

        for (std::size_t k = 0; k < n; ++k) {
            const double a = c(k, 0) * J[k] * rule.weights[k];
            for (std::size_t j = 0; j < s; ++j)
                for (std::size_t i = 0; i < r; ++i) local[i + r * j] += phi[k + n * i] * psi[k + n * j] * a;
        }

        const linalg::MatrixView<double> block{local.data(), r * s, r, s};
        if (!density) {
            rowSpace.orientation.applyDofSignsToRows(element, block);
            colSpace.orientation.applyDofSignsToColumns(element, block);
        }
        matrix.addValues(rows, cols, block);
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
