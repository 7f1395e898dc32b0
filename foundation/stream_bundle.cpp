#include "foundation/stream_bundle.hpp"

namespace kalvo::io {

StreamBundleBuffer::StreamBundleBuffer(std::vector<std::ostream*> targets, std::string prefix)
    : prefix_(std::move(prefix)), targets_(std::move(targets)) {}

void StreamBundleBuffer::setStreams(const std::vector<std::ostream*>& targets) {
    std::lock_guard<std::mutex> lock(targetsMutex_);
    targets_ = targets;
}

StreamBundleBuffer::int_type StreamBundleBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const int_type result = std::stringbuf::overflow(c);
    if (!traits_type::eq_int_type(result, traits_type::eof()) && traits_type::to_char_type(c) == '\n')
        pubsync();
    return result;
}

std::streamsize StreamBundleBuffer::xsputn(const char_type* s, std::streamsize n) {
    std::streamsize begin = 0;
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            std::stringbuf::xsputn(s + begin, i + 1 - begin);
            pubsync();
            begin = i + 1;
        }
    }
    if (begin < n) std::stringbuf::xsputn(s + begin, n - begin);
    return n;
}

int StreamBundleBuffer::sync() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        text = str();
        str(std::string());
        pubseekpos(0, std::ios_base::in | std::ios_base::out);
    }
    if (!prefix_.empty() && !text.empty()) {
        std::string prefixed;
        prefixed.reserve(text.size() + 2 * prefix_.size());
        for (const char c : text) {
            if (atLineStart_) prefixed += prefix_;
            prefixed += c;
            atLineStart_ = (c == '\n');
        }
        text = std::move(prefixed);
    }
    for (std::ostream* target : targets_) {
        *target << text;
        target->flush();
    }
    return 0;
}

StreamBundle::StreamBundle(std::vector<std::ostream*> targets, std::string prefix)
    : std::ostream(nullptr), buffer_(std::move(targets), std::move(prefix)) {
    rdbuf(&buffer_);
}

NullBuffer::int_type NullBuffer::overflow(int_type c) {
    return traits_type::eq_int_type(c, traits_type::eof()) ? traits_type::not_eof(c) : c;
}

std::streamsize NullBuffer::xsputn(const char_type*, std::streamsize n) { return n; }

NullStream::NullStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

// Built in this order during static initialisation.
StreamBundle out({}, "");
StreamBundle log({}, "");
StreamBundle aux({}, "");
StreamBundle err({}, "");
NullStream nullStream;

} // namespace kalvo::io
