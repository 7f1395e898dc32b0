#pragma once
#include "bem/singular_table.hpp"
#include "quadrature/quadrature_rule_set.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace kalvo::bem {

// The rows of one table that fit a touching pair: N weights and the N paired
// points on the reference elements of Ey and Ex (u, v per point). Valid while
// the tables live.
struct PairRuleView {
    std::span<const double> weights;
    std::span<const double> yPoints;
    std::span<const double> xPoints;
};

// Where the rows of PairRuleView lie: the table index and the point rows of
// the Ex and the Ey points and of the weights in it.
struct PairRuleRows {
    std::size_t table = 0;
    std::size_t xRow = 0;
    std::size_t yRow = 0;
    std::size_t weightRow = 0;
};

// Singular quadrature for element pairs that are the same element, share an
// edge or share a vertex: ten tables (three contact cases times the triangle /
// quadrilateral combinations), each from a 1-D Gauss rule in xi times a cube
// rule pushed through its regularising map and copied for every position of the
// shared entity. Built once, then read concurrently without locks.
//
// Table index: 0 coincident quad-quad, 1 coincident tria-tria, 2..5 edge
// quad-quad, quad-tria, tria-quad, tria-tria, 6..9 vertex in the same order
// (first type Ex, second Ey).
class SingularQuadratureTables {
public:
    // Orders of the cube rule (eta) and the 1-D rule (xi); order 0 of either
    // throws std::runtime_error "0-th order not allowed" (eta tested first).
    SingularQuadratureTables(std::uint64_t singularXi, std::uint64_t singularEta);

    // The rows for a pair: caseCode 3 coincident, 2 common edge, 1 common
    // vertex (as classified by detectAdjacency); type 2 is the triangle, any
    // other type the quadrilateral; localX and localY and the orientation flag as
    // the adjacency gives them. Failures (std::runtime_error): "Cannot have
    // coincident case for different ref. els", "Must not reach this point" for
    // another case code, and a local index outside the table's rows.
    PairRuleView rule(std::int32_t caseCode, std::uint8_t typeX, std::uint8_t typeY, std::uint64_t localX,
                      std::uint64_t localY, bool same) const;
    // The rows that rule() views, with the same checks.
    PairRuleRows ruleRows(std::int32_t caseCode, std::uint8_t typeX, std::uint8_t typeY, std::uint64_t localX,
                          std::uint64_t localY, bool same) const;
    PairRuleView rule(const PairRuleRows& rows) const;

    // Reference type (2 triangle, 3 quadrilateral) of the points of row `row`
    // of table `index` (the weight row included, as the Ey points).
    static std::uint8_t rowType(std::size_t index, std::size_t row);

    // Largest point count a lookup can return (that of the coincident
    // quadrilateral table).
    std::uint64_t maxNumPoints() const;

    const SingularTable& table(std::size_t index) const { return tables_.at(index); }

    // Builds the ten tables in index order.
    void fill(const quad::QuadratureInterface<1>& xi, const quad::QuadratureInterface<3>& eta);

private:
    std::array<SingularTable, 10> tables_;
};

} // namespace kalvo::bem
