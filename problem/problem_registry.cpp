/*
 * Checks the parts, dielectrics, electrodes and floating conductors of a configured problem and
 * turns them into lookup tables keyed by region tag. The free functions only read the settings and
 * name an offending one by its path, while the constructor fills the tables and applies checks of
 * its own. Each region tag has a plus, a middle and a minus slot for part IDs: dielectrics claim
 * their sides first, then conductors take a place still empty, so the registration order matters.
 * Once the constructor has finished, the const lookups answer by region tag. Every refusal is
 * thrown as an exception.
 */
#include "problem/problem_registry.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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

// Works for any role type with a `partId` member; `key` is the name of the role's list under
// esProblem and serves only to build the message. Passing this check is what makes the result of
// partIndexOf a valid index for that role.
template <class Role>
void requirePartsOf(const std::vector<Role>& roles, const char* key, const kalvo::conf::ESProblem& problem) {
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < roles.size(); ++k) {
        const Id partId = roles[k].partId;
        if (std::any_of(parts.begin(), parts.end(), [&](const kalvo::conf::Part& p) { return p.id == partId; }))
            continue;
        // The list of allowed IDs is built only once a role has failed, for example "1, 2, 5".
        std::string ids;
        for (const kalvo::conf::Part& p : parts) ids += (ids.empty() ? "" : ", ") + decimal(p.id);
        throw Error(fmt::format("Setting esProblem.{}[{}].partId = {} is not the id of a part; allowed values: {}", key,
                                k, partId, parts.empty() ? "none (esProblem.domain.parts is empty)"
                                                         : ids + " (the ids in esProblem.domain.parts)"));
    }
}

// The index in esProblem.domain.parts of the first part with the ID.
std::size_t partIndexOf(const kalvo::conf::ESProblem& problem, Id partId) {
    // Returns parts.size() when no part has the ID. Callers index with the result directly, so
    // requirePartsOf must have accepted the role before its part is looked up here.
    const auto& parts = problem.domain.parts;
    return static_cast<std::size_t>(
        std::find_if(parts.begin(), parts.end(), [&](const kalvo::conf::Part& p) { return p.id == partId; }) -
        parts.begin());
}

// `k` is used as an index unchecked, so it must come from a successful lookup.
std::string partText(const kalvo::conf::ESProblem& problem, std::size_t k) {
    return fmt::format("part '{}' (esProblem.domain.parts[{}])", kalvo::conf::shownName(problem.domain.parts[k].name),
                       k);
}

// A part's ID names one part only: the registry would refuse the second, and
// a role's check would list the ID twice among the allowed values.
void requireDistinctPartIds(const kalvo::conf::ESProblem& problem) {
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The lookup finds at least part k itself, so a different result is always an earlier
        // part. With the IDs 3, 5, 3 the part at k = 2 yields first = 0 and is refused, while k =
        // 0 and k = 1 find themselves.
        const std::size_t first = partIndexOf(problem, parts[k].id);
        if (first != k)
            throw Error(fmt::format("Setting esProblem.domain.parts[{}].id = {} is also the id of {}; every part needs "
                                    "an id of its own",
                                    k, parts[k].id, partText(problem, first)));
    }
}

// A region tag listed twice in a part counts its surface twice: an electrode's
// charge comes out doubled, and a dielectric meets its own other side.
void requireDistinctRegionIds(const kalvo::conf::ESProblem& problem) {
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::vector<std::uint64_t>& ids = parts[k].regionIds;
        // Starts at 1 because the first tag has no predecessor; an empty list skips the loop.
        for (std::size_t j = 1; j < ids.size(); ++j) {
            // Only the tags before j are searched, so the message names the later entry as the
            // repeat. For 7, 8, 7 the search at j = 2 stops at index 0 and reports regionIds[2] as
            // a repeat of regionIds[0].
            const auto first = std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(j), ids[j]);
            if (first != ids.begin() + static_cast<std::ptrdiff_t>(j))
                throw Error(fmt::format("Setting esProblem.domain.parts[{}].regionIds[{}] = {} repeats regionIds[{}] "
                                        "of part '{}'; list each region tag of a part once",
                                        k, j, ids[j], first - ids.begin(), kalvo::conf::shownName(parts[k].name)));
        }
    }
}

