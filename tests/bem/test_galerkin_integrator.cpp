// The Galerkin integrator over element ranges with its block writer and the
// leaf DOF maps: whole near-field blocks on closed flat surfaces against the
// Gauss integral and against each other.
#include "bem/assembler.hpp"
#include "bem/galerkin_integrator.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/operator_traits.hpp"
#include "finite_elements/fe_space.hpp"
#include "finite_elements/surface_grid.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/matrix_view.hpp"
#include "tests/support/execution_policy.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace kalvo;
using bem::fmm::Assembler;
using bem::fmm::DofRun;
using bem::fmm::LeafDofs;
using bem::fmm::ListBoxMap;
using grid::SurfaceGrid;
using kalvo::test::messageOf;

namespace {

using GT = grid::GridTraits<2, 3>;
using Kernel = bem::LaplaceFundSol<3>;
using SL = bem::OperatorTraits<0, 3, 3>;
using DL = bem::OperatorTraits<2, 3, 3>;
using PT = bem::OperatorTraits<0, 0, 3>;
using L2 = fe::Basis<2, 3, 1>;
using H1 = fe::Basis<2, 0, 1>;
using View = linalg::MatrixView<double, -1, -1, 1>;

// The mesh with every element's corner order reversed (normals the other way).
grid::GridData flipped(grid::GridData data) {
    for (std::size_t e = 0; e + 1 < data.elementOffsets.size(); ++e)
        std::reverse(data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e]),
                     data.incidence.begin() + static_cast<std::ptrdiff_t>(data.elementOffsets[e + 1]));
    return data;
}

// The cube with every face cut into two triangles along a diagonal.
grid::GridData triangulated(const grid::GridData& quads) {
    grid::GridData data = quads;
    data.elementTypes.clear();
    data.elementTags.clear();
    data.incidence.clear();
    data.elementOffsets = {0};
    for (std::size_t e = 0; e + 1 < quads.elementOffsets.size(); ++e) {
        const auto* q = quads.incidence.data() + quads.elementOffsets[e];
        for (const auto& t : {std::array<std::uint64_t, 3>{q[0], q[1], q[2]}, std::array<std::uint64_t, 3>{q[0], q[2], q[3]}}) {
            data.incidence.insert(data.incidence.end(), t.begin(), t.end());
            data.elementOffsets.push_back(data.incidence.size());
            data.elementTypes.push_back(grid::ET::Tria3);
            data.elementTags.push_back(1);
        }
    }
    data.numElements = data.elementTypes.size();
    return data;
}

linalg::Matrix zeros(std::uint64_t rows, std::uint64_t cols) { return linalg::Matrix(rows, cols); }

// A closed surface with the L2 (order 0) and H1 (order 1) spaces, one box of
// all elements (key 1) and one box per element (key 100 + e).
struct Surface {
    explicit Surface(const grid::GridData& data, const bem::QuadratureSettings& settings = {})
        : grid(data, worldCommunicator), integratorSwitch(settings), l2(0, *grid.topology, worldCommunicator),
          h1(1, *grid.topology, worldCommunicator), boxes(makeBoxes(grid.topology->numElements())),
          l2Dofs(l2.elementDofs, *grid.topology, boxes), h1Dofs(h1.elementDofs, *grid.topology, boxes) {}

    static ListBoxMap makeBoxes(std::uint64_t n) {
        ListBoxMap boxes{{1, {0, n}}};
        for (std::uint64_t e = 0; e < n; ++e) boxes[100 + e] = {e, 1};
        return boxes;
    }

    auto range(std::uint64_t key) const { return bem::fmm::LeafElements::range(boxes, key, *grid.topology); }
    std::uint64_t count(const LeafDofs& dofs, std::uint64_t key) const { return bem::fmm::countDofs(dofs, range(key)); }

    // V of the single-layer instance between two boxes.
    linalg::Matrix single(std::uint64_t rowKey = 1, std::uint64_t columnKey = 1) const {
        bem::GalerkinIntegrator<GT, Kernel, SL> integrator(grid, grid, std::tie(*l2.basis), std::tie(*l2.basis),
                                                           integratorSwitch);
        Assembler<2, 0, SL> assembler({&l2.orientation}, {&l2.orientation}, rowKey, columnKey, {&l2Dofs}, {&l2Dofs});
        linalg::Matrix V = zeros(count(l2Dofs, rowKey), count(l2Dofs, columnKey));
        const auto rows = range(rowKey), cols = range(columnKey);
        integrator.apply(rows.begin(), rows.end(), cols.begin(), cols.end(), kernel, assembler, integratorSwitch,
                         {V.view()}, false);
        return V;
    }

