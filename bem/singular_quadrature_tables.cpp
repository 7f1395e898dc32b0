/*
 * Builds the quadrature tables for touching element pairs and turns a description of the contact
 * into views of the matching rows. The constructor prepares the two rules and hands them to fill,
 * which stores each table at a fixed index. A lookup runs in two stages: ruleRows computes the
 * table and row numbers from the contact case and the element types, and rule turns these numbers
 * into spans over the stored values. rowType reads the same layout in the other direction, so the
 * order in fill, the arithmetic in ruleRows and rowType have to change together.
 */
#include "bem/singular_quadrature_tables.hpp"

#include "bem/singular_maps.hpp"
#include "quadrature/gauss_rules.hpp"
#include "quadrature/rule_bundles.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kalvo::bem {

namespace {

constexpr std::uint8_t TRIA = 2;

// Index among the four (Ex, Ey) combinations: tria-tria 3, tria-quad 2, quad-tria 1, quad-quad 0.
std::size_t combination(std::uint8_t typeX, std::uint8_t typeY) {
    return (typeX == TRIA ? 2u : 0u) + (typeY == TRIA ? 1u : 0u);
}

std::size_t corners(std::uint8_t type) { return type == TRIA ? 3 : 4; }

} // namespace

SingularQuadratureTables::SingularQuadratureTables(std::uint64_t singularXi, std::uint64_t singularEta) {
    const quad::VolumeRules volume(singularEta);
    if (singularXi == 0) throw std::runtime_error("0-th order not allowed");
    const quad::QuadratureRuleSet<1> gauss = quad::makeGaussRuleSet(singularXi, singularXi);
    fill(gauss.getRule(singularXi), volume.hexahedron.getRule(singularEta));
}

// The slots must agree with the index that ruleRows computes. An edge pair of a triangle Ex and a
// quadrilateral Ey gives 2 + 2 = 4, the slot of edgeTriaQuad; the same types sharing a vertex give
// 6 + 2 = 8.
void SingularQuadratureTables::fill(const quad::QuadratureInterface<1>& xi, const quad::QuadratureInterface<3>& eta) {
    using namespace singular;
    tables_[0] = coincidentQuadQuad(xi, eta);
    tables_[1] = coincidentTriaTria(xi, eta);
    tables_[2] = edgeQuadQuad(xi, eta);
    tables_[3] = edgeQuadTria(xi, eta);
    tables_[4] = edgeTriaQuad(xi, eta);
    tables_[5] = edgeTriaTria(xi, eta);
    tables_[6] = vertexQuadQuad(xi, eta);
    tables_[7] = vertexQuadTria(xi, eta);
    tables_[8] = vertexTriaQuad(xi, eta);
    tables_[9] = vertexTriaTria(xi, eta);
}

PairRuleRows SingularQuadratureTables::ruleRows(std::int32_t caseCode, std::uint8_t typeX, std::uint8_t typeY,
                                                std::uint64_t localX, std::uint64_t localY, bool same) const {
    std::size_t index = 0, xRows = 0, yRows = 0, yRow = 0, yPositions = 0;
    switch (caseCode) {
    case 3:
        // Coincident tables exist for equal types alone, so a mixed pair has no index and is
        // refused before one is chosen.
        if ((typeX == TRIA) != (typeY == TRIA))
            throw std::runtime_error("Cannot have coincident case for different ref. els");
        index = typeX == TRIA ? 1 : 0;
        xRows = yRows = yPositions = 1;
        // A coincident table is read as x points in row 0, y points in row 1 and weights in row 2.
        // With one position on each side, the range check below accepts nothing but local indices
        // of 0.
        yRow = 1 + localY;
        break;
    case 2:
        index = 2 + combination(typeX, typeY);
        xRows = corners(typeX);
        yRows = 2 * corners(typeY);
        yPositions = corners(typeY);
        // The y rows of an edge table come in two blocks of corners(typeY), one per orientation,
        // and same selects the second. For a quadrilateral Ex, a triangle Ey, localY 1 and same
        // set, the row is 4 + 1 + 3 = 8, and the weights follow in row 4 + 6 = 10.
        yRow = xRows + localY + (same ? corners(typeY) : 0);
        break;
    case 1:
        index = 6 + combination(typeX, typeY);
        xRows = corners(typeX);
        yRows = yPositions = corners(typeY);
        yRow = xRows + localY;
        break;
    default: throw std::runtime_error("Must not reach this point");
    }
    // The adjacency only gives valid positions; anything else would read past the rows.
    if (localX >= xRows || localY >= yPositions)
        throw std::runtime_error("Local index out of range for the singular table: " + std::to_string(localX) +
                                 ", " + std::to_string(localY));
    return {index, localX, yRow, xRows + yRows};
}

PairRuleView SingularQuadratureTables::rule(const PairRuleRows& rows) const {
    const SingularTable& t = tables_.at(rows.table);
    const std::uint64_t n = t.numPoints;
    const double* values = t.rows.values.data();
    // The spans point into the table and copy nothing. Their order is that of the PairRuleView
    // members, weights, then y, then x; both point spans have the same type, so a swap would still
    // compile.
    return {{values + t.rows.offsets.at(rows.weightRow), n},
            {values + t.rows.offsets.at(rows.yRow), 2 * n},
            {values + t.rows.offsets.at(rows.xRow), 2 * n}};
}

PairRuleView SingularQuadratureTables::rule(std::int32_t caseCode, std::uint8_t typeX, std::uint8_t typeY,
                                            std::uint64_t localX, std::uint64_t localY, bool same) const {
    return rule(ruleRows(caseCode, typeX, typeY, localX, localY, same));
}

std::uint8_t SingularQuadratureTables::rowType(std::size_t index, std::size_t row) {
    const std::uint8_t quad = 3;
    if (index < 2) return index == 1 ? TRIA : quad;
    // Edge and vertex tables list the type combinations in the same order, four apart, so the
    // remainder serves both groups. Index 8 gives 2: rows 0 to 2 belong to the triangle Ex and the
    // rows from 3 on to the quadrilateral Ey.
    const std::size_t c = (index - 2) % 4; // combination: bit 1 Ex a triangle, bit 0 Ey a triangle
    const std::uint8_t typeX = (c & 2u) ? TRIA : quad;
    const std::uint8_t typeY = (c & 1u) ? TRIA : quad;
    return row < corners(typeX) ? typeX : typeY;
}

std::uint64_t SingularQuadratureTables::maxNumPoints() const {
    std::uint64_t most = 0;
    for (const std::int32_t caseCode : {3, 2, 1})
        for (const std::uint8_t typeX : {TRIA, std::uint8_t{3}})
            for (const std::uint8_t typeY : {TRIA, std::uint8_t{3}}) {
                // The lookup throws for a mixed coincident pair, so it is left out here. Local
                // indices of 0 suffice for the rest because the point count belongs to the table,
                // not to a row.
                if (caseCode == 3 && typeX != typeY) continue;
                most = std::max<std::uint64_t>(most, rule(caseCode, typeX, typeY, 0, 0, false).weights.size());
            }
    return most;
}

} // namespace kalvo::bem
