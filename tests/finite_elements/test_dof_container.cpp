/*
 * Pins down how runs of DOF numbers are stored per mesh entity. A layout turns entity positions
 * into offsets in one of two ways: a fixed count per entity, usable at once, or individual counts
 * that are registered and then summed by finalize. The container adds the ID array and the number
 * of its first entity, so set and dofs take grid-wide numbers while setCount and offsetOf take
 * positions from zero. With individual counts the order is setCount, finalize, sizing dofIds, then
 * set.
 */
#include "tests/support/exception_message.hpp"
#include "finite_elements/dof_container.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using kalvo::test::expectThrowWith;

namespace {

using kalvo::fe::DofContainer;
using kalvo::fe::DofDataLayout;
using ::testing::ElementsAre;
using U = std::vector<std::uint64_t>;

TEST(DofDataLayout, CompressedAddressingIsAProduct) {
    DofDataLayout layout(4, 12, true);
    EXPECT_TRUE(layout.ready);
    ASSERT_TRUE(layout.dofsPerEntity);
    EXPECT_FALSE(layout.offsets);
    EXPECT_EQ(layout.offsetOf(3), 9u);
    // Index 17 lies past the four entities and still gives 3: the count 12 / 4 is one stored
    // number in this mode, so countOf has no range to check.
    for (std::uint64_t i : {0u, 2u, 3u, 17u}) EXPECT_EQ(layout.countOf(i), 3u);
    // Counting and closing change nothing in this mode.
    layout.setCount(1, 7);
    layout.finalize();
    layout.finalize();
    EXPECT_EQ(layout.offsetOf(3), 9u);
    EXPECT_EQ(layout.countOf(1), 3u);
}

TEST(DofDataLayout, CompressedRefusals) {
    expectThrowWith<std::runtime_error>([] { DofDataLayout(4, 10, true); },
                                        "DofDataLayout::cInitialize_:10 is not a multiple of 4");
    // A total of 0 is refused while there are entities, although 0 is a multiple of 3. With no
    // entities either, as in the last case below, it is a valid empty layout.
    expectThrowWith<std::runtime_error>([] { DofDataLayout(3, 0, true); },
                                        "For compressed addressing need numTotalDofs");
    expectThrowWith<std::runtime_error>([] { DofDataLayout(0, 5, true); },
                                        "DofDataLayout::cInitialize_:5 is not a multiple of 0");
    const DofDataLayout empty(0, 0, true);
    EXPECT_EQ(*empty.dofsPerEntity, 0u);
    EXPECT_EQ(empty.offsetOf(0), 0u);
}

TEST(DofDataLayout, OffsetsAddressingSumsCountsOnce) {
    // The total of 999 has no influence in this mode: the offsets 0, 3, 9, 12 are the running sums
    // of the counts 3, 6, 3 alone.
    DofDataLayout layout(3, 999, false);
    EXPECT_FALSE(layout.ready);
    EXPECT_FALSE(layout.dofsPerEntity);
    // Counts may arrive in any order.
    layout.setCount(1, 6);
    layout.setCount(2, 3);
    layout.setCount(0, 3);
    layout.finalize();
    EXPECT_TRUE(layout.ready);
    EXPECT_THAT(*layout.offsets, ElementsAre(0u, 3u, 9u, 12u));
    EXPECT_EQ(layout.offsetOf(2), 9u);
    // The position one past the last entity has a valid offset, which is the total. countOf(3)
    // would need yet another offset after it and throws.
    EXPECT_EQ(layout.offsetOf(3), 12u);
    EXPECT_EQ(layout.countOf(1), 6u);
    EXPECT_THROW(layout.countOf(3), std::out_of_range);
    // A second close must not accumulate the sums again.
    layout.finalize();
    EXPECT_THAT(*layout.offsets, ElementsAre(0u, 3u, 9u, 12u));
    EXPECT_EQ(layout.countOf(2), 3u);
}

TEST(DofDataLayout, CountOfAnEntityPastTheEndIsARangeError) {
    DofDataLayout layout(2, 0, false);
    EXPECT_THROW(layout.setCount(2, 1), std::out_of_range);
    layout.finalize();
    EXPECT_THROW(layout.countOf(2), std::out_of_range);
    EXPECT_EQ(layout.countOf(1), 0u);
}

TEST(DofContainer, SetCopiesRunsAtTheirOffsets) {
    // Entity 12 is position 2 in a range starting at 10, and each entity owns 12 / 4 = 3 IDs, so
    // its run starts at 2 * 3 = 6.
    DofContainer c(true, 4, 12, 10); // grid entities 10 .. 13
    EXPECT_EQ(c.dofIds.size(), 12u);
    EXPECT_EQ(c.maxDofsPerEntity, 0u);
    const U run{7, 8, 9};
    c.set(12, 3, run.data());
    EXPECT_THAT(c.dofIds, ElementsAre(0u, 0u, 0u, 0u, 0u, 0u, 7u, 8u, 9u, 0u, 0u, 0u));
    EXPECT_THAT(c.dofs(12), ElementsAre(7u, 8u, 9u));
    // Nothing to store is allowed with no data.
    c.set(13, 0, nullptr);
    EXPECT_THROW(c.dofs(14), std::out_of_range);
    EXPECT_THROW(c.dofs(9), std::out_of_range);
}

TEST(DofContainer, SetRefusalsLeaveTheContainerUnchanged) {
    DofContainer offsets(false, 3, 0, 0);
    const U four{1, 2, 3, 4};
    expectThrowWith<std::runtime_error>([&] { offsets.set(0, 1, four.data()); },
                                        "DofContainer not finalized or no entities registered");

    // Run of 4 at offset 10 of a 12-entry array.
    DofContainer c(false, 3, 0, 0);
    c.setCount(0, 4);
    c.setCount(1, 6);
    c.setCount(2, 2);
    c.finalize();
    // The closing offset 4 + 6 + 2 = 12 is the length the ID array needs. The run of 4 at offset
    // 10 would end at 14, which is why it is refused below.
    c.dofIds.resize(c.offsetOf(3));
    ASSERT_EQ(c.offsetOf(2), 10u);
    expectThrowWith<std::runtime_error>([&] { c.set(2, 4, four.data()); }, "DofContainer too small");
    // Entities outside the range have no offset to read.
    expectThrowWith<std::runtime_error>([&] { c.set(7, 1, four.data()); }, "DofContainer too small");
    EXPECT_EQ(c.dofIds, U(12, 0));
    c.set(2, 2, four.data());
    EXPECT_THAT(c.dofs(2), ElementsAre(1u, 2u));
}

TEST(DofContainer, UniqueDofs) {
    DofContainer c(true, 5, 5, 0);
    c.dofIds = {5, 2, 5, 9, 2};
    EXPECT_THAT(c.uniqueDofs(), ElementsAre(2u, 5u, 9u));
    EXPECT_EQ(c.numUniqueDofs(), 3u);
    const DofContainer empty(true, 0, 0, 0);
    EXPECT_TRUE(empty.uniqueDofs().empty());
    EXPECT_EQ(empty.numUniqueDofs(), 0u);
}

TEST(DofContainer, MoveTakesOverAndLeavesAnInertSource) {
    DofContainer source(false, 2, 0, 5);
    source.setCount(0, 1);
    source.setCount(1, 2);
    source.finalize();
    source.dofIds.resize(3);
    source.maxDofsPerEntity = 2;
    const U ids{4, 6, 8};
    // Entities 5 and 6 are positions 0 and 1, so {4} is written at offset 0 and {6, 8} at offset
    // 1.
    source.set(5, 1, ids.data());
    source.set(6, 2, ids.data() + 1);

    DofContainer moved(std::move(source));
    EXPECT_THAT(moved.dofs(6), ElementsAre(6u, 8u));
    EXPECT_EQ(moved.firstEntity, 5u);
    EXPECT_EQ(moved.numEntities, 2u);
    EXPECT_EQ(moved.maxDofsPerEntity, 2u);
    EXPECT_TRUE(moved.ready);

    EXPECT_FALSE(source.offsets);
    EXPECT_FALSE(source.dofsPerEntity);
    EXPECT_TRUE(source.dofIds.empty());
    EXPECT_THROW(source.set(5, 1, ids.data()), std::runtime_error);

    // The target starts with a fixed count and first entity 0. Reading entity 5 afterwards works
    // only if the assignment takes over the offsets and the first entity along with the IDs.
    DofContainer assigned(true, 1, 1, 0);
    assigned = std::move(moved);
    EXPECT_THAT(assigned.dofs(5), ElementsAre(4u));
}

} // namespace
