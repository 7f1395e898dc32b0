#include "foundation/file_identity.hpp"

#include <system_error>

namespace kalvo::io {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec)) return false;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

std::optional<NamedPath> inputAt(const std::filesystem::path& output, const std::vector<NamedPath>& inputs) {
    for (const NamedPath& input : inputs)
        if (sameFile(output, input.path)) return input;
    return std::nullopt;
}

} // namespace kalvo::io
