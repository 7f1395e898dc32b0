#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "linear_algebra/solvers.hpp"
#include "settings/bem_settings.hpp"
#include "settings/placements.hpp"
#include "settings/record_base.hpp"
#include "settings/tree_options.hpp"

namespace kalvo::conf {

// A named group of mesh element tags.
struct Part : Base {
    void declare(SchemaWriter& writer) override;

    std::string name;
    std::size_t id = 0;
    std::vector<std::size_t> regionIds;
};

struct Dielectric : Base {
    void declare(SchemaWriter& writer) override;

    std::size_t partId = 0;
    std::vector<std::int64_t> orientations; // one sign (-1, 0, +1) per region ID of the part
    double epsR = 0.0;
};

// A conductor held at a given voltage.
struct Electrode : Base {
    void declare(SchemaWriter& writer) override;

    std::size_t partId = 0;
    double voltage = 0.0;
};

// A floating conductor carrying a given total charge.
struct Floating : Base {
    void declare(SchemaWriter& writer) override;

    std::size_t partId = 0;
    double charge = 0.0;
};

struct FEM : Base {
    void declare(SchemaWriter& writer) override;

    std::size_t order = 0;
    std::size_t quadOrder = 0; // the decoder derives 2*order+1 from 0
};

struct BEM : Base {
    void declare(SchemaWriter& writer) override;

    bem::QuadratureSettings quad;
    bem::fmm::Settings fmm;
    tree::Options tree;
    bool updateInTime = true;
};

struct BEMEval : Base {
    void declare(SchemaWriter& writer) override;

    bem::EvalQuadratureSettings quad;
    bem::fmm::Settings fmm;
    tree::Options tree;
    bool updateInTime = true;
};

struct VTKHDF : Base {
    void declare(SchemaWriter& writer) override;

    bool active = false;
    bool isSinglePrec = false;
    bool isGZip = false;
    bool isSZip = false;
    bool isChecksum = false;
};

struct MatOut : Base {
    void declare(SchemaWriter& writer) override;

    bool active = false;
    std::vector<std::size_t> timeSteps;
    bool onException = false;
};

struct InteriorSurface : Base {
    void declare(SchemaWriter& writer) override;

    std::size_t id = static_cast<std::size_t>(-1);
    std::string name = "none";
};

struct PostProc : Base {
    void declare(SchemaWriter& writer) override;

    std::string outBasename;
    std::size_t outputFrequency = 1;
    bool vtk = true;
    MatOut matOut;
    VTKHDF vtkhdf;
    bool csv = false;
    bool dumpSol = false;
    std::vector<InteriorSurface> interiorSurfaces;
};

// Settings of one iterative solve.
struct Solver : Base {
    void declare(SchemaWriter& writer) override;

    std::string type = "GMRES";
    double rtol = 1e-5;
    double atol = 1e-20;
    std::size_t maxIter = 100;
    bool verbose = false;
    std::size_t restart = 100;

    // The options of a solve with these settings; with verbose set, a monitor
    // prints every residual to out, each line led by prefix. The int argument
    // does not change the result.
    linalg::SolverOptions makeSolverOptions(std::ostream& out, int, std::string prefix) const;
};

// The parts of the mesh and their placements. Movable only: the placements
// are owned through unique pointers.
struct Domain : Base {
    Domain() = default;
    Domain(const Domain&) = delete;
    Domain(Domain&&) = default;
    Domain& operator=(const Domain&) = delete;
    Domain& operator=(Domain&&) = default;
    ~Domain() override = default;

    void declare(SchemaWriter& writer) override;

    // The first part with the given id; throws when there is none.
    const Part& getPart(std::size_t id) const;
    // The region IDs of the given parts, one part after the other.
    std::vector<std::size_t> getRegionIds(std::span<const std::size_t> partIds) const;

    std::vector<Part> parts;
    std::vector<std::unique_ptr<GridTransformBase>> placements;
};

// Root of the settings tree; default construction gives every default.
struct ESProblem : Base {
    void declare(SchemaWriter& writer) override;

    Domain domain;
    std::vector<Dielectric> dielectrics;
    std::vector<Electrode> electrodes;
    std::vector<Floating> floatings;
    FEM fem;
    BEM bem;
    BEMEval postEval;
    PostProc postProc;
    Solver systemSolver;
    Solver postSolver;
    std::size_t numThreads = 1;
};

// A name of the settings (a part's) as messages and tables show it: control
// characters and bytes outside printable ASCII escaped as \xHH, so that none
// reaches the terminal.
std::string shownName(const std::string& name);

} // namespace kalvo::conf
