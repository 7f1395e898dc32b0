#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kalvo::grid {

// Element type codes of the mesh file: 100 x shape + node count.
struct ET {
    static constexpr std::uint64_t Point = 0;
    static constexpr std::uint64_t Segment2 = 102;
    static constexpr std::uint64_t Segment3 = 103;
    static constexpr std::uint64_t Segment4 = 104;
    static constexpr std::uint64_t Tria3 = 203;
    static constexpr std::uint64_t Tria6 = 206;
    static constexpr std::uint64_t Tria10 = 210;
    static constexpr std::uint64_t Quad4 = 304;
    static constexpr std::uint64_t Quad8 = 308;
    static constexpr std::uint64_t Quad9 = 309;
    static constexpr std::uint64_t Quad12 = 312; // a known name without attributes
    static constexpr std::uint64_t Quad16 = 316;
    static constexpr std::uint64_t Tet4 = 404;
    static constexpr std::uint64_t Tet10 = 410;
    static constexpr std::uint64_t Tet20 = 420;
    static constexpr std::uint64_t Hex8 = 508;
    static constexpr std::uint64_t Hex20 = 520;
    static constexpr std::uint64_t Hex27 = 527;
    static constexpr std::uint64_t Hex32 = 532;
    static constexpr std::uint64_t Hex64 = 564;
    static constexpr std::uint64_t Prism6 = 606;
    static constexpr std::uint64_t Prism15 = 615;
    static constexpr std::uint64_t Prism18 = 618;
    static constexpr std::uint64_t Prism26 = 626;
    static constexpr std::uint64_t Prism40 = 640;
    static constexpr std::uint64_t Pyramid5 = 705;
    static constexpr std::uint64_t Pyramid13 = 713;
    static constexpr std::uint64_t Pyramid14 = 714;
    static constexpr std::uint64_t Pyramid25 = 725;
    static constexpr std::uint64_t Pyramid30 = 730;
};

// Compile-time attributes of one element type; only types with attributes have
// a definition, so "Quad12" and unknown codes cannot be instantiated.
template <std::uint64_t Code>
struct ElementTypeTraits;

#define KALVO_ELEMENT_TYPE_TRAITS_(code, lin, nodes, dimension, ord)                                    \
    template <>                                                                                          \
    struct ElementTypeTraits<code> {                                                                     \
        static constexpr std::uint64_t type = code;                                                      \
        static constexpr std::uint64_t linearType = lin;                                                 \
        static constexpr std::uint64_t numNodes = nodes;                                                 \
        static constexpr std::uint64_t dim = dimension;                                                  \
        static constexpr std::uint64_t order = ord;                                                      \
        static constexpr std::uint64_t referenceType = code / 100;                                       \
    };

