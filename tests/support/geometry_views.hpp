/*
 * Packs points, and normals if there are any, into one array of doubles and exposes it through a
 * view that points into that array, so the object must outlive the use of its view.
 */
#pragma once
#include <array>
#include <vector>

#include "finite_elements/geometry.hpp"

namespace kalvo::test {

// A filled geometry view over owned storage: points, then normals when given.
struct PointGeometry {
    using Vec = std::array<double, 3>;

    explicit PointGeometry(const std::vector<Vec>& points, const std::vector<Vec>& normals = {}) {
        for (const auto& p : points) data.insert(data.end(), p.begin(), p.end());
        view.flags = grid::ElementGeometryView::POINTS | grid::ElementGeometryView::FILLED;
        if (!normals.empty()) {
            for (const auto& v : normals) data.insert(data.end(), v.begin(), v.end());
            view.flags |= grid::ElementGeometryView::NORMALS;
        }
        view.numPoints = points.size();
        // Taken after the last insert, because growing the vector can move its storage.
        view.data = data.data();
    }
    // A copied view would still point into the source object's vector.
    PointGeometry(const PointGeometry&) = delete;
    PointGeometry& operator=(const PointGeometry&) = delete;

    std::vector<double> data;
    grid::ElementGeometryView view;
};

} // namespace kalvo::test
