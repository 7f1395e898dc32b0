/*
 * Finds geom IDs and region tags for the surface integrals, and settles with which sign a geom's
 * force enters a part's total; the conductor test supplies the flag on which that sign depends.
 */
#include "electrostatics/functionals.hpp"

#include "electrostatics/field_callables.hpp"

namespace selvane {

namespace detail_ {

void missingGeomId_(std::uint64_t id) { throw std::runtime_error("Failed to find geom ID: " + std::to_string(id)); }

// In {2, 5, 9}, ID 5 gives position 1, while ID 6 stops at the 9 and is refused.
std::size_t geomPosition_(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    // The end test comes first because the end iterator must not be dereferenced.
    if (it == ids.end() || *it != id) missingGeomId_(id);
    return static_cast<std::size_t>(it - ids.begin());
}

} // namespace detail_

bool isConductorPart(const kalvo::conf::ESProblem& problem, std::size_t partId) {
    for (const kalvo::conf::Electrode& e : problem.electrodes)
        if (e.partId == partId) return true;
    for (const kalvo::conf::Floating& f : problem.floatings)
        if (f.partId == partId) return true;
    return false;
}

double forceSign(const ProblemRegistry& registry, std::uint64_t geomId, std::size_t partId, bool partIsConductor) {
    // Refuses a part that does not touch the geom, with the registry's message.
    const int orientation = registry.orientationOf(geomId, partId);
    // Must precede the voltage and charge test, or a conductor would have the force on its own
    // geoms negated.
    if (partIsConductor) return 1.0;
    // Electrode geoms carry a voltage, floating ones a charge.
    if (registry.hasVoltage(geomId) || registry.hasCharge(geomId)) return -1.0;
    return orientation < 0 ? -1.0 : 1.0;
}

std::uint64_t regionTag(const kalvo::topo::Grid<2>& topology, const kalvo::grid::ElementGeometry& element) {
    if (element.index >= topology.numElements()) throw std::out_of_range("Element index out of range");
    const kalvo::topo::Entity<2> entity = topology.element(element.index);
    return topology.tags.at(topology.index(entity));
}

} // namespace selvane
