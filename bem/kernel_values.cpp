/*
 * Stores kernel values block by block and reduces raw derivatives to normal derivatives in place.
 * The ascending list of kinds fixes the block sizes at construction, and later lookups search that
 * same list. Evaluation first fills the blocks with unprojected values packed for the current pair
 * count, then applyNormals works on them once; a second call on the same values would apply the
 * normals again.
 */
#include "bem/kernel_values.hpp"

#include "bem/laplace_fund_sol.hpp"
#include "bem/point_pair_geometry.hpp"

#include <algorithm>
#include <stdexcept>

namespace kalvo::bem {

namespace {

// Sizes follow the width before projection: with capacity 10, a <GradX,NX> block gets 30 values
// although only one per pair remains at the end.
std::vector<std::size_t> blockSizes(const std::vector<std::int32_t>& kinds, std::uint64_t capacity) {
    for (std::size_t p = 1; p < kinds.size(); ++p)
        if (kinds[p] < kinds[p - 1]) throw std::runtime_error("Require a sorted list");
    std::vector<std::size_t> sizes;
    sizes.reserve(kinds.size());
    for (const std::int32_t kind : kinds) sizes.push_back(capacity * evaluationKindWidth(kind));
    return sizes;
}

} // namespace

// The blocks member is declared before kinds, so blockSizes reads kindList before it is moved
// from; blockIndex then takes its length from the member. Three scratch values per pair fit the
// widest projected result.
KernelValues::KernelValues(std::vector<std::int32_t> kindList, std::uint64_t capacity)
    : blocks(blockSizes(kindList, capacity)), kinds(std::move(kindList)), blockIndex(kinds.size()),
      scratch(3 * capacity, 0.0) {
    for (std::size_t p = 0; p < blockIndex.size(); ++p) blockIndex[p] = p;
}

std::uint64_t KernelValues::offsetOf(std::int32_t kind) const {
    const auto it = std::lower_bound(kinds.begin(), kinds.end(), kind);
    if (it != kinds.end() && *it == kind) return blockIndex[static_cast<std::size_t>(it - kinds.begin())];
    throw std::runtime_error("Failed to find " + evaluationKindName(kind));
}

void KernelValues::checkFits(const PointPairGeometry& g) const {
    const std::uint64_t n = g.numPairs;
    if (n > capacity())
        throw std::runtime_error("Kernel values hold room for " + std::to_string(capacity()) + " pairs, asked for " +
                                 std::to_string(n));
    if (n > g.capacity())
        throw std::runtime_error("Point-pair geometry claims " + std::to_string(n) + " pairs but holds " +
                                 std::to_string(g.capacity()));
    for (const std::int32_t kind : kinds) {
        evaluationKindWidth(kind); // refuses an unknown kind
        const bool readsNX = kind == GradXNX || kind == FunNXNY;
        const bool readsNY = kind == GradYNY || kind == GradYNYGradX || kind == FunNXNY;
        if ((readsNX && !g.hasNormalsX()) || (readsNY && !g.hasNormalsY()))
            throw std::runtime_error("Kernel " + evaluationKindName(kind) + " needs normals the point pairs lack");
    }
}

void KernelValues::applyNormals(const PointPairGeometry& g) {
    checkFits(g);
    const std::uint64_t n = g.numPairs;
    for (const std::int32_t kind : kinds) {
        if (kind != GradXNX && kind != GradYNY && kind != GradYNYGradX && kind != FunNXNY) continue;
        double* block = this->block(kind);
        if (kind == FunNXNY) {
            const double* nx = g.normalsX();
            const double* ny = g.normalsY();
            for (std::uint64_t i = 0; i < n; ++i)
                block[i] *= nx[3 * i] * ny[3 * i] + nx[3 * i + 1] * ny[3 * i + 1] + nx[3 * i + 2] * ny[3 * i + 2];
            continue;
        }
        // Both NY kinds arrive as derivatives in x. The kernel depends only on x - y, so one
        // derivative moved to y flips the sign.
        const double s = kind == GradXNX ? 1.0 : -1.0;
        const double* normal = kind == GradXNX ? g.normalsX() : g.normalsY();
        const std::uint64_t m = kind == GradYNYGradX ? 3 : 1;
        std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n * m), 0.0);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < m; ++j) {
                // Component 3j + k of the raw block is contracted over k. With n = 2, j = 1, k = 2
                // and i = 0 this reads block[10], and the sum lands in scratch[2].
                double sum = 0.0;
                for (std::uint64_t k = 0; k < 3; ++k) sum += block[(3 * j + k) * n + i] * normal[3 * i + k];
                scratch[j * n + i] = s * sum;
            }
        // Only the first n * m values become the result; what follows in the block is left over
        // from the raw components.
        std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n * m), block);
    }
}

} // namespace kalvo::bem
