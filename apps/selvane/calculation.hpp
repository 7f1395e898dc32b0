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

// The run from the calculator to the summary: surface charge density,
// potential and E-field, result file, report, times and memory. Returns 0.
int runCalculation(const CalculationInputs& inputs, PhaseTimer& runClock, PhaseTimer& phaseClock);

} // namespace selvane
