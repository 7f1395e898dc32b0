#include "finite_elements/combinatorial_gradient.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/grid_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace {

using namespace kalvo;
using Gradient = fe::CombinatorialGradient<double, 2>;
using H1 = fe::FESpace<fe::Basis<2, 0, 1>>;
using HCurl = fe::FESpace<fe::Basis<2, 1, 1>>;
using Dense = std::vector<std::vector<double>>;

// The owned block as a dense matrix; entries not stored are 0.
Dense dense(const sparse::csr::ParMatrix<double>& m, std::size_t rows, std::size_t cols) {
    Dense d(rows, std::vector<double>(cols, 0.0));
    for (std::size_t i = 0; i < rows; ++i) {
        const auto [ids, vals] = m.block0.row(i);
        for (std::size_t k = 0; k < ids.size() && ids[k] != sparse::csr::freeSlot; ++k) d[i][ids[k]] = vals[k];
    }
    return d;
}

std::vector<double> multiply(const Dense& d, const std::vector<double>& x) {
    std::vector<double> y(d.size(), 0.0);
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j) y[i] += d[i][j] * x[j];
    return y;
}

// A 3 x 3 lattice of nodes with shuffled IDs, covered by two quadrilaterals
// and four triangles whose corner lists are rotated or reversed, so that
// shared edges run both ways in their elements.
struct MixedPatch {
    std::vector<std::size_t> ids{17, 4, 9, 12, 1, 30, 7, 22, 15};
    std::size_t id(std::size_t i, std::size_t j) const { return ids[i + 3 * j]; }
    topo::Grid<2> grid = test::makeGrid({
        {id(1, 0), id(1, 1), id(0, 1), id(0, 0)},
        {id(1, 0), id(2, 0), id(2, 1)},
        {id(1, 1), id(2, 1), id(1, 0)},
        {id(1, 2), id(0, 1), id(1, 1)},
        {id(0, 1), id(1, 2), id(0, 2)},
        {id(1, 2), id(2, 2), id(2, 1), id(1, 1)},
    });
    // u = x + 2y + 3z at the node with lattice position (i, j), z = i j / 4.
    double u(std::size_t nodeId) const {
        for (std::size_t k = 0; k < ids.size(); ++k)
            if (ids[k] == nodeId) {
                const double x = double(k % 3), y = double(k / 3);
                return x + 2 * y + 3 * (x * y / 4);
            }
        ADD_FAILURE() << "unknown node " << nodeId;
        return 0.0;
    }
    // H1 coefficients of the function that is linear along every edge with
    // the nodal values of u: vertex DOFs (the vertex indices) hold u, all others 0.
    std::vector<double> vertexCoefficients(const H1& h1) const {
        std::vector<double> c(h1.numDofs, 0.0);
        for (std::size_t v = 0; v < grid.numVertices(); ++v) c[v] = u(grid.vertexIds[v]);
        return c;
    }
};

TEST(CombinatorialGradient, OrderOneOnOneTriangleIsTheIncidence) {
    const auto grid = test::makeGrid({{5, 9, 2}});
    const H1 h1(1, grid, 0);
    const HCurl hcurl(1, grid, 0);
    const Gradient g(grid, hcurl, h1, 0);
    const Dense d = dense(g, 3, 3);
    for (const auto& edge : grid.edges()) {
        const std::size_t start = grid.vertexIndex(edge.nodeIds()[0]);
        const std::size_t end = grid.vertexIndex(edge.nodeIds()[1]);
        for (std::size_t v = 0; v < 3; ++v) {
            const double expected = v == start ? -1.0 : (v == end ? 1.0 : 0.0);
            EXPECT_NEAR(d[edge.index()][v], expected, 1e-14) << "edge " << edge.index() << " vertex " << v;
        }
    }
    EXPECT_TRUE(g.assembled);
}

