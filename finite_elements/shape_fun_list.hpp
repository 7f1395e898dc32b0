#pragma once
#include "finite_elements/hierarchical_basis.hpp"
#include "finite_elements/unreachable.hpp"

#include <cstdint>
#include <functional>
#include <tuple>

namespace kalvo::fe {

// Evaluates every shape function of one element type at a point list into a
// function-major output buffer.
using ShapeFunction = std::function<void(sfun::Points, sfun::Output)>;

template <int Dim, int K>
struct ShapeFunList;

// Shape functions of a basis description of kind K (0 H1, 1 HCurl, 3 L2) whose
// pair holds the triangle and the square basis functions of one order.
template <int K>
struct ShapeFunList<2, K> {
    template <std::uint8_t RT>
    struct BasisFunction_ {
        // A callable over the pair's member for RT: values, or with `derivative`
        // set the derivatives (nothing for L2, which has none). It borrows the
        // pair, which must outlive it.
        template <class G>
        static ShapeFunction invoke(bool derivative, const std::tuple<sfun::HierarchicalBasisFunction<sfun::TRIA, G>,
                                                                      sfun::HierarchicalBasisFunction<sfun::QUAD, G>>& pair) {
            if constexpr (RT == sfun::TRIA || RT == sfun::QUAD) {
                const auto* basis = &std::get<RT == sfun::TRIA ? 0 : 1>(pair);
                return [basis, derivative](sfun::Points points, sfun::Output out) {
                    if (!derivative) {
                        basis->values(points, out);
                    } else if constexpr (K != 3) {
                        basis->derivatives(points, out);
                    }
                };
            } else {
                (void)derivative;
                (void)pair;
                kalvo::fe::detail_::mustNotReach_();
            }
        }
    };
};

} // namespace kalvo::fe
