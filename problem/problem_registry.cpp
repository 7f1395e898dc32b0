#include "problem/problem_registry.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/exception.hpp"

namespace selvane {

namespace {

using Error = kalvo::utility::Exception<std::runtime_error>;
using Id = ProblemRegistry::Id;

std::string decimal(std::size_t id) { return std::to_string(id); }

// Stored part IDs are signed, with -1 for an empty slot.
std::int64_t slotValue(std::size_t partId) { return static_cast<std::int64_t>(partId); }

template <class Role>
void requirePartsOf(const std::vector<Role>& roles, const char* key, const kalvo::conf::ESProblem& problem) {
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < roles.size(); ++k) {
        const Id partId = roles[k].partId;
        if (std::any_of(parts.begin(), parts.end(), [&](const kalvo::conf::Part& p) { return p.id == partId; }))
            continue;
        std::string ids;
        for (const kalvo::conf::Part& p : parts) ids += (ids.empty() ? "" : ", ") + decimal(p.id);
        throw Error(fmt::format("Setting esProblem.{}[{}].partId = {} is not the id of a part; allowed values: {}", key,
                                k, partId, parts.empty() ? "none (esProblem.domain.parts is empty)"
                                                         : ids + " (the ids in esProblem.domain.parts)"));
    }
}

} // namespace

void requireRolesOfParts(const kalvo::conf::ESProblem& problem) {
    requirePartsOf(problem.dielectrics, "dielectrics", problem);
    requirePartsOf(problem.electrodes, "electrodes", problem);
    requirePartsOf(problem.floatings, "floatings", problem);
    // Without a conductor there is no charge to compute: every right-hand
    // side would be zero and the solve would fail only at its end.
    if (problem.electrodes.empty() && problem.floatings.empty())
        throw Error("The problem has no conductor: esProblem.electrodes and esProblem.floatings are both empty; give "
                    "an electrode (a part at a voltage) or a floating conductor (a part with a charge)");
}

ProblemRegistry::ProblemRegistry(const kalvo::conf::ESProblem& problem) {
    registerParts_(problem);
    registerVoltages_(problem);
    for (const kalvo::conf::Dielectric& dielectric : problem.dielectrics) registerDielectric_(dielectric);
    for (const kalvo::conf::Electrode& electrode : problem.electrodes)
        for (const Id g : findPart(electrode.partId)) placeConductor_(electrode.partId, g);
    for (const kalvo::conf::Floating& floating : problem.floatings)
        for (const Id g : findPart(floating.partId)) placeConductor_(floating.partId, g);
    registerCharges_(problem);
    checkConductors_();
}

void ProblemRegistry::registerParts_(const kalvo::conf::ESProblem& problem) {
    std::vector<Id> seen;
    for (const kalvo::conf::Part& part : problem.domain.parts) {
        if (partGeoms_.contains(part.id)) throw Error("Part ID duplicate: " + decimal(part.id));
        // The interface slots hold part IDs as signed numbers with -1 for
        // "empty"; a larger ID would turn into that marker or a negative one.
        if (part.id > static_cast<Id>(std::numeric_limits<std::int64_t>::max()))
            throw Error("Part ID too large: " + decimal(part.id));
        partGeoms_.emplace(part.id, part.regionIds);
        seen.insert(seen.end(), part.regionIds.begin(), part.regionIds.end());
    }
    for (const Id g : seen) interfaces_.try_emplace(g);
}

void ProblemRegistry::registerVoltages_(const kalvo::conf::ESProblem& problem) {
    for (const kalvo::conf::Electrode& electrode : problem.electrodes)
        for (const Id g : findPart(electrode.partId)) {
            const auto it = voltages_.find(g);
            // Written so that a NaN difference counts as a difference.
            if (it != voltages_.end() && !(it->second - electrode.voltage == 0.0))
                throw Error("Voltage already registered with different value, g=" + decimal(g) +
                            " with V=" + std::to_string(it->second));
            voltages_[g] = electrode.voltage;
        }
}

