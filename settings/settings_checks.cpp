#include "settings/settings_checks.hpp"

#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.hpp"
#include "foundation/text_scanner.hpp"
#include "settings/decoders.hpp"
#include "settings/loader.hpp"
#include "settings/schema_writer.hpp"

namespace kalvo::conf {

namespace {

using Error = utility::Exception<std::runtime_error>;

// The largest order of the triangle rule table: surface rules above it fall
// back to it, so a larger order only pretends to be honoured.
constexpr std::uint64_t largestSurfaceOrder = 19;
// Finite-element orders whose element integrals (degree 2 p + 1, the derived
// quadrature order) the triangle rules still integrate exactly.
constexpr std::uint64_t largestFemOrder = (largestSurfaceOrder - 1) / 2;
// Levels of the octree's Morton keys and of the reference-cell subdivision keys.
constexpr std::uint64_t largestTreeLevel = 21;
constexpr std::uint64_t largestSubdivisionLevel = 31;
// The singular integrals' tables hold about singularXi (singularEta / 2)^3
// points per case, and every near pair runs through them: on a 320-element
// sphere singularXi 40 takes 4 s, singularEta 20 takes 12 s (40: over a
// minute and half a GiB), against 1 s at 8 for both.
constexpr std::uint64_t largestSingularXi = 40;
constexpr std::uint64_t largestSingularEta = 20;
// Expansion degree: the multipole and local tables grow like p^3 per level;
// on a 320-element sphere degree 40 takes 185 MiB, 80 1.2 GiB and 200 more
// than 7 GiB. Degree 40 is far beyond the accuracy the quadrature delivers.
constexpr std::uint64_t largestFmmDegree = 40;
// GMRES keeps restart + 3 vectors of the system's length: at 1000, 8 GB for a
// million unknowns.
constexpr std::uint64_t largestRestart = 1000;
// Worker threads: far more than any machine this runs on has cores, and few
// enough that making them cannot exhaust the process's resources.
constexpr std::uint64_t largestThreadCount = 4096;

// Real settings whose cost grows without bound with their value; past these
// values the result no longer changes. Measured on the 320-element example
// sphere (order 0, rtol 1e-8): quasiAdm subdivides every nearly singular pair
// whose distance over size is below it, down to quasiMaxLevel. The charge is
// the same in all 9 printed digits from quasiAdm 4 on, and the field at 1000
// points 0.15 and 1 from the sphere changes by 7.6e-10 from 5 to 8; the solve
// takes 0.26 s at 1, 4.4 s at 5, 55 s at 8, 162 s at 16 and did not end in
// 500 s at 1e300.
constexpr double largestQuasiAdm = 5.0;
// minRelDist makes every point-element pair nearer than it (in element sizes)
// a subdivided one, up to all of them. On those 1000 points the field changes
// by 1.2e-12 from 16 to 64, 3.9e-4 from 1 to 64; the evaluation takes 0.12 s
// at 1, 1.9 s at 16 and 8.9 s at 64, growing with the pairs it takes in.
constexpr double largestMinRelDist = 16.0;

// A leaf must hold an element: with leaf size 0 every box is split down to the
// deepest level of the keys, and the solve on that tree does not converge.
constexpr std::uint64_t noLimit = static_cast<std::uint64_t>(-1);

struct Bound {
    const char* key;
    std::uint64_t smallest;
    std::uint64_t largest;
};

const std::vector<Bound>& bounds() {
    static const std::vector<Bound> table{
        {"fem.order", 0, largestFemOrder},
        {"fem.quadOrder", 1, largestSurfaceOrder},
        {"bem.quad.regular", 1, largestSurfaceOrder},
        {"bem.quad.singularXi", 1, largestSingularXi},
        {"bem.quad.singularEta", 1, largestSingularEta},
        {"bem.quad.quasiOrder", 0, largestSurfaceOrder},
        {"bem.quad.quasiMaxLevel", 0, largestSubdivisionLevel},
        {"bem.fmm.degree", 3, largestFmmDegree},
        {"bem.fmm.leafQuadratureOrder", 1, largestSurfaceOrder},
        {"bem.tree.leafSize", 1, noLimit},
        {"bem.tree.maxLevel", 0, largestTreeLevel},
        {"postEval.quad.order", 1, largestSurfaceOrder},
        {"postEval.quad.maxLevel", 0, largestSubdivisionLevel},
        {"postEval.fmm.degree", 3, largestFmmDegree},
        {"postEval.fmm.leafQuadratureOrder", 1, largestSurfaceOrder},
        {"postEval.tree.leafSize", 1, noLimit},
        {"postEval.tree.maxLevel", 0, largestTreeLevel},
        {"systemSolver.restart", 1, largestRestart},
        {"postSolver.restart", 1, largestRestart},
        {"numThreads", 0, largestThreadCount},
    };
    return table;
}

const Bound& boundOf(const std::string& key) {
    for (const Bound& b : bounds())
        if (key == b.key) return b;
    throw Error("No bound for setting " + key);
}

std::string allowedText(const Bound& b) {
    std::string text =
        b.largest == noLimit ? fmt::format("{} or more", b.smallest) : fmt::format("{} to {}", b.smallest, b.largest);
    if (std::string(b.key) == "numThreads") text += " (0: one per core)";
    return text;
}

[[noreturn]] void refuseValue(const std::string& key, const std::string& value) {
    const Bound& b = boundOf(key);
    throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", key, value,
                            allowedText(b)));
}

