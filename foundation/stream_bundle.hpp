#pragma once
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace kalvo::io {

// Collects text and forwards it, a whole line (or a flush) at a time, to every
// target stream, optionally putting a prefix in front of each line.
//
// The process-wide bundles are written from tasks on pool workers too, so the
// buffer keeps no put area: every character reaches overflow or xsputn, which
// collect and forward under the buffer mutex. A line written with one insertion
// (one string ending in a newline) therefore reaches the targets whole, however
// many threads write; a line built from several insertions may interleave with
// other threads' text. The stream's formatting state (width, flags) is shared
// by all writers: tasks should not change it.
class StreamBundleBuffer : public std::streambuf {
public:
    StreamBundleBuffer(std::vector<std::ostream*> targets, std::string prefix);
    ~StreamBundleBuffer() override = default;

    void setStreams(const std::vector<std::ostream*>& targets);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;

private:
    // Forwards the collected text; the caller holds the buffer mutex.
    void forwardLocked_();

    std::mutex bufferMutex_; // guards the collected text, the line-start flag and forwarding
    std::string collected_;
    bool atLineStart_ = true;
    std::string prefix_;
    std::vector<std::ostream*> targets_;
    std::mutex targetsMutex_; // taken after the buffer mutex, never before it
};

class StreamBundle : public std::ostream {
public:
    StreamBundle(std::vector<std::ostream*> targets, std::string prefix);
    ~StreamBundle() override = default;

    void setStreams(const std::vector<std::ostream*>& targets) { buffer_.setStreams(targets); }

private:
    StreamBundleBuffer buffer_;
};

class NullBuffer : public std::streambuf {
public:
    ~NullBuffer() override = default;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
};

class NullStream : public std::ostream {
public:
    NullStream();
    ~NullStream() override = default;

private:
    NullBuffer buffer_;
};

// Process-wide bundles, built before main with no targets and no prefix.
extern StreamBundle out;
extern StreamBundle log;
extern StreamBundle aux;
extern StreamBundle err;
extern NullStream nullStream;

} // namespace kalvo::io
