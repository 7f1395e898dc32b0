#pragma once
#include "mesh/grid_data.hpp"

#include <array>
#include <cstdint>

namespace kalvo::grid {

struct SphereMeshOptions {
    double radius = 1.0;
    std::array<double, 3> centre{0.0, 0.0, 0.0};
    std::uint64_t tag = 1;
    // Every element with its corner order reversed: normals point into the sphere.
    bool reversed = false;
};

// A sphere from a regular octahedron: every face cut into k x k triangles of
// order 1, 2 or 3 (Tria3, Tria6, Tria10), 8 k^2 elements, whose nodes are
// projected onto the sphere along the ray from its centre. Corners run
// counter-clockwise seen from outside, so the normals point outwards unless
// reversed. Nodes are shared between elements and numbered 1, 2, ... in the
// order elements first use them.
GridData makeSphereMesh(int k, int order, const SphereMeshOptions& options = {});

// The subdivision k whose 8 k^2 elements come nearest to a wanted element count
// (at least 1).
int sphereSubdivisionFor(std::uint64_t elements);

} // namespace kalvo::grid
