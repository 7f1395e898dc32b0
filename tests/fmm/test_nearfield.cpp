// Near-field generation: the block-sparse near field of the three operator kinds
// against element-pair blocks integrated directly, its symmetry, its
// independence of policy and thread count, and its failures.
#include "bem/assembler.hpp"
#include "bem/galerkin_integrator.hpp"
#include "bem/integrator_switch.hpp"
#include "bem/leaf_dof_record.hpp"
#include "bem/leaf_dofs.hpp"
#include "bem/operator_traits.hpp"
#include "fmm/nearfield.hpp"
#include "fmm/nearfield_assembler.hpp"
#include "fmm/nearfield_generator.hpp"
#include "fmm/tree_context.hpp"
#include "foundation/parallel_for.hpp"
#include "foundation/thread_pool.hpp"
#include "linear_algebra/block_sparse_matrix.hpp"
#include "linear_algebra/dense.hpp"
#include "mesh/mesh_reader.hpp"
#include "tests/support/execution_policy.hpp"
#include "tests/support/exception_message.hpp"
#include "tests/support/surface_mesh_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace kalvo;
using bem::fmm::LeafDofs;
using bem::fmm::ListBoxMap;
using bem::fmm::TreeContext;
using kalvo::test::messageOf;

namespace {

namespace kf = kalvo::bem::fmm;
using GT = grid::GridTraits<2, 3>;
using Kernel = bem::LaplaceFundSol<3>;
using SL = bem::OperatorTraits<0, 3, 3>;
using DL = bem::OperatorTraits<2, 3, 3>;
using PT = bem::OperatorTraits<0, 0, 3>;
using Matrix = sparse::cbr::ParMatrix<double>;
template <std::size_t N>
using Matrices = std::array<std::unique_ptr<Matrix>, N>;
using Entries = std::map<std::pair<std::size_t, std::size_t>, double>;

grid::GridData caseMesh(const std::string& name) {
    std::ifstream in(std::string(KALVO_TEST_DATA_DIR) + "/cases/" + name);
    grid::GridData data;
    grid::readMesh(data, in);
    return data;
}

std::unique_ptr<TreeContext> contextOf(const grid::GridData& data, std::size_t leafSize, int listAlgorithm = 0) {
    return std::make_unique<TreeContext>(data, tree::Options{leafSize, ~std::size_t{0}, true}, listAlgorithm,
                                         worldCommunicator);
}

// The context with its tree replaced by the root box alone: one leaf holding
// every element (a context's own tree starts from level-1 blocks).
std::unique_ptr<TreeContext> oneLeafContextOf(const grid::GridData& data) {
    auto ctx = contextOf(data, 4);
    const std::vector<TreeContext::Key> root{TreeContext::Key(1)};
    ctx->tree = TreeContext::TreeType(root, ctx->points.keys, tree::Options{data.numElements, ~std::size_t{0}, true});
    ctx->tree.createLists(0);
    ctx->listBoxes.clear();
    TreeContext::mapListBoxes(ctx->listBoxes, ctx->tree, ctx->points.keys, ctx->haloKeys);
    return ctx;
}

using kalvo::test::withPolicy;

// The near field of one operator kind with its records, matrices and plans.
template <class RowRecord, class ColumnRecord, class... Ops>
struct NearField {
    static constexpr std::size_t N = sizeof...(Ops);
    static constexpr bool rowsH1 = ((Ops::testBasisKind == 0) || ...);

    template <class Orders>
    NearField(const TreeContext& context, Orders rowOrders, Orders columnOrders, std::array<bool, N> symmetricFlags,
              const bem::QuadratureSettings& settings = {})
        : ctx(context), rows(rowOrders, ctx.grid, ctx.listBoxes, worldCommunicator),
          columns(columnOrders, ctx.grid, ctx.listBoxes, worldCommunicator), quadrature(settings),
          symmetric(symmetricFlags) {
        for (std::size_t j = 0; j < N; ++j)
            matrices[j] = std::make_unique<Matrix>(worldCommunicator, rows.space(j).numDofs, columns.space(j).numDofs);
    }

    void generate() {
        kf::generateNearField<Ops...>(ctx, rows, columns, quadrature, kernel, matrices, symmetric, plans);
    }