    // V and K' of the two-operator instance.
    std::pair<linalg::Matrix, linalg::Matrix> pair(std::uint64_t rowKey = 1, std::uint64_t columnKey = 1) const {
        bem::GalerkinIntegrator<GT, Kernel, SL, DL> integrator(grid, grid, std::tie(*l2.basis, *l2.basis),
                                                               std::tie(*l2.basis, *l2.basis), integratorSwitch);
        Assembler<2, 0, SL, DL> assembler({&l2.orientation, &l2.orientation}, {&l2.orientation, &l2.orientation},
                                          rowKey, columnKey, {&l2Dofs, &l2Dofs}, {&l2Dofs, &l2Dofs});
        linalg::Matrix V = zeros(count(l2Dofs, rowKey), count(l2Dofs, columnKey));
        linalg::Matrix K = zeros(V.rows, V.cols);
        const auto rows = range(rowKey), cols = range(columnKey);
        integrator.apply(rows.begin(), rows.end(), cols.begin(), cols.end(), kernel, assembler, integratorSwitch,
                         {V.view(), K.view()}, false);
        return {std::move(V), std::move(K)};
    }

    // The potential block: H1 rows, L2 columns.
    linalg::Matrix potential(std::uint64_t rowKey = 1, std::uint64_t columnKey = 1) const {
        bem::GalerkinIntegrator<GT, Kernel, PT> integrator(grid, grid, std::tie(*h1.basis), std::tie(*l2.basis),
                                                           integratorSwitch);
        Assembler<2, 0, PT> assembler({&h1.orientation}, {&l2.orientation}, rowKey, columnKey, {&h1Dofs}, {&l2Dofs});
        linalg::Matrix P = zeros(count(h1Dofs, rowKey), count(l2Dofs, columnKey));
        const auto rows = range(rowKey), cols = range(columnKey);
        integrator.apply(rows.begin(), rows.end(), cols.begin(), cols.end(), kernel, assembler, integratorSwitch,
                         {P.view()}, false);
        return P;
    }

    SurfaceGrid grid;
    bem::SurfaceIntegratorSwitch integratorSwitch;
    fe::FESpace<L2> l2;
    fe::FESpace<H1> h1;
    ListBoxMap boxes;
    LeafDofs l2Dofs;
    LeafDofs h1Dofs;
    Kernel kernel;
};

using kalvo::test::withPolicy;

class GalerkinIntegratorTest : public ::testing::Test {
protected:
    void SetUp() override { thread::setNumThreads(4); }
    void TearDown() override { thread::setNumThreads(4); }
};

} // namespace

// The cube of six unit squares with order-0 densities on both sides: the
// column sums of K' are the Gauss integral, -1/2 with outward normals and +1/2
// with inward ones (8.9e-8 off at the defaults; 1e-6 allowed) (the sign check of the whole chain: kernel, normals,
// singular, subdivided and regular pairs). V of the single-layer instance is
// bitwise symmetric and bitwise the V of the two-operator instance; policy 0
// and policy 2 on 16 workers give bitwise the same blocks (this test needs 16
// workers for that).
TEST_F(GalerkinIntegratorTest, CubeGaussIntegralSymmetryAndPolicies) {
    for (const bool outward : {true, false}) {
        SCOPED_TRACE(outward ? "outward" : "inward");
        const Surface cube(outward ? grid::test_meshes::cubeMesh() : flipped(grid::test_meshes::cubeMesh()));
        thread::setNumThreads(16);
        const auto [V, K] = cube.pair();
        const linalg::Matrix single = cube.single();
        ASSERT_EQ(V.rows, 6u);
        for (std::size_t l = 0; l < 6; ++l) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 6; ++k) sum += K(k, l); // element areas 1
            EXPECT_NEAR(sum, outward ? -0.5 : 0.5, 1e-6) << "column " << l;
            EXPECT_NEAR(K(l, l), 0.0, 1e-15); // flat: the differences lie in the plane
            for (std::size_t k = 0; k < 6; ++k) {
                EXPECT_EQ(single(k, l), single(l, k));
                EXPECT_EQ(V(k, l), single(k, l));
                EXPECT_GT(V(k, l), 0.0);
            }
        }
        linalg::Matrix serialV, serialK, serialSingle, serialP, parallelP = cube.potential();
        withPolicy(0, [&] {
            std::tie(serialV, serialK) = cube.pair();
            serialSingle = cube.single();
            serialP = cube.potential();
        });
        EXPECT_EQ(serialV.values, V.values);
        EXPECT_EQ(serialK.values, K.values);
        EXPECT_EQ(serialSingle.values, single.values);
        EXPECT_EQ(serialP.values, parallelP.values);
        thread::setNumThreads(4);
    }
}

