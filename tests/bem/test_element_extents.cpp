#include "bem/element_extents.hpp"
#include "bem/pair_integrator.hpp"
#include "bem/subdivision_integrator.hpp"
#include "finite_elements/surface_grid.hpp"
#include "tests/support/execution_policy.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace kalvo;

namespace {

std::vector<grid::ElementGeometry> recordsOf(const grid::SurfaceGrid& g) {
    std::vector<grid::ElementGeometry> records;
    for (const topo::Entity<2>& e : g.topology->elements()) records.push_back(g.geometry->element(e));
    return records;
}

} // namespace

// The extents of the records they were made from equal what each record
// gives, with 1 and 16 workers; another record of the same element index (here
// of a sphere twice as large) gets its own values, not the stored ones.
TEST(ElementExtents, StoredForTheirOwnRecordsOnly) {
    grid::GridData large = grid::test_meshes::sphereMesh(6, 2);
    for (double& x : large.coordinates) x *= 2.0;
    const grid::SurfaceGrid g(grid::test_meshes::sphereMesh(6, 2), 0), h(large, 0);
    const std::vector<grid::ElementGeometry> records = recordsOf(g), others = recordsOf(h);
    ASSERT_EQ(records.size(), others.size());
    for (const std::size_t threads : {1u, 16u}) {
        const test::ScopedWorkerCount workers(threads);
        const bem::ElementExtents extents(records);
        for (std::size_t k = 0; k < records.size(); ++k) {
            ASSERT_EQ(extents.size(records[k]), bem::elementSize(records[k])) << k;
            ASSERT_EQ(extents.centre(records[k]), bem::subCellCentre(records[k], 1)) << k;
            const grid::ElementGeometry copy = records[k]; // equal, but not the record the extents hold
            ASSERT_EQ(extents.size(copy), bem::elementSize(copy)) << k;
            ASSERT_EQ(extents.size(others[k]), bem::elementSize(others[k])) << k;
            ASSERT_EQ(extents.centre(others[k]), bem::subCellCentre(others[k], 1)) << k;
            ASSERT_NE(extents.size(others[k]), extents.size(records[k])) << k;
        }
    }
    const bem::ElementExtents none;
    EXPECT_EQ(none.size(records[0]), bem::elementSize(records[0]));
}