    const TreeContext& ctx;
    RowRecord rows;
    ColumnRecord columns;
    bem::QuadratureSettings quadrature;
    std::array<bool, N> symmetric;
    Kernel kernel;
    Matrices<N> matrices;
    kf::NearfieldScatterPlans<N> plans;
};

using SingleLayer = NearField<kf::L2LeafDofRecord, kf::L2LeafDofRecord, SL>;
using Pair = NearField<kf::L2PairLeafDofRecord, kf::L2PairLeafDofRecord, SL, DL>;
using Potential = NearField<kf::H1LeafDofRecord, kf::L2LeafDofRecord, PT>;

// Every stored entry, summed over the blocks that hold it.
Entries entriesOf(const Matrix& m) {
    Entries out;
    for (const auto& b : m.blocks)
        for (std::size_t j = 0; j < b.colIds.size(); ++j)
            for (std::size_t i = 0; i < b.rowIds.size(); ++i) out[{b.rowIds[i], b.colIds[j]}] += b.matrix(i, j);
    return out;
}

// Adds a box-pair block (rows and columns as box DOF lists, repeats allowed)
// into global entries.
void addBoxBlock(Entries& out, const std::vector<std::size_t>& rowIds, const std::vector<std::size_t>& colIds,
                 const linalg::Matrix& block) {
    for (std::size_t j = 0; j < colIds.size(); ++j)
        for (std::size_t i = 0; i < rowIds.size(); ++i) out[{rowIds[i], colIds[j]}] += block(i, j);
}

// Element-pair blocks integrated directly, without any tree: the grid's
// elements as one box (key allKey) and one box per element.
template <class RowRecord, class ColumnRecord, class... Ops>
struct DirectBlocks {
    static constexpr std::size_t N = sizeof...(Ops);
    static constexpr std::uint64_t allKey = std::uint64_t{1} << 61; // no octree key lies in [2^61, 2^63)
    static std::uint64_t elementKey(std::uint64_t e) { return (std::uint64_t{1} << 62) + e; }
    using Integrator = bem::GalerkinIntegrator<GT, Kernel, Ops...>;

    explicit DirectBlocks(const NearField<RowRecord, ColumnRecord, Ops...>& nf)
        : field(nf), boxes(makeBoxes(nf.ctx)), switch_(nf.quadrature),
          integrator(nf.ctx.grid, nf.ctx.grid,
                     basesOf<typename Integrator::RowBases>(nf.rows, std::make_index_sequence<N>{}),
                     basesOf<typename Integrator::ColumnBases>(nf.columns, std::make_index_sequence<N>{}), switch_) {
        for (std::size_t j = 0; j < N; ++j) {
            rowDofs.push_back(std::make_unique<LeafDofs>(nf.rows.space(j).elementDofs, boxes));
            columnDofs.push_back(std::make_unique<LeafDofs>(nf.columns.space(j).elementDofs, boxes));
        }
    }

    static ListBoxMap makeBoxes(const TreeContext& ctx) {
        ListBoxMap boxes = ctx.listBoxes;
        const std::uint64_t n = ctx.grid.topology->numElements();
        boxes[allKey] = {0, n};
        for (std::uint64_t e = 0; e < n; ++e) boxes[elementKey(e)] = {e, 1};
        return boxes;
    }

    template <class Tuple, class Record, std::size_t... J>
    static Tuple basesOf(const Record& record, std::index_sequence<J...>) {
        return Tuple(*record.space(J).basis...);
    }

    // The blocks of operator j between the boxes (row box key, column box key) as
    // global entries.
    std::array<Entries, N> block(std::uint64_t rowKey, std::uint64_t columnKey) const {
        std::array<const fe::EdgeOrientation*, N> rowSigns, columnSigns;
        std::array<const LeafDofs*, N> rd, cd;
        std::array<std::vector<std::size_t>, N> rowIds, colIds;
        std::vector<linalg::Matrix> storage;
        typename Integrator::Blocks views;
        const auto rowRange = boxes.at(rowKey), colRange = boxes.at(columnKey);
        for (std::size_t j = 0; j < N; ++j) {
            rowSigns[j] = &field.rows.space(j).orientation;
            columnSigns[j] = &field.columns.space(j).orientation;
            rd[j] = rowDofs[j].get();
            cd[j] = columnDofs[j].get();
            rowIds[j].resize(kf::countDofs(*rd[j], rowRange));
            colIds[j].resize(kf::countDofs(*cd[j], colRange));
            kf::gatherDofs(*rd[j], rowRange, rowIds[j]);
            kf::gatherDofs(*cd[j], colRange, colIds[j]);
            storage.emplace_back(rowIds[j].size(), colIds[j].size());
        }
        for (std::size_t j = 0; j < N; ++j) views[j] = storage[j].view();
        const bem::fmm::Assembler<2, 0, Ops...> assembler(rowSigns, columnSigns, rowKey, columnKey, rd, cd);
        const auto rows = kf::LeafElements::range(boxes, rowKey, *field.ctx.grid.topology);
        const auto cols = kf::LeafElements::range(boxes, columnKey, *field.ctx.grid.topology);
        integrator.apply(rows.begin(), rows.end(), cols.begin(), cols.end(), field.kernel, assembler, switch_, views,
                         false);
        std::array<Entries, N> out;
        for (std::size_t j = 0; j < N; ++j) addBoxBlock(out[j], rowIds[j], colIds[j], storage[j]);
        return out;
    }

