/*
 * Checks the phase-time line that printPhaseTime writes and the text of UTC timestamps. The line
 * tests point the shared kalvo::io::out at a local string stream, fake a duration by moving the
 * timer's start back, and detach the stream again before it goes out of scope. The timestamp tests
 * compare fixed instants with exact strings and bracket the current time between two clock
 * readings.
 */
#include "output/phase_timer.hpp"

#include "foundation/stream_bundle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <thread>

namespace selvane {
namespace {

using namespace std::chrono;

TEST(PhaseTime, LineLayoutAndReset) {
    std::ostringstream text;
    kalvo::io::out.setStreams({&text});
    PhaseTimer timer;
    timer.start -= milliseconds(1500); // a phase that took 1.5 s
    const auto before = PhaseTimer::Clock::now();
    printPhaseTime("Input", timer);
    kalvo::io::out.flush();
    kalvo::io::out.setStreams({});
    const std::string line = text.str();
    // "# " + label and colon in 30 columns + " " + 8 columns + "s\n".
    ASSERT_EQ(line.size(), 2u + 30u + 1u + 8u + 2u) << line;
    EXPECT_EQ(line.substr(0, 32), "# Input:" + std::string(24, ' '));
    // With 1.5 s faked, the field reads "   1." plus three decimals; these are not checked because
    // the real time since the timer was made adds to them.
    EXPECT_EQ(line.substr(32, 5), "    1");
    EXPECT_EQ(line.substr(37, 1), ".");
    EXPECT_EQ(line.substr(41), "s\n");
    // Printing also restarts the timer, so its start cannot lie before the reading taken ahead of
    // the call.
    EXPECT_GE(timer.start, before);
    EXPECT_EQ(timer.start, timer.last);
}

TEST(PhaseTime, LongLabelsAndLongPhasesWidenTheirFields) {
    std::ostringstream text;
    kalvo::io::out.setStreams({&text});
    PhaseTimer timer;
    timer.start -= seconds(123456);
    printPhaseTime("A label longer than thirty columns", timer);
    kalvo::io::out.flush();
    kalvo::io::out.setStreams({});
    EXPECT_EQ(text.str().rfind("# A label longer than thirty columns: 123456.", 0), 0u) << text.str();
}

TEST(UtcTimestamp, SevenDecimalsOfTheSecondsInUtc) {
    const system_clock::time_point t{seconds(1772356542) + nanoseconds(123456789)};
    // The digits are cut, not rounded: 123456789 ns would round to .1234568, and the 99 ns below
    // would round up to .0000001.
    EXPECT_EQ(detail_::formatUtcTimestamp(t), "2026-03-01T09:15:42.1234567Z");
    EXPECT_EQ(detail_::formatUtcTimestamp(system_clock::time_point{seconds(0)}), "1970-01-01T00:00:00.0000000Z");
    EXPECT_EQ(detail_::formatUtcTimestamp(system_clock::time_point{seconds(1772356542) + nanoseconds(99)}),
              "2026-03-01T09:15:42.0000000Z");
}

TEST(UtcTimestamp, CurrentTimeIsUtcWhateverTheLocalZone) {
    // The same clock as the timestamp's: time() reads a coarser one that may
    // still show the previous second.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = now();
    const std::string text = currentUtcTimestamp();
    const std::time_t after = now();
    ASSERT_EQ(text.size(), 28u) << text;
    EXPECT_EQ(text.back(), 'Z');
    std::tm parsed{};
    std::istringstream in(text.substr(0, 19));
    in >> std::get_time(&parsed, "%Y-%m-%dT%H:%M:%S");
    ASSERT_FALSE(in.fail()) << text;
    // timegm reads the fields as UTC; mktime would shift them by the local zone.
    const std::time_t value = timegm(&parsed);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

} // namespace
} // namespace selvane
