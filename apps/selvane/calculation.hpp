#pragma once
#include "foundation/communicator.hpp"
#include "mesh/grid_data.hpp"
#include "output/phase_timer.hpp"
#include "problem/problem_registry.hpp"
#include "settings/records.hpp"

#include <cstdint>
#include <string>

namespace selvane {

// What the calculation part of a run reads: the mesh as read, the settings,
// the registry built from them, the settings text (for the base name), the
// element count and the communicator.
struct CalculationInputs {
    const kalvo::grid::GridData& mesh;
    const kalvo::conf::ESProblem& settings;
    const ProblemRegistry& registry;
    const std::string& settingsText;
    std::uint64_t numElements;
    kalvo::Communicator comm;
};

namespace detail_ {

// The element-pair quadrature orders (bem.quad) that the system solve needs
// for a charge density of the order: below them the Galerkin matrix is too
// inexact for GMRES to converge, whatever maxIter. Measured on the example
// sphere (320 Tria6, rtol 1e-8, maxIter 1000): order 3 converges with
// singular orders 8 and not with 7; order 4 with regular 7 and singular 10,
// not with regular 5 or singular 9 (and on the capacitor with 7 and 10).
struct PairQuadratureNeed {
    std::uint64_t regular;  // bem.quad.regular
    std::uint64_t singular; // bem.quad.singularXi and singularEta
};
PairQuadratureNeed pairQuadratureNeed(std::uint64_t order);

// What to raise when the settings' element-pair quadrature is below the need
// of their fem.order, naming the keys; empty when it is not.
std::string quadratureShortfall(const kalvo::conf::ESProblem& settings);

} // namespace detail_

// The run from the calculator to the summary: surface charge density,
// potential and E-field, result file, report, times and memory. Returns 0.
int runCalculation(const CalculationInputs& inputs, PhaseTimer& runClock, PhaseTimer& phaseClock);

} // namespace selvane
