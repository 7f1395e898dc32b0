/*
 * Builds a YAML tree from settings records by plain descent: encodeESProblem calls an encoder for
 * each nested record, and each of those returns a finished map that its caller hangs under one
 * key. Record lists go through records() and sequence(), which keep the stored order, and
 * encodeDomain walks the placements itself. The records are only read and no state is shared, so
 * the encoders can be called separately. An exception from encodeTransformation passes up through
 * encodeDomain and encodeESProblem, so the caller gets either a whole tree or none.
 */
#include "settings/encoders.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/decoders.hpp"

namespace kalvo::conf {

namespace {

using Unsigned = unsigned long long;
using Signed = long long;

// The key that the decoders read for a qualified name.
std::string key(const char* prefix, const char* qualifiedKey) { return stripPrefix(prefix, qualifiedKey); }

// An empty sequence must stay a sequence (an untouched node would read back
// as null, which the list decoders refuse).
YAML::Node emptySequence() { return YAML::Node(YAML::NodeType::Sequence); }

// Runs convert on each element and appends the nodes in order, so duplicates stay. With flow set,
// {4, 7} is emitted in brackets as [4, 7]; without it, as one dashed item per line.
template <class T, class Convert>
YAML::Node sequence(const std::vector<T>& values, Convert convert, bool flow) {
    YAML::Node node = emptySequence();
    for (const T& value : values) node.push_back(convert(value));
    // The style changes only how the text looks when emitted, not the values in the node.
    if (flow) node.SetStyle(YAML::EmitterStyle::Flow);
    return node;
}

// The cast gives the YAML conversion the same integer type on every platform, whatever type
// std::size_t stands for there.
YAML::Node unsignedSequence(const std::vector<std::size_t>& values, bool flow) {
    return sequence(values, [](std::size_t v) { return YAML::Node(static_cast<Unsigned>(v)); }, flow);
}

template <std::size_t N>
YAML::Node flowDoubles(const std::array<double, N>& values) {
    YAML::Node node = emptySequence();
    for (const double v : values) node.push_back(v);
    node.SetStyle(YAML::EmitterStyle::Flow);
    return node;
}

// Encode is deduced from a bare function name such as encodePart, so adding an overload of that
// name would make the calls ambiguous. Block style keeps nested maps readable.
template <class Record, class Encode>
YAML::Node records(const std::vector<Record>& list, Encode encode) {
    return sequence(list, encode, false);
}

// Values are written as plain decimal numbers, so an index with all bits set shows up as
// 18446744073709551615 where std::size_t has 64 bits.
YAML::Node unsignedValue(std::size_t value) { return YAML::Node(static_cast<Unsigned>(value)); }

} // namespace

// Expects `node` to be the map the caller has just created: a new key is appended after those
// already there, so the call has to come before the caller's own fields for the comment to lead.
void encodeBase(const Base& record, YAML::Node& node) {
    if (!record.comment.empty()) node[key("base", "base.comment")] = record.comment;
}

// decodeESProblem in the loader looks under the root's `esProblem` key and returns a default
// record when that is absent. A caller writing a loadable file therefore has to put this map under
// that key, or the settings would be replaced by defaults without an error.
YAML::Node encodeESProblem(const ESProblem& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("esp", "esp.domain")] = encodeDomain(record.domain);
    node[key("esp", "esp.dielectrics")] = records(record.dielectrics, encodeDielectric);
    node[key("esp", "esp.electrodes")] = records(record.electrodes, encodeElectrode);
    node[key("esp", "esp.floatings")] = records(record.floatings, encodeFloating);
    node[key("esp", "esp.fem")] = encodeFEM(record.fem);
    node[key("esp", "esp.bem")] = encodeBEM(record.bem);
    node[key("esp", "esp.postEval")] = encodeBEMEval(record.postEval);
    node[key("esp", "esp.postProc")] = encodePostProc(record.postProc);
    node[key("esp", "esp.systemSolver")] = encodeSolver(record.systemSolver);
    node[key("esp", "esp.postSolver")] = encodeSolver(record.postSolver);
    node[key("esp", "esp.numThreads")] = unsignedValue(record.numThreads);
    return node;
}

// Parts keep their order, which matters when two share an id: Domain::getPart returns the first
// match.
YAML::Node encodeDomain(const Domain& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("domain", "domain.parts")] = records(record.parts, encodePart);
    YAML::Node placements = emptySequence();
    // The elements are unique pointers to a base type, so records() does not fit here. Null
    // entries are skipped: {scaling, null, rotation} gives a list of two.
    for (const auto& placement : record.placements)
        if (placement) placements.push_back(encodeTransformation(*placement));
    node[key("domain", "domain.placements")] = placements;
    return node;
}

