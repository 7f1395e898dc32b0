#pragma once
#include <yaml-cpp/yaml.h>

#include "settings/bem_settings.hpp"
#include "settings/placements.hpp"
#include "settings/records.hpp"
#include "settings/tree_options.hpp"

// Settings records turned back into YAML node trees, with exactly the keys the
// decoders read, so that a record survives encoding and decoding. Keys are
// written in a fixed order; a record's "comment" comes first and only when it
// is not empty.
namespace kalvo::conf {

// Writes the comment of a record into the map `node` when it has one.
void encodeBase(const Base& record, YAML::Node& node);

// The map of the root record (not wrapped in an "esProblem" key).
YAML::Node encodeESProblem(const ESProblem& record);
YAML::Node encodeDomain(const Domain& record);
YAML::Node encodePart(const Part& record);
YAML::Node encodeDielectric(const Dielectric& record);
YAML::Node encodeElectrode(const Electrode& record);
YAML::Node encodeFloating(const Floating& record);
YAML::Node encodeFEM(const FEM& record);
YAML::Node encodeBEM(const BEM& record);
YAML::Node encodeBEMEval(const BEMEval& record);
YAML::Node encodeQuadratureSettings(const bem::QuadratureSettings& record);
YAML::Node encodeEvalQuadratureSettings(const bem::EvalQuadratureSettings& record);
YAML::Node encodeFmmSettings(const bem::fmm::Settings& record);
// "adaptive", then "leafSize" for an adaptive tree or "maxLevel" otherwise.
YAML::Node encodeTreeOptions(const tree::Options& record);
YAML::Node encodePostProc(const PostProc& record);
YAML::Node encodeVTKHDF(const VTKHDF& record);
YAML::Node encodeMatOut(const MatOut& record);
YAML::Node encodeInteriorSurface(const InteriorSurface& record);
YAML::Node encodeSolver(const Solver& record);
// One placement map; a type word without an encoder throws std::runtime_error.
YAML::Node encodeTransformation(const GridTransformBase& record);

} // namespace kalvo::conf
