#include "output/output_location.hpp"

#include "foundation/report_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kalvo::io {

namespace fs = std::filesystem;

std::optional<std::string> outputNameProblem(const std::string& text, const std::string& exampleName) {
    if (text.empty()) return std::nullopt;
    const fs::path path(text);
    const fs::path last = path.filename();
    std::error_code ec;
    const bool folder = text.back() == '/' || last == "." || last == ".." || fs::is_directory(path, ec);
    if (!folder) return std::nullopt;
    // Appending an extension to a folder's name would write a hidden file in it (".vtkhdf").
    return "(EE) The output name " + quotedPath(path) + " is a folder, not a file name; name the file, for example " +
           quotedPath(path / exampleName);
}

std::optional<std::string> outputPlaceProblem(const fs::path& path) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const auto folderFails = [&](int code) {
        return "cannot write into the folder " + quotedPath(folder) + ": " + std::strerror(code);
    };
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec) return folderFails(ec.value());
    if (status.type() == fs::file_type::not_found) return folderFails(ENOENT);
    if (!fs::is_directory(status)) return folderFails(ENOTDIR);
    // The result is written beside its final name and moved there: the folder
    // must take new files. access() also sees a read-only file system.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return folderFails(errno);
    if (fs::is_directory(path, ec)) return quotedPath(path) + " is a folder; choose another name with --output";
    return std::nullopt;
}

} // namespace kalvo::io