// The potential instance (H1 order 1 rows): its rows sum to sum_k A_k V(k, l),
// since the H1 functions of an element sum to one (and the L2 function of order
// 0 is one over the reference area, A_k over the element's integration element); here every (k, l) is
// integrated directly (one box per column element), so the two agree to
// rounding. Flat meshes of quadrilaterals and of triangles, normals both ways.
TEST_F(GalerkinIntegratorTest, PotentialRowsSumToTheSingleLayer) {
    const grid::GridData cube = grid::test_meshes::cubeMesh();
    for (const auto& [name, data] : {std::pair{"cube", cube}, std::pair{"cube, inward", flipped(cube)},
                                     std::pair{"triangulated cube", triangulated(cube)},
                                     std::pair{"triangulated cube, inward", flipped(triangulated(cube))}}) {
        SCOPED_TRACE(name);
        const Surface surface(data);
        const std::size_t n = surface.grid.topology->numElements();
        for (std::size_t l = 0; l < n; ++l) {
            const linalg::Matrix P = surface.potential(1, 100 + l);
            const linalg::Matrix V = surface.single(1, 100 + l);
            // Box DOF lists keep a shared vertex DOF once per element.
            ASSERT_EQ(P.rows, n * surface.grid.topology->element(0).count);
            ASSERT_EQ(V.rows, n);
            double rows = 0.0, areas = 0.0;
            for (std::size_t i = 0; i < P.rows; ++i) rows += P(i, 0);
            for (std::size_t k = 0; k < n; ++k)
                areas += grid::computeElementMeasure(surface.grid.geometry->element(surface.grid.topology->element(k))) *
                         V(k, 0);
            EXPECT_NEAR(rows / areas, 1.0, 1e-12) << "column " << l;
        }
    }
}

namespace {

// Records the additions apply asks for instead of making them.
template <std::size_t N>
struct RecordingAssembler {
    using Blocks = std::array<View, N>;
    DofRun rowRun(std::size_t, const topo::Entity<2>& e) const { return {&positions[e.index()], 1}; }
    DofRun columnRun(std::size_t, const topo::Entity<2>& e) const { return {&positions[e.index()], 1}; }
    void addBlock(const topo::Entity<2>& ex, DofRun, DofRun column, bem::PairWorkspace&, const Blocks&,
                  std::size_t j) const {
        const std::lock_guard<std::mutex> lock(mutex);
        main.insert({j, ex.index(), *column.positions});
        ++mainCount;
    }
    void addBlockTransposed(const topo::Entity<2>& ex, const topo::Entity<2>& ey, const std::array<std::uint8_t, N>& mask,
                            bem::PairWorkspace&, const Blocks&) const {
        const std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t j = 0; j < N; ++j)
            if (mask[j]) transposed.insert({j, ey.index(), ex.index()});
    }
    std::vector<std::uint64_t> positions{0, 1, 2, 3, 4, 5, 6, 7};
    mutable std::mutex mutex;
    mutable std::set<std::tuple<std::size_t, std::size_t, std::size_t>> main, transposed;
    mutable std::size_t mainCount = 0;
};

using Triple = std::set<std::tuple<std::size_t, std::size_t, std::size_t>>;

} // namespace

