#pragma once
#include <cstddef>
#include <vector>

#include "fmm/point_set.hpp"
#include "foundation/communicator.hpp"
#include "mesh/grid_data.hpp"

namespace kalvo::grid {

// The evaluation points and the surface elements spread over the processes
// together: item i < N is point i, item N + e the centre of surface element e.
// `localGrids` holds two pieces, the points (0) and the surface elements (1)
// held by this process, each in the order in which the distribution delivers
// its items (ascending level-21 Morton IDs of their centres).
class PointDistribution : public PointSet {
public:
    PointDistribution(const GridData& points, const GridData& surface, Communicator communicator);

    std::size_t numPoints = 0;
    std::size_t numSurfaceElements = 0;
    // Per piece: items that other processes add to it; empty in a one-process run.
    std::vector<GridData> haloGrids;
    std::vector<std::vector<std::size_t>> haloIndices;

private:
    static std::vector<double> itemCentres_(const GridData& points, const GridData& surface);
};

} // namespace kalvo::grid
