#include <array>
#include <cstdint>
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
namespace kalvo::conf {

namespace {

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
    writer.addNumberArray("A", "Column-major matrix coefficients", true, "",
                          {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    writer.addNumberArray(field("b", b, "Shift vector", true), {0.0, 0.0, 0.0});
}

void Part::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("id", id, "ID", true));
    writer.addField(field("name", name, "Name", false));
    writer.addIntegerList(field<std::vector<std::uint64_t>>("regionIds", regionIds, "Region IDs", true), 1);
}

void Dielectric::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(field("epsR", epsR, "Rel. permittivity", true));
    writer.addSignedIntegerList("orientations", "Surface orientations", true, "Only needed for pure BEM analysis",
                                {});
}

void Electrode::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(field("voltage", voltage, "Voltage", true));
}

void Floating::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("partId", partId, "ID of part", true));
    writer.addField(field("charge", charge, "Charge", true));
}

void FEM::declare(SchemaWriter& writer) {
    writer.addField(field<std::uint64_t>("order", order, "Approx. order", true, "", 1));
    writer.addField(field<std::uint64_t>("quadOrder", quadOrder, "Quadrature order", true, "", 3));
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
    writer.addField(field("rtol", rtol, "Relative tolerance", true, "", rtol));
    writer.addField(field("atol", atol, "Absolute tolerance", true, "", atol));
    writer.addField(field<std::uint64_t>("maxIter", maxIter, "Maximal num. iterations", true, "", maxIter));
    writer.addField(field<std::uint64_t>("restart", restart, "Iterations until restart", false,
                                         "Only  used for GMRES", restart));
    writer.addField(field("verbose", verbose, "Verbose", false, "", verbose));
}

void Domain::declare(SchemaWriter& writer) {
    writer.addObjectList<Part>("parts", "Parts", true, "");
    writer.addPlacementList("placements", "Placements", "");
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
    writer.addField(field<std::uint64_t>("numThreads", numThreads, "Number of threads", true, "", 1));
}

} // namespace kalvo::conf

namespace kalvo::bem {

using conf::FieldDecl;
using conf::SchemaWriter;

void QuadratureSettings::declare(SchemaWriter& writer) {
    writer.addField(FieldDecl<std::uint64_t>{"regular", &regular, "Regular quadrature order", true, "", regular});
    writer.addField(
        FieldDecl<std::uint64_t>{"singularXi", &singularXi, "Singular quadrature order (xi)", true, "", singularXi});
    writer.addField(FieldDecl<std::uint64_t>{"singularEta", &singularEta, "Singular quadrature order (eta)", true,
                                             "", singularEta});
    writer.addField(
        FieldDecl<std::uint64_t>{"quasiOrder", &quasiOrder, "Quasi-singular quadrature order", true, "", quasiOrder});
    writer.addField(FieldDecl<double>{"quasiAdm", &quasiAdm, "Quasi-singular admissibility", true, "", quasiAdm});
    writer.addField(FieldDecl<std::uint64_t>{"quasiMaxLevel", &quasiMaxLevel,
                                             "Quasi-singular maximal recursion level", true, "", quasiMaxLevel});
}

void EvalQuadratureSettings::declare(SchemaWriter& writer) {
    writer.addField(FieldDecl<std::uint64_t>{"order", &order, "Quadrature order for evaluation", true, "", order});
    // The schema names the relative minimal distance "minimalDist".
    writer.addField(FieldDecl<double>{"minimalDist", &minRelDist, "Minimal distance for regulare integration", true,
                                      "", minRelDist});
    writer.addField(FieldDecl<std::uint64_t>{"maxLevel", &maxLevel, "Maximal recursion level", true, "", maxLevel});
}

} // namespace kalvo::bem

namespace kalvo::bem::fmm {

// Fixed defaults: nothing of the record is read.
void Settings::declare(conf::SchemaWriter& writer) {
    writer.addField(conf::FieldDecl<std::uint64_t>{"degree", &degree, "Expansion degree", true, "", 8});
    writer.addField(conf::FieldDecl<std::uint64_t>{"leafQuadratureOrder", &leafQuadratureOrder,
                                                   "Leaf quadrature order", true, "", 11});
}

} // namespace kalvo::bem::fmm

namespace kalvo::tree {

void Options::declare(conf::SchemaWriter& writer) {
    writer.addField(conf::FieldDecl<std::uint64_t>{"leafSize", &leafSize, "Leaf size", false, "", 100});
    writer.addField(conf::FieldDecl<std::uint64_t>{"maxLevel", &maxLevel, "Max tree level", false, "", 8});
    writer.addField(conf::FieldDecl<bool>{"adaptive", &adaptive, "Adaptive FMM", true, "", true});
}

} // namespace kalvo::tree
