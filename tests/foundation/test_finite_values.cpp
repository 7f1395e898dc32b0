/*
 * Checks that a list of doubles is refused at its first NaN or infinity, with wording supplied by
 * the caller, and that the scaling advice fits its optional words into one sentence.
 */
#include "foundation/finite_values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Turns the outcome into text: the exception's message, or "none" if all values pass, so that one
// comparison covers both.
std::string refusalOf(const std::vector<double>& values) {
    try {
        kalvo::utility::requireFinite(values, [](double value, std::size_t i) {
            return fmt::format("value {} at entry {}", value, i);
        });
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "none";
}

} // namespace

// The first value that is NaN or infinite is named with its index; finite
// values of every size pass.
TEST(FiniteValues, TheFirstValueThatIsNotFiniteIsNamedByTheCaller) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The largest and the smallest positive double are extreme but finite, so they must pass.
    const double huge = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        std::vector<double> values;
        std::string refusal;
    };
    // An empty list passes. In {1.0, nan, inf} the index is 1, counted from 0, and the later
    // infinity is not mentioned.
    for (const Case& c : {Case{{}, "none"}, Case{{0.0, -huge, huge, tiny, -0.0}, "none"},
                          Case{{1.0, nan, inf}, "value nan at entry 1"}, Case{{-inf}, "value -inf at entry 0"},
                          Case{{2.0, 3.0, inf, nan}, "value inf at entry 2"}})
        EXPECT_EQ(refusalOf(c.values), c.refusal);
}

TEST(FiniteValues, TheAdviceNamesWhatToScale) {
    EXPECT_EQ(kalvo::utility::scaleAdvice(),
              "values or mesh coordinates too large or too small for double precision cause this: scale the "
              "voltages, charges or mesh units");
    // The first argument replaces "mesh coordinates", the second is appended as it is, hence its
    // leading blank.
    EXPECT_EQ(kalvo::utility::scaleAdvice("coordinates", " of the run, and the points with them"),
              "values or coordinates too large or too small for double precision cause this: scale the voltages, "
              "charges or mesh units of the run, and the points with them");
}
