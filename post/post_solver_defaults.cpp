/*
 * Fills a settings record from a few solver parameters, and passes records through YAML so that
 * they match what a settings document decodes to. The root key comes from one function, which
 * keeps encoder and decoder on the same name.
 */
#include "post/post_solver_defaults.hpp"

#include <algorithm>
#include <stdexcept>

#include "foundation/exception.hpp"
#include "settings/encoders.hpp"
#include "settings/loader.hpp"

namespace selvane {

void PostSolverDefaults::apply(kalvo::conf::ESProblem& settings) const {
    const std::size_t q = linear ? 3 : 5;

    settings.fem.order = linear ? 1 : 0;
    settings.fem.quadOrder = q;

    kalvo::bem::QuadratureSettings& quad = settings.bem.quad;
    quad.regular = order;
    quad.quasiOrder = order;
    quad.quasiMaxLevel = 3;
    quad.quasiAdm = 1.0;
    // The floor of 5 acts for orders below 4: order 3 gives 5 and 6, order 5 gives 6 and 7.
    quad.singularXi = std::max<std::size_t>(order + 1, 5);
    quad.singularEta = quad.singularXi + 1;

    if (degree < 3) throw kalvo::utility::Exception<std::runtime_error>("The FMM expansion degree must be >= 3");
    // Follows both the degree and the element kind: degree 8 gives 13, or 11 when linear.
    settings.bem.fmm.leafQuadratureOrder = degree + q;
    settings.bem.fmm.degree = degree;

    settings.bem.tree.leafSize = leafSize;
    settings.bem.tree.maxLevel = static_cast<std::size_t>(-1);
    settings.bem.tree.adaptive = true;

    settings.systemSolver.type = "GMRES";
    settings.systemSolver.rtol = rtol;
    settings.systemSolver.maxIter = maxIter;
    // Restarting at the iteration limit means GMRES keeps its whole Krylov basis, so raising
    // maxIter also raises its memory use.
    settings.systemSolver.restart = maxIter;
    settings.systemSolver.verbose = true;

    settings.postSolver.type = "CG";
    settings.postSolver.rtol = 1e-8;
    settings.postSolver.maxIter = 100;
    settings.postSolver.restart = 100;
    settings.postSolver.verbose = true;

    settings.postProc.vtk = false;
    settings.postProc.vtkhdf.active = true;
    settings.postProc.vtkhdf.isChecksum = true;

    settings.numThreads = numThreads;
}

void normaliseSettings(kalvo::conf::ESProblem& settings) {
    YAML::Node root;
    root[esProblemKey()] = kalvo::conf::encodeESProblem(settings);
    settings = kalvo::conf::decodeESProblem(root);
}

YAML::Node loadSettingsNode(const std::filesystem::path& path) { return kalvo::conf::loadYaml(path); }

std::string esProblemKey() { return "esProblem"; }

} // namespace selvane
