/*
 * Spreads evaluation points and surface elements over the processes as one set of items, then cuts
 * the result back into a point piece and a surface piece. The base class assigns the items from
 * their centres; the constructor sends each process its share of both records. Marks and IDs sent
 * through the same distribution tell in which order the items arrive, and each piece is reordered
 * to match. Throughout, items below numPoints are points and the rest are surface elements shifted
 * by numPoints.
 */
#include "post/point_distribution.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>

#include "mesh/grid_filters.hpp"

namespace kalvo::grid {

namespace {

constexpr std::uint64_t pointMark = 0;
constexpr std::uint64_t elementMark = 1;

// Element k of the piece becomes the k-th delivered item of its kind: the
// piece holds them by ascending ID, so its new order is the inverse of the
// permutation that sorts the delivered IDs.
void orderAsDelivered(GridData& piece, const std::vector<std::uint64_t>& delivered) {
    // Each delivered item needs its element in the piece, or the permutation below would not fit
    // it.
    if (piece.numElements != delivered.size()) throw std::runtime_error("Recieved grid IDs are wrong");
    std::vector<std::uint64_t> sorting(delivered.size());
    std::iota(sorting.begin(), sorting.end(), std::uint64_t{0});
    std::stable_sort(sorting.begin(), sorting.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return delivered[a] < delivered[b]; });
    std::vector<std::uint64_t> inverse(sorting.size());
    // For delivered IDs {7, 2, 5} sorting is {1, 2, 0} and inverse is {2, 0, 1}. The piece holds
    // 2, 5, 7, and reading it through inverse gives 7, 2, 5 as delivered.
    for (std::size_t m = 0; m < sorting.size(); ++m) inverse[sorting[m]] = m;
    reorderElements(piece, inverse);
}

} // namespace

// Static because it runs before the base class is constructed. With 2 points and 3 elements the
// points fill values 0 to 5 and the elements 6 to 14, which fixes the item numbering used below.
std::vector<double> PointDistribution::itemCentres_(const GridData& points, const GridData& surface) {
    const std::size_t n = static_cast<std::size_t>(points.numElements);
    const std::size_t e = static_cast<std::size_t>(surface.numElements);
    std::vector<double> centres(3 * (n + e), 0.0);
    fromElementCentres(points, std::span<double>(centres).first(3 * n));
    fromElementCentres(surface, std::span<double>(centres).subspan(3 * n));
    return centres;
}

PointDistribution::PointDistribution(const GridData& points, const GridData& surface, Communicator communicator)
    : PointSet(itemCentres_(points, surface), communicator),
      numPoints(static_cast<std::size_t>(points.numElements)),
      numSurfaceElements(static_cast<std::size_t>(surface.numElements)) {
    const std::size_t total = numPoints + numSurfaceElements;
    const std::size_t numProcs = static_cast<std::size_t>(kalvo::size(comm));
    const std::size_t myRank = static_cast<std::size_t>(kalvo::rank(comm));
    if (keys.size() != total) throw std::runtime_error("Provided coordinate span is too small");

    // The point set leaves fewer than two items unassigned: they stay here, in input order.
    if (total < 2) {
        owners.assign(total, 0);
        std::vector<std::vector<std::size_t>> rows(numProcs);
        // This process's row takes all the items and the other rows stay empty, so the code below
        // needs no special case for an empty or one-item set.
        rows[myRank].resize(total);
        std::iota(rows[myRank].begin(), rows[myRank].end(), std::size_t{0});
        sendLists.assign(rows);
        order.assign(total, 0);
        std::iota(order.begin(), order.end(), std::size_t{0});
    }

    // The pieces of both records that each process holds, cut by kind.
    std::vector<std::vector<std::uint64_t>> pointRows(numProcs), elementRows(numProcs);
    for (std::size_t r = 0; r < sendLists.numRows(); ++r)
        for (const std::size_t item : sendLists.row(r)) {
            if (item < numPoints)
                pointRows[r].push_back(item);
            else
                elementRows[r].push_back(item - numPoints);
        }
    const auto piecesOf = [](const GridData& record, const std::vector<std::vector<std::uint64_t>>& rows) {
        std::vector<GridData> pieces;
        for (const auto& row : rows) pieces.push_back(FilterElements(record, row));
        return MergeGridData(exchangeGridData(pieces));
    };
    GridData pointPiece = piecesOf(points, pointRows);
    GridData elementPiece = piecesOf(surface, elementRows);

    // Marks and item IDs travel with the distribution.
    std::vector<std::uint64_t> marks(total), ids(total);
    for (std::size_t i = 0; i < total; ++i) {
        marks[i] = i < numPoints ? pointMark : elementMark;
        ids[i] = i;
    }
    std::vector<std::uint64_t> receivedMarks(keys.size()), receivedIds(keys.size());
    // Both lists go through the same distribution, so entry k of the marks and entry k of the IDs
    // describe the same item.
    distribute<std::uint64_t>(marks, receivedMarks);
    distribute<std::uint64_t>(ids, receivedIds);
    const auto numPointMarks = static_cast<std::size_t>(std::count(receivedMarks.begin(), receivedMarks.end(), pointMark));
    const auto numElementMarks =
        static_cast<std::size_t>(std::count(receivedMarks.begin(), receivedMarks.end(), elementMark));
    // The loop below takes whatever is not a point for an element and subtracts numPoints, so a
    // mark of neither kind has to stop here.
    if (receivedMarks.size() != numPointMarks + numElementMarks)
        throw std::runtime_error("Recieved grid IDs are wrong");

    std::vector<std::uint64_t> deliveredPoints, deliveredElements;
    for (std::size_t k = 0; k < receivedMarks.size(); ++k) {
        if (receivedMarks[k] == pointMark)
            deliveredPoints.push_back(receivedIds[k]);
        else
            deliveredElements.push_back(receivedIds[k] - numPoints);
    }
    orderAsDelivered(pointPiece, deliveredPoints);
    orderAsDelivered(elementPiece, deliveredElements);

    // The index is the kind, 0 for points and 1 for surface elements, and the halo lists get one
    // empty entry for each piece.
    localGrids.clear();
    localGrids.push_back(std::move(pointPiece));
    localGrids.push_back(std::move(elementPiece));
    haloGrids.resize(localGrids.size());
    haloIndices.resize(localGrids.size());
}

} // namespace kalvo::grid
