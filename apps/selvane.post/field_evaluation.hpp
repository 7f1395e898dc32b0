#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <tuple>

#include "foundation/communicator.hpp"
#include "mesh/grid_data.hpp"
#include "settings/records.hpp"

namespace selvane {

// Evaluates the surface charge density of a result file of `selvane` at the
// points: potential and E-field through the point-evaluation fast multipole
// method, written in input order to the CSV file outBasename + ".csv", and
// their extrema printed. Returns the CSV path and an empty path.
//
// The E-field columns hold the gradient of the potential, grad(phi) = -E,
// with no sign change.
std::tuple<std::filesystem::path, std::filesystem::path> processPost(const std::string& resultFile,
                                                                     const kalvo::grid::GridData& points,
                                                                     const kalvo::conf::ESProblem& settings,
                                                                     kalvo::Communicator comm);

namespace detail_ {

// One CSV value: a blank or "-", one digit, 17 decimals, upper-case exponent.
std::string csvValue(double value);

// The header and one line per point: x, y, z, potential, field x, y, z.
// Stops at the first line the stream fails on and returns errno as that
// failure left it (0 when every line was taken, or the failure gave none).
int writeCsvTable(std::ostream& os, std::span<const double> coordinates, std::span<const double> potential,
                   std::span<const double> field);

// Refuses an existing file at `path` that the user cannot write, or that is
// marked read-only for everyone (which the final rename would ignore).
void refuseReadOnlyOutput(const std::filesystem::path& path);

// Writes the table under a temporary name beside `path` and moves it there
// once the stream has taken every line; on any failure nothing is left at
// `path` (an older file there stays as it was) and the failure is thrown.
void writeCsvFile(const std::filesystem::path& path, std::span<const double> coordinates,
                  std::span<const double> potential, std::span<const double> field);

struct FieldExtrema {
    static constexpr double largest = std::numeric_limits<double>::max();
    double potentialMin = largest;
    double potentialMax = -largest;
    double fieldMin[3] = {largest, largest, largest};
    double fieldMax[3] = {-largest, -largest, -largest};
    double maxMagnitude = 0.0;
};

// Over n points; NaN values never become extremes.
FieldExtrema fieldExtrema(std::span<const double> potential, std::span<const double> field);

void printFieldExtrema(std::ostream& os, const FieldExtrema& extrema);

} // namespace detail_

} // namespace selvane
