#include "finite_elements/dof_numbering.hpp"

#include "foundation/parallel_for.hpp"
#include "mesh/reference_element.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kalvo::fe {

namespace detail_ {

namespace {

// Whether this process owns an entity of the given codimension: without
// ownership lists every entity is; with them the smallest holding rank is the
// owner. The entity is found by the grid's lookup of its kind.
bool isOwned_(const topo::Grid<2>& grid, std::size_t codim, const topo::Entity<2>& entity, Communicator comm) {
    if (!grid.ownership) return true;
    // No entity of this codimension has holders listed: all have the same
    // owner, and the look-up of the entity's index can be skipped.
    if (grid.ownership->holders.at(codim).empty())
        return grid.owner(codim, 0) == static_cast<std::size_t>(rank(comm));
    std::size_t index = 0;
    switch (codim) {
    case 0: index = grid.index(entity); break;
    case 1: index = grid.findSubEntity(entity, true); break;
    default: index = grid.vertexIndex(entity); break;
    }
    return grid.owner(codim, index) == static_cast<std::size_t>(rank(comm));
}

// The entities of a codimension in grid order, with the DOF count of one of them.
template <class F>
void forEachEntity_(const topo::Grid<2>& grid, std::size_t codim, const EntityDofCounts_& counts, F&& f) {
    switch (codim) {
    case 2:
        for (const topo::Entity<2>& v : grid.vertices()) {
            if (v.count != 1) throw std::runtime_error("0-dim can only have 1 node");
            f(v, counts.perType[topo::POINT]);
        }
        return;
    case 1:
        for (const topo::Entity<2>& e : grid.edges()) {
            if (e.count != 2) throw std::runtime_error("1-dim can only have 2 nodes");
            f(e, counts.perType[topo::SEGMENT]);
        }
        return;
    default:
        for (const topo::Entity<2>& el : grid.elements()) f(el, counts.perType[el.type()]);
        return;
    }
}

std::uint64_t numEntities_(const topo::Grid<2>& grid, std::size_t codim) {
    switch (codim) {
    case 2: return grid.numVertices();
    case 1: return grid.numEdges();
    default: return grid.numElements();
    }
}

void buildCodim_(const topo::Grid<2>& grid, std::size_t codim, const EntityDofCounts_& counts, Communicator comm,
                 const DofCounts_& dofCounts, std::uint64_t firstNumber, DofContainers& containers) {
    const std::size_t dim = 2 - codim;
    if (!dofCounts.has[dim]) return;
    std::vector<std::uint64_t> buffer(counts.maxElementDofs, 0);
    if (containers[codim])
        throw std::runtime_error("kalvo::fe::DofData::CODIM=" + std::to_string(codim) +
                                 " has already been initialized!");

    // Vertices and edges carry one count each; elements differ by shape.
    const std::uint64_t entities = numEntities_(grid, codim);
    containers[codim] = std::make_unique<DofContainer>(codim != 0, entities, dofCounts.total[dim], 0);
    DofContainer& container = *containers[codim];

    forEachEntity_(grid, codim, counts, [&container](const topo::Entity<2>& entity, std::uint64_t n) {
        container.maxDofsPerEntity = std::max(container.maxDofsPerEntity, n);
        container.setCount(entity.index(), n);
    });
    container.finalize();
    container.dofIds.resize(container.offsetOf(entities));

    std::uint64_t next = firstNumber;
    forEachEntity_(grid, codim, counts, [&](const topo::Entity<2>& entity, std::uint64_t n) {
        if (n == 0) {
            container.set(entity.index(), 0, nullptr);
            return;
        }
        if (buffer.size() < n) buffer.resize(n);
        if (isOwned_(grid, codim, entity, comm)) {
            for (std::uint64_t k = 0; k < n; ++k) buffer[k] = next + k;
            next += n;
        } else {
            std::fill_n(buffer.begin(), n, invalidDof);
        }
        container.set(entity.index(), n, buffer.data());
    });
}

} // namespace

DofCounts_ countDofs_(const topo::Grid<2>& grid, const EntityDofCounts_& counts, Communicator comm) {
    DofCounts_ result;
    for (std::size_t codim = 2;; --codim) {
        const std::size_t dim = 2 - codim;
        forEachEntity_(grid, codim, counts, [&](const topo::Entity<2>& entity, std::uint64_t n) {
            result.total[dim] += n;
            if (n != 0 && isOwned_(grid, codim, entity, comm)) result.owned[dim] += n;
        });
        if (codim == 0) break;
    }
    result.has[0] = counts.perType[topo::POINT] != 0;
    result.has[1] = counts.perType[topo::SEGMENT] != 0;
    // Faces carry DOFs when an element present has any: a grid of triangles
    // gets no face container from a basis with interior DOFs on quadrilaterals only.
    result.has[2] = result.total[2] != 0;
    return result;
}

void buildContainers_(const topo::Grid<2>& grid, const EntityDofCounts_& counts, Communicator comm,
                      const DofCounts_& dofCounts, std::uint64_t firstDof, DofContainers& containers) {
    for (auto& c : containers) c.reset();
    try {
        buildCodim_(grid, 2, counts, comm, dofCounts, firstDof, containers);
        buildCodim_(grid, 1, counts, comm, dofCounts, firstDof + dofCounts.owned[0], containers);
        buildCodim_(grid, 0, counts, comm, dofCounts, firstDof + dofCounts.owned[0] + dofCounts.owned[1],
                    containers);
    } catch (...) {
        for (auto& c : containers) c.reset();
        throw;
    }
}

void notInitialized_(std::size_t codim, bool isConst) {
    throw std::runtime_error("DofData<2>::get<" + std::to_string(codim) + ">() is not initialized! (" +
                             (isConst ? "const ContainerType)" : "ContainerType)"));
}

} // namespace detail_

