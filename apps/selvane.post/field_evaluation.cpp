#include "apps/selvane.post/field_evaluation.hpp"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "finite_elements/fe_space.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/exception.hpp"
#include "foundation/finite_values.hpp"
#include "foundation/report_text.hpp"
#include "foundation/stream_bundle.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "linear_algebra/par_vec.hpp"
#include "output/h5.hpp"
#include "output/interrupt_cleanup.hpp"
#include "output/phase_timer.hpp"
#include "output/tmp_file_manager.hpp"
#include "post/points_input.hpp"
#include "post/layout_transfer.hpp"
#include "post/point_cloud_grid.hpp"
#include "post/point_evaluation_context.hpp"
#include "post/point_evaluation_operator.hpp"
#include "post/point_dof_layout.hpp"
#include "post/vtkhdf_reader.hpp"

namespace selvane {

namespace fs = std::filesystem;
using Error = kalvo::utility::Exception<std::runtime_error>;
using Vector = kalvo::sparse::ParVec<double>;

namespace {

using kalvo::io::doubleRule;
using kalvo::io::singleRule;

// A file HDF5 cannot read: the reader's exception names what is wrong, and a
// failed run reports one line.
kalvo::io::vtkhdf::SolutionData readResultFile(const std::string& resultFile) {
    const kalvo::io::h5::SilentErrors silent;
    return kalvo::io::vtkhdf::readSolution(fs::path(resultFile));
}

Vector vectorOver(kalvo::Communicator comm, double* data, std::size_t n) {
    return Vector(comm, kalvo::linalg::vectorView(data, n));
}

} // namespace

namespace detail_ {

std::string csvValue(double value) { return fmt::format("{:> .{}E}", value, 17); }

int writeCsvTable(std::ostream& os, std::span<const double> coordinates, std::span<const double> potential,
                  std::span<const double> field) {
    // The reason of a failed write is taken at once: later calls may set errno.
    errno = 0;
    os << "X,Y,Z,Potential,EFieldX,EFieldY,EFieldZ\n";
    if (!os) return errno;
    for (std::size_t i = 0; i < potential.size(); ++i) {
        os << csvValue(coordinates[3 * i]) << ',' << csvValue(coordinates[3 * i + 1]) << ','
           << csvValue(coordinates[3 * i + 2]) << ',' << csvValue(potential[i]) << ',' << csvValue(field[3 * i])
           << ',' << csvValue(field[3 * i + 1]) << ',' << csvValue(field[3 * i + 2]) << '\n';
        if (!os) return errno;
    }
    return 0;
}

void refuseReadOnlyOutput(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return;
    constexpr fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Opening for appending writes nothing and fails where the user may not write.
    const bool readOnly = (status.permissions() & writable) == fs::perms::none ||
                          !std::ofstream(path, std::ios::out | std::ios::app).is_open();
    if (readOnly)
        throw Error("Cannot replace '" + path.string() +
                    "': the file is read-only; make it writable or choose another name with --output");
}

void writeCsvFile(const fs::path& path, std::span<const double> coordinates, std::span<const double> potential,
                  std::span<const double> field) {
    const std::string name = path.string();
    refuseReadOnlyOutput(path);
    // Same folder as the final file, so that the last step is a rename.
    const fs::path temporary = kalvo::io::vtkhdf::temporaryPathBeside(path);
    // An interrupt removes the temporary file until it is moved or removed.
    kalvo::io::TemporaryFileRegistration interruptRemoval(temporary);
    struct RemoveUnlessMoved {
        const fs::path& file;
        bool moved = false;
        ~RemoveUnlessMoved() {
            std::error_code ec;
            if (!moved) fs::remove(file, ec);
        }
    } cleanup{temporary};
    {
        std::ofstream csv;
        // A folder of that name would only fail at the rename; it is refused here.
        if (!fs::is_directory(path)) csv.open(temporary, std::ios::out | std::ios::trunc);
        if (!csv.is_open()) throw Error("Cannot open file '" + name + "'");
        // A failed write leaves its reason (a full disk, a file-size limit) in
        // errno, taken at the call that failed.
        int code = writeCsvTable(csv, coordinates, potential, field);
        if (csv) {
            errno = 0;
            csv.close();
            code = errno;
        }
        if (!csv) {
            throw Error("Cannot write file '" + name + "'" + (code != 0 ? std::string(": ") + std::strerror(code) : ""));
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) throw Error("Cannot move '" + temporary.string() + "' to '" + name + "': " + ec.message());
    cleanup.moved = true;
    interruptRemoval.release();
}

FieldExtrema fieldExtrema(std::span<const double> potential, std::span<const double> field) {
    FieldExtrema e;
    for (std::size_t i = 0; i < potential.size(); ++i) {
        if (potential[i] < e.potentialMin) e.potentialMin = potential[i];
        if (potential[i] > e.potentialMax) e.potentialMax = potential[i];
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = field[3 * i + c];
            if (v < e.fieldMin[c]) e.fieldMin[c] = v;
            if (v > e.fieldMax[c]) e.fieldMax[c] = v;
        }
        const double magnitude = std::hypot(field[3 * i], field[3 * i + 1], field[3 * i + 2]);
        if (magnitude > e.maxMagnitude) e.maxMagnitude = magnitude;
    }
    return e;
}

void printFieldExtrema(std::ostream& os, const FieldExtrema& e) {
    os << singleRule << "# Field extrema\n" << singleRule;
    const auto range = [&](const char* label, double lo, double hi) {
        os << label << fmt::format("[ {:<+14.8E} : {:<+14.8E} ]\n", lo, hi);
    };
    range("  Range of potential:   ", e.potentialMin, e.potentialMax);
    range("  Range of E-field(X):  ", e.fieldMin[0], e.fieldMax[0]);
    range("  Range of E-field(Y):  ", e.fieldMin[1], e.fieldMax[1]);
    range("  Range of E-field(Z):  ", e.fieldMin[2], e.fieldMax[2]);
    os << "  Max eField magnitude: " << fmt::format("   {:<14.8E}\n", e.maxMagnitude);
    os.flush();
}

} // namespace detail_

namespace {

// The result file's solution, refused when its order differs from the
// settings' or the points lie beyond what its grid resolves.
kalvo::io::vtkhdf::SolutionData readCheckedSolution(const std::string& resultFile,
                                                    const kalvo::grid::GridData& points,
                                                    const kalvo::conf::ESProblem& settings) {
    kalvo::io::vtkhdf::SolutionData solution = readResultFile(resultFile);
    if (solution.order < 0 || static_cast<std::uint64_t>(solution.order) != settings.fem.order) {
        throw Error(fmt::format("FE-orders don't match between solution file and  settings file: {} != {}",
                                solution.order, settings.fem.order));
    }
    selvane::refuseUnresolvableEvaluation(points, solution.grid);
    return solution;
}

// The stored density, numbered as in the file, in the operator's source layout.
std::vector<double> sourceDensity(kalvo::io::vtkhdf::SolutionData& solution, std::uint64_t order,
                                  const kalvo::bem::fmm::PointEvaluationContext& context,
                                  const kalvo::bem::fmm::PointEvaluationOperator& op,
                                  const kalvo::grid::GridData& points, kalvo::Communicator comm) {
    Vector solutionVector = vectorOver(comm, solution.values.data(), solution.values.size());
    std::vector<double> sources(op.potentialSpace.numDofs, 0.0);
    Vector sourceVector = vectorOver(comm, sources.data(), sources.size());
    const kalvo::grid::SurfaceGrid stored(solution.grid, comm);
    const kalvo::fe::L2Space space(order, *stored.topology, comm);
    // The values must cover the space's DOFs before the product reads them.
    if (solution.values.size() != space.numDofs) {
        throw Error(fmt::format("The result file holds {} charge-density values; the space of order {} on its "
                                "grid has {} DOFs",
                                solution.values.size(), order, space.numDofs));
    }
    const std::span<const int> owners = context.distribution.owners;
    const auto w = kalvo::fe::makeSurfaceTransferMatrix(
        *stored.topology, *context.sourceGrid.topology, space, op.potentialSpace,
        kalvo::fe::ownerMapOf(owners, points.numNodes), kalvo::fe::positionMapOf(context.sourcePositions));
    w.multAdd(solutionVector, sourceVector, 1.0);
    return sources;
}

// Potential and field at the evaluation points, in the order of the input.
struct PointValues {
    std::vector<double> coordinates; // three per point
    std::vector<double> potential;
    std::vector<double> field; // three per point
};

PointValues evaluateAtPoints(const kalvo::bem::fmm::PointEvaluationContext& context,
                             const kalvo::bem::fmm::PointEvaluationOperator& op, std::vector<double>& sources,
                             const kalvo::grid::GridData& points, kalvo::Communicator comm) {
    Vector sourceVector = vectorOver(comm, sources.data(), sources.size());
    // Potential in the first nt entries, the field (three per target) after them.
    const std::size_t nt = context.numTargets();
    std::vector<double> targetValues(4 * nt, 0.0);
    Vector targetPotential = vectorOver(comm, targetValues.data(), nt);
    Vector targetField = vectorOver(comm, targetValues.data() + nt, 3 * nt);
    op.apply({&sourceVector, &sourceVector}, {&targetField, &targetPotential});

    // Back to the input order: input point k is point targetPositions[k] of
    // the target grid, whose DOFs are its position (and three per position
    // for the field). A permutation, read directly: as transfer matrices it
    // took hundreds of bytes per point.
    // The point cloud holds point k as its node k, three coordinates each.
    if (points.dim != 3 || points.coordinates.size() != 3 * nt)
        throw std::logic_error("The evaluation points and the targets differ in number");
    PointValues values{points.coordinates, std::vector<double>(nt), std::vector<double>(3 * nt)};
    for (std::size_t k = 0; k < nt; ++k) {
        const std::size_t at = context.targetPositions.at(k);
        values.potential[k] = targetValues.at(at);
        for (std::size_t c = 0; c < 3; ++c) values.field[3 * k + c] = targetValues.at(nt + 3 * at + c);
    }
    return values;
}

// Points on or next to the surface, closer than the near field's refined
// rule resolves: the potential there is approximate and the field, which
// jumps across a charged surface, means nothing. Their values are kept; one
// warning says how many there are, the first few, and where to read the
// field on the surface instead.
void warnOfPointsOnTheSurface(const kalvo::bem::fmm::PointEvaluationContext& context,
                              const kalvo::bem::fmm::PointEvaluationOperator& op, const kalvo::grid::GridData& points,
                              double minRelDist) {
    const std::vector<std::uint8_t>& marks = op.unresolvedTargets();
    std::vector<std::size_t> onSurface;
    for (std::size_t k = 0; k < context.numTargets(); ++k)
        if (marks.at(context.targetPositions.at(k))) onSurface.push_back(k);
    if (onSurface.empty()) return;
    constexpr std::size_t shown = 5;
    std::string first;
    for (std::size_t i = 0; i < std::min(shown, onSurface.size()); ++i) {
        const std::size_t k = onSurface[i];
        first += fmt::format("{}point {} ({:g}, {:g}, {:g})", i ? ", " : "", k + 1, points.coordinates[3 * k],
                             points.coordinates[3 * k + 1], points.coordinates[3 * k + 2]);
    }
    kalvo::io::err << fmt::format(
        "(WW) {} of the {} evaluation points lie on the surface or closer to it than {:g} of an element's size "
        "(postEval.quad.minRelDist / 32): their potential is approximate and their E-field is not meaningful, as the "
        "field jumps across a charged surface. {}: {}{}. For the field on the surface, read Eout and Ein (the field "
        "on either side of every element) from the result file; see \"Field near the surface\" in the README\n",
        onSurface.size(), context.numTargets(), minRelDist / 32.0, onSurface.size() > shown ? "The first" : "They are",
        first, onSurface.size() > shown ? fmt::format(" and {} more", onSurface.size() - shown) : "");
}

// A value that overflowed would be written as inf or nan: nothing is written then.
void refuseNonFiniteValues(const PointValues& values) {
    for (std::size_t i = 0; i < values.potential.size(); ++i) {
        const double point[4] = {values.potential[i], values.field[3 * i], values.field[3 * i + 1],
                                 values.field[3 * i + 2]};
        kalvo::utility::requireFinite(point, [&](double value, std::size_t k) {
            return fmt::format("The computed {} at point {} is not finite ({}); {}", k == 0 ? "potential" : "E-field",
                               i + 1, value,
                               kalvo::utility::scaleAdvice("coordinates", " of the run, and the points with them"));
        });
    }
}

} // namespace

std::tuple<fs::path, fs::path> processPost(const std::string& resultFile, const kalvo::grid::GridData& points,
                                           const kalvo::conf::ESProblem& settings, kalvo::Communicator comm) {
    using kalvo::io::log;
    using kalvo::io::out;
    PhaseTimer clock;
    out << doubleRule << "# FMM-BASED FIELD EVALUATION \n" << singleRule << std::flush;
    // Before the evaluation, not after it.
    detail_::refuseReadOnlyOutput(fs::path(settings.postProc.outBasename + ".csv"));

    kalvo::io::vtkhdf::SolutionData solution = readCheckedSolution(resultFile, points, settings);
    const auto order = static_cast<std::uint64_t>(solution.order);
    const int listAlgorithm = 0;
    const kalvo::bem::fmm::PointEvaluationContext context(points, solution.grid, settings.bem.tree, listAlgorithm,
                                                          comm);
    printPhaseTime("Preparation", clock);

    const kalvo::conf::BEMEval& eval = settings.postEval;
    log << fmt::format("FMM leafsize={}, quadrature order/max. level={}/{}, degree={}", eval.tree.leafSize,
                       eval.quad.order, eval.quad.maxLevel, eval.fmm.degree)
        << std::endl;
    const kalvo::bem::fmm::PointEvaluationOperator op(context, {order, order}, eval.fmm, eval.quad, comm);
    printPhaseTime("FMM setup", clock);

    std::vector<double> sources = sourceDensity(solution, order, context, op, points, comm);
    const PointValues values = evaluateAtPoints(context, op, sources, points, comm);
    printPhaseTime("FMM apply", clock);
    warnOfPointsOnTheSurface(context, op, points, eval.quad.minRelDist);

    refuseNonFiniteValues(values);
    const fs::path csvPath(settings.postProc.outBasename + ".csv");
    detail_::writeCsvFile(csvPath, values.coordinates, values.potential, values.field);

    detail_::printFieldExtrema(out, detail_::fieldExtrema(values.potential, values.field));
    return {csvPath, fs::path()};
}

} // namespace selvane