    const NearField<RowRecord, ColumnRecord, Ops...>& field;
    ListBoxMap boxes;
    bem::SurfaceIntegratorSwitch switch_;
    Integrator integrator;
    std::vector<std::unique_ptr<LeafDofs>> rowDofs, columnDofs;
};

template <class RowRecord, class ColumnRecord, class... Ops>
DirectBlocks(const NearField<RowRecord, ColumnRecord, Ops...>&) -> DirectBlocks<RowRecord, ColumnRecord, Ops...>;


// The largest magnitude among the entries.
double scaleOf(const Entries& entries) {
    double scale = 0.0;
    for (const auto& [key, v] : entries) scale = std::max(scale, std::abs(v));
    return scale;
}

// Same entries (no more, no fewer), each within tol times the largest one.
void expectSameEntries(const Entries& actual, const Entries& expected, double tol, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    const double bound = tol * scaleOf(expected);
    for (const auto& [key, v] : expected) {
        const auto it = actual.find(key);
        ASSERT_NE(it, actual.end()) << what << " (" << key.first << ", " << key.second << ") missing";
        if (tol == 0.0)
            ASSERT_EQ(it->second, v) << what << " (" << key.first << ", " << key.second << ")";
        else
            ASSERT_NEAR(it->second, v, bound) << what << " (" << key.first << ", " << key.second << ")";
    }
}

// Leaves of the tree with a U list, each with its U list (repeats dropped).
std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> nearLists(const TreeContext& ctx) {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    for (const auto& box : ctx.tree.boxes) {
        const auto& U = box.getU();
        if (U.empty()) continue;
        std::vector<std::uint64_t> keys;
        for (const std::uint64_t f : U)
            if (std::find(keys.begin(), keys.end(), f) == keys.end()) keys.push_back(f);
        out.emplace_back(box.key.id(), std::move(keys));
    }
    return out;
}

bool inList(const std::vector<std::uint64_t>& list, std::uint64_t key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// The near field that the element-pair integration gives directly: for every
// leaf A and every element c of every box of its U list, the block (rows of A,
// column element c). A symmetric operator takes the entries of a pair of
// elements r (leaf A), c (leaf B) from the integration with the element of the
// smaller leaf key as test element when each leaf is in the other's U list,
// and within one leaf from the one with the larger element index as test
// element, and the block of an element with itself is made symmetric; every
// other entry comes from the integration with r as test element.
template <class NF>
std::array<Entries, NF::N> expectedNearField(const NF& nf) {
    constexpr std::size_t N = NF::N;
    const DirectBlocks direct(nf);
    const auto lists = nearLists(nf.ctx);
    std::map<std::uint64_t, const std::vector<std::uint64_t>*> listOf;
    std::map<std::uint64_t, std::uint64_t> leafOf; // element -> its leaf
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::array<Entries, N>> blocks;
    for (const auto& [A, list] : lists) {
        listOf[A] = &list;
        const auto range = nf.ctx.listBoxes.at(A);
        for (std::uint64_t e = range.first; e < range.first + range.count; ++e) leafOf[e] = A;
        for (const std::uint64_t f : list) {
            const auto columns = nf.ctx.listBoxes.at(f);
            for (std::uint64_t c = columns.first; c < columns.first + columns.count; ++c)
                blocks[{A, c}] = direct.block(A, direct.elementKey(c));
        }
    }
    std::array<Entries, N> expected;
    for (std::size_t j = 0; j < N; ++j) {
        if (!nf.symmetric[j]) {
            for (const auto& [pair, entries] : blocks)
                for (const auto& [key, v] : entries[j]) expected[j][key] += v;
            continue;
        }
        std::map<std::uint64_t, std::uint64_t> rowElement;
        const auto& dofs = nf.rows.space(j).elementDofs;
        for (std::uint64_t e = 0; e < nf.ctx.grid.topology->numElements(); ++e)
            for (const std::uint64_t i : dofs.dofs(e)) rowElement[i] = e;
        for (const auto& [pair, entries] : blocks) {
            const auto [A, c] = pair;
            const std::uint64_t B = leafOf.at(c);
            for (const auto& [key, v] : entries[j]) {
                const std::uint64_t r = rowElement.at(key.first);
                if (r == c) { // an element with itself: made symmetric
                    expected[j][key] = 0.5 * (v + entries[j].at({key.second, key.first}));
                    continue;
                }
                bool fromHere = true;
                if (A == B)
                    fromHere = r >= c;
                else if (inList(*listOf.at(A), B) && inList(*listOf.at(B), A))
                    fromHere = A < B;
                expected[j][key] = fromHere ? v : blocks.at({B, r})[j].at({key.second, key.first});
            }
        }
    }
    return expected;
}

// Each matrix: one block per leaf with a U list, rows the leaf's DOFs and
// columns those of its U boxes, sorted and without repeats.
template <class NF>
void expectBlockLayout(const NF& nf) {
    const auto lists = nearLists(nf.ctx);
    for (std::size_t j = 0; j < NF::N; ++j) {
        const Matrix& m = *nf.matrices[j];
        ASSERT_EQ(m.blocks.size(), lists.size());
        for (std::size_t k = 0; k < lists.size(); ++k) {
            const auto& [A, list] = lists[k];
            std::set<std::size_t> rows, cols;
            const auto range = nf.ctx.listBoxes.at(A);
            for (std::uint64_t e = range.first; e < range.first + range.count; ++e)
                for (const auto i : nf.rows.space(j).elementDofs.dofs(e)) rows.insert(i);
            for (const std::uint64_t f : list) {
                const auto fr = nf.ctx.listBoxes.at(f);
                for (std::uint64_t e = fr.first; e < fr.first + fr.count; ++e)
                    for (const auto i : nf.columns.space(j).elementDofs.dofs(e)) cols.insert(i);
            }
            EXPECT_EQ(std::vector<std::size_t>(m.blocks[k].rowIds.begin(), m.blocks[k].rowIds.end()),
                      std::vector<std::size_t>(rows.begin(), rows.end()));
            EXPECT_EQ(std::vector<std::size_t>(m.blocks[k].colIds.begin(), m.blocks[k].colIds.end()),
                      std::vector<std::size_t>(cols.begin(), cols.end()));
        }
    }
}

// Generates the near field and checks every stored entry against the direct
// integration: exactly for L2 rows (one addition per entry), to 1e-14 of the
// largest entry for H1 rows (sums of several element blocks, added in any order).
template <class NF>
void expectNearFieldOfPairs(NF& nf, const std::string& what) {
    nf.generate();
    expectBlockLayout(nf);
    const auto expected = expectedNearField(nf);
    for (std::size_t j = 0; j < NF::N; ++j)
        expectSameEntries(entriesOf(*nf.matrices[j]), expected[j], NF::rowsH1 ? 1e-14 : 0.0,
                          what + " operator " + std::to_string(j));
}

class Nearfield : public ::testing::Test {
protected:
    void SetUp() override {
        thread::executionPolicy = 2;
        thread::setNumThreads(4);
    }
};

// One leaf holding every element: the near field is the whole Galerkin matrix
// of the pair integration (one dense block of all elements, the single layer
// halved by symmetry inside it), for the three operator kinds, normals both ways.
TEST_F(Nearfield, OneLeafHoldsTheDenseGalerkinMatrix) {
    for (const bool flip : {false, true}) {
        const grid::GridData data = flip ? grid::test_meshes::flipped(grid::test_meshes::sphereMesh(3, 2))
                                         : grid::test_meshes::sphereMesh(3, 2);
        const auto ctx = oneLeafContextOf(data);
        ASSERT_EQ(nearLists(*ctx).size(), 1u);
        const std::string what = flip ? "inward" : "outward";

        SingleLayer sl(*ctx, std::size_t{1}, std::size_t{1}, {true});
        Pair pair(*ctx, std::array<std::size_t, 2>{0, 1}, std::array<std::size_t, 2>{0, 1}, {true, false});
        Potential pot(*ctx, std::size_t{2}, std::size_t{1}, {false});
        sl.generate();
        pair.generate();
        pot.generate();
        const DirectBlocks dsl(sl);
        const DirectBlocks dpair(pair);
        const DirectBlocks dpot(pot);
        const auto all = dsl.allKey;
        expectSameEntries(entriesOf(*sl.matrices[0]), dsl.block(all, all)[0], 1e-14, what + " V");
        const auto pairDense = dpair.block(all, all);
        expectSameEntries(entriesOf(*pair.matrices[0]), pairDense[0], 1e-14, what + " V of V, K'");
        expectSameEntries(entriesOf(*pair.matrices[1]), pairDense[1], 1e-14, what + " K' of V, K'");
        expectSameEntries(entriesOf(*pot.matrices[0]), dpot.block(all, all)[0], 1e-14, what + " potential");
        // A dense block: every (row, column) pair of the spaces is stored.
        EXPECT_EQ(entriesOf(*sl.matrices[0]).size(), sl.rows.space().numDofs * sl.columns.space().numDofs);
    }
}

// Many leaves: every stored entry is the element-pair value of its pair, on the
// coarse curved sphere with normals both ways.
TEST_F(Nearfield, ManyLeavesStoreTheEntriesOfTheirElementPairs) {
    for (const bool flip : {false, true}) {
        const grid::GridData mesh = caseMesh("sphere-tria6-coarse.mesh");
        const auto ctx = contextOf(flip ? grid::test_meshes::flipped(mesh) : mesh, 8);
        ASSERT_GT(nearLists(*ctx).size(), 20u);
        const std::string what = flip ? "inward" : "outward";
        SingleLayer sl(*ctx, std::size_t{0}, std::size_t{0}, {true});
        expectNearFieldOfPairs(sl, what + " V");

        const grid::GridData small = grid::test_meshes::sphereMesh(3, 2);
        const auto smallCtx = contextOf(flip ? grid::test_meshes::flipped(small) : small, 3);
        ASSERT_GT(nearLists(*smallCtx).size(), 10u);
        SingleLayer sl1(*smallCtx, std::size_t{1}, std::size_t{1}, {true});
        expectNearFieldOfPairs(sl1, what + " V of order 1");
        Pair pair(*smallCtx, std::array<std::size_t, 2>{0, 1}, std::array<std::size_t, 2>{0, 1}, {true, false});
        expectNearFieldOfPairs(pair, what + " V, K'");
        Potential pot(*smallCtx, std::size_t{2}, std::size_t{1}, {false});
        expectNearFieldOfPairs(pot, what + " potential");
    }
}

// The list algorithms give other U lists: pushed X lists (2, 3) and W lists
// moved to the near field (1, 3) make lists that do not name each other, the
// direct lists (4) name every leaf. Each stored entry still is its pair's value,
// and no pair is left out or added twice.
TEST_F(Nearfield, EveryListAlgorithmGivesThePairValues) {
    // A unit sphere and a small one beside it: an adaptive tree with leaves of
    // different levels.
    grid::GridData data = grid::test_meshes::sphereMesh(2, 2);
    grid::appendMesh(data, grid::makeSphereMesh(2, 2, grid::SphereMeshOptions{0.3, {1.5, 0.2, 0.1}, 2, false}));
    for (const int algorithm : {0, 1, 2, 3, 4}) {
        const auto ctx = contextOf(data, 3, algorithm);
        const std::string what = "list algorithm " + std::to_string(algorithm);
        std::size_t oneSided = 0;
        const auto lists = nearLists(*ctx);
        for (const auto& [key, list] : lists)
            for (const std::uint64_t f : list)
                if (!inList(ctx->tree.at(f).getU(), key)) ++oneSided;
        if (algorithm == 1 || algorithm == 2) {
            EXPECT_GT(oneSided, 0u) << what; // the case the halving must not skip
        }
        SingleLayer sl(*ctx, std::size_t{1}, std::size_t{1}, {true});
        expectNearFieldOfPairs(sl, what + " V");
        Pair pair(*ctx, std::array<std::size_t, 2>{1, 0}, std::array<std::size_t, 2>{1, 0}, {true, false});
        expectNearFieldOfPairs(pair, what + " V, K'");
    }
}

// The stored blocks of a generated near field, as (row IDs, column IDs, values).
template <class NF>
std::vector<std::tuple<std::vector<std::size_t>, std::vector<std::size_t>, std::vector<double>>> snapshot(const NF& nf) {
    std::vector<std::tuple<std::vector<std::size_t>, std::vector<std::size_t>, std::vector<double>>> out;
    for (std::size_t j = 0; j < NF::N; ++j) {
        const Matrix& m = *nf.matrices[j];
        out.emplace_back(m.rowIds.values, m.colIds.values,
                         std::vector<double>(m.values.values.begin(), m.values.values.end()));
    }
    return out;
}

// Serial generation, and pool generation with 1 and with 16 workers (the test
// sets 16 workers to have many box tasks at once), give bitwise the same
// matrices, for the three operator kinds.
TEST_F(Nearfield, PoliciesAndThreadCountsGiveTheSameMatrices) {
    const auto ctx = contextOf(grid::test_meshes::sphereMesh(3, 2), 3);
    const auto run = [&](int policy, std::size_t threads) {
        thread::setNumThreads(threads);
        SingleLayer sl(*ctx, std::size_t{1}, std::size_t{1}, {true});
        Pair pair(*ctx, std::array<std::size_t, 2>{0, 1}, std::array<std::size_t, 2>{0, 1}, {true, false});
        Potential pot(*ctx, std::size_t{2}, std::size_t{1}, {false});
        withPolicy(policy, [&] {
            sl.generate();
            pair.generate();
            pot.generate();
        });
        return std::make_tuple(snapshot(sl), snapshot(pair), snapshot(pot));
    };
    const auto serial = run(0, 4);
    const auto single = run(2, 1);
    EXPECT_TRUE(serial == single);
    const auto pooled = run(2, 16);
    EXPECT_TRUE(std::get<0>(serial) == std::get<0>(pooled)) << "V";
    EXPECT_TRUE(std::get<1>(serial) == std::get<1>(pooled)) << "V, K'";
    EXPECT_TRUE(std::get<2>(serial) == std::get<2>(pooled)) << "potential";
}

// Gauss's law through the near field of one leaf (the whole operator) on the
// flat coarse sphere: with order-0 densities, sum_i A_i K'(i, j) is the flux of
// the field of a unit charge on the surface, -1/2 with outward normals and +1/2
// with inward ones (A_i the area of row element i; the L2 test functions carry
// no integration element, so the area weights turn them into unit densities).
// The single layer is symmetric to the last bit.
TEST_F(Nearfield, OneLeafOfTheFlatSphereObeysGaussLaw) {
    for (const bool flip : {false, true}) {
        const grid::GridData mesh = caseMesh("sphere-tria3-coarse.mesh");
        const auto ctx = oneLeafContextOf(flip ? grid::test_meshes::flipped(mesh) : mesh);
        Pair pair(*ctx, std::array<std::size_t, 2>{0, 0}, std::array<std::size_t, 2>{0, 0}, {true, false});
        pair.generate();
        const auto& space = pair.rows.space(1);
        std::vector<double> area(space.numDofs);
        for (const topo::Entity<2>& e : ctx->grid.topology->elements()) {
            const auto g = ctx->grid.geometry->element(e);
            const auto& a = g.nodes[0];
            const auto& b = g.nodes[1];
            const auto& c = g.nodes[2];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            area.at(space.elementDofs.dofs(e.index())[0]) = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
        std::vector<double> flux(space.numDofs, 0.0);
        for (const auto& [key, v] : entriesOf(*pair.matrices[1])) flux[key.second] += area[key.first] * v;
        const double expected = flip ? 0.5 : -0.5;
        double worst = 0.0;
        for (const double f : flux) worst = std::max(worst, std::abs(f - expected));
        // Touching pairs by the singular tables, nearly touching ones by
        // subdivision to the default depth 3, which is good to about 1e-4 on
        // such pairs (observed here: 3.2e-5 outward, 7.2e-5 inward).
        EXPECT_LT(worst, 2e-4) << (flip ? "inward" : "outward");
        const Entries V = entriesOf(*pair.matrices[0]);
        for (const auto& [key, v] : V) ASSERT_EQ(v, V.at({key.second, key.first}));
    }
}

// Many leaves: the single-layer near field is symmetric to the last bit, and
// its V equals V of the V and K' near field.
TEST_F(Nearfield, SingleLayerNearFieldIsExactlySymmetric) {
    const auto ctx = contextOf(caseMesh("sphere-tria6-coarse.mesh"), 5);
    SingleLayer sl(*ctx, std::size_t{1}, std::size_t{1}, {true});
    sl.generate();
    const Entries V = entriesOf(*sl.matrices[0]);
    ASSERT_GT(V.size(), 10000u);
    for (const auto& [key, v] : V) ASSERT_EQ(v, V.at({key.second, key.first})) << key.first << " " << key.second;
    Pair pair(*ctx, std::array<std::size_t, 2>{1, 0}, std::array<std::size_t, 2>{1, 0}, {true, false});
    pair.generate();
    EXPECT_TRUE(entriesOf(*pair.matrices[0]) == V);
}

// Order 0 of the regular rule is refused before any pair is integrated: the
// matrices stay empty and the operator has no scatter plans, so it refuses to
// apply; plans of an earlier generation are gone too.
TEST_F(Nearfield, RegularOrderZeroIsRefusedBeforeAnyPair) {
    const auto ctx = contextOf(grid::test_meshes::sphereMesh(2, 1), 4);
    bem::QuadratureSettings settings;
    settings.regular = 0;
    SingleLayer sl(*ctx, std::size_t{0}, std::size_t{0}, {true}, settings);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { sl.generate(); }), "0-th order not allowed");
    EXPECT_TRUE(sl.matrices[0]->blocks.empty());
    const std::string refusal = "ParVec communicator not available! Have you called generateNearField() already? ";
    EXPECT_EQ(messageOf<std::runtime_error>([&] { sl.plans.requireGenerated(); }), refusal);

    sl.quadrature.regular = 5;
    sl.generate();
    sl.plans.requireGenerated();
    sl.quadrature.regular = 0;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { sl.generate(); }), "0-th order not allowed");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { sl.plans.requireGenerated(); }), refusal);
}