YAML::Node encodePart(const Part& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("part", "part.name")] = record.name;
    node[key("part", "part.id")] = unsignedValue(record.id);
    node[key("part", "part.regionIds")] = unsignedSequence(record.regionIds, true);
    return node;
}

// Like the other encoders, this one sees only its own record, so partId is written as stored and
// not looked up among the domain's parts.
YAML::Node encodeDielectric(const Dielectric& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("diel", "diel.partId")] = unsignedValue(record.partId);
    node[key("diel", "diel.epsR")] = record.epsR;
    // Signs need the signed conversion, since -1 through unsignedSequence would become a huge
    // positive number. The order must stay as stored because each sign belongs to one region ID of
    // the part.
    node[key("diel", "diel.orientations")] =
        sequence(record.orientations, [](std::int64_t o) { return YAML::Node(static_cast<Signed>(o)); }, true);
    return node;
}

YAML::Node encodeElectrode(const Electrode& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("elec", "elec.partId")] = unsignedValue(record.partId);
    node[key("elec", "elec.voltage")] = record.voltage;
    return node;
}

YAML::Node encodeFloating(const Floating& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("flot", "flot.partId")] = unsignedValue(record.partId);
    node[key("flot", "flot.charge")] = record.charge;
    return node;
}

YAML::Node encodeFEM(const FEM& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("fem", "fem.order")] = unsignedValue(record.order);
    // A 0 is written as 0 and not as the order derived from it: with order 2, the decoder's
    // 2*order+1 makes it 5.
    node[key("fem", "fem.quadOrder")] = unsignedValue(record.quadOrder);
    return node;
}

YAML::Node encodeBEM(const BEM& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("bem", "bem.quad")] = encodeQuadratureSettings(record.quad);
    node[key("bem", "bem.fmm")] = encodeFmmSettings(record.fmm);
    node[key("bem", "bem.tree")] = encodeTreeOptions(record.tree);
    node[key("bem", "bem.updateInTime")] = record.updateInTime;
    return node;
}

YAML::Node encodeBEMEval(const BEMEval& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("be", "be.quad")] = encodeEvalQuadratureSettings(record.quad);
    node[key("be", "be.fmm")] = encodeFmmSettings(record.fmm);
    node[key("be", "be.tree")] = encodeTreeOptions(record.tree);
    node[key("be", "be.updateInTime")] = record.updateInTime;
    return node;
}

YAML::Node encodeQuadratureSettings(const bem::QuadratureSettings& record) {
    YAML::Node node(YAML::NodeType::Map);
    node[key("quad", "quad.regular")] = unsignedValue(record.regular);
    node[key("quad", "quad.singularXi")] = unsignedValue(record.singularXi);
    node[key("quad", "quad.singularEta")] = unsignedValue(record.singularEta);
    node[key("quad", "quad.quasiOrder")] = unsignedValue(record.quasiOrder);
    node[key("quad", "quad.quasiAdm")] = record.quasiAdm;
    node[key("quad", "quad.quasiMaxLevel")] = unsignedValue(record.quasiMaxLevel);
    return node;
}

// Shares the "quad" prefix with encodeQuadratureSettings but writes a different set of keys, so
// the two cannot stand in for each other.
YAML::Node encodeEvalQuadratureSettings(const bem::EvalQuadratureSettings& record) {
    YAML::Node node(YAML::NodeType::Map);
    node[key("quad", "quad.order")] = unsignedValue(record.order);
    node[key("quad", "quad.minRelDist")] = record.minRelDist;
    node[key("quad", "quad.maxLevel")] = unsignedValue(record.maxLevel);
    return node;
}

YAML::Node encodeFmmSettings(const bem::fmm::Settings& record) {
    YAML::Node node(YAML::NodeType::Map);
    node[key("fmm", "fmm.degree")] = unsignedValue(record.degree);
    node[key("fmm", "fmm.leafQuadratureOrder")] = unsignedValue(record.leafQuadratureOrder);
    return node;
}

// The limit of the other mode is dropped. An adaptive tree with leafSize 50 and maxLevel 6 is
// written with leafSize 50 alone, and the 6 cannot be recovered from the YAML.
YAML::Node encodeTreeOptions(const tree::Options& record) {
    YAML::Node node(YAML::NodeType::Map);
    node[key("opts", "opts.adaptive")] = record.adaptive;
    // The decoder reads only the key of the refinement mode.
    if (record.adaptive)
        node[key("opts", "opts.leafSize")] = unsignedValue(record.leafSize);
    else
        node[key("opts", "opts.maxLevel")] = unsignedValue(record.maxLevel);
    return node;
}

