/*
 * Turns a parsed YAML tree into the records of one problem description. readESProblem runs the
 * section readers in turn; their as<T>() calls lead into the convert specialisations at the end,
 * which call back into readRequired and readOptional for single keys. Errors travel as exceptions
 * up to the nearest guarded() call, which prints a report with its key and ends the process; where
 * no guard encloses a read, the exception reaches the caller.
 */
#include "settings/decoders.hpp"

#include <array>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "foundation/exception.hpp"
#include "foundation/stream_bundle.hpp"

namespace kalvo::conf {

namespace {

using Unsigned = unsigned long long;
using Signed = long long;

constexpr std::size_t largestUnsigned = static_cast<std::size_t>(-1);

// Runs a read; whatever it throws is reported under `key` and ends the process.
template <class Read>
void guarded(const std::string& key, Read&& read) {
    try {
        read();
    } catch (...) {
        // The call does not return, so of several nested guards the innermost one names the key
        // and the outer ones never see the error. current_exception() has to be taken here, while
        // the handler is still active.
        reportYamlError(std::current_exception(), key);
    }
}

// The value of a key that must be present; a missing key is the library's
// invalid-node error, raised here so that the enclosing reader reports it.
YAML::Node requireNode(const YAML::Node& map, const std::string& key) {
    YAML::Node value = map[key];
    if (!value.IsDefined()) throw YAML::InvalidNode(key);
    return value;
}

bool isPresent(const YAML::Node& map, const std::string& key) { return map[key].IsDefined(); }

std::vector<std::size_t> toSizes(const YAML::Node& node) {
    const auto values = node.as<std::vector<Unsigned>>();
    return {values.begin(), values.end()};
}

// A missing map, a field that does not convert and a degree refused by the decoder are all
// reported here, under the key "fmm".
void readFmm(const YAML::Node& parent, bem::fmm::Settings& target) {
    guarded("fmm", [&] { target = parent["fmm"].as<bem::fmm::Settings>(); });
}

// The mode flag is read first because it decides which other key is required: {adaptive: false,
// maxLevel: 5} is complete, and a leafSize in it would not be looked at. A bad flag is reported
// under "tree", a bad leafSize or maxLevel under its own name.
void readTree(const YAML::Node& parent, tree::Options& target) {
    guarded("tree", [&] {
        const YAML::Node node = requireNode(parent, "tree");
        // Only the key that the refinement mode needs is read; the other field
        // is reset rather than left at its record default.
        tree::Options options{0, largestUnsigned, false};
        readRequired(node, "opts", "opts.adaptive", options.adaptive);
        if (options.adaptive)
            readRequired(node, "opts", "opts.leafSize", options.leafSize);
        else
            readRequired(node, "opts", "opts.maxLevel", options.maxLevel);
        target = options;
    });
}

void readDomain(const YAML::Node& esp, Domain& target) {
    guarded(stripPrefix("esp", "esp.domain"), [&] {
        const YAML::Node node = requireNode(esp, stripPrefix("esp", "esp.domain"));
        Domain domain;
        const std::string partsKey = stripPrefix("domain", "domain.parts");
        guarded(partsKey, [&] { domain.parts = node[partsKey].as<std::vector<Part>>(); });
        const std::string placementsKey = stripPrefix("domain", "domain.placements");
        if (isPresent(node, placementsKey))
            guarded(placementsKey, [&] {
                // A key written without a value counts as present and fails here, since a null is
                // not a list. Each element goes through decodeGridTransform.
                domain.placements = node[placementsKey].as<std::vector<std::unique_ptr<GridTransformBase>>>();
            });
        readOptional(node, "base", "base.comment", domain.comment);
        target = std::move(domain);
    });
}

// The list must be present, though it may be empty. The name in the report depends on the check
// that fails: a missing epsR is reported as "epsR" by its own guard, an orientation of 2 as
// "dielectrics" by this one.
template <class Record>
void readGuardedList(const YAML::Node& esp, const char* qualifiedKey, std::vector<Record>& target) {
    const std::string key = stripPrefix("esp", qualifiedKey);
    guarded(key, [&] { target = esp[key].as<std::vector<Record>>(); });
}

void readFem(const YAML::Node& esp, FEM& target) {
    const std::string key = stripPrefix("esp", "esp.fem");
    guarded(key, [&] {
        const YAML::Node node = requireNode(esp, key);
        FEM fem;
        readRequired(node, "fem", "fem.order", fem.order);
        readRequired(node, "fem", "fem.quadOrder", fem.quadOrder);
        // Both 0 and the largest value ask for a derived order, which is why fem.order is read
        // first: order 2 gives 2 * 2 + 1 = 5. Any other number is kept as given.
        if (fem.quadOrder == 0 || fem.quadOrder == largestUnsigned) fem.quadOrder = 2 * fem.order + 1;
        readOptional(node, "base", "base.comment", fem.comment);
        // Reached only after the reads above have succeeded, so the target is never left half
        // filled. The other section readers build a local record for the same effect.
        target = std::move(fem);
    });
}

void readBem(const YAML::Node& esp, BEM& target) {
    const std::string key = stripPrefix("esp", "esp.bem");
    guarded(key, [&] {
        const YAML::Node node = requireNode(esp, key);
        BEM bem;
        guarded("quad", [&] { bem.quad = node["quad"].as<bem::QuadratureSettings>(); });
        readFmm(node, bem.fmm);
        readTree(node, bem.tree);
        readOptional(node, "bem", "bem.updateInTime", bem.updateInTime);
        readOptional(node, "base", "base.comment", bem.comment);
        target = std::move(bem);
    });
}

void readBemEval(const YAML::Node& esp, BEMEval& target) {
    const std::string key = stripPrefix("esp", "esp.postEval");
    guarded(key, [&] {
        const YAML::Node node = requireNode(esp, key);
        BEMEval eval;
        // There is no separate guard for quad here, unlike in readBem, so a bad quad field is
        // reported under "postEval".
        eval.quad = node["quad"].as<bem::EvalQuadratureSettings>();
        readFmm(node, eval.fmm);
        readTree(node, eval.tree);
        readOptional(node, "be", "be.updateInTime", eval.updateInTime);
        readOptional(node, "base", "base.comment", eval.comment);
        target = std::move(eval);
    });
}

// Runs inside the guard that readPostProc sets up for "vtkhdf". Once the map is present, active
// must be given; the other keys keep the defaults of the record when absent.
void readVtkhdf(const YAML::Node& node, VTKHDF& target) {
    VTKHDF vtkhdf;
    readRequired(node, "vtkhdf", "vtkhdf.active", vtkhdf.active);
    readOptional(node, "vtkhdf", "vtkhdf.isSinglePrec", vtkhdf.isSinglePrec);
    readOptional(node, "vtkhdf", "vtkhdf.isGZip", vtkhdf.isGZip);
    readOptional(node, "vtkhdf", "vtkhdf.isSZip", vtkhdf.isSZip);
    readOptional(node, "vtkhdf", "vtkhdf.isChecksum", vtkhdf.isChecksum);
    readOptional(node, "base", "base.comment", vtkhdf.comment);
    target = std::move(vtkhdf);
}

void readMatOut(const YAML::Node& node, MatOut& target) {
    MatOut matOut;
    readRequired(node, "matOut", "matOut.active", matOut.active);
    readOptional(node, "matOut", "matOut.timeSteps", matOut.timeSteps);
    readOptional(node, "matOut", "matOut.onException", matOut.onException);
    readOptional(node, "base", "base.comment", matOut.comment);
    target = std::move(matOut);
}

// The map itself is required although each key in it may be left out: an empty map is accepted, a
// missing one is not.
void readPostProc(const YAML::Node& esp, PostProc& target) {
    const std::string key = stripPrefix("esp", "esp.postProc");
    guarded(key, [&] {
        const YAML::Node node = requireNode(esp, key);
        PostProc pp;
        readOptional(node, "pp", "pp.outBasename", pp.outBasename);
        readOptional(node, "pp", "pp.outputFrequency", pp.outputFrequency);
        readOptional(node, "pp", "pp.vtk", pp.vtk);
        const std::string vtkhdfKey = stripPrefix("pp", "pp.vtkhdf");
        if (isPresent(node, vtkhdfKey)) guarded(vtkhdfKey, [&] { readVtkhdf(node[vtkhdfKey], pp.vtkhdf); });
        readOptional(node, "pp", "pp.csv", pp.csv);
        const std::string matOutKey = stripPrefix("pp", "pp.matOut");
        if (isPresent(node, matOutKey)) guarded(matOutKey, [&] { readMatOut(node[matOutKey], pp.matOut); });
        readOptional(node, "pp", "pp.dumpSol", pp.dumpSol);
        const std::string surfacesKey = stripPrefix("pp", "pp.interiorSurfaces");
        if (isPresent(node, surfacesKey))
            pp.interiorSurfaces = node[surfacesKey].as<std::vector<InteriorSurface>>();
        readOptional(node, "base", "base.comment", pp.comment);
        target = std::move(pp);
    });
}

} // namespace

// The match is not tied to the start of the key or to a whole word: with prefix "b", the key
// "ab.x" becomes "ax". New prefixes have to be chosen with that in mind.
std::string stripPrefix(const char* prefix, const char* qualifiedKey) {
    // Prefixes are plain words, so a literal search removes exactly what a
    // pattern match would: every occurrence, scanned left to right, without
    // looking again at text that a removal joins together.
    const std::string marker = std::string(prefix) + ".";
    const std::string key(qualifiedKey);
    std::string stripped;
    std::size_t begin = 0;
    // For "opts.leafSize" and "opts", the hit at 0 copies nothing and moves begin to 5, past the
    // marker; the next search finds none, and the tail "leafSize" is appended after the loop.
    // begin advances only after the copy, which still needs its old value.
    for (std::size_t hit; (hit = key.find(marker, begin)) != std::string::npos; begin = hit + marker.size())
        stripped.append(key, begin, hit - begin);
    stripped.append(key, begin);
    return stripped;
}

// The type of the field selects the overload, so changing a record field's type also changes how
// its key is read and whether a failure is guarded.
void readRequired(const YAML::Node& node, const char* prefix, const char* key, std::size_t& field) {
    const std::string k = stripPrefix(prefix, key);
    guarded(k, [&] { field = node[k].as<Unsigned>(); });
}

void readRequired(const YAML::Node& node, const char* prefix, const char* key, double& field) {
    const std::string k = stripPrefix(prefix, key);
    guarded(k, [&] { field = node[k].as<double>(); });
}

void readRequired(const YAML::Node& node, const char* prefix, const char* key, std::string& field) {
    const std::string k = stripPrefix(prefix, key);
    guarded(k, [&] { field = node[k].as<std::string>(); });
}

void readRequired(const YAML::Node& node, const char* prefix, const char* key, bool& field) {
    field = node[stripPrefix(prefix, key)].as<bool>();
}

void readRequired(const YAML::Node& node, const char* prefix, const char* key,
                  std::vector<std::int64_t>& field) {
    const std::string k = stripPrefix(prefix, key);
    guarded(k, [&] {
        // Decoded as long long so that negative entries such as an orientation of -1 are accepted;
        // assign() then replaces whatever the field held.
        const auto values = node[k].as<std::vector<Signed>>();
        field.assign(values.begin(), values.end());
    });
}

void readOptional(const YAML::Node& node, const char* prefix, const char* key, std::string& field) {
    const std::string k = stripPrefix(prefix, key);
    const YAML::Node value = node[k];
    if (!value.IsDefined()) return;
    guarded(k, [&] { field = value.as<std::string>(); });
}

void readOptional(const YAML::Node& node, const char* prefix, const char* key,
                  std::vector<std::size_t>& field) {
    const std::string k = stripPrefix(prefix, key);
    const YAML::Node value = node[k];
    if (!value.IsDefined()) return;
    guarded(k, [&] { field = toSizes(value); });
}

void readOptional(const YAML::Node& node, const char* prefix, const char* key, bool& field) {
    const YAML::Node value = node[stripPrefix(prefix, key)];
    if (value.IsDefined()) field = value.as<bool>();
}

void readOptional(const YAML::Node& node, const char* prefix, const char* key, std::size_t& field) {
    const YAML::Node value = node[stripPrefix(prefix, key)];
    if (value.IsDefined()) field = value.as<Unsigned>();
}

namespace {

// Whatever the run has written so far goes out before a report.
void flushOutputs() {
    for (std::ostream* stream : {static_cast<std::ostream*>(&io::out), static_cast<std::ostream*>(&io::log),
                                 static_cast<std::ostream*>(&io::aux), static_cast<std::ostream*>(&io::err)})
        stream->flush();
    std::cerr.flush();
}

} // namespace

// The detail is printed first because the report that follows leaves it out: a std::runtime_error
// takes the general branch of reportYamlError, which prints only "Unknown exception" and the key.
void reportSettingRefusal(const std::string& detail, const std::string& key) {
    flushOutputs();
    std::cout << "\n(EE) " << detail;
    reportYamlError(std::make_exception_ptr(std::runtime_error(detail)), key);
}

void reportYamlError(std::exception_ptr error, const std::string& key) {
    flushOutputs();
    try {
        // Rethrowing lets the catch clauses sort the error by type. A null pointer must not be
        // rethrown, so it is replaced by an ordinary exception that ends in the general branch.
        if (error) std::rethrow_exception(error);
        throw std::runtime_error("no exception");
    } catch (const YAML::RepresentationException& e) {
        std::cout << "\n(EE) YAML Representation exception: " << e.what() << "\n"
                  << "(EE) when trying to read \"" << key << "\"" << std::endl;
    } catch (...) {
        std::cout << "\n(EE) Unknown exception\n"
                  << "(EE) when trying to read \"" << key << "\"" << std::endl;
    }
    std::cout.flush();
    std::cerr.flush();
    // std::exit does not unwind the stack: static objects are destroyed, but the half-built
    // records in the calling readers are not, and no caller gets to clean up or continue.
    std::exit(1);
}

// Picks the record class from type, then fills the shared fields through the base pointer. An
// unknown type throws, and for a list read by readDomain that is reported under "placements".
bool decodeGridTransform(const YAML::Node& node, std::unique_ptr<GridTransformBase>& target) {
    const auto type = node["type"].as<std::string>();
    if (type == "scaling") {
        auto record = std::make_unique<GridScaling>();
        GridScaling& scaling = *record;
        // Ownership moves to target before the fields are read; the reference stays valid because
        // moving a unique_ptr does not move the record. If a read below throws, target already
        // holds the partly filled record.
        target = std::move(record);
        // yaml-cpp accepts a list for std::array only when its length matches, so two or four
        // factors are refused.
        scaling.factors = node["factors"].as<std::array<double, 3>>();
        scaling.center = node["center"].as<std::array<double, 3>>();
    } else if (type == "translation") {
        auto record = std::make_unique<GridTranslation>();
        GridTranslation& translation = *record;
        target = std::move(record);
        translation.shifts = node["shifts"].as<std::array<double, 3>>();
    } else if (type == "rotation") {
        auto record = std::make_unique<GridRotation>();
        GridRotation& rotation = *record;
        target = std::move(record);
        rotation.axis = node["axis"].as<std::array<double, 3>>();
        rotation.center = node["center"].as<std::array<double, 3>>();
        rotation.angle = node["angle"].as<double>();
    } else if (type == "affine") {
        auto record = std::make_unique<GridAffine>();
        GridAffine& affine = *record;
        target = std::move(record);
        affine.A = node["A"].as<std::array<double, 9>>();
        affine.b = node["b"].as<std::array<double, 3>>();
    } else {
        throw std::runtime_error("This transformation is not decodable " + type);
    }
    target->partIDs = toSizes(node["partIDs"]);
    if (isPresent(node, "position")) target->position = node["position"].as<Unsigned>();
    if (isPresent(node, "timeId")) target->timeId = node["timeId"].as<Unsigned>();
    readOptional(node, "base", "base.comment", target->comment);
    return true;
}

// The order of the reads decides which of several errors is reported, as the first guarded failure
// ends the process. Each list and section map read here must be present, so a problem without
// electrodes still needs an empty list.
ESProblem readESProblem(const YAML::Node& node) {
    ESProblem problem;
    readDomain(node, problem.domain);
    readGuardedList(node, "esp.dielectrics", problem.dielectrics);
    readGuardedList(node, "esp.electrodes", problem.electrodes);
    // Failures in the floating list itself and in the two solver maps reach
    // the caller.
    problem.floatings = node[stripPrefix("esp", "esp.floatings")].as<std::vector<Floating>>();
    readFem(node, problem.fem);
    readBem(node, problem.bem);
    readBemEval(node, problem.postEval);
    readPostProc(node, problem.postProc);
    problem.systemSolver = node[stripPrefix("esp", "esp.systemSolver")].as<Solver>();
    problem.postSolver = node[stripPrefix("esp", "esp.postSolver")].as<Solver>();
    readRequired(node, "esp", "esp.numThreads", problem.numThreads);
    readOptional(node, "base", "base.comment", problem.comment);
    return problem;
}

} // namespace kalvo::conf

