/*
 * Checks how a vector is split among the members of a communicator and how it accumulates entries,
 * run with a single member that owns the whole index range. A scatter plan is built from non-local
 * indices and a partition; a parallel vector adds owned entries to the caller's storage and the
 * others to its ghost part. Ghost indices must be reserved before values are added to them, and
 * scatter must come before gather. Several tests also fix the state that a throwing call leaves
 * behind.
 */
#include "linear_algebra/par_vec.hpp"

#include "tests/linear_algebra/test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace sp = kalvo::sparse;
namespace la = kalvo::linalg;
using kalvo::test::messageOf;
using RuntimeError = kalvo::utility::Exception<std::runtime_error>;
using LogicError = kalvo::utility::Exception<std::logic_error>;

TEST(Partition, OwnerAndMessages) {
    sp::Partition p(kalvo::worldCommunicator, 10);
    // With one member the offsets are just a start and an end, so member 0 owns 0 to 9 and index
    // 10 is the first one refused.
    EXPECT_EQ(p.offsets, (std::vector<std::size_t>{0, 10}));
    EXPECT_EQ(p.owner(0), 0);
    EXPECT_EQ(p.owner(9), 0);
    EXPECT_EQ(messageOf<LogicError>([&] { p.owner(10); }), "Partition: index 10 outside partition: [0, 10]");

    sp::Partition empty(kalvo::worldCommunicator, 0);
    EXPECT_EQ(empty.offsets, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(messageOf<LogicError>([&] { empty.owner(0); }), "Partition: index 0 outside partition: [0, 0]");

    // A default-built partition has no offsets at all, unlike the empty one above with {0, 0}, so
    // both the owner search and the local end must throw.
    sp::Partition none;
    EXPECT_EQ(messageOf<LogicError>([&] { none.owner(3); }), "Partition: index 3 outside partition: []");
    EXPECT_THROW(none.localEnd(), std::out_of_range);
}

TEST(ScatterPlan, OneMemberAcceptsOnlyAnEmptyList) {
    sp::Partition p(kalvo::worldCommunicator, 4);
    sp::ScatterPlan plan(std::span<const std::size_t>{}, p);
    // Counts and offsets hold one entry per member, hence a single zero here although no index is
    // exchanged.
    EXPECT_EQ(plan.recvCounts, std::vector<std::size_t>{0});
    EXPECT_EQ(plan.recvOffsets, std::vector<std::size_t>{0});
    EXPECT_EQ(plan.sendCounts, std::vector<std::size_t>{0});
    EXPECT_EQ(plan.sendOffsets, std::vector<std::size_t>{0});
    EXPECT_TRUE(plan.recvIds.empty());
    EXPECT_TRUE(plan.sendIds.empty());
    EXPECT_EQ(plan.numGhost, 0u);

    // Index 0 belongs to this member, so it cannot be a ghost; index 4 belongs to nobody and fails
    // in the owner lookup of the partition.
    const std::vector<std::size_t> owned{0};
    EXPECT_EQ(messageOf<RuntimeError>([&] { sp::ScatterPlan(owned, p); }), "Expected only non-local IDs here");
    const std::vector<std::size_t> beyond{4};
    EXPECT_EQ(messageOf<LogicError>([&] { sp::ScatterPlan(beyond, p); }), "Partition: index 4 outside partition: [0, 4]");
}

TEST(ScatterPlan, ScatteredFlagProtocol) {
    std::vector<double> storage(3, 0.0);
    sp::ParVec<double> v(kalvo::worldCommunicator, la::vectorView(storage));
    sp::ScatterPlan plan(std::span<const std::size_t>{}, v.partition);
    EXPECT_FALSE(v.scattered);
    EXPECT_EQ(messageOf<RuntimeError>([&] { sp::gather(plan, v); }), "ParVec has not been scattered");
    sp::scatter(plan, v);
    EXPECT_TRUE(v.scattered);
    EXPECT_EQ(messageOf<RuntimeError>([&] { plan.scatter(v); }), "ParVec is already scattered");
    // Gathering leaves the flag set, so a further scatter is refused just as it was before the
    // gather.
    plan.gather(v);
    EXPECT_TRUE(v.scattered);
    EXPECT_EQ(messageOf<RuntimeError>([&] { sp::scatter(plan, v); }), "ParVec is already scattered");
}

TEST(ParVec, ViewsCallerStorageAndChecksGlobalRange) {
    std::vector<double> storage{1, 2, 3, 4, 5};
    sp::ParVec<double> v(kalvo::worldCommunicator, la::vectorView(storage));
    EXPECT_EQ(v.partition.offsets, (std::vector<std::size_t>{0, 5}));
    EXPECT_EQ(v.getValue(4), 5.0);
    v.setValue(0, 7);
    v.addValue(1, 0.5);
    EXPECT_EQ(storage[0], 7.0);
    EXPECT_EQ(storage[1], 2.5);

    EXPECT_EQ(messageOf<std::out_of_range>([&] { v.getValue(5); }), "ParVec index 5 is out of global range [0,5) ");
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.setValue(5, 1); }), "Index 5 is out of global range [0,5) ");
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.addValue(6, 1); }), "Index 6 is out of global range [0,5) ");

    std::vector<double> out(2);
    const std::vector<std::size_t> ids{4, 0};
    v.getValues(ids, la::vectorView(out));
    EXPECT_EQ(out, (std::vector<double>{5, 7}));
    std::vector<double> wrong(3);
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.getValues(ids, la::vectorView(wrong)); }),
              "Provided values array has wrong size");
    const std::vector<std::size_t> bad{1, 5};
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.getValues(bad, la::vectorView(out)); }),
              "Index 5 is out of global range [0,5) ");
    EXPECT_EQ(out[0], 2.5); // written before the failing ID
}

