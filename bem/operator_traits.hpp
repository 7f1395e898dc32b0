#pragma once
#include <cstdint>

namespace kalvo::bem {

// Compile-time description of one boundary operator: Kind is the evaluation kind
// of its kernel (0 "Function" for the single layer, 2 "<GradX,NX>" for the
// adjoint double layer), TestBasis the basis kind of the row space (0 H1, 3 L2).
// The column space is always L2; Dim is 3 in every operator.
template <std::int32_t Kind, int TestBasis, int Dim>
struct OperatorTraits {
    static constexpr std::int32_t kernelKind = Kind;
    static constexpr int testBasisKind = TestBasis;
    static constexpr int dim = Dim;
};

} // namespace kalvo::bem
