#pragma once
// Line-numbered reading of the text input files (meshes, point lists): words
// and numbers are taken as a stream extraction takes them, while every refusal
// names the line and what was expected there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <istream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>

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

// The text of an input stream, read straight from the stream's buffer so that
// the caller's stream (state, exception mask, format flags) is left as it
// was, with the line number of the current position for the messages. Numbers
// are taken as a stream extraction takes them, as decimal numbers in the
// classic locale: the longest prefix of the next word that forms a number;
// what remains of the word is where the next number starts. A negative text
// is refused for an unsigned number and a non-finite one for a real number.
class TextScanner {
public:
    explicit TextScanner(std::istream& in);

    std::uint64_t line() const { return line_; }
    // The line of the last character read (at the end of the text: the last
    // line that holds anything).
    std::uint64_t lastLine() const { return afterLineFeed_ && line_ > 1 ? line_ - 1 : line_; }

    // Lines that are empty (begin with LF or CR) or begin with '#'.
    void skipCommentLines() {
        if (!rest_.empty()) return;
        for (int c = peek_(); c == '\n' || c == '\r' || c == '#'; c = peek_()) discardLine();
    }
    // The rest of the current line, the line feed included.
    void discardLine() {
        rest_.clear();
        for (int c = peek_(); c != eof_; c = peek_()) {
            bump_();
            if (c == '\n') break;
        }
    }
    // The next line without its line feed; false at the end of the text.
    bool readLine(std::string& text);
    // The rest of the current line without its line feed, left unread.
    std::string peekLine();
    // Passes over white space, line feeds and lines whose first non-blank
    // character is '#'; true when anything else follows, line() then being
    // its line.
    bool skipToContent();

    // The next whitespace-delimited word; white space, line feeds included, is
    // skipped. `field` returns what was expected, for the message only.
    template <class Field>
    std::string word(const Field& field) {
        if (!rest_.empty()) return std::exchange(rest_, std::string());
        skipSpace_();
        if (peek_() == eof_) refuse(lastLine(), field(), "got the end of the file");
        std::string text;
        for (int c = peek_(); c != eof_ && !isSpace_(c); c = peek_()) {
            bump_();
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    template <class T, class Field>
    T number(const Field& field) {
        std::string text = word(field);
        std::ios_base::iostate state = std::ios_base::goodbit;
        T value{};
        const char* const begin = text.data();
        const char* const end = parser_.get(begin, begin + text.size(), format_, state, value);
        if (state & std::ios_base::failbit) {
            const bool tooLong = std::is_integral_v<T> && !text.empty() &&
                                 std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            refuse(line_, field(),
                   "got '" + shownText(text) + "'" + (tooLong ? ", which does not fit in 64 bits" : ""));
        }
        // The extraction of an unsigned number wraps a negative text around.
        if (std::is_unsigned_v<T> && !text.empty() && text.front() == '-')
            refuse(line_, field(), "got '" + shownText(text) + "', which is negative");
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(value)) refuse(line_, field(), "got '" + shownText(text) + "', which is not finite");
        }
        rest_.assign(end, begin + text.size());
        return value;
    }

    // "Line <line>: expected <field>, <found>" as the stream's failure exception.
    [[noreturn]] static void refuse(std::uint64_t line, const std::string& field, const std::string& found);

private:
    static constexpr int eof_ = std::char_traits<char>::eof();
    struct NumberParser_ : std::num_get<char, const char*> {
        NumberParser_() : num_get(1) {}
    };

    // Both run for every character of a file, so they stay inline; characters
    // taken by peekLine are the rare case.
    [[gnu::always_inline]] int peek_() {
        if (pendingAt_ < pending_.size()) [[unlikely]]
            return static_cast<unsigned char>(pending_[pendingAt_]);
        return buffer_ ? buffer_->sgetc() : eof_;
    }
    [[gnu::always_inline]] void bump_() {
        if (pendingAt_ < pending_.size()) [[unlikely]] {
            bumpPending_();
            return;
        }
        if (buffer_->sbumpc() == '\n') {
            ++line_;
            afterLineFeed_ = true;
        } else {
            afterLineFeed_ = false;
        }
    }
    void bumpPending_();
    static bool isSpace_(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    void skipSpace_() {
        while (isSpace_(peek_())) bump_();
    }

    std::streambuf* buffer_;
    // Characters taken from the buffer by peekLine and not yet consumed.
    std::string pending_;
    std::size_t pendingAt_ = 0;
    std::uint64_t line_ = 1;
    bool afterLineFeed_ = false;
    std::string rest_;
    std::istringstream format_;
    const NumberParser_ parser_;
};

} // namespace kalvo::io
