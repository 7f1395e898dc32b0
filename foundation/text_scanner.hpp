#pragma once
// Line-numbered reading of the text input files (meshes, point lists). One
// rule for all of them: a file is read line by line; a line feed ends a line
// (a carriage return right before it belongs to the line end, any other
// carriage return is refused); blanks and tabs separate words; a UTF-8
// byte-order mark at the start is passed over; lines whose first character is
// '#' and lines of blanks only hold no record. Every refusal names the line
// and what was expected there.
#include <charconv>
#include <cstdint>
#include <ios>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace kalvo::io {

// A malformed or missing number: the stream's failure exception, with a text
// that is exactly the message (std::ios_base::failure appends the error code's
// own text otherwise).
class TextReadFailure : public std::ios_base::failure {
public:
    explicit TextReadFailure(const std::string& message) : failure(message), message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;
};

// At most `maxShown` characters of a text from a file, for a message: bytes
// outside printable ASCII are written as escapes (\n, \xHH), so that no raw
// byte of a binary file reaches the terminal; tabs and carriage returns, which
// text files hold, stay as they are. A longer text ends in "...".
std::string shownText(std::string_view text, std::size_t maxShown = 40);

// The position of the first byte that shownText writes as an escape (a control
// byte other than tab and carriage return, or a byte from 0x7F up), or npos.
std::size_t firstEscapedByte(std::string_view text);

// "1 word" or "3 words".
std::string wordCount(std::size_t count);

// The lines of an input stream, read straight from the stream's buffer so that
// the caller's stream (state, exception mask, format flags) is left as it was.
// A record is one line; its words are split at blanks and tabs, and each word
// must be one whole number in the classic decimal notation.
class TextScanner {
public:
    // Longest line held as a record; a longer line can be no record of these
    // files (a comment line may be longer: it is passed over unread).
    static constexpr std::size_t maxLineLength = std::size_t{1} << 16;

    explicit TextScanner(std::istream& in);

    // Moves to the next line that holds a record, passing over comment lines
    // and lines of blanks; false at the end of the text.
    bool nextRecord();
    // The next line, whatever it holds, without its line end; false at the end
    // of the text.
    bool nextLine();

    // The current line's number and its text without the line end.
    std::uint64_t line() const { return line_; }
    std::string_view text() const { return text_; }
    std::size_t words() const { return words_.size(); }
    std::string_view word(std::size_t i) const { return words_[i]; }

    // The number of lines of the text (at least 1), for messages about its end.
    std::uint64_t lastLine() const { return lines_ == 0 ? 1 : lines_; }
    // Once the text has been read to its end: its last line has no line feed,
    // so the file may have been cut short.
    bool endsWithoutLineFeed() const { return unterminated_; }
    // When it does, a "(WW)" line on `err` naming the file's kind ("mesh file").
    void warnIfCutShort(std::ostream& err, std::string_view kind) const;

    // Word i of the current line as a number; `field` returns what was
    // expected there, for the message only. Refuses a word that is not one
    // whole number, a negative text for an unsigned number and a text that
    // is not a finite real number.
    template <class T, class Field>
    T number(std::size_t i, const Field& field) const {
        if (const std::optional<T> value = tryNumber<T>(i)) return *value;
        const std::string_view w = words_[i];
        const char* const end = w.data() + w.size();
        T value{};
        const auto [stop, error] = std::from_chars(afterPlus_(w), end, value);
        if constexpr (std::is_floating_point_v<T>) {
            // A number below the smallest double reads as zero, as a stream
            // extraction takes it; only a number above the largest is refused.
            if (error == std::errc::result_out_of_range && stop == end && underflows_(w)) return T{0};
        }
        if (std::is_unsigned_v<T> && w.size() > 1 && w.front() == '-' &&
            w.find_first_not_of("0123456789", 1) == std::string_view::npos)
            refuse(line_, field(), "got '" + shownText(w) + "', which is negative");
        const bool tooLarge = error == std::errc::result_out_of_range && stop == end;
        const char* const why = !tooLarge                     ? ""
                                : std::is_integral_v<T>       ? ", which does not fit in 64 bits"
                                                              : ", which is out of the range of a double (magnitude "
                                                                "at most 1.8e308)";
        refuse(line_, field(), "got '" + shownText(w) + "'" + why);
    }

    // Word i of the current line as a number of type T, or nothing where it
    // is not one whole number that T holds (or, for a real number, not finite).
    template <class T>
    std::optional<T> tryNumber(std::size_t i) const {
        const std::string_view w = words_[i];
        const char* const end = w.data() + w.size();
        T value{};
        const auto [stop, error] = std::from_chars(afterPlus_(w), end, value);
        if (error != std::errc() || stop != end) return std::nullopt;
        if constexpr (std::is_floating_point_v<T>) {
            if (value - value != 0) return std::nullopt; // not finite
        }
        return value;
    }

    // Refuses the current line unless it holds `count` words: "Line <line>:
    // expected <count> words (<what>), got <n>: '<line>'"; `what` returns the
    // description, for the message only.
    template <class What>
    void expectWords(std::size_t count, const What& what) const {
        if (words_.size() != count) refuseWordCount_(count, what());
    }

    // "Line <line>: expected <field>, <found>" as the stream's failure exception.
    [[noreturn]] static void refuse(std::uint64_t line, const std::string& field, const std::string& found);

private:
    // Where from_chars starts reading a word: an explicit plus sign is a
    // stream extraction's, not from_chars', and is passed over.
    static const char* afterPlus_(std::string_view w) {
        const char* begin = w.data();
        const char* const end = w.data() + w.size();
        if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-' && begin[1] != '+') ++begin;
        return begin;
    }
    static bool underflows_(std::string_view word);
    bool fill_();
    void splitWords_();
    [[noreturn]] void refuseWordCount_(std::size_t count, const std::string& what) const;
    [[noreturn]] void refuseCarriageReturn_() const;
    [[noreturn]] void refuseLongLine_() const;

    std::streambuf* buffer_;
    // Read-ahead of the stream: bytes from `at_` to `size_` not yet consumed.
    std::vector<char> chunk_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    bool streamDone_ = false;
    bool unterminated_ = false;

    std::uint64_t line_ = 0;
    std::uint64_t lines_ = 0;
    std::string_view text_;
    std::vector<std::string_view> words_;
};

} // namespace kalvo::io