YAML::Node encodePostProc(const PostProc& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("pp", "pp.outBasename")] = record.outBasename;
    node[key("pp", "pp.outputFrequency")] = unsignedValue(record.outputFrequency);
    node[key("pp", "pp.vtk")] = record.vtk;
    node[key("pp", "pp.vtkhdf")] = encodeVTKHDF(record.vtkhdf);
    node[key("pp", "pp.csv")] = record.csv;
    node[key("pp", "pp.matOut")] = encodeMatOut(record.matOut);
    node[key("pp", "pp.dumpSol")] = record.dumpSol;
    node[key("pp", "pp.interiorSurfaces")] = records(record.interiorSurfaces, encodeInteriorSurface);
    return node;
}

// The format flags are written even while active is false, so switching the output off does not
// lose them.
YAML::Node encodeVTKHDF(const VTKHDF& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("vtkhdf", "vtkhdf.active")] = record.active;
    node[key("vtkhdf", "vtkhdf.isSinglePrec")] = record.isSinglePrec;
    node[key("vtkhdf", "vtkhdf.isGZip")] = record.isGZip;
    node[key("vtkhdf", "vtkhdf.isSZip")] = record.isSZip;
    node[key("vtkhdf", "vtkhdf.isChecksum")] = record.isChecksum;
    return node;
}

YAML::Node encodeMatOut(const MatOut& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("matOut", "matOut.active")] = record.active;
    node[key("matOut", "matOut.timeSteps")] = unsignedSequence(record.timeSteps, true);
    node[key("matOut", "matOut.onException")] = record.onException;
    return node;
}

YAML::Node encodeInteriorSurface(const InteriorSurface& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    // The default id, all bits set, is written out as a number; timeId in encodeTransformation is
    // left out in the same case.
    node[key("is", "is.id")] = unsignedValue(record.id);
    node[key("is", "is.name")] = record.name;
    return node;
}

// Serves both systemSolver and postSolver, so a key added here appears in both maps. The type word
// is passed on unchecked.
YAML::Node encodeSolver(const Solver& record) {
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node[key("solver", "solver.type")] = record.type;
    node[key("solver", "solver.rtol")] = record.rtol;
    node[key("solver", "solver.atol")] = record.atol;
    node[key("solver", "solver.maxIter")] = unsignedValue(record.maxIter);
    node[key("solver", "solver.verbose")] = record.verbose;
    node[key("solver", "solver.restart")] = unsignedValue(record.restart);
    return node;
}

// Writes the fields common to all placements first, then those of the concrete record chosen by
// its type word. A new kind of placement needs its own branch here, or encoding a domain that
// holds one throws.
YAML::Node encodeTransformation(const GridTransformBase& record) {
    // Only builds the exception; each caller throws it, so a mismatched record and an unknown word
    // give the same message.
    const auto notImplemented = [&] {
        return std::runtime_error("This transformation is not implemented: " + record.type);
    };
    YAML::Node node(YAML::NodeType::Map);
    encodeBase(record, node);
    node["type"] = record.type;
    node["partIDs"] = unsignedSequence(record.partIDs, false);
    node["position"] = unsignedValue(record.position);
    // A missing key stands for "no time function". 0 is an ordinary id and is written.
    if (record.timeId != static_cast<std::size_t>(-1)) node["timeId"] = unsignedValue(record.timeId);
    // The type word says which record this is; a record whose word and type
    // disagree is refused like an unknown word rather than read as the wrong type.
    if (record.type == "scaling") {
        // The type word is a public string that can be changed after construction, so it does not
        // prove the record's class. The pointer form of the cast gives null on a mismatch, which
        // leads to the error above instead of std::bad_cast.
        const auto* scaling = dynamic_cast<const GridScaling*>(&record);
        if (!scaling) throw notImplemented();
        node["factors"] = flowDoubles(scaling->factors);
        node["center"] = flowDoubles(scaling->center);
    } else if (record.type == "translation") {
        const auto* translation = dynamic_cast<const GridTranslation*>(&record);
        if (!translation) throw notImplemented();
        node["shifts"] = flowDoubles(translation->shifts);
    } else if (record.type == "rotation") {
        const auto* rotation = dynamic_cast<const GridRotation*>(&record);
        if (!rotation) throw notImplemented();
        node["axis"] = flowDoubles(rotation->axis);
        node["angle"] = rotation->angle;
        node["center"] = flowDoubles(rotation->center);
    } else if (record.type == "affine") {
        const auto* affine = dynamic_cast<const GridAffine*>(&record);
        if (!affine) throw notImplemented();
        // Nine numbers in one flat list, column by column: row r, column c (from 0) stands at r +
        // 3*c, so row 0, column 2 is the entry at index 6.
        node["A"] = flowDoubles(affine->A);
        node["b"] = flowDoubles(affine->b);
    } else {
        throw notImplemented();
    }
    return node;
}

} // namespace kalvo::conf
