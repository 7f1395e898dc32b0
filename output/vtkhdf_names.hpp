#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

// The names inside a result file, which the writer writes and the reader
// looks up; full paths are for the reader's messages.
namespace kalvo::io::vtkhdf::names {

// One name: made from a literal, so its text is zero-terminated and passes
// both where a C string and where a string view is wanted.
struct Name {
    template <std::size_t N>
    consteval Name(const char (&literal)[N]) : text(literal, N - 1) {}

    std::string_view text;
    constexpr operator std::string_view() const { return text; }
    constexpr operator const char*() const { return text.data(); }
};

namespace detail_ {

// "/" before each part, joined into one zero-terminated text at compile time.
template <const Name&... Parts>
struct Joined {
    static constexpr auto text = [] {
        std::array<char, (Parts.text.size() + ... + 0) + sizeof...(Parts) + 1> joined{};
        auto out = joined.begin();
        ((*out++ = '/', out = std::copy(Parts.text.begin(), Parts.text.end(), out)), ...);
        return joined;
    }();
};

} // namespace detail_

// The absolute path of the named parts: path<vtkhdf, points> is "/VTKHDF/Points".
template <const Name&... Parts>
inline constexpr const char* path = detail_::Joined<Parts...>::text.data();

// The mesh group with its attributes.
inline constexpr Name vtkhdf = "VTKHDF";
inline constexpr Name version = "Version";
inline constexpr Name type = "Type";
inline constexpr Name unstructuredGrid = "UnstructuredGrid";
inline constexpr Name numberOfCells = "NumberOfCells";
inline constexpr Name numberOfConnectivityIds = "NumberOfConnectivityIds";
inline constexpr Name numberOfPoints = "NumberOfPoints";
inline constexpr Name points = "Points";
inline constexpr Name types = "Types";
inline constexpr Name connectivity = "Connectivity";
inline constexpr Name offsets = "Offsets";
inline constexpr Name pointData = "PointData";
inline constexpr Name cellData = "CellData";
inline constexpr Name ghostType = "vtkGhostType";
inline constexpr Name globalIds = "vtkGlobalIds";

// The charge group "/ZQT" with its L2 space group.
inline constexpr Name zqt = "ZQT";
inline constexpr const char* zqtPath = path<zqt>;
inline constexpr Name l2 = "L2";
inline constexpr Name numberOfDofIds = "NumberOfDofIds";
inline constexpr Name globalDofIds = "GlobalDofIds";
inline constexpr Name ghostDofs = "GhostDofs";
inline constexpr Name charges = "charges";
inline constexpr Name basisType = "BasisType";
inline constexpr Name feOrder = "FEOrder";

} // namespace kalvo::io::vtkhdf::names
