/*
 * Builds the matrix for a run of point sources by shifting their coordinates to the expansion
 * centre and evaluating the harmonics of the whole run in one call.
 */
#include "fmm/point_charge_tables.hpp"

namespace kalvo::bem::fmm {

LeafOperator makePointChargeOperator(std::uint64_t degree, const std::array<double, 3>& centre,
                                     std::span<const double> points, ListBoxRange range, bool singular) {
    if (degree < 2) throw utility::Exception<std::runtime_error>("Expansion degree must be >= 2");
    // Counted in coordinates: first 2 and count 3 need 15 doubles, so a list of four points (12
    // doubles) is rejected.
    if (3 * (range.first + range.count) > points.size())
        throw std::out_of_range("Point range [" + std::to_string(range.first) + ", " +
                                std::to_string(range.first + range.count) + ") beyond the " +
                                std::to_string(points.size() / 3) + " points");
    LeafOperator op(degree, range.count);
    // The harmonics are functions of y_j - c, so the centre is subtracted beforehand.
    std::vector<double> relative(3 * range.count);
    for (std::size_t j = 0; j < range.count; ++j)
        for (int a = 0; a < 3; ++a) relative[3 * j + a] = points[3 * (range.first + j) + a] - centre[a];
    if (singular)
        singularHarmonics(degree, range.count, relative.data(), op.matrix.data());
    else
        regularHarmonics(degree, range.count, relative.data(), op.matrix.data());
    return op;
}

} // namespace kalvo::bem::fmm