// Orientations and region tags are matched by index: orientations[i] belongs to regionIds[i] of
// the dielectric's part. requireOneDielectricPerSide reads orientations up to the number of region
// tags, so this check has to come before it.
void requireOrientationCounts(const kalvo::conf::ESProblem& problem) {
    for (std::size_t k = 0; k < problem.dielectrics.size(); ++k) {
        const kalvo::conf::Dielectric& dielectric = problem.dielectrics[k];
        const std::size_t part = partIndexOf(problem, dielectric.partId);
        const std::size_t regions = problem.domain.parts[part].regionIds.size();
        if (dielectric.orientations.size() != regions)
            throw Error(fmt::format("Setting esProblem.dielectrics[{}].orientations has {} value{}, but {} lists {} "
                                    "region tag{} in regionIds; give one orientation per region tag, in the order of "
                                    "regionIds",
                                    k, dielectric.orientations.size(), dielectric.orientations.size() == 1 ? "" : "s",
                                    partText(problem, part), regions, regions == 1 ? "" : "s"));
    }
}

// Each side of a surface lies in one dielectric.
void requireOneDielectricPerSide(const kalvo::conf::ESProblem& problem) {
    struct Claim {
        std::size_t dielectric;
        std::size_t slot;
    };
    // One map per side, from region tag to the dielectric entry that claimed it. The claim keeps
    // the indices rather than the IDs so that the message can quote the path of both settings.
    std::unordered_map<Id, std::optional<Claim>> plus;
    std::unordered_map<Id, std::optional<Claim>> minus;
    const auto orientationPath = [&](const Claim& c) {
        return fmt::format("esProblem.dielectrics[{}].orientations[{}] = {}", c.dielectric, c.slot,
                           problem.dielectrics[c.dielectric].orientations[c.slot]);
    };
    for (std::size_t k = 0; k < problem.dielectrics.size(); ++k) {
        const kalvo::conf::Dielectric& dielectric = problem.dielectrics[k];
        const std::vector<std::uint64_t>& geoms = problem.domain.parts[partIndexOf(problem, dielectric.partId)].regionIds;
        for (std::size_t i = 0; i < geoms.size(); ++i) {
            const std::int64_t o = dielectric.orientations[i];
            const Claim claim{k, i};
            // Orientation -1 claims the plus side, +1 the minus side and 0 both; a side that is
            // not claimed becomes a null pointer and is skipped. Two dielectrics with -1 and +1 on
            // one tag therefore coexist, while -1 and 0 collide on the plus side.
            for (auto* side : {o != 1 ? &plus : nullptr, o != -1 ? &minus : nullptr}) {
                if (!side) continue;
                // Indexing creates an empty claim for a tag seen for the first time, so an engaged
                // optional means that an earlier entry holds this side.
                std::optional<Claim>& owner = (*side)[geoms[i]];
                if (owner)
                    throw Error(fmt::format(
                        "Setting {} puts the dielectric of part {} on the {} side of the region tag {}, where {} already "
                        "puts the dielectric of part {}; each side of a surface lies in one dielectric: remove one of them "
                        "or correct its orientation (-1: the side the normals point to, +1: the other side, 0: both)",
                        orientationPath(claim), dielectric.partId, side == &plus ? "plus" : "minus", geoms[i],
                        orientationPath(*owner), problem.dielectrics[owner->dielectric].partId));
                owner = claim;
            }
        }
    }
}