void checkBound(const std::string& key, std::uint64_t value) {
    const Bound& b = boundOf(key);
    if (value < b.smallest || value > b.largest) refuseValue(key, std::to_string(value));
}

void checkFinite(const std::string& path, double value) {
    if (!std::isfinite(value))
        throw Error(fmt::format("Setting esProblem.{} = {} is not a finite number", path, value));
}

// Voltages and charges: the force density (eps0 times the squared field)
// overflows first, and the field grows with the loads over the size of the
// mesh's features. The 320-element unit sphere of the example computes finite
// forces up to 1e159 V and overflows at 1e160 V; 1e100 leaves about 59 orders
// of magnitude for small features, and a run still refuses any result that is
// not finite.
constexpr double largestLoad = 1e100;

void checkLoad(const std::string& path, double value) {
    checkFinite(path, value);
    if (std::abs(value) > largestLoad)
        throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: -1e100 to 1e100", path,
                                value));
}

// A finite real up to `largest`; below that every value is allowed (0 or
// less switches the subdivision off).
void checkReal(const std::string& path, double value, double largest) {
    checkFinite(path, value);
    if (value > largest)
        throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: at most {} (0 or less: "
                                "no subdivision)",
                                path, value, largest));
}

template <std::size_t N>
void checkFinite(const std::string& path, const std::array<double, N>& values) {
    for (std::size_t k = 0; k < N; ++k) checkFinite(fmt::format("{}[{}]", path, k), values[k]);
}

// The schema of the settings records, extended by the keys the decoders read
// that it does not list: every record's comment (handled while walking), the
// post solver (declared like the system solver) and the evaluation
// quadrature's minimal distance under its decoded name.
const YAML::Node& schema() {
    static const YAML::Node root = [] {
        std::ostringstream text;
        ESProblem problem;
        writeSchema(text, problem);
        YAML::Node node = YAML::Load(text.str());
        node["properties"]["postSolver"] = YAML::Clone(node["properties"]["systemSolver"]);
        node["properties"]["postEval"]["properties"]["quad"]["properties"]["minRelDist"] =
            YAML::Clone(node["properties"]["postEval"]["properties"]["quad"]["properties"]["minimalDist"]);
        return node;
    }();
    return root;
}

// The alternatives a schema node stands for: the node itself, its reference
// or each branch of a one-of.
void alternatives(const YAML::Node& node, std::vector<YAML::Node>& out) {
    if (!node.IsMap()) return;
    if (const YAML::Node ref = node["$ref"]; ref.IsDefined() && ref.IsScalar()) {
        const std::string prefix = "#/$defs/";
        const std::string target = ref.Scalar();
        if (target.rfind(prefix, 0) == 0) alternatives(schema()["$defs"][target.substr(prefix.size())], out);
        return;
    }
    if (const YAML::Node branches = node["oneOf"]; branches.IsDefined() && branches.IsSequence()) {
        for (const YAML::Node& branch : branches) alternatives(branch, out);
        return;
    }
    out.push_back(node);
}

