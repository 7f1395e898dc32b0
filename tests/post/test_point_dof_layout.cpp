/*
 * Checks how points are numbered with one or several DOFs each, and that such layouts work as both
 * ends of a point transfer. Points are wrapped in a PointCloudGrid, a layout is made from that
 * grid, and its DOFs are compared with the input positions. The last test joins the parts: it lays
 * out the input cloud and the reordered targets of an evaluation context, builds the matrix
 * between them and multiplies by it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "post/point_cloud.hpp"
#include "post/point_cloud_grid.hpp"
#include "post/layout_transfer.hpp"
#include "post/point_dof_layout.hpp"
#include "post/point_evaluation_context.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/mesh_reader.hpp"

#include <fstream>
#include <random>
#include <string>

namespace {

using kalvo::fe::PointDofLayout;
using kalvo::grid::PointCloudGrid;

TEST(PointDofLayout, ScalarAndVectorLayouts) {
    const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    // The IDs are deliberately unsorted: DOFs follow the position in the input, so the point with
    // ID 3 at position 1 gets scalar DOF 1 and vector DOFs 3, 4 and 5.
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
    // A cloud without points still gives a valid layout, with zero DOFs.
    const PointCloudGrid empty(kalvo::grid::makePointCloudData(std::vector<double>{}, {}), kalvo::worldCommunicator);
    EXPECT_EQ(kalvo::fe::makePointVectorDofLayout(empty, kalvo::worldCommunicator).numDofs, 0u);
}

TEST(PointDofLayout, PointElementsHaveOneNode) {
    kalvo::grid::GridData cloud = kalvo::grid::makePointCloudData(std::vector<double>{0, 0, 0, 1, 1, 1}, {});
    // Element 0 now spans both nodes and element 1 none, while the total of two nodes stays the
    // same.
    cloud.elementOffsets = {0, 2, 2};
    try {
        PointCloudGrid grid(cloud, kalvo::worldCommunicator);
        // Reached when the constructor accepts the cloud, so a missing exception fails the test.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "0-dim can only have 1 node");
    }
}


// The layouts feed the layout-transfer builder: per-point values in input
// order reach the context's targets at their positions, three per point too.
TEST(PointDofLayout, TransferFromInputOrderToTheTargets) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> xyz(3 * 60);
    for (double& v : xyz) v = u(rng);
    const kalvo::grid::GridData cloud = kalvo::grid::makePointCloudData(xyz, {});
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/sphere-tria3-coarse.mesh");
    kalvo::grid::GridData surface;
    kalvo::grid::readMesh(surface, in);
    kalvo::tree::Options options;
    options.leafSize = 10;
    const kalvo::bem::fmm::PointEvaluationContext context(cloud, surface, options, 0, kalvo::worldCommunicator);
    const PointCloudGrid input(cloud, kalvo::worldCommunicator);
    // Points come first in the combined owner list, hence the offset 0 in the owner lookup below.
    const std::vector<int> owners(60 + surface.numElements, 0);
    for (const std::uint64_t c : {1u, 3u}) {
        const PointDofLayout from(input, c, kalvo::worldCommunicator);
        const PointDofLayout to(context.targetGrid, c, kalvo::worldCommunicator);
        const auto m = kalvo::fe::makePointTransferMatrix(*input.topology, *context.targetGrid.topology, from, to,
                                                          kalvo::fe::ownerMapOf(owners, 0),
                                                          kalvo::fe::positionMapOf(context.targetPositions));
        // y starts at zero because multAdd adds to it.
        std::vector<double> x(60 * c), y(60 * c, 0.0);
        // Each value equals its own input DOF number, so the result shows where it came from: with
        // c = 3, component 1 of point 4 carries 13 and must appear at component 1 of that point's
        // target position.
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k);
        kalvo::sparse::ParVec<double> vin(kalvo::worldCommunicator, kalvo::linalg::vectorView(x)),
            vout(kalvo::worldCommunicator, kalvo::linalg::vectorView(y));
        m.multAdd(vin, vout, 1.0);
        for (std::size_t k = 0; k < 60; ++k)
            for (std::uint64_t j = 0; j < c; ++j)
                EXPECT_EQ(y[c * context.targetPositions.at(k) + j], static_cast<double>(c * k + j));
    }
}

} // namespace
