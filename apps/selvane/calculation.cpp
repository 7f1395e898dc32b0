/*
 * Runs the boundary element calculation and turns its solution into result files and a console
 * report. Control passes from runCalculation to the solve for the charge density, then to the
 * surface fields derived from it, then to post-processing and the closing summary. One Calculator
 * holds the state between these steps: each step leaves its arrays there and the next reads them,
 * so the order is fixed. A solve that stops without converging, or a value that is not finite,
 * ends the run with an exception before a result file is written.
 */
#include "apps/selvane/calculation.hpp"

#include "apps/selvane/main_solver.hpp"

#include "apps/selvane/result_files.hpp"
#include "electrostatics/calculator.hpp"
#include "electrostatics/result_fields.hpp"
#include "electrostatics/result_report.hpp"
#include "foundation/exception.hpp"
#include "foundation/finite_values.hpp"
#include "foundation/platform.hpp"
#include "foundation/report_text.hpp"
#include "foundation/stream_bundle.hpp"
#include "linear_algebra/dense.hpp"
#include "linear_algebra/solvers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvane {

namespace detail_ {

// The regular order is 2 * order - 1, the singular one 2 * order + 2: order 3 needs 5 and 8, order
// 4 needs 7 and 10. Order 0 is a case of its own because the type is unsigned: 2 * 0 - 1 would
// wrap to a huge number, which no setting could reach.
PairQuadratureNeed pairQuadratureNeed(std::uint64_t order) {
    return {order == 0 ? 1 : 2 * order - 1, 2 * order + 2};
}

// Each of the three orders is compared on its own, so the text names just the keys that are too
// low, with their present and needed values. An order equal to the need passes. The text has no
// final stop because requireConverged continues the sentence.
std::string quadratureShortfall(const kalvo::conf::ESProblem& settings) {
    const PairQuadratureNeed need = pairQuadratureNeed(settings.fem.order);
    const kalvo::bem::QuadratureSettings& quad = settings.bem.quad;
    std::vector<std::string> raises;
    if (quad.regular < need.regular)
        raises.push_back(fmt::format("esProblem.bem.quad.regular from {} to {}", quad.regular, need.regular));
    if (quad.singularXi < need.singular)
        raises.push_back(fmt::format("esProblem.bem.quad.singularXi from {} to {}", quad.singularXi, need.singular));
    if (quad.singularEta < need.singular)
        raises.push_back(fmt::format("esProblem.bem.quad.singularEta from {} to {}", quad.singularEta, need.singular));
    if (raises.empty()) return "";
    std::string list = raises.front();
    // Joins the entries as prose: two give "a and b", three give "a, b and c". The test k + 1 ==
    // size picks the last entry, and a single entry skips the loop.
    for (std::size_t k = 1; k < raises.size(); ++k) list += (k + 1 == raises.size() ? " and " : ", ") + raises[k];
    return fmt::format("the element-pair quadrature is too low for esProblem.fem.order {}: raise {}",
                       settings.fem.order, list);
}

} // namespace detail_