// Four plans per operator after a generation, over the spaces' and matrices'
// partitions, without IDs in a one-process run; a new generation replaces them.
TEST_F(Nearfield, ScatterPlansFollowTheGeneration) {
    const auto ctx = contextOf(grid::test_meshes::sphereMesh(2, 1), 4);
    Pair pair(*ctx, std::array<std::size_t, 2>{0, 1}, std::array<std::size_t, 2>{0, 1}, {true, false});
    pair.generate();
    for (std::size_t j = 0; j < 2; ++j) {
        const auto& p = pair.plans;
        ASSERT_TRUE(p.matrixRows[j] && p.columnSpace[j] && p.rowSpace[j] && p.matrixColumns[j]);
        EXPECT_EQ(p.matrixRows[j]->partition.offsets, pair.matrices[j]->rowPartition.offsets);
        EXPECT_EQ(p.matrixColumns[j]->partition.offsets, pair.matrices[j]->colPartition.offsets);
        EXPECT_EQ(p.columnSpace[j]->partition.offsets, pair.columns.space(j).partition.offsets);
        EXPECT_EQ(p.rowSpace[j]->partition.offsets, pair.rows.space(j).partition.offsets);
        for (const auto* plan : {p.matrixRows[j].get(), p.columnSpace[j].get(), p.rowSpace[j].get(),
                                 p.matrixColumns[j].get()})
            EXPECT_EQ(plan->numGhost, 0u);
    }
    EXPECT_EQ(pair.rows.space(1).partition.offsets, (std::vector<std::size_t>{0, 3 * 32}));
    // A new generation makes new plans: a spoiled one does not survive it.
    pair.plans.columnSpace[1]->partition.offsets.push_back(7);
    pair.generate();
    ASSERT_TRUE(pair.plans.columnSpace[1]);
    EXPECT_EQ(pair.plans.columnSpace[1]->partition.offsets, pair.columns.space(1).partition.offsets);
}

