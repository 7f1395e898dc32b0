#include "apps/selvane/calculation.hpp"

#include <stdexcept>

namespace selvane {

int runCalculation(const CalculationInputs&, PhaseTimer&, PhaseTimer&) {
    throw std::runtime_error("The electrostatic calculator is not part of this build");
}

} // namespace selvane