void fillDofContainer(DofContainer& target, const topo::Grid<2>& grid, const DofContainers& containers) {
    const DofContainer* faces = containers[0].get();
    const DofContainer* edges = containers[1].get();
    const DofContainer* vertices = containers[2].get();
    const auto maxOf = [](const DofContainer* c) { return c ? c->maxDofsPerEntity : std::uint64_t{0}; };

    const std::uint64_t numElements = grid.numElements();
    target = DofContainer(false, numElements, 0, 0);
    std::vector<std::uint64_t> buffer(maxOf(faces) + 4 * maxOf(edges) + 4 * maxOf(vertices));

    // The vertex and edge indices of every element (up to four each, in
    // reference order), looked up once and on the pool: both passes below
    // need them.
    constexpr std::size_t maxSub = 4;
    std::vector<std::size_t> vertexIndices, edgeIndices;
    if (vertices) vertexIndices.resize(maxSub * numElements);
    if (edges) edgeIndices.resize(maxSub * numElements);
    const auto lookUp = [&](const thread::Range<std::size_t>& r) {
        std::array<std::size_t, 8> local{};
        for (std::size_t i = r.begin; i < r.end; ++i) {
            const topo::Entity<2> element = grid.element(i);
            const topo::RET type = element.type();
            if (vertices)
                for (std::size_t j = 0, n = topo::numSubEntities(type, 2); j < n; ++j)
                    vertexIndices[maxSub * i + j] = grid.vertexIndex(topo::getSubEntity(element, 2, j, local));
            if (edges)
                for (std::size_t j = 0, n = topo::numSubEntities(type, 1); j < n; ++j)
                    edgeIndices[maxSub * i + j] = grid.findSubEntity(topo::getSubEntity(element, 1, j, local), true);
        }
    };
    if (vertices || edges) {
        // Work per element, hashed look-ups of its vertices and edges:
        // measured 620 to 910 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
        constexpr thread::ItemCost elementCost{800.0};
        thread::forEachRange(std::size_t{0}, numElements, elementCost, lookUp);
    }

    // Visits the containers holding the element's runs in list order:
    // vertices, edges (both in reference order), then the element itself.
    const auto forEachRun = [&](const topo::Entity<2>& element, auto&& f) {
        const topo::RET type = element.type();
        const std::size_t i = element.index();
        if (vertices)
            for (std::size_t j = 0, n = topo::numSubEntities(type, 2); j < n; ++j)
                f(*vertices, vertexIndices[maxSub * i + j]);
        if (edges)
            for (std::size_t j = 0, n = topo::numSubEntities(type, 1); j < n; ++j)
                f(*edges, edgeIndices[maxSub * i + j]);
        if (faces) f(*faces, i);
    };

    for (const topo::Entity<2>& element : grid.elements()) {
        std::uint64_t count = 0;
        forEachRun(element,
                   [&count](const DofContainer& c, std::uint64_t e) { count += c.countOf(e - c.firstEntity); });
        target.maxDofsPerEntity = std::max(target.maxDofsPerEntity, count);
        target.setCount(element.index(), count);
    }
    target.finalize();
    target.dofIds.resize(target.offsetOf(numElements));

    for (const topo::Entity<2>& element : grid.elements()) {
        std::uint64_t count = 0;
        forEachRun(element, [&](const DofContainer& c, std::uint64_t e) {
            const auto run = c.dofs(e);
            if (buffer.size() < count + run.size()) buffer.resize(count + run.size());
            std::copy(run.begin(), run.end(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
            count += run.size();
        });
        target.set(element.index(), count, buffer.data());
    }
}

} // namespace kalvo::fe