// A failing box task: the failure reaches the caller, but only after every
// other box task has ended (each of them integrated all its pairs).
TEST_F(Nearfield, AFailingBoxTaskReachesTheCallerAfterEveryTaskEnded) {
    const auto ctx = contextOf(grid::test_meshes::sphereMesh(3, 1), 3);
    const kf::L2LeafDofRecord record(0, ctx->grid, ctx->listBoxes, worldCommunicator);
    const auto lists = nearLists(*ctx);
    std::size_t pairs = 0;
    for (const auto& [key, list] : lists) pairs += list.size();
    const std::uint64_t failing = lists.front().first;

    const auto count = [&](std::uint64_t r, std::uint64_t c) {
        kalvo::fmm::BoxPairDofs<1> d;
        d.rows[0] = kf::countDofs(record.leafDofs(), ctx->listBoxes.at(r));
        d.columns[0] = kf::countDofs(record.leafDofs(), ctx->listBoxes.at(c));
        return d;
    };
    std::atomic<int> running{0};
    std::atomic<std::size_t> integrated{0};
    const auto integrate = [&](std::uint64_t r, std::uint64_t c, const std::array<linalg::MatrixView<double, -1, -1, 1>, 1>&,
                               const std::array<std::span<std::size_t>, 1>& rowIds,
                               const std::array<std::span<std::size_t>, 1>& colIds, bool idsOnly) {
        kf::gatherDofs(record.leafDofs(), ctx->listBoxes.at(r), rowIds[0]);
        kf::gatherDofs(record.leafDofs(), ctx->listBoxes.at(c), colIds[0]);
        if (idsOnly) return;
        if (r == failing) throw utility::Exception<std::runtime_error>("box task failed");
        ++running;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++integrated;
        --running;
    };
    Matrices<1> matrices{std::make_unique<Matrix>(worldCommunicator, record.space().numDofs, record.space().numDofs)};
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { kalvo::fmm::NearfieldAssembler<1, 0>::apply(ctx->tree, count, integrate, matrices, {false}); }),
              "box task failed");
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(integrated.load(), pairs - lists.front().second.size());

    // Policies 1 and 5 are refused; a matrix that was never created too.
    withPolicy(1, [&] {
        EXPECT_EQ(messageOf<std::runtime_error>([&] {
                      kalvo::fmm::NearfieldAssembler<1, 0>::apply(ctx->tree, count, integrate, matrices, {false});
                  }),
                  "TBB not available");
    });
    withPolicy(5, [&] {
        EXPECT_EQ(messageOf<std::runtime_error>([&] {
                      kalvo::fmm::NearfieldAssembler<1, 0>::apply(ctx->tree, count, integrate, matrices, {false});
                  }),
                  "No policy recognised");
    });
    Matrices<1> absent;
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { kalvo::fmm::NearfieldAssembler<1, 0>::apply(ctx->tree, count, integrate, absent, {false}); }),
              "NearfieldAssembler: near-field matrix 0 has not been created");
}