// A surface holds one voltage, and a floating conductor's surface belongs to
// it alone.
void requireOneConductorPerSurface(const kalvo::conf::ESProblem& problem) {
    // Both maps go from region tag to the index of the first electrode or floating conductor that
    // uses it, which lets the messages name the earlier entry.
    std::unordered_map<Id, std::size_t> electrodeOf;
    std::unordered_map<Id, std::size_t> floatingOf;
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < problem.electrodes.size(); ++k) {
        const kalvo::conf::Electrode& electrode = problem.electrodes[k];
        for (const Id g : parts[partIndexOf(problem, electrode.partId)].regionIds) {
            // emplace leaves an existing entry alone, so later electrodes are compared with the
            // first one on the tag. Electrodes at 5.0 and 5.0 pass here, 5.0 and 6.0 are refused.
            const auto [it, fresh] = electrodeOf.emplace(g, k);
            const kalvo::conf::Electrode& first = problem.electrodes[it->second];
            // The negated comparison also refuses a NaN difference, which arises from a NaN
            // voltage or from two equal infinite ones; a plain test for a nonzero result of `<` or
            // `>` would let it through.
            if (!fresh && !(first.voltage - electrode.voltage == 0.0))
                throw Error(fmt::format("Setting esProblem.electrodes[{}].partId = {} puts the voltage {} on the region "
                                        "tag {}, which esProblem.electrodes[{}].partId = {} puts at the voltage {}; a "
                                        "surface holds one voltage: remove one of the electrodes, or give them the "
                                        "same voltage",
                                        k, electrode.partId, electrode.voltage, g, it->second, first.partId,
                                        first.voltage));
        }
    }
    for (std::size_t k = 0; k < problem.floatings.size(); ++k) {
        const kalvo::conf::Floating& floating = problem.floatings[k];
        for (const Id g : parts[partIndexOf(problem, floating.partId)].regionIds) {
            // The electrode map is complete by now, so a tag shared by both kinds of conductor is
            // found whatever the order of the settings.
            if (const auto it = electrodeOf.find(g); it != electrodeOf.end())
                throw Error(fmt::format("Setting esProblem.floatings[{}].partId = {} makes the region tag {} part of a "
                                        "floating conductor, but esProblem.electrodes[{}].partId = {} holds it at a "
                                        "voltage; a surface is either at a voltage or floating: remove one of them",
                                        k, floating.partId, g, it->second, problem.electrodes[it->second].partId));
            const auto [it, fresh] = floatingOf.emplace(g, k);
            // Unlike electrodes at one voltage, two floating conductors may not share a surface
            // even when their charges are equal.
            if (!fresh)
                throw Error(fmt::format("Setting esProblem.floatings[{}].partId = {} gives the region tag {} to a second "
                                        "floating conductor, esProblem.floatings[{}].partId = {} holds it already; a "
                                        "surface belongs to one floating conductor: remove one of them",
                                        k, floating.partId, g, it->second, problem.floatings[it->second].partId));
        }
    }
}

// Gives the index of the first role that names the part. The optional is needed because index 0 is
// a valid answer: callers test for presence, not for a nonzero index.
template <class Role>
std::optional<std::size_t> roleOf(const std::vector<Role>& roles, Id partId) {
    for (std::size_t k = 0; k < roles.size(); ++k)
        if (roles[k].partId == partId) return k;
    return std::nullopt;
}

} // namespace

// The order of the checks is part of their correctness. Part IDs must be distinct and every role
// must name an existing part before the later checks index the parts through partIndexOf, and the
// orientation counts must match before orientations are read per region tag.
void requireRolesOfParts(const kalvo::conf::ESProblem& problem) {
    requireDistinctPartIds(problem);
    requireDistinctRegionIds(problem);
    requirePartsOf(problem.dielectrics, "dielectrics", problem);
    requirePartsOf(problem.electrodes, "electrodes", problem);
    requirePartsOf(problem.floatings, "floatings", problem);
    // Without a conductor there is no charge to compute: every right-hand
    // side would be zero and the solve would fail only at its end.
    if (problem.electrodes.empty() && problem.floatings.empty())
        throw Error("The problem has no conductor: esProblem.electrodes and esProblem.floatings are both empty; give "
                    "an electrode (a part at a voltage) or a floating conductor (a part with a charge)");
    // The registry refuses these too, naming a region tag only.
    requireOrientationCounts(problem);
    requireOneDielectricPerSide(problem);
    requireOneConductorPerSurface(problem);
}

