#pragma once
#include "mesh/grid_data.hpp"

#include <filesystem>
#include <ostream>

namespace kalvo::grid {

// Writes the record as `.mesh` text that `readMesh` reads back into an equal
// record: the header "dim nodes elements incidences", one line per node (ID and
// coordinates in shortest round-trip form), one line per element (type name,
// tag, node IDs). Fails before writing anything on an inconsistent record, a
// count the header cannot hold or a coordinate that is not finite.
void writeMesh(std::ostream& out, const GridData& data);

// Writes the file under a temporary name in the same folder and renames it to
// `path` only once everything is written, so a failure leaves neither a
// partial file nor a changed earlier one.
void writeMesh(const std::filesystem::path& path, const GridData& data);

} // namespace kalvo::grid
