/*
 * Turns a path into quoted text through a string stream and std::quoted.
 */
#include "foundation/report_text.hpp"

#include <iomanip>
#include <sstream>

namespace kalvo::io {

std::string quotedPath(const std::filesystem::path& path) {
    std::ostringstream os;
    os << std::quoted(path.string());
    return os.str();
}

} // namespace kalvo::io
