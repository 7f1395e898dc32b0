#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "fmm/orthant.hpp"
#include "linear_algebra/matrix_view.hpp"

namespace kalvo::fmm {

// An octree cell with its four interaction lists (near field U, multipole-to-
// local V, W and X), each absent until the list builders make it.
template <unsigned Dim>
struct Orthant : tree::Orthant<Dim> {
    using KeyList = std::vector<std::uint64_t>;

    Orthant() = default;
    explicit Orthant(const tree::Orthant<Dim>& cell) : tree::Orthant<Dim>(cell) {}

    // Declared in this order so that X, W, V and U are released in that order.
    std::unique_ptr<KeyList> U;
    std::unique_ptr<KeyList> V;
    std::unique_ptr<KeyList> W;
    std::unique_ptr<KeyList> X;
};

// A cell of the FMM tree: lists plus views of its multipole and local
// coefficients, bound by the operators.
template <unsigned Dim>
struct Box : Orthant<Dim> {
    Box() = default;
    explicit Box(const tree::Orthant<Dim>& cell) : Orthant<Dim>(cell) {}

    linalg::MatrixView<std::complex<double>> multipole;
    linalg::MatrixView<std::complex<double>> local;
};

} // namespace kalvo::fmm
