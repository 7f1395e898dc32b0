#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"
#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bem/leaf_dof_record.hpp"
#include "bem/leaf_dofs.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/thread_pool.hpp"

using kalvo::test::expectThrowWith;

namespace {

namespace kf = kalvo::bem::fmm;

class LeafDofRecords : public ::testing::Test {
protected:
    void SetUp() override { kalvo::thread::setNumThreads(4); }

    const kf::TreeContext ctx{kalvo::grid::test_meshes::sphereMesh(4, 2), kalvo::tree::Options{5, ~std::size_t{0}, true},
                              0, kalvo::worldCommunicator};
};

// Every box of the list-box map: its list is the concatenation of its elements'
// DOFs, element e at the next positions, and the gathered global numbers are
// the element runs of the space in element order.
template <class Record>
void expectMapsOfSpaces(const Record& record, const kf::TreeContext& ctx) {
    for (std::size_t k = 0; k < Record::numOperators; ++k) {
        const auto& space = record.space(k);
        const kf::LeafDofs& map = record.leafDofs(k);
        ASSERT_EQ(map.elementDofs, &space.elementDofs);
        ASSERT_EQ(map.leaves.size(), ctx.listBoxes.size());
        for (const auto& [key, range] : ctx.listBoxes) {
            const auto& leaf = map.find(key);
            std::uint64_t running = 0;
            std::vector<std::uint64_t> expected;
            for (std::uint64_t e = range.first; e < range.first + range.count; ++e) {
                const auto global = space.elementDofs.dofs(e);
                std::vector<std::uint64_t> positions(global.size());
                std::iota(positions.begin(), positions.end(), running);
                running += global.size();
                const auto stored = leaf.dofs(e);
                ASSERT_EQ(std::vector<std::uint64_t>(stored.begin(), stored.end()), positions) << key << " " << e;
                expected.insert(expected.end(), global.begin(), global.end());
            }
            ASSERT_EQ(kf::countDofs(map, range), running);
            std::vector<std::uint64_t> gathered(running);
            kf::gatherDofs(map, range, gathered);
            ASSERT_EQ(gathered, expected);
        }
    }
}

TEST_F(LeafDofRecords, SpacesAndMapsOfTheThreeForms) {
    const std::size_t E = ctx.grid.topology->numElements();
    const kf::L2LeafDofRecord l2(1, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    EXPECT_EQ(l2.space().numDofs, 3 * E);
    expectMapsOfSpaces(l2, ctx);

    const kf::H1LeafDofRecord h1(2, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    EXPECT_EQ(h1.space().numDofs, ctx.grid.topology->numVertices() + ctx.grid.topology->numEdges());
    expectMapsOfSpaces(h1, ctx);

    const kf::L2PairLeafDofRecord pair({0, 1}, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    EXPECT_EQ(pair.space(0).numDofs, E);
    EXPECT_EQ(pair.space(1).numDofs, 3 * E);
    expectMapsOfSpaces(pair, ctx);
}

// The maps point into the spaces' element DOF containers: a moved record
// still reads its own spaces (a record holding its spaces by value would leave
// the maps pointing into the moved-from object).
TEST_F(LeafDofRecords, MovedRecordKeepsItsMapsValid) {
    kf::L2PairLeafDofRecord first({1, 2}, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    const auto* space = &first.space(1);
    kf::L2PairLeafDofRecord moved(std::move(first));
    EXPECT_EQ(&moved.space(1), space);
    expectMapsOfSpaces(moved, ctx);
    kf::L2PairLeafDofRecord assigned({0, 0}, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    assigned = std::move(moved);
    expectMapsOfSpaces(assigned, ctx);
}

// A box beyond the grid's elements is refused while the maps are built; the
// spaces already made are released (the sanitizer build checks for leaks).
TEST_F(LeafDofRecords, BoxBeyondTheGridIsRefused) {
    kf::ListBoxMap boxes = ctx.listBoxes;
    boxes[7] = kf::ListBoxRange{ctx.grid.topology->numElements() - 1, 2};
    expectThrowWith<std::out_of_range>(
        [&] { kf::L2LeafDofRecord record(0, ctx.grid, boxes, kalvo::worldCommunicator); }, "Cannot increment beyond end");
    // A key outside the map names every key of the map.
    const kf::H1LeafDofRecord record(1, ctx.grid, ctx.listBoxes, kalvo::worldCommunicator);
    std::string keys;
    for (const auto& entry : record.leafDofs().leaves) keys += std::to_string(entry.first) + " ";
    expectThrowWith<std::runtime_error>([&] { (void)record.leafDofs().find(7); }, "LeafDofs box 7 not found: " + keys);
}

} // namespace
