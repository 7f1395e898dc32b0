#pragma once
// The small grids of the writer tests and their analytic fields.
#include "finite_elements/fe_space.hpp"
#include "finite_elements/grid_functions.hpp"
#include "finite_elements/surface_grid.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "mesh/element_types.hpp"
#include "mesh/mesh_reader.hpp"
#include "output/phase_timer.hpp"
#include "output/vtkhdf_writer.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <array>
#include <cstdint>
#include <cstddef>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::io::test {

using Traits = grid::GridTraits<2, 3>;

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

// A flat 3 x 2 patch in the plane z = 0.5 x - 0.25 y: the cells alternately one
// quadrilateral or two triangles, some corner lists rotated so that shared
// edges run both ways; tag 10 + the cell's position.
inline grid::GridData mixedPatch() {
    using grid::test_meshes::makeMesh;
    const std::size_t nx = 4, ny = 3;
    std::vector<std::array<double, 3>> nodes;
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i) nodes.push_back({double(i), double(j), 0.5 * double(i) - 0.25 * double(j)});
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint64_t { return 1 + i + nx * j; };
    std::vector<grid::test_meshes::MeshElement> elements;
    for (std::size_t j = 0; j + 1 < ny; ++j)
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            const std::uint64_t tag = 10 + i + 3 * j;
            if ((i + j) % 2 == 0) {
                elements.push_back({grid::ET::Quad4, tag, {at(i + 1, j + 1), at(i, j + 1), at(i, j), at(i + 1, j)}});
            } else {
                elements.push_back({grid::ET::Tria3, tag, {at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
                elements.push_back({grid::ET::Tria3, tag, {at(i, j + 1), at(i, j), at(i + 1, j + 1)}});
            }
        }
    return makeMesh(nodes, elements);
}

// A reference case mesh of tests/data/cases, its normals reversed when `flip` is set.
inline grid::GridData caseMesh(const std::string& name, bool flip = false) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    if (!in) throw std::runtime_error("Missing test mesh " + name);
    grid::GridData data;
    grid::readMesh(data, in);
    return flip ? grid::test_meshes::flipped(data) : data;
}

inline grid::SurfaceGrid surfaceGrid(const grid::GridData& data) { return grid::SurfaceGrid(data, 0); }

// The analytic fields written by the tests.
inline double potential(const std::array<double, 3>& x) { return x[0] + 2 * x[1]; }
inline const std::array<double, 3> outerField{1, 2, 3};
inline const std::array<double, 3> innerField{-1, -2, -3};
inline const std::array<double, 3> forceDensity{0.5, 0, -0.5};

// Region tag of each element as a real number.
inline std::vector<double> regionField(const grid::SurfaceGrid& grid) {
    std::vector<double> tags;
    for (const std::size_t tag : grid.topology->tags) tags.push_back(static_cast<double>(tag));
    return tags;
}

// pot = x + 2y at the physical points.
struct PotentialAtPoints {
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        const double* x = view.points();
        for (std::size_t i = 0; i < out.cols; ++i) out(0, i) = potential({x[3 * i], x[3 * i + 1], x[3 * i + 2]});
    }
};

// The physical points themselves, three components.
struct PointsThemselves {
    void operator()(const grid::ElementGeometry&, const grid::ElementGeometryView& view, std::span<const double>,
                    linalg::MatrixView<double> out) const {
        for (std::size_t i = 0; i < out.cols; ++i)
            for (std::size_t d = 0; d < 3; ++d) out(d, i) = view.points()[3 * i + d];
    }
};

// The region tag of the element: constant on each element.
struct RegionTag {
    const grid::SurfaceGrid* grid;
    void operator()(const grid::ElementGeometry& element, linalg::MatrixView<double> out) const {
        for (double& x : out) x = static_cast<double>(grid->topology->tags.at(element.index));
    }
};

inline const fun::NeedFlags atPoints{true, false, false, false};

// The result fields of a run as grid functions: pot, sol, Eout, Ein, region, force.
struct ResultFields {
    explicit ResultFields(const grid::SurfaceGrid& grid) : tag{&grid} {}
    ResultFields(const ResultFields&) = delete;
    ResultFields& operator=(const ResultFields&) = delete;

    PotentialAtPoints potentialAt;
    RegionTag tag;
    fun::Wrapper<PotentialAtPoints, Traits, 1> pot{potentialAt, atPoints};
    fun::Constant<Traits, double> sol{1.0};
    fun::Constant<Traits, std::array<double, 3>> eout{outerField};
    fun::Constant<Traits, std::array<double, 3>> ein{innerField};
    fun::Wrapper<RegionTag, Traits, 1> region{tag};
    fun::Constant<Traits, std::array<double, 3>> force{forceDensity};
};

// A charge density in the element-wise space of an order: coefficient i is
// 0.25 (i + 1).
struct ChargeDensity {
    ChargeDensity(const grid::SurfaceGrid& grid, std::uint64_t order) : space(order, *grid.topology, 0) {
        values.resize(space.numDofs);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25 * static_cast<double>(i + 1);
        coefficients = sparse::ParVec<double>(0, linalg::vectorView(values));
    }
    ChargeDensity(const ChargeDensity&) = delete;
    ChargeDensity& operator=(const ChargeDensity&) = delete;

    fe::FESpace<fe::Basis<2, 3, 1>> space;
    std::vector<double> values;
    sparse::ParVec<double> coefficients;
};

// The driver's sequence of calls with the analytic fields as grid functions,
// up to finish(); the charge density in the element-wise space of `order`.
inline void writeFields(vtkhdf::SurfaceWriter& writer, std::uint64_t order = 0) {
    const auto& grid = writer.grid();
    const ResultFields fields(grid);
    writer.writePointData(fields.pot, "pot");
    writer.writeCellData(fields.sol, "sol");
    writer.writeCellData(fields.eout, "Eout");
    writer.writeCellData(fields.ein, "Ein");
    writer.writeCellData(fields.region, "region");
    writer.writeCellData(fields.force, "force");
    writer.addFieldData("creationDate", selvane::currentUtcTimestamp());
    writer.addFieldData("createdBy", "selvane, v1.0");
    const ChargeDensity charges(grid, order);
    selvane::writeFEGroup(writer, charges.space, charges.coefficients);
}

} // namespace kalvo::io::test
