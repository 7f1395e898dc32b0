#pragma once
#include "foundation/communicator.hpp"
#include "output/interrupt_cleanup.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo::io::vtkhdf {

// The paths of one result file: it is written under a unique temporary name in
// a folder beside the target and moved to its final name only by an explicit
// finish. Without that finish (a failed run), destruction removes the
// temporary file and leaves any file at the final path untouched.
class TmpFileManager {
public:
    // Target "out/run1" with extension ".vtkhdf" and folder "__VTKHDF__": final
    // path out/run1.vtkhdf, temporary folder out/__VTKHDF__, temporary path
    // out/__VTKHDF__/run1-<tag>.vtkhdf. An empty folder name writes beside
    // the target. Creates the temporary folder if it does not exist.
    TmpFileManager(Communicator comm, const std::filesystem::path& target, std::string_view extension,
                   std::string_view temporaryDirectoryName);
    TmpFileManager(const TmpFileManager&) = delete;
    TmpFileManager& operator=(const TmpFileManager&) = delete;
    // Removes the temporary file unless finish succeeded, and the temporary
    // folder if that leaves it empty. Never throws.
    ~TmpFileManager();

    // Moves the temporary file to the final path (replacing a file there) and
    // removes the temporary folder when it is left empty. Throws when the
    // temporary file is missing or cannot be moved.
    void finish();
    bool finished() const { return finished_; }

    // A new tag on every call: a hash of the clock, the process and a random number.
    static std::string uniqueTag();
    // The longest temporary path the constructor can choose for these
    // arguments (the tag has at most 16 characters); creates nothing. For
    // checking, before any work, that the system takes a name that long.
    static std::filesystem::path longestTemporaryPath(const std::filesystem::path& target, std::string_view extension,
                                                      std::string_view temporaryDirectoryName);

    const std::filesystem::path& name() const { return name_; }
    const std::string& extension() const { return extension_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& finalPath() const { return finalPath_; }
    const std::filesystem::path& temporaryDirectory() const { return temporaryDirectory_; }
    const std::filesystem::path& temporaryPath() const { return temporaryPath_; }

private:
    void removeEmptyTemporaryDirectory_() noexcept;

    int rank_ = 0;
    std::filesystem::path name_;
    std::string extension_;
    std::string taggedName_;
    std::filesystem::path directory_;
    std::filesystem::path finalPath_;
    std::filesystem::path temporaryDirectory_;
    std::filesystem::path temporaryPath_;
    bool finished_ = false;
    // An interrupt removes the temporary file until finish() or destruction.
    std::optional<TemporaryFileRegistration> interruptRemoval_;
};

// The temporary name of a file written beside its final name and then moved
// there: "<file>.<tag>.tmp".
std::filesystem::path temporaryPathBeside(const std::filesystem::path& file);
// The longest name temporaryPathBeside can give the file.
std::filesystem::path longestTemporaryPathBeside(const std::filesystem::path& file);

} // namespace kalvo::io::vtkhdf