namespace YAML {

using namespace kalvo::conf;

bool convert<ESProblem>::decode(const Node& node, ESProblem& rhs) {
    rhs = readESProblem(node);
    return true;
}

bool convert<Part>::decode(const Node& node, Part& rhs) {
    readRequired(node, "part", "part.name", rhs.name);
    readRequired(node, "part", "part.id", rhs.id);
    // id has to be read before this, as it fills an empty list: id 7 without regionIds gives [7],
    // and so does an explicit empty list.
    readOptional(node, "part", "part.regionIds", rhs.regionIds);
    // A part without its own region list stands for the region of its id.
    if (rhs.regionIds.empty()) rhs.regionIds.push_back(rhs.id);
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

bool convert<Dielectric>::decode(const Node& node, Dielectric& rhs) {
    readRequired(node, "diel", "diel.partId", rhs.partId);
    readRequired(node, "diel", "diel.epsR", rhs.epsR);
    readRequired(node, "diel", "diel.orientations", rhs.orientations);
    // Runs after the conversion, so it sees numbers only; an empty list passes. The exception goes
    // to the guard in readGuardedList.
    for (const std::int64_t orientation : rhs.orientations)
        if (orientation < -1 || orientation > 1) throw std::runtime_error("Orientation can only be -1, +1 or 0");
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

bool convert<Electrode>::decode(const Node& node, Electrode& rhs) {
    readRequired(node, "elec", "elec.partId", rhs.partId);
    readRequired(node, "elec", "elec.voltage", rhs.voltage);
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

bool convert<Floating>::decode(const Node& node, Floating& rhs) {
    readRequired(node, "flot", "flot.partId", rhs.partId);
    readRequired(node, "flot", "flot.charge", rhs.charge);
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

bool convert<InteriorSurface>::decode(const Node& node, InteriorSurface& rhs) {
    readRequired(node, "is", "is.id", rhs.id);
    readRequired(node, "is", "is.name", rhs.name);
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

bool convert<Solver>::decode(const Node& node, Solver& rhs) {
    readRequired(node, "solver", "solver.type", rhs.type);
    readRequired(node, "solver", "solver.rtol", rhs.rtol);
    readRequired(node, "solver", "solver.atol", rhs.atol);
    readRequired(node, "solver", "solver.maxIter", rhs.maxIter);
    readOptional(node, "solver", "solver.verbose", rhs.verbose);
    readOptional(node, "solver", "solver.restart", rhs.restart);
    readOptional(node, "base", "base.comment", rhs.comment);
    return true;
}

// All six values are required and none has a guard here, so a failure is reported under the map
// being read, "quad" in readBem.
bool convert<kalvo::bem::QuadratureSettings>::decode(const Node& node, kalvo::bem::QuadratureSettings& rhs) {
    rhs.regular = node["regular"].as<unsigned long long>();
    rhs.singularXi = node["singularXi"].as<unsigned long long>();
    rhs.singularEta = node["singularEta"].as<unsigned long long>();
    rhs.quasiOrder = node["quasiOrder"].as<unsigned long long>();
    rhs.quasiAdm = node["quasiAdm"].as<double>();
    rhs.quasiMaxLevel = node["quasiMaxLevel"].as<unsigned long long>();
    return true;
}

bool convert<kalvo::bem::EvalQuadratureSettings>::decode(const Node& node,
                                                         kalvo::bem::EvalQuadratureSettings& rhs) {
    rhs.order = node["order"].as<unsigned long long>();
    rhs.minRelDist = node["minRelDist"].as<double>();
    rhs.maxLevel = node["maxLevel"].as<unsigned long long>();
    return true;
}

bool convert<kalvo::bem::fmm::Settings>::decode(const Node& node, kalvo::bem::fmm::Settings& rhs) {
    rhs.degree = node["degree"].as<unsigned long long>();
    rhs.leafQuadratureOrder = node["leafQuadratureOrder"].as<unsigned long long>();
    // Both marker values ask for a derived order, so degree has to be read first: degree 5 gives 5
    // + 3 = 8.
    if (rhs.leafQuadratureOrder == 0 || rhs.leafQuadratureOrder == static_cast<std::size_t>(-1))
        rhs.leafQuadratureOrder = rhs.degree + 3;
    // The smallest accepted degree is 3. In a bem or postEval map the exception is caught by the
    // guard in readFmm.
    if (rhs.degree < 3)
        throw kalvo::utility::Exception<std::runtime_error>("The FMM expansion degree must be >= 3");
    return true;
}

} // namespace YAML
