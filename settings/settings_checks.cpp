#include "settings/settings_checks.hpp"

#include <array>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.hpp"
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

template <std::size_t N>
void checkFinite(const std::string& path, const std::array<double, N>& values) {
    for (std::size_t k = 0; k < N; ++k) checkFinite(fmt::format("{}[{}]", path, k), values[k]);
}

// The node at a dotted path below `esProblem`, or an undefined node.
// Walks with reset: assigning one node to another would write into the document.
YAML::Node nodeAt(const YAML::Node& problem, const std::string& key) {
    YAML::Node node;
    node.reset(problem);
    std::istringstream parts(key);
    std::string part;
    while (std::getline(parts, part, '.')) {
        if (!node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
        const YAML::Node next = std::as_const(node)[part];
        if (!next.IsDefined()) return next;
        node.reset(next);
    }
    return node;
}

// A bounded count written with a sign: the decoders refuse it as a bad
// conversion naming only the plain key, so it is refused here first with the
// values that are allowed.
void refuseNegativeCounts(const YAML::Node& problem) {
    for (const Bound& b : bounds()) {
        const YAML::Node node = nodeAt(problem, b.key);
        if (!node.IsDefined() || !node.IsScalar()) continue;
        const std::string& text = node.Scalar();
        const std::size_t first = text.find_first_not_of(" \t");
        if (first != std::string::npos && text[first] == '-') refuseValue(b.key, text.substr(first));
    }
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
    checkFinite("bem.quad.quasiAdm", quad.quasiAdm);
    checkBound("bem.quad.quasiMaxLevel", quad.quasiMaxLevel);
    checkFmm("bem.fmm", settings.bem.fmm);
    checkTree("bem.tree", settings.bem.tree);

    const bem::EvalQuadratureSettings& eval = settings.postEval.quad;
    checkBound("postEval.quad.order", eval.order);
    checkFinite("postEval.quad.minRelDist", eval.minRelDist);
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

void checkSettingsDocument(const YAML::Node& root, std::ostream& warnings) {
    for (const std::string& key : unknownKeys(root)) warnings << "(WW) unknown key '" << key << "' ignored" << std::endl;
    if (root.IsMap() && root["esProblem"].IsMap()) refuseNegativeCounts(root["esProblem"]);
}

void loadCheckedSettings(const std::filesystem::path& path, ESProblem& settings, std::ostream& warnings) {
    const YAML::Node root = loadYaml(path);
    requireProblemRecord(root, path);
    checkSettingsDocument(root, warnings);
    ESProblem decoded = decodeESProblem(root);
    checkSettingValues(decoded);
    settings = std::move(decoded);
}

} // namespace kalvo::conf
