#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fmm/octree.hpp"
#include "fmm/orthant.hpp"
#include "linear_algebra/matrix_view.hpp"

namespace kalvo::linalg {

// Additive multilevel preconditioner of BPX type on an octree over the points
// that carry the degrees of freedom. Every non-halo leaf stands for the one
// point whose level-21 Morton key is the leaf's first object. A vector entry i
// belongs to the point pointIds[i].
class ABPX {
public:
    // An octree box with the sums of one application.
    struct Box : tree::Orthant<3> {
        double weightSum = 0.0; // weights of the leaves below
        double valueSum = 0.0;  // weighted values of the leaves below
        double result = 0.0;    // own contribution, then plus those of the ancestors
    };
    using TreeType = tree::Tree<Box>;

    // Not valid: applies as the identity.
    ABPX() = default;

    // Builds the octree with one leaf per point. The point IDs are level-21
    // Morton keys in strictly ascending order; one weight per point; rootSize
    // is the edge length of the root box.
    ABPX(std::span<const std::size_t> pointIds, std::span<const double> weights, double rootSize);

    // Over a tree built elsewhere. Every point must be the first object of a
    // non-halo leaf; the object is valid only when, in turn, every non-halo
    // leaf's first object is one of the points and the tree is complete.
    ABPX(TreeType tree, std::span<const std::size_t> pointIds, std::span<const double> weights, double rootSize);

    // out := W * apply(W * in), W = diag(weights).
    void precondition(VectorView<const double> in, VectorView<double> out);

    // The multilevel sum: one output entry per non-halo leaf. An object that is
    // not valid reports it on standard error and copies in to out.
    void apply(VectorView<const double> in, VectorView<double> out);

    // Upward pass: parents collect the sums of their children.
    void restrict_();
    // Downward pass: children add the results of their parents.
    void prolongate_();

    TreeType tree;
    std::vector<double> weights;
    std::vector<std::size_t> pointIds;
    double rootSize = 0.0;
    bool valid = false;

private:
    void checkInput_(std::span<const std::size_t> ids, std::span<const double> w, double size) const;
    void attachPoints_();
    std::size_t position_(std::uint64_t id) const;
    void requireLevelBegins_() const;
};

} // namespace kalvo::linalg