void collectUnknown(const YAML::Node& value, const YAML::Node& declared, const std::string& path,
                    std::vector<std::string>& unknown) {
    std::vector<YAML::Node> options;
    alternatives(declared, options);
    if (value.IsMap()) {
        for (const auto& entry : value) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
            if (key == "comment") continue;
            const YAML::Node* match = nullptr;
            for (const YAML::Node& option : options) {
                const YAML::Node properties = option["properties"];
                if (properties.IsDefined() && properties.IsMap() && properties[key].IsDefined()) {
                    match = &option;
                    break;
                }
            }
            if (!match) {
                unknown.push_back(path + "." + key);
                continue;
            }
            collectUnknown(entry.second, (*match)["properties"][key], path + "." + key, unknown);
        }
    } else if (value.IsSequence()) {
        for (const YAML::Node& option : options) {
            const YAML::Node items = option["items"];
            if (!items.IsDefined()) continue;
            for (std::size_t k = 0; k < value.size(); ++k)
                collectUnknown(value[k], items, fmt::format("{}[{}]", path, k), unknown);
            return;
        }
    }
}

// Where a node stands in the settings files: " ('x.yaml', line 3)", or the
// line alone when the files are not known.
std::string located(const SettingsDocument* document, const YAML::Mark& mark) {
    if (document) {
        const std::string where = document->where(mark);
        return where.empty() ? "" : " " + where;
    }
    return mark.is_null() || mark.line < 0 ? "" : fmt::format(" (line {})", mark.line + 1);
}

// "'x.yaml', line 3" for the repeated-key message.
std::string placeText(const SettingsDocument* document, const YAML::Mark& mark) {
    const std::string where = located(document, mark);
    return where.size() > 3 ? where.substr(2, where.size() - 3) : std::string("an unknown line");
}

void refuseRepeatedKeys(const YAML::Node& node, const std::string& path, const SettingsDocument* document) {
    if (node.IsMap()) {
        std::map<std::string, YAML::Mark> seen;
        for (const auto& entry : node) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
            if (entry.first.IsScalar()) {
                const auto [first, fresh] = seen.emplace(key, entry.first.Mark());
                if (!fresh)
                    throw Error(fmt::format("The key '{}' is given twice in {}: {} and {}; remove one of them",
                                            io::shownText(key), path.empty() ? "the top-level map" : "the map " + path,
                                            placeText(document, first->second),
                                            placeText(document, entry.first.Mark())));
            }
            refuseRepeatedKeys(entry.second, path.empty() ? key : path + "." + key, document);
        }
    } else if (node.IsSequence()) {
        std::size_t k = 0;
        for (const YAML::Node& item : node) refuseRepeatedKeys(item, fmt::format("{}[{}]", path, k++), document);
    }
}

// The values allowed for an integer setting (list indices do not matter).
std::string allowedIntegers(const std::string& path) {
    static const std::regex index(R"(\[[0-9]+\])");
    const std::string key = std::regex_replace(path, index, "");
    for (const Bound& b : bounds())
        if (key == b.key) return allowedText(b);
    return "0 or more";
}

// `at` stands for an empty value, whose own mark lies past it: the mark of
// its key, or of the list item.
[[noreturn]] void refuseKind(const std::string& path, const YAML::Node& value, const std::string& wanted,
                             const std::string& allowed, const SettingsDocument* document, const YAML::Mark& at) {
    std::string text = "Setting esProblem." + path;
    if (value.IsScalar()) text += " = " + io::shownText(value.Scalar()) + " is not " + wanted;
    else text += std::string(value.IsNull() ? " is empty" : value.IsSequence() ? " is a list" : " is a map") +
                 ", not " + wanted;
    if (!allowed.empty()) text += "; allowed values: " + allowed;
    throw Error(text + located(document, value.IsNull() ? at : value.Mark()));
}

// An integer text that does not fit the unsigned 64-bit settings: negative,
// or too large.
bool isIntegerOutOfRange(const std::string& text) {
    static const std::regex integer(R"([-+]?(0[xX][0-9a-fA-F]+|[0-9]+))");
    return std::regex_match(text, integer);
}

