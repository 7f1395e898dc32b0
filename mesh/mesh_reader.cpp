#include "mesh/mesh_reader.hpp"

#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"
#include "mesh/split.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ios>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace kalvo::grid {

namespace {

// Counts in the header are not trusted for allocation: vectors reserve at most
// this many entries up front and grow while the data actually arrives.
constexpr std::uint64_t maxReserve_ = std::uint64_t{1} << 16;

template <class T>
void reserveBounded_(std::vector<T>& v, std::uint64_t announced) {
    v.reserve(static_cast<std::size_t>(std::min(announced, maxReserve_)));
}

// The rest of a line; a last line without line feed has nothing left to discard.
void discardLine_(std::istream& in) {
    if (in.good()) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// A malformed or missing number: the stream's failure exception, with a text
// that is exactly the message (std::ios_base::failure appends the error code's
// own text otherwise).
class MeshReadFailure_ : public std::ios_base::failure {
public:
    explicit MeshReadFailure_(const std::string& message) : failure(message), message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;
};

// The number extraction of a stream, applied to one word in memory.
struct NumberParser_ : std::num_get<char, const char*> {
    NumberParser_() : num_get(1) {}
};

// The mesh text, read straight from the stream's buffer so that the caller's
// stream (state, exception mask, format flags) is left as it was, with the
// line number of the current position for the messages. Numbers are taken as
// a stream extraction takes them, as decimal numbers in the classic locale:
// the longest prefix of the next word that forms a number; what remains of the
// word is where the next number starts.
class MeshText_ {
public:
    explicit MeshText_(std::istream& in) : buffer_(in.good() ? in.rdbuf() : nullptr) {
        format_.imbue(std::locale::classic());
    }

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
    bool readLine(std::string& text) {
        text.clear();
        if (peek_() == eof_) return false;
        for (int c = peek_(); c != eof_; c = peek_()) {
            bump_();
            if (c == '\n') break;
            text.push_back(static_cast<char>(c));
        }
        return true;
    }

    // The next whitespace-delimited word; white space, line feeds included, is
    // skipped. `field` names what was expected, for the message only.
    template <class Field>
    std::string word(const Field& field) {
        if (!rest_.empty()) return std::exchange(rest_, std::string());
        skipSpace_();
        if (peek_() == eof_) refuse_(lastLine(), field, "got the end of the file");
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
            refuse_(line_, field, "got '" + shown_(text) + "'" + (tooLong ? ", which does not fit in 64 bits" : ""));
        }
        rest_.assign(end, begin + text.size());
        return value;
    }

private:
    static constexpr int eof_ = std::char_traits<char>::eof();

    int peek_() { return buffer_ ? buffer_->sgetc() : eof_; }
    void bump_() {
        if (buffer_->sbumpc() == '\n') {
            ++line_;
            afterLineFeed_ = true;
        } else {
            afterLineFeed_ = false;
        }
    }
    static bool isSpace_(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    void skipSpace_() {
        while (isSpace_(peek_())) bump_();
    }
    // A word in a message, cut short when it is long.
    static std::string shown_(const std::string& text) {
        constexpr std::size_t maxShown = 40;
        return text.size() <= maxShown ? text : text.substr(0, maxShown) + "...";
    }
    template <class Field>
    [[noreturn]] static void refuse_(std::uint64_t line, const Field& field, const std::string& found) {
        throw MeshReadFailure_("Line " + std::to_string(line) + ": expected " + std::string(field()) + ", " + found);
    }

    std::streambuf* buffer_;
    std::uint64_t line_ = 1;
    bool afterLineFeed_ = false;
    std::string rest_;
    std::istringstream format_;
    const NumberParser_ parser_;
};

struct Header_ {
    std::uint64_t dim = 0;
    std::uint64_t numNodes = 0;
    std::uint64_t numElements = 0;
    std::uint64_t numIncidences = 0;
};

// Four non-negative numbers that fit a 32-bit signed integer; more words are ignored.
Header_ readHeader_(MeshText_& text) {
    text.skipCommentLines();
    std::string header;
    if (!text.readLine(header))
        throw MeshReadFailure_("Line " + std::to_string(text.lastLine()) +
                               ": expected the header line, got the end of the file");
    const std::uint64_t line = text.lastLine();
    // A file written with CR LF line ends reads as it does where text mode drops the CR.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    const auto words = utility::split(header, " ");
    if (words.size() < 4) throw utility::Exception<std::runtime_error>("Expected four words here -> " + header);
    static const char* const fields[4] = {"coordinate dimension", "number of nodes", "number of elements",
                                          "number of element nodes"};
    std::uint64_t numbers[4];
    for (int w = 0; w < 4; ++w) {
        const std::string& word = words[w];
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw utility::Exception<std::runtime_error>("Expected a number, got: " + word);
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size())
            throw utility::Exception<std::out_of_range>("Line " + std::to_string(line) + ": header count '" + word +
                                                        "' does not fit (" + fields[w] + ", at most 2147483647)");
        numbers[w] = static_cast<std::uint64_t>(value);
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Nodes: an ID and dim coordinates per line, the rest of the line ignored.
void readNodes_(MeshText_& text, const Header_& header, GridData& data) {
    data.coordinates.clear();
    data.nodeIds.clear();
    reserveBounded_(data.coordinates, header.numNodes * header.dim);
    reserveBounded_(data.nodeIds, header.numNodes);
    text.skipCommentLines();
    for (std::uint64_t n = 0; n < header.numNodes; ++n) {
        text.skipCommentLines();
        data.nodeIds.push_back(text.number<std::uint64_t>([] { return "a node ID"; }));
        for (std::uint64_t d = 0; d < header.dim; ++d)
            data.coordinates.push_back(text.number<double>(
                [&] { return "coordinate " + std::to_string(d + 1) + " of " + std::to_string(header.dim); }));
        text.discardLine();
    }
}

// Elements: type token, region tag and exactly as many node IDs as the type has.
void readElements_(MeshText_& text, const Header_& header, GridData& data) {
    data.elementTypes.clear();
    data.elementTags.clear();
    data.incidence.clear();
    data.elementOffsets.assign(1, 0);
    reserveBounded_(data.elementTypes, header.numElements);
    reserveBounded_(data.elementTags, header.numElements);
    reserveBounded_(data.elementOffsets, header.numElements + 1);
    reserveBounded_(data.incidence, header.numIncidences);
    for (std::uint64_t e = 0; e < header.numElements; ++e) {
        text.skipCommentLines();
        const std::string token = text.word([] { return "an element type"; });
        const std::uint64_t type = elementTypeFromString(token);
        const std::uint64_t count = numElementNodes(type);
        if (data.incidence.size() + count > header.numIncidences)
            throw utility::Exception<std::runtime_error>(
                "Line " + std::to_string(text.line()) + ": element " + std::to_string(e + 1) + " (" + token +
                ") holds more node IDs than the " + std::to_string(header.numIncidences) +
                " announced in the header");
        const std::uint64_t tag = text.number<std::uint64_t>([] { return "a region tag"; });
        for (std::uint64_t k = 0; k < count; ++k)
            data.incidence.push_back(text.number<std::uint64_t>([&] {
                return "node ID " + std::to_string(k + 1) + " of " + std::to_string(count) + " of the " + token;
            }));
        data.elementTypes.push_back(type);
        data.elementTags.push_back(tag);
        data.elementOffsets.push_back(data.elementOffsets.back() + count);
        text.discardLine();
    }
}

} // namespace

std::istream& skipCommentLines(std::istream& in) {
    while (in.good()) {
        const auto c = in.peek();
        if (c != '\n' && c != '\r' && c != '#') break;
        discardLine_(in);
    }
    return in;
}

std::istream& readMesh(GridData& data, std::istream& in) {
    MeshText_ text(in);
    const Header_ header = readHeader_(text);
    data.dim = header.dim;
    data.numNodes = header.numNodes;
    data.numElements = header.numElements;
    readNodes_(text, header, data);
    readElements_(text, header, data);
    if (data.incidence.size() < header.numIncidences)
        std::cerr << "(WW) Input file predicted larger size of incidence table" << std::endl;
    return in;
}

} // namespace kalvo::grid
