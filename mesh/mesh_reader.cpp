#include "mesh/mesh_reader.hpp"

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"
#include "mesh/element_types.hpp"
#include "mesh/split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ios>
#include <iostream>
#include <limits>
#include <locale>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>
#include <utility>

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

using MeshText_ = io::TextScanner;
using MeshReadFailure_ = io::TextReadFailure;

struct Header_ {
    std::uint64_t dim = 0;
    std::uint64_t numNodes = 0;
    std::uint64_t numElements = 0;
    std::uint64_t numIncidences = 0;
};

// Four non-negative numbers that fit a 32-bit signed integer; more words are ignored.
Header_ readHeader_(MeshText_& text) {
    text.skipCommentLines();
    std::string header;
    if (!text.readLine(header))
        throw MeshReadFailure_("Line " + std::to_string(text.lastLine()) +
                               ": expected the header line, got the end of the file");
    const std::uint64_t line = text.lastLine();
    // A file written with CR LF line ends reads as it does where text mode drops the CR.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    // A binary file would otherwise reach the messages below as raw bytes.
    const auto binary = std::find_if(header.begin(), header.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t' && c != '\r') || c >= 0x7f;
    });
    if (binary != header.end())
        throw utility::Exception<std::runtime_error>(fmt::format(
            "Line {}: the mesh file is not text (byte 0x{:02X} in '{}'); expected the header line of four numbers: "
            "coordinate dimension, number of nodes, number of elements, number of element nodes",
            line, static_cast<unsigned>(static_cast<unsigned char>(*binary)), io::shownText(header)));
    const auto words = utility::split(header, " ");
    if (words.size() < 4)
        throw utility::Exception<std::runtime_error>("Expected four words here -> " + io::shownText(header));
    static const char* const fields[4] = {"coordinate dimension", "number of nodes", "number of elements",
                                          "number of element nodes"};
    std::uint64_t numbers[4];
    for (int w = 0; w < 4; ++w) {
        const std::string& word = words[w];
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw utility::Exception<std::runtime_error>("Expected a number, got: " + io::shownText(word));
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size())
            throw utility::Exception<std::out_of_range>("Line " + std::to_string(line) + ": header count '" + io::shownText(word) +
                                                        "' does not fit (" + fields[w] + ", at most 2147483647)");
        numbers[w] = static_cast<std::uint64_t>(value);
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Nodes: an ID and dim coordinates per line, the rest of the line ignored.
void readNodes_(MeshText_& text, const Header_& header, GridData& data) {
    data.coordinates.clear();
    data.nodeIds.clear();
    reserveBounded_(data.coordinates, header.numNodes * header.dim);
    reserveBounded_(data.nodeIds, header.numNodes);
    text.skipCommentLines();
    for (std::uint64_t n = 0; n < header.numNodes; ++n) {
        text.skipCommentLines();
        data.nodeIds.push_back(text.number<std::uint64_t>([] { return "a node ID"; }));
        for (std::uint64_t d = 0; d < header.dim; ++d)
            data.coordinates.push_back(text.number<double>(
                [&] { return "coordinate " + std::to_string(d + 1) + " of " + std::to_string(header.dim); }));
        text.discardLine();
    }
}