void checkInteger(const YAML::Node& value, const std::string& path, const SettingsDocument* document,
                  const YAML::Mark& at) {
    // Orientations are the one signed list: -1, 0 or +1.
    if (path.find(".orientations[") != std::string::npos) {
        long long orientation = 0;
        if (!value.IsScalar() || !YAML::convert<long long>::decode(value, orientation))
            refuseKind(path, value, "an integer", "-1, 0, 1", document, at);
        if (orientation < -1 || orientation > 1)
            reportSettingRefusal(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: -1, 0, 1",
                                             path, io::shownText(value.Scalar())),
                                 "dielectrics");
        return;
    }
    const std::string allowed = allowedIntegers(path);
    if (!value.IsScalar()) refuseKind(path, value, "an integer", allowed, document, at);
    const std::string& raw = value.Scalar();
    const std::size_t first = raw.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? std::string() : raw.substr(first);
    unsigned long long number = 0;
    const bool converts = YAML::convert<unsigned long long>::decode(value, number);
    if (converts && !text.starts_with('-')) {
        // The decoder's own check; its report stays, with the range first.
        if ((path == "bem.fmm.degree" || path == "postEval.fmm.degree") && number < 3)
            reportSettingRefusal(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", path,
                                             io::shownText(text), allowed),
                                 "fmm");
        return;
    }
    if (converts || isIntegerOutOfRange(text))
        throw Error(fmt::format("Setting esProblem.{} = {} is out of range; allowed values: {}", path,
                                io::shownText(text), allowed));
    refuseKind(path, value, "an integer", allowed, document, at);
}

// The placement kind that a placement map names by its `type`.
const YAML::Node* placementKind(const YAML::Node& value, const std::vector<YAML::Node>& kinds,
                                const std::string& path, const SettingsDocument* document, const YAML::Mark& at) {
    std::string names;
    for (const YAML::Node& kind : kinds) {
        const YAML::Node word = kind["properties"]["type"]["const"];
        if (word.IsDefined() && word.IsScalar()) names += (names.empty() ? "" : ", ") + word.Scalar();
    }
    if (!value.IsMap()) refuseKind(path, value, "a map", "", document, at);
    const YAML::Node type = value["type"];
    if (!type.IsDefined()) return nullptr; // the decoder names the missing key
    if (!type.IsScalar()) refuseKind(path + ".type", type, "a text", names, document, at);
    for (const YAML::Node& kind : kinds) {
        const YAML::Node word = kind["properties"]["type"]["const"];
        if (word.IsDefined() && word.IsScalar() && word.Scalar() == type.Scalar()) return &kind;
    }
    reportSettingRefusal(fmt::format("Setting esProblem.{}.type = {} is not a placement type; allowed values: {}{}",
                                     path, io::shownText(type.Scalar()), names, located(document, type.Mark())),
                         "placements");
}

