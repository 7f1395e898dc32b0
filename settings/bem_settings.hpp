#pragma once
#include <cstddef>

namespace kalvo::conf {
class SchemaWriter;
}

namespace kalvo::bem {

// Orders and limits of the Galerkin element-pair integration.
struct QuadratureSettings {
    std::size_t regular = 5;       // regular rule for well-separated pairs
    std::size_t quasiOrder = 5;    // rule on the leaves of the nearly-singular subdivision
    std::size_t quasiMaxLevel = 3; // deepest level of that subdivision
    double quasiAdm = 1.0;         // admissibility ratio: pairs beyond it count as well separated
    std::size_t singularXi = 8;    // singular rule, xi direction
    std::size_t singularEta = 8;   // singular rule, eta direction

    // Lists the fields for the settings schema.
    void declare(conf::SchemaWriter& writer);

    bool operator==(const QuadratureSettings&) const = default;
};

// Evaluation of layer potentials at points.
struct EvalQuadratureSettings {
    std::size_t order = 5;   // quadrature order
    double minRelDist = 1.0; // relative distance from which the regular rule is used
    std::size_t maxLevel = 5;  // deepest subdivision level

    void declare(conf::SchemaWriter& writer);
};

} // namespace kalvo::bem

namespace kalvo::bem::fmm {

// Fast multipole expansion settings.
struct Settings {
    std::size_t leafQuadratureOrder = 8; // quadrature order on the leaf boxes
    std::size_t degree = 5;              // expansion degree

    void declare(conf::SchemaWriter& writer);
};

} // namespace kalvo::bem::fmm
