#pragma once
#include "electrostatics/result_fields.hpp"
#include "foundation/communicator.hpp"
#include "output/vtkhdf_writer.hpp"
#include "settings/records.hpp"

#include <span>
#include <string>

namespace selvane {

// Writes the result file of the settings: the VTKHDF file "<baseName>.vtkhdf"
// when its output is active, otherwise the legacy file "<baseName>.vtk" when
// that is on, otherwise nothing. Fields: point data "pot"; cell data "sol",
// "Eout", "Ein", "region", "force"; then (VTKHDF only) the creation date, the
// program and the charge density with its DOF layout. A file appears under its
// final name only once complete. Returns the path of the file written, empty
// when none was. When both outputs are on, a (WW) line on the error bundle says
// that the legacy file is not written.
// Fails naming the quantity, the first value that is not finite and its
// position ("entry", "cell", "point"), each position holding `perPosition`
// values (3 for a vector per cell): a run never writes or reports one.
void requireFinite(std::span<const double> values, const std::string& quantity, const char* position = "entry",
                   std::size_t perPosition = 1);

// Fails when an array of the result file, as the writers sample it from the
// fields, holds a value that is not finite.
void requireFiniteResultArrays(const ResultFields& fields, kalvo::Communicator comm);

std::string writeResultFiles(const kalvo::conf::PostProc& postProc, const std::string& baseName,
                             const ResultFields& fields, kalvo::Communicator comm);

} // namespace selvane
