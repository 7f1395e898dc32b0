/*
 * Turns a Solver record into linalg solver options; a verbose record also gets a monitor that
 * writes one residual line per call to the caller's stream.
 */
#include <iomanip>
#include <ostream>
#include <string>
#include <utility>

#include "settings/records.hpp"

namespace kalvo::conf {

namespace {

// Prints the residual of every iteration; a header precedes iteration 0.
struct ResidualMonitor {
    std::string prefix;
    // Not owned: the stream must outlive the options that carry this monitor.
    std::ostream* out;

    void operator()(std::size_t iteration, double residual) const {
        std::ostream& os = *out;
        if (iteration == 0) {
            os << "#" << std::string(67, '-') << std::endl;
            os << "# " << std::string(prefix.size(), ' ') << "Iter           res " << std::endl;
        }
        // These flags stay set on the caller's stream afterwards, while setw holds for one output
        // only and so is repeated for each column.
        os.setf(std::ios_base::scientific, std::ios_base::floatfield);
        os.setf(std::ios_base::right, std::ios_base::adjustfield);
        os << prefix << "  " << std::setw(5) << iteration << std::setw(20) << residual << std::endl;
    }
};

} // namespace

linalg::SolverOptions Solver::makeSolverOptions(std::ostream& out, int, std::string prefix) const {
    // Fields not assigned below keep what defaultOptions gives them.
    linalg::SolverOptions options = linalg::defaultOptions(0, linalg::SolverMonitor{});
    options.rtol = rtol;
    options.atol = atol;
    options.maxIter = maxIter;
    options.type = linalg::solverTypeFromString(type);
    options.restart = restart;
    if (verbose) options.monitor = ResidualMonitor{std::move(prefix), &out};
    return options;
}

} // namespace kalvo::conf
