#pragma once
#include "mesh/grid_data.hpp"

#include <istream>
#include <string>

namespace kalvo::grid {

// Reads a `.mesh` text stream into a default-constructed record, one record
// per line, every word read or refused (see foundation/text_scanner.hpp for
// the rules of the text). A malformed number, a line of other words or a
// premature end raises std::ios_base::failure naming the line and what was
// expected there ("Line 12: expected a node ID, got 'x'"); node IDs that do
// not ascend, surface elements without area and surfaces outside the extents
// a solve resolves are refused before the record is used. The caller's stream
// keeps its state, exception mask and format flags; numbers are read as
// decimal numbers in the classic locale whatever the stream's settings.
std::istream& readMesh(GridData& data, std::istream& in);
// The same for the stream of a named file: a header refusal whose text does
// not say where it stands is preceded on the standard error stream by an
// "(EE)" line naming the file and the line.
std::istream& readMesh(GridData& data, std::istream& in, const std::string& fileName);

} // namespace kalvo::grid
