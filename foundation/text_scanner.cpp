#include "foundation/text_scanner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace kalvo::io {

namespace {

constexpr std::size_t chunkSize_ = std::size_t{1} << 18;

// A control byte that text files do not hold: any but tab and carriage return.
bool isControlByte_(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 && c != '\t' && c != '\r';
}

bool isEscapedByte_(char ch) { return isControlByte_(ch) || static_cast<unsigned char>(ch) >= 0x7f; }

// A line of a binary file rather than of text: it holds a control byte.
// Bytes from 0x7F up are text in some encoding.
bool isBinaryLine_(std::string_view line) { return std::any_of(line.begin(), line.end(), isControlByte_); }

} // namespace

std::size_t firstEscapedByte(std::string_view text) {
    const auto at = std::find_if(text.begin(), text.end(), isEscapedByte_);
    return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

std::string shownText(std::string_view text, std::size_t maxShown) {
    std::string shown;
    std::size_t count = 0;
    for (const char ch : text) {
        if (count == maxShown) return shown + "...";
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') shown += "\\n";
        else if (isEscapedByte_(ch)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            shown += escape;
        } else {
            shown.push_back(ch);
        }
        ++count;
    }
    return shown;
}

bool TextScanner::underflows_(std::string_view word) {
    std::istringstream in{std::string(word)};
    in.imbue(std::locale::classic());
    double value = 1.0;
    in >> value;
    return !in.fail() && value == 0.0;
}

std::string wordCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " word" : " words"); }

TextScanner::TextScanner(std::istream& in) : buffer_(in.good() ? in.rdbuf() : nullptr), chunk_(chunkSize_) {
    // A stream may hand out fewer bytes than asked for: the mark is looked
    // for in the first three bytes whatever the reads return.
    while (size_ < 3 && fill_()) {
    }
    // Editors on some systems start UTF-8 text with a byte-order mark.
    if (size_ >= 3 && std::memcmp(chunk_.data(), "\xEF\xBB\xBF", 3) == 0) at_ = 3;
}

// Moves what is left to the front of the chunk and appends what the stream
// has; false when nothing could be added.
bool TextScanner::fill_() {
    if (streamDone_ || !buffer_) return false;
    if (at_ > 0) {
        std::memmove(chunk_.data(), chunk_.data() + at_, size_ - at_);
        size_ -= at_;
        at_ = 0;
    }
    if (size_ == chunk_.size()) return false;
    const std::streamsize got =
        buffer_->sgetn(chunk_.data() + size_, static_cast<std::streamsize>(chunk_.size() - size_));
    if (got <= 0) {
        streamDone_ = true;
        return false;
    }
    size_ += static_cast<std::size_t>(got);
    return true;
}

bool TextScanner::nextLine() {
    words_.clear();
    text_ = {};
    if (at_ == size_ && !fill_()) return false;
    for (;;) {
        const char* const base = chunk_.data();
        if (const void* lf = std::memchr(base + at_, '\n', size_ - at_)) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            text_ = std::string_view(base + at_, end - at_);
            at_ = end + 1;
            break;
        }
        if (size_ - at_ > maxLineLength) {
            ++line_;
            lines_ = line_;
            text_ = std::string_view(base + at_, maxLineLength);
            if (text_.find('\r') != std::string_view::npos) refuseCarriageReturn_();
            if (text_.front() != '#') refuseLongLine_();
            // A long comment line is passed over unread.
            for (;;) {
                if (const void* lf = std::memchr(chunk_.data() + at_, '\n', size_ - at_)) {
                    at_ = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk_.data()) + 1;
                    break;
                }
                at_ = size_;
                if (!fill_()) {
                    unterminated_ = true;
                    break;
                }
            }
            static constexpr char comment[] = "#";
            text_ = std::string_view(comment, 1);
            return true;
        }
        if (!fill_()) {
            // The last line has no line feed.
            text_ = std::string_view(chunk_.data() + at_, size_ - at_);
            at_ = size_;
            unterminated_ = true;
            break;
        }
    }
    ++line_;
    lines_ = line_;
    // A carriage return belongs to the line end only right before the line
    // feed (or at the very end of the text).
    if (!text_.empty() && text_.back() == '\r') text_.remove_suffix(1);
    // A binary file is left to the format's own refusal, which says what it is.
    if (text_.find('\r') != std::string_view::npos && !isBinaryLine_(text_)) refuseCarriageReturn_();
    if (text_.size() > maxLineLength && text_.front() != '#') {
        text_ = text_.substr(0, maxLineLength);
        refuseLongLine_();
    }
    return true;
}

void TextScanner::splitWords_() {
    const char* p = text_.data();
    const char* const end = p + text_.size();
    for (;;) {
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) return;
        const char* const start = p;
        while (p != end && *p != ' ' && *p != '\t') ++p;
        words_.emplace_back(start, static_cast<std::size_t>(p - start));
    }
}

bool TextScanner::nextRecord() {
    while (nextLine()) {
        if (!text_.empty() && text_.front() == '#') continue;
        splitWords_();
        if (words_.empty()) continue;
        if (words_.front().front() == '#')
            refuse(line_, "a comment line to have '#' in its first column", "got '" + shownText(text_) + "'");
        return true;
    }
    return false;
}

void TextScanner::refuse(std::uint64_t line, const std::string& field, const std::string& found) {
    throw TextReadFailure("Line " + std::to_string(line) + ": expected " + field + ", " + found);
}

void TextScanner::refuseWordCount_(std::size_t count, const std::string& what) const {
    refuse(line_, wordCount(count) + " (" + what + ")",
           "got " + std::to_string(words_.size()) + ": '" + shownText(text_) + "'");
}

void TextScanner::refuseCarriageReturn_() const {
    throw TextReadFailure("Line " + std::to_string(line_) +
                          ": a carriage return (CR) inside the line; lines end with a line feed (LF) or CR LF, not "
                          "with CR alone: convert the file, for example with tr '\\r' '\\n'");
}

void TextScanner::refuseLongLine_() const {
    refuse(line_, "a line of at most " + std::to_string(maxLineLength) + " characters",
           "got a longer one: '" + shownText(text_) + "'");
}

void TextScanner::warnIfCutShort(std::ostream& err, std::string_view kind) const {
    if (!unterminated_) return;
    err << "(WW) The " << kind << " ends without a line break after line " << lastLine()
        << ": it may have been cut short; check that this line is complete" << std::endl;
}

} // namespace kalvo::io
