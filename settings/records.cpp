#include "settings/records.hpp"

#include <stdexcept>

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"
#include "foundation/to_string.hpp"

namespace kalvo::conf {

const Part& Domain::getPart(std::size_t id) const {
    for (const Part& part : parts)
        if (part.id == id) return part;
    throw utility::Exception<std::runtime_error>(std::string("Domain::getPart") + ": failed to find " +
                                                 utility::toString(id));
}

std::vector<std::size_t> Domain::getRegionIds(std::span<const std::size_t> partIds) const {
    std::vector<std::size_t> result;
    for (const std::size_t id : partIds) {
        const Part& part = getPart(id);
        result.insert(result.end(), part.regionIds.begin(), part.regionIds.end());
    }
    return result;
}

std::string shownName(const std::string& name) {
    // The line controls that text files keep are escaped too: a carriage
    // return in a name would let the rest of a line overwrite it.
    std::string text;
    for (const char c : name) {
        if (c == '\r') text += "\\x0D";
        else if (c == '\t') text += "\\x09";
        else text.push_back(c);
    }
    return io::shownText(text, text.size());
}

} // namespace kalvo::conf
