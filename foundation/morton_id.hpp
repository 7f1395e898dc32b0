#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace kalvo::bits {

namespace detail_ {

// Converts a scaled coordinate to its 21-bit cell index. Converting a value
// that is not a number, negative or too large to an integer is undefined, so
// those are mapped explicitly: NaN and negatives to 0, huge values to the
// largest representable index before masking.
inline std::uint64_t quantize21(double c) {
    const double v = std::floor(c * 2097151.0);
    if (!(v >= 0.0)) return 0;
    if (v >= 18446744073709551615.0) return 0x1FFFFFull;
    return static_cast<std::uint64_t>(v) & 0x1FFFFFull;
}

constexpr std::uint64_t spread3(std::uint64_t v) {
    v &= 0x1FFFFFull;
    v = (v | v << 32) & 0xFFFF00000000FFFFull;
    v = (v | v << 16) & 0x00FF0000FF0000FFull;
    v = (v | v << 8) & 0xF00F00F00F00F00Full;
    v = (v | v << 4) & 0x30C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

constexpr std::uint64_t gather3(std::uint64_t v) {
    v &= 0x1249249249249249ull;
    v = (v | v >> 2) & 0x30C30C30C30C30C3ull;
    v = (v | v >> 4) & 0xF00F00F00F00F00Full;
    v = (v | v >> 8) & 0x00FF0000FF0000FFull;
    v = (v | v >> 16) & 0xFFFF00000000FFFFull;
    return (v | v >> 32) & 0xFFFFFFFFull;
}

constexpr std::uint64_t spread2(std::uint64_t v) {
    v &= 0x7FFFFFFFull;
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v << 2) & 0x3333333333333333ull;
    v = (v | v << 1) & 0x5555555555555555ull;
    return v;
}

constexpr std::uint64_t gather2(std::uint64_t v) {
    v &= 0x5555555555555555ull;
    v = (v | v >> 1) & 0x3333333333333333ull;
    v = (v | v >> 2) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    return (v | v >> 16) & 0x7FFFFFFFull;
}

} // namespace detail_

// Octree cell key: a marker bit at position Dim*L above the cell's path from
// the root (Dim bits per level, x in the lowest bit of each group). The value
// converts to and from the plain integer so that key lists sort and search as
// integers.
template <class T, unsigned Dim = 3>
class MortonID;

template <class T>
class MortonID<T, 3> {
    static_assert(std::is_same_v<T, unsigned long long>, "keys are 64-bit unsigned words");

public:
    using value_type = T;
    using Point = std::array<double, 3>;
    using Index = std::array<std::uint64_t, 3>;
    using Offset = std::array<std::int64_t, 3>;
    static constexpr unsigned maxLevel = 21;

    constexpr MortonID() = default;
    constexpr MortonID(T id) : id_(id) {}
    constexpr operator T() const { return id_; }
    constexpr T id() const { return id_; }

    static MortonID encode(const Point& p, unsigned level) {
        const std::uint64_t w = detail_::spread3(detail_::quantize21(p[0])) |
                                detail_::spread3(detail_::quantize21(p[1])) << 1 |
                                detail_::spread3(detail_::quantize21(p[2])) << 2;
        return (w >> (63 - 3 * level)) | (T{1} << (3 * level));
    }

    // Level from the marker: bits 63, 60, ... are tested downward.
    static constexpr unsigned level(T key) {
        for (int b = 63; b > 0; b -= 3)
            if ((key >> b) & 1u) return static_cast<unsigned>(b / 3);
        return 0;
    }
    constexpr unsigned level() const { return level(id_); }

    static constexpr T parent(T key) { return key >> 3; }
    static constexpr T child(T key, unsigned c) { return (key << 3) | c; }
    static constexpr T ancestorAtLevel(T key, unsigned m) { return key >> (3 * (level(key) - m)); }

    // True when cell a contains cell b (or equals it).
    static constexpr bool contains(T a, T b) {
        const unsigned la = level(a), lb = level(b);
        return la <= lb && (b >> (3 * (lb - la))) == a;
    }

    static constexpr Index cellCoordinates(T key) {
        const T path = key & ~(T{1} << (3 * level(key)));
        return {detail_::gather3(path), detail_::gather3(path >> 1), detail_::gather3(path >> 2)};
    }

    static constexpr T fromCellCoordinates(const Index& ijk, unsigned level) {
        return detail_::spread3(ijk[0]) | detail_::spread3(ijk[1]) << 1 | detail_::spread3(ijk[2]) << 2 |
               T{1} << (3 * level);
    }

    static double halfWidth(T key) { return std::ldexp(1.0, -static_cast<int>(level(key)) - 1); }

    static Point corner(T key) {
        const Index c = cellCoordinates(key);
        const double s = std::ldexp(1.0, -static_cast<int>(level(key)));
        return {static_cast<double>(c[0]) * s, static_cast<double>(c[1]) * s, static_cast<double>(c[2]) * s};
    }

    static Point center(T key) {
        Point p = corner(key);
        const double h = halfWidth(key);
        for (double& x : p) x += h;
        return p;
    }

    static std::pair<Point, double> centerAndHalfWidth(T key) { return {center(key), halfWidth(key)}; }

    // The same-level key at the offset cell; indices wrap modulo 2^21, so the
    // caller keeps the offset inside the domain.
    static constexpr T shifted(T key, const Offset& d) {
        const unsigned l = level(key);
        const Index c = cellCoordinates(key);
        Index s{};
        for (int a = 0; a < 3; ++a) s[a] = (c[a] + static_cast<std::uint64_t>(d[a])) & 0x1FFFFFull;
        return fromCellCoordinates(s, l);
    }

