#pragma once
#include <cstdint>

#include "finite_elements/dof_container.hpp"
#include "post/point_evaluation_operator.hpp"

namespace kalvo::fe {

// A point DOF layout with the per-point DOF runs spelt out, as the point
// transfer matrix walks them: point i holds the run of its `components`
// consecutive DOFs. The point basis has order 0.
struct PointLayoutDofs {
    explicit PointLayoutDofs(const PointDofLayout& layout);

    std::uint64_t order() const { return 0; }

    DofContainer elementDofs;
    std::uint64_t numDofs;
};

} // namespace kalvo::fe