TEST(ParVec, AddValuesOwnedAndGhost) {
    std::vector<double> storage(5, 0.0);
    sp::ParVec<double> v(kalvo::worldCommunicator, la::vectorView(storage));

    // A repeated index accumulates: entry 3 receives 1 + 4 = 5, entry 1 receives 2.
    const std::vector<std::size_t> repeated{3, 1, 3};
    const std::vector<double> vals{1, 2, 4};
    v.addValues(repeated, la::vectorView(vals));
    EXPECT_EQ(storage, (std::vector<double>{0, 2, 0, 5, 0}));

    // An empty index list is a no-op even when three values come with it; the size check does not
    // apply.
    const std::vector<double> three{9, 9, 9};
    v.addValues({}, la::vectorView(three));
    EXPECT_EQ(storage, (std::vector<double>{0, 2, 0, 5, 0}));

    const std::vector<std::size_t> shortIds{1, 3, 4};
    const std::vector<double> two{1, 1};
    EXPECT_EQ(messageOf<std::runtime_error>([&] { v.addValues(shortIds, la::vectorView(two)); }), "Sizes don't match");

    const std::vector<std::size_t> mixed{1, 7};
    const std::vector<double> mixedValues{10, 20};
    // No ghost entry is reserved, so the capacity check refuses the one ghost pair
    // before any owned entry changes.
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.addValues(mixed, la::vectorView(mixedValues)); }),
              "Attempting to add too many new values to sparse vector - capacity exceeded: 1>0");
    EXPECT_EQ(storage[1], 2.0);
    // Room for one ghost passes the capacity check, but 7 is not the reserved index 6. The owned
    // entry still holds 2 afterwards, so ghost entries are updated before owned ones.
    const std::vector<std::size_t> other{6};
    v.ghosts.reserve(other);
    EXPECT_EQ(messageOf<RuntimeError>([&] { v.addValues(mixed, la::vectorView(mixedValues)); }),
              "Failed to find Index 7 in sparse::Vector, did you call reserve() correctly? ");
    EXPECT_EQ(storage[1], 2.0);

    const std::vector<std::size_t> ghost{7};
    v.ghosts.reserve(ghost);
    v.addValues(mixed, la::vectorView(mixedValues));
    EXPECT_EQ(storage[1], 12.0);
    EXPECT_EQ(v.ghosts.at(7), 20.0);
    // Every valid index is owned, so getValue never reads the ghost part.
    EXPECT_THROW(v.getValue(7), std::out_of_range);
    // Zeroing clears the values but keeps the reserved indices, so 7 can still be looked up.
    v.ghosts.setZero();
    EXPECT_EQ(v.ghosts.at(7), 0.0);
}

