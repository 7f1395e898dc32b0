#pragma once
#include <filesystem>
#include <string>

namespace kalvo::io {

// The rules that frame the sections of the programs' reports.
inline constexpr const char* doubleRule = "#===================================================================\n";
inline constexpr const char* singleRule = "#-------------------------------------------------------------------\n";

// The path in double quotes, its quotes and backslashes escaped, as messages name files.
std::string quotedPath(const std::filesystem::path& path);

} // namespace kalvo::io
