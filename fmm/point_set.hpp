#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "foundation/communicator.hpp"
#include "foundation/exception.hpp"
#include "foundation/lists.hpp"
#include "foundation/morton_id.hpp"
#include "linear_algebra/partition.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/grid_data.hpp"

namespace kalvo::tree {

// One level-21 key per point (3 doubles each) of the point scaled into the
// unit cube by the box's minimum corner and largest side.
std::vector<bits::MortonID<unsigned long long>> mortonIDsOfPoints(std::span<const double> points,
                                                                  const geom::BoundingBox<3>& box);

} // namespace kalvo::tree

namespace kalvo::grid {

// The node coordinates of element e, `dim` values per node, in the element's
// node order; node IDs must be ascending.
std::vector<double> ElementsToPoints(const GridData& input, std::size_t e);

// Value k becomes old value permutation[k].
void permuteInPlace(std::span<const std::size_t> permutation, std::vector<std::uint64_t>& values);
void permuteInPlace(std::span<const std::size_t> permutation, std::vector<bits::MortonID<unsigned long long>>& values);
// Points of three doubles.
void permuteInPlace(std::span<const std::size_t> permutation, std::span<double> points);

// The piece of the input that each process receives: the elements of its row.
std::vector<GridData> splitGridData(const GridData& input, const utility::Lists<std::size_t>& sendLists);
// The pieces this process receives.
std::vector<GridData> exchangeGridData(const std::vector<GridData>& pieces);

// The element centres of a mesh record, keyed by level-21 Morton keys, sorted
// along the Morton curve, with the domain cells of the octree and the local
// elements in key order.
class PointSet {
public:
    using Key = bits::MortonID<unsigned long long>;

    // The element centres of the input, distributed, with the local elements in key order.
    PointSet(const GridData& input, Communicator communicator);
    // Items given by one point each (three doubles per item), distributed as
    // element centres are; builds no local grid. Fewer than two items are not
    // sorted or assigned to processes.
    PointSet(std::vector<double> itemPoints, Communicator communicator);

    // Centre of element e (mean of all its nodes) at 3e, 3e + 1, 3e + 2.
    static void fromElementCentres(const GridData& input, std::span<double> coordinates);
    static std::vector<double> elementCentres(const GridData& input);

    // Gives every point the value of its element (values in input order).
    void scatterToPoints(std::span<const std::uint64_t> values, std::span<std::uint64_t> result) const;

    // Per-point values in input order put into the local (key) order.
    template <class T>
        requires(sizeof(T) == 8)
    void distribute(std::span<const T> values, std::span<T> result) const;

    Communicator comm;
    sparse::Partition elementPartition;
    sparse::Partition pointPartition;
    std::vector<double> points;
    geom::BoundingBox<3> box;
    std::vector<Key> keys;
    std::vector<Key> domains;
    std::vector<Key> inputKeys;
    utility::Lists<std::size_t> sendLists;
    std::vector<std::size_t> order;
    std::vector<int> owners;
    std::unordered_map<std::size_t, std::size_t> localIndex;
    Communicator gridComm;
    std::vector<GridData> localGrids;

private:
    // The steps of the construction, in order.
    void keyPoints_();
    void sortGlobally_();
    void findDomains_();
    void distributeDomains_();
    void gatherDomainPoints_();
    void assignElementsToProcesses_();
    void numberLocalElements_();
    void buildLocalGrid_(const GridData& input);

    void exchangePoints_(const utility::Lists<std::size_t>& lists);
    void sortByKey_();
    template <class T>
    void scatter_(std::span<const T> values, std::span<T> result) const;
};

template <class T>
void PointSet::scatter_(std::span<const T> values, std::span<T> result) const {
    using RuntimeError = utility::Exception<std::runtime_error>;
    if (result.size() != keys.size()) throw RuntimeError("Provided result container does not have the right size");
    if (sendLists.numRows() != static_cast<std::size_t>(kalvo::size(comm)))
        throw std::runtime_error("To-be-sent list does not have the right size");
    // The values of each process's elements in row order; this process receives its own row.
    std::vector<T> received;
    for (std::size_t r = 0; r < sendLists.numRows(); ++r)
        for (const std::size_t i : sendLists.row(r)) {
            if (i >= values.size()) throw RuntimeError("Received strange number of items");
            received.push_back(values[i]);
        }
    if (received.size() != keys.size()) throw RuntimeError("Received strange number of items");
    if (order.size() != received.size()) throw std::runtime_error("Sizes don't match");
    for (std::size_t k = 0; k < order.size(); ++k) result[k] = received[order[k]];
}

template <class T>
    requires(sizeof(T) == 8)
void PointSet::distribute(std::span<const T> values, std::span<T> result) const {
    scatter_(values, result);
}

} // namespace kalvo::grid
