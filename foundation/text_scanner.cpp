#include "foundation/text_scanner.hpp"

#include <cstdio>

namespace kalvo::io {

std::string shownText(std::string_view text, std::size_t maxShown) {
    std::string shown;
    std::size_t count = 0;
    for (const char ch : text) {
        if (count == maxShown) return shown + "...";
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') shown += "\\n";
        else if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7f) {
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

TextScanner::TextScanner(std::istream& in) : buffer_(in.good() ? in.rdbuf() : nullptr) {
    format_.imbue(std::locale::classic());
}

bool TextScanner::readLine(std::string& text) {
    text.clear();
    if (peek_() == eof_) return false;
    for (int c = peek_(); c != eof_; c = peek_()) {
        bump_();
        if (c == '\n') break;
        text.push_back(static_cast<char>(c));
    }
    return true;
}

std::string TextScanner::peekLine() {
    if (pendingAt_ > 0) {
        pending_.erase(0, pendingAt_);
        pendingAt_ = 0;
    }
    if (pending_.find('\n') == std::string::npos && buffer_) {
        for (int c = buffer_->sbumpc(); c != eof_; c = buffer_->sbumpc()) {
            pending_.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
    }
    return rest_ + pending_.substr(0, pending_.find('\n'));
}

bool TextScanner::skipToContent() {
    rest_.clear();
    for (;;) {
        skipSpace_();
        if (peek_() != '#') return peek_() != eof_;
        discardLine();
    }
}

void TextScanner::refuse(std::uint64_t line, const std::string& field, const std::string& found) {
    throw TextReadFailure("Line " + std::to_string(line) + ": expected " + field + ", " + found);
}

void TextScanner::bumpPending_() {
    const char c = pending_[pendingAt_++];
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    }
    afterLineFeed_ = c == '\n';
    if (afterLineFeed_) ++line_;
}


} // namespace kalvo::io
