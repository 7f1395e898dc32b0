#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "linear_algebra/solvers.hpp"
#include "settings/bem_settings.hpp"
#include "settings/placements.hpp"
#include "settings/records.hpp"
#include "settings/schema_writer.hpp"
#include "settings/tree_options.hpp"

// Field declarations for the JSON schema, one writer call per field in the
// order the schema lists them. Defaults either follow the declared record
// (the record's own value) or are fixed here, whatever the record holds.
// The ranges are not part of the schema: the value checks refuse a decoded
// value outside its range, and name the range in the message.
namespace kalvo::conf {

namespace detail_ {

constexpr double noLimit = std::numeric_limits<double>::infinity();

// The largest order of the triangle rule table: surface rules above it fall
// back to it, so a larger order only pretends to be honoured.
constexpr double largestSurfaceOrder = 19;
// Orders of surface rules: 1 to the table's largest.
const ValueRange surfaceOrders{1, largestSurfaceOrder};
// Levels of the reference-cell subdivision keys.
const ValueRange subdivisionLevels{0, 31};
// Expansion degree: the multipole and local tables grow like p^3 per level;
// on a 320-element sphere degree 40 takes 185 MiB, 80 1.2 GiB and 200 more
// than 7 GiB. Degree 40 is far beyond the accuracy the quadrature delivers.
const ValueRange fmmDegrees{3, 40};
// A leaf must hold an element: with leaf size 0 every box is split down to the
// deepest level of the keys, and the solve on that tree does not converge.
const ValueRange leafSizes{1, noLimit};
// Levels of the octree's Morton keys.
const ValueRange treeLevels{0, 21};

} // namespace detail_

namespace {

using namespace detail_;

// decl, with the range its decoded value must lie in.
template <class T>
FieldDecl<T> within(FieldDecl<T> decl, ValueRange range) {
    decl.range = std::move(range);
    return decl;
}

template <class T>
FieldDecl<T> field(std::string name, T& value, std::string title, bool required, std::string description = "",
                   std::type_identity_t<std::optional<T>> defaultValue = std::nullopt) {
    return FieldDecl<T>{std::move(name), &value, std::move(title), required, std::move(description),
                        std::move(defaultValue)};
}

// Nested records are never copied into their declaration.
template <class R>
FieldDecl<R> object(std::string name, R& value, std::string title, bool required) {
    return FieldDecl<R>{.name = std::move(name), .value = &value, .title = std::move(title), .required = required};
}

constexpr std::array<linalg::SolverType, 7> kSolverTypes{
    linalg::SolverType::UMFPACK, linalg::SolverType::CHOLMOD,  linalg::SolverType::CG,
    linalg::SolverType::GMRES,   linalg::SolverType::MINRES,   linalg::SolverType::BICGStab,
    linalg::SolverType::BoomerAMG};

} // namespace

void GridTransformBase::declare(SchemaWriter& writer) {
    writer.addString("type", "Type", true, "", type, true);
    writer.addField(field<std::uint64_t>("timeId", timeId, "ID of time function", false));
    writer.addField(field<std::uint64_t>("position", position, "Apply position", false, "", position));
    writer.addIntegerList(field<std::vector<std::uint64_t>>("partIDs", partIDs, "Part IDs", true), 1);
}

void GridScaling::declare(SchemaWriter& writer) {
    GridTransformBase::declare(writer);
    writer.addNumberArray(field("factors", factors, "Scaling factors", true), {1.0, 1.0, 1.0});
    writer.addNumberArray(field("center", center, "Center", true), {0.0, 0.0, 0.0});
}

void GridTranslation::declare(SchemaWriter& writer) {
    GridTransformBase::declare(writer);
    writer.addNumberArray(field("shifts", shifts, "Shifts", true), {0.0, 0.0, 0.0});
}

void GridRotation::declare(SchemaWriter& writer) {
    GridTransformBase::declare(writer);
    writer.addNumberArray(field("axis", axis, "Axis", true), {0.0, 0.0, 1.0});
    writer.addNumberArray(field("center", center, "Center", true), {0.0, 0.0, 0.0});
    writer.addField(field("angle", angle, "Angle in degrees", true));
}

void GridAffine::declare(SchemaWriter& writer) {
    GridTransformBase::declare(writer);
    writer.addNumberArray(field("A", A, "Column-major matrix coefficients", true),
                          {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    writer.addNumberArray(field("b", b, "Shift vector", true), {0.0, 0.0, 0.0});
}

void Part::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("id", id, "ID", true));
    writer.addField(field("name", name, "Name", false));
    writer.addIntegerList(field<std::vector<std::uint64_t>>("regionIds", regionIds, "Region IDs", true), 1);
}

// Tiny loads and permittivities lose digits or the whole solve once their
// products reach the subnormal doubles. Measured on the 320-element example
// sphere (order 0, rtol 1e-8): the charge keeps all 9 printed digits, after
// the same 23 iterations, for voltages down to 1e-309 and permittivities down
// to 1e-310; the solve gives non-finite values from 1e-310 V, and 4.9e-324 V
// ends as 'zero RHS' with the charge 0; epsR 1e-315 gives the charge wrong in
// its 8th digit, 1e-320 in its 3rd. A floating charge is exact down to 1e-155
// and from 1e-160 its normal-field solve gives non-finite values. With loads
// and permittivities at least 1e-100 in size (epsR 1e-100 at 1e-100 V gives
// the charge 1.25657246e-199, exact) the products stay more than 100 orders of
// magnitude above the subnormal doubles, leaving room for the mesh units.
constexpr double smallestLoad = 1e-100;

void Dielectric::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(within(field("epsR", epsR, "Rel. permittivity", true), ValueRange{.smallest = smallestLoad}));
    writer.addSignedIntegerList("orientations", "Surface orientations", true, "Only needed for pure BEM analysis",
                                {}, "dielectrics");
}