// The gradient of the nodal function is the difference of the end values along
// each edge in its stored direction. The local entries are +-1 up to the
// rounding of the rule weights (1e-14).
TEST(CombinatorialGradient, EdgeDifferencesOnAMixedPatchWithShuffledCorners) {
    const MixedPatch patch;
    for (std::uint64_t p = 1; p <= 3; ++p) {
        const H1 h1(p, patch.grid, 0);
        const HCurl hcurl(p, patch.grid, 0);
        const Gradient g(patch.grid, hcurl, h1, 0);
        const Dense d = dense(g, hcurl.numDofs, h1.numDofs);
        const auto gu = multiply(d, patch.vertexCoefficients(h1));
        std::vector<bool> lowest(hcurl.numDofs, false);
        for (const auto& edge : patch.grid.edges()) {
            const std::size_t row = p * edge.index(); // edge runs of p DOFs come first
            lowest[row] = true;
            EXPECT_NEAR(gu[row], patch.u(edge.nodeIds()[1]) - patch.u(edge.nodeIds()[0]), 1e-14)
                << "p=" << p << " edge " << edge.index();
        }
        // Higher edge DOFs and the element DOFs of the gradient of an
        // edge-wise linear function vanish.
        for (std::size_t r = 0; r < gu.size(); ++r)
            if (!lowest[r]) {
                EXPECT_LT(std::abs(gu[r]), 1e-12) << "p=" << p << " row " << r;
            }
    }
}

TEST(CombinatorialGradient, ConstantsHaveNoGradient) {
    const MixedPatch patch;
    for (std::uint64_t p = 1; p <= 3; ++p) {
        const H1 h1(p, patch.grid, 0);
        const HCurl hcurl(p, patch.grid, 0);
        const Gradient g(patch.grid, hcurl, h1, 0);
        std::vector<double> one(h1.numDofs, 0.0);
        for (std::size_t v = 0; v < patch.grid.numVertices(); ++v) one[v] = 1.0;
        for (const double x : multiply(dense(g, hcurl.numDofs, h1.numDofs), one)) EXPECT_EQ(x, 0.0) << "p=" << p;
    }
}

TEST(CombinatorialGradient, ElementOrderDoesNotMatter) {
    // Shared rows receive the same values from both elements after the sign
    // correction: filling the elements in reverse order gives the same matrix.
    // Where a triangle and a quadrilateral share an edge, their local blocks
    // (computed by different rules) agree to rounding only, so the last write
    // shows in the last bits: 1e-13 on entries of size up to about 10.
    const MixedPatch patch;
    for (std::uint64_t p = 2; p <= 3; ++p) {
        const H1 h1(p, patch.grid, 0);
        const HCurl hcurl(p, patch.grid, 0);
        const Gradient forward(patch.grid, hcurl, h1, 0);
        auto reverse = Gradient::makeMatrix(patch.grid, hcurl, h1, 0);
        const auto data = fe::makeGradientInterpolation(p);
        const auto all = patch.grid.elements();
        for (std::size_t k = all.size(); k-- > 0;)
            Gradient::fill(data, patch.grid, {all.begin() + static_cast<std::ptrdiff_t>(k),
                                              all.begin() + static_cast<std::ptrdiff_t>(k + 1)},
                           hcurl, h1, reverse);
        const Dense a = dense(forward, hcurl.numDofs, h1.numDofs);
        const Dense b = dense(reverse, hcurl.numDofs, h1.numDofs);
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < a[i].size(); ++j)
                EXPECT_NEAR(a[i][j], Gradient::negligible(b[i][j]) ? 0.0 : b[i][j], 1e-13) << i << "," << j;
    }
}

TEST(CombinatorialGradient, NegligibleEntriesAreNotStored) {
    EXPECT_TRUE(Gradient::negligible(9.99e-11));
    EXPECT_TRUE(Gradient::negligible(-9.99e-11));
    EXPECT_FALSE(Gradient::negligible(1e-10));
    EXPECT_FALSE(Gradient::negligible(-1e-10));
    const MixedPatch patch;
    const H1 h1(3, patch.grid, 0);
    const HCurl hcurl(3, patch.grid, 0);
    const Gradient g(patch.grid, hcurl, h1, 0);
    std::size_t stored = 0;
    for (std::size_t i = 0; i < hcurl.numDofs; ++i) {
        const auto [ids, vals] = g.block0.row(i);
        for (std::size_t k = 0; k < ids.size() && ids[k] != sparse::csr::freeSlot; ++k, ++stored)
            EXPECT_GE(std::abs(vals[k]), 1e-10);
    }
    EXPECT_GT(stored, 0u);
}

TEST(CombinatorialGradient, RefusesSpacesOfDifferentOrders) {
    const MixedPatch patch;
    const H1 h1(1, patch.grid, 0);
    const HCurl hcurl(2, patch.grid, 0);
    test::expectThrowWith<std::runtime_error>([&] { Gradient(patch.grid, hcurl, h1, 0); },
                                              "CombinatorialGradient: HCurl order 2 differs from H1 order 1");
}

} // namespace