// Refuses the first value whose kind (map, list, integer, number, boolean,
// text) is not the one its key declares, before the decoders read it.
void checkKinds(const YAML::Node& value, const YAML::Node& declared, const std::string& path,
                const SettingsDocument* document, const YAML::Mark& at) {
    std::vector<YAML::Node> options;
    alternatives(declared, options);
    if (options.empty()) return;
    const YAML::Node* chosen = &options.front();
    if (options.size() > 1) {
        chosen = placementKind(value, options, path, document, at);
        if (!chosen) return;
    }
    const YAML::Node typeNode = (*chosen)["type"];
    const std::string kind = typeNode.IsDefined() && typeNode.IsScalar() ? typeNode.Scalar() : std::string();
    if (kind == "object") {
        if (!value.IsMap()) refuseKind(path, value, "a map", "", document, at);
        const YAML::Node properties = (*chosen)["properties"];
        for (const auto& entry : value) {
            if (!entry.first.IsScalar()) continue;
            const std::string& key = entry.first.Scalar();
            const std::string child = path.empty() ? key : path + "." + key;
            if (key == "comment") {
                if (!entry.second.IsScalar() && !entry.second.IsNull())
                    refuseKind(child, entry.second, "a text", "", document, entry.first.Mark());
                continue;
            }
            if (!properties.IsDefined() || !properties.IsMap()) continue;
            const YAML::Node property = properties[key];
            if (property.IsDefined()) checkKinds(entry.second, property, child, document, entry.first.Mark());
            // else: an unknown key
        }
    } else if (kind == "array") {
        if (!value.IsSequence()) refuseKind(path, value, "a list", "", document, at);
        const YAML::Node items = (*chosen)["items"];
        // Number triples and nonuples have a fixed length.
        const YAML::Node itemType = items["type"];
        const YAML::Node length = (*chosen)["minItems"];
        if (itemType.IsDefined() && itemType.IsScalar() && itemType.Scalar() == "number" && length.IsScalar() &&
            std::to_string(value.size()) != length.Scalar())
            throw Error(fmt::format("Setting esProblem.{} is a list of {} numbers, not {}{}", path, value.size(),
                                    length.Scalar(), located(document, value.Mark())));
        std::size_t k = 0;
        for (const YAML::Node& item : value)
            checkKinds(item, items, fmt::format("{}[{}]", path, k++), document, item.IsNull() ? at : item.Mark());
    } else if (kind == "integer") {
        checkInteger(value, path, document, at);
    } else if (kind == "number") {
        double number = 0.0;
        if (!value.IsScalar() || !YAML::convert<double>::decode(value, number))
            refuseKind(path, value, "a number", "", document, at);
    } else if (kind == "boolean") {
        bool flag = false;
        if (!value.IsScalar() || !YAML::convert<bool>::decode(value, flag))
            refuseKind(path, value, "true or false", "", document, at);
    } else if (kind == "string") {
        const YAML::Node allowed = (*chosen)["enum"];
        if (allowed.IsDefined() && allowed.IsSequence()) {
            std::string names;
            bool found = false;
            for (const YAML::Node& name : allowed) {
                names += (names.empty() ? "" : ", ") + name.Scalar();
                found = found || (value.IsScalar() && name.Scalar() == value.Scalar());
            }
            if (!found) refuseKind(path, value, value.IsScalar() ? "allowed" : "a text", names, document, at);
        } else if (!value.IsScalar() && !value.IsNull()) {
            refuseKind(path, value, "a text", "", document, at);
        }
    }
}

void checkDocument(const YAML::Node& root, const SettingsDocument* document, std::ostream& warnings) {
    refuseRepeatedKeys(root, "", document);
    if (root.IsMap() && root["esProblem"].IsMap()) checkKinds(root["esProblem"], schema(), "", document, root["esProblem"].Mark());
    for (const std::string& key : unknownKeys(root)) warnings << "(WW) unknown key '" << key << "' ignored" << std::endl;
}

// Only the key of the tree's refinement mode is read; the other stays unchecked.
void checkTree(const std::string& prefix, const tree::Options& options) {
    if (options.adaptive) checkBound(prefix + ".leafSize", options.leafSize);
    else checkBound(prefix + ".maxLevel", options.maxLevel);
}

void checkFmm(const std::string& prefix, const bem::fmm::Settings& fmm) {
    checkBound(prefix + ".degree", fmm.degree);
    checkBound(prefix + ".leafQuadratureOrder", fmm.leafQuadratureOrder);
}

void checkSolver(const std::string& prefix, const Solver& solver) {
    checkFinite(prefix + ".rtol", solver.rtol);
    checkFinite(prefix + ".atol", solver.atol);
    checkBound(prefix + ".restart", solver.restart);
}

void checkPlacement(const std::string& path, const GridTransformBase& placement) {
    if (const auto* p = dynamic_cast<const GridScaling*>(&placement)) {
        checkFinite(path + ".factors", p->factors);
        checkFinite(path + ".center", p->center);
    } else if (const auto* p = dynamic_cast<const GridTranslation*>(&placement)) {
        checkFinite(path + ".shifts", p->shifts);
    } else if (const auto* p = dynamic_cast<const GridRotation*>(&placement)) {
        checkFinite(path + ".axis", p->axis);
        checkFinite(path + ".center", p->center);
        checkFinite(path + ".angle", p->angle);
    } else if (const auto* p = dynamic_cast<const GridAffine*>(&placement)) {
        checkFinite(path + ".A", p->A);
        checkFinite(path + ".b", p->b);
    }
}

} // namespace

const std::vector<SettingBound>& settingBounds() {
    static const std::vector<SettingBound> table = [] {
        std::vector<SettingBound> out;
        for (const Bound& b : bounds()) out.push_back({b.key, b.largest});
        return out;
    }();
    return table;
}

