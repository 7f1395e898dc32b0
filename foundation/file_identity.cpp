/*
 * Asks the file system what paths refer to, for guarding inputs against being overwritten and for
 * refusing inputs that are not regular files. The refusal text wraps the reason text, and the
 * search over inputs rests on the same-file test. File system errors end as false or an empty
 * result, not as exceptions.
 */
#include "foundation/file_identity.hpp"

#include "foundation/report_text.hpp"

#include <sys/stat.h>

#include <system_error>

namespace kalvo::io {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec)) return false;
    const bool same = std::filesystem::equivalent(a, b, ec);
    // An error during the comparison, such as a file removed since the check above, counts as not
    // the same.
    return !ec && same;
}

std::optional<std::string> notRegularFileReason(const std::filesystem::path& path) {
    struct stat status {};
    // stat, not open: opening a FIFO already waits for a writer.
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
    const char* kind = S_ISFIFO(status.st_mode)  ? "a FIFO (named pipe)"
                       : S_ISCHR(status.st_mode)  ? "a character device"
                       : S_ISBLK(status.st_mode)  ? "a block device"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                       : S_ISDIR(status.st_mode)  ? "a folder"
                                                  : "a special file";
    return std::string("it is ") + kind + ", not a regular file";
}

std::optional<std::string> notRegularFileRefusal(const std::string& role, const std::filesystem::path& path,
                                                 bool folders) {
    std::error_code ec;
    // Only folders leave here; a FIFO or a device is still refused when folders is false.
    if (!folders && std::filesystem::is_directory(path, ec)) return std::nullopt;
    const std::optional<std::string> reason = notRegularFileReason(path);
    if (!reason) return std::nullopt;
    return role + " " + quotedPath(path) + " cannot be read: " + *reason;
}

std::optional<NamedPath> inputAt(const std::filesystem::path& output, const std::vector<NamedPath>& inputs) {
    // List order decides when several inputs name the same file.
    for (const NamedPath& input : inputs)
        if (sameFile(output, input.path)) return input;
    return std::nullopt;
}

} // namespace kalvo::io