namespace {

using kalvo::io::doubleRule;
using kalvo::io::singleRule;
constexpr const char* singleRuleNoBreak = "#-------------------------------------------------------------------";

// The span copies nothing, so it may be used only while the storage behind the view is alive and
// keeps its size.
std::span<double> spanOf(kalvo::linalg::MatrixView<double> v) { return {v.data, v.size}; }

// A solve that stopped for any reason but a reached tolerance (or a direct
// solve) leaves a wrong result: the run fails instead of writing it. A
// cause known before the iteration count (shortfall) comes first in the
// advice.
void requireConverged(const kalvo::linalg::SolverInfo& info, const char* what, const char* solverKey,
                      const std::string& shortfall = "") {
    // More iterations do not mend values that overflowed or lost all digits.
    kalvo::utility::requireFinite({&info.residual, 1}, [&](double residual, std::size_t) {
        return fmt::format("The {} produced non-finite values (residual {} after {} iterations); {}", what, residual,
                           info.iterations, kalvo::utility::scaleAdvice());
    });
    // The residual is known to be finite here, so a positive reason cannot hide a NaN. Zero fails
    // along with the negative reasons and gets the default advice below.
    if (info.reason > 0) return;
    const auto reason = static_cast<kalvo::linalg::StopReason>(info.reason);
    std::string advice;
    // The advice follows the cause: more iterations help only a solve that ran out of them, and
    // another solver type only one whose preconditioner is indefinite. solverKey has to be the
    // settings key of the solver that ran, or the user is sent to the wrong entry.
    switch (reason) {
    case kalvo::linalg::StopReason::MaxIterations:
        advice = fmt::format("raise esProblem.{}.maxIter", solverKey);
        break;
    case kalvo::linalg::StopReason::IndefinitePreconditioner:
        advice = fmt::format("set esProblem.{}.type to GMRES", solverKey);
        break;
    default:
        advice = fmt::format("check the problem, or loosen esProblem.{}.rtol and atol", solverKey);
        break;
    }
    // With too low a quadrature, raising maxIter alone may never help, so the message reads "...
    // raise esProblem.bem.quad.regular from 3 to 5; then raise esProblem.systemSolver.maxIter if
    // it still does not converge".
    if (!shortfall.empty()) advice = shortfall + "; then " + advice + " if it still does not converge";
    throw kalvo::utility::Exception<std::runtime_error>(
        fmt::format("The {} did not converge: stop reason '{}' after {} iterations, residual {:.3e}; {}", what,
                    kalvo::linalg::toString(reason), info.iterations, info.residual, advice));
}

// Solves for the surface charge density and reports the solver's stop.
void solveForChargeDensity(Calculator& calculator, const CalculationInputs& in) {
    using kalvo::io::out;
    const kalvo::linalg::SolverOptions options = in.settings.systemSolver.makeSolverOptions(out, 0, "Sys");
    const kalvo::linalg::SolverInfo info = calculator.solve(options, false);
    const kalvo::linalg::MatrixView<double> sigma = calculator.getSolution();
    const double x = kalvo::linalg::norm2(in.comm, {sigma.data, sigma.size, sigma.size, 1});
    // Printed before the check below, so that the stop reason, the iteration count and |x| are in
    // the log even when the run fails here.
    out << "# System solver stopped with reason '"
        << kalvo::linalg::toString(static_cast<kalvo::linalg::StopReason>(info.reason)) << "'\n"
        << "#           after " << info.iterations << " iterations, |x| = " << x << std::endl;
    // Only this solve passes a shortfall, as the quadrature need is stated for the system matrix.
    // The later solves leave it at its empty default.
    requireConverged(info, "system solve", "systemSolver", detail_::quadratureShortfall(in.settings));
    // A finite residual is a single number and does not vouch for each entry, so the density
    // itself is checked before the fields are derived from it.
    requireFinite({sigma.data, sigma.size}, "charge density");
}

// The normal E-field, the surface potential and the tangential E-field, each
// with its phase time.
void computeSurfaceFields(Calculator& calculator, const kalvo::conf::ESProblem& settings, PhaseTimer& phaseClock) {
    using kalvo::io::out;
    out << doubleRule << "# CALCULATION OF SURFACE POTENTIAL AND E-FIELD " << std::endl;
    out << singleRuleNoBreak << std::endl;
    out << "# Solving system to compute normal E-field ..." << std::endl;
    {
        // This solve and the one for the potential both take their options from
        // settings.postSolver, which is why both name "postSolver" in their advice. The blocks
        // keep the two pairs of options and info apart.
        const kalvo::linalg::SolverOptions options = settings.postSolver.makeSolverOptions(out, 0, "EN");
        const kalvo::linalg::SolverInfo info = calculator.computeNormalEField(options);
        out << "# Solver for normal E-field stopped with reason '" << kalvo::linalg::toString(static_cast<kalvo::linalg::StopReason>(info.reason))
            << "'\n"
            << "#           after " << info.iterations << " iterations" << std::endl;
        requireConverged(info, "solve for the normal E-field", "postSolver");
    }
    printPhaseTime("Normal E-field", phaseClock);

    out << singleRule << "# Computation of surface potential ..." << std::endl;
    {
        const kalvo::linalg::SolverOptions options = settings.postSolver.makeSolverOptions(out, 0, "Pot");
        const kalvo::linalg::SolverInfo info =
            calculator.computePotential(options, settings.bem.fmm, settings.bem.quad, false);
        out << "# Solver for potential stopped with reason '" << kalvo::linalg::toString(static_cast<kalvo::linalg::StopReason>(info.reason)) << "'\n"
            << "#           after " << info.iterations << " iterations" << std::endl;
        requireConverged(info, "solve for the surface potential", "postSolver");
    }
    printPhaseTime("Potential", phaseClock);

    // No stop reason is examined for this step. Its values are checked in postProcess, together
    // with the other fields.
    calculator.computeTangentialEField();
    out << singleRule << "# Computation tangential E-field" << std::endl;
    printPhaseTime("Tangential E-field", phaseClock);
}

// The potentials of the floating conductors, each checked to be finite.
std::vector<double> floatingPotentials(Calculator& calculator, const ProblemRegistry& registry) {
    std::vector<double> floating(registry.numFloatings());
    for (std::size_t k = 0; k < floating.size(); ++k) {
        // The index k serves both the calculator and the key in the message, so the floatings must
        // be numbered as in esProblem.floatings for the message to name the right entry. Without
        // floating conductors the result is empty.
        floating[k] = calculator.floatingPotential(k);
        requireFinite({&floating[k], 1}, fmt::format("potential of esProblem.floatings[{}]", k));
    }
    return floating;
}

// Values are looked up by part.id, not by position in the list, so the tables need an entry for
// every part of the settings. The messages use the part's name, and for a force also the
// component.
void requireFinitePartValues(const kalvo::conf::ESProblem& settings, const PartTables& tables) {
    for (const kalvo::conf::Part& part : settings.domain.parts) {
        const PartValues& values = tables.values.at(part.id);
        requireFinite({&values.averageVoltage, 1}, fmt::format("average voltage of part '{}'", part.name));
        requireFinite({&values.totalCharge, 1}, fmt::format("total charge of part '{}'", part.name));
        requireFinite(tables.forces.at(part.id), fmt::format("integral force of part '{}'", part.name), "component");
    }
}

// The result fields, the part tables and the extrema, checked, written and
// reported; the path of the solution file written.
std::string postProcess(Calculator& calculator, const CalculationInputs& in) {
    using kalvo::io::out;
    const kalvo::conf::ESProblem& settings = in.settings;
    out << doubleRule << "# POST-PROCESSING ..." << std::endl;
    const kalvo::grid::SurfaceGrid& grid = calculator.treeContext().grid;
    // The members are filled by position and several are spans of the same type: swapping the out
    // and in fields would compile and silently exchange the two sides. The spans refer to the
    // calculator's data, so it must outlive sources and must not solve again meanwhile.
    const ResultSources sources{grid,
                                calculator.getSpace(),
                                spanOf(calculator.getSolution()),
                                spanOf(calculator.getNormalEFieldOut()),
                                spanOf(calculator.getNormalEFieldIn()),
                                calculator.h1Space(),
                                spanOf(calculator.getPotential()),
                                calculator.hcurlSpace(),
                                spanOf(calculator.getTangentialEField())};
    const ResultFields fields(sources, in.registry, in.comm);

    // Every value is checked before anything is written or reported: a value
    // that overflowed would otherwise be written as inf or nan.
    requireFinite(sources.normalFieldOut, "normal E-field (plus side)");
    requireFinite(sources.normalFieldIn, "normal E-field (minus side)");
    requireFinite(sources.potential, "surface potential");
    requireFinite(sources.tangentialField, "tangential E-field");
    const std::vector<double> floating = floatingPotentials(calculator, in.registry);
    // The arrays in fields are derived from the sources and can overflow even where those are
    // finite, so they get a check of their own before the part tables and extrema are computed
    // from them.
    requireFiniteResultArrays(fields, in.comm);
    const PartTables tables = computePartTables(settings, in.registry, grid, fields.phi, fields.one, fields.chargeOut,
                                                fields.chargeIn, fields.force);
    requireFinitePartValues(settings, tables);
    const FieldExtrema extrema = computeFieldExtrema(fields.phi, fields.eOut, fields.eIn, grid, in.comm);

    // A base name from the settings or from --output wins. Otherwise the settings text is cut at
    // its first ".yaml", so "runs/a.yaml" gives "runs/a". The same function named the paths that
    // were checked before the solve, so the two must stay in step.
    const std::string baseName = detail_::baseNameOf(settings.postProc.outBasename, in.settingsText);
    const std::string solutionPath = writeResultFiles(settings.postProc, baseName, fields, in.comm);

    // The report follows the writing, so if writing throws, no report appears for a result that
    // was not stored.
    printReport(out, settings, in.registry, tables, floating, extrema);
    return solutionPath;
}

void printTermination(const CalculationInputs& in, const std::string& solutionPath, PhaseTimer& runClock) {
    using kalvo::io::out;
    // Bytes become MiB by dividing by 1024 * 1024: 88604672 bytes print as " 84.500MiB", padded to
    // seven characters. The conversion to double comes first, since an integer division would drop
    // the fraction.
    const double peakMiB = static_cast<double>(kalvo::platform::peakResidentMemory()) / (1024.0 * 1024.0);
    out << doubleRule << "# NORMAL TERMINATION \n" << singleRule;
    out << "# Number of elements = " << in.numElements << std::endl;
    printPhaseTime("Total runtime", runClock);
    out << "# Total memory consumption:\n";
    out << "#       -- Peak memory per rank: " << fmt::format("{:>7.3f}MiB\n", peakMiB);
    out << "#       -- Total peak memory:    " << fmt::format("{:>7.3f}MiB\n", peakMiB);
    out << "# Solution data:\n";
    out << "#       -- " << solutionPath << "\n";
    out << singleRuleNoBreak << std::endl;
}

} // namespace