void requireProblemRecord(const YAML::Node& root, const std::filesystem::path& path) {
    if (root.IsMap() && root["esProblem"].IsDefined() && root["esProblem"].IsMap()) return;
    throw Error("Settings file '" + path.string() + "' holds no esProblem record (a map under the key 'esProblem')");
}

std::vector<std::string> unknownKeys(const YAML::Node& root) {
    std::vector<std::string> unknown;
    if (!root.IsMap()) return unknown;
    const YAML::Node problem = root["esProblem"];
    if (problem.IsDefined()) collectUnknown(problem, schema(), "esProblem", unknown);
    return unknown;
}

void checkSettingValues(const ESProblem& settings) {
    for (std::size_t k = 0; k < settings.domain.placements.size(); ++k)
        if (settings.domain.placements[k])
            checkPlacement(fmt::format("domain.placements[{}]", k), *settings.domain.placements[k]);
    for (std::size_t k = 0; k < settings.dielectrics.size(); ++k)
        checkFinite(fmt::format("dielectrics[{}].epsR", k), settings.dielectrics[k].epsR);
    for (std::size_t k = 0; k < settings.electrodes.size(); ++k)
        checkLoad(fmt::format("electrodes[{}].voltage", k), settings.electrodes[k].voltage);
    for (std::size_t k = 0; k < settings.floatings.size(); ++k)
        checkLoad(fmt::format("floatings[{}].charge", k), settings.floatings[k].charge);

    checkBound("fem.order", settings.fem.order);
    checkBound("fem.quadOrder", settings.fem.quadOrder);

    const bem::QuadratureSettings& quad = settings.bem.quad;
    checkBound("bem.quad.regular", quad.regular);
    checkBound("bem.quad.singularXi", quad.singularXi);
    checkBound("bem.quad.singularEta", quad.singularEta);
    checkBound("bem.quad.quasiOrder", quad.quasiOrder);
    checkReal("bem.quad.quasiAdm", quad.quasiAdm, largestQuasiAdm);
    checkBound("bem.quad.quasiMaxLevel", quad.quasiMaxLevel);
    checkFmm("bem.fmm", settings.bem.fmm);
    checkTree("bem.tree", settings.bem.tree);

    const bem::EvalQuadratureSettings& eval = settings.postEval.quad;
    checkBound("postEval.quad.order", eval.order);
    checkReal("postEval.quad.minRelDist", eval.minRelDist, largestMinRelDist);
    checkBound("postEval.quad.maxLevel", eval.maxLevel);
    checkFmm("postEval.fmm", settings.postEval.fmm);
    checkTree("postEval.tree", settings.postEval.tree);

    checkSolver("systemSolver", settings.systemSolver);
    checkSolver("postSolver", settings.postSolver);
    checkBound("numThreads", settings.numThreads);
}

std::vector<std::filesystem::path> settingsFiles(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files{path};
    std::error_code ec;
    // Only a regular file is parsed: a device or a pipe might never end.
    if (!std::filesystem::is_regular_file(path, ec)) return files;
    try {
        const YAML::Node root = YAML::LoadFile(path.string());
        const YAML::Node includes = root.IsMap() ? root["includes"] : YAML::Node();
        if (includes.IsDefined() && includes.IsSequence())
            for (const YAML::Node& entry : includes)
                if (entry.IsScalar()) files.push_back(path.parent_path() / entry.Scalar());
    } catch (const std::exception&) {
        // The loader reports what is wrong with the file; here it only names
        // the files that must not be written over.
    }
    return files;
}

void checkSettingsDocument(const YAML::Node& root, std::ostream& warnings) { checkDocument(root, nullptr, warnings); }

void checkSettingsDocument(const SettingsDocument& document, std::ostream& warnings) {
    checkDocument(document.root, &document, warnings);
}

void loadCheckedSettings(const std::filesystem::path& path, ESProblem& settings, std::ostream& warnings) {
    const SettingsDocument document = loadSettingsDocument(path);
    const YAML::Node& root = document.root;
    requireProblemRecord(root, path);
    checkSettingsDocument(document, warnings);
    ESProblem decoded = decodeESProblem(root);
    checkSettingValues(decoded);
    settings = std::move(decoded);
}

} // namespace kalvo::conf