    // Offsets of the in-domain neighbours: dz outermost, dx innermost.
    static std::vector<Offset> neighborOffsets(T key) {
        std::vector<Offset> result;
        const unsigned l = level(key);
        if (l == 0) return result;
        const Index c = cellCoordinates(key);
        const std::int64_t top = (std::int64_t{1} << l) - 1;
        for (std::int64_t dz = -1; dz <= 1; ++dz)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0 && dz == 0) continue;
                    const Offset d{dx, dy, dz};
                    bool inside = true;
                    for (int a = 0; a < 3; ++a) {
                        const std::int64_t v = static_cast<std::int64_t>(c[a]) + d[a];
                        inside = inside && v >= 0 && v <= top;
                    }
                    if (inside) result.push_back(d);
                }
        return result;
    }

    // Touching or overlapping cells; half of the smaller half-width absorbs rounding.
    static bool adjacent(T a, T b) {
        const auto [ca, ha] = centerAndHalfWidth(a);
        const auto [cb, hb] = centerAndHalfWidth(b);
        const double tol = ha + hb + 0.5 * std::min(ha, hb);
        for (int i = 0; i < 3; ++i)
            if (std::abs(ca[i] - cb[i]) > tol) return false;
        return true;
    }

    // The key with its marker moved to bit 63 (its first level-21 descendant).
    static constexpr T normalized(T key) { return key << (63 - 3 * level(key)); }

private:
    T id_ = 0;
};

// Keys of the 2-D subdivision of reference cells: two bits per level, at most 31 levels.
template <class T>
class MortonID<T, 2> {
    static_assert(std::is_same_v<T, unsigned long long>, "keys are 64-bit unsigned words");

public:
    using value_type = T;
    using Point = std::array<double, 2>;
    using Index = std::array<std::uint64_t, 2>;
    static constexpr unsigned maxLevel = 31;

    constexpr MortonID() = default;
    constexpr MortonID(T id) : id_(id) {}
    constexpr operator T() const { return id_; }
    constexpr T id() const { return id_; }

    static constexpr unsigned level(T key) {
        for (int b = 62; b > 0; b -= 2)
            if ((key >> b) & 1u) return static_cast<unsigned>(b / 2);
        return 0;
    }
    constexpr unsigned level() const { return level(id_); }

    static constexpr T parent(T key) { return key >> 2; }
    static constexpr T child(T key, unsigned c) { return (key << 2) | c; }

    static constexpr Index cellCoordinates(T key) {
        const T path = key & ~(T{1} << (2 * level(key)));
        return {detail_::gather2(path), detail_::gather2(path >> 1)};
    }

    static constexpr T fromCellCoordinates(const Index& ij, unsigned level) {
        return detail_::spread2(ij[0]) | detail_::spread2(ij[1]) << 1 | T{1} << (2 * level);
    }

    static Point corner(T key) {
        const Index c = cellCoordinates(key);
        const double s = std::ldexp(1.0, -static_cast<int>(level(key)));
        return {static_cast<double>(c[0]) * s, static_cast<double>(c[1]) * s};
    }

private:
    T id_ = 0;
};

using MortonKey = MortonID<unsigned long long>;

// Morton order of keys of mixed levels: by first level-21 descendant, the
// coarser cell first when one contains the other.
inline bool mortonLess(unsigned long long a, unsigned long long b) {
    const unsigned la = MortonKey::level(a), lb = MortonKey::level(b);
    const unsigned long long na = a << (63 - 3 * la), nb = b << (63 - 3 * lb);
    return na < nb || (na == nb && la < lb);
}

// Comparison after bringing both keys to the coarser level; a cell and any
// cell inside it compare equal.
inline bool lessAtCommonLevel(unsigned long long a, unsigned long long b) {
    const unsigned la = MortonKey::level(a), lb = MortonKey::level(b);
    const unsigned m = std::min(la, lb);
    return (a >> (3 * (la - m))) < (b >> (3 * (lb - m)));
}

// The key brought to level m: shifted left when coarser, right when deeper.
inline unsigned long long keyAtLevel(unsigned long long key, unsigned m) {
    const unsigned l = MortonKey::level(key);
    return l < m ? key << (3 * (m - l)) : key >> (3 * (l - m));
}

// First position in a Morton-sorted range whose key, brought to level m, is
// not less than b.
template <class It>
It lowerBoundAtLevel(It first, It last, unsigned long long b, unsigned m) {
    return std::partition_point(first, last, [&](const auto& k) {
        return keyAtLevel(static_cast<unsigned long long>(k), m) < b;
    });
}

// First position whose key, brought to level m, is greater than b. Together
// with lowerBoundAtLevel it gives the keys inside cell b without forming b + 1,
// which wraps to 0 for the last level-21 cell.
template <class It>
It upperBoundAtLevel(It first, It last, unsigned long long b, unsigned m) {
    return std::partition_point(first, last, [&](const auto& k) {
        return keyAtLevel(static_cast<unsigned long long>(k), m) <= b;
    });
}

} // namespace kalvo::bits

template <class T, unsigned Dim>
struct std::hash<kalvo::bits::MortonID<T, Dim>> {
    std::size_t operator()(const kalvo::bits::MortonID<T, Dim>& k) const noexcept { return std::hash<T>{}(k.id()); }
};
