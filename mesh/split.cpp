/*
 * Cuts a text into words by searching in turn for the next non-delimiter and the next delimiter.
 */
#include "mesh/split.hpp"

namespace kalvo::utility {

std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> words;
    std::size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        const std::size_t stop = text.find_first_of(delimiters, pos);
        if (stop == std::string::npos) {
            words.push_back(text.substr(pos));
            break;
        }
        words.push_back(text.substr(pos, stop - pos));
        // Skipping the whole run makes "a,,b" give two words, not three.
        pos = text.find_first_not_of(delimiters, stop);
    }
    return words;
}

} // namespace kalvo::utility