TEST(ParVec, ConcurrentAddsAllCount) {
    // Needs 16 threads to provoke lost updates without compare-and-swap.
    constexpr int threads = 16;
    constexpr int rounds = 20000;
    std::vector<double> storage(3, 0.0);
    sp::ParVec<double> v(kalvo::worldCommunicator, la::vectorView(storage));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&v, t] {
            const std::vector<std::size_t> ids{2};
            const std::vector<double> one{1.0};
            for (int k = 0; k < rounds; ++k) {
                v.addValue(0, static_cast<double>(t + 1));
                v.addValues(ids, la::vectorView(one));
                v.setValue(1, static_cast<double>(t));
            }
        });
    }
    for (auto& th : pool) th.join();
    // Sum of (t + 1) over 16 threads is 136; all partial sums stay exact integers.
    EXPECT_EQ(storage[0], 136.0 * rounds);
    EXPECT_EQ(storage[2], 16.0 * rounds);
    // The last of the competing writes wins, so entry 1 ends as some thread number from 0 to 15.
    EXPECT_GE(storage[1], 0.0);
    EXPECT_LE(storage[1], 15.0);
}

TEST(SparseVector, ReserveKeepsValuesAndRefusesUnsorted) {
    sp::Vector g;
    // Duplicates count as sorted and each takes its own slot; a descending list is refused before
    // the stored indices change.
    const std::vector<std::size_t> dup{2, 2, 5};
    g.reserve(dup);
    EXPECT_EQ(g.values, (std::vector<double>{0, 0, 0}));
    const std::vector<std::size_t> unsorted{5, 2};
    EXPECT_EQ(messageOf<RuntimeError>([&] { g.reserve(unsorted); }), "IDs have to be sorted");
    EXPECT_EQ(g.ids, dup);

    const std::vector<std::size_t> first{1, 2};
    g.reserve(first);
    g.values = {3, 4};
    // Reserving resizes the value array but does not clear it: after {3, 4} for indices 1 and 2,
    // index 7 inherits the 3 by position. Call setZero when the new pattern must start from zero.
    const std::vector<std::size_t> second{7};
    g.reserve(second);
    EXPECT_EQ(g.ids, second);
    EXPECT_EQ(g.values, std::vector<double>{3});
}

TEST(SparseVector, UpdateValuesAndLookupFailures) {
    sp::Vector g;
    const std::vector<std::size_t> reserved{2, 5};
    g.reserve(reserved);
    auto add = [](double& s, double v) { s += v; };

    // Capacity is checked against the number of incoming indices, repeats included: three exceed
    // the two reserved slots although 2 and 5 are both known.
    const std::vector<std::size_t> three{2, 5, 5};
    const std::vector<double> vals3{1, 1, 1};
    EXPECT_EQ(messageOf<RuntimeError>([&] { g.updateValues(three, la::vectorView(vals3), add); }),
              "Attempting to add too many new values to sparse vector - capacity exceeded: 3>2");

    // The lookup moves forward from the last hit: once 5 is found, 2 can no longer be reached
    // although it is reserved. Incoming indices must therefore be ascending.
    const std::vector<std::size_t> descending{5, 2};
    const std::vector<double> vals2{10, 20};
    EXPECT_EQ(messageOf<RuntimeError>([&] { g.updateValues(descending, la::vectorView(vals2), add); }),
              "Failed to find Index 2 in sparse::Vector, did you call reserve() correctly? ");
    EXPECT_EQ(g.at(5), 10.0); // the update before the failure stays
    EXPECT_EQ(g.at(2), 0.0);

    using DomainError = kalvo::utility::Exception<std::domain_error>;
    EXPECT_EQ(messageOf<DomainError>([&] { g.at(3); }), "Vector index cannot be found: 3");
}