// A part without region tags needs no role, since it has no surface to place. The check stops at
// the first part that has tags but no role, and neither requireRolesOfParts nor the constructor
// runs it.
void requireARoleForEveryPart(const kalvo::conf::ESProblem& problem) {
    const auto& parts = problem.domain.parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Id id = parts[k].id;
        if (parts[k].regionIds.empty() || roleOf(problem.dielectrics, id) || roleOf(problem.electrodes, id) ||
            roleOf(problem.floatings, id))
            continue;
        std::string message = fmt::format("Part '{}' (esProblem.domain.parts[{}], id {}) is named by no dielectric, "
                                          "electrode or floating conductor; give it its role (the dielectric on a "
                                          "side of its surfaces, or a conductor)",
                                          kalvo::conf::shownName(parts[k].name), k, id);
        // The likely slip: the dielectric was given the conductor's part.
        for (std::size_t d = 0; d < problem.dielectrics.size(); ++d) {
            // Example: parts 1 and 2 have region tags, and both a dielectric and an electrode name
            // part 2. Part 1 is then left without a role, and the hint points at the dielectric
            // and suggests 1 in place of 2.
            const Id dielectricPart = problem.dielectrics[d].partId;
            const std::optional<std::size_t> electrode = roleOf(problem.electrodes, dielectricPart);
            const std::optional<std::size_t> floating = roleOf(problem.floatings, dielectricPart);
            if (!electrode && !floating) continue;
            message += fmt::format("; esProblem.dielectrics[{}].partId = {} names the part of esProblem.{}[{}], a "
                                   "conductor: a dielectric names the part of the medium around the conductor, perhaps {}",
                                   d, dielectricPart, electrode ? "electrodes" : "floatings",
                                   electrode ? *electrode : *floating, id);
            // One hint is enough; further dielectrics on conductor parts are not listed.
            break;
        }
        throw Error(message);
    }
}

// Parts come first because every later step resolves its part through findPart. Dielectrics must
// precede the conductors, since placeConductor_ refuses a surface without a dielectric and picks
// its slot from the sides already taken. checkConductors_ comes last because it compares the
// finished voltage and charge tables.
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
    // Every tag of every part gets a slot entry here, so the later interfaces_.at calls find
    // theirs. A tag listed by several parts, as is normal for a conductor and the dielectric
    // around it, shares one entry.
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
    // Zero has to be refused because 0.0 marks a side without a permittivity below.
    if (dielectric.epsR <= 0.0) throw Error("EpsRel has to be larger than zero");
    if (dielectric.orientations.size() != geoms.size())
        throw Error("Number of provided orientations does not match number of surface regions");
    for (std::size_t i = 0; i < geoms.size(); ++i) {
        const Id g = geoms[i];
        const std::int64_t o = dielectric.orientations[i];
        if (o < -1 || o > 1) throw Error("Orientation is wrong: o=" + std::to_string(o));

        const auto found = permittivities_.find(g);
        // `first` is the plus side and `second` the minus side. The pair is copied, changed and
        // written back, so a side set by an earlier dielectric survives when this one fills the
        // other.
        Permittivity eps = found == permittivities_.end() ? Permittivity{0.0, 0.0} : found->second;
        const bool plusSet = eps.first != 0.0;
        const bool minusSet = eps.second != 0.0;
        if (o == 1 && minusSet) throw Error("eps-Minus is alread set for g=" + decimal(g));
        if (o == -1 && plusSet) throw Error("eps-Plus is alread set for g=" + decimal(g));
        if (o == 0 && (plusSet || minusSet)) throw Error("eps-Minus/Plus is alread set for g=" + decimal(g));
        // Orientation 0 passes both conditions and sets both sides. With epsR = 2.5, orientation
        // -1 on a new tag gives {2.5, 0.0}, +1 gives {0.0, 2.5} and 0 gives {2.5, 2.5}.
        if (o != -1) eps.second = dielectric.epsR;
        if (o != 1) eps.first = dielectric.epsR;
        permittivities_[g] = eps;

        InterfaceParts& slots = interfaces_.at(g);
        // Same side rule as for the permittivities, so the slots and the permittivity pair must be
        // changed together.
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
    // With all three slots empty nothing tells which side the conductor belongs on, so a
    // dielectric must have been registered on this tag.
    if (slots.plus == -1 && slots.middle == -1 && slots.minus == -1)
        throw Error(fmt::format("Combination (p={}|g={}) does not bound to a dielectric", partId, geomId));
    if (slots.middle != -1)
        throw Error(fmt::format("For g={} the interface slot is already set to p={}", geomId, slots.middle));
    // With dielectrics on both sides the conductor is a sheet between them and goes to the middle;
    // otherwise it takes the side opposite the dielectric. Example: dielectric part 1 with
    // orientation -1 leaves plus = 1, and electrode part 2 then becomes minus = 2.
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
            // An equal charge on a tag already registered passes here; checkConductors_ still
            // refuses the shared tag.
            if (it != charges_.end() && !(it->second - floating.charge == 0.0))
                throw Error("Charge already registered with different value, g=" + decimal(g) +
                            " with Q=" + std::to_string(it->second));
            charges_[g] = floating.charge;
        }
        // The tags are moved out only after the loop has used them. Entries keep the order of
        // problem.floatings, so the index from floatingIndexOf is also the index of the setting.
        floatings_.push_back({std::move(geoms), floating.charge});
    }
}