// A line of a node ID and `dim` numbers that is no element line: its first
// word is no type code, or one of the others is no whole number (tags and
// node IDs are).
bool looksLikeNodeLine_(const std::string& line, std::uint64_t dim) {
    const auto words = utility::split(line, " \t\r\v\f");
    if (words.size() != dim + 1) return false;
    const auto digits = [](const std::string& word) {
        return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(words[0])) return false;
    bool wholeNumbers = true;
    for (std::size_t w = 1; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (digits(word)) continue;
        double value = 0.0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size()) return false;
        wholeNumbers = false;
    }
    if (!wholeNumbers) return true;
    try {
        (void)elementTypeFromString(words[0]);
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

// Elements: type token, region tag and exactly as many node IDs as the type has.
void readElements_(MeshText_& text, const Header_& header, GridData& data, std::vector<std::uint64_t>& lines) {
    data.elementTypes.clear();
    data.elementTags.clear();
    data.incidence.clear();
    data.elementOffsets.assign(1, 0);
    lines.clear();
    reserveBounded_(data.elementTypes, header.numElements);
    reserveBounded_(data.elementTags, header.numElements);
    reserveBounded_(data.elementOffsets, header.numElements + 1);
    reserveBounded_(data.incidence, header.numIncidences);
    reserveBounded_(lines, header.numElements);
    for (std::uint64_t e = 0; e < header.numElements; ++e) {
        text.skipCommentLines();
        // More node lines than the header announces run into the element
        // block, where a node ID may even read as a type code.
        if (e == 0 && looksLikeNodeLine_(text.peekLine(), header.dim))
            throw utility::Exception<std::runtime_error>(
                "Line " + std::to_string(text.line()) + ": expected element 1, got a node line; the file holds more " +
                "nodes than the " + std::to_string(header.numNodes) + " that the header announces (second number)");
        const std::string token = text.word([] { return "an element type"; });
        lines.push_back(text.line());
        const std::uint64_t type = elementTypeFromString(token);
        const std::uint64_t count = numElementNodes(type);
        if (data.incidence.size() + count > header.numIncidences)
            throw utility::Exception<std::runtime_error>(
                "Line " + std::to_string(text.line()) + ": element " + std::to_string(e + 1) + " (" + token +
                ") holds more node IDs than the " + std::to_string(header.numIncidences) +
                " announced in the header");
        const std::uint64_t tag = text.number<std::uint64_t>([] { return "a region tag"; });
        for (std::uint64_t k = 0; k < count; ++k)
            data.incidence.push_back(text.number<std::uint64_t>([&] {
                return "node ID " + std::to_string(k + 1) + " of " + std::to_string(count) + " of the " + token;
            }));
        data.elementTypes.push_back(type);
        data.elementTags.push_back(tag);
        data.elementOffsets.push_back(data.elementOffsets.back() + count);
        text.discardLine();
    }
}

// Records after the announced ones would be dropped without a word.
void refuseTrailingContent_(MeshText_& text, const Header_& header) {
    if (!text.skipToContent()) return;
    throw utility::Exception<std::runtime_error>(
        "Line " + std::to_string(text.line()) + ": content after the " + std::to_string(header.numNodes) +
        " nodes and " + std::to_string(header.numElements) +
        " elements that the header announces; make the header's counts (second and third number) match the "
        "file, or remove the extra lines");
}

std::string elementName_(const GridData& data, std::size_t e) {
    return "element " + std::to_string(e + 1) + " (" + elementTypeName(data.elementTypes[e]) + ")";
}

// Every node an element names must be one of the file's nodes.
void refuseAbsentNodes_(const GridData& data, const std::vector<std::uint64_t>& lines) {
    const std::unordered_set<std::uint64_t> nodes(data.nodeIds.begin(), data.nodeIds.end());
    for (std::size_t e = 0; e + 1 < data.elementOffsets.size(); ++e)
        for (std::uint64_t k = data.elementOffsets[e]; k < data.elementOffsets[e + 1]; ++k)
            if (!nodes.contains(data.incidence[k]))
                throw utility::Exception<std::runtime_error>(
                    "Line " + std::to_string(lines[e]) + ": " + elementName_(data, e) + " refers to node " +
                    std::to_string(data.incidence[k]) + ", which is not among the " +
                    std::to_string(data.nodeIds.size()) + " nodes of the file");
}

// A surface element listed twice, in any node order and with any tag, makes
// the system singular; line, volume and point elements are not solved on.
void refuseDuplicateSurfaceElements_(const GridData& data, const std::vector<std::uint64_t>& lines) {
    // Each element's node set, sorted, in one flat list.
    std::vector<std::size_t> surface;
    std::vector<std::uint64_t> sorted;
    std::vector<std::size_t> start;
    for (std::size_t e = 0; e < data.elementTypes.size(); ++e) {
        if (elementDimension(data.elementTypes[e]) != 2) continue;
        surface.push_back(e);
        start.push_back(sorted.size());
        const auto begin = data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e]);
        const auto end = data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e + 1]);
        sorted.insert(sorted.end(), begin, end);
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start.back()), sorted.end());
    }
    start.push_back(sorted.size());
    const auto set = [&](std::size_t i) {
        return std::span<const std::uint64_t>(sorted.data() + start[i], start[i + 1] - start[i]);
    };
    const auto same = [&](std::size_t a, std::size_t b) { return std::ranges::equal(set(a), set(b)); };
    std::vector<std::uint64_t> hashes(surface.size());
    for (std::size_t i = 0; i < surface.size(); ++i) {
        std::uint64_t h = 1469598103934665603ull;
        for (const std::uint64_t id : set(i)) h = (h ^ id) * 1099511628211ull;
        hashes[i] = h;
    }
    std::vector<std::size_t> order(surface.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b; });
    // Of all repeated sets, the one whose second listing comes first in the
    // file, with the first listing of that set.
    std::size_t first = 0, second = 0;
    bool found = false;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && hashes[order[j]] == hashes[order[i]]) ++j;
        // Within a run of equal hashes (in file order) each later set is
        // compared with the earlier ones; runs are short.
        bool inRun = false;
        for (std::size_t b = i + 1; b < j && !inRun && (!found || order[b] < second); ++b)
            for (std::size_t a = i; a < b && !inRun; ++a)
                if (same(order[a], order[b])) {
                    first = order[a];
                    second = order[b];
                    found = inRun = true;
                }
        i = j;
    }
    if (!found) return;
    const std::size_t a = surface[first], b = surface[second];
    throw utility::Exception<std::runtime_error>(
        "Line " + std::to_string(lines[b]) + ": " + elementName_(data, b) + " has the same nodes as " +
        elementName_(data, a) + " on line " + std::to_string(lines[a]) +
        "; the mesh lists that element twice: remove one of them");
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
    MeshText_ text(in);
    const Header_ header = readHeader_(text);
    data.dim = header.dim;
    data.numNodes = header.numNodes;
    data.numElements = header.numElements;
    readNodes_(text, header, data);
    std::vector<std::uint64_t> lines;
    readElements_(text, header, data, lines);
    refuseTrailingContent_(text, header);
    refuseAbsentNodes_(data, lines);
    refuseDuplicateSurfaceElements_(data, lines);
    if (data.incidence.size() < header.numIncidences)
        std::cerr << "(WW) Input file predicted larger size of incidence table" << std::endl;
    return in;
}

} // namespace kalvo::grid
