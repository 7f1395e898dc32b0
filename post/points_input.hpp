#pragma once
#include <istream>
#include <string>
#include <vector>

#include "mesh/grid_data.hpp"

namespace selvane {

// Reads an `.xyz` point list into `coordinates` (three doubles per point, in
// file order), by the text rules of the mesh file (comment lines with '#' in
// the first column and lines of blanks anywhere): the point count alone on
// its line, then one line of exactly "x y z" per point. A line of other words,
// malformed, negative or non-finite numbers and missing records raise the
// stream's failure exception naming the line and what was expected there; a
// count of 0, a count whose coordinates could not be held, and content after
// the announced records are refused. A file without a final line feed warns
// on standard error. The caller's stream state is left as it was.
void readXyz(std::istream& in, std::vector<double>& coordinates);

// The node coordinates of a mesh record in file order, three per node; a mesh
// whose coordinate dimension is not 3 is refused.
std::vector<double> meshNodesAsPoints(const kalvo::grid::GridData& mesh);

// Reads a `.mesh` stream and returns its nodes as points; `fileName`, when
// given, is named by the header refusals (see kalvo::grid::readMesh).
std::vector<double> readMeshPoints(std::istream& in, const std::string& fileName = std::string());

// The evaluation points together with the surface they are evaluated on must
// lie within the extents and distances from the origin that the tree and the
// expansions resolve; refused naming the extent otherwise.
void refuseUnresolvableEvaluation(const kalvo::grid::GridData& points, const kalvo::grid::GridData& surface);

} // namespace selvane