// Two elements a < b on equal ranges: the single layer integrates (a, a), (b, a)
// and (b, b), adds (b, a) also transposed at (a, b), and never integrates (a, b);
// the potential adds every pair, nothing transposed; the two-operator instance
// integrates every pair (K' is not symmetric) and adds V as the single layer.
TEST_F(GalerkinIntegratorTest, SymmetricHalvingOnEqualRanges) {
    using grid::test_meshes::MeshElement;
    const Surface s(grid::test_meshes::makeMesh(
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}},
        {MeshElement{grid::ET::Quad4, 1, {1, 2, 3, 4}}, MeshElement{grid::ET::Quad4, 1, {5, 6, 7, 8}}}));
    const auto all = s.range(1);
    const auto run = [&](const auto& integrator, auto& assembler, auto blocks, const auto& rows, const auto& cols) {
        integrator.apply(rows.begin(), rows.end(), cols.begin(), cols.end(), s.kernel, assembler, s.integratorSwitch,
                         blocks, false);
    };
    const bem::GalerkinIntegrator<GT, Kernel, SL> single(s.grid, s.grid, std::tie(*s.l2.basis), std::tie(*s.l2.basis),
                                                         s.integratorSwitch);
    const bem::GalerkinIntegrator<GT, Kernel, PT> potential(s.grid, s.grid, std::tie(*s.h1.basis),
                                                            std::tie(*s.l2.basis), s.integratorSwitch);
    const bem::GalerkinIntegrator<GT, Kernel, SL, DL> both(s.grid, s.grid, std::tie(*s.l2.basis, *s.l2.basis),
                                                           std::tie(*s.l2.basis, *s.l2.basis), s.integratorSwitch);
    for (const int policy : {0, 2}) {
        SCOPED_TRACE("policy " + std::to_string(policy));
        withPolicy(policy, [&] {
            RecordingAssembler<1> a;
            run(single, a, std::array<View, 1>{}, all, all);
            EXPECT_EQ(a.main, (Triple{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}));
            EXPECT_EQ(a.mainCount, 3u);
            EXPECT_EQ(a.transposed, (Triple{{0, 0, 1}}));

            RecordingAssembler<1> b;
            run(potential, b, std::array<View, 1>{}, all, all);
            EXPECT_EQ(b.main, (Triple{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}}));
            EXPECT_TRUE(b.transposed.empty());

            RecordingAssembler<2> c;
            run(both, c, std::array<View, 2>{}, all, all);
            EXPECT_EQ(c.main, (Triple{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}));
            EXPECT_EQ(c.transposed, (Triple{{0, 0, 1}}));

            // Different ranges are never halved; empty ranges add nothing.
            RecordingAssembler<1> d;
            run(single, d, std::array<View, 1>{}, all, s.range(101));
            EXPECT_EQ(d.main, (Triple{{0, 0, 1}, {0, 1, 1}}));
            EXPECT_TRUE(d.transposed.empty());
            RecordingAssembler<1> e;
            const topo::EntityRange<topo::Grid<2>::ElementIterator> none(all.begin(), all.begin());
            run(single, e, std::array<View, 1>{}, all, none);
            run(single, e, std::array<View, 1>{}, none, all);
            EXPECT_TRUE(e.main.empty());
        });
    }
    RecordingAssembler<1> f;
    for (const auto& [policy, message] : {std::pair{5, "No policy recognised"}, std::pair{1, "TBB not available"}})
        withPolicy(policy, [&] {
            EXPECT_EQ(messageOf([&] { run(single, f, std::array<View, 1>{}, all, all); }), message);
        });
    EXPECT_TRUE(f.main.empty());
}

// The writer adds every entry by compare-and-swap: two threads adding 1.0 a
// thousand times each to one entry give exactly 2000.
TEST(BlockWriter, ConcurrentAdditionsAreNotLost) {
    linalg::Matrix target(3, 2);
    const std::uint64_t row = 2, column = 1;
    const double one = 1.0;
    const auto add = [&] {
        for (int i = 0; i < 1000; ++i) bem::fmm::addElementBlock({&row, 1}, {&column, 1}, {&one, 1}, target.view());
    };
    std::thread first(add), second(add);
    first.join();
    second.join();
    EXPECT_EQ(target(2, 1), 2000.0);
    double others = 0.0;
    for (std::size_t i = 0; i < target.values.size(); ++i) others += i == 5 ? 0.0 : std::fabs(target.values[i]);
    EXPECT_EQ(others, 0.0);
}