void ProblemRegistry::checkConductors_() const {
    // A tag may occur once over all floating conductors; this is what makes the answer of
    // floatingIndexOf unique.
    std::unordered_set<Id> floatingGeoms;
    for (const FloatingPotential& floating : floatings_)
        for (const Id g : floating.geomIds)
            if (!floatingGeoms.insert(g).second) throw Error("Duplicates in list of FP geoms: " + decimal(g));

    // The keys of charges_ are already distinct, so a failed insert below means that a tag has
    // both a charge and a voltage. placeConductor_ does not catch this when one side was free: the
    // electrode takes that side and the floating conductor goes to the middle.
    std::unordered_set<Id> conductorGeoms;
    for (const auto& [g, charge] : charges_) conductorGeoms.insert(g);
    for (const auto& [g, voltage] : voltages_)
        if (!conductorGeoms.insert(g).second) throw Error("Geom ID already registered: " + decimal(g));
}

// Returns a copy, which registerCharges_ relies on when it moves the list into its record without
// emptying partGeoms_.
std::vector<ProblemRegistry::Id> ProblemRegistry::findPart(Id partId) const {
    const auto it = partGeoms_.find(partId);
    if (it == partGeoms_.end()) throw Error("Failed to find part ID: " + decimal(partId));
    return it->second;
}

// A tag without a voltage gives 0.0 instead of an error, so the result does not distinguish an
// electrode at zero from a surface that is no electrode.
double ProblemRegistry::voltageOf(Id geomId) const {
    const auto it = voltages_.find(geomId);
    return it == voltages_.end() ? 0.0 : it->second;
}

// Throws for a tag no dielectric touches. For a tag with a dielectric on one side only, the other
// member of the pair is 0.0.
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

// The reference points into interfaces_, so it must not outlive the registry.
const InterfaceParts& ProblemRegistry::interfacePartsOf(Id geomId) const {
    const auto it = interfaces_.find(geomId);
    if (it == interfaces_.end()) throw Error("Geom ID is not registered: " + decimal(geomId));
    return it->second;
}

// Inverse of the placement: -1 for a part on the plus side, 1 for the minus side, 0 for both sides
// or the middle. With plus = 1 and minus = 2, part 1 gives -1, part 2 gives 1 and any other part
// throws.
int ProblemRegistry::orientationOf(Id geomId, Id partId) const {
    const InterfaceParts& slots = interfacePartsOf(geomId);
    const std::int64_t p = slotValue(partId);
    // An ID too large for a slot can never have been stored in one.
    if (p >= 0) {
        // Must be tested before the single sides, or a dielectric on both sides would be reported
        // as -1.
        if (slots.plus == p && slots.minus == p) return 0;
        if (slots.plus == p) return -1;
        if (slots.minus == p) return 1;
        if (slots.middle == p) return 0;
    }
    throw Error(fmt::format("Combination p={} and g={} is not available", partId, geomId));
}

} // namespace selvane