KALVO_ELEMENT_TYPE_TRAITS_(0, 0, 1, 0, 0)
KALVO_ELEMENT_TYPE_TRAITS_(102, 102, 2, 1, 1)
KALVO_ELEMENT_TYPE_TRAITS_(103, 102, 3, 1, 2)
KALVO_ELEMENT_TYPE_TRAITS_(104, 102, 4, 1, 3)
KALVO_ELEMENT_TYPE_TRAITS_(203, 203, 3, 2, 1)
KALVO_ELEMENT_TYPE_TRAITS_(206, 203, 6, 2, 2)
KALVO_ELEMENT_TYPE_TRAITS_(210, 203, 10, 2, 3)
KALVO_ELEMENT_TYPE_TRAITS_(304, 304, 4, 2, 1)
KALVO_ELEMENT_TYPE_TRAITS_(308, 304, 8, 2, 2)
KALVO_ELEMENT_TYPE_TRAITS_(309, 304, 9, 2, 2)
KALVO_ELEMENT_TYPE_TRAITS_(316, 304, 16, 2, 3)
KALVO_ELEMENT_TYPE_TRAITS_(404, 404, 4, 3, 1)
KALVO_ELEMENT_TYPE_TRAITS_(410, 404, 10, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(420, 404, 20, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(508, 508, 8, 3, 1)
KALVO_ELEMENT_TYPE_TRAITS_(520, 508, 20, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(527, 508, 27, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(532, 508, 32, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(564, 508, 64, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(606, 606, 6, 3, 1)
KALVO_ELEMENT_TYPE_TRAITS_(615, 606, 15, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(618, 606, 18, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(626, 606, 26, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(640, 606, 40, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(705, 705, 5, 3, 1)
KALVO_ELEMENT_TYPE_TRAITS_(713, 705, 13, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(714, 705, 14, 3, 2)
KALVO_ELEMENT_TYPE_TRAITS_(725, 705, 25, 3, 3)
KALVO_ELEMENT_TYPE_TRAITS_(730, 705, 30, 3, 3)

#undef KALVO_ELEMENT_TYPE_TRAITS_

// Name of a code ("Tria3", ...), "UNKNOWN" for a code outside the table.
std::string elementTypeName(std::uint64_t code);

// A token equal to a name (case-sensitive) or to a code in decimal without
// leading zeros; anything else fails with "Failed to identify the ET: ".
std::uint64_t elementTypeFromString(std::string token);

// The element type words that a mesh can hold, for messages: the surface types,
// then the others, with how codes are formed.
std::string readableElementTypes();

namespace detail_ {

[[noreturn]] void unknownElementType_(std::uint64_t code);

// Calls f with ElementTypeTraits<code>{} of the run-time code.
template <class F>
decltype(auto) applyToEets(std::uint64_t code, F&& f) {
    switch (code) {
    case 0: return f(ElementTypeTraits<0>{});
    case 102: return f(ElementTypeTraits<102>{});
    case 103: return f(ElementTypeTraits<103>{});
    case 104: return f(ElementTypeTraits<104>{});
    case 203: return f(ElementTypeTraits<203>{});
    case 206: return f(ElementTypeTraits<206>{});
    case 210: return f(ElementTypeTraits<210>{});
    case 304: return f(ElementTypeTraits<304>{});
    case 308: return f(ElementTypeTraits<308>{});
    case 309: return f(ElementTypeTraits<309>{});
    case 316: return f(ElementTypeTraits<316>{});
    case 404: return f(ElementTypeTraits<404>{});
    case 410: return f(ElementTypeTraits<410>{});
    case 420: return f(ElementTypeTraits<420>{});
    case 508: return f(ElementTypeTraits<508>{});
    case 520: return f(ElementTypeTraits<520>{});
    case 527: return f(ElementTypeTraits<527>{});
    case 532: return f(ElementTypeTraits<532>{});
    case 564: return f(ElementTypeTraits<564>{});
    case 606: return f(ElementTypeTraits<606>{});
    case 615: return f(ElementTypeTraits<615>{});
    case 618: return f(ElementTypeTraits<618>{});
    case 626: return f(ElementTypeTraits<626>{});
    case 640: return f(ElementTypeTraits<640>{});
    case 705: return f(ElementTypeTraits<705>{});
    case 713: return f(ElementTypeTraits<713>{});
    case 714: return f(ElementTypeTraits<714>{});
    case 725: return f(ElementTypeTraits<725>{});
    case 730: return f(ElementTypeTraits<730>{});
    default: unknownElementType_(code);
    }
}

} // namespace detail_

// Attribute queries; a code without attributes throws the dispatch's text.
std::uint64_t linearElementType(std::uint64_t code);
std::uint64_t numElementNodes(std::uint64_t code);
std::uint64_t elementDimension(std::uint64_t code);
std::uint64_t elementOrder(std::uint64_t code);

// The one geometric order of all given codes (0 for none); mixed orders fail.
std::uint64_t ElementInfo(std::span<const std::uint64_t> types);

} // namespace kalvo::grid
