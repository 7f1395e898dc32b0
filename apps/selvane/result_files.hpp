#pragma once
#include "electrostatics/result_fields.hpp"
#include "foundation/communicator.hpp"
#include "output/vtkhdf_writer.hpp"
#include "settings/records.hpp"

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
std::string writeResultFiles(const kalvo::conf::PostProc& postProc, const std::string& baseName,
                             const ResultFields& fields, kalvo::Communicator comm);

} // namespace selvane
