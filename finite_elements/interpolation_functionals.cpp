/*
 * Fills the local interpolation matrix by applying each group's functionals to the basis functions
 * themselves. The basis is first sampled at a functional's own points into one table; the
 * functional then accumulates those samples point by point into the columns of a dense block,
 * which goes to the matrix under its codimension pair. One table serves a whole block row, since
 * the blocks in it differ only in their range of functions. The matrix must be built for the
 * matching basis kind and not yet be finished, and filling it twice throws on the occupied slots.
 */
#include "finite_elements/interpolation_functionals.hpp"

namespace kalvo::sfun {

namespace {

// Codimensions of the groups.
constexpr std::uint64_t kVertices = 2;
// The same codimension lands in different block rows: edges are row 1 in an H1 matrix, whose top
// codimension is 2, but row 0 in an HCurl matrix, where it is 1.
constexpr std::uint64_t kEdges = 1;
constexpr std::uint64_t kFace = 0;

// Samples of all F functions of an element at K points: `blocks` consecutive
// function-major blocks of F K numbers (one per sample component).
struct Samples_ {
    std::vector<double> table;
    std::size_t numFunctions = 0;
    std::size_t numPoints = 0;
    std::size_t blocks = 0;

    // Collects the components of one sample, which lie F K entries apart. With F = 6, K = 4, c =
    // 2, k = 1 and two blocks it reads entries 9 and 33.
    void gather(std::size_t c, std::size_t k, double* sample) const {
        for (std::size_t s = 0; s < blocks; ++s) sample[s] = table[s * numFunctions * numPoints + c * numPoints + k];
    }
};

// `blocks` must equal the number of components the basis writes per value, as it alone sizes the
// table: 1 for H1 and L2, 2 for HCurl. Points are interleaved pairs, hence the division by 2.
template <class Basis>
Samples_ sampleValues(const Basis& basis, const std::vector<double>& points, std::size_t blocks) {
    Samples_ s{std::vector<double>(), basis.numFunctions(), points.size() / 2, blocks};
    s.table.assign(blocks * s.numFunctions * s.numPoints, 0.0);
    basis.values({points.data(), points.size()}, {s.table.data()});
    return s;
}

// Here H1 needs 2 blocks for its gradient and HCurl 1 for its scalar curl.
template <class Basis>
Samples_ sampleDerivatives(const Basis& basis, const std::vector<double>& points, std::size_t blocks) {
    Samples_ s{std::vector<double>(), basis.numFunctions(), points.size() / 2, blocks};
    s.table.assign(blocks * s.numFunctions * s.numPoints, 0.0);
    basis.derivatives({points.data(), points.size()}, {s.table.data()});
    return s;
}

// Block of a point-sum functional (rows) against the functions [begin, end):
// column c - begin is the functional applied to function c.
template <class Functional>
linalg::DenseMatrix sampledBlock(const Functional& functional, const Samples_& samples, std::size_t begin,
                                 std::size_t end) {
    // `add` accumulates, so the entries have to start at zero. The samples must come from the
    // functional's own points in the same order, because k also selects its weight and table
    // entry.
    linalg::DenseMatrix block(functional.numRows(), end - begin);
    std::array<double, 2> sample{};
    for (std::size_t c = begin; c < end; ++c) {
        // Storage is column-major, so one column is contiguous and can serve directly as the
        // functional's row array.
        double* column = block.values.data() + (c - begin) * block.rows;
        for (std::size_t k = 0; k < samples.numPoints; ++k) {
            samples.gather(c, k, sample.data());
            functional.add(k, sample.data(), column);
        }
    }
    return block;
}

} // namespace

// Relies on the basis numbering its functions vertices first, then edges, then face. With 2
// functions per edge on the triangle, vertices are 0 to 2, edges 3 to 8, and the face starts at 9.
template <std::uint8_t RT>
void insertInterpolationBlocks(const H1Basis<RT>& basis, InterpolationBlockMatrix& matrix) {
    const std::uint64_t p = basis.order();
    const std::size_t nv = detail_::numVertices_<RT>();
    const std::size_t ne = EdgeMoments<RT, H1Basis<RT>>::numEdges * basis.generator().numEdgeFunctions();
    const std::size_t numFunctions = basis.numFunctions();
    const std::size_t edgeBegin = nv;
    const std::size_t faceBegin = nv + ne;

    {
        // Entry (i, j): vertex function j at vertex i.
        const std::vector<double> vertices = VertexEvaluation<RT>::points();
        // A single component per sample lets `gather` write straight into one matrix entry below.
        const Samples_ values = sampleValues(basis, vertices, 1);
        linalg::DenseMatrix block(nv, nv);
        for (std::size_t j = 0; j < nv; ++j)
            for (std::size_t i = 0; i < nv; ++i) values.gather(j, i, &block(i, j));
        matrix.insert(kVertices, kVertices, block);
    }
    if (h1HasEdgeDofs<RT>(p)) {
        const EdgeMoments<RT, H1Basis<RT>> edges(basis, 2 * p);
        const Samples_ gradients = sampleDerivatives(basis, edges.points, 2);
        matrix.insert(kEdges, kEdges, sampledBlock(edges, gradients, edgeBegin, faceBegin));
        matrix.insert(kEdges, kVertices, sampledBlock(edges, gradients, 0, edgeBegin));
    }
    // The triangle gets face functions from order 3, the square from order 2. A triangle of order
    // 2 therefore leaves the last block row empty, and `solve` stops before it.
    if (h1HasFaceDofs<RT>(p)) {
        const FaceGradientMoments<RT> face(basis, 2 * p);
        const Samples_ gradients = sampleDerivatives(basis, face.points(), 2);
        matrix.insert(kFace, kFace, sampledBlock(face, gradients, faceBegin, numFunctions));
        matrix.insert(kFace, kEdges, sampledBlock(face, gradients, edgeBegin, faceBegin));
        matrix.insert(kFace, kVertices, sampledBlock(face, gradients, 0, edgeBegin));
    }
}

// There is no vertex group, so edge functions start at column 0 and the edge block is inserted at
// every order.
template <std::uint8_t RT>
void insertInterpolationBlocks(const HCurlBasis<RT>& basis, InterpolationBlockMatrix& matrix) {
    const std::uint64_t p = basis.order();
    const std::size_t numFunctions = basis.numFunctions();
    const std::size_t faceBegin = EdgeMoments<RT, HCurlBasis<RT>>::numEdges * basis.generator().numEdgeFunctions();

    {
        const EdgeMoments<RT, HCurlBasis<RT>> edges(basis, 2 * p);
        const Samples_ values = sampleValues(basis, edges.points, 2);
        matrix.insert(kEdges, kEdges, sampledBlock(edges, values, 0, faceBegin));
    }
    if (hcurlHasFaceDofs(p)) {
        const FaceCurlGradientMoments<RT> face(basis, 2 * p, 2 * p + 1);
        const Samples_ curls = sampleDerivatives(basis, face.curlPoints(), 1);
        const Samples_ values = sampleValues(basis, face.gradientPoints(), 2);
        // `sampledBlock` handles one point set, but these rows need two: curls at the curl points
        // fill the first rows, values at the gradient points the rest. If the face functions
        // number as many as the curl rows, the gradient rows make the diagonal block taller than
        // wide, a least-squares case.
        const auto block = [&](std::size_t begin, std::size_t end) {
            linalg::DenseMatrix b(face.numRows(), end - begin);
            std::array<double, 2> sample{};
            for (std::size_t c = begin; c < end; ++c) {
                double* column = b.values.data() + (c - begin) * b.rows;
                for (std::size_t i = 0; i < curls.numPoints; ++i) {
                    curls.gather(c, i, sample.data());
                    face.addCurl(i, sample.data(), column);
                }
                for (std::size_t i = 0; i < values.numPoints; ++i) {
                    values.gather(c, i, sample.data());
                    face.addValue(i, sample.data(), column);
                }
            }
            return b;
        };
        matrix.insert(kFace, kFace, block(faceBegin, numFunctions));
        matrix.insert(kFace, kEdges, block(0, faceBegin));
    }
}

// All functions form one group, so the matrix is a single diagonal block. Functional and samples
// use the same functions at the same points, which makes it the symmetric matrix of weighted
// products.
template <std::uint8_t RT>
void insertInterpolationBlocks(const L2Basis<RT>& basis, InterpolationBlockMatrix& matrix) {
    const FaceValueMoments<RT> face(basis, 2 * basis.order() + 1);
    const Samples_ values = sampleValues(basis, face.points(), 1);
    matrix.insert(kFace, kFace, sampledBlock(face, values, 0, basis.numFunctions()));
}

// The templates are defined only in this source, so a further element type needs an instantiation
// here to link, plus its extern declaration in the header.
template void insertInterpolationBlocks<TRIA>(const H1Basis<TRIA>&, InterpolationBlockMatrix&);
template void insertInterpolationBlocks<QUAD>(const H1Basis<QUAD>&, InterpolationBlockMatrix&);
template void insertInterpolationBlocks<TRIA>(const HCurlBasis<TRIA>&, InterpolationBlockMatrix&);
template void insertInterpolationBlocks<QUAD>(const HCurlBasis<QUAD>&, InterpolationBlockMatrix&);
template void insertInterpolationBlocks<TRIA>(const L2Basis<TRIA>&, InterpolationBlockMatrix&);
template void insertInterpolationBlocks<QUAD>(const L2Basis<QUAD>&, InterpolationBlockMatrix&);

} // namespace kalvo::sfun
