// The text rules shared by the mesh and points readers, below either format.
#include "foundation/text_scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kalvo::io::TextReadFailure;
using kalvo::io::TextScanner;

struct Record {
    std::uint64_t line;
    std::vector<std::string> words;
    bool operator==(const Record&) const = default;
};

std::vector<Record> records(const std::string& text) {
    std::istringstream in(text);
    TextScanner scanner(in);
    std::vector<Record> found;
    while (scanner.nextRecord()) {
        Record r{scanner.line(), {}};
        for (std::size_t i = 0; i < scanner.words(); ++i) r.words.emplace_back(scanner.word(i));
        found.push_back(r);
    }
    return found;
}

std::string refusal(const std::string& text) {
    try {
        records(text);
    } catch (const TextReadFailure& e) {
        return e.what();
    }
    return "";
}

TEST(TextScanner, RecordsAreLinesOfWords) {
    EXPECT_EQ(records("\xEF\xBB\xBF# c\n\n a\tb  c \r\n \t\r\n#x y\nd\r\ne"),
              (std::vector<Record>{{3, {"a", "b", "c"}}, {6, {"d"}}, {7, {"e"}}}));
    // A byte-order mark is passed over at the start only.
    EXPECT_EQ(records("a\n\xEF\xBB\xBF" "b\n"), (std::vector<Record>{{1, {"a"}}, {2, {"\xEF\xBB\xBF" "b"}}}));
    EXPECT_TRUE(records("").empty());
}

TEST(TextScanner, LineEnds) {
    std::istringstream in("a\nb");
    TextScanner scanner(in);
    EXPECT_TRUE(scanner.nextRecord());
    EXPECT_TRUE(scanner.nextRecord());
    EXPECT_FALSE(scanner.nextRecord());
    EXPECT_TRUE(scanner.endsWithoutLineFeed());
    EXPECT_EQ(scanner.lastLine(), 2u);
    EXPECT_EQ(refusal("a\nb\rc\n"), "Line 2: a carriage return (CR) inside the line; lines end with a line feed (LF) "
                                    "or CR LF, not with CR alone: convert the file, for example with tr '\\r' '\\n'");
    EXPECT_EQ(refusal("# a\rb\n").substr(0, 8), "Line 1: ");
}

// A record line longer than any record is refused; a long comment is passed over.
TEST(TextScanner, LongLines) {
    const std::string longComment = "#" + std::string(3 * TextScanner::maxLineLength, 'c') + "\n";
    EXPECT_EQ(records(longComment + "a b\n"), (std::vector<Record>{{2, {"a", "b"}}}));
    EXPECT_EQ(records(longComment.substr(0, longComment.size() - 1)), std::vector<Record>{});
    EXPECT_EQ(refusal("a\n" + std::string(TextScanner::maxLineLength + 1, '7') + "\n"),
              "Line 2: expected a line of at most 65536 characters, got a longer one: '" + std::string(40, '7') +
                  "...'");
}

TEST(TextScanner, WordsAreWholeNumbers) {
    std::istringstream in("+2.5e-3 .5 -0 1e-400 1e400 1,5 0x10 inf -3 18446744073709551616 +7\n");
    TextScanner scanner(in);
    ASSERT_TRUE(scanner.nextRecord());
    const auto field = [] { return "a number"; };
    EXPECT_EQ(scanner.number<double>(0, field), 2.5e-3);
    EXPECT_EQ(scanner.number<double>(1, field), 0.5);
    EXPECT_TRUE(std::signbit(scanner.number<double>(2, field)));
    EXPECT_EQ(scanner.number<double>(3, field), 0.0);
    const auto refused = [&](auto read) {
        try {
            read();
        } catch (const TextReadFailure& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refused([&] { scanner.number<double>(4, field); }), "Line 1: expected a number, got '1e400'");
    EXPECT_EQ(refused([&] { scanner.number<double>(5, field); }), "Line 1: expected a number, got '1,5'");
    EXPECT_EQ(refused([&] { scanner.number<double>(6, field); }), "Line 1: expected a number, got '0x10'");
    EXPECT_EQ(refused([&] { scanner.number<double>(7, field); }), "Line 1: expected a number, got 'inf'");
    EXPECT_EQ(refused([&] { scanner.number<std::uint64_t>(8, field); }),
              "Line 1: expected a number, got '-3', which is negative");
    EXPECT_EQ(refused([&] { scanner.number<std::uint64_t>(9, field); }),
              "Line 1: expected a number, got '18446744073709551616', which does not fit in 64 bits");
    EXPECT_EQ(scanner.number<std::uint64_t>(10, field), 7u);
    EXPECT_EQ(refused([&] { scanner.expectWords(3, [] { return "x y z"; }); }).substr(0, 42),
              "Line 1: expected 3 words (x y z), got 11: ");
}

} // namespace
