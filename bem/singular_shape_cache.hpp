#pragma once
#include "bem/singular_quadrature_tables.hpp"
#include "finite_elements/geometry.hpp"
#include "foundation/parallel_for.hpp"
#include "settings/bem_settings.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace kalvo::bem {

// The nodal shape values of the element geometries (and their gradients, when
// asked for) at every point row of the singular tables, evaluated once for a
// whole near-field generation. The same rows serve every touching pair, and
// evaluating the shape functions at their points was most of a touching
// pair's work. Read concurrently afterwards.
class SingularShapeCache {
public:
    struct Shapes {
        const double* values = nullptr;    // n x numNodes, as ElementGeometry::shapeValues writes them
        const double* gradients = nullptr; // n x 2 numNodes, or null when not held
    };

    // Work of evaluating the shapes at one row's points: measured 310,000
    // to 1,160,000 ns, singularXi and singularEta 8, Tria6 (bench/calibrate_item_costs.sh, Xeon @ 2.0 GHz).
    static constexpr thread::ItemCost rowCost{500'000.0};

    SingularShapeCache() = default;

    // For every geometry type among the elements of the lists, the rows of
    // the tables of `integratorTables` (made with `settings`) whose reference
    // type is that of the element type.
    SingularShapeCache(const SingularQuadratureTables& integratorTables, const QuadratureSettings& settings,
                       std::initializer_list<std::span<const grid::ElementGeometry>> elementLists,
                       bool withGradients);

    // The shapes of an element of `element`'s type at row `row` of table
    // `table`; null values when not held, also when `integratorTables` or
    // `settings` are not the ones the cache was made from.
    Shapes find(const SingularQuadratureTables& integratorTables, const QuadratureSettings& settings,
                const grid::ElementGeometry& element, std::size_t table, std::size_t row) const;

private:
    struct Entry {
        std::uint64_t type = 0;
        std::size_t table = 0;
        std::size_t row = 0;
        std::vector<double> values;
        std::vector<double> gradients;
    };

    const SingularQuadratureTables* tables_ = nullptr;
    std::size_t singularXi_ = 0;
    std::size_t singularEta_ = 0;
    std::vector<Entry> entries_;
};

} // namespace kalvo::bem