// NaN values in a box task (a collapsed triangle has no normal) reach the
// caller of the generation, which then leaves no plans.
TEST_F(Nearfield, NaNInABoxTaskLeavesTheOperatorWithoutPlans) {
    grid::GridData data = grid::test_meshes::sphereMesh(2, 1);
    // Move the third corner of element 0 onto the midpoint of its first two.
    const auto node = [&](std::size_t k) { return data.incidence[k] - 1; };
    for (std::size_t d = 0; d < 3; ++d)
        data.coordinates[3 * node(2) + d] = 0.5 * (data.coordinates[3 * node(0) + d] + data.coordinates[3 * node(1) + d]);
    const auto ctx = contextOf(data, 4);
    Pair pair(*ctx, std::array<std::size_t, 2>{0, 0}, std::array<std::size_t, 2>{0, 0}, {true, false});
    const std::string message = messageOf<std::runtime_error>([&] { pair.generate(); });
    EXPECT_NE(message.find("integration of Ex = "), std::string::npos) << message;
    EXPECT_NE(message.find("has NaN or Inf values --> aborting"), std::string::npos) << message;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { pair.plans.requireGenerated(); }),
              "ParVec communicator not available! Have you called generateNearField() already? ");
}

// A row box that another process owns is refused by the counts (with the
// owners named) and by the box-pair integration (with its fixed text).
TEST_F(Nearfield, RowBoxOfAnotherProcessIsRefused) {
    const auto ctx = contextOf(grid::test_meshes::sphereMesh(2, 1), 4);
    SingleLayer sl(*ctx, std::size_t{0}, std::size_t{0}, {true});
    using Generator = kf::NearfieldGenerator<GT, Kernel, SL>;
    const bem::SurfaceIntegratorSwitch integratorSwitch(sl.quadrature);
    const Generator::Integrator integrator(ctx->grid, ctx->grid, Generator::Integrator::RowBases(*sl.rows.space().basis),
                                           Generator::Integrator::ColumnBases(*sl.columns.space().basis),
                                           integratorSwitch);
    const std::uint64_t leaf = nearLists(*ctx).front().first;
    const tree::Key root(1);
    tree::Partition other({root, root}, {root, root}, {false, true});
    other.finalize();
    const Generator generator(other, 0, integrator, ctx->listBoxes, ctx->grid, sl.rows, sl.columns);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)kf::countBoxPairDofs(generator, leaf, leaf); }),
              "NearfieldGenerator: row box " + std::to_string(leaf) +
                  " belongs to process 1, not to this process (rank 0)");
    std::vector<std::size_t> ids(100);
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  generator.integrateBoxPair(sl.kernel, integratorSwitch, leaf, leaf, {}, {std::span(ids)},
                                             {std::span(ids)}, true);
              }),
              "NearfieldGenerator: Row box cannot be a halo");
    tree::Partition two({root, root}, {root, root}, {false, false});
    two.finalize();
    const Generator nobody(two, 0, integrator, ctx->listBoxes, ctx->grid, sl.rows, sl.columns);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { (void)kf::countBoxPairDofs(nobody, leaf, leaf); }),
              "NearfieldGenerator: row box " + std::to_string(leaf) + " belongs to no process, not to this process (rank 0)");
    // The own partition passes.
    const Generator own(ctx->tree.partition, 0, integrator, ctx->listBoxes, ctx->grid, sl.rows, sl.columns);
    EXPECT_EQ(kf::countBoxPairDofs(own, leaf, leaf).rows[0], ctx->listBoxes.at(leaf).count);
}

} // namespace
