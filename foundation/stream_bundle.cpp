/*
 * Gathers written characters into lines and copies each finished line, or whatever a flush finds,
 * to a list of target streams. Both write paths and sync end in forwardLocked_, which adds the
 * prefix and flushes the targets. One mutex orders the writers and a second guards the target
 * list, so targets can be exchanged while other threads write. The null stream accepts everything
 * and keeps nothing.
 */
#include "foundation/stream_bundle.hpp"

namespace kalvo::io {

StreamBundleBuffer::StreamBundleBuffer(std::vector<std::ostream*> targets, std::string prefix)
    : prefix_(std::move(prefix)), targets_(std::move(targets)) {
    setp(nullptr, nullptr); // no put area: every write passes the locked paths below
}

// Text still waiting for its newline goes to the new targets. The pointers are not owned and must
// stay valid while they are set.
void StreamBundleBuffer::setStreams(const std::vector<std::ostream*>& targets) {
    std::lock_guard<std::mutex> lock(targetsMutex_);
    targets_ = targets;
}

StreamBundleBuffer::int_type StreamBundleBuffer::overflow(int_type c) {
    // An eof argument carries no character, and not_eof reports success without storing anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    std::lock_guard<std::mutex> lock(bufferMutex_);
    collected_ += ch;
    if (ch == '\n') forwardLocked_();
    return c;
}

// Writing "ab\ncd" forwards "ab\n" and leaves "cd" collected until a newline or a flush.
std::streamsize StreamBundleBuffer::xsputn(const char_type* s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    std::streamsize begin = 0;
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            collected_.append(s + begin, static_cast<std::size_t>(i + 1 - begin));
            forwardLocked_();
            begin = i + 1;
        }
    }
    if (begin < n) collected_.append(s + begin, static_cast<std::size_t>(n - begin));
    return n;
}

int StreamBundleBuffer::sync() {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    forwardLocked_();
    return 0;
}

void StreamBundleBuffer::forwardLocked_() {
    std::string text = std::move(collected_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    collected_.clear();
    if (!prefix_.empty() && !text.empty()) {
        std::string prefixed;
        prefixed.reserve(text.size() + 2 * prefix_.size());
        for (const char c : text) {
            // The flag outlives the call, so a line flushed halfway gets one prefix: with "> ",
            // "ab", a flush and "c\n" give "> ab" and then "c\n".
            if (atLineStart_) prefixed += prefix_;
            prefixed += c;
            atLineStart_ = (c == '\n');
        }
        text = std::move(prefixed);
    }
    // Still under the buffer mutex, so pieces reach each target whole and in the
    // order they were collected; the targets themselves need not be thread-safe.
    std::lock_guard<std::mutex> lock(targetsMutex_);
    for (std::ostream* target : targets_) {
        *target << text;
        target->flush();
    }
}

StreamBundle::StreamBundle(std::vector<std::ostream*> targets, std::string prefix)
    : std::ostream(nullptr), buffer_(std::move(targets), std::move(prefix)) {
    // The base class is built before buffer_, so the buffer can only be attached here; rdbuf also
    // clears the error state that the null buffer set.
    rdbuf(&buffer_);
}

NullBuffer::int_type NullBuffer::overflow(int_type c) {
    return traits_type::eq_int_type(c, traits_type::eof()) ? traits_type::not_eof(c) : c;
}

// Claiming all n characters as written keeps the stream in a good state.
std::streamsize NullBuffer::xsputn(const char_type*, std::streamsize n) { return n; }

NullStream::NullStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

// Built in this order during static initialisation.
StreamBundle out({}, "");
StreamBundle log({}, "");
StreamBundle aux({}, "");
StreamBundle err({}, "");
NullStream nullStream;

} // namespace kalvo::io
