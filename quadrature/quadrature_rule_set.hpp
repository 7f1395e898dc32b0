#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/lists.hpp"

namespace kalvo::quad {

// Non-owning view of one quadrature rule of dimension D: numPoints points of D
// coordinates each (point after point) and one weight per point.
template <std::size_t D>
class QuadratureInterface {
public:
    static constexpr std::size_t dim = D;

    QuadratureInterface() = default;
    QuadratureInterface(std::uint64_t n, const double* p, const double* w) : numPoints(n), points(p), weights(w) {}
    QuadratureInterface(const QuadratureInterface&) = default;
    QuadratureInterface& operator=(const QuadratureInterface&) = default;
    virtual ~QuadratureInterface() = default;

    std::uint64_t numPoints = 0;
    const double* points = nullptr;
    const double* weights = nullptr;
};

// Point counts and orders from which a family is laid out.
struct RuleCounts {
    std::vector<std::uint64_t> pointCounts;
    std::vector<std::uint64_t> orders;
};

// A family of rules of one reference shape, ascending in polynomial order; all
// rules share one block of coordinates and one block of weights.
template <std::size_t D>
class QuadratureRuleSet {
public:
    static constexpr std::size_t dim = D;

    QuadratureRuleSet() = default;

    // Lays out an empty family: every coordinate and weight starts at 0.
    explicit QuadratureRuleSet(RuleCounts counts) : orders(std::move(counts.orders)) {
        std::vector<std::size_t> coordinateSizes(counts.pointCounts.begin(), counts.pointCounts.end());
        for (auto& s : coordinateSizes) s *= D;
        points = utility::Lists<double>(coordinateSizes);
        weights = utility::Lists<double>(std::vector<std::size_t>(counts.pointCounts.begin(), counts.pointCounts.end()));
    }

    std::size_t numRules() const { return orders.size(); }

    // Index of the first rule whose order is at least k; above the largest
    // order the last rule, with a warning on standard error.
    std::uint64_t findIndex(std::uint64_t k) const {
        if (orders.empty()) throw std::runtime_error("No rules available");
        const auto it = std::lower_bound(orders.begin(), orders.end(), k);
        if (it == orders.end()) {
            std::cerr << "(WW) Order " << k << " is not available, falling back to " << orders.back() << std::endl;
            return orders.size() - 1;
        }
        return static_cast<std::uint64_t>(it - orders.begin());
    }

    QuadratureInterface<D> getRule(std::uint64_t k) const { return ruleAt(findIndex(k)); }

    // Rule access by position.
    QuadratureInterface<D> ruleAt(std::size_t i) const { return {ruleSize(i), rulePoints(i), ruleWeights(i)}; }
    std::uint64_t ruleSize(std::size_t i) const { return weights.sizes[i]; }
    const double* rulePoints(std::size_t i) const { return points.values.data() + points.offsets[i]; }
    const double* ruleWeights(std::size_t i) const { return weights.values.data() + weights.offsets[i]; }
    double* rulePoints(std::size_t i) { return points.values.data() + points.offsets[i]; }
    double* ruleWeights(std::size_t i) { return weights.values.data() + weights.offsets[i]; }

    utility::Lists<double> points;
    utility::Lists<double> weights;
    std::vector<std::uint64_t> orders;
};

} // namespace kalvo::quad
