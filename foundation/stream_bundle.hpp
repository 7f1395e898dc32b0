#pragma once
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace kalvo::io {

// Collects text and forwards it, a whole line (or a flush) at a time, to every
// target stream, optionally putting a prefix in front of each line.
class StreamBundleBuffer : public std::stringbuf {
public:
    StreamBundleBuffer(std::vector<std::ostream*> targets, std::string prefix);
    ~StreamBundleBuffer() override = default;

    void setStreams(const std::vector<std::ostream*>& targets);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;

private:
    std::mutex bufferMutex_;
    bool atLineStart_ = true;
    std::string prefix_;
    std::vector<std::ostream*> targets_;
    std::mutex targetsMutex_;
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
