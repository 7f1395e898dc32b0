#pragma once
#include <string>
#include <vector>

namespace kalvo::utility {

// The maximal runs of non-delimiter characters of a text, in order; delimiters
// never produce empty words.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

} // namespace kalvo::utility
