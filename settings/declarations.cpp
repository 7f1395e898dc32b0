#include "settings/placements.hpp"
#include "settings/records.hpp"

// Field declarations for the JSON schema. They are written together with the
// schema writer; until then every record declares no field.
namespace kalvo::conf {

void GridTransformBase::declare(SchemaWriter&) {}
void GridScaling::declare(SchemaWriter&) {}
void GridTranslation::declare(SchemaWriter&) {}
void GridRotation::declare(SchemaWriter&) {}
void GridAffine::declare(SchemaWriter&) {}
void Part::declare(SchemaWriter&) {}
void Dielectric::declare(SchemaWriter&) {}
void Electrode::declare(SchemaWriter&) {}
void Floating::declare(SchemaWriter&) {}
void FEM::declare(SchemaWriter&) {}
void BEM::declare(SchemaWriter&) {}
void BEMEval::declare(SchemaWriter&) {}
void VTKHDF::declare(SchemaWriter&) {}
void MatOut::declare(SchemaWriter&) {}
void InteriorSurface::declare(SchemaWriter&) {}
void PostProc::declare(SchemaWriter&) {}
void Solver::declare(SchemaWriter&) {}
void Domain::declare(SchemaWriter&) {}
void ESProblem::declare(SchemaWriter&) {}

} // namespace kalvo::conf
