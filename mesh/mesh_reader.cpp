#include "mesh/mesh_reader.hpp"

#include "foundation/exception.hpp"
#include "foundation/report_text.hpp"
#include "foundation/text_scanner.hpp"
#include "mesh/bounding_box.hpp"
#include "mesh/element_types.hpp"
#include "mesh/resolvable_extent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ios>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kalvo::grid {

namespace {

// Counts in the header are not trusted for allocation: vectors reserve at most
// this many entries up front and grow while the data actually arrives.
constexpr std::uint64_t maxReserve_ = std::uint64_t{1} << 16;

template <class T>
void reserveBounded_(std::vector<T>& v, std::uint64_t announced) {
    v.reserve(static_cast<std::size_t>(std::min(announced, maxReserve_)));
}

using MeshText_ = io::TextScanner;
using MeshReadFailure_ = io::TextReadFailure;
using Error_ = utility::Exception<std::runtime_error>;

struct Header_ {
    std::uint64_t dim = 0;
    std::uint64_t numNodes = 0;
    std::uint64_t numElements = 0;
    std::uint64_t numIncidences = 0;
};

bool digitsOnly_(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a header line stands, for the line that explains a header refusal:
// "Line 3 of the mesh file "m.mesh"".
std::string headerPlace_(std::uint64_t line, const std::string& fileName) {
    return "Line " + std::to_string(line) + " of the mesh file" +
           (fileName.empty() ? std::string() : " " + io::quotedPath(fileName));
}

constexpr const char* headerFields_ = "coordinate dimension (3), number of nodes, number of elements, number of "
                                      "element nodes";

// Four non-negative numbers that fit a 32-bit signed integer; words after them
// are not read, and a warning says so. The two refusals whose texts do not say
// where they stand are preceded by an "(EE)" line that does.
Header_ readHeader_(MeshText_& text, const std::string& fileName) {
    if (!text.nextRecord())
        throw MeshReadFailure_("Line " + std::to_string(text.lastLine()) +
                               ": expected the header line, got the end of the file");
    const std::uint64_t line = text.line();
    const std::string_view header = text.text();
    // A binary file would otherwise reach the messages below as raw bytes.
    if (const std::size_t binary = io::firstEscapedByte(header); binary != std::string_view::npos)
        throw Error_(fmt::format(
            "Line {}: the mesh file is not text (byte 0x{:02X} in '{}'); expected the header line of four numbers: "
            "coordinate dimension, number of nodes, number of elements, number of element nodes",
            line, static_cast<unsigned>(static_cast<unsigned char>(header[binary])), io::shownText(header)));
    if (text.words() < 4) {
        std::cerr << "(EE) " << headerPlace_(line, fileName) << ": the header holds " << io::wordCount(text.words())
                  << "; it needs four numbers: " << headerFields_ << std::endl;
        throw Error_("Expected four words here -> " + io::shownText(header));
    }
    static const char* const fields[4] = {"coordinate dimension", "number of nodes", "number of elements",
                                          "number of element nodes"};
    static const char* const ordinals[4] = {"first", "second", "third", "fourth"};
    std::uint64_t numbers[4];
    for (std::size_t w = 0; w < 4; ++w) {
        const std::string_view word = text.word(w);
        if (!digitsOnly_(word)) {
            std::cerr << "(EE) " << headerPlace_(line, fileName) << ": the header's " << ordinals[w] << " number ("
                      << fields[w] << ") is '" << io::shownText(word)
                      << "'; write the four header numbers in decimal digits only, without sign, decimal point, "
                         "exponent or 0x: "
                      << headerFields_ << std::endl;
            throw Error_("Expected a number, got: " + io::shownText(word));
        }
        const std::optional<std::int32_t> value = text.tryNumber<std::int32_t>(w);
        if (!value)
            throw utility::Exception<std::out_of_range>("Line " + std::to_string(line) + ": header count '" +
                                                        io::shownText(word) + "' does not fit (" + fields[w] +
                                                        ", at most 2147483647)");
        numbers[w] = static_cast<std::uint64_t>(*value);
    }
    if (numbers[0] != 3)
        throw Error_("Line " + std::to_string(line) + ": the header gives the coordinate dimension " +
                     std::to_string(numbers[0]) +
                     " (first number); a mesh has three coordinates x y z per node: make it 3");
    if (text.words() > 4) {
        const std::string_view words = header.substr(static_cast<std::size_t>(text.word(4).data() - header.data()));
        std::cerr << "(WW) Line " << line << ": the words after the four numbers of the header are not read: '"
                  << io::shownText(words) << "'" << std::endl;
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The element type of a word, or nothing.
std::optional<std::uint64_t> elementType_(std::string_view word) {
    try {
        return elementTypeFromString(std::string(word));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Nodes: one line of a node ID and dim coordinates each, IDs ascending.
void readNodes_(MeshText_& text, const Header_& header, GridData& data, std::vector<std::uint64_t>& lines) {
    data.coordinates.clear();
    data.nodeIds.clear();
    lines.clear();
    reserveBounded_(data.coordinates, header.numNodes * header.dim);
    reserveBounded_(data.nodeIds, header.numNodes);
    reserveBounded_(lines, header.numNodes);
    const std::size_t wordsPerLine = 1 + header.dim;
    for (std::uint64_t n = 0; n < header.numNodes; ++n) {
        if (!text.nextRecord()) MeshText_::refuse(text.lastLine(), "a node ID", "got the end of the file");
        // Fewer node lines than the header announces run into the element block.
        if ((text.words() != wordsPerLine || !digitsOnly_(text.word(0))) && elementType_(text.word(0)))
            throw Error_("Line " + std::to_string(text.line()) + ": expected node " + std::to_string(n + 1) +
                         ", got an element line; the file holds fewer nodes than the " +
                         std::to_string(header.numNodes) + " that the header announces (second number)");
        text.expectWords(wordsPerLine, [&] { return "a node ID and " + std::to_string(header.dim) + " coordinates"; });
        const std::uint64_t id = text.number<std::uint64_t>(0, [] { return "a node ID"; });
        if (n > 0 && id <= data.nodeIds.back()) {
            if (id == data.nodeIds.back())
                throw Error_("Line " + std::to_string(text.line()) + ": node ID " + std::to_string(id) +
                             " is given twice, also on line " + std::to_string(lines.back()) +
                             "; every node needs an ID of its own");
            throw Error_("Line " + std::to_string(text.line()) + ": node ID " + std::to_string(id) +
                         " follows node ID " + std::to_string(data.nodeIds.back()) + " on line " +
                         std::to_string(lines.back()) + "; node IDs must ascend: list the nodes sorted by ID");
        }
        data.nodeIds.push_back(id);
        lines.push_back(text.line());
        for (std::size_t d = 1; d < wordsPerLine; ++d)
            data.coordinates.push_back(text.number<double>(
                d, [&] { return "coordinate " + std::to_string(d) + " of " + std::to_string(header.dim); }));
    }
}

// A line of a node ID and `dim` numbers that is no element line: its first
// word is no type code, or one of the others is no whole number (tags and
// node IDs are).
bool looksLikeNodeLine_(const MeshText_& text, std::uint64_t dim) {
    if (text.words() != dim + 1) return false;
    if (!digitsOnly_(text.word(0))) return false;
    bool wholeNumbers = true;
    for (std::size_t w = 1; w < text.words(); ++w) {
        const std::string_view word = text.word(w);
        if (digitsOnly_(word)) continue;
        double value = 0.0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size()) return false;
        wholeNumbers = false;
    }
    return !wholeNumbers || !elementType_(text.word(0));
}

// Names the line of an element type that cannot be read and the accepted
// words, then lets the type's own failure pass.
template <class F>
auto withTypeLine_(const MeshText_& text, std::string_view token, F&& f) {
    try {
        return f();
    } catch (const std::runtime_error&) {
        std::cerr << "(EE) Line " << text.line() << ": '" << io::shownText(token)
                  << "' is not an element type that can be read; the element types are " << readableElementTypes()
                  << std::endl;
        throw;
    }
}

// Elements: one line of a type token, a region tag and exactly as many node
// IDs as the type has each.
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
    // Lines of one type follow each other: the last token's attributes are kept.
    std::string token;
    std::uint64_t type = 0;
    std::uint64_t count = 0;
    for (std::uint64_t e = 0; e < header.numElements; ++e) {
        if (!text.nextRecord()) MeshText_::refuse(text.lastLine(), "an element type", "got the end of the file");
        // More node lines than the header announces run into the element
        // block, where a node ID may even read as a type code.
        if (e == 0 && looksLikeNodeLine_(text, header.dim))
            throw Error_("Line " + std::to_string(text.line()) +
                         ": expected element 1, got a node line; the file holds more nodes than the " +
                         std::to_string(header.numNodes) + " that the header announces (second number)");
        lines.push_back(text.line());
        if (text.word(0) != token) {
            token = text.word(0);
            type = withTypeLine_(text, token, [&] { return elementTypeFromString(token); });
            count = withTypeLine_(text, token, [&] { return numElementNodes(type); });
        }
        if (data.incidence.size() + count > header.numIncidences)
            throw Error_("Line " + std::to_string(text.line()) + ": element " + std::to_string(e + 1) + " (" +
                         io::shownText(token) + ") holds more node IDs than the " +
                         std::to_string(header.numIncidences) + " announced in the header");
        text.expectWords(2 + count, [&] {
            return "type, region tag and " + std::to_string(count) + " node IDs of a " + elementTypeName(type);
        });
        const std::uint64_t tag = text.number<std::uint64_t>(1, [] { return "a region tag"; });
        for (std::size_t k = 0; k < count; ++k)
            data.incidence.push_back(text.number<std::uint64_t>(k + 2, [&] {
                return "node ID " + std::to_string(k + 1) + " of " + std::to_string(count) + " of the " +
                       io::shownText(token);
            }));
        data.elementTypes.push_back(type);
        data.elementTags.push_back(tag);
        data.elementOffsets.push_back(data.elementOffsets.back() + count);
    }
}

// Records after the announced ones would be dropped without a word.
void refuseTrailingContent_(MeshText_& text, const Header_& header) {
    if (!text.nextRecord()) return;
    throw Error_("Line " + std::to_string(text.line()) + ": content after the " + std::to_string(header.numNodes) +
                 " nodes and " + std::to_string(header.numElements) +
                 " elements that the header announces; make the header's counts (second and third number) match "
                 "the file, or remove the extra lines");
}

std::string elementName_(const GridData& data, std::size_t e) {
    return "element " + std::to_string(e + 1) + " (" + elementTypeName(data.elementTypes[e]) + ")";
}

bool isSurface_(std::uint64_t type) { return elementDimension(type) == 2; }

// Node index of a node ID; the IDs ascend, and are consecutive in most files.
class NodeIndex_ {
public:
    explicit NodeIndex_(const std::vector<std::uint64_t>& ids)
        : ids_(ids), consecutive_(!ids.empty() && ids.back() - ids.front() == ids.size() - 1) {}
    // ids.size() for an ID that is no node of the file.
    std::size_t operator()(std::uint64_t id) const {
        if (consecutive_) {
            const std::uint64_t k = id - ids_.front();
            return id >= ids_.front() && k < ids_.size() ? static_cast<std::size_t>(k) : ids_.size();
        }
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        return it != ids_.end() && *it == id ? static_cast<std::size_t>(it - ids_.begin()) : ids_.size();
    }

private:
    const std::vector<std::uint64_t>& ids_;
    bool consecutive_;
};

// Every node an element names must be one of the file's nodes.
void refuseAbsentNodes_(const GridData& data, const NodeIndex_& index, const std::vector<std::uint64_t>& lines) {
    for (std::size_t e = 0; e + 1 < data.elementOffsets.size(); ++e)
        for (std::uint64_t k = data.elementOffsets[e]; k < data.elementOffsets[e + 1]; ++k)
            if (index(data.incidence[k]) == data.nodeIds.size())
                throw Error_("Line " + std::to_string(lines[e]) + ": " + elementName_(data, e) + " refers to node " +
                             std::to_string(data.incidence[k]) + ", which is not among the " +
                             std::to_string(data.nodeIds.size()) + " nodes of the file");
}

// A surface element listed twice, in any node order and with any tag, makes
// the system singular; so does one that names a node twice. Line, volume and
// point elements are not solved on.
void refuseRepeatedSurfaceNodes_(const GridData& data, const std::vector<std::uint64_t>& lines) {
    // Each element's node set, sorted, in one flat list.
    std::vector<std::size_t> surface;
    std::vector<std::uint64_t> sorted;
    std::vector<std::size_t> start;
    for (std::size_t e = 0; e < data.elementTypes.size(); ++e) {
        if (!isSurface_(data.elementTypes[e])) continue;
        surface.push_back(e);
        start.push_back(sorted.size());
        const auto begin = data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e]);
        const auto end = data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e + 1]);
        sorted.insert(sorted.end(), begin, end);
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(start.back());
        std::sort(first, sorted.end());
        if (const auto twice = std::adjacent_find(first, sorted.end()); twice != sorted.end())
            throw Error_("Line " + std::to_string(lines[e]) + ": " + elementName_(data, e) + " names node " +
                         std::to_string(*twice) + " twice; the nodes of an element must all differ");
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
    throw Error_("Line " + std::to_string(lines[b]) + ": " + elementName_(data, b) + " has the same nodes as " +
                 elementName_(data, a) + " on line " + std::to_string(lines[a]) +
                 "; the mesh lists that element twice: remove one of them");
}

using Point_ = std::array<double, 3>;

Point_ pointOf_(const GridData& data, std::size_t node) {
    const double* x = data.coordinates.data() + 3 * node;
    return {x[0], x[1], x[2]};
}

std::string shownPoint_(const Point_& p) { return fmt::format("({}, {}, {})", p[0], p[1], p[2]); }

// Two nodes of the surface at one point: an element holding both has no area,
// and elements that hold one each meet there without sharing a node, which the
// singular integration cannot see. Nodes used by no surface element are not
// solved on.
void refuseCoincidentSurfaceNodes_(const GridData& data, const NodeIndex_& index,
                                   const std::vector<std::uint64_t>& nodeLines,
                                   const std::vector<std::uint64_t>& elementLines) {
    const std::size_t n = data.nodeIds.size();
    std::vector<char> used(n, 0);
    for (std::size_t e = 0; e < data.elementTypes.size(); ++e)
        if (isSurface_(data.elementTypes[e]))
            for (std::uint64_t k = data.elementOffsets[e]; k < data.elementOffsets[e + 1]; ++k)
                used[index(data.incidence[k])] = 1;
    // The used nodes sorted by their point (-0 equals 0 here), then by file
    // order: nodes at one point form a run, and the pair of a run whose later
    // node comes first in the file is the run's first two nodes.
    std::vector<std::size_t> sorted;
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (used[i]) sorted.push_back(i);
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t p, std::size_t q) {
        const Point_ x = pointOf_(data, p), y = pointOf_(data, q);
        return x != y ? x < y : p < q;
    });
    // Of all pairs at one point, the one whose later node comes first in the file.
    std::size_t a = n, b = n;
    for (std::size_t i = 0; i + 1 < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && pointOf_(data, sorted[j]) == pointOf_(data, sorted[i])) ++j;
        if (j - i >= 2 && sorted[i + 1] < b) {
            a = sorted[i];
            b = sorted[i + 1];
        }
        i = j;
    }
    if (b == n) return;
    const std::string nodes = "node " + std::to_string(data.nodeIds[b]) + " (line " + std::to_string(nodeLines[b]) +
                              ") and node " + std::to_string(data.nodeIds[a]) + " (line " +
                              std::to_string(nodeLines[a]) + ") are both at " + shownPoint_(pointOf_(data, a));
    // The first surface element that holds both, else the first of each.
    std::size_t both = data.elementTypes.size(), withA = both, withB = both;
    for (std::size_t e = 0; e < data.elementTypes.size() && both == data.elementTypes.size(); ++e) {
        if (!isSurface_(data.elementTypes[e])) continue;
        bool hasA = false, hasB = false;
        for (std::uint64_t k = data.elementOffsets[e]; k < data.elementOffsets[e + 1]; ++k) {
            hasA = hasA || data.incidence[k] == data.nodeIds[a];
            hasB = hasB || data.incidence[k] == data.nodeIds[b];
        }
        if (hasA && hasB) both = e;
        if (hasA && withA == data.elementTypes.size()) withA = e;
        if (hasB && withB == data.elementTypes.size()) withB = e;
    }
    if (both != data.elementTypes.size())
        throw Error_("Line " + std::to_string(elementLines[both]) + ": " + elementName_(data, both) +
                     " has no area: its " + nodes + "; give each node its own point");
    throw Error_("Line " + std::to_string(nodeLines[b]) + ": " + nodes + ", and " + elementName_(data, withB) +
                 " on line " + std::to_string(elementLines[withB]) + " and " + elementName_(data, withA) +
                 " on line " + std::to_string(elementLines[withA]) +
                 " meet there without sharing a node: let them use one node for that point");
}

