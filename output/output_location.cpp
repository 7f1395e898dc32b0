/*
 * Checks an output name in three independent steps, each returning nothing when it has no
 * objection and otherwise a text for the user. The first and third return a whole "(EE) " line,
 * while the second returns only the reason. They query the file system without changing it, so an
 * answer holds only for the moment of the call. A path without a parent part is checked against
 * the current folder ".".
 */
#include "output/output_location.hpp"

#include "foundation/report_text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace kalvo::io {

namespace fs = std::filesystem;

std::optional<std::string> outputNameProblem(const std::string& text, const std::string& exampleName) {
    // An empty text is no problem here; returning first also keeps text.back() below valid.
    if (text.empty()) return std::nullopt;
    const fs::path path(text);
    const fs::path last = path.filename();
    std::error_code ec;
    // The trailing separator is tested on the text, so "out/" counts as a folder even when no such
    // folder exists. With ec, a missing path makes is_directory false instead of throwing.
    const bool folder = text.back() == '/' || last == "." || last == ".." || fs::is_directory(path, ec);
    if (!folder) return std::nullopt;
    // Appending an extension to a folder's name would write a hidden file in it (".vtkhdf").
    return "(EE) The output name " + quotedPath(path) + " is a folder, not a file name; name the file, for example " +
           quotedPath(path / exampleName);
}

std::optional<std::string> outputPlaceProblem(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // The code comes in by value, so errno is read before building the message can change it.
    const auto folderFails = [&](int code) {
        return "cannot write into the folder " + quotedPath(folder) + ": " + std::strerror(code);
    };
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec) return folderFails(ec.value());
    // Tested besides ec, so that a missing folder gets its reason even if status() left ec clear.
    if (status.type() == fs::file_type::not_found) return folderFails(ENOENT);
    if (!fs::is_directory(status)) return folderFails(ENOTDIR);
    // The result is written beside its final name and moved there: the folder
    // must take new files. access() also sees a read-only file system.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return folderFails(errno);
    // A path that does not exist yet, the usual case, gives false here and passes.
    if (fs::is_directory(path, ec)) return quotedPath(path) + " is a folder; choose another name with --output";
    return std::nullopt;
}

std::optional<std::string> outputNameLengthProblem(const fs::path& finalPath, const fs::path& temporaryPath) {
    const fs::path folder = finalPath.parent_path().empty() ? fs::path(".") : finalPath.parent_path();
    // The file system's own limit (255 bytes on most), NAME_MAX when it gives none.
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both on failure and for "no limit"; either way NAME_MAX applies.
    const std::size_t longestName = nameMax > 0 ? static_cast<std::size_t>(nameMax) : std::size_t{NAME_MAX};
    // PATH_MAX counts the terminating null byte, so 4096 leaves 4095 for the path itself.
    const std::size_t longestPath = PATH_MAX - 1;
    const std::size_t finalName = finalPath.filename().native().size();
    const std::size_t temporaryName = temporaryPath.filename().native().size();
    const std::string start = "(EE) The output name " + quotedPath(finalPath) + " is too long: ";
    // With a limit of 255, a name of 256 gives "1 character" and one of 260 gives "5 characters".
    const auto shorten = [](std::size_t by) {
        return fmt::format("; shorten it by at least {} character{}", by, by == 1 ? "" : "s");
    };
    // The final name comes first, so its message is the one shown when the temporary name is too
    // long as well.
    if (finalName > longestName)
        return start +
               fmt::format("its file name has {} characters, more than the {} that a file name may have in {}",
                           finalName, longestName, quotedPath(folder)) +
               shorten(finalName - longestName);
    if (temporaryName > longestName)
        return start +
               fmt::format("the file is written first under a temporary name of {} characters, more than the {} that "
                           "a file name may have in {}",
                           temporaryName, longestName, quotedPath(folder)) +
               shorten(temporaryName - longestName);
    const std::size_t finalLength = finalPath.native().size();
    const std::size_t temporaryLength = temporaryPath.native().size();
    const std::size_t longest = std::max(finalLength, temporaryLength);
    if (longest > longestPath)
        return start +
               fmt::format("the file is written first under a temporary path of {} characters, more than the {} that "
                           "a path may have",
                           longest, longestPath) +
               shorten(longest - longestPath);
    return std::nullopt;
}

} // namespace kalvo::io
