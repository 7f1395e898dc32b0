/*
 * Translates element type codes to names and back, and answers attribute queries for codes known
 * only at run time. The text functions search one table of names; the queries go through
 * applyToEets, which picks the compile-time traits of a code. The table is wider than the traits,
 * so a code can have a name and still be refused by a query.
 */
#include "mesh/element_types.hpp"

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kalvo::grid {

namespace {

struct NamedType {
    std::uint64_t code;
    const char* name;
};

// Order matters for readableElementTypes, which lists the names as they stand here.
constexpr std::array<NamedType, 30> namedTypes{{
    {0, "Point"},       {102, "Segment2"},  {103, "Segment3"},  {104, "Segment4"},  {203, "Tria3"},
    {206, "Tria6"},     {210, "Tria10"},    {304, "Quad4"},     {308, "Quad8"},     {309, "Quad9"},
    {312, "Quad12"},    {316, "Quad16"},    {404, "Tet4"},      {410, "Tet10"},     {420, "Tet20"},
    {508, "Hex8"},      {520, "Hex20"},     {527, "Hex27"},     {532, "Hex32"},     {564, "Hex64"},
    {606, "Prism6"},    {615, "Prism15"},   {618, "Prism18"},   {626, "Prism26"},   {640, "Prism40"},
    {705, "Pyramid5"},  {713, "Pyramid13"}, {714, "Pyramid14"}, {725, "Pyramid25"}, {730, "Pyramid30"},
}};

} // namespace

std::string elementTypeName(std::uint64_t code) {
    for (const auto& t : namedTypes)
        if (t.code == code) return t.name;
    return "UNKNOWN";
}

std::uint64_t elementTypeFromString(std::string token) {
    // Both "Tria3" and "203" give 203. "Quad12" gives 312 as well, though a later
    // numElementNodes(312) throws.
    for (const auto& t : namedTypes)
        if (token == t.name || token == std::to_string(t.code)) return t.code;
    throw utility::Exception<std::runtime_error>("Failed to identify the ET: " + io::shownText(token));
}

std::string readableElementTypes() {
    std::string surface, others;
    for (const auto& t : namedTypes) {
        if (t.code == ET::Quad12) continue;
        // Integer division leaves the shape: 210 / 100 = 2 and 309 / 100 = 3 go to the surface
        // list, 404 / 100 = 4 to the others.
        std::string& list = t.code / 100 == 2 || t.code / 100 == 3 ? surface : others;
        list += (list.empty() ? "" : ", ") + std::string(t.name);
    }
    return surface + " on the surface; " + others +
           " beside it (skipped); or their codes, 100 x shape + nodes (Tria3 = 203, Quad9 = 309); names are "
           "case-sensitive";
}

namespace detail_ {

void unknownElementType_(std::uint64_t code) {
    throw std::runtime_error("kalvo::grid::detail_::applyToEets: must not reach this point (" +
                             elementTypeName(code) + ")");
}

} // namespace detail_

std::uint64_t linearElementType(std::uint64_t code) {
    // The lambda is instantiated for each traits type, and its plain return yields a std::uint64_t
    // every time, as the dispatch's single deduced return type requires.
    return detail_::applyToEets(code, [](auto t) { return decltype(t)::linearType; });
}

std::uint64_t numElementNodes(std::uint64_t code) {
    return detail_::applyToEets(code, [](auto t) { return decltype(t)::numNodes; });
}

std::uint64_t elementDimension(std::uint64_t code) {
    return detail_::applyToEets(code, [](auto t) { return decltype(t)::dim; });
}

std::uint64_t elementOrder(std::uint64_t code) {
    return detail_::applyToEets(code, [](auto t) { return decltype(t)::order; });
}

std::uint64_t ElementInfo(std::span<const std::uint64_t> types) {
    // Without this exit, lo and hi would keep their unequal starting values and an empty list
    // would throw.
    if (types.empty()) return 0;
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    for (const std::uint64_t t : types) {
        const std::uint64_t order = elementOrder(t);
        lo = std::min(lo, order);
        hi = std::max(hi, order);
    }
    // Shapes may differ as long as the order agrees: Tria6 with Quad9 gives 2, while Tria3 with
    // Tria6 has min 1 and max 2 and throws.
    if (lo != hi)
        throw std::runtime_error("ElementInfo: A list of mixed order elements has been provided (min=" +
                                 std::to_string(lo) + ", max=" + std::to_string(hi) + ")");
    return lo;
}

} // namespace kalvo::grid