// A failure in any step leaves as an exception, so 0 is the only value returned. phaseClock times
// the single steps, while runClock is read once, at the end, for the total.
int runCalculation(const CalculationInputs& in, PhaseTimer& runClock, PhaseTimer& phaseClock) {
    using kalvo::io::out;
    const kalvo::conf::ESProblem& settings = in.settings;

    out << doubleRule << "# CALCULATION OF SURFACE DENSITY" << std::endl;
    // Flushed without a line break, so the user sees which step is running and " done" later
    // completes the same line.
    out << singleRule << "# Creation of calculator ..." << std::flush;
    // The calculator gets the address of the registry, so the registry in the inputs has to stay
    // alive as long as the calculator does.
    Calculator calculator(in.mesh, &in.registry, settings.bem.tree, settings.fem.order, settings.fem.quadOrder,
                          in.comm);
    // The operator and the right-hand side below have to be ready before solveForChargeDensity,
    // which passes only solver options.
    calculator.prepareBEMOperator(settings.bem.fmm, settings.bem.quad);
    out << " done" << std::endl;
    printPhaseTime("BEM preparation", phaseClock);

    out << singleRule << "# Computation of RHS ..." << std::flush;
    const double b = calculator.computeRHS();
    out << " done, |b| = " << b << std::endl;
    printPhaseTime("RHS computation", phaseClock);

    out << singleRule << "# Solving main system ..." << std::endl;
    solveForChargeDensity(calculator, in);
    printPhaseTime("Solving", phaseClock);

    computeSurfaceFields(calculator, settings, phaseClock);

    // Runs while the calculator is still in scope, because the result fields are built from its
    // arrays. Only the path string is kept for the summary.
    const std::string solutionPath = postProcess(calculator, in);
    printPhaseTime("Post processing", phaseClock);
    printTermination(in, solutionPath, runClock);
    return 0;
}

} // namespace selvane