TEST(BlockWriter, PositionsAndRefusals) {
    linalg::Matrix target(3, 3);
    const std::uint64_t rows[2] = {2, 0}, cols[2] = {1, 2};
    const double block[4] = {1, 2, 3, 4}; // column-major 2 x 2
    bem::fmm::addElementBlock({rows, 2}, {cols, 2}, block, target.view());
    EXPECT_EQ(target(2, 1), 1.0);
    EXPECT_EQ(target(0, 1), 2.0);
    EXPECT_EQ(target(2, 2), 3.0);
    EXPECT_EQ(target(0, 2), 4.0);
    const linalg::Matrix before = target;
    EXPECT_EQ(messageOf([&] { bem::fmm::addElementBlock({rows, 2}, {cols, 2}, {block, 3}, target.view()); }),
              "Real block is corrupt");
    const std::uint64_t outside[2] = {0, 3};
    EXPECT_THROW(bem::fmm::addElementBlock({outside, 2}, {cols, 2}, block, target.view()), std::out_of_range);
    EXPECT_THROW(bem::fmm::addElementBlock({rows, 2}, {outside, 2}, block, target.view()), std::out_of_range);
    // A run of length 0 (an element without DOFs there) adds nothing.
    bem::fmm::addElementBlock({rows, 0}, {cols, 2}, {block, 0}, target.view());
    EXPECT_EQ(target.values, before.values);
}

// The potential's writer puts the DOF orientation signs of the H1 row space on
// the rows first: with order 3, the odd edge DOF of an element's reversed edge
// enters with the opposite sign.
TEST(BlockWriter, PotentialRowsGetOrientationSigns) {
    const topo::Grid<2> topology = [] {
        const std::vector<std::size_t> corners{1, 2, 3, 1, 3, 4}, offsets{0, 3, 6}, tags{1, 1};
        return topo::Grid<2>(2, corners, offsets, tags);
    }();
    const fe::FESpace<H1> h1(3, topology, worldCommunicator);
    const fe::FESpace<L2> l2(0, topology, worldCommunicator);
    const ListBoxMap boxes{{1, {0, 2}}};
    const LeafDofs rows(h1.elementDofs, topology, boxes), cols(l2.elementDofs, topology, boxes);
    const Assembler<2, 0, PT> assembler({&h1.orientation}, {&l2.orientation}, 1, 1, {&rows}, {&cols});
    for (std::size_t e = 0; e < 2; ++e) {
        const topo::Entity<2> element = topology.element(e);
        bem::PairWorkspace W({10}, {1}, false);
        std::fill(W.blocks.values.begin(), W.blocks.values.end(), 1.0);
        linalg::Matrix target(20, 2);
        assembler.addBlock(element, assembler.rowRun(0, element), assembler.columnRun(0, element), W, {target.view()});
        // The expected signs: the orientation applied to a column of ones.
        std::vector<double> signs(10, 1.0);
        h1.orientation.applyDofSignsToVector(element, signs);
        const DofRun run = assembler.rowRun(0, element);
        ASSERT_EQ(run.count, 10u);
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(target(run.positions[i], e), signs[i]) << "element " << e;
        EXPECT_EQ(std::count(signs.begin(), signs.end(), -1.0), e == 1 ? 1 : 0); // element 1 runs edge 1-3 backwards
    }
}