// Voltages and charges: the force density (eps0 times the squared field)
// overflows first, and the field grows with the loads over the size of the
// mesh's features. The 320-element unit sphere of the example computes finite
// forces up to 1e159 V and overflows at 1e160 V; 1e100 leaves about 59 orders
// of magnitude for small features, and a run still refuses any result that is
// not finite. The smallest size of a non-zero load is that of the
// permittivity, above.
const ValueRange loads{.smallest = -1e100, .largest = 1e100, .smallestSize = smallestLoad};

void Electrode::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(within(field("voltage", voltage, "Voltage", true), loads));
}

void Floating::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(within(field("charge", charge, "Charge", true), loads));
}

void FEM::declare(SchemaWriter& writer) {
    // The element integrals (degree 2 p + 1, the derived quadrature order)
    // would fit the triangle rules up to order 9, but time and memory grow
    // about twofold per order while the accuracy no longer does. Measured
    // (4 threads, example settings) on the 320-element example sphere: 0.26 s
    // and 33 MiB at order 0, 2.1 s and 165 MiB at 3, 5.9 s and 292 MiB at 4,
    // 15 s and 0.5 GiB at 5, 46 s and 1.3 GiB at 7, 186 s and 2 GiB at 8; on
    // the 576-element capacitor 1.9 s and 55 MiB at 0, 17 s and 0.9 GiB at 3,
    // 41 s and 1.3 GiB at 4, 81 s and 2.6 GiB at 5, 163 s and 4.5 GiB at 6,
    // more than 240 s and 7.4 GiB at 7 and more than 8 GiB at 8. On these
    // order-2 meshes the charge gains nothing beyond order 2 or 3. Order 4
    // converges (267 iterations) with raised pair quadrature; order 5 did not
    // in 1000 iterations (195 s) even so.
    writer.addField(within(field<std::uint64_t>("order", order, "Approx. order", true, "", 1), {0, 4}));
    writer.addField(within(field<std::uint64_t>("quadOrder", quadOrder, "Quadrature order", true, "", 3),
                           surfaceOrders));
}

void BEM::declare(SchemaWriter& writer) {
    writer.addField(object("quad", quad, "Quadrature settings", true));
    writer.addField(object("tree", tree, "Tree settings", true));
    writer.addField(object("fmm", fmm, "FMM settings", true));
    writer.addField(field("updateInTime", updateInTime, "Update in time", false,
                          "Only needed for time-domain analysis", false));
}

void BEMEval::declare(SchemaWriter& writer) {
    writer.addField(object("quad", quad, "Quadrature settings", true));
    writer.addField(object("tree", tree, "Tree settings", true));
    writer.addField(object("fmm", fmm, "FMM settings", true));
    writer.addField(field("updateInTime", updateInTime, "Update in time", false,
                          "Only needed for time-domain analysis", false));
}

