// The text rules shared by the mesh and points readers, below either format.
#include "foundation/text_scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

using kalvo::io::TextReadFailure;
using kalvo::io::TextScanner;

// One expected or scanned record: its line number, counted from 1 with comments and blank lines
// included, and its words.
struct Record {
    std::uint64_t line;
    std::vector<std::string> words;
    bool operator==(const Record&) const = default;
};

// Scans the text to its end and copies the words into strings, so the result stays valid after the
// scanner and its stream are gone. A refused text leaves through the exception.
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

// Gives the message with which the scanner refuses the text, or an empty string when it reads to
// the end. Other exception types pass through and fail the test.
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
    // Asked after the last record has been read, since the scanner meets the missing line feed
    // only at the end of the text.
    EXPECT_TRUE(scanner.endsWithoutLineFeed());
    EXPECT_EQ(scanner.lastLine(), 2u);
    EXPECT_EQ(refusal("a\nb\rc\n"), "Line 2: a carriage return (CR) inside the line; lines end with a line feed (LF) "
                                    "or CR LF, not with CR alone: convert the file, for example with tr '\\r' '\\n'");
    // The rule holds inside comments too. With CR alone as line end, the comment would otherwise
    // swallow the data after it.
    EXPECT_EQ(refusal("# a\rb\n").substr(0, 8), "Line 1: ");
    // Text beyond ASCII, in any encoding, keeps the rule; only a line of a
    // binary file (control bytes) is left to the format's refusal.
    const std::vector<std::string> carriageReturns{"# Ma\xC3\x9F" "e\rx\n", "# Ma\xDF" "e\rx\n",
                                                   "a\n\xE2\x82\xAC 1\r2\n", "\x7F\rx\n",
                                                   "\xF0\x9F\x98\x80\r\xF0\x9F\x98\x80\n"};
    for (const std::string& text : carriageReturns) {
        SCOPED_TRACE(text);
        EXPECT_NE(refusal(text).find(": a carriage return (CR) inside the line"), std::string::npos);
    }
    // The length is given because the text contains a zero byte, at which construction from a
    // plain literal would stop. In these lines the CR stays part of the word.
    EXPECT_EQ(records(std::string("\x89HDF\x1A\rx\n\0\ry\n", 12)),
              (std::vector<Record>{{1, {std::string("\x89HDF\x1A\rx")}}, {2, {std::string("\0\ry", 3)}}}));
}

// A stream buffer that hands out one byte per read.
class TrickleBuffer : public std::streambuf {
public:
    explicit TrickleBuffer(std::string text) : text_(std::move(text)) {}

protected:
    // Shows the next byte without consuming it. No get area is ever set up, so each read by the
    // stream comes back to these overrides. to_int_type keeps bytes above 0x7F distinct from the
    // end mark.
    int_type underflow() override {
        return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof();
    }
    // Same as underflow, but steps past the byte; the two must agree on the position.
    int_type uflow() override {
        return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof();
    }
    // Returns one byte however many were asked for, so a reader that takes a short count for the
    // end of the text would fail here. 0 is returned only at the end or for an empty request.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (n <= 0 || at_ == text_.size()) return 0;
        *s = text_[at_++];
        return 1;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// The byte-order mark is found however few bytes each read of the stream returns.
TEST(TextScanner, ByteOrderMarkFromShortReads) {
    // The literal is split after the mark because a hex escape would otherwise take the following
    // "a" as another digit.
    TrickleBuffer buffer("\xEF\xBB\xBF" "a b\nc\n");
    std::istream in(&buffer);
    TextScanner scanner(in);
    ASSERT_TRUE(scanner.nextRecord());
    EXPECT_EQ(scanner.word(0), "a");
    ASSERT_TRUE(scanner.nextRecord());
    EXPECT_EQ(scanner.word(0), "c");
    EXPECT_EQ(scanner.line(), 2u);
    EXPECT_FALSE(scanner.nextRecord());
}

// A record line longer than any record is refused; a long comment is passed over.
TEST(TextScanner, LongLines) {
    const std::string longComment = "#" + std::string(3 * TextScanner::maxLineLength, 'c') + "\n";
    EXPECT_EQ(records(longComment + "a b\n"), (std::vector<Record>{{2, {"a", "b"}}}));
    // The same comment without its line feed ends the text: no record and no refusal.
    EXPECT_EQ(records(longComment.substr(0, longComment.size() - 1)), std::vector<Record>{});
    // One character over the limit is enough for a refusal, and the message quotes just the first
    // 40 characters of the line.
    EXPECT_EQ(refusal("a\n" + std::string(TextScanner::maxLineLength + 1, '7') + "\n"),
              "Line 2: expected a line of at most 65536 characters, got a longer one: '" + std::string(40, '7') +
                  "...'");
}

TEST(TextScanner, WordsAreWholeNumbers) {
    // One record holds all the samples; the number passed to scanner.number below is the position
    // in this list, from 0 for +2.5e-3 to 10 for +7.
    std::istringstream in("+2.5e-3 .5 -0 1e-400 1e400 1,5 0x10 inf -3 18446744073709551616 +7\n");
    TextScanner scanner(in);
    ASSERT_TRUE(scanner.nextRecord());
    const auto field = [] { return "a number"; };
    EXPECT_EQ(scanner.number<double>(0, field), 2.5e-3);
    EXPECT_EQ(scanner.number<double>(1, field), 0.5);
    // -0.0 compares equal to 0.0, so the sign bit is what shows that the minus was kept.
    EXPECT_TRUE(std::signbit(scanner.number<double>(2, field)));
    // A magnitude too small for a double is read as zero, whereas 1e400, too large for one, is
    // refused below.
    EXPECT_EQ(scanner.number<double>(3, field), 0.0);
    // Runs one read and gives the refusal text, or an empty string if the word was accepted. A
    // refusal does not spoil the record: later words are still read from the same scanner.
    const auto refused = [&](auto read) {
        try {
            read();
        } catch (const TextReadFailure& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refused([&] { scanner.number<double>(4, field); }),
              "Line 1: expected a number, got '1e400', which is out of the range of a double (magnitude at most "
              "1.8e308)");
    // The whole word must be a number. A reader that stops at the first odd character would give 1
    // for this word and 0 for 0x10.
    EXPECT_EQ(refused([&] { scanner.number<double>(5, field); }), "Line 1: expected a number, got '1,5'");
    EXPECT_EQ(refused([&] { scanner.number<double>(6, field); }), "Line 1: expected a number, got '0x10'");
    EXPECT_EQ(refused([&] { scanner.number<double>(7, field); }), "Line 1: expected a number, got 'inf'");
    EXPECT_EQ(refused([&] { scanner.number<std::uint64_t>(8, field); }),
              "Line 1: expected a number, got '-3', which is negative");
    // This value is 2^64, one more than the largest 64-bit unsigned number.
    EXPECT_EQ(refused([&] { scanner.number<std::uint64_t>(9, field); }),
              "Line 1: expected a number, got '18446744073709551616', which does not fit in 64 bits");
    EXPECT_EQ(scanner.number<std::uint64_t>(10, field), 7u);
    // Only the first 42 characters are compared, up to and including the blank after "got 11:";
    // the rest of the message is left open.
    EXPECT_EQ(refused([&] { scanner.expectWords(3, [] { return "x y z"; }); }).substr(0, 42),
              "Line 1: expected 3 words (x y z), got 11: ");
}

} // namespace
