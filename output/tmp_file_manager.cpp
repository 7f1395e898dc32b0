#include "output/tmp_file_manager.hpp"

#include "foundation/exception.hpp"
#include "foundation/platform.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kalvo::io::vtkhdf {

namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

// A tag as long as uniqueTag() makes at most: 64 bits in hexadecimal.
constexpr std::string_view longestTag = "ffffffffffffffff";

std::string TmpFileManager::uniqueTag() {
    // One generator per thread, seeded on first use.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string text = fmt::format("{}-{}-{}", ticks, platform::processId(), generator());
    return fmt::format("{:x}", fnv1a64(text));
}

fs::path TmpFileManager::longestTemporaryPath(const fs::path& target, std::string_view extension,
                                              std::string_view temporaryDirectoryName) {
    const fs::path directory = target.parent_path();
    const fs::path folder = temporaryDirectoryName.empty() ? directory : directory / temporaryDirectoryName;
    return folder / (target.filename().string() + "-" + std::string(longestTag) + std::string(extension));
}

TmpFileManager::TmpFileManager(Communicator comm, const fs::path& target, std::string_view extension,
                               std::string_view temporaryDirectoryName)
    : rank_(rank(comm)), extension_(extension) {
    // Only "/" separates folders here: a backslash is an ordinary character of a file name.
    name_ = target.filename();
    directory_ = target.parent_path();
    taggedName_ = name_.string() + "-" + uniqueTag();
    finalPath_ = directory_ / (name_.string() + extension_);
    temporaryDirectory_ = temporaryDirectoryName.empty() ? directory_ : directory_ / temporaryDirectoryName;
    temporaryPath_ = temporaryDirectory_ / (taggedName_ + extension_);
    if (rank_ != 0) return;
    // Registered before the folder and the file exist, so that an interrupt at
    // any moment of the write removes what it made.
    interruptRemoval_.emplace(temporaryPath_, temporaryDirectory_ == directory_ ? fs::path() : temporaryDirectory_);
    if (temporaryDirectory_.empty() || fs::exists(temporaryDirectory_)) return;
    // Another run may create the same folder at the same moment; that is no failure.
    std::error_code ec;
    if (!fs::create_directory(temporaryDirectory_, ec) && !fs::is_directory(temporaryDirectory_)) {
        throw utility::Exception<std::runtime_error>(
            "Cannot create the folder '" + temporaryDirectory_.string() + "' for the temporary result file" +
            (ec ? ": " + ec.message() : std::string()));
    }
}

TmpFileManager::~TmpFileManager() {
    if (rank_ != 0 || finished_) return;
    std::error_code ec;
    fs::remove(temporaryPath_, ec);
    removeEmptyTemporaryDirectory_();
    interruptRemoval_.reset();
}

void TmpFileManager::finish() {
    if (finished_ || rank_ != 0) {
        finished_ = true;
        return;
    }
    if (!fs::exists(temporaryPath_))
        throw utility::Exception<std::runtime_error>("Temporary file '" + temporaryPath_.string() + "' is missing");
    std::error_code ec;
    fs::rename(temporaryPath_, finalPath_, ec);
    if (ec)
        throw utility::Exception<std::runtime_error>("Cannot move '" + temporaryPath_.string() + "' to '" +
                                                     finalPath_.string() + "': " + ec.message());
    finished_ = true;
    interruptRemoval_.reset();
    removeEmptyTemporaryDirectory_();
}

namespace {

fs::path taggedBeside(const fs::path& file, std::string_view tag) {
    return fs::path(fmt::format("{}.{}.tmp", file.native(), tag));
}

} // namespace

fs::path temporaryPathBeside(const fs::path& file) { return taggedBeside(file, TmpFileManager::uniqueTag()); }

fs::path longestTemporaryPathBeside(const fs::path& file) { return taggedBeside(file, longestTag); }

void TmpFileManager::removeEmptyTemporaryDirectory_() noexcept {
    if (temporaryDirectory_.empty() || temporaryDirectory_ == directory_) return;
    std::error_code ec;
    // Removes nothing while another run's file is still in the folder.
    if (fs::is_directory(temporaryDirectory_, ec) && fs::is_empty(temporaryDirectory_, ec) && !ec)
        fs::remove(temporaryDirectory_, ec);
}

} // namespace kalvo::io::vtkhdf
