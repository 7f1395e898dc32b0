#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "post/point_cloud.hpp"
#include "post/point_cloud_grid.hpp"
#include "post/point_dof_layout.hpp"

namespace {

using kalvo::fe::PointDofLayout;
using kalvo::grid::PointCloudGrid;

TEST(PointDofLayout, ScalarAndVectorLayouts) {
    const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    const std::vector<std::uint64_t> ids = {7, 3, 11, 5};
    const PointCloudGrid grid(kalvo::grid::makePointCloudData(xyz, ids), kalvo::worldCommunicator);
    const PointDofLayout scalar = kalvo::fe::makePointDofLayout(grid, kalvo::worldCommunicator);
    const PointDofLayout vector = kalvo::fe::makePointVectorDofLayout(grid, kalvo::worldCommunicator);
    EXPECT_EQ(kalvo::fe::PointBasis::kind, 5);
    EXPECT_EQ(vector.basis.multiplicity, 3u);
    EXPECT_EQ(scalar.numDofs, 4u);
    EXPECT_EQ(vector.numDofs, 12u);
    EXPECT_EQ(vector.partition.globalSize(), 12u);
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scalar.elementDofs.dofs(i).size(), 1u);
        EXPECT_EQ(scalar.elementDofs.dofs(i)[0], i);
        const auto v = vector.elementDofs.dofs(i);
        ASSERT_EQ(v.size(), 3u);
        for (std::uint64_t c = 0; c < 3; ++c) EXPECT_EQ(v[c], 3 * i + c);
    }
    const PointCloudGrid empty(kalvo::grid::makePointCloudData(std::vector<double>{}, {}), kalvo::worldCommunicator);
    EXPECT_EQ(kalvo::fe::makePointVectorDofLayout(empty, kalvo::worldCommunicator).numDofs, 0u);
}

TEST(PointDofLayout, PointElementsHaveOneNode) {
    kalvo::grid::GridData cloud = kalvo::grid::makePointCloudData(std::vector<double>{0, 0, 0, 1, 1, 1}, {});
    cloud.elementOffsets = {0, 2, 2};
    try {
        PointCloudGrid grid(cloud, kalvo::worldCommunicator);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0-dim can only have 1 node");
    }
}

} // namespace
