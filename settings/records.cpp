#include "settings/records.hpp"

#include <stdexcept>

#include "foundation/exception.hpp"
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

} // namespace kalvo::conf
