/*
 * Reports the elapsed time of a phase and formats UTC timestamps; durations use the monotonic
 * clock, timestamps the system clock.
 */
#include "output/phase_timer.hpp"

#include "foundation/stream_bundle.hpp"

#include <fmt/format.h>

#include <ctime>

namespace selvane {

void printPhaseTime(std::string label, PhaseTimer& timer) {
    const auto now = PhaseTimer::Clock::now();
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer.start).count()) / 1e9;
    // The widths are minimums: a longer label is not cut but pushes the seconds to the right.
    kalvo::io::out << fmt::format("# {:<30} {:>8.3f}s\n", label + ":", seconds);
    // The clock is read again so that the time spent printing is not charged to the next phase.
    timer.start = timer.last = PhaseTimer::Clock::now();
}

namespace detail_ {

std::string formatUtcTimestamp(std::chrono::system_clock::time_point time) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>; // 100 ns
    // Rounding down keeps the fraction non-negative before 1970 too: -0.25 s splits into -1 s and
    // 7500000 ticks.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto fraction = std::chrono::duration_cast<Ticks>(time - seconds).count();
    // gmtime_r: {fmt} 9 would print local time labelled "Z" and no sub-seconds.
    const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    // tm_year counts from 1900 and tm_mon from 0. Zero padding keeps 1234 ticks as .0001234.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

} // namespace detail_

std::string currentUtcTimestamp() { return detail_::formatUtcTimestamp(std::chrono::system_clock::now()); }

} // namespace selvane
