/*
 * Records for each element which local edges start at a different node than the grid's stored
 * edge, and uses that record to reorder or change the sign of edge DOFs. build_ fills one flag
 * byte per element and, if a sign pattern is asked for, one sign table per combination of four
 * flags. The element operations then only read this state: locate_ turns an element into the start
 * of its edge DOFs, its edge count and its flag byte, the data size is checked, and only then are
 * entries changed. The operations that apply signs also fetch their table through signTable_,
 * which refuses a record built without signs.
 */
#include "finite_elements/edge_orientation.hpp"

#include "foundation/parallel_for.hpp"
#include "linear_algebra/blas_lapack.hpp"
#include "mesh/reference_element.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kalvo::fe {

namespace {

// Swaps from both ends inwards, so a middle entry stays: of 5 entries, 0 and 4 then 1 and 3 change
// places. Orientation 0 counts as reversed.
template <class T>
void reverseRun_(std::int16_t orientation, std::span<T> values) {
    if (orientation > 0) return;
    const std::size_t n = values.size();
    for (std::size_t k = 0; k < n / 2; ++k) std::swap(values[k], values[n - 1 - k]);
}

// Negates every second value from `first` on: with 4 values, first = 1 changes positions 1 and 3.
// A run no longer than `first` is left alone.
void flipFrom_(std::int16_t orientation, std::span<double> values, std::size_t first) {
    if (orientation > 0) return;
    for (std::size_t k = first; k < values.size(); k += 2) values[k] = -values[k];
}

// Reverses the run of every edge whose bit is set in the flag byte.
template <class T>
void reverseEdgeRuns_(std::span<T> entries, std::size_t base, std::size_t numEdges, std::size_t p, std::uint8_t byte) {
    // The bit already decides whether to reverse, hence the fixed orientation -1 in the call
    // below.
    const utility::Bitset bits(byte);
    for (std::size_t i = 0; i < numEdges; ++i)
        if (bits.test(i)) reverseDofOrder(-1, entries.subspan(base + i * p, p));
}

[[noreturn]] void storageTooSmall_() { throw std::runtime_error("Provided storage too small"); }

void requireEntries_(std::size_t available, std::size_t needed) {
    if (available < needed) storageTooSmall_();
}

// A view whose size does not cover rows x cols cannot be addressed as a matrix.
template <class T>
void requireMatrix_(const linalg::MatrixView<T>& view) {
    // Written as a division so that a huge rows x cols cannot wrap around and pass; zero columns
    // skip it.
    if (view.cols != 0 && view.rows > view.size / view.cols) storageTooSmall_();
}

} // namespace

void flipOddOrientation(std::int16_t orientation, std::span<double> values) { flipFrom_(orientation, values, 1); }
void flipEvenOrientation(std::int16_t orientation, std::span<double> values) { flipFrom_(orientation, values, 0); }
void reverseDofOrder(std::int16_t orientation, std::span<std::uint64_t> values) { reverseRun_(orientation, values); }
void reverseDofOrder(std::int16_t orientation, std::span<double> values) { reverseRun_(orientation, values); }

// Both counts must be set before build_ runs, because it reads dofsPerEdge to decide whether to
// build at all and to size the tables.
EdgeOrientation::EdgeOrientation(const topo::Grid<2>& grid, std::size_t perVertex, std::size_t perEdge,
                                 SignPattern pattern)
    : dofsPerVertex(perVertex), dofsPerEdge(perEdge) {
    build_(grid, pattern);
}

