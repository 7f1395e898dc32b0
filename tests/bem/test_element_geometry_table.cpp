/*
 * Fills a geometry table for a large sphere under two worker counts and requires bitwise equal
 * storage, then recomputes each row alone through a view on private memory. The last table is
 * built after the scoped worker counts have ended, so it runs with the ambient count.
 */
#include "bem/element_geometry_table.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/thread_pool.hpp"
#include "quadrature/rule_bundles.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include "tests/support/execution_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace kalvo;

// A curved sphere of 4608 elements (filled on the pool): every row holds what
// one view of that element computes over a zeroed row, with 1 and with 16
// workers, and the unit normals have length 1.
TEST(ElementGeometryTable, RowsOfALargeGridAsOneViewEachOnAnyWorkerCount) {
    const grid::SurfaceGrid g(grid::test_meshes::sphereMesh(24, 2), 0);
    const quad::SurfaceRules rules(5);
    using View = grid::ElementGeometryView;
    const std::uint8_t flags = View::NORMALS | View::JACOBIANS | View::INTEGRATION_ELEMENTS;
    std::vector<std::vector<double>> tables;
    for (const std::size_t threads : {1u, 16u}) {
        const kalvo::test::ScopedWorkerCount workers(threads);
        if (threads > 1) {
            const std::size_t n = g.topology->numElements();
            // With a single range the 16-worker pass would have nothing to split, and the
            // comparison of the two tables would show nothing about parallel filling.
            ASSERT_GT(thread::makeRanges(std::size_t{0}, n, bem::ElementGeometryTable::rowCost).size(), 1u);
        }
        const bem::ElementGeometryTable table(g.topology->elements(), *g.geometry, rules, flags);
        tables.emplace_back(table.storage.values.begin(), table.storage.values.end());
    }
    EXPECT_EQ(tables[0], tables[1]);

    const bem::ElementGeometryTable table(g.topology->elements(), *g.geometry, rules, flags);
    for (std::size_t e = 0; e < g.topology->numElements(); ++e) {
        const auto row = table.storage.row(e);
        // The whole row is compared, so entries that update leaves untouched must be zero here
        // too.
        std::vector<double> own(row.size(), 0.0);
        // Type, flags and point count come from the stored view but the pointer is own's, so
        // update cannot write into the table it is checked against.
        View view{table.views()[e].referenceType, own.data(), table.views()[e].flags, table.views()[e].numPoints};
        view.update(g.geometry->element(g.topology->element(e)), rules.points(view.referenceType));
        ASSERT_EQ(std::vector<double>(row.begin(), row.end()), own) << e;
        const View& stored = table.at(e);
        for (std::size_t q = 0; q < stored.numPoints; ++q) {
            const double* n = stored.normals() + 3 * q;
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-14);
        }
    }
}
