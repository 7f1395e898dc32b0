#pragma once
#include "mesh/grid_data.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kalvo::grid {

// The elements with the given indices (ascending, each once; indices beyond the
// element count are dropped) and exactly the nodes they use, ascending by ID.
GridData FilterElements(const GridData& input, std::span<const std::uint64_t> ids);

// The surface elements (triangles and quadrilaterals) in file order with the
// nodes they use; `skipped` gets the number of line, volume and point
// elements left out, per type code, ascending by code.
GridData SurfaceElements(const GridData& input, std::vector<std::pair<std::uint64_t, std::uint64_t>>& skipped);

// Rebuilds the node list from the IDs the elements use (ascending, each once).
void FilterUnusedNodes(GridData& data);

// Joins records in list order; nodes shared by several records appear once.
GridData MergeGridData(const std::vector<const GridData*>& list);
GridData MergeGridData(const std::vector<GridData>& list);

// Sorts node IDs ascending and moves their coordinate rows (d values each) along.
void sortNodesById(std::vector<std::uint64_t>& ids, std::vector<double>& coords, std::uint64_t d);

// Sorts and de-duplicates `wanted` in place and fills `out` with their
// coordinates, looked up by bisection in the ascending source IDs.
void gatherNodeCoordinates(std::span<const std::uint64_t> sourceIds, std::span<const double> sourceCoords,
                           std::vector<std::uint64_t>& wanted, std::vector<double>& out);

// New element k is old element p[k]; p must hold every element index once.
void reorderElements(GridData& data, std::span<const std::uint64_t> p);

} // namespace kalvo::grid