// Clears the old state first, so an early return leaves no stale flags or signs. With dofsPerEdge
// 0 both stay empty, which is fine because the element operations return before reading them.
void EdgeOrientation::build_(const topo::Grid<2>& grid, SignPattern pattern) {
    flags.clear();
    for (auto& table : signs) table.clear();
    if (dofsPerEdge == 0) return;

    // The starting value 255 lies outside the 16 sign tables; each byte is replaced when its
    // element is processed.
    flags.assign(grid.numElements(), utility::Bitset(255));
    // Every element sets only its own flags: the look-ups run on the pool.
    const auto chunk = [&](const thread::Range<std::size_t>& r) {
        // Scratch space of this range alone, so ranges running at the same time do not overwrite
        // each other's edge nodes.
        std::array<std::size_t, 2> storage{};
        for (std::size_t i = r.begin; i < r.end; ++i) {
            const topo::Entity<2> element = grid.element(i);
            const std::size_t numEdges = topo::numSubEntities(element.type(), 1);
            utility::Bitset reversed;
            for (std::size_t l = 0; l < numEdges; ++l) {
                const topo::Entity<2> local = topo::getSubEntity(element, 1, l, storage);
                const std::size_t e = grid.findSubEntity(local, true);
                // An edge has two nodes, so comparing the first one settles the direction: stored
                // (4, 9) against local (9, 4) sets bit l. Edges 0 and 2 reversed give the byte 5.
                if (grid.edgeNodes[e][0] != local.nodes[0]) reversed.set(l);
            }
            flags[i] = reversed;
        }
    };
    // Work per element, a few edge look-ups and comparisons: measured 430 to
    // 600 ns (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    constexpr thread::ItemCost elementCost{500.0};
    thread::forEachRange(std::size_t{0}, grid.numElements(), elementCost, chunk);

    // The tables stay empty here, so the sign operations throw while the reversing ones still
    // work.
    if (pattern == SignPattern::None) return;
    const auto flip = pattern == SignPattern::FlipOdd ? flipOddOrientation : flipEvenOrientation;
    // The table index is the flag byte itself, bit m standing for local edge m. For index 5, two
    // DOFs per edge and FlipOdd, the table is 1, -1, 1, 1, 1, -1, 1, 1.
    for (std::size_t l = 0; l < signs.size(); ++l) {
        // Sized for four edges; a triangle reads only the first three runs.
        signs[l].assign(4 * dofsPerEdge, 1.0);
        for (std::size_t m = 0; m < 4; ++m)
            if ((l >> m) & 1u) flip(-1, std::span<double>(signs[l]).subspan(m * dofsPerEdge, dofsPerEdge));
    }
}

EdgeOrientation::Element_ EdgeOrientation::locate_(const topo::Entity<2>& element) const {
    const std::size_t index = element.index();
    if (index >= flags.size()) throw std::out_of_range("invalid vector subscript");
    const std::uint8_t byte = flags[index].value();
    const topo::RET type = element.type();
    const std::size_t numVertices = topo::numSubEntities(type, 2);
    const std::size_t numEdges = topo::numSubEntities(type, 1);
    // A quadrilateral with 1 DOF per vertex and 2 per edge gets base 4, and its edge DOFs end at
    // 12.
    return {numVertices * dofsPerVertex, numEdges, byte};
}

// The reference points into signs and holds only until the tables are rebuilt.
const std::vector<double>& EdgeOrientation::signTable_(const Element_& element) const {
    if (element.flags >= signs.size()) topo::detail_::badArraySubscript_();
    const std::vector<double>& table = signs[element.flags];
    // A record without sign tables (a nodal space's) has nothing to apply.
    if (table.size() < element.numEdges * dofsPerEdge) throw std::out_of_range("invalid vector subscript");
    return table;
}

// A pure permutation within each flagged edge's run, so a second call restores the original order.
void EdgeOrientation::reverseEdgeDofs(const topo::Entity<2>& element, std::span<std::uint64_t> entries) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    requireEntries_(entries.size(), edgeDofsEnd_(el));
    reverseEdgeRuns_(entries, el.base, el.numEdges, dofsPerEdge, el.flags);
}

void EdgeOrientation::reverseEdgeDofs(const topo::Entity<2>& element, std::span<double> entries) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    requireEntries_(entries.size(), edgeDofsEnd_(el));
    reverseEdgeRuns_(entries, el.base, el.numEdges, dofsPerEdge, el.flags);
}

void EdgeOrientation::reverseEdgeColumns(const topo::Entity<2>& element, linalg::MatrixView<double> values) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    // Two separate conditions: the view must cover its own shape, and it must have a column for
    // each vertex and edge DOF.
    requireMatrix_(values);
    requireEntries_(values.cols, edgeDofsEnd_(el));
    const int n = linalg::blasInt(values.rows);
    const int one = 1;
    const std::size_t p = dofsPerEdge;
    const utility::Bitset bits(el.flags);
    for (std::size_t i = 0; i < el.numEdges; ++i) {
        if (!bits.test(i)) continue;
        const std::size_t first = el.base + i * p;
        // Exchanges whole columns, contiguous in memory, from both ends of the run inwards. With p
        // = 3 only the outer two change places; with p = 1 nothing moves.
        for (std::size_t j = 0; j < p / 2; ++j)
            dswap_(&n, values.data + (first + j) * values.rows, &one, values.data + (first + p - 1 - j) * values.rows,
                   &one);
    }
}

void EdgeOrientation::applyEdgeSigns(const topo::Entity<2>& element, std::span<double> values) const {
    if (dofsPerEdge == 0) return;
    const Element_ el = locate_(element);
    const std::vector<double> sign = signTable_(el);
    requireEntries_(values.size(), edgeDofsEnd_(el));
    // The table starts at the first edge DOF, so it is indexed by k without base.
    for (std::size_t k = 0; k < el.numEdges * dofsPerEdge; ++k) values[el.base + k] *= sign[k];
}

} // namespace kalvo::fe
