#pragma once
#include <cstddef>
#include <vector>

#include "quadrature/quadrature_rule_set.hpp"

namespace kalvo::quad::fe {

// Owning product of two rules: the points of A run slowest. Point i of A and
// point j of B give point i nB + j with the coordinates of both and weight
// wA_i wB_j. Not copyable, since the base view points into the own storage.
template <class A, class B>
class TensorProductRule : public QuadratureInterface<A::dim + B::dim> {
public:
    using Base = QuadratureInterface<A::dim + B::dim>;

    TensorProductRule(const A& a, const B& b) {
        constexpr std::size_t da = A::dim, db = B::dim, d = da + db;
        const std::size_t na = a.numPoints, nb = b.numPoints;
        pointStorage.resize(na * nb * d);
        weightStorage.resize(na * nb);
        for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t j = 0; j < nb; ++j) {
                double* p = pointStorage.data() + (i * nb + j) * d;
                for (std::size_t k = 0; k < da; ++k) p[k] = a.points[i * da + k];
                for (std::size_t k = 0; k < db; ++k) p[da + k] = b.points[j * db + k];
                weightStorage[i * nb + j] = a.weights[i] * b.weights[j];
            }
        }
        this->numPoints = na * nb;
        this->points = pointStorage.data();
        this->weights = weightStorage.data();
    }

    TensorProductRule(const TensorProductRule&) = delete;
    TensorProductRule& operator=(const TensorProductRule&) = delete;
    ~TensorProductRule() override = default;

    std::vector<double> pointStorage;
    std::vector<double> weightStorage;
};

} // namespace kalvo::quad::fe
