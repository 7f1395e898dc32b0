#pragma once
#include "mesh/grid_data.hpp"

#include <istream>

namespace kalvo::grid {

// Skips lines that are empty (begin with LF or CR) or begin with '#'.
std::istream& skipCommentLines(std::istream& in);

// Reads a `.mesh` text stream into a default-constructed record. The stream is
// switched to throw on its fail state, so malformed numbers and a premature end
// surface as the stream's failure exception.
std::istream& readMesh(GridData& data, std::istream& in);

} // namespace kalvo::grid
