/*
 * Scales the normal at each point by the scalar value there, after refusing mismatched point
 * counts, normals without 3 rows and functions with several components.
 */
#include "finite_elements/grid_functions.hpp"

namespace kalvo::fun {

PointValues timesNormal(const PointValues& scalar, linalg::MatrixView<const double> normals) {
    const std::size_t m = scalar.count;
    if (normals.cols != m) throw std::runtime_error("Mismatch of evaluation numbers");
    if (normals.rows != 3) throw std::runtime_error("Mismatch of normal dimension");
    if (scalar.components != 1) throw std::runtime_error("Function dimension does not match");
    PointValues result(3, m);
    // PointValues is indexed point first, the normals component first, hence the swapped indices.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < 3; ++j) result(i, j) = scalar(i, 0) * normals(j, i);
    return result;
}

} // namespace kalvo::fun
