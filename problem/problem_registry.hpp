#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/records.hpp"

namespace selvane {

// The parts on the two sides of a surface region and, for a conductor between
// two dielectrics, in its middle; -1 marks an empty slot.
struct InterfaceParts {
    std::int64_t plus = -1;
    std::int64_t middle = -1;
    std::int64_t minus = -1;
};

// One floating conductor: its geom IDs and its applied total charge.
struct FloatingPotential {
    std::vector<std::size_t> geomIds;
    double charge = 0.0;
};

// The electrostatic problem of the settings resolved onto geom IDs (the region
// tags of the surface elements). Built and checked once; read-only afterwards,
// so its look-ups may be called from any thread.
//
// Sides: a dielectric with orientation +1 on a region lies on its minus side,
// one with -1 on its plus side, one with 0 on both.
// Fails, before the registry is built, when a dielectric, electrode or
// floating conductor names a part that does not exist (naming the key's path
// and the IDs of the parts), or when the problem has no conductor at all.
// Also fails, naming the keys' paths, on what the registry would refuse
// naming a region tag only: two parts with one ID, a region tag listed twice
// in a part, a dielectric whose orientations do not match its part's region
// tags, two dielectrics on one side of a surface, two voltages on one surface,
// and a surface of a floating conductor that another conductor holds too.
void requireRolesOfParts(const kalvo::conf::ESProblem& problem);

// Fails naming the first part with region tags that no dielectric, electrode or
// floating conductor names: its forces could not be told after the solve.
void requireARoleForEveryPart(const kalvo::conf::ESProblem& problem);

class ProblemRegistry {
public:
    using Id = std::size_t;
    // {relative permittivity on the plus side, on the minus side}; 0.0 where
    // no dielectric touches that side.
    using Permittivity = std::pair<double, double>;

    // Throws kalvo::utility::Exception<std::runtime_error> naming the first
    // inconsistency of the problem.
    explicit ProblemRegistry(const kalvo::conf::ESProblem& problem);

    // The geom IDs of a part, in the order of its region IDs.
    std::vector<Id> findPart(Id partId) const;
    // The applied voltage of a geom ID, 0.0 when it has none.
    double voltageOf(Id geomId) const;
    Permittivity interfaceOf(Id geomId) const;
    // Index of the first floating conductor that holds the geom ID.
    std::size_t floatingIndexOf(Id geomId) const;
    // Side of the part at the geom ID: -1 plus side, +1 minus side, 0 both
    // sides or the middle.
    int orientationOf(Id geomId, Id partId) const;
    // The slots of a geom ID.
    const InterfaceParts& interfacePartsOf(Id geomId) const;

    bool hasVoltage(Id geomId) const { return voltages_.contains(geomId); }
    bool hasCharge(Id geomId) const { return charges_.contains(geomId); }
    bool hasPermittivity(Id geomId) const { return permittivities_.contains(geomId); }

    std::size_t numFloatings() const { return floatings_.size(); }
    const std::vector<FloatingPotential>& floatings() const { return floatings_; }
    const std::unordered_map<Id, Permittivity>& permittivities() const { return permittivities_; }
    const std::unordered_map<Id, double>& voltages() const { return voltages_; }
    const std::unordered_map<Id, double>& charges() const { return charges_; }

private:
    void registerParts_(const kalvo::conf::ESProblem& problem);
    void registerVoltages_(const kalvo::conf::ESProblem& problem);
    void registerDielectric_(const kalvo::conf::Dielectric& dielectric);
    void placeConductor_(Id partId, Id geomId);
    void registerCharges_(const kalvo::conf::ESProblem& problem);
    void checkConductors_() const;

    std::unordered_map<Id, std::vector<Id>> partGeoms_;
    std::unordered_map<Id, double> voltages_;
    std::unordered_map<Id, Permittivity> permittivities_;
    std::unordered_map<Id, double> charges_;
    std::vector<FloatingPotential> floatings_;
    std::unordered_map<Id, InterfaceParts> interfaces_;
};

} // namespace selvane