// Corners on one line (or at one point) leave an element without area: its
// normal and its integrals are not defined. On one line means an area below
// 1e-12 of the longest side squared: far below what any meaningful element
// has, far above the rounding of the cross products.
void refuseFlatSurfaceElements_(const GridData& data, const NodeIndex_& index,
                                const std::vector<std::uint64_t>& lines) {
    for (std::size_t e = 0; e < data.elementTypes.size(); ++e) {
        const std::uint64_t type = data.elementTypes[e];
        if (!isSurface_(type)) continue;
        const std::size_t corners = numElementNodes(linearElementType(type));
        Point_ c[4];
        for (std::size_t k = 0; k < corners; ++k)
            c[k] = pointOf_(data, index(data.incidence[data.elementOffsets[e] + k]));
        // Sides and cross products in units of the longest side, so that no
        // square overflows or underflows.
        double size = 0.0;
        for (std::size_t i = 0; i < corners; ++i)
            for (std::size_t j = i + 1; j < corners; ++j)
                size = std::max(size, std::hypot(c[j][0] - c[i][0], c[j][1] - c[i][1], c[j][2] - c[i][2]));
        double area2 = 0.0;
        for (std::size_t i = 0; i < corners && size > 0.0; ++i)
            for (std::size_t j = i + 1; j < corners; ++j) {
                const Point_ u{(c[j][0] - c[i][0]) / size, (c[j][1] - c[i][1]) / size, (c[j][2] - c[i][2]) / size};
                for (std::size_t k = j + 1; k < corners; ++k) {
                    const Point_ v{(c[k][0] - c[i][0]) / size, (c[k][1] - c[i][1]) / size,
                                   (c[k][2] - c[i][2]) / size};
                    const Point_ w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
                    area2 = std::max(area2, w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                }
            }
        if (area2 > 1e-24) continue;
        std::string points;
        for (std::size_t k = 0; k < corners; ++k) points += (k ? ", " : "") + shownPoint_(c[k]);
        throw Error_("Line " + std::to_string(lines[e]) + ": " + elementName_(data, e) +
                     " has no area: its corners " + points + " lie on one line");
    }
}

// The tree and the expansions resolve the surface only within a range of
// extents and distances from the origin.
void refuseUnresolvableSurface_(const GridData& data, const NodeIndex_& index) {
    geom::BoundingBox<3> box;
    std::vector<char> used(data.nodeIds.size(), 0);
    for (std::size_t e = 0; e < data.elementTypes.size(); ++e)
        if (isSurface_(data.elementTypes[e]))
            for (std::uint64_t k = data.elementOffsets[e]; k < data.elementOffsets[e + 1]; ++k)
                used[index(data.incidence[k])] = 1;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        const Point_ p = pointOf_(data, i);
        for (std::size_t k = 0; k < 3; ++k) {
            box.min[k] = std::min(box.min[k], p[k]);
            box.max[k] = std::max(box.max[k], p[k]);
        }
        ++box.count;
    }
    box.reduced = true;
    if (const std::string problem = geom::extentProblem(box); !problem.empty())
        throw Error_("The nodes of the mesh's triangles and quadrilaterals " + problem);
}

} // namespace

std::istream& readMesh(GridData& data, std::istream& in) { return readMesh(data, in, std::string()); }

std::istream& readMesh(GridData& data, std::istream& in, const std::string& fileName) {
    MeshText_ text(in);
    const Header_ header = readHeader_(text, fileName);
    data.dim = header.dim;
    data.numNodes = header.numNodes;
    data.numElements = header.numElements;
    std::vector<std::uint64_t> nodeLines, elementLines;
    readNodes_(text, header, data, nodeLines);
    readElements_(text, header, data, elementLines);
    refuseTrailingContent_(text, header);
    text.warnIfCutShort(std::cerr, "mesh file");
    const NodeIndex_ index(data.nodeIds);
    refuseAbsentNodes_(data, index, elementLines);
    refuseRepeatedSurfaceNodes_(data, elementLines);
    refuseUnresolvableSurface_(data, index);
    refuseCoincidentSurfaceNodes_(data, index, nodeLines, elementLines);
    refuseFlatSurfaceElements_(data, index, elementLines);
    if (data.incidence.size() < header.numIncidences)
        std::cerr << "(WW) Input file predicted larger size of incidence table" << std::endl;
    return in;
}

} // namespace kalvo::grid
