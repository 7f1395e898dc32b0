#pragma once
#include <cstddef>
#include <vector>

namespace kalvo::bem {

// Zero-filled scratch vectors of the element-pair integrator, made once per
// integrator. From (a, b): two vectors of a and b values, the storage of the
// geometry views of the test and the trial element. From (N, p, q): four vectors
// of 2Np, 2Nq, 3Np and 3Nq values, the basis values of the test and the trial
// element at N points and their weighted copies (p and q the largest element
// DOF counts).
class PairBuffers {
public:
    PairBuffers(std::size_t a, std::size_t b) : buffers{std::vector<double>(a), std::vector<double>(b)} {}
    PairBuffers(std::size_t numPoints, std::size_t p, std::size_t q)
        : buffers{std::vector<double>(numPoints * p * 2), std::vector<double>(numPoints * q * 2),
                  std::vector<double>(numPoints * p * 3), std::vector<double>(numPoints * q * 3)} {}

    std::vector<double>& operator[](std::size_t i) { return buffers.at(i); }
    const std::vector<double>& operator[](std::size_t i) const { return buffers.at(i); }
    std::size_t size() const { return buffers.size(); }

    std::vector<std::vector<double>> buffers;
};

} // namespace kalvo::bem
