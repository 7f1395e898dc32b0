#pragma once
// The small grids of the writer tests and their analytic fields.
#include "finite_elements/surface_grid.hpp"
#include "mesh/element_types.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace kalvo::io::test {

// The unit square of two triangles {1, 2, 3} and {1, 3, 4} with tags 7 and 9.
inline grid::GridData twoTriangles() {
    using grid::test_meshes::makeMesh;
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                    {{grid::ET::Tria3, 7, {1, 2, 3}}, {grid::ET::Tria3, 9, {1, 3, 4}}});
}

// One quadrilateral, the rectangle [0, 2] x [0, 1] at height z = 1, tag 5.
inline grid::GridData oneQuadrilateral() {
    using grid::test_meshes::makeMesh;
    return makeMesh({{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}}, {{grid::ET::Quad4, 5, {1, 2, 3, 4}}});
}

inline grid::SurfaceGrid surfaceGrid(const grid::GridData& data) { return grid::SurfaceGrid(data, 0); }

// The analytic fields written by the tests.
inline double potential(const std::array<double, 3>& x) { return x[0] + 2 * x[1]; }
inline const std::array<double, 3> outerField{1, 2, 3};

// Region tag of each element as a real number.
inline std::vector<double> regionField(const grid::SurfaceGrid& grid) {
    std::vector<double> tags;
    for (const std::size_t tag : grid.topology->tags) tags.push_back(static_cast<double>(tag));
    return tags;
}

} // namespace kalvo::io::test
