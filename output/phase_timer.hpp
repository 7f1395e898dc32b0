#pragma once
#include <chrono>
#include <string>

namespace selvane {

// Start and last reset of a phase, on a monotonic clock; both are "now" when made.
struct PhaseTimer {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
};

// Writes "# <label>:<padding> <seconds>s" (label and colon in 30 columns, the
// seconds since the timer's start in 8 columns with 3 decimals) to the output
// bundle, then resets both time points of the timer to now.
void printPhaseTime(std::string label, PhaseTimer& timer);

// The current time in UTC with seven decimals of the seconds, for example
// 2026-03-01T09:15:42.1234567Z.
std::string currentUtcTimestamp();

namespace detail_ {
// The UTC text of a time point (sub-seconds truncated to 100 ns).
std::string formatUtcTimestamp(std::chrono::system_clock::time_point time);
} // namespace detail_

} // namespace selvane
