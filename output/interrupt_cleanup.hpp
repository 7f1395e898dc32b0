#pragma once
// Removal of the run's temporary files when the run is interrupted. A result
// is written under a temporary name and moved to its final name once complete;
// an interrupt (Ctrl-C, kill, a closed terminal) in between would leave the
// partial temporary file behind for good, since no later run knows it is
// stale. While a registration lives, SIGINT, SIGTERM and SIGHUP first remove
// its file (and its temporary folder, when that is left empty), then end the
// process by the signal as before. An earlier file at the final name is never
// touched.
#include <filesystem>

namespace kalvo::io {

// Installs the handler of SIGINT, SIGTERM and SIGHUP, once per process. A
// signal that is ignored (nohup, a background job) stays ignored. Called by
// the programs at start; without it registrations do nothing.
void removeTemporaryFilesOnInterrupt();

// Registers a temporary file (and optionally the folder made for it) for
// removal on an interrupt; ends the registration on destruction, after the
// owner has moved or removed the file. Register before the file is created.
// A path of PATH_MAX bytes or more, or more than a few files at once, is not
// registered (such a file cannot be created anyway, and a run writes one).
class TemporaryFileRegistration {
public:
    explicit TemporaryFileRegistration(const std::filesystem::path& file,
                                       const std::filesystem::path& folder = std::filesystem::path());
    ~TemporaryFileRegistration();
    TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
    TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

    // Ends the registration early (the file was moved to its final name).
    void release() noexcept;
    bool registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

} // namespace kalvo::io
