#pragma once
#include "foundation/lists.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvo::bem {

class PointPairGeometry;

// The fundamental-solution values of one integrator task: one block per
// requested kind, each sized for `capacity` pairs (capacity times the kind's
// width), component-major over the current pair count. Never shared between threads.
class KernelValues {
public:
    // kinds ascending; a kind below its predecessor throws std::runtime_error
    // "Require a sorted list", a number outside 0..7 the kind-name error (its
    // block could not be sized).
    KernelValues(std::vector<std::int32_t> kinds, std::uint64_t capacity);

    // Row of `blocks` that holds a kind; a kind not in the list throws
    // std::runtime_error "Failed to find " and the kind's name.
    std::uint64_t offsetOf(std::int32_t kind) const;

    // Projects the derivative kinds on the unit normals of g and multiplies
    // "Fun<NX,NY>" by n_x . n_y (the last step of the evaluation).
    void applyNormals(const PointPairGeometry& g);

    // Throws std::runtime_error when g holds more pairs than the blocks have room
    // for, or lacks a normal row that one of the kinds reads.
    void checkFits(const PointPairGeometry& g) const;

    // Largest number of pairs the blocks have room for.
    std::uint64_t capacity() const { return scratch.size() / 3; }

    // Start of the block of a kind.
    double* block(std::int32_t kind) { return blocks.values.data() + blocks.offsets[offsetOf(kind)]; }
    const double* block(std::int32_t kind) const { return blocks.values.data() + blocks.offsets[offsetOf(kind)]; }

    utility::Lists<double> blocks;
    std::vector<std::int32_t> kinds;
    std::vector<std::uint64_t> blockIndex;
    std::vector<double> scratch;
};

} // namespace kalvo::bem