void ProblemRegistry::registerDielectric_(const kalvo::conf::Dielectric& dielectric) {
    const Id p = dielectric.partId;
    const std::vector<Id> geoms = findPart(p);
    if (dielectric.epsR <= 0.0) throw Error("EpsRel has to be larger than zero");
    if (dielectric.orientations.size() != geoms.size())
        throw Error("Number of provided orientations does not match number of surface regions");
    for (std::size_t i = 0; i < geoms.size(); ++i) {
        const Id g = geoms[i];
        const std::int64_t o = dielectric.orientations[i];
        if (o < -1 || o > 1) throw Error("Orientation is wrong: o=" + std::to_string(o));

        const auto found = permittivities_.find(g);
        Permittivity eps = found == permittivities_.end() ? Permittivity{0.0, 0.0} : found->second;
        const bool plusSet = eps.first != 0.0;
        const bool minusSet = eps.second != 0.0;
        if (o == 1 && minusSet) throw Error("eps-Minus is alread set for g=" + decimal(g));
        if (o == -1 && plusSet) throw Error("eps-Plus is alread set for g=" + decimal(g));
        if (o == 0 && (plusSet || minusSet)) throw Error("eps-Minus/Plus is alread set for g=" + decimal(g));
        if (o != -1) eps.second = dielectric.epsR;
        if (o != 1) eps.first = dielectric.epsR;
        permittivities_[g] = eps;

        InterfaceParts& slots = interfaces_.at(g);
        const bool needPlus = o != 1;
        const bool needMinus = o != -1;
        if ((needPlus && slots.plus != -1) || (needMinus && slots.minus != -1))
            throw Error(fmt::format("Combination (p={}|g={}) is already occupied", p, g));
        if (needPlus) slots.plus = slotValue(p);
        if (needMinus) slots.minus = slotValue(p);
    }
}

void ProblemRegistry::placeConductor_(Id partId, Id geomId) {
    InterfaceParts& slots = interfaces_.at(geomId);
    if (slots.plus == -1 && slots.middle == -1 && slots.minus == -1)
        throw Error(fmt::format("Combination (p={}|g={}) does not bound to a dielectric", partId, geomId));
    if (slots.middle != -1)
        throw Error(fmt::format("For g={} the interface slot is already set to p={}", geomId, slots.middle));
    if (slots.plus != -1 && slots.minus != -1)
        slots.middle = slotValue(partId);
    else if (slots.plus != -1)
        slots.minus = slotValue(partId);
    else
        slots.plus = slotValue(partId);
}

void ProblemRegistry::registerCharges_(const kalvo::conf::ESProblem& problem) {
    for (const kalvo::conf::Floating& floating : problem.floatings) {
        std::vector<Id> geoms = findPart(floating.partId);
        for (const Id g : geoms) {
            const auto it = charges_.find(g);
            if (it != charges_.end() && !(it->second - floating.charge == 0.0))
                throw Error("Charge already registered with different value, g=" + decimal(g) +
                            " with Q=" + std::to_string(it->second));
            charges_[g] = floating.charge;
        }
        floatings_.push_back({std::move(geoms), floating.charge});
    }
}

void ProblemRegistry::checkConductors_() const {
    std::unordered_set<Id> floatingGeoms;
    for (const FloatingPotential& floating : floatings_)
        for (const Id g : floating.geomIds)
            if (!floatingGeoms.insert(g).second) throw Error("Duplicates in list of FP geoms: " + decimal(g));

    std::unordered_set<Id> conductorGeoms;
    for (const auto& [g, charge] : charges_) conductorGeoms.insert(g);
    for (const auto& [g, voltage] : voltages_)
        if (!conductorGeoms.insert(g).second) throw Error("Geom ID already registered: " + decimal(g));
}

std::vector<ProblemRegistry::Id> ProblemRegistry::findPart(Id partId) const {
    const auto it = partGeoms_.find(partId);
    if (it == partGeoms_.end()) throw Error("Failed to find part ID: " + decimal(partId));
    return it->second;
}

double ProblemRegistry::voltageOf(Id geomId) const {
    const auto it = voltages_.find(geomId);
    return it == voltages_.end() ? 0.0 : it->second;
}

ProblemRegistry::Permittivity ProblemRegistry::interfaceOf(Id geomId) const {
    const auto it = permittivities_.find(geomId);
    if (it == permittivities_.end()) throw Error("Geom ID is not registered: " + decimal(geomId));
    return it->second;
}

std::size_t ProblemRegistry::floatingIndexOf(Id geomId) const {
    for (std::size_t i = 0; i < floatings_.size(); ++i) {
        const std::vector<Id>& geoms = floatings_[i].geomIds;
        if (std::find(geoms.begin(), geoms.end(), geomId) != geoms.end()) return i;
    }
    throw Error("Failed to find FP with g=" + decimal(geomId));
}

const InterfaceParts& ProblemRegistry::interfacePartsOf(Id geomId) const {
    const auto it = interfaces_.find(geomId);
    if (it == interfaces_.end()) throw Error("Geom ID is not registered: " + decimal(geomId));
    return it->second;
}

int ProblemRegistry::orientationOf(Id geomId, Id partId) const {
    const InterfaceParts& slots = interfacePartsOf(geomId);
    const std::int64_t p = slotValue(partId);
    // An ID too large for a slot can never have been stored in one.
    if (p >= 0) {
        if (slots.plus == p && slots.minus == p) return 0;
        if (slots.plus == p) return -1;
        if (slots.minus == p) return 1;
        if (slots.middle == p) return 0;
    }
    throw Error(fmt::format("Combination p={} and g={} is not available", partId, geomId));
}

} // namespace selvane
