#pragma once
#include "foundation/communicator.hpp"
#include "finite_elements/geometry.hpp"
#include "mesh/grid_data.hpp"
#include "mesh/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kalvo::grid {

// Element dimension and the dimension of the space the elements live in.
template <std::size_t Dim, std::size_t WorldDim>
struct GridTraits {
    static constexpr std::size_t dim = Dim;
    static constexpr std::size_t worldDim = WorldDim;
};

template <class Traits>
class Grid;

// The surface grid: curved triangles and quadrilaterals in 3-D. Element i of
// the topology is surface element i of the geometry.
template <>
class Grid<GridTraits<2, 3>> {
public:
    Grid() = default;
    // Builds the grid from a mesh record (see buildGrid).
    Grid(const GridData& data, Communicator comm);

    Grid(Grid&&) noexcept = default;
    Grid& operator=(Grid&&) noexcept = default;

    // Members are destroyed in reverse order: the topology before the geometry.
    std::unique_ptr<Geometry> geometry;
    std::unique_ptr<topo::Grid<2>> topology;
};

using SurfaceGrid = Grid<GridTraits<2, 3>>;

// Corner node IDs, corner offsets and region tags of the surface elements of a
// mesh record, in mesh order; line, volume and point elements are left out.
struct SurfaceLists {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> corners;
    std::vector<std::uint64_t> tags;
};

SurfaceLists extractSurfaceLists(const GridData& data);

// Fills the grid from the record (only read): the geometry of all nodes and
// surface elements, then the topology of the surface elements with its
// ownership record, edge orientation and region list. On failure the grid is
// left as it was and whatever was built is released.
void buildGrid(SurfaceGrid& grid, const GridData& data, Communicator comm);

} // namespace kalvo::grid
