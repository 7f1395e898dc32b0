#include "apps/selvane/result_files.hpp"

#include "finite_elements/space_interpolation.hpp"
#include "output/phase_timer.hpp"
#include "output/vtk_writer.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace selvane {

namespace {

// The fields sampled where the writers show them: the potential at the
// output points (the nodes of the second-order Lagrange space), the cell
// fields at the element centroids.
struct SampledFields {
    std::vector<double> pot;
    std::vector<double> sol;
    std::vector<std::array<double, 3>> eOut;
    std::vector<std::array<double, 3>> eIn;
    std::vector<double> region;
    std::vector<std::array<double, 3>> force;
};

template <class F>
std::vector<double> sampleScalarCells(const kalvo::fe::OutputSpaces& spaces, const F& f,
                                      const kalvo::grid::SurfaceGrid& grid, kalvo::Communicator comm) {
    std::vector<double> values(spaces.elementPartition.localSize(), 0.0);
    kalvo::sparse::ParVec<double> v(comm, kalvo::linalg::vectorView(values));
    kalvo::fun::sampleOnCells(spaces.elementPartition, f, grid, v);
    return values;
}

template <class F>
std::vector<std::array<double, 3>> sampleVectorCells(const kalvo::fe::OutputSpaces& spaces, const F& f,
                                                     const kalvo::grid::SurfaceGrid& grid,
                                                     kalvo::Communicator comm) {
    const std::size_t n = spaces.elementPartition.localSize();
    std::vector<double> values(3 * n, 0.0);
    kalvo::sparse::ParVec<double> v(comm, kalvo::linalg::vectorView(values));
    kalvo::fun::sampleOnCells(spaces.elementPartition, f, grid, v);
    std::vector<std::array<double, 3>> triples(n);
    for (std::size_t i = 0; i < n; ++i) triples[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
    return triples;
}

SampledFields sample(const ResultFields& fields, kalvo::Communicator comm) {
    const kalvo::grid::SurfaceGrid& grid = fields.grid;
    const kalvo::fe::OutputSpaces spaces(2, *grid.topology, comm);
    SampledFields s;
    s.pot.assign(spaces.scalar.numDofs, 0.0);
    kalvo::sparse::ParVec<double> pot(comm, kalvo::linalg::vectorView(s.pot));
    spaces.scalar.interpolate(grid, fields.phi, pot);
    s.sol = sampleScalarCells(spaces, fields.sigma, grid, comm);
    s.eOut = sampleVectorCells(spaces, fields.eOut, grid, comm);
    s.eIn = sampleVectorCells(spaces, fields.eIn, grid, comm);
    s.region = sampleScalarCells(spaces, fields.region, grid, comm);
    s.force = sampleVectorCells(spaces, fields.force, grid, comm);
    return s;
}

template <class W>
void writeFields(W& writer, const SampledFields& s) {
    // The writer's points are the Lagrange nodes numbered as the space numbers them.
    if (s.pot.size() != writer.mesh().numPoints()) throw std::runtime_error("Output ParVec has the wrong size");
    writer.writePointData(s.pot, "pot");
    writer.writeCellData(s.sol, "sol");
    writer.writeCellData(s.eOut, "Eout");
    writer.writeCellData(s.eIn, "Ein");
    writer.writeCellData(s.region, "region");
    writer.writeCellData(s.force, "force");
}

} // namespace

std::string writeResultFiles(const kalvo::conf::PostProc& postProc, const std::string& baseName,
                             const ResultFields& fields, kalvo::Communicator comm) {
    if (postProc.vtkhdf.active) {
        const SampledFields s = sample(fields, comm);
        kalvo::io::vtkhdf::SurfaceWriter writer(baseName, fields.grid, comm, 0);
        writeFields(writer, s);
        writer.addFieldData("creationDate", currentUtcTimestamp());
        writer.addFieldData("createdBy", "selvane, v1.0");
        writeFEGroup(writer, fields.chargeSpace, fields.sigmaVector);
        writer.finish();
        return writer.path().string();
    }
    if (postProc.vtk) {
        const SampledFields s = sample(fields, comm);
        kalvo::io::vtk::Writer<kalvo::grid::GridTraits<2, 3>> writer(baseName, fields.grid, comm);
        writeFields(writer, s);
        writer.close();
    }
    return {};
}

} // namespace selvane