void VTKHDF::declare(SchemaWriter& writer) {
    writer.addField(field("active", active, "Active", true, "", false));
    writer.addField(field("isSinglePrec", isSinglePrec, "Single precision", false, "", false));
    writer.addField(field("isGZip", isGZip, "GZip", false, "", false));
    writer.addField(field("isSZip", isSZip, "SZip", false, "", false));
    writer.addField(field("isChecksum", isChecksum, "Checksum", false, "", false));
}

void MatOut::declare(SchemaWriter& writer) {
    writer.addField(field("active", active, "Active", true, "", false));
    writer.addField(field("onException", onException, "Upon exception", false, "", false));
    writer.addIntegerList(field<std::vector<std::uint64_t>>("timeSteps", timeSteps, "Time steps", false), 0);
}

void InteriorSurface::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("id", id, "ID", true));
    writer.addField(field("name", name, "Name", false));
}

void PostProc::declare(SchemaWriter& writer) {
    writer.addField(field("outBasename", outBasename, "Basename for output", true));
    writer.addField(field<std::uint64_t>("outputFrequency", outputFrequency, "Frequency of output", false));
    writer.addField(field("vtk", vtk, "Legacy VTK", false));
    writer.addField(object("matOut", matOut, "Matrix output", false));
    writer.addField(object("vtkhdf", vtkhdf, "VTKHDF output", false));
    writer.addField(field("csv", csv, "CSV output", false));
    writer.addField(field("dumpSol", dumpSol, "Dump solution to disc", false));
    writer.addObjectList<InteriorSurface>("interiorSurfaces", "Interior surfaces", false, "");
}

void Solver::declare(SchemaWriter& writer) {
    std::vector<std::string> names;
    for (const linalg::SolverType kind : kSolverTypes) names.push_back(linalg::toString(kind));
    writer.addEnum(field("type", type, "Type of iterative solver", true), names, type);
    // A tolerance of 1 or more is met by the starting residual: the solve
    // stops at once (or after one iteration) with a wrong result, as a typo
    // such as 1e8 for 1e-8 would.
    const ValueRange tolerances{.smallest = 0, .largest = 1, .largestExcluded = true};
    writer.addField(within(field("rtol", rtol, "Relative tolerance", true, "", rtol), tolerances));
    writer.addField(within(field("atol", atol, "Absolute tolerance", true, "", atol), tolerances));
    writer.addField(field<std::uint64_t>("maxIter", maxIter, "Maximal num. iterations", true, "", maxIter));
    // GMRES keeps restart + 3 vectors of the system's length: at 1000, 8 GB
    // for a million unknowns.
    writer.addField(within(field<std::uint64_t>("restart", restart, "Iterations until restart", false,
                                                "Only  used for GMRES", restart),
                           {1, 1000}));
    writer.addField(field("verbose", verbose, "Verbose", false, "", verbose));
}

void Domain::declare(SchemaWriter& writer) {
    writer.addObjectList<Part>("parts", "Parts", true, "");
    writer.addPlacementList("placements", "Placements", "", "placements");
}

void ESProblem::declare(SchemaWriter& writer) {
    writer.addField(object("domain", domain, "Domain", true));
    writer.addObjectList<Dielectric>("dielectrics", "Dielectrics", true, "List of dielectric domains");
    writer.addObjectList<Electrode>("electrodes", "Electrodes", true, "List of electrodes");
    writer.addObjectList<Floating>("floatings", "Floating potentials", true, "List of floating potentials");
    writer.addField(object("fem", fem, "FEM", true));
    writer.addField(object("bem", bem, "BEM", true));
    writer.addField(object("postEval", postEval, "Post evaluation", true));
    writer.addField(object("postProc", postProc, "Post processing", true));
    writer.addField(object("systemSolver", systemSolver, "System solver", true));
    // The post solver is read like the system solver, which alone the schema lists.
    writer.addKeysOnly(object("postSolver", postSolver, "Post solver", false));
    // Worker threads: far more than any machine this runs on has cores, and
    // few enough that making them cannot exhaust the process's resources.
    writer.addField(within(field<std::uint64_t>("numThreads", numThreads, "Number of threads", true, "", 1),
                           {0, 4096, "0: one per core"}));
}

} // namespace kalvo::conf