// Leaf DOF and element maps.
TEST(LeafMaps, PositionsCountsAndGathers) {
    using grid::test_meshes::MeshElement;
    // Four triangles; box 7 holds elements 1..3, box 9 element 0, box 11 none.
    const SurfaceGrid grid(grid::test_meshes::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
                                                       {MeshElement{grid::ET::Tria3, 1, {1, 2, 3}},
                                                        MeshElement{grid::ET::Tria3, 1, {1, 3, 4}},
                                                        MeshElement{grid::ET::Tria3, 1, {2, 5, 3}},
                                                        MeshElement{grid::ET::Tria3, 1, {2, 4, 5}}}),
                           worldCommunicator);
    const topo::Grid<2>& topology = *grid.topology;
    const ListBoxMap boxes{{7, {1, 3}}, {9, {0, 1}}, {11, {4, 0}}};
    const fe::FESpace<L2> l2(1, topology, worldCommunicator); // 3 DOFs per triangle
    const fe::FESpace<H1> h1(1, topology, worldCommunicator);
    const LeafDofs dofs(l2.elementDofs, topology, boxes), h1Dofs(h1.elementDofs, topology, boxes);

    const fe::DofContainer& box = dofs.find(7);
    EXPECT_EQ(box.maxDofsPerEntity, 3u);
    for (std::uint64_t e = 1; e <= 3; ++e) {
        const auto run = box.dofs(e);
        const std::vector<std::uint64_t> expected{3 * (e - 1), 3 * (e - 1) + 1, 3 * (e - 1) + 2};
        EXPECT_EQ(std::vector<std::uint64_t>(run.begin(), run.end()), expected);
    }
    const auto range = bem::fmm::LeafElements::range(boxes, 7, topology);
    EXPECT_EQ(range.begin()->index(), 1u);
    EXPECT_EQ(range.size(), 3u);
    EXPECT_EQ(bem::fmm::countDofs(dofs, range), 9u);
    EXPECT_EQ(bem::fmm::countDofs(dofs, bem::fmm::LeafElements::find(boxes, 7)), 9u);
    // Gathered IDs: the elements' global IDs in element order, position by position.
    std::vector<std::uint64_t> ids(9), byIndex(9), expected;
    bem::fmm::gatherDofs(dofs, range, ids);
    bem::fmm::gatherDofs(dofs, bem::fmm::LeafElements::find(boxes, 7), byIndex);
    for (std::uint64_t e = 1; e <= 3; ++e) {
        const auto run = l2.elementDofs.dofs(e);
        expected.insert(expected.end(), run.begin(), run.end());
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(byIndex, expected);
    std::vector<std::uint64_t> shortOutput(8, 77);
    EXPECT_THROW(bem::fmm::gatherDofs(dofs, range, shortOutput), std::runtime_error);
    EXPECT_EQ(shortOutput, std::vector<std::uint64_t>(8, 77));
    // H1 box lists keep the shared vertex DOFs once per element.
    std::vector<std::uint64_t> h1Ids(bem::fmm::countDofs(h1Dofs, range));
    bem::fmm::gatherDofs(h1Dofs, range, h1Ids);
    EXPECT_EQ(h1Ids.size(), 9u);
    EXPECT_LT(std::set<std::uint64_t>(h1Ids.begin(), h1Ids.end()).size(), 9u);
    // An empty box and an empty map.
    EXPECT_EQ(bem::fmm::countDofs(dofs, bem::fmm::LeafElements::range(boxes, 11, topology)), 0u);
    EXPECT_EQ(dofs.find(11).numEntities, 0u);
    EXPECT_TRUE(LeafDofs(l2.elementDofs, topology, ListBoxMap{}).leaves.empty());
    // Boxes outside the grid.
    EXPECT_EQ(messageOf([&] { LeafDofs(l2.elementDofs, topology, ListBoxMap{{3, {2, 5}}}); }),
              "Cannot increment beyond end");
    // Largest element DOF counts.
    EXPECT_EQ(bem::fmm::maxElementDofs(*l2.basis), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(bem::fmm::maxElementDofs(*h1.basis), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(bem::fmm::maxDofsPerEntity(L2(0), L2(2)), (std::vector<std::uint64_t>{1, 9}));
}

// Lookups of a box that no U or X list names fail and list every stored key.
TEST(LeafMaps, MissingBoxesNameEveryKey) {
    const topo::Grid<2> topology = [] {
        const std::vector<std::size_t> corners{1, 2, 3}, offsets{0, 3}, tags{1};
        return topo::Grid<2>(1, corners, offsets, tags);
    }();
    const fe::FESpace<L2> l2(0, topology, worldCommunicator);
    const ListBoxMap boxes{{5, {0, 1}}};
    const LeafDofs dofs(l2.elementDofs, topology, boxes);
    EXPECT_EQ(messageOf([&] { dofs.find(6); }), "LeafDofs box 6 not found: 5 ");
    EXPECT_EQ(messageOf([&] { bem::fmm::LeafElements::find(boxes, 6); }), "LeafElements box 6 not found: 5 ");
    const ListBoxMap two{{5, {0, 1}}, {8, {0, 0}}};
    std::string keys;
    for (const auto& entry : two) keys += std::to_string(entry.first) + " ";
    EXPECT_EQ(messageOf([&] { bem::fmm::LeafElements::find(two, 1); }), "LeafElements box 1 not found: " + keys);
}
