#pragma once
// Reader of the result file of `selvane`: the stored surface grid from the
// group "VTKHDF" and the surface charge density from "/ZQT/L2". Everything
// else in the file is ignored.
//
// Every position taken from the file is checked before it is used: the big
// datasets must hold what the count datasets announce, offsets must start at
// 0, never decrease and stay inside the connectivity, connectivity entries
// must name points of their own piece, and every point, cell and DOF global
// ID must lie below the number of owned (non-ghost) entries, each owned one
// occurring once. Anything else is refused with a message naming the dataset.
#include "mesh/grid_data.hpp"
#include "output/vtk_cell_tables.hpp"

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kalvo::io::vtkhdf {

struct SolutionData {
    std::int64_t order = 0;     // polynomial order of the charge-density space
    std::vector<double> values; // charge density at its global DOF IDs
    grid::GridData grid;        // the stored surface, tags 0
};

// The arrays of the group "VTKHDF" as read, concatenated over the pieces.
struct UnstructuredGridArrays {
    std::vector<std::int64_t> cellCounts;         // "NumberOfCells", one per piece
    std::vector<std::int64_t> connectivityCounts; // "NumberOfConnectivityIds", one per piece
    std::vector<std::int64_t> pointCounts;        // "NumberOfPoints", one per piece
    std::vector<std::int64_t> offsets;            // "Offsets", cell count + 1 per piece
    std::vector<std::uint8_t> cellTypes;          // "Types"
    std::vector<double> points;                   // "Points", three per point
    std::vector<std::int64_t> connectivity;       // "Connectivity", piece-local point indices
    std::vector<std::uint8_t> pointGhostFlags;    // "PointData/vtkGhostType"
    std::vector<std::uint8_t> cellGhostFlags;     // "CellData/vtkGhostType"
    std::vector<std::int64_t> pointGlobalIds;     // "PointData/vtkGlobalIds"
    std::vector<std::int64_t> cellGlobalIds;      // "CellData/vtkGlobalIds"
};

// VTK cell types of the file.
inline constexpr std::uint8_t vtkLagrangeTriangle = vtk::lagrangeTriangle;
inline constexpr std::uint8_t vtkLagrangeQuadrilateral = vtk::lagrangeQuadrilateral;

// Opens the file read-only, reads the grid and the charge density, closes it.
SolutionData readSolution(const std::filesystem::path& path);

// The grid from the group "VTKHDF" of an open file.
void readGrid(hid_t file, SolutionData& solution);
// The arrays of an opened group "VTKHDF", each dataset checked against the
// count datasets before it is allocated.
UnstructuredGridArrays readUnstructuredGridArrays(hid_t group);
// The grid record of the arrays: elements at their cell global IDs, nodes at
// their point global IDs, every tag 0. `file` is named in the refusals when
// it is given.
grid::GridData buildGridData(const UnstructuredGridArrays& arrays, std::string_view file = {});
// `order` and `values` from "/ZQT/L2" of an open file.
void readFEData(hid_t file, SolutionData& solution);

} // namespace kalvo::io::vtkhdf
