/*
 * Puts the fields of a finished run into at most one result file, with one template handing the
 * same named arrays to either the VTKHDF or the legacy VTK writer. A separate check samples the
 * floating-point results and throws at the first value that is not finite. writeResultFiles does
 * not run that check itself, so a caller that wants bad values refused must call it before
 * writing.
 */
#include "apps/selvane/result_files.hpp"

#include "foundation/finite_values.hpp"
#include "foundation/stream_bundle.hpp"
#include "output/output_mesh.hpp"
#include "output/phase_timer.hpp"
#include "output/vtk_writer.hpp"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

namespace selvane {

namespace {

// Point data "pot" (the potential at the output points), then the cell data
// at the element centroids.
template <class W>
void writeFields(W& writer, const ResultFields& fields) {
    writer.writePointData(fields.phi, "pot");
    writer.writeCellData(fields.sigma, "sol");
    writer.writeCellData(fields.eOut, "Eout");
    writer.writeCellData(fields.eIn, "Ein");
    writer.writeCellData(fields.region, "region");
    writer.writeCellData(fields.force, "force");
}

} // namespace

// `i` counts single values in the flat array, so dividing by `perPosition` gives the point or cell
// to name: with 3 values per cell, value 7 is reported at cell 2. `perPosition` must not be zero.
void requireFinite(std::span<const double> values, const std::string& quantity, const char* position,
                   std::size_t perPosition) {
    kalvo::utility::requireFinite(values, [&](double value, std::size_t i) {
        return fmt::format("The computed {} is not finite ({} at {} {}); {}", quantity, value, position,
                           i / perPosition, kalvo::utility::scaleAdvice());
    });
}

void requireFiniteResultArrays(const ResultFields& fields, kalvo::Communicator comm) {
    using kalvo::io::sampleCells;
    // Built once and shared by the samplings below, each of which needs the same grid and
    // communicator.
    const auto spaces = kalvo::io::makeOutputSpaces(fields.grid, comm);
    requireFinite(kalvo::io::samplePoints(*spaces, fields.grid, fields.phi), "potential 'pot' of the result file",
                  "point");
    requireFinite(sampleCells(*spaces, fields.grid, fields.sigma), "charge density 'sol' of the result file", "cell");
    // Vector fields pass 3 so that the message names the cell and not the component's place in the
    // flat array; the scalar 'sol' above relies on the default of 1.
    requireFinite(sampleCells(*spaces, fields.grid, fields.eOut), "E-field 'Eout' of the result file", "cell", 3);
    requireFinite(sampleCells(*spaces, fields.grid, fields.eIn), "E-field 'Ein' of the result file", "cell", 3);
    requireFinite(sampleCells(*spaces, fields.grid, fields.force), "force density 'force' of the result file", "cell",
                  3);
}

std::string writeResultFiles(const kalvo::conf::PostProc& postProc, const std::string& baseName,
                             const ResultFields& fields, kalvo::Communicator comm) {
    if (postProc.vtkhdf.active) {
        // One result file per run: say so, since a user who asked for both
        // would otherwise look for a legacy file that never comes.
        if (postProc.vtk)
            kalvo::io::err << "(WW) postProc.vtk is ignored while postProc.vtkhdf.active is true: only the VTKHDF "
                              "file is written (set vtk: false to silence this)"
                           << std::endl;
        kalvo::io::vtkhdf::SurfaceWriter writer(baseName, fields.grid, comm, 0);
        writeFields(writer, fields);
        writer.addFieldData("creationDate", currentUtcTimestamp());
        writer.addFieldData("createdBy", "selvane, v1.0");
        // The charge coefficients go in together with their space, and before finish(), which ends
        // the writing.
        writeFEGroup(writer, fields.chargeSpace, fields.sigmaVector);
        // Only a finished file is moved to its final name.
        writer.finish();
        return writer.path().string();
    }
    // Reached only when the VTKHDF output is inactive, so this flag alone can never lead to a
    // second file.
    if (postProc.vtk) {
        kalvo::io::vtk::Writer<kalvo::grid::GridTraits<2, 3>> writer(baseName, fields.grid, comm);
        writeFields(writer, fields);
        writer.close();
        return writer.path().string();
    }
    // With both outputs off nothing is opened, and the empty string tells the caller so.
    return {};
}

} // namespace selvane
