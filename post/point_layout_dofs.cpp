/*
 * Expands a point layout into a DOF container, asking the layout for each component's DOF point by
 * point and reusing one buffer for the runs.
 */
#include "post/point_layout_dofs.hpp"

#include <vector>

namespace kalvo::fe {

PointLayoutDofs::PointLayoutDofs(const PointDofLayout& layout)
    : elementDofs(true, layout.numPoints, layout.numDofs, 0), numDofs(layout.numDofs) {
    std::vector<std::uint64_t> run(layout.components);
    for (std::size_t i = 0; i < layout.numPoints; ++i) {
        for (std::size_t c = 0; c < layout.components; ++c) run[c] = layout.dof(i, c);
        elementDofs.set(i, run.size(), run.data());
    }
}

} // namespace kalvo::fe
