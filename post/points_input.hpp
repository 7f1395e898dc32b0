#pragma once
#include <istream>
#include <vector>

#include "mesh/grid_data.hpp"

namespace selvane {

// Reads an `.xyz` point list into `coordinates` (three doubles per point, in
// file order): comment lines ('#' in the first column) and empty lines may
// stand anywhere, then the point count, then one "x y z" record per line; the
// rest of the count line and of every record line is ignored. Malformed,
// negative or non-finite numbers and missing records raise the stream's
// failure exception naming the line and what was expected there; a count of
// 0, a count whose coordinates could not be held, and content after the
// announced records are refused. The caller's stream state is left as it was.
void readXyz(std::istream& in, std::vector<double>& coordinates);

// The node coordinates of a mesh record in file order, three per node; a mesh
// whose coordinate dimension is not 3 is refused.
std::vector<double> meshNodesAsPoints(const kalvo::grid::GridData& mesh);

// Reads a `.mesh` stream and returns its nodes as points.
std::vector<double> readMeshPoints(std::istream& in);

} // namespace selvane
