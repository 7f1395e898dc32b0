#include "mesh/mesh_reader.hpp"

#include "foundation/exception.hpp"
#include "mesh/element_types.hpp"
#include "mesh/split.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <string>

namespace kalvo::grid {

namespace {

// Counts in the header are not trusted for allocation: vectors reserve at most
// this many entries up front and grow while the data actually arrives.
constexpr std::uint64_t maxReserve_ = std::uint64_t{1} << 16;

template <class T>
void reserveBounded_(std::vector<T>& v, std::uint64_t announced) {
    v.reserve(static_cast<std::size_t>(std::min(announced, maxReserve_)));
}

// The rest of a line; a last line without line feed has nothing left to discard.
void discardLine_(std::istream& in) {
    if (in.good()) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

} // namespace

std::istream& skipCommentLines(std::istream& in) {
    while (in.good()) {
        const auto c = in.peek();
        if (c != '\n' && c != '\r' && c != '#') break;
        discardLine_(in);
    }
    return in;
}

std::istream& readMesh(GridData& data, std::istream& in) {
    in.exceptions(std::ios_base::failbit | std::ios_base::badbit);

    skipCommentLines(in);
    std::string header;
    std::getline(in, header);
    // A file written with CR LF line ends reads as it does where text mode drops the CR.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    const auto words = utility::split(header, " ");
    if (words.size() < 4) throw utility::Exception<std::runtime_error>("Expected four words here -> " + header);
    int numbers[4];
    for (int w = 0; w < 4; ++w) {
        const std::string& word = words[w];
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw utility::Exception<std::runtime_error>("Expected a number, got: " + word);
        numbers[w] = std::stoi(word);
    }
    const auto dim = static_cast<std::uint64_t>(numbers[0]);
    const auto numNodes = static_cast<std::uint64_t>(numbers[1]);
    const auto numElements = static_cast<std::uint64_t>(numbers[2]);
    const auto numIncidences = static_cast<std::uint64_t>(numbers[3]);
    data.dim = dim;
    data.numNodes = numNodes;
    data.numElements = numElements;

    // Nodes: an ID and dim coordinates per line, the rest of the line ignored.
    data.coordinates.clear();
    data.nodeIds.clear();
    reserveBounded_(data.coordinates, numNodes * dim);
    reserveBounded_(data.nodeIds, numNodes);
    skipCommentLines(in);
    for (std::uint64_t n = 0; n < numNodes; ++n) {
        skipCommentLines(in);
        std::uint64_t id = 0;
        in >> id;
        data.nodeIds.push_back(id);
        for (std::uint64_t d = 0; d < dim; ++d) {
            double x = 0.0;
            in >> x;
            data.coordinates.push_back(x);
        }
        discardLine_(in);
    }

    // Elements: type token, region tag and exactly as many node IDs as the type has.
    data.elementTypes.clear();
    data.elementTags.clear();
    data.incidence.clear();
    data.elementOffsets.assign(1, 0);
    reserveBounded_(data.elementTypes, numElements);
    reserveBounded_(data.elementTags, numElements);
    reserveBounded_(data.elementOffsets, numElements + 1);
    reserveBounded_(data.incidence, numIncidences);
    for (std::uint64_t e = 0; e < numElements; ++e) {
        skipCommentLines(in);
        std::string token;
        in >> token;
        const std::uint64_t type = elementTypeFromString(token);
        const std::uint64_t count = numElementNodes(type);
        if (data.incidence.size() + count > numIncidences)
            throw utility::Exception<std::runtime_error>(
                "Element line " + std::to_string(e + 1) + " (" + token + ") holds more node IDs than the " +
                std::to_string(numIncidences) + " announced in the header");
        std::uint64_t tag = 0;
        in >> tag;
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t id = 0;
            in >> id;
            data.incidence.push_back(id);
        }
        data.elementTypes.push_back(type);
        data.elementTags.push_back(tag);
        data.elementOffsets.push_back(data.elementOffsets.back() + count);
        discardLine_(in);
    }
    if (data.incidence.size() < numIncidences)
        std::cerr << "(WW) Input file predicted larger size of incidence table" << std::endl;
    return in;
}

} // namespace kalvo::grid