namespace kalvo::bem {

using conf::FieldDecl;
using conf::SchemaWriter;
using conf::ValueRange;

void QuadratureSettings::declare(SchemaWriter& writer) {
    using namespace conf::detail_;
    writer.addField(FieldDecl<std::uint64_t>{"regular", &regular, "Regular quadrature order", true, "", regular,
                                             surfaceOrders});
    // The singular integrals' tables hold about singularXi (singularEta / 2)^3
    // points per case, and every near pair runs through them: on a 320-element
    // sphere singularXi 40 takes 4 s, singularEta 20 takes 12 s (40: over a
    // minute and half a GiB), against 1 s at 8 for both.
    writer.addField(FieldDecl<std::uint64_t>{"singularXi", &singularXi, "Singular quadrature order (xi)", true, "",
                                             singularXi, ValueRange{1, 40}});
    writer.addField(FieldDecl<std::uint64_t>{"singularEta", &singularEta, "Singular quadrature order (eta)", true,
                                             "", singularEta, ValueRange{1, 20}});
    writer.addField(FieldDecl<std::uint64_t>{"quasiOrder", &quasiOrder, "Quasi-singular quadrature order", true, "",
                                             quasiOrder, ValueRange{0, largestSurfaceOrder}});
    // Its cost grows without bound with its value; past the bound the result
    // no longer changes. Measured on the 320-element example sphere (order 0,
    // rtol 1e-8): quasiAdm subdivides every nearly singular pair whose
    // distance over size is below it, down to quasiMaxLevel. The charge is the
    // same in all 9 printed digits from quasiAdm 4 on, and the field at 1000
    // points 0.15 and 1 from the sphere changes by 7.6e-10 from 5 to 8; the
    // solve takes 0.26 s at 1, 4.4 s at 5, 55 s at 8, 162 s at 16 and did not
    // end in 500 s at 1e300.
    writer.addField(FieldDecl<double>{"quasiAdm", &quasiAdm, "Quasi-singular admissibility", true, "", quasiAdm,
                                      ValueRange{.largest = 5, .note = "0 or less: no subdivision"}});
    writer.addField(FieldDecl<std::uint64_t>{"quasiMaxLevel", &quasiMaxLevel,
                                             "Quasi-singular maximal recursion level", true, "", quasiMaxLevel,
                                             subdivisionLevels});
}

void EvalQuadratureSettings::declare(SchemaWriter& writer) {
    using namespace conf::detail_;
    writer.addField(
        FieldDecl<std::uint64_t>{"order", &order, "Quadrature order for evaluation", true, "", order, surfaceOrders});
    // The schema names the relative minimal distance "minimalDist". It makes
    // every point-element pair nearer than it (in element sizes) a subdivided
    // one, up to all of them. On 1000 points 0.15 and 1 from the example
    // sphere the field changes by 1.2e-12 from 16 to 64, 3.9e-4 from 1 to 64;
    // the evaluation takes 0.12 s at 1, 1.9 s at 16 and 8.9 s at 64, growing
    // with the pairs it takes in.
    writer.addField(FieldDecl<double>{"minimalDist", &minRelDist, "Minimal distance for regulare integration", true,
                                      "", minRelDist,
                                      ValueRange{.largest = 16, .note = "0 or less: no subdivision"}, "minRelDist"});
    writer.addField(FieldDecl<std::uint64_t>{"maxLevel", &maxLevel, "Maximal recursion level", true, "", maxLevel,
                                             subdivisionLevels});
}

} // namespace kalvo::bem

namespace kalvo::bem::fmm {

// Fixed defaults: nothing of the record is read.
void Settings::declare(conf::SchemaWriter& writer) {
    writer.addField(
        conf::FieldDecl<std::uint64_t>{"degree", &degree, "Expansion degree", true, "", 8, conf::detail_::fmmDegrees,
                                       "", "fmm"});
    writer.addField(conf::FieldDecl<std::uint64_t>{"leafQuadratureOrder", &leafQuadratureOrder,
                                                   "Leaf quadrature order", true, "", 11,
                                                   conf::detail_::surfaceOrders});
}

} // namespace kalvo::bem::fmm

namespace kalvo::tree {

void Options::declare(conf::SchemaWriter& writer) {
    // Only the key of the tree's refinement mode is read, and checked.
    writer.addField(
        conf::FieldDecl<std::uint64_t>{"leafSize", &leafSize, "Leaf size", false, "", 100, conf::detail_::leafSizes,
                                       "", "", &adaptive, true});
    writer.addField(conf::FieldDecl<std::uint64_t>{"maxLevel", &maxLevel, "Max tree level", false, "", 8,
                                                   conf::detail_::treeLevels, "", "", &adaptive, false});
    writer.addField(conf::FieldDecl<bool>{"adaptive", &adaptive, "Adaptive FMM", true, "", true});
}

} // namespace kalvo::tree
